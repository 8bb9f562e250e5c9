// Bit fields of correction frames, field alignment of log bodies and hexadecimal text.
// Callers pass buffers large enough for the fields they address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace melvane {

std::int32_t GetBitsSigned(const std::uint8_t *buffer, std::uint32_t bitOffset, int width, bool lsbFirst = false);
std::uint32_t GetBitsUnsigned(const std::uint8_t *buffer, std::uint32_t bitOffset, int width, bool lsbFirst = false);
std::int32_t GetBitsSignedLsbFirst(const std::uint8_t *buffer, std::uint32_t bitOffset, int width);
std::uint32_t GetBitsUnsignedLsbFirst(const std::uint8_t *buffer, std::uint32_t bitOffset, int width);
void SetBits(std::uint8_t *buffer, std::uint32_t bitOffset, int width, std::uint32_t value, bool lsbFirst = false);
void SetBitsLsbFirst(std::uint8_t *buffer, std::uint32_t bitOffset, int width, std::uint32_t value);

// Fields of 32 to 64 bits, most significant bit first.
void SetBitsWide(double value, std::uint8_t *buffer, std::uint32_t bitOffset, int width);
double GetBitsWide(const std::uint8_t *buffer, std::uint32_t bitOffset, int width);
void SetBitsSplit31(double value, std::uint8_t *buffer, std::uint32_t bitOffset, int width);
double GetBitsSplit31(const std::uint8_t *buffer, std::uint32_t bitOffset, int width);

int CountBits(std::uint32_t word);
std::uint32_t ReverseBits(int count, std::uint32_t value);
// Rounds offset up to a multiple of min(size, 4); a size of 0 leaves it alone.
void AlignOffset(std::size_t &offset, std::size_t size);
// Two upper-case digits per byte, no terminator; the position after the last digit, or null.
char *BytesToHexString(const std::uint8_t *bytes, char *output, std::size_t count);
// The bytes of exactly digits hexadecimal digits (either case, digits even); false, with
// output partly written, at anything else.
bool HexStringToBytes(const char *text, std::size_t digits, std::uint8_t *output);

}  // namespace melvane
