/*
 * Tests for the bit-string helpers: reversing and inverting keep the length, values read the first
 * character as the lowest bit, integer reads saturate, and a rendered two's-complement field
 * becomes its negative value through invert, reverse and read.
 */
#include <gtest/gtest.h>

#include "rangelogs/BitStrings.h"

namespace melvane {
namespace {

TEST(BitStrings, ReverseAndInvertKeepTheLength) {
    EXPECT_EQ(ReverseBitString("0011"), "1100");
    EXPECT_EQ(InvertBitString("0011"), "1100");
    EXPECT_EQ(InvertBitString("01x"), "101") << "anything but a one becomes a one";
    EXPECT_EQ(ReverseBitString(""), "");
    EXPECT_EQ(InvertBitString(""), "");
}

TEST(BitStrings, ValuesReadCharacterKAsTwoToTheK) {
    EXPECT_EQ(BitStringToDouble("1"), 1.0);
    EXPECT_EQ(BitStringToDouble("01"), 2.0);
    EXPECT_EQ(BitStringToDouble("101"), 5.0);
    // 37 ones read as 2^37 - 1, which is beyond the int range but still exact in a double.
    EXPECT_EQ(BitStringToDouble(std::string(37, '1')), 137438953471.0);
    EXPECT_EQ(BitStringToDouble(""), 0.0);
    EXPECT_EQ(BitStringToInt("1101"), 11);
    EXPECT_EQ(BitStringToInt(std::string(26, '1')), 67108863);
    EXPECT_EQ(BitStringToInt(""), 0);
    // 31 ones are exactly INT_MAX, so the 40-ones case below shows the cap and not an exact value.
    EXPECT_EQ(BitStringToInt(std::string(31, '1')), 2147483647);
    EXPECT_EQ(BitStringToInt(std::string(40, '1')), 2147483647) << "saturates instead of overflowing";
}

TEST(BitStrings, NegativeFieldGoesThroughInversion) {
    // 1110 as a 4-bit two's-complement field: invert, reverse, read, then -(m + 1).
    EXPECT_EQ(RenderBitString(0b1110, 4), "1110");
    // Rendering puts the highest bit first, so "1110" inverts to "0001" and reverses to "1000",
    // which reads as 1, giving -(1 + 1) = -2.
    const std::string magnitude = ReverseBitString(InvertBitString(RenderBitString(0b1110, 4)));
    EXPECT_EQ(magnitude, "1000");
    EXPECT_EQ(-(BitStringToInt(magnitude) + 1), -2);
}

}  // namespace
}  // namespace melvane
