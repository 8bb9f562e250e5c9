// The 8-bit XOR checksum of "$" sentences and older-generation binary headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace melvane {

class ChecksumClass {
public:
    virtual ~ChecksumClass() = default;
    static std::uint8_t CalculateBlockChecksum(const std::uint8_t *bytes, std::size_t count);
    // XOR of the characters after an optional leading '$' up to the first '*' within length;
    // 0 when there is no '*'.
    static std::uint8_t CalculateSentenceChecksum(const char *text, std::size_t length);
};

}  // namespace melvane
