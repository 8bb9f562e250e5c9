/*
 * Reads and writes bit fields at any bit offset in byte buffers, MSB-first (bit k is bit 7 − k % 8
 * of byte k / 8) or LSB-first (bit k % 8). Public functions check the width, calling ScafAbort
 * when it is out of range, then run the private ReadMsb, ReadLsb or WriteMsb loops, with signed
 * reads going through SignExtend. Fields of 32 to 64 bits travel as doubles in two layouts, each
 * with a matching read. Bit counting, reversal, alignment and hex conversion complete the set.
 */
#include "common/memfunc/Memfunc.h"

#include <cmath>

#include "common/scaf/Scaf.h"

namespace melvane {
namespace {

// Half away from zero, as the frame encoders expect.
double RoundAway(double x) { return std::trunc(x < 0 ? x - 0.5 : x + 0.5); }

// MSB-first: byte 0xB4 (10110100) read at offset 2, width 3 takes bits 1, 1, 0 and gives 6.
std::uint64_t ReadMsb(const std::uint8_t *buffer, std::uint32_t bitOffset, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        const std::uint32_t k = bitOffset + static_cast<std::uint32_t>(i);
        value = (value << 1) | ((buffer[k / 8] >> (7 - k % 8)) & 1u);
    }
    return value;
}

// The first bit read becomes bit 0 of the result. 0xB4 at offset 2, width 3 takes byte bits 2, 3
// and 4 (1, 0, 1) and gives 5.
std::uint64_t ReadLsb(const std::uint8_t *buffer, std::uint32_t bitOffset, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        const std::uint32_t k = bitOffset + static_cast<std::uint32_t>(i);
        value |= static_cast<std::uint64_t>((buffer[k / 8] >> (k % 8)) & 1u) << i;
    }
    return value;
}

// XOR with the sign bit, then subtracting it, extends the sign: width 3, raw 6 gives (6 ^ 4) − 4 =
// −2.
std::int32_t SignExtend(std::uint64_t raw, int width) {
    if (width >= 32) return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    const std::uint32_t sign = 1u << (width - 1);
    const std::uint32_t v = static_cast<std::uint32_t>(raw);
    return static_cast<std::int32_t>((v ^ sign) - sign);
}

std::int64_t SignExtend64(std::uint64_t raw, int width) {
    if (width >= 64) return static_cast<std::int64_t>(raw);
    const std::uint64_t sign = std::uint64_t{1} << (width - 1);
    return static_cast<std::int64_t>((raw ^ sign) - sign);
}

// Each bit is set or cleared on its own, so bits outside the field keep their values; bits of
// value above width are ignored.
void WriteMsb(std::uint8_t *buffer, std::uint32_t bitOffset, int width, std::uint64_t value) {
    for (int i = 0; i < width; ++i) {
        const std::uint32_t k = bitOffset + static_cast<std::uint32_t>(i);
        const auto mask = static_cast<std::uint8_t>(1u << (7 - k % 8));
        if ((value >> (width - 1 - i)) & 1u)
            buffer[k / 8] = static_cast<std::uint8_t>(buffer[k / 8] | mask);
        else
            buffer[k / 8] = static_cast<std::uint8_t>(buffer[k / 8] & ~mask);
    }
}

void CheckWide(int width) {
    if (width < 32 || width > 64) ScafAbort(__FILE__, __LINE__);
}

}  // namespace

// Below one bit this MSB-first path aborts, while the LSB-first path returns 0.
std::int32_t GetBitsSigned(const std::uint8_t *buffer, std::uint32_t bitOffset, int width, bool lsbFirst) {
    if (width > 32) ScafAbort(__FILE__, __LINE__);
    if (lsbFirst) return GetBitsSignedLsbFirst(buffer, bitOffset, width);
    if (width < 1) ScafAbort(__FILE__, __LINE__);
    return SignExtend(ReadMsb(buffer, bitOffset, width), width);
}

std::uint32_t GetBitsUnsigned(const std::uint8_t *buffer, std::uint32_t bitOffset, int width, bool lsbFirst) {
    if (width > 32) ScafAbort(__FILE__, __LINE__);
    if (lsbFirst) return GetBitsUnsignedLsbFirst(buffer, bitOffset, width);
    if (width < 1) return 0;
    return static_cast<std::uint32_t>(ReadMsb(buffer, bitOffset, width));
}

std::int32_t GetBitsSignedLsbFirst(const std::uint8_t *buffer, std::uint32_t bitOffset, int width) {
    if (width > 32) ScafAbort(__FILE__, __LINE__);
    if (width < 1) return 0;
    return SignExtend(ReadLsb(buffer, bitOffset, width), width);
}

std::uint32_t GetBitsUnsignedLsbFirst(const std::uint8_t *buffer, std::uint32_t bitOffset, int width) {
    if (width > 32) ScafAbort(__FILE__, __LINE__);
    if (width < 1) return 0;
    return static_cast<std::uint32_t>(ReadLsb(buffer, bitOffset, width));
}

void SetBits(std::uint8_t *buffer, std::uint32_t bitOffset, int width, std::uint32_t value, bool lsbFirst) {
    if (width > 32) ScafAbort(__FILE__, __LINE__);
    if (lsbFirst) {
        SetBitsLsbFirst(buffer, bitOffset, width, value);
        return;
    }
    if (width <= 0) return;
    WriteMsb(buffer, bitOffset, width, value);
}

void SetBitsLsbFirst(std::uint8_t *buffer, std::uint32_t bitOffset, int width, std::uint32_t value) {
    if (width > 32) ScafAbort(__FILE__, __LINE__);
    for (int i = 0; i < width; ++i) {
        const std::uint32_t k = bitOffset + static_cast<std::uint32_t>(i);
        const auto mask = static_cast<std::uint8_t>(1u << (k % 8));
        if ((value >> i) & 1u)
            buffer[k / 8] = static_cast<std::uint8_t>(buffer[k / 8] | mask);
        else
            buffer[k / 8] = static_cast<std::uint8_t>(buffer[k / 8] & ~mask);
    }
}

// Splits value into a signed 32-bit high word f and a remainder g in [0, 2^(w−32)), with value = f
// × 2^(w−32) + g. Width 40, value −1: f rounds to 0 and g to −1, so the borrow gives f = −1, g =
// 255, written FFFFFFFF then FF.
void SetBitsWide(double value, std::uint8_t *buffer, std::uint32_t bitOffset, int width) {
    CheckWide(width);
    // 2^(w-32) in double, so that a width of 64 does not wrap.
    const double d = std::ldexp(1.0, width - 32);
    double f = RoundAway(value / d);
    double g = RoundAway(value - f * d);
    if (g < 0) {
        f -= 1;
        g += d;
    }
    WriteMsb(buffer, bitOffset, 32, static_cast<std::uint32_t>(static_cast<std::int64_t>(f)));
    WriteMsb(buffer, bitOffset + 32, width - 32, static_cast<std::uint64_t>(g));
}

// For width 40 the high word reads back as −1, giving −1 × 256 + 255 = −1.
double GetBitsWide(const std::uint8_t *buffer, std::uint32_t bitOffset, int width) {
    CheckWide(width);
    const double high = SignExtend(ReadMsb(buffer, bitOffset, 32), 32);
    const double low = static_cast<double>(ReadMsb(buffer, bitOffset + 32, width - 32));
    return high * std::ldexp(1.0, width - 32) + low;
}

// The high width − 32 bits come first and the low 32 last, split at 2^31 by trunc and fmod, which
// both keep the value's sign. Width 40, value −2147483649 gives h = −1, l = −1, stored FF then
// FFFFFFFF. At width 32 the high part is dropped.
void SetBitsSplit31(double value, std::uint8_t *buffer, std::uint32_t bitOffset, int width) {
    CheckWide(width);
    const double h = std::trunc(value / 2147483648.0);
    const double l = RoundAway(std::fmod(value, 2147483648.0));
    WriteMsb(buffer, bitOffset, width - 32, static_cast<std::uint64_t>(static_cast<std::int64_t>(h)));
    WriteMsb(buffer, bitOffset + static_cast<std::uint32_t>(width - 32), 32,
             static_cast<std::uint32_t>(static_cast<std::int64_t>(l)));
}

// Both parts are sign-extended, so −1 × 2^31 + (−1) recovers −2147483649.
double GetBitsSplit31(const std::uint8_t *buffer, std::uint32_t bitOffset, int width) {
    CheckWide(width);
    const int highWidth = width - 32;
    const double high =
        highWidth > 0 ? static_cast<double>(SignExtend64(ReadMsb(buffer, bitOffset, highWidth), highWidth)) : 0.0;
    const double low = SignExtend(ReadMsb(buffer, bitOffset + static_cast<std::uint32_t>(highWidth), 32), 32);
    return high * 2147483648.0 + low;
}

// Each step clears the lowest set bit, so the loop runs once per set bit: 0b1011 takes three.
int CountBits(std::uint32_t word) {
    int count = 0;
    for (; word != 0; word &= word - 1) ++count;
    return count;
}

// Reverses the low count bits and keeps the rest: count 4, value 0x1B gives 0x1D. A count outside
// 1 to 32 returns value unchanged.
std::uint32_t ReverseBits(int count, std::uint32_t value) {
    if (count < 1 || count > 32) return value;
    std::uint32_t reversed = 0;
    for (int i = 0; i < count; ++i) reversed |= ((value >> i) & 1u) << (count - 1 - i);
    const std::uint32_t mask = count == 32 ? 0xFFFFFFFFu : (1u << count) - 1u;
    return (value & ~mask) | reversed;
}

// Rounds offset up to a multiple of size, capped at 4: offset 5 becomes 6 for size 2 and 8 for
// size 8; size 0 leaves it.
void AlignOffset(std::size_t &offset, std::size_t size) {
    const std::size_t step = size < 4 ? size : 4;
    if (step == 0) return;
    offset = (offset + step - 1) / step * step;
}

// Writes two uppercase digits per byte with no terminator, so output needs 2 × count characters.
// Returns the position after the last digit, or nullptr for a null pointer or zero count.
char *BytesToHexString(const std::uint8_t *bytes, char *output, std::size_t count) {
    if (bytes == nullptr || output == nullptr || count == 0) return nullptr;
    static const char Digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        *output++ = Digits[bytes[i] >> 4];
        *output++ = Digits[bytes[i] & 0xF];
    }
    return output;
}

// Accepts either case. On a bad digit it returns false, with earlier bytes already written; "1aF0"
// gives 0x1A, 0xF0.
bool HexStringToBytes(const char *text, std::size_t digits, std::uint8_t *output) {
    if (digits % 2 != 0) return false;
    auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < digits; i += 2) {
        const int high = value(text[i]);
        const int low = value(text[i + 1]);
        if (high < 0 || low < 0) return false;
        output[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace melvane
