/*
 * Computes the reflected CRC-32 a byte at a time from a 256-entry table built at compile time. The
 * caller supplies the starting value and gets the register back, so a result can be passed into
 * the next call to continue over further blocks.
 */
#include "common/msgconvert/CRC32.h"

#include <array>

namespace melvane {
namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr auto Table = MakeTable();

}  // namespace

std::uint32_t CRC32::CalculateBlockCRC32(std::size_t count, std::uint32_t crc, const std::uint8_t *buffer) {
    for (std::size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ Table[(crc ^ buffer[i]) & 0xFFu];
    return crc;
}

}  // namespace melvane
