/*
 * Converts calendar seconds to dates and resolves GNSS week numbers, accuracy indices, fit
 * intervals and leap seconds for the navigation writers. BreakDownCalendar inverts DaysFromCivil.
 * GpsMinusUtcSeconds walks a fixed table of leap-second dates, using DaysFromCivil, to find the
 * offset in force. The other functions are independent look-ups with no shared state.
 */
#include "rinex/GnssTime.h"

#include <array>
#include <cmath>
#include <limits>

namespace melvane {
namespace {

// A leap-second date on the first of a month. Entries must stay in ascending date order, since
// GpsMinusUtcSeconds stops at the first one not yet reached.
struct LeapStep {
    std::int64_t Year;
    unsigned Month;
    int Offset;  // GPS - UTC from 00:00:00 UTC of that date on
};

// clang-format off
constexpr std::array<LeapStep, 18> LeapSteps{{
    {1981, 7, 1}, {1982, 7, 2}, {1983, 7, 3}, {1985, 7, 4}, {1988, 1, 5}, {1990, 1, 6},
    {1991, 1, 7}, {1992, 7, 8}, {1993, 7, 9}, {1994, 7, 10}, {1996, 1, 11}, {1997, 7, 12},
    {1999, 1, 13}, {2006, 1, 14}, {2009, 1, 15}, {2012, 7, 16}, {2015, 7, 17}, {2017, 1, 18},
}};
// clang-format on

}  // namespace

std::optional<CalendarTime> BreakDownCalendar(std::int64_t calendarSeconds) {
    // Floor division, so a time before 1970 falls on the previous day: -1 gives day -1 and second
    // 86399.
    const std::int64_t days =
        calendarSeconds >= 0 ? calendarSeconds / DaySeconds : (calendarSeconds - (DaySeconds - 1)) / DaySeconds;
    const std::int64_t secondOfDay = calendarSeconds - days * DaySeconds;
    const std::int64_t shifted = days + 719468;  // days from 0000-03-01
    // Splits the days into 400-year Gregorian eras of 146097 days, again with floor division.
    const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const std::int64_t dayOfEra = shifted - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March (0) so that the leap day ends the year. For example, seconds 0 give
    // dayOfEra 135080, yearOfEra 369, dayOfYear 306 and mp 10, hence 1970-01-01.
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    if (year < std::numeric_limits<int>::min() || year > std::numeric_limits<int>::max()) return std::nullopt;
    CalendarTime time;
    time.Year = static_cast<int>(year);
    time.Month = static_cast<int>(month);
    time.Day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    time.Hour = static_cast<int>(secondOfDay / 3600);
    time.Minute = static_cast<int>(secondOfDay / 60 % 60);
    time.Second = static_cast<int>(secondOfDay % 60);
    return time;
}

std::int64_t WeekShift(double seconds, double reference) {
    const double half = static_cast<double>(WeekSeconds) / 2.0;
    const double difference = seconds - reference;
    // Non-finite input gives no shift.
    if (!std::isfinite(difference)) return 0;
    // For example, seconds 604000 against reference 1000 differ by 603000, more than half a week,
    // so the shift is -1.
    if (difference > half) return -1;
    if (difference < -half) return 1;
    return 0;
}

std::int64_t ResolveBroadcastWeek(std::uint32_t broadcastWeek, std::int64_t referenceWeek) {
    const std::int64_t week = broadcastWeek;
    if (referenceWeek <= week + 512) return week;
    // Adds whole 1024-week rollovers, rounded to the nearest: broadcast 100 with reference 2150
    // gives 100 + 2 x 1024 = 2148.
    return week + 1024 * ((referenceWeek - week + 512) / 1024);
}

double GpsUraMetres(unsigned index) {
    static constexpr std::array<double, 16> Nominal{2.0,  2.8,   4.0,   5.7,   8.0,    11.3,   16.0,   32.0,
                                                    64.0, 128.0, 256.0, 512.0, 1024.0, 2048.0, 4096.0, 6144.0};
    return Nominal[index < Nominal.size() ? index : Nominal.size() - 1];
}

double GpsFitIntervalHours(unsigned fitFlag, unsigned iodc) {
    if (fitFlag == 0) return 4.0;
    struct Range {
        unsigned First, Last;
        double Hours;
    };
    // Longer intervals of the extended operations, by IODC; 6 hours otherwise.
    // clang-format off
    static constexpr std::array<Range, 12> Extended{{
        {240, 247, 8.0}, {248, 255, 14.0}, {496, 496, 14.0}, {497, 503, 26.0}, {1021, 1023, 26.0},
        {504, 510, 50.0}, {511, 511, 74.0}, {752, 756, 74.0}, {757, 763, 98.0}, {764, 767, 122.0},
        {1008, 1010, 122.0}, {1011, 1020, 146.0},
    }};
    // clang-format on
    for (const Range &r : Extended)
        if (iodc >= r.First && iodc <= r.Last) return r.Hours;
    return 6.0;
}

double GalileoSisaMetres(unsigned index) {
    // Four linear bands. For example, index 80 gives 1.0 + 0.04 x 5 = 1.2 m, and index 126 and up
    // gives -1.
    if (index < 50) return 0.01 * index;
    if (index < 75) return 0.5 + 0.02 * (index - 50);
    if (index < 100) return 1.0 + 0.04 * (index - 75);
    if (index < 126) return 2.0 + 0.16 * (index - 100);
    return -1.0;
}

int GpsMinusUtcSeconds(std::int64_t gpsSeconds) {
    int offset = 0;
    for (const LeapStep &step : LeapSteps) {
        const std::int64_t utcMidnight = DaysFromCivil(step.Year, step.Month, 1) * DaySeconds;
        // A step starts at its UTC midnight, which in GPS time is that midnight plus the new
        // offset. gpsSeconds is moved onto the calendar scale for the comparison.
        if (gpsSeconds + GpsEpochCalendar < utcMidnight + step.Offset) break;
        offset = step.Offset;
    }
    return offset;
}

}  // namespace melvane
