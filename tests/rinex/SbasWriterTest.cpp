// The RINEX 3.02 SBAS navigation writer, the SBAS broadcast data file writer and the time log
// reader, fed hand-built logs.
//
// Golden files (tests/golden/): made by the writers from the logs built here, under the fixed
// header date, then read line by line against the log values before they were kept.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rinex/GnssTime.h"
#include "rinex/Rinex3hsbas.h"
#include "rinex/Rinexbroadsbas.h"
#include "rinex/Timemessage.h"
#include "tests/rinex/NavLogBuilders.h"
#include "tests/rinex/NavTestSupport.h"
#include "tests/support/Golden.h"
#include "tests/support/RinexCheck.h"
#include "tests/support/RinexNavCheck.h"

using namespace melvane;
using namespace melvane::test;

namespace {

// The UTC message comes before the ephemeris of PRN 120 with reference time 515008 s; AddEphemeris
// answers 1 for a record written, and the header is written last, in the final file, ahead of the
// body.
TEST(Rinex3HSBAS, HeaderAndRecordAtTheReferenceTime) {
    NavFiles files;
    Rinex3HSBAS writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.SetTimeCorrection(*SbasUtc());
    EXPECT_EQ(writer.AddEphemeris(*SbasEphemeris(120, 515008)), 1);
    writer.WriteHeader();
    const std::string file = files.Assembled();
    // S20 at t0 (515008 s), not at the log's 515220 s, which is the transmission time field.
    EXPECT_TRUE(MatchesGolden(file, "sbas302_epoch_at_t0.rnx"));
    const NavCheckResult check = CheckRinexNavFile(file);
    EXPECT_TRUE(check.Ok()) << check.Report();
    EXPECT_EQ(check.Records, 1);
    EXPECT_EQ(check.System, 'S');
}

// One record per PRN and reference time: a second (129, 0) is refused even with a different third
// argument, the same time on another PRN counts, and PRNs 119 and 159 are refused while 129, 137
// and 158 are taken.
TEST(Rinex3HSBAS, OneRecordPerReferenceTime) {
    NavFiles files;
    Rinex3HSBAS writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    EXPECT_EQ(writer.AddEphemeris(*SbasEphemeris(129, 0)), 1);  // t0 0 is a time like any other
    EXPECT_EQ(writer.AddEphemeris(*SbasEphemeris(129, 0, 106)), 0);
    EXPECT_EQ(writer.AddEphemeris(*SbasEphemeris(129, 240)), 1);
    EXPECT_EQ(writer.AddEphemeris(*SbasEphemeris(137, 240)), 1);
    EXPECT_EQ(writer.AddEphemeris(*SbasEphemeris(158, 240)), 1);
    EXPECT_EQ(writer.AddEphemeris(*SbasEphemeris(119, 240)), 0);
    EXPECT_EQ(writer.AddEphemeris(*SbasEphemeris(159, 240)), 0);
    TestMessage shortBody = SbasEphemeris(131, 240);
    // A body one byte shorter than SbasEphemerisBodySize is refused.
    shortBody.Length(SbasEphemerisBodySize - 1);
    EXPECT_EQ(writer.AddEphemeris(*shortBody), 0);
    const std::string body = files.BodyText();
    // Four records are in the body, each 4 lines of 82 bytes (80 characters and CR LF), so the
    // fourth, PRN 158, starts at 3 * 4 * 82 and is named by its number less 100.
    EXPECT_EQ(body.substr(3 * 4 * 82, 3), "S58");
    // Initialise forgets the reference times already written, so (129, 0) is taken again.
    writer.Initialise(files.Final, files.Body, files.Env);
    EXPECT_EQ(writer.AddEphemeris(*SbasEphemeris(129, 0)), 1);  // a new conversion
}

// Both header lines appear only for leap 15 with day 7; a leap of 0, or day 8 or day 0, leaves the
// correction line alone.
TEST(Rinex3HSBAS, CorrectionAndLeapSecondsEachOnTheirOwnData) {
    const struct {
        std::int16_t Leap;
        std::uint16_t Day;
        std::vector<std::string> Labels;
    } cases[] = {
        {15, 7, {"TIME SYSTEM CORR", "LEAP SECONDS"}},
        {0, 7, {"TIME SYSTEM CORR"}},
        {15, 8, {"TIME SYSTEM CORR"}},
        {15, 0, {"TIME SYSTEM CORR"}},
    };
    for (const auto &c : cases) {
        NavFiles files;
        Rinex3HSBAS writer;
        writer.Initialise(files.Final, files.Body, files.Env);
        writer.SetTimeCorrection(*SbasUtc(c.Leap, c.Day));
        writer.WriteHeader();
        std::vector<std::string> labels = CheckRinexNavFile(files.FinalText()).Labels;
        // The three leading labels and the last one are dropped, leaving only the lines that
        // depend on the UTC message.
        labels.erase(labels.begin(), labels.begin() + 3);
        labels.pop_back();
        EXPECT_EQ(labels, c.Labels) << c.Leap << " " << c.Day;
    }
    // A later invalid message leaves the lines of an earlier valid one.
    NavFiles files;
    Rinex3HSBAS writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.SetTimeCorrection(*SbasUtc());
    // SbasUtc(0, 0) gives no leap seconds line of its own, yet the earlier message's line is still
    // written.
    writer.SetTimeCorrection(*SbasUtc(0, 0));
    writer.WriteHeader();
    EXPECT_NE(files.FinalText().find("    15    15  1560     7"), std::string::npos);
}

// The 8-bit leap week at 28 is resolved against the GPS week at 40, then shifted by AdjustWeek: 24
// near 1562 gives 1560, 255 near 1536 gives 1535, and an offset of 1024 turns 1560 into 2584 and
// the correction week 1562 into 2586.
TEST(Rinex3HSBAS, LeapSecondWeekIsTheFullAdjustedWeek) {
    const struct {
        std::uint16_t LeapWeek;  // 8 bits, as the log gives it
        std::uint32_t GpsWeek;
        std::int64_t Offset;  // the time window's week adjustment
        const char *LeapSeconds, *Correction;
    } cases[] = {
        {24, 1562, 0, "    15    15  1560     7", "SBUT   .9313225746D-09  .150990331D-13 405504 1562"},
        {26, 1562, 0, "    15    15  1562     7", "SBUT   .9313225746D-09  .150990331D-13 405504 1562"},
        {255, 1536, 0, "    15    15  1535     7", "SBUT   .9313225746D-09  .150990331D-13 405504 1562"},
        {24, 1562, 1024, "    15    15  2584     7", "SBUT   .9313225746D-09  .150990331D-13 405504 2586"},
    };
    for (const auto &c : cases) {
        NavFiles files;
        files.Env.AdjustWeek = [&c](std::int64_t week) { return week + c.Offset; };
        Rinex3HSBAS writer;
        writer.Initialise(files.Final, files.Body, files.Env);
        TestMessage utc = SbasUtc();
        // The third case's correction line still shows week 1562 with 1536 at 40, so that week
        // comes from another field of the message.
        utc.U16(28, c.LeapWeek).U32(40, c.GpsWeek);
        writer.SetTimeCorrection(*utc);
        writer.WriteHeader();
        const std::string header = files.FinalText();
        EXPECT_NE(header.find(HeaderText(c.LeapSeconds, "LEAP SECONDS")), std::string::npos)
            << c.LeapWeek << " " << c.GpsWeek << "\n"
            << header;
        EXPECT_NE(header.find(HeaderText(c.Correction, "TIME SYSTEM CORR")), std::string::npos)
            << c.LeapWeek << " " << c.GpsWeek << "\n"
            << header;
    }
}

// The URA index at byte 12 sets the accuracy in metres: 0 gives 2, 2 gives 4, 7 gives 32 and 15
// gives 6144.
TEST(Rinex3HSBAS, AccuracyInMetresFromTheUraIndex) {
    const std::pair<std::uint32_t, const char *> cases[] = {{0, "  .200000000000D+01"},
                                                            {2, "  .400000000000D+01"},
                                                            {7, "  .320000000000D+02"},
                                                            {15, "  .614400000000D+04"}};
    for (const auto &[index, field] : cases) {
        NavFiles files;
        Rinex3HSBAS writer;
        writer.Initialise(files.Final, files.Body, files.Env);
        TestMessage ephemeris = SbasEphemeris(120, 515008);
        ephemeris.U32(12, index);
        ASSERT_EQ(writer.AddEphemeris(*ephemeris), 1);
        // The fourth field of the third line.
        EXPECT_EQ(files.BodyText().substr(2 * 82 + 61, 19), field) << index;
    }
}

// The result is the week nearest the GPS week with the given low 8 bits: 25 near 1562 gives 1561,
// and 26 near 0 stays 26 rather than going below 0.
TEST(ResolveShortWeek, EightBitWeeksNearTheGpsWeek) {
    EXPECT_EQ(ResolveShortWeek(26, 1562), 1562);
    EXPECT_EQ(ResolveShortWeek(25, 1562), 1561);
    EXPECT_EQ(ResolveShortWeek(255, 1536), 1535);  // 1536 is 0 modulo 256
    EXPECT_EQ(ResolveShortWeek(1562, 1562), 1562);
    EXPECT_EQ(ResolveShortWeek(26, 0), 26);
}

// A leading sign is dropped and at most two characters are kept: "123" gives "12", "+" gives an
// empty index, a lone "-" is kept, an empty text gives none, and each character of more than one
// byte becomes one '?'.
TEST(RinexBSBASBroad, ReceiverIndexFromTheReceiverNumber) {
    const struct {
        const char *Text;
        const char *Index;  // null: none
    } cases[] = {{"-7", "7"},
                 {"+12", "12"},
                 {"123", "12"},
                 {"", nullptr},
                 {"+", ""},
                 {"AB3", "AB"},
                 {"-", "-"},
                 // Two characters, not two bytes, of a number from older settings.
                 {"\xC3\xA9"
                  "7",
                  "?7"},
                 {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "??"}};
    for (const auto &c : cases) {
        const auto index = RinexBSBASBroad::ReceiverIndex(c.Text);
        EXPECT_EQ(index.has_value(), c.Index != nullptr) << c.Text;
        if (index && c.Index) {
            EXPECT_EQ(*index, c.Index) << c.Text;
        }
    }
}

// Receiver number "1" gives index 1 on the type line, and 29 frame bytes follow it, 18 on the
// first data line and 11 on the next.
TEST(RinexBSBASBroad, FrameRecords) {
    NavFiles files;
    files.Obs.ReceiverNumber = "1";
    RinexBSBASBroad writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    EXPECT_EQ(writer.AddFrame(*SbasFrame(122, 1800, 345605000, 70)), 1);
    const std::string body = files.BodyText();
    EXPECT_EQ(body.substr(0, body.find('\n') + 1), "122 14 07 10 00 00  5.0  L1    29     1   SBA\r\n");
    EXPECT_EQ(body.substr(body.find('\n') + 1),
              " 26     00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11\r\n"
              "        12 13 14 15 16 17 18 19 1a 1b 1c\r\n");

    const struct {
        std::uint32_t Milliseconds;
        const char *Seconds;
    } seconds[] = {{345600000, " 0.0"}, {345615999, "15.0"}, {345659000, "59.0"}};
    for (const auto &s : seconds) {
        NavFiles f;
        RinexBSBASBroad w;
        w.Initialise(f.Final, f.Body, f.Env);
        ASSERT_EQ(w.AddFrame(*SbasFrame(131, 1800, s.Milliseconds)), 1);
        EXPECT_EQ(f.BodyText().substr(19, 4), s.Seconds);
        // 48 bytes of body: the 29 frame bytes, not the padding after them; no receiver number: index 0.
        EXPECT_EQ(f.BodyText().substr(23, 22), "  L1    29     0   SBA");
    }
}

TEST(RinexBSBASBroad, RepeatsBoundsAndLongFrames) {
    NavFiles files;
    RinexBSBASBroad writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    // 500 ms is the same second as 0, so it is a repeat for PRN 131 but not for PRN 138; another
    // week makes the same second new, and PRNs 119 and 159 are refused.
    EXPECT_EQ(writer.AddFrame(*SbasFrame(131, 1800, 0)), 1);  // second 0 of a week: a new frame
    EXPECT_EQ(writer.AddFrame(*SbasFrame(131, 1800, 500)), 0);
    EXPECT_EQ(writer.AddFrame(*SbasFrame(138, 1800, 500)), 1);
    EXPECT_EQ(writer.AddFrame(*SbasFrame(131, 1801, 0)), 1);  // the same second of another week
    EXPECT_EQ(writer.AddFrame(*SbasFrame(158, 1800, 0)), 1);
    EXPECT_EQ(writer.AddFrame(*SbasFrame(119, 1800, 0)), 0);
    EXPECT_EQ(writer.AddFrame(*SbasFrame(159, 1800, 0)), 0);
    EXPECT_EQ(writer.AddFrame(*SbasFrame(140, 1800, 0, 15)), 0);  // no room for a frame
    // 50 frame bytes: 18 on the type line, 18 and 14 on the lines after it.
    EXPECT_EQ(writer.AddFrame(*SbasFrame(140, 1800, 0, 66)), 1);
    writer.WriteHeader();
    const std::string file = files.Assembled();
    const NavCheckResult check = CheckRinexNavFile(file);
    EXPECT_TRUE(check.Ok()) << check.Report();
    // The five records taken are 131, 138, 131 of week 1801, 158 and the long frame of 140.
    EXPECT_EQ(check.Records, 5);
    EXPECT_NE(file.find("        12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21 22 23\r\n"
                        "        24 25 26 27 28 29 2a 2b 2c 2d 2e 2f 30 31\r\n"),
              std::string::npos);
    // What was written is per conversion.
    writer.Initialise(files.Final, files.Body, files.Env);
    EXPECT_EQ(writer.AddFrame(*SbasFrame(131, 1800, 0)), 1);
}

TEST(RinexBSBASBroad, HeaderWithReceivers) {
    NavFiles files;
    files.Obs.ReceiverNumber = "-7";
    files.Obs.ReceiverVersion = "3.907";
    files.Obs.Comments = {"observation comment", std::string(70, 'c')};
    RinexBSBASBroad writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.SetReceiverVersion(*VersionLog(1, "QX2B", "3.907"));
    // The same model and version a second time adds no second receiver line.
    writer.SetReceiverVersion(*VersionLog(1, "QX2B", "3.907"));  // the same receiver again
    writer.SetReceiverVersion(*VersionLog(2, "QX3", "4.100"));
    EXPECT_EQ(writer.AddFrame(*SbasFrame(129, 1562, 515219000)), 1);
    // Frames are written to the body before any header exists; HeaderWritten turns true only with
    // WriteHeader.
    EXPECT_FALSE(writer.HeaderWritten());
    writer.WriteHeader();
    EXPECT_TRUE(writer.HeaderWritten());
    const std::string file = files.Assembled();
    // Each receiver once; the observation dialog's comments, cut at 60.
    EXPECT_TRUE(MatchesGolden(file, "sbas_broadcast_receivers_once.sbas"));
    const NavCheckResult check = CheckRinexNavFile(file);
    EXPECT_TRUE(check.Ok()) << check.Report();
    EXPECT_EQ(check.System, 'B');
}

TEST(RinexBSBASBroad, HeaderWithoutVersionLog) {
    const struct {
        const char *Number;
        bool VersionWithoutComponents;
        const char *Line;  // null: no REC INDEX/TYPE/VERS line
    } cases[] = {
        {"-7", false, "    7               Quarlen Vantrel     3.907               REC INDEX/TYPE/VERS "},
        {"+", false, "    +               Quarlen Vantrel     3.907               REC INDEX/TYPE/VERS "},
        // One character in two bytes is a number of one character.
        {"\xC3\xA9", false, "    ?               Quarlen Vantrel     3.907               REC INDEX/TYPE/VERS "},
        {"", false, nullptr},
        {"-7", true, nullptr},
    };
    for (const auto &c : cases) {
        NavFiles files;
        files.Obs.ReceiverNumber = c.Number;
        files.Obs.ReceiverVersion = "3.907";
        RinexBSBASBroad writer;
        writer.Initialise(files.Final, files.Body, files.Env);
        // A version log with no components removes the line the dialog's number and version would
        // give.
        if (c.VersionWithoutComponents) writer.SetReceiverVersion(*VersionLog(0, "", ""));
        writer.WriteHeader();
        const std::string header = files.FinalText();
        if (c.Line) {
            EXPECT_NE(header.find(std::string(c.Line) + "\r\n"), std::string::npos) << c.Number << "\n" << header;
        } else {
            EXPECT_EQ(header.find("REC INDEX/TYPE/VERS"), std::string::npos) << c.Number;
        }
    }
}

// The dialog's items and the receiver's texts outside ASCII (older settings, a log's bytes):
// the file sound and printable, each field cut by characters.
TEST(RinexBSBASBroad, TextsOutsideAsciiKeepTheirColumns) {
    // The same dialog texts with and without a version log, so that both sources of the receiver
    // line are cut by characters and show '?' for each character outside ASCII.
    for (const bool versionLog : {true, false}) {
        SCOPED_TRACE(versionLog ? "with a version log" : "from the dialog");
        NavFiles files;
        files.Env.BroadcastAgency = [] { return std::string("\xC3\x86gir \xC3\x98st \xC3\x85s Kartverk AS"); };
        files.Obs.ReceiverNumber =
            "\xC3\xA9"
            "1";
        files.Obs.ReceiverVersion = "v\xE2\x82\xAC";
        files.Obs.Comments = {
            "Gr\xC3\xB6\xC3\x9F"
            "e"};
        RinexBSBASBroad writer;
        writer.Initialise(files.Final, files.Body, files.Env);
        if (versionLog)
            writer.SetReceiverVersion(*VersionLog(1,
                                                  "Gr\xC3\xB6\xC3\x9F"
                                                  "e",
                                                  "3.907"));
        ASSERT_EQ(writer.AddFrame(*SbasFrame(122, 1800, 345605000, 70)), 1);
        writer.WriteHeader();
        const std::string file = files.Assembled();
        const NavCheckResult check = CheckRinexNavFile(file);
        EXPECT_TRUE(check.Ok()) << check.Report();
        EXPECT_NE(file.find("Melvane v1.8.0      ?gir ?st ?s Kartverk12-12-26 2152"), std::string::npos) << file;
        EXPECT_NE(file.find(HeaderText("Gr??e", "COMMENT")), std::string::npos) << file;
        const std::string receiver =
            versionLog ? "    ?1              QRL Gr??e           3.907" : "    ?1              Quarlen Vantrel     v?";
        EXPECT_NE(file.find(HeaderText(receiver, "REC INDEX/TYPE/VERS")), std::string::npos) << file;
        // The record's receiver index in its two columns.
        EXPECT_NE(file.find("  L1    29    ?1   SBA\r\n"), std::string::npos) << file;
    }
}

// A 28-byte header, the body and 4 trailing bytes: byte 3 holds the header length, 4 and 5 the id,
// 8 the body length in one byte, and the offset of -15 s is put at body byte 20 only when the body
// has at least 28 bytes.
std::vector<std::uint8_t> TimeFrame(std::size_t bodyLength, std::uint8_t sync3 = 0x12, std::uint16_t id = 101) {
    std::vector<std::uint8_t> frame(28 + bodyLength + 4, 0);
    frame[0] = 0xAA;
    frame[1] = 0x44;
    frame[2] = sync3;
    frame[3] = 28;
    frame[4] = static_cast<std::uint8_t>(id);
    frame[5] = static_cast<std::uint8_t>(id >> 8);
    frame[8] = static_cast<std::uint8_t>(bodyLength);
    const double offset = -15.000000000;
    if (bodyLength >= 28) std::memcpy(frame.data() + 28 + 20, &offset, sizeof offset);
    return frame;
}

TEST(TTimeMessage, TakesOnlyATimeFrameThatHoldsTheOffset) {
    TTimeMessage none;
    EXPECT_EQ(none.GetUtcOffset(), 0.0);
    const struct {
        const char *What;
        std::vector<std::uint8_t> Frame;
        std::size_t Cut;  // bytes handed over less than the frame's
        bool Taken;
    } cases[] = {
        {"44-byte body", TimeFrame(44), 0, true},
        {"45-byte body", TimeFrame(45), 0, false},
        {"short header", TimeFrame(44, 0x13), 0, false},
        {"another log", TimeFrame(44, 0x12, 102), 0, false},
        {"body without the offset", TimeFrame(20), 0, false},
        {"frame cut before its body ends", TimeFrame(44), 10, false},
    };
    for (const auto &c : cases) {
        TTimeMessage time;
        // The 4 trailing bytes and `Cut` more are withheld, so only a 44-byte body with the 0x12
        // header byte and id 101, handed over whole, sets the offset; a refused frame leaves it at
        // 0.
        EXPECT_EQ(time.Load(c.Frame.data(), c.Frame.size() - 4 - c.Cut), c.Taken) << c.What;
        EXPECT_EQ(time.GetUtcOffset(), c.Taken ? -15.0 : 0.0) << c.What;
    }
}

}  // namespace
