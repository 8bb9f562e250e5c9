// The RINEX 3.01/3.02 GLONASS navigation writer: every new decoded or raw ephemeris is written
// at once, once per slot and reference time (GloWrittenOnce); the header carries LEAP SECONDS
// only.
#pragma once

#include <optional>
#include <string>

#include "msgconvert/IOMessage.h"
#include "rinex/Rinexgloephem.h"

namespace melvane {

class Rinex3GloEphem {
public:
    void Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment);
    // The ionosphere/UTC log: LEAP SECONDS, and the current leap seconds as the UTC offset.
    void SetLeapSeconds(const IOMessage &message);
    // The clock log: nothing of it goes into this file.
    void SetTimeCorrection(const IOMessage &) {}
    // Feeders: records written (0 or 1).
    int AddEphemeris(const IOMessage &message);
    int AddRawEphemeris(const IOMessage &message);
    void WriteHeader();

    // The offset of this writer, kept for the whole program.
    static void SetUtcOffsetByDate(std::int64_t week, std::int64_t seconds) { Utc.SetByDate(week, seconds); }
    static void SetUtcOffsetByUser(double offset) { Utc.SetByUser(offset); }
    static double UtcOffset() { return Utc.Offset(); }
    static UtcOffsetSourceCode UtcOffsetSource() { return Utc.Source(); }
    static std::int64_t GpsToUtc(std::int64_t week, std::int64_t seconds) { return Utc.GpsToUtc(week, seconds); }
    static void ResetUtcOffset() { Utc = {}; }

private:
    int WriteNew(const std::optional<GloNavRecord> &record);

    static inline GloUtcOffset Utc;
    NavOutput Output;
    std::string LeapSecondsLine;
    GloWrittenOnce Written;
};

// Message frame time of a RINEX 3 record: tk (seconds of the UTC day) as seconds of the UTC
// week of the epoch, on the day nearest the epoch.
double GloFrameTimeOfWeek(std::uint32_t tk, std::int64_t epoch);

}  // namespace melvane
