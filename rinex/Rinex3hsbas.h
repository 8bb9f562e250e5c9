// The RINEX 3.02 SBAS navigation writer: SBAS time correction and leap seconds in the header,
// one four-line record for every new SBAS ephemeris.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "msgconvert/IOMessage.h"
#include "rinex/NavRecord.h"
#include "rinex/RinexMessageIds.h"

namespace melvane {

// SBAS12 (network time and UTC): 56 bytes, of which the writer reads up to byte 44.
constexpr std::size_t SbasUtcBodySize = 44;
// SBAS9 (GEO navigation message): 104 bytes.
constexpr std::size_t SbasEphemerisBodySize = 104;

class Rinex3HSBAS {
public:
    void Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment);
    void SetTimeCorrection(const IOMessage &message);
    // Feeder: records written (0 or 1).
    int AddEphemeris(const IOMessage &message);
    void WriteHeader();

private:
    NavOutput Output;
    std::string TimeCorrectionLine, LeapSecondsLine;
    std::array<std::optional<std::uint32_t>, LastSbasPrn - FirstSbasPrn + 1> LastReferenceTime{};
};

// An 8-bit week resolved against a full week: the week of the same residue modulo 256 nearest
// to it. A week above 255 is taken as full already.
std::int64_t ResolveShortWeek(std::uint32_t week, std::int64_t fullWeek);

}  // namespace melvane
