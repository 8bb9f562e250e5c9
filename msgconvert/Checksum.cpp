/*
 * Computes 8-bit XOR checksums over byte blocks and over text sentences; an empty block gives 0.
 */
#include "msgconvert/Checksum.h"

namespace melvane {

std::uint8_t ChecksumClass::CalculateBlockChecksum(const std::uint8_t *bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum ^ bytes[i]);
    return sum;
}

std::uint8_t ChecksumClass::CalculateSentenceChecksum(const char *text, std::size_t length) {
    std::size_t start = (length > 0 && text[0] == '$') ? 1 : 0;
    std::uint8_t sum = 0;
    for (std::size_t i = start; i < length; ++i) {
        // Returns at the first '*'. Text with no '*' returns 0, the same value a real sum of 0
        // gives.
        if (text[i] == '*') return sum;
        sum = static_cast<std::uint8_t>(sum ^ static_cast<std::uint8_t>(text[i]));
    }
    return 0;
}

}  // namespace melvane
