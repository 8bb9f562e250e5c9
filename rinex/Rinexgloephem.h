// GLONASS navigation data: the GPS-UTC offset by which raw GLONASS ephemerides are stamped in
// UTC, the decoded and raw GLONASS ephemeris logs, the day-number date of the clock log, and
// the RINEX 2.10 GLONASS navigation writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "msgconvert/IOMessage.h"
#include "rinex/NavRecord.h"

namespace melvane {

enum UtcOffsetSourceCode : int {
    UtcOffsetNone = 0,
    UtcOffsetByDate = 1,
    UtcOffsetFromTimeLog = 2,
    UtcOffsetByUser = 3,
    // The current leap seconds of the ionosphere/UTC log.
    UtcOffsetFromIonoUtc = 4,
};

// GPS time minus UTC, in seconds, and where it came from. Once the user has given it, only
// the user or the date setter changes it.
class GloUtcOffset {
public:
    // The published leap seconds at a GPS week and second.
    void SetByDate(std::int64_t week, std::int64_t seconds);
    void SetByUser(double offset);
    // From a written time log, or from the ionosphere/UTC log's current leap seconds.
    void SetFromLog(double offset, UtcOffsetSourceCode source);
    double Offset() const { return Value; }
    UtcOffsetSourceCode Source() const { return From; }
    // Calendar seconds (UTC) of a GPS week and second, truncated to whole seconds.
    std::int64_t GpsToUtc(std::int64_t week, std::int64_t seconds) const;

private:
    double Value = 0.0;
    UtcOffsetSourceCode From = UtcOffsetNone;
};

// -1 when bit 31 of the word is set, else 1.
int GloSign(std::uint32_t word);

struct CivilDate {
    int Year = 0, Month = 0, Day = 0;
    bool operator==(const CivilDate &) const = default;
};

// The date of day N (1 to 1461) of the four-year interval that starts with the leap year
// `firstYear`: days 1-366 are the first year, 367-731 the second, and so on.
CivilDate GloDayNumberToDate(int firstYear, unsigned dayNumber);

// One GLONASS navigation record (positions in km, velocities in km/s, accelerations in
// km/s^2, the epoch in UTC calendar seconds, tk in seconds of the UTC day).
struct GloNavRecord {
    int Prn = 0;  // slot + 37
    std::int64_t Epoch = 0;
    double TauN = 0.0, GammaN = 0.0;
    double X = 0.0, Y = 0.0, Z = 0.0, Vx = 0.0, Vy = 0.0, Vz = 0.0, Ax = 0.0, Ay = 0.0, Az = 0.0;
    std::uint32_t Tk = 0;
    std::uint32_t Health = 0;
    std::uint32_t Age = 0;
    std::uint16_t FrequencyField = 0;  // frequency channel + 7
    EphemerisKey Key;                  // reference week and whole seconds
};

// Slots 1 to 24 are PRN 38 to 61.
constexpr int GloPrnBase = 37;
constexpr int GloMaxSlot = 24;
bool IsGloPrn(int prn);

// The rule of both GLONASS writers: a record of a known slot, once per slot and reference
// time. The receiver logs an ephemeris again with only another message frame time (tk).
class GloWrittenOnce {
public:
    // True when the record is to be written: a slot's first record of its reference time.
    bool TakeNew(const GloNavRecord &record) {
        return IsGloPrn(record.Prn) && Last.TakeNew(static_cast<std::size_t>(record.Prn - GloPrnBase), record.Key);
    }
    void Clear() { Last.Clear(); }

private:
    LastWrittenKeys<GloMaxSlot + 1> Last;
};

// The decoded ephemeris (GLOEPHEMERIS, 144 bytes): epoch from the reference time, to the
// nearest second when `roundMilliseconds`, else truncated, less the log's leap seconds.
// Nothing for a short body.
constexpr std::size_t GloEphemerisBodySize = 144;
std::optional<GloNavRecord> ReadGloEphemeris(const IOMessage &message, bool roundMilliseconds);
// The GLONASS leap seconds of a decoded ephemeris (10800 less its time offset), or nothing.
std::optional<long> GloEphemerisLeapSeconds(const IOMessage &message);

// The raw ephemeris (GLORAWEPHEM): strings 1 to 4, each 85 bits right-aligned in 11 bytes from
// body offset 20 + 12 (n - 1). The epoch is the reference time in UTC by the offset given.
constexpr std::size_t GloRawEphemerisBodySize = 67;
std::optional<GloNavRecord> ReadRawGloEphemeris(const IOMessage &message, const GloUtcOffset &utc,
                                                bool roundMilliseconds);

// The clock log (GLOCLOCK): day number N4-interval day at 32 and tau_c at 36.
struct GloClock {
    unsigned DayNumber = 0;
    double TauC = 0.0;
};
std::optional<GloClock> ReadGloClock(const IOMessage &message);

class RinexGloEphem {
public:
    void Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment);
    void SetTimeCorrection(const IOMessage &message);
    // The ionosphere/UTC log: its current leap seconds become the UTC offset.
    void SetLeapSeconds(const IOMessage &message);
    // Feeders: records written (0 or 1).
    int AddEphemeris(const IOMessage &message);
    int AddRawEphemeris(const IOMessage &message);
    void WriteHeader();

    // The offset of this writer, kept for the whole program.
    static void SetUtcOffsetByDate(std::int64_t week, std::int64_t seconds) { Utc.SetByDate(week, seconds); }
    static void SetUtcOffsetByUser(double offset) { Utc.SetByUser(offset); }
    static void SetUtcOffsetFromTimeLog(double offset) { Utc.SetFromLog(offset, UtcOffsetFromTimeLog); }
    static double UtcOffset() { return Utc.Offset(); }
    static UtcOffsetSourceCode UtcOffsetSource() { return Utc.Source(); }
    static std::int64_t GpsToUtc(std::int64_t week, std::int64_t seconds) { return Utc.GpsToUtc(week, seconds); }
    // Back to the state of a program start (tests).
    static void ResetUtcOffset() { Utc = {}; }
    // The offset as it stands, and back to it (a run that starts over).
    static GloUtcOffset SavedUtcOffset() { return Utc; }
    static void RestoreUtcOffset(const GloUtcOffset &saved) { Utc = saved; }

private:
    int WriteNew(const std::optional<GloNavRecord> &record);

    static inline GloUtcOffset Utc;
    NavOutput Output;
    std::string CorrectionLine, LeapSecondsLine;
    GloWrittenOnce Written;
};

}  // namespace melvane
