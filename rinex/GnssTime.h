// Time and accuracy helpers of the navigation writers. Times are kept in 64 bits: calendar
// seconds are seconds since 1970-01-01 00:00:00 counted without leap seconds, so that a GPS
// (or Galileo, or BeiDou) time broken down as UTC prints that system's own date and time.
#pragma once

#include <cstdint>
#include <optional>

namespace melvane {

constexpr std::int64_t WeekSeconds = 604800;
constexpr std::int64_t DaySeconds = 86400;
// 1980-01-06 00:00:00, start of GPS week 0 (and of the Galileo weeks, which count alike).
constexpr std::int64_t GpsEpochCalendar = 315964800;
// 2006-01-01 00:00:00, start of BeiDou week 0.
constexpr std::int64_t BdsEpochCalendar = 1136073600;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Calendar seconds broken down into date and time of day (proleptic Gregorian, no leap
// seconds), the inverse of DaysFromCivil; nothing when the year does not fit an int.
struct CalendarTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
std::optional<CalendarTime> BreakDownCalendar(std::int64_t calendarSeconds);

constexpr bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Calendar seconds of a GPS week and whole seconds of that week.
constexpr std::int64_t GpsCalendarSeconds(std::int64_t week, std::int64_t seconds) {
    return week * WeekSeconds + seconds + GpsEpochCalendar;
}

// The number of whole weeks to add to `seconds` (of some week) so that it lies within half a
// week of `reference` (of the same week): -1, 0 or 1 for values inside a week. A clock
// reference time or a transmission time goes with the week of the ephemeris this way.
std::int64_t WeekShift(double seconds, double reference);

// A 10-bit broadcast week resolved against a full reference week: the week of the same
// 1024-week residue nearest to it (never below the broadcast value).
std::int64_t ResolveBroadcastWeek(std::uint32_t broadcastWeek, std::int64_t referenceWeek);

// GPS user range accuracy index (0-15) to metres: the nominal values the GPS signal interface
// defines, whose squares the receiver's decoded ephemerides carry as URA variance.
double GpsUraMetres(unsigned index);

// GPS fit interval in hours from the subframe 2 flag and the IODC.
double GpsFitIntervalHours(unsigned fitFlag, unsigned iodc);

// Galileo signal-in-space accuracy index to metres; -1 for "no accuracy prediction" (255)
// and for the spare indices.
double GalileoSisaMetres(unsigned index);

// GPS time minus UTC, in whole seconds, at a time given in GPS seconds (week x 604800 +
// seconds of week): the published leap seconds since 1980.
int GpsMinusUtcSeconds(std::int64_t gpsSeconds);

}  // namespace melvane
