#include "msgconvert/CRC32.h"

#include <libdeflate.h>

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

}  // namespace

extern const std::array<std::uint32_t, 256> CRC32ByteTable = MakeTable();

std::uint32_t CRC32::CalculateBlockCRC32(std::size_t count, std::uint32_t crc, const std::uint8_t *buffer) {
    // The library's CRC inverts its register before and after; ours inverts neither. Over
    // real frames and lines it runs several times faster than eight tables at a time.
    if (count == 0) return crc;
    return ~static_cast<std::uint32_t>(libdeflate_crc32(~crc, buffer, count));
}

}  // namespace melvane
