// The RINEX 3.02 QZSS and BeiDou navigation writers: every new ephemeris is written at once,
// one key per satellite skips repeats.
#pragma once

#include <optional>
#include <string>

#include "msgconvert/IOMessage.h"
#include "rinex/Rinex3ephem.h"

namespace melvane {

class Rinex3QzssEphem {
public:
    // QZSS PRN 193 is J01.
    static constexpr int PrnBase = 192;
    static constexpr int MaxIndex = 32;

    void Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment);
    void SetIonoUtc(const IOMessage &message);
    // Feeders: records written (0 or 1).
    int AddEphemeris(const IOMessage &message);
    int AddRawEphemeris(const IOMessage &message);
    void WriteHeader();

private:
    int WriteNew(const std::optional<GpsNavRecord> &record);

    NavOutput Output;
    IonoUtcHeaderLines HeaderLines;
    LastWrittenKeys<MaxIndex + 1> Written;
};

// BDSEPHEMERIS: 196 bytes.
constexpr std::size_t BdsEphemerisBodySize = 196;

class Rinex3dot2BeidEphem {
public:
    static constexpr int MaxPrn = 63;

    void Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment);
    // The GPS ionosphere/UTC log gives LEAP SECONDS only: its ionospheric and UTC parameters
    // are GPS's, not BeiDou's.
    void SetIonoUtc(const IOMessage &message);
    // Feeder: records written (0 or 1).
    int AddEphemeris(const IOMessage &message);
    void WriteHeader();

private:
    NavOutput Output;
    std::string LeapSecondsLine;
    LastWrittenKeys<MaxPrn + 1> Written;
};

}  // namespace melvane
