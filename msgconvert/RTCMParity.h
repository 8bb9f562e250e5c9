// The parity of RTCM v2 words: the GPS navigation-message parity (six bits D25 to D30 from the
// 24 data bits and the previous word's D29 and D30; data sent complemented after a D30 of 1).
#pragma once

#include <cstdint>

namespace melvane {

// The 30-bit word (data bits first, then D25 to D30) for 24 source data bits, after a word
// whose last two bits were previousD29 and previousD30.
std::uint32_t EncodeRTCMWord(std::uint32_t data, std::uint32_t previousD29, std::uint32_t previousD30);

// Checks a word: bits 29 to 0 the received word, bit 31 the previous D29 and bit 30 the
// previous D30. True, with the 24 source data bits, when the parity holds.
bool CheckRTCMWord(std::uint32_t window, std::uint32_t &data);

}  // namespace melvane
