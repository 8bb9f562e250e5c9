#include "msgconvert/CRC32.h"

#include <array>

namespace melvane {
namespace {

// Table k gives the CRC of a byte followed by k zero bytes, so that eight bytes are taken
// per step instead of one (every frame and every '#' line is checked or signed).
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
    Tables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        tables[0][i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::uint32_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFFu];
    return tables;
}

constexpr Tables Table = MakeTables();

}  // namespace

extern const std::array<std::uint32_t, 256> CRC32ByteTable = Table[0];

std::uint32_t CRC32::CalculateBlockCRC32(std::size_t count, std::uint32_t crc, const std::uint8_t *buffer) {
    const std::uint8_t *p = buffer;
    for (; count >= 8; count -= 8, p += 8) {
        const std::uint32_t low = crc ^ (static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                         (static_cast<std::uint32_t>(p[2]) << 16) |
                                         (static_cast<std::uint32_t>(p[3]) << 24));
        crc = Table[7][low & 0xFFu] ^ Table[6][(low >> 8) & 0xFFu] ^ Table[5][(low >> 16) & 0xFFu] ^
              Table[4][low >> 24] ^ Table[3][p[4]] ^ Table[2][p[5]] ^ Table[1][p[6]] ^ Table[0][p[7]];
    }
    for (; count > 0; --count, ++p) crc = (crc >> 8) ^ Table[0][(crc ^ *p) & 0xFFu];
    return crc;
}

}  // namespace melvane
