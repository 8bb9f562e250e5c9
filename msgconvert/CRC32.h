// CRC-32 of the receiver's frames: reflected polynomial 0xEDB88320, no final inversion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace melvane {

// The CRC of each byte value: one step of the register.
extern const std::array<std::uint32_t, 256> CRC32ByteTable;

class CRC32 {
public:
    static std::uint32_t UpdateByte(std::uint8_t byte, std::uint32_t crc) {
        return (crc >> 8) ^ CRC32ByteTable[(crc ^ byte) & 0xFFu];
    }
    static std::uint32_t CalculateBlockCRC32(std::size_t count, std::uint32_t crc, const std::uint8_t *buffer);
    static std::uint32_t CalculateBlockCRC32(std::size_t count, std::uint32_t crc, const char *buffer) {
        return CalculateBlockCRC32(count, crc, reinterpret_cast<const std::uint8_t *>(buffer));
    }
};

}  // namespace melvane
