/*
 * Tests the bit-field helpers on small byte arrays. Reads return unsigned and sign-extended fields
 * at any bit offset, counting from each byte's top bit or, with the Lsb flag, from its low bit.
 * Writes must change only the field's bits, and wider fields are carried as doubles. The file also
 * covers the width limits that throw ScafException and the helpers for counting and reversing
 * bits, aligning offsets and printing hex.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/memfunc/Memfunc.h"
#include "common/scaf/Scaf.h"

namespace melvane {
namespace {

// One read case. The bit offset counts from the start of Bytes, and Signed is Unsigned
// sign-extended from the field's top bit.
struct BitRead {
    std::uint8_t Bytes[8];
    std::uint32_t Offset;
    int Width;
    bool Lsb;
    std::uint32_t Unsigned;
    std::int32_t Signed;
};

TEST(Memfunc, ReadsBitFieldsInBothOrders) {
    // 0x07 is 00000111, so offset 5 with width 3 reads 111: 7 unsigned, -1 signed. In the last
    // case the field spans the low bit of 0x01 and the top bit of 0x80, giving 11, which is 3.
    const BitRead cases[] = {
        {{0x07, 0x80}, 5, 3, false, 7, -1},
        {{0xAB, 0xCD}, 4, 12, false, 0xBCD, static_cast<std::int32_t>(0xFFFFFBCD)},
        // 32 bits at offset 4 take bits from five bytes.
        {{0x12, 0x34, 0x56, 0x78, 0x9A}, 4, 32, false, 0x23456789, 0x23456789},
        {{0x00, 0x00, 0x00, 0x80}, 0, 32, true, 0x80000000u, static_cast<std::int32_t>(0x80000000u)},
        {{0xF0}, 4, 4, true, 0xF, -1},
        {{0x01, 0x80}, 7, 2, false, 3, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.Offset << " width " << c.Width);
        EXPECT_EQ(GetBitsUnsigned(c.Bytes, c.Offset, c.Width, c.Lsb), c.Unsigned);
        EXPECT_EQ(GetBitsSigned(c.Bytes, c.Offset, c.Width, c.Lsb), c.Signed);
    }
}

TEST(Memfunc, SetBitsTouchesOnlyItsField) {
    std::uint8_t b[2] = {0xFF, 0xFF};
    // Without Lsb, bit 0 is the byte's top bit. Clearing bits 3 to 7 of 0xFF therefore leaves
    // 11100000.
    SetBits(b, 3, 5, 0);
    EXPECT_EQ(b[0], 0xE0);
    EXPECT_EQ(b[1], 0xFF);
    std::uint8_t c[3] = {};
    // The top two bits of 0xABC, which are 10, land in the two low bits of c[0] and make it 0x02.
    SetBits(c, 6, 12, 0xABC);
    EXPECT_EQ(GetBitsUnsigned(c, 6, 12), 0xABCu);
    EXPECT_EQ(c[0], 0x02);
    std::uint8_t d[2] = {};
    // In Lsb order the nine ones fill bits 3 to 7 of d[0] and bits 0 to 3 of d[1], giving 0xF8 and
    // 0x0F.
    SetBits(d, 3, 9, 0x1FF, true);
    EXPECT_EQ(GetBitsUnsigned(d, 3, 9, true), 0x1FFu);
    EXPECT_EQ(d[0], 0xF8);
    EXPECT_EQ(d[1], 0x0F);
}

TEST(Memfunc, WideFieldsRoundTrip) {
    const struct {
        double Value;
        int Width;
    } cases[] = {{-1.0, 38}, {123456789012.0, 40}, {-98765432109.0, 40}, {0.0, 36}, {4294967295.0, 34}};
    for (const auto &c : cases) {
        std::uint8_t b[9] = {};
        SetBitsWide(c.Value, b, 3, c.Width);
        EXPECT_EQ(GetBitsWide(b, 3, c.Width), c.Value) << c.Value;
        std::uint8_t s[9] = {};
        SetBitsSplit31(c.Value, s, 5, c.Width);
        EXPECT_EQ(GetBitsSplit31(s, 5, c.Width), c.Value) << c.Value;
    }
    // -1 in a 38-bit field is 38 ones: four full bytes plus the top six bits of the fifth, which
    // is 0xFC.
    std::uint8_t ones[5] = {};
    SetBitsWide(-1.0, ones, 0, 38);
    EXPECT_EQ(ones[0], 0xFF);
    EXPECT_EQ(ones[3], 0xFF);
    EXPECT_EQ(ones[4], 0xFC);
}

// Narrow reads and writes take widths up to 32, and the wide ones refuse 31 and 65. A zero-width
// unsigned read returns 0, while a zero-width signed read throws.
TEST(Memfunc, RefusesWidthsItCannotHold) {
    std::uint8_t b[16] = {};
    EXPECT_THROW(GetBitsUnsigned(b, 0, 33), ScafException);
    EXPECT_THROW(GetBitsSigned(b, 0, 0), ScafException);
    EXPECT_THROW(SetBits(b, 0, 33, 0), ScafException);
    EXPECT_THROW(SetBitsWide(1.0, b, 0, 31), ScafException);
    EXPECT_THROW(GetBitsWide(b, 0, 65), ScafException);
    EXPECT_EQ(GetBitsUnsigned(b, 0, 0), 0u);
}

TEST(Memfunc, CountsReversesAlignsAndPrintsHex) {
    EXPECT_EQ(CountBits(0xF0F0000Fu), 12);
    // Only the low six bits are reversed: 000001 becomes 100000 (0x20) and bit 6 stays, giving
    // 0x60. Width 0 changes nothing.
    EXPECT_EQ(ReverseBits(6, 0x41), 0x60u);
    EXPECT_EQ(ReverseBits(0, 0x41), 0x41u);
    EXPECT_EQ(ReverseBits(32, 1), 0x80000000u);
    // AlignOffset rounds the offset up to a multiple of Size, for example 5 with size 4 becomes 8.
    // It leaves the offset as it is when already aligned or when Size is 0.
    const struct {
        std::size_t Offset, Size, Expected;
    } aligns[] = {{6, 8, 8}, {6, 2, 6}, {7, 1, 7}, {5, 4, 8}, {8, 4, 8}, {3, 0, 3}};
    for (const auto &a : aligns) {
        std::size_t offset = a.Offset;
        AlignOffset(offset, a.Size);
        EXPECT_EQ(offset, a.Expected) << a.Offset << " size " << a.Size;
    }
    const std::uint8_t bytes[] = {0x0A, 0xFF};
    // The buffer is zeroed so it has a terminator at text[4] whatever the call writes. The call
    // returns the position just past the last digit, and null for zero bytes or null input.
    char text[5] = {};
    EXPECT_EQ(BytesToHexString(bytes, text, 2), text + 4);
    EXPECT_STREQ(text, "0AFF");
    EXPECT_EQ(BytesToHexString(bytes, text, 0), nullptr);
    EXPECT_EQ(BytesToHexString(nullptr, text, 2), nullptr);
}

}  // namespace
}  // namespace melvane
