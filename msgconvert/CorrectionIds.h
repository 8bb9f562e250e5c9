// Log ids whose bodies carry correction frames (RTCA, CMR, RTCM v2, RTCM v3).
#pragma once

#include <cstdint>

namespace melvane {

enum class CorrectionKind { None, RTCA, CMR, RTCM, RTCMV3 };

// The kind of frame a carrier id holds, for both readers and both writers.
inline CorrectionKind CarrierKind(std::uint32_t id) {
    switch (id) {
    case 6:
    case 10:
    case 11:
    case 347: return CorrectionKind::RTCA;
    case 103:
    case 105:
    case 310: return CorrectionKind::CMR;
    case 107:
    case 108:
    case 109:
    case 116:
    case 117:
    case 118:
    case 119:
    case 120:
    case 129:
    case 275:
    case 307: return CorrectionKind::RTCM;
    case 765:
    case 768:
    case 770:
    case 772:
    case 774:
    case 776: return CorrectionKind::RTCMV3;
    default: return CorrectionKind::None;
    }
}

// The ASCII reader also takes RTCM v2 frames under the two names the ASCII writer prints
// ids 108, 109 (as 260) and 119, 120 (as 374) under.
inline CorrectionKind AsciiCarrierKind(std::uint32_t id) {
    return id == 260 || id == 374 ? CorrectionKind::RTCM : CarrierKind(id);
}

}  // namespace melvane
