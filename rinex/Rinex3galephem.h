// The RINEX 3.01/3.02 Galileo navigation writer. A decoded Galileo ephemeris carries an I/NAV
// and an F/NAV part; each received part is written as its own record, with its own clock,
// data sources and health, and each is written once per issue of data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "msgconvert/IOMessage.h"
#include "rinex/NavRecord.h"

namespace melvane {

// GALEPHEMERIS: 220 bytes.
constexpr std::size_t GalEphemerisBodySize = 220;

enum GalNavSource : int { GalINav = 0, GalFNav = 1 };

class Rinex3GalEphem {
public:
    static constexpr int MaxPrn = 36;

    void Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment);
    void SetLeapSeconds(const IOMessage &message);
    // Feeder: records written (0, 1, or 2 when both parts are new).
    int AddEphemeris(const IOMessage &message);
    void WriteHeader();

    // The data-sources word of a record of one part: I/NAV E1-B and E5b with the E5b,E1 clock
    // (517), F/NAV E5a with the E5a,E1 clock (258).
    static double DataSources(GalNavSource source);
    // The health word of a record of one part, from the body's signal health and data
    // validity bytes: E1-B (bits 0-2) and E5b (bits 6-8) for I/NAV, E5a (bits 3-5) for F/NAV.
    static double SvHealth(const IOMessage &message, GalNavSource source);

private:
    int WritePart(const IOMessage &message, GalNavSource source);

    NavOutput Output;
    std::string LeapSecondsLine;
    std::array<std::array<std::optional<std::uint32_t>, 2>, MaxPrn + 1> LastIodNav{};
};

}  // namespace melvane
