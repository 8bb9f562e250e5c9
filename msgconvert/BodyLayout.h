// The layout rule of a body in Data and in frames: a field of length L starts at a multiple
// of min(L, 4); message 1616 lays its 2-byte fields on 4-byte boundaries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace melvane {

inline std::size_t AlignStep(std::size_t size, std::uint32_t id) {
    if (id == 1616 && size == 2) return 4;
    return size < 4 ? size : 4;
}

inline std::size_t Align(std::size_t pos, std::size_t step) {
    if (step <= 1) return pos;
    if ((step & (step - 1)) == 0) return (pos + step - 1) & ~(step - 1);
    return (pos + step - 1) / step * step;
}

// The port codes a record may carry; 6 (a binary port byte without a name) has no writer.
inline bool IsKnownPort(std::uint32_t port) {
    switch (port) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17: return true;
    default: return false;
    }
}

inline bool IsWritablePort(std::uint32_t port) { return port != 6 && IsKnownPort(port); }

}  // namespace melvane
