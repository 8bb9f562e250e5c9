/*
 * Computes and checks the six parity bits of RTCM v2 words. Each parity bit is the parity of the
 * data bits picked by its mask, XORed with the previous word's D29 or D30. EncodeRTCMWord builds
 * the 30-bit word, and CheckRTCMWord undoes the complement and verifies the parity.
 */
#include "msgconvert/RTCMParity.h"

#include "common/memfunc/Memfunc.h"

namespace melvane {
namespace {

// Data bits d1 (most significant) to d24 entering each of D25 to D30.
constexpr std::uint32_t ParityMasks[6] = {0xEC7CD2u, 0x763E69u, 0xBB1F34u, 0x5D8F9Au, 0xAEC7CDu, 0x2DEA27u};
// Which previous bit enters each: true D29, false D30.
constexpr bool UsesD29[6] = {true, false, true, false, false, true};

// Builds D25 first, so D25 ends as bit 5 of the result and D30 as bit 0.
std::uint32_t Parity(std::uint32_t data, std::uint32_t d29, std::uint32_t d30) {
    std::uint32_t parity = 0;
    for (int i = 0; i < 6; ++i) {
        const auto bit = static_cast<std::uint32_t>(CountBits(data & ParityMasks[i]) & 1) ^ (UsesD29[i] ? d29 : d30);
        parity = (parity << 1) | bit;
    }
    return parity;
}

}  // namespace

std::uint32_t EncodeRTCMWord(std::uint32_t data, std::uint32_t previousD29, std::uint32_t previousD30) {
    data &= 0xFFFFFFu;
    const std::uint32_t parity = Parity(data, previousD29 & 1u, previousD30 & 1u);
    // The parity is taken over the source data, while the data bits are complemented on the wire
    // after a D30 of 1.
    const std::uint32_t sent = (previousD30 & 1u) ? data ^ 0xFFFFFFu : data;
    return (sent << 6) | parity;
}

bool CheckRTCMWord(std::uint32_t window, std::uint32_t &data) {
    const std::uint32_t d29 = (window >> 31) & 1u;
    const std::uint32_t d30 = (window >> 30) & 1u;
    std::uint32_t source = (window >> 6) & 0xFFFFFFu;
    if (d30) source ^= 0xFFFFFFu;
    if (Parity(source, d29, d30) != (window & 0x3Fu)) return false;
    // On a parity mismatch, data is left untouched.
    data = source;
    return true;
}

}  // namespace melvane
