// Log ids whose bodies carry correction frames (RTCA, CMR, RTCM v2, RTCM v3).
#pragma once

#include <cstdint>

namespace melvane {

// Carrier ids that both readers and both writers hand to the correction converters.
inline bool IsCorrectionCarrier(std::uint32_t id) {
    switch (id) {
    case 6: case 10: case 11: case 347:                      // RTCA
    case 103: case 105: case 310:                            // CMR
    case 107: case 108: case 109: case 116: case 117: case 118:
    case 119: case 120: case 129: case 275: case 307:        // RTCM v2
    case 765: case 768: case 770: case 772: case 774: case 776:  // RTCM v3
        return true;
    default:
        return false;
    }
}

// The ASCII reader also takes RTCM v2 frames under these two ids.
inline bool IsAsciiCorrectionCarrier(std::uint32_t id) { return IsCorrectionCarrier(id) || id == 260 || id == 374; }

}  // namespace melvane
