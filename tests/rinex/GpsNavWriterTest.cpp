// The RINEX 2.10 and RINEX 3 GPS navigation writers, fed hand-built logs.
//
// Golden files (tests/golden/): made by the writers from the logs built here, under the fixed
// header date, then read line by line against the log values before they were kept.
#include <gtest/gtest.h>

#include <cmath>

#include "rinex/GnssTime.h"
#include "rinex/Rinex3ephem.h"
#include "rinex/Rinexephem.h"
#include "rinex/RinexHeader.h"
#include "tests/rinex/NavLogBuilders.h"
#include "tests/rinex/NavTestSupport.h"
#include "tests/support/Golden.h"
#include "tests/support/RinexNavCheck.h"

using namespace melvane;
using namespace melvane::test;

namespace {

// Satellite numbers of the RINEX 2 records of a body, in order.
std::string Rinex2Prns(const std::string &body) {
    std::string prns;
    for (std::size_t at = 0; at + 2 <= body.size(); at += 8 * 81) prns += body.substr(at, 2) + ";";
    return prns;
}

TEST(RinexEphem, HeaderAndRecordEpochAtToc) {
    NavFiles files(RinexVersion210);
    RinexEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.SetIonoUtc(*GpsIonoUtc());
    // toc 16 s before toe: the record's epoch is toc.
    TestMessage m = GpsEphemeris(1, 324000.0);
    m.F64(164, 323984.0);
    EXPECT_EQ(writer.AddEphemeris(*m), 0);  // held until its group is flushed
    EXPECT_EQ(writer.Finish(), 1);
    writer.WriteHeader();
    const std::string file = files.Assembled();
    EXPECT_TRUE(MatchesGolden(file, "gps210_epoch_at_toc.nav"));
    const NavCheckResult check = CheckRinexNavFile(file);
    EXPECT_TRUE(check.Ok()) << check.Report();
    EXPECT_EQ(check.Records, 1);
    EXPECT_EQ(check.System, 'G');
}

TEST(RinexEphem, WithoutIonoUtcTheHeaderSaysUnknown) {
    NavFiles files(RinexVersion210);
    RinexEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.WriteHeader();
    const std::string header = files.FinalText();
    for (const char *text : {"Ionosphere parameters A0-A3 unknown", "Ionosphere parameters B0-B3 unknown",
                             "Delta-UTC unknown", "Leap Seconds unknown"})
        EXPECT_NE(header.find(HeaderLine(text, "COMMENT")), std::string::npos) << text;
    EXPECT_TRUE(CheckRinexNavFile(header).Ok());
}

TEST(RinexEphem, IonosphereAndUtcLinesDoNotWaitForValidLeapSeconds) {
    NavFiles files(RinexVersion210);
    RinexEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.SetIonoUtc(*GpsIonoUtc(0, 0));  // no day, no current leap seconds
    writer.WriteHeader();
    const std::string header = files.FinalText();
    EXPECT_NE(header.find("ION ALPHA"), std::string::npos);
    EXPECT_NE(header.find("ION BETA"), std::string::npos);
    EXPECT_NE(header.find("     .931322574620D-09  .150990331300D-13   405504     1761 DELTA-UTC: A0,A1,T,W"),
              std::string::npos);
    EXPECT_NE(header.find("Leap Seconds unknown"), std::string::npos);
    EXPECT_EQ(header.find("LEAP SECONDS"), std::string::npos);

    // A second conversion starts from the unknown lines again.
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.WriteHeader();
    EXPECT_NE(files.FinalText().find("Delta-UTC unknown"), std::string::npos);
}

TEST(RinexEphem, DecodedEphemeridesAreHeldAndWrittenOnce) {
    const struct {
        const char *What;
        // Messages: PRN, toe, IODE, sequence.
        std::vector<std::array<int, 4>> Messages;
        std::vector<int> Written;  // after each message
        int AtFinish;
        const char *Prns;
        // clang-format off
    } cases[] = {
        {"one ephemeris twice in two groups", {{5, 324000, 46, 0}, {5, 324000, 46, 0}}, {0, 0}, 1, "05;"},
        {"a new group with a new ephemeris flushes the old group",
         {{5, 324000, 46, 1}, {7, 324000, 46, 0}, {5, 331200, 47, 0}},
         {0, 0, 2},
         1,
         "05;07;05;"},
        // The group's first message repeats PRN 5 unchanged: nothing is flushed, though PRN 7
        // changes later in the group; Finish writes it.
        {"an unchanged first message flushes nothing",
         {{5, 324000, 46, 1}, {7, 324000, 46, 0}, {5, 324000, 46, 1}, {7, 331200, 47, 0}},
         {0, 0, 0, 1},
         2,
         "07;05;07;"},
        // Two different ephemerides of one PRN inside a group: the first is written before the
        // second takes its place, never lost.
        {"a held ephemeris is not overwritten unwritten", {{9, 324000, 46, 2}, {9, 331200, 47, 1}}, {0, 1}, 1, "09;09;"},
        {"PRN 0 and 33 are ignored", {{0, 324000, 46, 0}, {33, 324000, 46, 0}}, {0, 0}, 0, ""},
    };
    // clang-format on
    for (const auto &c : cases) {
        NavFiles files(RinexVersion210);
        RinexEphem writer;
        writer.Initialise(files.Final, files.Body, files.Env);
        for (std::size_t i = 0; i < c.Messages.size(); ++i) {
            const auto &m = c.Messages[i];
            EXPECT_EQ(
                writer.AddEphemeris(*GpsEphemeris(static_cast<std::uint32_t>(m[0]), m[1],
                                                  static_cast<std::uint32_t>(m[2]), static_cast<std::uint16_t>(m[3]))),
                c.Written[i])
                << c.What << ", message " << i;
        }
        EXPECT_EQ(writer.Finish(), c.AtFinish) << c.What;
        EXPECT_EQ(Rinex2Prns(files.BodyText()), c.Prns) << c.What;
    }
}

TEST(RinexEphem, RawAndDecodedOfOneKeyAreWrittenOnce) {
    NavFiles files(RinexVersion210);
    RinexEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    EXPECT_EQ(writer.AddRawEphemeris(*RawGpsEphemeris()), 1);
    EXPECT_EQ(writer.AddRawEphemeris(*RawGpsEphemeris()), 0);  // the same subframes again
    TestMessage decoded = GpsEphemeris(11, 518400.0, 110, 0, 1562);
    EXPECT_EQ(writer.AddEphemeris(*decoded), 0);
    EXPECT_EQ(writer.Finish(), 0);  // already written from the subframes
    EXPECT_EQ(Rinex2Prns(files.BodyText()), "11;");
}

TEST(RinexEphem, TimeStatusShortBodiesAndPrnBounds) {
    NavFiles files(RinexVersion210);
    RinexEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    TestMessage coarse = GpsEphemeris(3, 324000.0);
    coarse.Status(60);
    EXPECT_EQ(writer.AddEphemeris(*coarse), 0);
    TestMessage raw = RawGpsEphemeris();
    raw.Status(60);
    EXPECT_EQ(writer.AddRawEphemeris(*raw), 0);
    TestMessage shortBody = GpsEphemeris(3, 324000.0);
    shortBody.Length(GpsEphemerisBodySize - 1);
    EXPECT_EQ(writer.AddEphemeris(*shortBody), 0);
    TestMessage shortRaw = RawGpsEphemeris();
    shortRaw.Length(RawEphemerisBodySize - 1);
    EXPECT_EQ(writer.AddRawEphemeris(*shortRaw), 0);
    // PRN 1 to 32 on the raw path as on the decoded one.
    EXPECT_EQ(writer.AddRawEphemeris(*RawGpsEphemeris(0)), 0);
    EXPECT_EQ(writer.AddRawEphemeris(*RawGpsEphemeris(33)), 0);
    EXPECT_EQ(writer.Finish(), 0);
    EXPECT_EQ(files.BodyText(), "");
}

TEST(Rinex3Ephem, HeaderAndRecordsDecodedAndRaw) {
    NavFiles files(RinexVersion302);
    Rinex3Ephem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.SetIonoUtc(*GpsIonoUtc());
    EXPECT_EQ(writer.AddEphemeris(*GpsEphemeris(1, 324000.0)), 1);
    EXPECT_EQ(writer.AddRawEphemeris(*RawGpsEphemeris()), 1);
    EXPECT_EQ(writer.Finish(), 0);
    writer.WriteHeader();
    const std::string file = files.Assembled();
    // The decoded record has no fit interval (0), the raw one its hours (4); both epochs at toc.
    EXPECT_TRUE(MatchesGolden(file, "gps302_decoded_and_raw_fit_per_record.rnx"));
    const NavCheckResult check = CheckRinexNavFile(file);
    EXPECT_TRUE(check.Ok()) << check.Report();
    EXPECT_EQ(check.Records, 2);
}

TEST(Rinex3Ephem, EachHeaderLineStandsOnItsOwnData) {
    NavFiles files(RinexVersion301);
    Rinex3Ephem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.SetIonoUtc(*GpsIonoUtc(0));  // DN 0: the leap seconds are not usable
    writer.WriteHeader();
    const NavCheckResult check = CheckRinexNavFile(files.FinalText());
    EXPECT_TRUE(check.Ok()) << check.Report();
    EXPECT_EQ(check.Version, "3.01");
    EXPECT_EQ(check.Labels,
              (std::vector<std::string>{"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT", "IONOSPHERIC CORR",
                                        "IONOSPHERIC CORR", "TIME SYSTEM CORR", "END OF HEADER"}));
    // Without any ionosphere/UTC log: no correction line, no LEAP SECONDS, no "unknown" line.
    writer.Initialise(files.Final, files.Body, files.Env);
    files.Final.Truncate();
    writer.WriteHeader();
    EXPECT_EQ(CheckRinexNavFile(files.FinalText()).Labels,
              (std::vector<std::string>{"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT", "END OF HEADER"}));
}

TEST(Rinex3Ephem, EachKeyIsWrittenOnceAndEveryChange) {
    NavFiles files(RinexVersion302);
    Rinex3Ephem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    EXPECT_EQ(writer.AddEphemeris(*GpsEphemeris(4, 324000.0)), 1);
    EXPECT_EQ(writer.AddEphemeris(*GpsEphemeris(4, 324000.0)), 0);
    EXPECT_EQ(writer.AddEphemeris(*GpsEphemeris(4, 331200.0, 47)), 1);
    EXPECT_EQ(writer.AddEphemeris(*GpsEphemeris(4, 324000.0)), 1);  // back to the first: a change
    EXPECT_EQ(writer.AddEphemeris(*GpsEphemeris(33, 324000.0)), 0);
    // A decoded ephemeris of the raw one's key.
    EXPECT_EQ(writer.AddRawEphemeris(*RawGpsEphemeris()), 1);
    EXPECT_EQ(writer.AddEphemeris(*GpsEphemeris(11, 518400.0, 110, 0, 1562)), 0);
    writer.WriteHeader();
    const NavCheckResult check = CheckRinexNavFile(files.Assembled());
    // The change back repeats the first record's satellite and epoch, which the checker names
    // as a reader would refuse it.
    EXPECT_EQ(check.Report(),
              "line 21, column 1: a second record of G04 at 2013 10 09 18 00 00 (the first at line 5)\n");
    EXPECT_EQ(check.Records, 4);
}

TEST(Rinex3Ephem, DecodedToeWeekIsTheOneNearestTheLog) {
    // Logged late in week 1761 for toe 3600 of week 1762: of the log's two weeks, 1762 puts toe
    // nearest the log's time; the epoch (toc) goes with it.
    NavFiles files(RinexVersion302);
    Rinex3Ephem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    TestMessage m = GpsEphemeris(6, 3600.0);
    m.Time(1761, 601200000).U32(24, 1761).U32(28, 1762).F64(4, 601170.0);
    EXPECT_EQ(writer.AddEphemeris(*m), 1);
    const std::string body = files.BodyText();
    EXPECT_EQ(body.substr(0, 23), "G06 2013 10 13 01 00 00");
    EXPECT_NE(body.find(" .176200000000D+04"), std::string::npos);
    // The transmission time goes with toe's week: 601170 - 604800.
    EXPECT_NE(body.find(" -.363000000000D+04"), std::string::npos);
}

}  // namespace
