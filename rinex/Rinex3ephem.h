// The RINEX 3.01/3.02 GPS navigation writer: every new ephemeris, decoded or from raw
// subframes, is written at once; one key per satellite skips repeats.
#pragma once

#include <optional>
#include <string>

#include "msgconvert/IOMessage.h"
#include "rinex/Rinexephem.h"

namespace melvane {

// The header lines that the ionosphere and UTC logs (GPS's, QZSS's) give a RINEX 3 navigation
// file, each set only when its own data are valid: the two ionospheric lines, the time system
// correction and LEAP SECONDS. Empty texts stay out of the header.
struct IonoUtcHeaderLines {
    std::string Alpha, Beta, TimeCorrection, LeapSeconds;

    void Clear() { *this = {}; }
    // "GPSA"/"GPSB"/"GPUT" for GPS, "QZSA"/"QZSB"/"QZUT" for QZSS.
    void Set(const IOMessage &message, const char *alpha, const char *beta, const char *timeCorrection,
             const RinexEnvironment &environment);
    std::string Text() const { return Alpha + Beta + TimeCorrection + LeapSeconds; }
};

class Rinex3Ephem {
public:
    static constexpr int MaxPrn = 32;

    void Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment);
    void SetIonoUtc(const IOMessage &message);
    // Feeders: records written (0 or 1).
    int AddEphemeris(const IOMessage &message);
    int AddRawEphemeris(const IOMessage &message);
    // Nothing is held back: 0.
    int Finish() { return 0; }
    void WriteHeader();

private:
    int WriteNew(const std::optional<GpsNavRecord> &record);

    NavOutput Output;
    IonoUtcHeaderLines HeaderLines;
    LastWrittenKeys<MaxPrn + 1> Written;
};

}  // namespace melvane
