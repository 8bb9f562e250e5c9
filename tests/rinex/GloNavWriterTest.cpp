// The GLONASS UTC offset, day-number dates, raw string decoding and the RINEX 2.10 and RINEX 3
// GLONASS navigation writers, fed hand-built logs.
//
// Golden files (tests/golden/): made by the writers from the logs built here, under the fixed
// header date, then read line by line against the log values before they were kept.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "rinex/GnssTime.h"
#include "rinex/MessageBody.h"
#include "rinex/Rinex3gloephem.h"
#include "rinex/Rinexgloephem.h"
#include "tests/rinex/NavLogBuilders.h"
#include "tests/rinex/NavTestSupport.h"
#include "tests/support/Golden.h"
#include "tests/support/RinexNavCheck.h"

using namespace melvane;
using namespace melvane::test;

namespace {

TestMessage IonoUtc(std::int32_t leapSeconds, std::uint32_t leapDay = 7) {
    TestMessage m(8, 108);
    m.U32(64, 1562).U32(68, 405504).U32(88, 1560).U32(92, leapDay).I32(96, leapSeconds).I32(100, leapSeconds);
    return m;
}

// Fixture resetting the GLONASS UTC offset of both writer classes before and after each test. The
// offset is read through static calls, so it is class-wide state, and a value set by one test
// would otherwise carry into the next.
class GloUtcOffsetTest : public ::testing::Test {
protected:
    void SetUp() override {
        RinexGloEphem::ResetUtcOffset();
        Rinex3GloEphem::ResetUtcOffset();
    }
    // Resetting again on the way out means tests after this fixture also start with no offset
    // source.
    void TearDown() override { SetUp(); }
};

// The cases straddle two leap seconds. One second before each, the offset is still the old count;
// at the instant itself it is the new one. The last case is a date in between.
TEST_F(GloUtcOffsetTest, ByDateFollowsEveryLeapSecond) {
    // GPS seconds of 2009-01-01 00:00:00 UTC and of 2017-01-01 00:00:00 UTC.
    const std::int64_t y2009 = 914803215, y2017 = 1167264018;
    const struct {
        std::int64_t Gps;
        double Offset;
    } cases[] = {{y2009 - 1, 14.0}, {y2009, 15.0}, {y2017 - 1, 17.0}, {y2017, 18.0}, {1025136017, 16.0}};
    for (const auto &c : cases) {
        // Splits GPS seconds into week and second of week, e.g. 914803215 is week 1512, second
        // 345615 (1512 × 604800 = 914457600).
        RinexGloEphem::SetUtcOffsetByDate(c.Gps / WeekSeconds, c.Gps % WeekSeconds);
        EXPECT_EQ(RinexGloEphem::UtcOffset(), c.Offset) << c.Gps;
        EXPECT_EQ(RinexGloEphem::UtcOffsetSource(), UtcOffsetByDate);
    }
    // GpsToUtc subtracts the offset set last, the 16 s of the final case, from the calendar
    // seconds of week 1562, second 515715.
    EXPECT_EQ(RinexGloEphem::GpsToUtc(1562, 515715), GpsCalendarSeconds(1562, 515715) - 16);
}

// The order shown here: a user value holds against the time log and the ionosphere/UTC log. Once
// the offset is set by date, a time log replaces it, and an ionosphere/UTC log with a nonzero
// count replaces that.
TEST_F(GloUtcOffsetTest, TheUserOutranksTheLogs) {
    RinexGloEphem::SetUtcOffsetByUser(17.0);
    RinexGloEphem::SetUtcOffsetFromTimeLog(18.0);
    EXPECT_EQ(RinexGloEphem::UtcOffset(), 17.0);
    RinexGloEphem writer;
    // SetLeapSeconds is called on an instance but changes the class-wide value that the static
    // UtcOffset reads.
    writer.SetLeapSeconds(*IonoUtc(16));
    EXPECT_EQ(RinexGloEphem::UtcOffset(), 17.0);
    // Setting by date ends the user's hold: the time log that follows now takes over.
    RinexGloEphem::SetUtcOffsetByDate(1562, 0);
    RinexGloEphem::SetUtcOffsetFromTimeLog(18.0);
    EXPECT_EQ(RinexGloEphem::UtcOffset(), 18.0);
    EXPECT_EQ(RinexGloEphem::UtcOffsetSource(), UtcOffsetFromTimeLog);
    // The ionosphere/UTC log's current leap seconds, when it has them.
    writer.SetLeapSeconds(*IonoUtc(0));
    EXPECT_EQ(RinexGloEphem::UtcOffset(), 18.0);
    writer.SetLeapSeconds(*IonoUtc(15));
    EXPECT_EQ(RinexGloEphem::UtcOffset(), 15.0);
    EXPECT_EQ(RinexGloEphem::UtcOffsetSource(), UtcOffsetFromIonoUtc);
    // The two writers keep their own copies.
    EXPECT_EQ(Rinex3GloEphem::UtcOffsetSource(), UtcOffsetNone);
    Rinex3GloEphem three;
    // A leap day of 0 does not stop the RINEX 3 writer from taking the count of 15.
    three.SetLeapSeconds(*IonoUtc(15, 0));
    EXPECT_EQ(Rinex3GloEphem::UtcOffset(), 15.0);
}

// Day numbers start at 1 on 1 January of the interval's first year, here the leap year 2008. So
// day 60 is 29 February and day 367 is 1 January 2009. Day 1461 (366 + 3 × 365) is the interval's
// last day.
TEST(GloDayNumber, DatesOfTheFourYearInterval) {
    const struct {
        unsigned N;
        CivilDate Date;
    } cases[] = {
        {1, {2008, 1, 1}},     {32, {2008, 2, 1}},     {60, {2008, 2, 29}},    {61, {2008, 3, 1}},
        {366, {2008, 12, 31}}, {367, {2009, 1, 1}},    {425, {2009, 2, 28}},   {426, {2009, 3, 1}},
        {731, {2009, 12, 31}}, {732, {2010, 1, 1}},    {1096, {2010, 12, 31}}, {1097, {2011, 1, 1}},
        {1100, {2011, 1, 4}},  {1461, {2011, 12, 31}},
    };
    for (const auto &c : cases) EXPECT_EQ(GloDayNumberToDate(2008, c.N), c.Date) << c.N;
    // GloSign reads the top bit as the sign: set gives -1, clear gives 1.
    EXPECT_EQ(GloSign(0x80000000u), -1);
    EXPECT_EQ(GloSign(0x7FFFFFFFu), 1);
}

TEST_F(GloUtcOffsetTest, Rinex2HeaderAndRecords) {
    NavFiles files(RinexVersion210);
    RinexGloEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.SetTimeCorrection(*GloClockLog(719));  // day 719 of 2008-2011: 2009-12-19
    EXPECT_EQ(writer.AddEphemeris(*GloEphemeris()), 1);
    // A repeat of the same log adds no record, so the golden file holds one.
    EXPECT_EQ(writer.AddEphemeris(*GloEphemeris()), 0);  // the same log again
    writer.WriteHeader();
    const std::string file = files.Assembled();
    EXPECT_TRUE(MatchesGolden(file, "glo210_corr_to_system_time_columns.gnav"));
    const NavCheckResult check = CheckRinexNavFile(file);
    EXPECT_TRUE(check.Ok()) << check.Report();
    EXPECT_EQ(check.Records, 1);
    EXPECT_EQ(check.System, 'R');
}

TEST_F(GloUtcOffsetTest, Rinex2WithoutClockAndTimeStatus) {
    NavFiles files(RinexVersion210);
    RinexGloEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    // Time status 60: no record, but the leap seconds are taken.
    TestMessage coarse = GloEphemeris();
    coarse.Status(60);
    EXPECT_EQ(writer.AddEphemeris(*coarse), 0);
    EXPECT_EQ(writer.AddEphemeris(*GloEphemeris(0)), 0);   // slot unknown
    EXPECT_EQ(writer.AddEphemeris(*GloEphemeris(37)), 0);  // below the first slot
    writer.WriteHeader();
    const std::string header = files.FinalText();
    // With no clock log, the header says the correction is unknown.
    EXPECT_NE(header.find("Correction to System Time unknown"), std::string::npos);
    // The count sits right-aligned in six columns, and 54 spaces bring the label to column 61.
    EXPECT_NE(header.find("    15" + std::string(54, ' ') + "LEAP SECONDS"), std::string::npos);
    EXPECT_EQ(files.BodyText(), "");
}

TEST_F(GloUtcOffsetTest, DayNumberDateIsTakenInTheIntervalOfTheLog) {
    // 2011-12-31 22:00 UTC is already 2012-01-01 in Moscow, day 1 of the interval from 2012.
    NavFiles files(RinexVersion210);
    // The date fixes the offset used to turn the clock log's GPS time into UTC.
    RinexGloEphem::SetUtcOffsetByDate(1669, 0);
    RinexGloEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    // Adds 15 s to 22:00:00 UTC as the GPS–UTC offset, so the log time converts back to exactly
    // 22:00 UTC. Three hours later, in Moscow, it is 01:00 on 2012-01-01.
    const std::int64_t gps = (DaysFromCivil(2011, 12, 31) * DaySeconds + 22 * 3600 + 15) - GpsEpochCalendar;
    // Day number 1, with the time given as week and milliseconds of week (seconds × 1000).
    writer.SetTimeCorrection(*GloClockLog(1, static_cast<std::uint32_t>(gps / WeekSeconds),
                                          static_cast<std::uint32_t>(gps % WeekSeconds * 1000)));
    writer.WriteHeader();
    // Day 1 is read in the interval starting 2012, not in the one starting 2008.
    EXPECT_NE(files.FinalText().find("  2012     1     1     .931322574615D-08"), std::string::npos)
        << files.FinalText();
}

TEST(GloRawStrings, EveryFieldWithItsSignAndScale) {
    GloUtcOffset utc;
    utc.SetByUser(15.0);
    // The offset object is set by the user to 15 s, which the epoch below subtracts.
    const auto r = ReadRawGloEphemeris(*RawGloEphemeris(), utc, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Prn, 52);
    EXPECT_EQ(r->FrequencyField, 20);
    EXPECT_EQ(r->Epoch, GpsCalendarSeconds(1562, 515715) - 15);
    EXPECT_EQ(r->Tk, 79230u);  // 01:00:30 Moscow is 22:00:30 UTC of the day before
    // Each field is its integer scaled by a power of two, e.g. Vx = -123456 × 2^-20 ≈ -0.1177.
    EXPECT_EQ(r->Vx, -123456 * std::ldexp(1.0, -20));
    EXPECT_EQ(r->Ax, -5 * std::ldexp(1.0, -30));
    EXPECT_EQ(r->X, 12345678 * std::ldexp(1.0, -11));
    EXPECT_EQ(r->Health, 4u);
    EXPECT_EQ(r->Vy, 654321 * std::ldexp(1.0, -20));
    EXPECT_EQ(r->Ay, 15 * std::ldexp(1.0, -30));
    EXPECT_EQ(r->Y, -40000000 * std::ldexp(1.0, -11));
    EXPECT_EQ(r->GammaN, -3 * std::ldexp(1.0, -40));
    EXPECT_EQ(r->Vz, -7 * std::ldexp(1.0, -20));
    EXPECT_EQ(r->Az, 1 * std::ldexp(1.0, -30));
    EXPECT_EQ(r->Z, 67108863 * std::ldexp(1.0, -11));
    EXPECT_EQ(r->TauN, -654321 * std::ldexp(1.0, -30));
    EXPECT_EQ(r->Age, 7u);
    // Fewer than four strings, or a short body: refused.
    TestMessage three = RawGloEphemeris();
    // Offset 16 holds the string count; three is fewer than the four needed.
    three.U32(16, 3);
    EXPECT_FALSE(ReadRawGloEphemeris(*three, utc, false));
    TestMessage shortBody = RawGloEphemeris();
    shortBody.Length(GloRawEphemerisBodySize - 1);
    EXPECT_FALSE(ReadRawGloEphemeris(*shortBody, utc, false));
}

TEST(GloDecoded, TkOfTheMoscowDayBecomesTheUtcDay) {
    // Offset 124 holds tk. 3600 (01:00 Moscow) becomes 79200, 22:00 UTC of the day before. 10800
    // (03:00 Moscow) becomes 0, UTC midnight.
    TestMessage m = GloEphemeris();
    m.U32(124, 3600);
    EXPECT_EQ(ReadGloEphemeris(*m, true)->Tk, 79200u);
    m.U32(124, 10800);
    EXPECT_EQ(ReadGloEphemeris(*m, true)->Tk, 0u);
    // Milliseconds rounded for RINEX 2.10, truncated for RINEX 3.
    TestMessage late = GloEphemeris(51, 0, 515715600);
    // 515715600 ms is 515715.6 s: rounding gives 515716 and truncating gives 515715, one second
    // apart.
    EXPECT_EQ(ReadGloEphemeris(*late, true)->Epoch - ReadGloEphemeris(*late, false)->Epoch, 1);
}

TEST_F(GloUtcOffsetTest, Rinex3HeaderAndRecords) {
    NavFiles files(RinexVersion302);
    Rinex3GloEphem::SetUtcOffsetByDate(1562, 0);
    Rinex3GloEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.SetLeapSeconds(*IonoUtc(15));
    writer.SetTimeCorrection(*GloClockLog(719));
    EXPECT_EQ(writer.AddEphemeris(*GloEphemeris()), 1);
    EXPECT_EQ(writer.AddEphemeris(*GloEphemeris()), 0);
    // Raw and decoded ephemerides of one slot and key are written once.
    EXPECT_EQ(writer.AddEphemeris(*GloEphemeris(52, 20)), 1);
    // The default raw log has the decoded log's slot and key, so it adds nothing. One 900000 ms
    // (15 min) later is a new key.
    EXPECT_EQ(writer.AddRawEphemeris(*RawGloEphemeris()), 0);
    EXPECT_EQ(writer.AddRawEphemeris(*RawGloEphemeris(52, 516615000)), 1);
    writer.WriteHeader();
    const std::string file = files.Assembled();
    // tk as seconds of the UTC week, channel 13 written in 3.02.
    EXPECT_TRUE(MatchesGolden(file, "glo302_frame_time_of_week.rnx"));
    const NavCheckResult check = CheckRinexNavFile(file);
    EXPECT_TRUE(check.Ok()) << check.Report();
    EXPECT_EQ(check.Records, 3);
}

// The golden test writes field 20 as channel 13. So fields 0 to 19 are channels -7 to 12, written
// by both versions; 20 is written only by 3.02, and 21 by neither.
TEST_F(GloUtcOffsetTest, Rinex3FrequencyChannelsByVersion) {
    const struct {
        int Version;
        std::uint16_t Field;
        bool Written;
    } cases[] = {{RinexVersion302, 20, true}, {RinexVersion301, 20, false}, {RinexVersion301, 19, true},
                 {RinexVersion301, 0, true},  {RinexVersion302, 0, true},   {RinexVersion302, 21, false}};
    for (const auto &c : cases) {
        NavFiles files(c.Version);
        Rinex3GloEphem writer;
        writer.Initialise(files.Final, files.Body, files.Env);
        ASSERT_EQ(writer.AddEphemeris(*GloEphemeris(51, c.Field)), 1);
        const std::string body = files.BodyText();
        // The fourth 19-character value on the record's third line, after the 4-column indent,
        // taking 82 characters per line.
        const std::string field = body.substr(2 * 82 + 4 + 3 * 19, 19);
        EXPECT_EQ(field != std::string(19, ' '), c.Written) << c.Version << " " << c.Field << ": " << field;
    }
}

// Sets tk only, leaving the reference time and everything else as built.
TestMessage WithFrameTime(TestMessage m, std::uint32_t tk) {
    m.U32(124, tk);
    return m;
}

// Moves each log into the vector in argument order, since TestMessage is passed by value.
template <class... Logs>
std::vector<TestMessage> LogList(Logs... logs) {
    std::vector<TestMessage> list;
    (list.push_back(std::move(logs)), ...);
    return list;
}

// Both writers write a slot's ephemeris once per reference time, whichever log brings it: the
// receiver logs one again with another message frame time only (as in a real capture, where
// three of five came twice), and a reader drops a satellite with two records at one epoch.
TEST_F(GloUtcOffsetTest, BothWritersWriteASlotOncePerReferenceTime) {
    RinexGloEphem::SetUtcOffsetByDate(1562, 0);
    Rinex3GloEphem::SetUtcOffsetByDate(1562, 0);
    const struct {
        const char *What;
        // A captureless lambda converts to this function pointer, so each version's pass builds
        // its logs afresh.
        std::vector<TestMessage> (*Logs)();
        std::vector<int> Written;
    } cases[] = {
        {"a second copy with another frame time",
         [] { return LogList(GloEphemeris(), WithFrameTime(GloEphemeris(), 7620)); },
         {1, 0}},
        {"the next ephemeris of the slot",
         [] { return LogList(GloEphemeris(), GloEphemeris(51, 0, 517515000)); },
         {1, 1}},
        {"another slot at the same time", [] { return LogList(GloEphemeris(), GloEphemeris(52)); }, {1, 1}},
        {"the raw log of a decoded one", [] { return LogList(GloEphemeris(52, 20), RawGloEphemeris()); }, {1, 0}},
    };
    for (const auto &c : cases) {
        // Each case runs through both writers; only the one matching the version is initialised
        // and fed.
        for (const int version : {RinexVersion210, RinexVersion302}) {
            NavFiles files(version);
            RinexGloEphem two;
            Rinex3GloEphem three;
            const bool rinex2 = version == RinexVersion210;
            if (rinex2)
                two.Initialise(files.Final, files.Body, files.Env);
            else
                three.Initialise(files.Final, files.Body, files.Env);
            std::vector<int> written;
            for (const TestMessage &log : c.Logs()) {
                // Message id 792 marks the raw log, which goes to AddRawEphemeris.
                const bool raw = MessageId(*log) == 792;
                written.push_back(rinex2 ? (raw ? two.AddRawEphemeris(*log) : two.AddEphemeris(*log))
                                         : (raw ? three.AddRawEphemeris(*log) : three.AddEphemeris(*log)));
            }
            EXPECT_EQ(written, c.Written) << c.What << ", version " << version;
            if (rinex2)
                two.WriteHeader();
            else
                three.WriteHeader();
            const NavCheckResult check = CheckRinexNavFile(files.Assembled());
            EXPECT_TRUE(check.Ok()) << c.What << ", version " << version << "\n" << check.Report();
            // The file must hold exactly the records counted as written, so WriteHeader adds none.
            EXPECT_EQ(check.Records, std::accumulate(c.Written.begin(), c.Written.end(), 0)) << c.What;
        }
    }
}

// GloFrameTimeOfWeek places tk on the epoch's day, or on the day before when tk is later than the
// epoch's time of day. It returns seconds of the week counted from Sunday.
TEST(GloFrameTime, TkOnTheDayOfTheEpoch) {
    // Friday 2009-12-18 23:15:00 UTC.
    const std::int64_t epoch = DaysFromCivil(2009, 12, 18) * DaySeconds + 23 * 3600 + 900;
    // Friday is day 5: 5 × 86400 + 83190 (23:06:30) = 515190.
    EXPECT_EQ(GloFrameTimeOfWeek(83190, epoch), 515190.0);
    // Saturday 00:10 with tk 23:50 of the Friday before.
    EXPECT_EQ(GloFrameTimeOfWeek(85800, DaysFromCivil(2009, 12, 19) * DaySeconds + 600), 5 * 86400.0 + 85800);
    // Sunday 00:10 with tk 23:50 of the Saturday before: the week before.
    EXPECT_EQ(GloFrameTimeOfWeek(85800, DaysFromCivil(2009, 12, 20) * DaySeconds + 600), -600.0);
}

}  // namespace
