// CRC-24 of correction frames: the reflected table form protects RTCA frames, the bitwise
// form with polynomial 0x864CFB (CRC-24Q) protects RTCM v3 frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace melvane {

constexpr std::uint32_t RTCMV3Polynomial = 0x864CFBu;

class CRC24 {
public:
    virtual ~CRC24() = default;
    // Table form over count bytes, from start; the bit-reflected polynomial 0xDF3261.
    static std::uint32_t CalculateBlockCRC24(std::size_t count, const std::uint8_t *bytes, std::uint32_t start);
    // Bitwise form over the first bitCount bits, most significant bit of each byte first.
    static std::uint32_t CalculateBitsCRC24(const std::uint8_t *bytes, std::size_t bitCount, std::uint32_t polynomial);
};

}  // namespace melvane
