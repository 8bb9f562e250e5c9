// The pieces every navigation writer shares: time helpers, the record emitter and the header
// lines of the navigation files.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "platform/Clock.h"
#include "rinex/GnssTime.h"
#include "rinex/NavRecord.h"
#include "rinex/RinexHeader.h"

using namespace melvane;

namespace {

// GPS seconds of 00:00:00 UTC of a date, with the offset in force from then on.
std::int64_t GpsAtUtcMidnight(int year, unsigned month, unsigned day, int offset) {
    return DaysFromCivil(year, month, day) * DaySeconds - GpsEpochCalendar + offset;
}

TEST(GnssTime, GpsMinusUtcStepsAtEachLeapSecond) {
    const struct {
        int Year;
        unsigned Month;
        int Offset;
    } steps[] = {{1981, 7, 1},  {1999, 1, 13}, {2006, 1, 14}, {2009, 1, 15},
                 {2012, 7, 16}, {2015, 7, 17}, {2017, 1, 18}};
    for (const auto &s : steps) {
        const std::int64_t t = GpsAtUtcMidnight(s.Year, s.Month, 1, s.Offset);
        EXPECT_EQ(GpsMinusUtcSeconds(t), s.Offset) << s.Year << "-" << s.Month;
        EXPECT_EQ(GpsMinusUtcSeconds(t - 1), s.Offset - 1) << s.Year << "-" << s.Month;
    }
    EXPECT_EQ(GpsMinusUtcSeconds(0), 0);
    // 2009-01-01 00:00:00 UTC is GPS 914803215: the table of whole weeks would say 2009-01-06.
    EXPECT_EQ(GpsMinusUtcSeconds(914803214), 14);
    EXPECT_EQ(GpsMinusUtcSeconds(914803215), 15);
    EXPECT_EQ(GpsMinusUtcSeconds(2000LL * 604800 * 2), 18);
}

TEST(GnssTime, BreakDownCalendarAgreesWithTheCLibrary) {
    // Leap days, century years, the GPS epoch, the last second of a day and times before 1970.
    const std::int64_t samples[] = {0,
                                    -1,
                                    GpsEpochCalendar,
                                    DaysFromCivil(2000, 2, 29) * DaySeconds + 86399,
                                    DaysFromCivil(2100, 3, 1) * DaySeconds,
                                    DaysFromCivil(1900, 2, 28) * DaySeconds + 3661,
                                    DaysFromCivil(2016, 12, 31) * DaySeconds + 23 * 3600 + 59 * 60 + 59,
                                    DaysFromCivil(9999, 12, 31) * DaySeconds + 86399};
    for (const std::int64_t t : samples) {
        const auto time = static_cast<std::time_t>(t);
        std::tm parts{};
        ASSERT_NE(::gmtime_r(&time, &parts), nullptr) << t;
        const std::optional<CalendarTime> c = BreakDownCalendar(t);
        ASSERT_TRUE(c.has_value()) << t;
        EXPECT_EQ(c->Year, parts.tm_year + 1900) << t;
        EXPECT_EQ(c->Month, parts.tm_mon + 1) << t;
        EXPECT_EQ(c->Day, parts.tm_mday) << t;
        EXPECT_EQ(c->Hour, parts.tm_hour) << t;
        EXPECT_EQ(c->Minute, parts.tm_min) << t;
        EXPECT_EQ(c->Second, parts.tm_sec) << t;
    }
    // A year beyond an int is refused rather than wrapped.
    EXPECT_FALSE(BreakDownCalendar(std::int64_t{1} << 62).has_value());
}

TEST(GnssTime, WeeksOfReferenceTimes) {
    EXPECT_EQ(WeekShift(0.0, 604000.0), 1);   // toe early next week, sent late this week
    EXPECT_EQ(WeekShift(604000.0, 0.0), -1);  // sent in the week before toe's
    EXPECT_EQ(WeekShift(302400.0, 0.0), 0);   // exactly half a week: the same week
    EXPECT_EQ(WeekShift(518400.0, 515220.0), 0);
    // Broadcast 10-bit weeks against the log's week.
    EXPECT_EQ(ResolveBroadcastWeek(52, 2100), 2100);
    EXPECT_EQ(ResolveBroadcastWeek(1000, 1000), 1000);
    EXPECT_EQ(ResolveBroadcastWeek(538, 1562), 1562);
    EXPECT_EQ(ResolveBroadcastWeek(1023, 1024), 1023);  // sent the week before the rollover
    EXPECT_EQ(ResolveBroadcastWeek(0, 1023), 1024);
    // A log without a time (week 0), or a week far below the broadcast one, leaves it.
    EXPECT_EQ(ResolveBroadcastWeek(538, 0), 538);
    EXPECT_EQ(ResolveBroadcastWeek(1000, 200), 1000);
}

TEST(GnssTime, AccuracyAndFitTables) {
    EXPECT_EQ(GpsUraMetres(0), 2.0);
    EXPECT_EQ(GpsUraMetres(1), 2.8);
    EXPECT_EQ(GpsUraMetres(6), 16.0);
    EXPECT_EQ(GpsUraMetres(7), 32.0);
    EXPECT_EQ(GpsUraMetres(14), 4096.0);
    EXPECT_EQ(GpsUraMetres(15), 6144.0);
    EXPECT_EQ(GpsFitIntervalHours(0, 250), 4.0);
    EXPECT_EQ(GpsFitIntervalHours(1, 12), 6.0);
    EXPECT_EQ(GpsFitIntervalHours(1, 240), 8.0);
    EXPECT_EQ(GpsFitIntervalHours(1, 496), 14.0);
    EXPECT_EQ(GpsFitIntervalHours(1, 1022), 26.0);
    EXPECT_DOUBLE_EQ(GalileoSisaMetres(0), 0.0);
    EXPECT_DOUBLE_EQ(GalileoSisaMetres(49), 0.49);
    EXPECT_DOUBLE_EQ(GalileoSisaMetres(50), 0.5);
    EXPECT_DOUBLE_EQ(GalileoSisaMetres(75), 1.0);
    EXPECT_DOUBLE_EQ(GalileoSisaMetres(107), 3.12);
    EXPECT_DOUBLE_EQ(GalileoSisaMetres(125), 6.0);
    EXPECT_EQ(GalileoSisaMetres(126), -1.0);
    EXPECT_EQ(GalileoSisaMetres(255), -1.0);
}

TEST(NavRecordLines, FullWidthLinesWithBlankFields) {
    // Three values on the first line, four on the next, the rest of the last line blank.
    const std::string r3 =
        NavRecordLines("G01 2009 12 19 00 00 00", Rinex3NavIndent, {1.0, 2.0, 3.0, 4.0, std::nullopt, 6.0});
    EXPECT_EQ(r3,
              "G01 2009 12 19 00 00 00  .100000000000D+01  .200000000000D+01  .300000000000D+01\r\n"
              "      .400000000000D+01                     .600000000000D+01                   \r\n");
    const std::string r2 = NavRecordLines("01 09 12 19 00 00 00.0", Rinex2NavIndent, {-1.5});
    EXPECT_EQ(r2, "01 09 12 19 00 00 00.0 -.150000000000D+01" + std::string(38, ' ') + "\r\n");
    EXPECT_EQ(Rinex2NavEpoch(1261180800), " 09 12 19 00 00 00.0");
    EXPECT_EQ(Rinex3NavHead('J', 1, 1261180800), "J01 2009 12 19 00 00 00");
    // Beyond 2038: the time is 64-bit.
    EXPECT_EQ(Rinex3NavEpoch(4102444800), " 2100 01 01 00 00 00");
}

TEST(NavHeaderLines, NavigationFileLines) {
    EXPECT_EQ(Rinex2ProgramLine("Quarlen Labs", FormatUtc(1797112327, "%d-%b-%y %H:%M")),
              "Melvane v1.8.0      Quarlen Labs        12-Dec-26 21:52     PGM / RUN BY / DATE \r\n");
    EXPECT_EQ(Rinex3LeapSecondsLine(15, 15, 1929, 7),
              "    15    15  1929     7                                    LEAP SECONDS        \r\n");
    EXPECT_EQ(IonosphericCorrLine("GPSA", {1.1176e-08, 7.4506e-09, -5.9605e-08, -5.9605e-08}),
              "GPSA   0.1118D-07  0.7451D-08 -0.5960D-07 -0.5960D-07       IONOSPHERIC CORR    \r\n");
    EXPECT_EQ(TimeSystemCorrLine("GPUT", 9.3132257462e-10, 1.509903313e-14, 405504, 1562),
              "GPUT   .9313225746D-09  .150990331D-13 405504 1562          TIME SYSTEM CORR    \r\n");
    EXPECT_EQ(EndOfHeaderLine(), std::string(60, ' ') + "END OF HEADER       \r\n");
}

}  // namespace
