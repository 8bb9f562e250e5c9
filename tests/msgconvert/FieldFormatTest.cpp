/*
 * Tests the field-format routines: parsing a single printf-style conversion into a PrintSpec,
 * printing integers at their own width and floats in the C locale, the rule that picks fixed or
 * exponent text from a width and precision, strict scanning of integers and doubles, turning
 * seconds text into whole milliseconds, and a TextBuffer bounded by its capacity. Each print
 * helper parses the spec, prints into a fixed stack buffer under a CLocaleScope and returns only
 * the out.Size() bytes written, so no terminator is relied on.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "msgconvert/FieldFormat.h"

namespace melvane {
namespace {

// Only the integer path passes the parsed spec through FixIntegerCode before printing; PrintDouble
// below prints the spec as parsed.
std::string PrintInt(const char *format, std::int64_t value) {
    PrintSpec spec;
    EXPECT_TRUE(ParsePrintSpec(format, spec)) << format;
    FixIntegerCode(spec);
    char buffer[64];
    TextBuffer out(buffer, sizeof buffer);
    // The scope object lives until the return, so the print inside it runs under the locale it
    // sets.
    const CLocaleScope locale;
    EXPECT_TRUE(PrintInteger(out, spec, value)) << format;
    return std::string(buffer, out.Size());
}

std::string PrintDouble(const char *format, double value) {
    PrintSpec spec;
    EXPECT_TRUE(ParsePrintSpec(format, spec)) << format;
    char buffer[128];
    TextBuffer out(buffer, sizeof buffer);
    const CLocaleScope locale;
    EXPECT_TRUE(PrintFloat(out, spec, value)) << format;
    return std::string(buffer, out.Size());
}

// The float rule takes width and precision as numbers rather than a format string;
// GetWidthPrecision, tested below, gets them from a "%…k" spec.
std::string PrintRule(double value, int width, int precision) {
    char buffer[128];
    TextBuffer out(buffer, sizeof buffer);
    const CLocaleScope locale;
    EXPECT_TRUE(PrintFloatRule(out, value, width, precision));
    return std::string(buffer, out.Size());
}

// Printing as a platform with a 32-bit long prints: 'l' never widens the value.
TEST(FieldFormat, IntegerConversionsPrintAtTheirOwnWidth) {
    // Values are 64-bit, but each conversion keeps only its own width: %hu of 70000 gives 70000 -
    // 65536 = 4464, %hhd of 0x80 gives -128, and %ld of 0xFFFFFFFF gives -1 because 'l' stays at
    // 32 bits.
    const struct {
        const char *Format;
        std::int64_t Value;
        const char *Text;
        // clang-format off
    } cases[] = {
        {"%d", 0xFFFFFFFF, "-1"},          {"%ld", 0xFFFFFFFF, "-1"},       {"%i", 0x80000000, "-2147483648"},
        {"%lu", 0xFFFFFFFF, "4294967295"}, {"%u", -1, "4294967295"},        {"%x", 0xABCDEF12, "abcdef12"},
        {"%08lx", 0x4c0000, "004c0000"},   {"%X", 0xABCDEF12, "ABCDEF12"},  {"%hd", 0xFFFF, "-1"},
        {"%hu", 70000, "4464"},            {"%hhd", 0x80, "-128"},          {"%id", -5, "-5"},
        {"%02x", 0x9A, "9a"},              {"%5d", 42, "   42"},           {"%-4u", 7, "7   "},
        {"id=%d%%", 3, "id=3%"},           {"%c", 'Q', "Q"},                {"%o", 8, "10"},
    };
    // clang-format on
    for (const auto &c : cases) EXPECT_EQ(PrintInt(c.Format, c.Value), c.Text) << c.Format;
}

TEST(FieldFormat, FloatsPrintInTheCLocaleWithTwoDigitExponents) {
    // Whatever locale the process runs in, the decimal point stays a point.
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    // A German locale would print a decimal comma; if it is not installed, setlocale fails and the
    // checks run under the locale already in place.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(PrintDouble("%.3lf", 1165.383), "1165.383");
    EXPECT_EQ(PrintDouble("%e", 1e9), "1.000000e+09");
    EXPECT_EQ(PrintDouble("%.2E", -1.5e-7), "-1.50E-07");
    EXPECT_EQ(PrintDouble("%g", 0.0001), "0.0001");
    // Rounding -0.00001 to four places keeps the minus sign: "-0.0000".
    EXPECT_EQ(PrintDouble("%.4f", -0.00001), "-0.0000");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// Small values in range print as fixed text with the precision (12.5 becomes "12.500"), while 1e9
// goes to exponent form with ten fraction digits and 123 under width 2 and precision 1 becomes
// "1.23e+02"; zero with both 0 prints "0", but 2 prints "2.0".
TEST(FieldFormat, FloatRule) {
    const struct {
        double Value;
        int Width, Precision;
        const char *Text;
        // clang-format off
    } cases[] = {
        {0, 8, 3, "0.000"},       {12.5, 8, 3, "12.500"},          {1e9, 8, 3, "1.0000000000e+09"},
        {1e-9, 8, 3, "1.000e-09"}, {2, 0, 0, "2.0"},                {-3.25, 1, 2, "-3.25"},
        {0, 0, 0, "0"},           {123.0, 2, 1, "1.23e+02"},
    };
    // clang-format on
    for (const auto &c : cases) EXPECT_EQ(PrintRule(c.Value, c.Width, c.Precision), c.Text) << c.Value;
    int w, p;
    GetWidthPrecision("%8.3k", w, p);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(p, 3);
    // With no width or precision in the spec, the two results add up to 0.
    GetWidthPrecision("%lk", w, p);
    EXPECT_EQ(w + p, 0);
    GetWidthPrecision("%12.10lk", w, p);
    EXPECT_EQ(w, 12);
    EXPECT_EQ(p, 10);
}

// A spec is accepted only with exactly one conversion: two conversions, none, %n, a '*' width or
// the three-digit width 123 are refused, while a leading "%%" is literal text before the
// conversion.
TEST(FieldFormat, ParsesOneConversionOnly) {
    PrintSpec spec;
    EXPECT_FALSE(ParsePrintSpec("%d%d", spec));
    EXPECT_FALSE(ParsePrintSpec("plain", spec));
    EXPECT_FALSE(ParsePrintSpec("%n", spec));
    EXPECT_FALSE(ParsePrintSpec("%*d", spec));
    EXPECT_FALSE(ParsePrintSpec("%123d", spec));
    EXPECT_TRUE(ParsePrintSpec("%%%lu", spec));
    EXPECT_EQ(spec.Conversion, 'u');
    char reduced[8];
    // Reduction drops flags, width and precision but keeps the length modifier, so "%08lx" becomes
    // "%lx"; it writes into the 8-byte array.
    EXPECT_TRUE(ReduceConvertString("%08lx", reduced));
    EXPECT_STREQ(reduced, "%lx");
    EXPECT_TRUE(ReduceConvertString("%8.3k", reduced));
    EXPECT_STREQ(reduced, "%k");
    EXPECT_FALSE(ReduceConvertString("%abcd", reduced));
}

// Scanning needs the whole text to match: literal text must be present, the value must fit the
// conversion's size (4294967296 fails %u), hex takes a "0x" prefix only with the '#' flag, and
// leading spaces are allowed under a width.
TEST(FieldFormat, ScansStrictly) {
    const struct {
        const char *Format;
        const char *Text;
        bool Ok;
        std::int64_t Value;
        // clang-format off
    } cases[] = {
        {"%u", "42", true, 42},          {"%u", "-1", false, 0},         {"%u", "4294967296", false, 0},
        {"%lu", "4294967295", true, 0xFFFFFFFF},                         {"%d", "-2147483648", true, -2147483648LL},
        {"%d", "2147483648", false, 0},  {"%d", "0x10", false, 0},       {"%d", "12a", false, 0},
        {"%d", "", false, 0},            {"%x", "ff", true, 255},        {"%x", "0xff", false, 0},
        {"%#x", "0xff", true, 255},      {"%hu", "65535", true, 65535},  {"%hu", "65536", false, 0},
        {"%hd", "-32768", true, -32768}, {"%08lx", "004c0000", true, 0x4c0000},
        {"id=%d", "id=7", true, 7},      {"id=%d", "7", false, 0},       {"%d", "+5", true, 5},
        {"%c", "Z", true, 'Z'},          {"%c", "ZZ", false, 0},         {"%5d", "   42", true, 42},
    };
    // clang-format on
    for (const auto &c : cases) {
        PrintSpec spec;
        ASSERT_TRUE(ParsePrintSpec(c.Format, spec));
        std::int64_t v = 0;
        // v is compared only for accepted cases; a refused text's value is not checked.
        EXPECT_EQ(ScanInteger(c.Text, std::strlen(c.Text), spec, v), c.Ok) << c.Format << " " << c.Text;
        if (c.Ok) {
            EXPECT_EQ(v, c.Value) << c.Format << " " << c.Text;
        }
    }
    // Doubles are decimal only: nan, inf, hex floats, a trailing character, an empty exponent, a
    // comma and the overflowing 1e999 are all refused.
    const struct {
        const char *Text;
        bool Ok;
        double Value;
    } doubles[] = {
        {"1.5", true, 1.5}, {"-0.25", true, -0.25}, {"1e3", true, 1000}, {"2.5E-02", true, 0.025},
        {".5", true, 0.5},  {"5.", true, 5},        {"nan", false, 0},   {"inf", false, 0},
        {"-inf", false, 0}, {"0x1p3", false, 0},    {"1.5x", false, 0},  {"", false, 0},
        {"1e", false, 0},   {"+2", true, 2},        {"1e999", false, 0}, {"1,5", false, 0},
    };
    for (const auto &c : doubles) {
        double v = 0;
        EXPECT_EQ(ParseDoubleText(c.Text, v), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(v, c.Value) << c.Text;
        }
    }
}

// The largest accepted text, 4294967.2959, cuts to 4294967295 ms, the top of the 32-bit range,
// while 4294967.296 goes past it; a negative text that cuts to 0 ms, such as -0.0004, gives 0, but
// -0.001 is refused.
TEST(FieldFormat, SecondsTextIsCutToWholeMilliseconds) {
    const struct {
        const char *Text;
        bool Ok;
        std::uint32_t Ms;
    } cases[] = {
        // Digits below the millisecond are cut, never rounded up.
        {"424126.0009", true, 424126000},
        {"12.9996", true, 12999},
        {"604799.9999", true, 604799999},
        {"0.0009999", true, 0},
        // Decimal text is taken as written: as binary doubles these fall just short.
        {"0.003", true, 3},
        {"1.005", true, 1005},
        {"0.009", true, 9},
        {"419192.035", true, 419192035},
        {"12.5", true, 12500},
        {"12", true, 12000},
        {"12.", true, 12000},
        {".5", true, 500},
        {"+1.5", true, 1500},
        {"00001.0010", true, 1001},
        {"1.5e3", true, 1500000},
        {"15E-1", true, 1500},
        {"1e-4", true, 0},
        {"0e99999999", true, 0},
        {"-0", true, 0},
        {"-0.0004", true, 0},
        // The 32-bit range of the milliseconds.
        {"4294967.2959", true, 4294967295u},
        {"4294967.296", false, 0},
        {"5e6", false, 0},
        {"-1", false, 0},
        {"-0.001", false, 0},
        {"+-1", false, 0},
        {"+-0.0004", true, 0},
        // No number.
        {"", false, 0},
        {"1.5x", false, 0},
        {"nan", false, 0},
        {"1e", false, 0},
        {".", false, 0},
    };
    for (const auto &c : cases) {
        // The result starts at 7 so a refused text can be shown to leave it untouched.
        std::uint32_t ms = 7;
        EXPECT_EQ(SecondsTextToMilliseconds(c.Text, std::strlen(c.Text), ms), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(ms, c.Ms) << c.Text;
        } else {
            EXPECT_EQ(ms, 7u) << c.Text << " leaves the result alone";
        }
    }
}

// The 8-byte array holds a TextBuffer of capacity 6, so bytes 6 and 7 show whether a write went
// past it.
TEST(FieldFormat, TextBufferNeverWritesPastItsCapacity) {
    char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    TextBuffer out(buffer, 6);
    const CLocaleScope locale;
    EXPECT_TRUE(out.Printf("%d", 12345));
    // After "12345", adding "12" would need 7 bytes; the write fails as a whole, sets the overflow
    // flag and leaves Size at 5.
    EXPECT_FALSE(out.Printf("%d", 12));
    EXPECT_TRUE(out.Overflowed());
    EXPECT_EQ(out.Size(), 5u);
    EXPECT_EQ(buffer[6], 'x');
    EXPECT_EQ(buffer[7], 'x');
    // Five characters in a capacity of exactly 5 are accepted with no overflow, so filling the
    // capacity completely is allowed.
    TextBuffer exact(buffer, 5);
    EXPECT_TRUE(exact.Printf("%s", "abcde"));
    EXPECT_FALSE(exact.Overflowed());
}

}  // namespace
}  // namespace melvane
