#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "rinex/RinexNumber.h"

using namespace melvane;

namespace {

struct DoubleCase {
    double Value;
    int Width;
    int Precision;
    const char *Expected;
};

// Hand-worked fields; the blank field of the last rows is the same width as the others.
const DoubleCase DoubleCases[] = {
    {604800.0, 19, 12, "  .604800000000D+06"},
    {1.0, 19, 12, "  .100000000000D+01"},
    {-1.5, 19, 12, " -.150000000000D+01"},
    {0.0, 19, 12, "  .000000000000D+00"},
    {-0.0, 19, 12, "  .000000000000D+00"},
    {-0.000123, 16, 9, " -.123000000D-03"},
    {123.456, 17, 10, "  .1234560000D+03"},
    {2.5e-9, 12, 4, "  0.2500D-08"},
    {0.0, 12, 4, "  0.0000D+00"},
    {0.1, 19, 12, "  .100000000000D+00"},
    // A rounding carry to the next power of ten raises the exponent.
    {0.9999999999999, 19, 12, "  .100000000000D+01"},
    {9.9999999999999e5, 19, 12, "  .100000000000D+07"},
    {-0.99999999999996, 19, 12, " -.100000000000D+01"},
    // The carry at the narrower widths of the header lines.
    {0.99995, 12, 4, "  0.1000D+01"},
    {-9.99996e-6, 12, 4, " -0.1000D-04"},
    {0.99999999999, 16, 9, "  .100000000D+01"},
    {-0.999999999995, 17, 10, " -.1000000000D+01"},
    // Just below a carry: no carry.
    {0.99994, 12, 4, "  0.9999D+00"},
    {0.9999999999994, 19, 12, "  .999999999999D+00"},
    // Exponents at the edges of two digits, a carry that stays within them and one that
    // leaves them.
    {1.0e-99, 19, 12, "  .100000000000D-98"},
    {1.0e-100, 19, 12, "  .100000000000D-99"},
    {9.9999999999999e-101, 19, 12, "  .100000000000D-99"},
    {5.0e98, 19, 12, "  .500000000000D+99"},
    {9.999999999994e98, 19, 12, "  .999999999999D+99"},
    {9.9999999999996e98, 19, 12, "                   "},
    {1.0e-101, 19, 12, "                   "},
    {5.0e-324, 19, 12, "                   "},
    {-1.0e-100, 12, 4, " -0.1000D-99"},
    // Three exponent digits, infinities and NaN: blank, never wider.
    {1.0e-300, 19, 12, "                   "},
    {1.0e100, 19, 12, "                   "},
    {std::numeric_limits<double>::infinity(), 19, 12, "                   "},
    {-std::numeric_limits<double>::infinity(), 19, 12, "                   "},
    {std::numeric_limits<double>::quiet_NaN(), 19, 12, "                   "},
};

TEST(FormatRinexDouble, HardCases) {
    for (const DoubleCase &c : DoubleCases) {
        const std::string field = FormatRinexDouble(c.Value, c.Width, c.Precision);
        EXPECT_EQ(field, c.Expected) << c.Value << " at " << c.Width << "." << c.Precision;
        EXPECT_EQ(field.size(), static_cast<std::size_t>(c.Width)) << c.Value;
    }
}

TEST(FormatRinexDouble, ReadsBackWithinItsPrecision) {
    // Every finite value of two-digit exponent reads back (with D as E) to 12 significant digits.
    for (double v : {3.14159265358979, -2.718281828459045e-7, 6.02214076e23, 1.602176634e-19, 299792458.0}) {
        std::string field = FormatRinexDouble(v, 19, 12);
        field[field.find('D')] = 'E';
        EXPECT_NEAR(std::stod(field), v, std::fabs(v) * 1e-12) << field;
    }
}

TEST(FormatObservationValue, FixedColumnsOrBlank) {
    const struct {
        double Value;
        const char *Expected;
    } cases[] = {
        {23619095.45, "  23619095.450"},
        // A value that rounds to zero has no sign: no negative zero.
        {-0.0004, "         0.000"},
        {-0.0, "         0.000"},
        {-0.0006, "        -0.001"},
        {-1234.5678, "     -1234.568"},
        {0.0, "         0.000"},
        {9999999999.999, "9999999999.999"},
        {-999999999.999, "-999999999.999"},
        // No room in 14 columns: blank.
        {10000000000.0, "              "},
        {-1000000000.0, "              "},
        {std::numeric_limits<double>::quiet_NaN(), "              "},
        {std::numeric_limits<double>::infinity(), "              "},
    };
    for (const auto &c : cases) EXPECT_EQ(FormatObservationValue(c.Value), c.Expected) << c.Value;
}

TEST(FormatObservationValue, RoundsAsPrintfDoes) {
    // Exact ties round to even, near-ties by their exact binary value, at every magnitude
    // that fits; compared with the C library's own "%14.3f", less the sign of a zero.
    std::vector<double> values{0.0625, 0.1875, 2.0625,          -0.0625,         0.0005,         0.0015,
                               1.0005, 2.5e-4, 9999999999.9995, 9999999999.9994, 123456789.0005, -0.0};
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 200000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double mantissa = static_cast<double>(state >> 11) / 9007199254740992.0;
        const int exponent = static_cast<int>((state >> 3) % 14) - 4;
        values.push_back((state & 1 ? -1 : 1) * mantissa * std::pow(10.0, exponent));
        // Values of exactly three, and of half-way four, decimals.
        values.push_back(static_cast<double>(static_cast<std::int64_t>(state >> 20)) / 2000.0);
    }
    for (const double v : values) {
        char expected[64];
        const int n = std::snprintf(expected, sizeof expected, "%14.3f", v);
        if (std::string_view(expected) == "        -0.000") expected[8] = ' ';
        const std::string field = FormatObservationValue(v);
        if (n > 14)
            EXPECT_EQ(field, std::string(14, ' ')) << v;
        else
            EXPECT_EQ(field, expected) << v;
    }
}

TEST(AppendObservationCell, IndicatorsOnlyBesideAValue) {
    const struct {
        double Value;
        int Lli, Ssi;
        const char *Expected;
    } cases[] = {
        {118424118.6621, 5, 9, " 118424118.66259"},
        {-733.25, 0, 1, "      -733.25001"},
        {51.161, -1, -1, "        51.161  "},
        {51.161, 4, -1, "        51.1614 "},
        {51.161, -1, 0, "        51.161 0"},
        {51.161, 10, 7, "        51.161 7"},  // not a digit: blank
        // A value that does not fit leaves its indicators blank too.
        {-1.0e10, 5, 9, "                "},
        {std::numeric_limits<double>::quiet_NaN(), 1, 1, "                "},
    };
    for (const auto &c : cases) {
        std::string line = "x";
        AppendObservationCell(line, c.Value, c.Lli, c.Ssi);
        EXPECT_EQ(line, std::string("x") + c.Expected) << c.Value;
    }
}

TEST(FormatFixedField, HeaderNumbers) {
    EXPECT_EQ(FormatFixedField(-3869295.97801, 14, 4), " -3869295.9780");
    EXPECT_EQ(FormatFixedField(1.0, 10, 3), "     1.000");
    EXPECT_EQ(FormatFixedField(1234567.0, 10, 3), "          ");  // 11 columns: blank
    EXPECT_EQ(FormatFixedField(std::numeric_limits<double>::infinity(), 14, 4), std::string(14, ' '));
    EXPECT_EQ(FormatFixedField(1.0e300, 14, 4), std::string(14, ' '));
    // No negative zero.
    EXPECT_EQ(FormatFixedField(-0.0, 10, 3), "     0.000");
    EXPECT_EQ(FormatFixedField(-0.00004, 14, 4), "        0.0000");
    EXPECT_EQ(FormatFixedField(-0.00006, 14, 4), "       -0.0001");
}

}  // namespace
