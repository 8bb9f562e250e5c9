// CRC-32 of the receiver's frames: reflected polynomial 0xEDB88320, no final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace melvane {

class CRC32 {
public:
    static std::uint32_t CalculateBlockCRC32(std::size_t count, std::uint32_t crc, const std::uint8_t *buffer);
    static std::uint32_t CalculateBlockCRC32(std::size_t count, std::uint32_t crc, const char *buffer) {
        return CalculateBlockCRC32(count, crc, reinterpret_cast<const std::uint8_t *>(buffer));
    }
};

}  // namespace melvane
