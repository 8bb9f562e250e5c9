// The RINEX 3 Galileo navigation writer, fed hand-built logs.
//
// Golden files (tests/golden/): made by the writer from the logs built here, under the fixed
// header date, then read line by line against the log values before they were kept.
#include <gtest/gtest.h>

#include "rinex/GnssTime.h"
#include "rinex/Rinex3galephem.h"
#include "tests/rinex/NavLogBuilders.h"
#include "tests/rinex/NavTestSupport.h"
#include "tests/support/Golden.h"
#include "tests/support/RinexNavCheck.h"

using namespace melvane;
using namespace melvane::test;

namespace {

TestMessage IonoUtc(std::uint32_t leapDay) {
    TestMessage m(8, 108);
    m.U32(64, 1650).U32(68, 0).U32(88, 1929).U32(92, leapDay).I32(96, 15).I32(100, 16);
    return m;
}

TEST(Rinex3GalEphem, EachPartItsOwnRecord) {
    NavFiles files(RinexVersion302);
    Rinex3GalEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.SetLeapSeconds(*IonoUtc(7));
    EXPECT_EQ(writer.AddEphemeris(*GalEphemeris(11, true, true)), 2);
    writer.WriteHeader();
    const std::string file = files.Assembled();
    // I/NAV then F/NAV: each with its own clock and Toc, data sources 517 and 258, SISA in
    // metres, the E5b/E1 group delay on the I/NAV record only.
    EXPECT_TRUE(MatchesGolden(file, "gal302_inav_fnav_apart.rnx"));
    const NavCheckResult check = CheckRinexNavFile(file);
    EXPECT_TRUE(check.Ok()) << check.Report();
    EXPECT_EQ(check.Records, 2);
    EXPECT_EQ(check.System, 'E');
}

TEST(Rinex3GalEphem, PartsSourcesAndHealth) {
    const struct {
        bool FNav, INav;
        std::uint8_t Hs, Dvs;
        std::vector<std::string> Sources, Health;  // per record written, in order
        // clang-format off
    } cases[] = {
        {false, true, 0, 0, {"  .517000000000D+03"}, {"  .000000000000D+00"}},
        {true, false, 0, 0, {"  .258000000000D+03"}, {"  .000000000000D+00"}},
        {false, false, 3, 1, {}, {}},
        // Every status 3 and every validity bit: E1-B and E5b (455) on I/NAV, E5a (56) on F/NAV.
        {true, true, 3, 1, {"  .517000000000D+03", "  .258000000000D+03"}, {"  .455000000000D+03", "  .560000000000D+02"}},
        {true, false, 2, 1, {"  .258000000000D+03"}, {"  .400000000000D+02"}},
    };
    // clang-format on
    for (const auto &c : cases) {
        NavFiles files;
        Rinex3GalEphem writer;
        writer.Initialise(files.Final, files.Body, files.Env);
        TestMessage m = GalEphemeris(5, c.FNav, c.INav);
        for (std::size_t at = 12; at < 15; ++at) m.U8(at, c.Hs);
        for (std::size_t at = 15; at < 18; ++at) m.U8(at, c.Dvs);
        EXPECT_EQ(writer.AddEphemeris(*m), static_cast<int>(c.Sources.size()));
        const std::string body = files.BodyText();
        ASSERT_EQ(body.size(), c.Sources.size() * 8 * 82);
        for (std::size_t r = 0; r < c.Sources.size(); ++r) {
            const std::size_t record = r * 8 * 82;
            EXPECT_EQ(body.substr(record + 5 * 82 + 4 + 19, 19), c.Sources[r]);
            EXPECT_EQ(body.substr(record + 6 * 82 + 4 + 19, 19), c.Health[r]);
            const bool inav = c.Sources[r] == "  .517000000000D+03";
            EXPECT_EQ(body.substr(record + 6 * 82 + 4 + 57, 19) == std::string(19, ' '), !inav);
        }
    }
}

TEST(Rinex3GalEphem, IssuesOfDataPerPartFromZero) {
    NavFiles files;
    Rinex3GalEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    // IODnav 0 is an issue like any other.
    EXPECT_EQ(writer.AddEphemeris(*GalEphemeris(3, false, true, 0)), 1);
    const int expected[] = {1, 0, 1, 1};
    const std::uint32_t issues[] = {5, 5, 6, 5};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(writer.AddEphemeris(*GalEphemeris(3, false, true, issues[i])), expected[i]) << i;
    // The F/NAV part of an issue the I/NAV part already wrote is its own record.
    EXPECT_EQ(writer.AddEphemeris(*GalEphemeris(3, true, true, 5)), 1);
    // Another satellite's issue is its own.
    EXPECT_EQ(writer.AddEphemeris(*GalEphemeris(4, false, true, 5)), 1);
}

TEST(Rinex3GalEphem, BoundsAndShortBodies) {
    NavFiles files;
    Rinex3GalEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    EXPECT_EQ(writer.AddEphemeris(*GalEphemeris(0, true, true)), 0);
    EXPECT_EQ(writer.AddEphemeris(*GalEphemeris(37, true, true)), 0);
    EXPECT_EQ(writer.AddEphemeris(*GalEphemeris(36, true, false)), 1);
    TestMessage shortBody = GalEphemeris(12, true, true);
    shortBody.Length(GalEphemerisBodySize - 1);
    EXPECT_EQ(writer.AddEphemeris(*shortBody), 0);
}

TEST(Rinex3GalEphem, EpochIsTocInTheWeekOfToe) {
    NavFiles files;
    Rinex3GalEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    // Logged at the start of week 1651 for toe and toc at the end of week 1650.
    TestMessage m = GalEphemeris(8, false, true);
    m.Time(1651, 1000).U32(24, 604200).U32(176, 603600);
    EXPECT_EQ(writer.AddEphemeris(*m), 1);
    const std::string body = files.BodyText();
    EXPECT_EQ(body.substr(0, 23), "E08 2011 08 27 23 40 00");
    EXPECT_EQ(body.substr(5 * 82 + 4 + 38, 19), "  .165000000000D+04");
}

TEST(Rinex3GalEphem, LeapSecondsOnlyWhenValid) {
    NavFiles files(RinexVersion301);
    Rinex3GalEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.SetLeapSeconds(*IonoUtc(0));
    writer.WriteHeader();
    const NavCheckResult check = CheckRinexNavFile(files.FinalText());
    EXPECT_EQ(check.Version, "3.01");
    EXPECT_EQ(check.Labels,
              (std::vector<std::string>{"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT", "END OF HEADER"}));
}

}  // namespace
