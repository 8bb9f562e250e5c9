// Strings of '0' and '1' characters that the RANGECMP3 cell decoder forms its wide fields from.
// Character k of a string is the bit of weight 2^k for the two value functions.
#pragma once

#include <cstdint>
#include <string>

namespace melvane {

std::string ReverseBitString(std::string bits);
// '1' becomes '0', every other character '1'.
std::string InvertBitString(std::string bits);
double BitStringToDouble(const std::string &bits);
// Saturates at the largest 32-bit value when a '1' stands at position 31 or above.
std::int32_t BitStringToInt(const std::string &bits);

// The low `width` bits of `value`, most significant first (how a bit set prints itself).
std::string RenderBitString(std::uint64_t value, unsigned width);

}  // namespace melvane
