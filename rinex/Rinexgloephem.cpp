/*
 * Converts GLONASS navigation logs into RINEX 2.10 navigation records and header lines. Decoded
 * ephemerides are read field by field from the message body, and their epoch is shifted by the
 * log's own time offset. Raw ephemerides are unpacked from navigation strings 1 to 4 and stamped
 * in UTC through the program-wide GloUtcOffset, which the date, the user, a time log or the
 * ionosphere/UTC log sets. RinexGloEphem must be initialised before it is fed. Each feeder passes
 * its record through WriteNew, and the correction and leap-second lines gathered along the way
 * reach the file only when WriteHeader runs.
 */
#include "rinex/Rinexgloephem.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/memfunc/Memfunc.h"
#include "rinex/GnssTime.h"
#include "rinex/IonoUtc.h"
#include "rinex/MessageBody.h"
#include "rinex/RinexHeader.h"
#include "rinex/RinexMessageIds.h"
#include "rinex/RinexNumber.h"

namespace melvane {
namespace {

// Moscow time, in which GLONASS counts its days and tk, is UTC + 3 h.
constexpr std::int64_t MoscowOffset = 10800;

// One navigation string: 85 bits right-aligned in 11 bytes; bit k of the string (85 at the
// start, 1 at the end) sits at offset 88 - k from the first bit of the first byte.
struct GloString {
    // Points at the first of the string's 11 bytes, inside the message body, which must outlive
    // the GloString.
    const std::uint8_t *Bytes;
    std::uint32_t U(int high, int low) const {
        // Maps the string's bit numbers to a start offset and a width: U(76, 72) reads 5 bits from
        // offset 12.
        return GetBitsUnsigned(Bytes, static_cast<std::uint32_t>(88 - high), high - low + 1);
    }
    // Sign and magnitude: the sign bit, then the magnitude's bits.
    double SignMagnitude(int signBit, int low, int power) const {
        // The magnitude is every bit below the sign bit down to `low`; SignMagnitude(64, 41, -20)
        // takes 23 bits and scales them by 2^-20.
        const auto magnitude = static_cast<double>(U(signBit - 1, low));
        // Moves the sign bit to bit 31, where GloSign reads it.
        const std::uint32_t word = U(signBit, signBit) << 31;
        return GloSign(word) * std::ldexp(magnitude, power);
    }
};

// tk of the Moscow day to seconds of the UTC day.
std::uint32_t MoscowToUtcDay(std::uint32_t tk) {
    // Wraps the early Moscow hours into the previous UTC day: tk 3600 becomes 90000 - 10800 =
    // 79200 (22:00 UTC), and the unsigned subtraction cannot go below zero.
    if (tk < MoscowOffset) tk += static_cast<std::uint32_t>(DaySeconds);
    return tk - static_cast<std::uint32_t>(MoscowOffset);
}

}  // namespace

void GloUtcOffset::SetByDate(std::int64_t week, std::int64_t seconds) {
    From = UtcOffsetByDate;
    Value = GpsMinusUtcSeconds(week * WeekSeconds + seconds);
}

void GloUtcOffset::SetByUser(double offset) {
    From = UtcOffsetByUser;
    Value = offset;
}

void GloUtcOffset::SetFromLog(double offset, UtcOffsetSourceCode source) {
    // A user offset stays until the user or the date setter replaces it; a non-finite offset
    // leaves both the value and its source as they were.
    if (From == UtcOffsetByUser || !std::isfinite(offset)) return;
    From = source;
    Value = offset;
}

std::int64_t GloUtcOffset::GpsToUtc(std::int64_t week, std::int64_t seconds) const {
    // An offset that is not finite, or whose size is 1e9 or more, counts as 0, so the epoch is
    // plain GPS calendar time.
    const double offset = std::isfinite(Value) && std::fabs(Value) < 1e9 ? Value : 0.0;
    return static_cast<std::int64_t>(std::trunc(static_cast<double>(GpsCalendarSeconds(week, seconds)) - offset));
}

int GloSign(std::uint32_t word) { return (word & 0x80000000u) != 0 ? -1 : 1; }

CivilDate GloDayNumberToDate(int firstYear, unsigned dayNumber) {
    CivilDate date{firstYear, 1, 1};
    // Day 0 yields 1 January of the first year.
    if (dayNumber == 0) return date;
    unsigned day = dayNumber;  // day of the year, from 1
    // Days after the first (leap) year: day 400 gives 400 - 367 = 33, the year moves on by 1 + 33
    // / 365 = 1, and day 34 is 3 February of the second year.
    if (day > 366) {
        day -= 367;
        date.Year += 1 + static_cast<int>(day / 365);
        day = day % 365 + 1;
    }
    static constexpr unsigned MonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The interval's first year is counted as leap whatever IsLeapYear would say.
    const bool leap = date.Year == firstYear || IsLeapYear(date.Year);
    for (int month = 0; month < 12; ++month) {
        const unsigned length = MonthDays[month] + (month == 1 && leap ? 1 : 0);
        if (day <= length || month == 11) {
            date.Month = month + 1;
            date.Day = static_cast<int>(day);
            return date;
        }
        day -= length;
    }
    return date;
}

bool IsGloPrn(int prn) { return prn > GloPrnBase && prn <= GloPrnBase + GloMaxSlot; }

std::optional<long> GloEphemerisLeapSeconds(const IOMessage &message) {
    const MessageBody body(message);
    if (!body.Holds(GloEphemerisBodySize)) return std::nullopt;
    // Leap seconds are 10800 less the time offset at body offset 12.
    return static_cast<long>(MoscowOffset) - static_cast<long>(body.U32(12));
}

std::optional<GloNavRecord> ReadGloEphemeris(const IOMessage &message, bool roundMilliseconds) {
    const MessageBody body(message);
    if (!body.Holds(GloEphemerisBodySize)) return std::nullopt;
    GloNavRecord r;
    r.Prn = body.U16(0);
    r.FrequencyField = body.U16(2);
    const std::int64_t week = body.U16(6);
    const std::uint32_t milliseconds = body.U32(8);
    // With rounding, 1500 ms gives 2 s; without it, 1 s.
    const std::int64_t seconds = (milliseconds + (roundMilliseconds ? 500 : 0)) / 1000;
    // GPS time less the leap seconds (10800 less the log's time offset) is UTC.
    r.Epoch = GpsCalendarSeconds(week, seconds) + static_cast<std::int64_t>(body.U32(12)) - MoscowOffset;
    // The key always truncates, so the same ephemeris gets the same key whichever rounding the
    // epoch used.
    r.Key = {static_cast<std::uint32_t>(week), milliseconds / 1000};
    r.Health = body.U32(24);
    // Metres to kilometres, as GloNavRecord holds them; the same factor applies to the velocities
    // and accelerations.
    r.X = body.F64(28) * 0.001;
    r.Y = body.F64(36) * 0.001;
    r.Z = body.F64(44) * 0.001;
    r.Vx = body.F64(52) * 0.001;
    r.Vy = body.F64(60) * 0.001;
    r.Vz = body.F64(68) * 0.001;
    r.Ax = body.F64(76) * 0.001;
    r.Ay = body.F64(84) * 0.001;
    r.Az = body.F64(92) * 0.001;
    r.TauN = body.F64(100);
    r.GammaN = body.F64(116);
    // The modulo keeps tk within one day before it is shifted to UTC.
    r.Tk = MoscowToUtcDay(body.U32(124) % static_cast<std::uint32_t>(DaySeconds));
    r.Age = body.U32(136);
    return r;
}

std::optional<GloNavRecord> ReadRawGloEphemeris(const IOMessage &message, const GloUtcOffset &utc,
                                                bool roundMilliseconds) {
    const MessageBody body(message);
    // All four strings are read, so the count at offset 16 must be at least 4.
    if (!body.Holds(GloRawEphemerisBodySize) || body.U32(16) < 4) return std::nullopt;
    const std::uint8_t *data = body.Data();
    // Strings start 12 bytes apart from offset 20.
    const GloString s1{data + 20}, s2{data + 32}, s3{data + 44}, s4{data + 56};
    GloNavRecord r;
    r.Prn = body.U16(0);
    r.FrequencyField = body.U16(2);
    const std::uint32_t week = body.U32(8);
    const std::uint32_t milliseconds = body.U32(12);
    r.Epoch = utc.GpsToUtc(week, (milliseconds + (roundMilliseconds ? 500 : 0)) / 1000);
    r.Key = {week, milliseconds / 1000};

    r.Tk = MoscowToUtcDay(s1.U(76, 72) * 3600 + s1.U(71, 65) * 30);
    r.Vx = s1.SignMagnitude(64, 41, -20);
    r.Ax = s1.SignMagnitude(40, 36, -30);
    r.X = s1.SignMagnitude(35, 9, -11);
    r.Health = s2.U(80, 78);
    r.Vy = s2.SignMagnitude(64, 41, -20);
    r.Ay = s2.SignMagnitude(40, 36, -30);
    r.Y = s2.SignMagnitude(35, 9, -11);
    r.GammaN = s3.SignMagnitude(79, 69, -40);
    r.Vz = s3.SignMagnitude(64, 41, -20);
    r.Az = s3.SignMagnitude(40, 36, -30);
    r.Z = s3.SignMagnitude(35, 9, -11);
    r.TauN = s4.SignMagnitude(80, 59, -30);
    r.Age = s4.U(53, 49);
    return r;
}

std::optional<GloClock> ReadGloClock(const IOMessage &message) {
    const MessageBody body(message);
    if (!body.Holds(44)) return std::nullopt;
    return GloClock{body.U16(32), body.F64(36)};
}

void RinexGloEphem::Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment) {
    Output.Bind(finalFile, body, environment);
    CorrectionLine = HeaderLine("Correction to System Time unknown", "COMMENT");
    LeapSecondsLine = HeaderLine("Leap Seconds unknown", "COMMENT");
    Written.Clear();
}

void RinexGloEphem::SetTimeCorrection(const IOMessage &message) {
    const auto clock = ReadGloClock(message);
    // A day number outside 1 to 1461 leaves the previous correction line in place.
    if (!clock || clock->DayNumber < 1 || clock->DayNumber > 1461) return;
    // The day number counts in Moscow time within a four-year interval that starts with a
    // leap year; of the intervals around the log's time, the one whose day N lies nearest.
    const std::int64_t moscow = Utc.GpsToUtc(message.Week, message.Milliseconds / 1000) + MoscowOffset;
    // Floor division, so a negative Moscow time still falls in the day before.
    const std::int64_t moscowDay = moscow >= 0 ? moscow / DaySeconds : (moscow - DaySeconds + 1) / DaySeconds;
    std::tm parts{};
    const auto t = static_cast<std::time_t>(moscow);
    if (::gmtime_r(&t, &parts) == nullptr) return;
    const int year = parts.tm_year + 1900;
    // The year rounded down to a multiple of 4 (2023 gives 2020); the double modulo keeps the
    // result right for negative years.
    int first = year - ((year % 4) + 4) % 4;
    CivilDate best{};
    std::int64_t bestDistance = -1;
    // Trying the intervals on either side resolves a day number near an interval edge; on a tie
    // the earlier candidate is kept.
    for (int start : {first - 4, first, first + 4}) {
        const CivilDate date = GloDayNumberToDate(start, clock->DayNumber);
        const std::int64_t days =
            DaysFromCivil(date.Year, static_cast<unsigned>(date.Month), static_cast<unsigned>(date.Day));
        const std::int64_t distance = days > moscowDay ? days - moscowDay : moscowDay - days;
        if (bestDistance < 0 || distance < bestDistance) {
            best = date;
            bestDistance = distance;
        }
    }
    // 3I6, 3X, D19.12: the date and -tau_c.
    char date[32];
    std::snprintf(date, sizeof date, "%6d%6d%6d   ", best.Year, best.Month, best.Day);
    // RINEX writes the correction with the opposite sign of tau_c.
    CorrectionLine = HeaderLine(date + FormatRinexDouble(-clock->TauC, 19, 12), "CORR TO SYSTEM TIME");
}

void RinexGloEphem::SetLeapSeconds(const IOMessage &message) {
    const auto iono = ReadIonoUtc(message);
    if (iono && iono->CurrentLeapSecondsValid()) Utc.SetFromLog(iono->LeapSeconds, UtcOffsetFromIonoUtc);
}

int RinexGloEphem::WriteNew(const std::optional<GloNavRecord> &record) {
    // Nothing is written for an absent record or for a slot and reference time already written.
    if (!record || !Written.TakeNew(*record)) return 0;
    const GloNavRecord &r = *record;
    char prn[16];
    std::snprintf(prn, sizeof prn, "%2d", r.Prn - GloPrnBase);
    // The PRN less 37 is the slot; the frequency field less 7 is the channel number.
    Output.WriteRecord(NavRecordLines(prn + Rinex2NavEpoch(r.Epoch), Rinex2NavIndent,
                                      {-r.TauN, r.GammaN, static_cast<double>(r.Tk),                  //
                                       r.X, r.Vx, r.Ax, static_cast<double>(r.Health),                //
                                       r.Y, r.Vy, r.Ay, static_cast<double>(r.FrequencyField) - 7.0,  //
                                       r.Z, r.Vz, r.Az, static_cast<double>(r.Age)}));
    return 1;
}

int RinexGloEphem::AddEphemeris(const IOMessage &message) {
    // The leap seconds are taken from every decoded ephemeris, whatever its time status.
    if (const auto leap = GloEphemerisLeapSeconds(message)) {
        char text[16];
        std::snprintf(text, sizeof text, "%6ld", *leap);
        LeapSecondsLine = HeaderLine(text, "LEAP SECONDS");
    }
    // A low time status still updates the leap-second line, above, but no record is written.
    if (message.TimeStatus <= MinimumTimeStatus) return 0;
    return WriteNew(ReadGloEphemeris(message, true));
}

int RinexGloEphem::AddRawEphemeris(const IOMessage &message) {
    if (message.TimeStatus <= MinimumTimeStatus) return 0;
    // The raw epoch uses the UTC offset as it stands now, so offsets set later do not change
    // records already written.
    return WriteNew(ReadRawGloEphemeris(message, Utc, true));
}

void RinexGloEphem::WriteHeader() {
    // The header carries the latest correction and leap-second lines, so it is written after all
    // the logs have been fed.
    Output.WriteHeader(Output.Rinex2HeaderStart("G: GLONASS NAV DATA") + CorrectionLine + LeapSecondsLine +
                       EndOfHeaderLine());
}

}  // namespace melvane
