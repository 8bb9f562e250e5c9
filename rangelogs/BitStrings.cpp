/*
 * Converts between bit strings and numbers. For the value functions character k weighs 2^k, but
 * RenderBitString writes the most significant bit first, so a rendered string read by them as it
 * stands is valued backwards unless ReverseBitString turns it first.
 */
#include "rangelogs/BitStrings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace melvane {

std::string ReverseBitString(std::string bits) {
    std::reverse(bits.begin(), bits.end());
    return bits;
}

std::string InvertBitString(std::string bits) {
    for (char &c : bits) c = (c == '1') ? '0' : '1';
    return bits;
}

double BitStringToDouble(const std::string &bits) {
    double sum = 0.0;
    for (std::size_t k = bits.size(); k-- > 0;) {
        if (bits[k] == '1') sum += std::ldexp(1.0, static_cast<int>(k));
    }
    return sum;
}

std::int32_t BitStringToInt(const std::string &bits) {
    constexpr double largest = std::numeric_limits<std::int32_t>::max();
    std::int32_t sum = 0;
    for (std::size_t k = bits.size(); k-- > 0;) {
        if (bits[k] != '1') continue;
        // The exponent is capped at 64 to keep ldexp's argument small. A '1' at k=31 gives 2^31 ≥
        // 2147483647, so sum saturates at the largest value and every later bit leaves it there.
        const double next = std::ldexp(1.0, static_cast<int>(std::min<std::size_t>(k, 64))) + sum;
        sum = next >= largest ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(next);
    }
    return sum;
}

std::string RenderBitString(std::uint64_t value, unsigned width) {
    std::string bits(width, '0');
    // Stopping at bit 63 keeps the shift defined; a width above 64 leaves the extra leading
    // characters '0'. Example: value 5, width 4 gives "0101".
    for (unsigned i = 0; i < width && i < 64; ++i) {
        if ((value >> i) & 1u) bits[width - 1 - i] = '1';
    }
    return bits;
}

}  // namespace melvane
