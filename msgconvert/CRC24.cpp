/*
 * Computes CRC-24 in two forms. The first is byte-at-a-time, from a 256-entry table built at
 * compile time from the reflected polynomial. The second is bit-at-a-time: it takes its polynomial
 * as an argument and feeds each byte's bits most significant first.
 */
#include "msgconvert/CRC24.h"

#include <array>

namespace melvane {
namespace {

constexpr std::uint32_t ReflectedPolynomial = 0xDF3261u;

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // Eight shift steps per byte value; whenever the low bit is set, the polynomial is folded
        // in after the shift.
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ ReflectedPolynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> Table = MakeTable();

}  // namespace

std::uint32_t CRC24::CalculateBlockCRC24(std::size_t count, const std::uint8_t *bytes, std::uint32_t start) {
    std::uint32_t crc = start;
    for (std::size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ Table[(crc ^ bytes[i]) & 0xFFu];
    return crc & 0xFFFFFFu;
}

std::uint32_t CRC24::CalculateBitsCRC24(const std::uint8_t *bytes, std::size_t bitCount, std::uint32_t polynomial) {
    std::uint32_t crc = 0;
    for (std::size_t k = 0; k < bitCount; ++k) {
        const std::uint32_t bit = (bytes[k / 8] >> (7 - k % 8)) & 1u;
        // The register's top bit (bit 23) is compared with the incoming bit to decide the XOR, and
        // the final mask drops bits shifted above 24.
        crc = (((crc >> 23) & 1u) != bit) ? (crc << 1) ^ polynomial : crc << 1;
    }
    return crc & 0xFFFFFFu;
}

}  // namespace melvane
