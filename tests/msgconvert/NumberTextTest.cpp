// The number printing and scanning the codecs do without printf and strtod, checked against
// printf itself (and the strict scan it replaced) over large tables of values: every output
// byte of a log line comes from here, so equality is tested, not assumed.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "msgconvert/CRC32.h"
#include "msgconvert/FieldFormat.h"

namespace melvane {
namespace {

// Hand-picked values where printing goes wrong most easily: signed zeros, halves that tie when
// rounded to few decimals, values like 999999.9999995 whose rounding carries into a new leading
// digit, powers of ten around 2^64, integers past 2^53, the limits of double and float,
// subnormals, infinities, NaNs of both signs and floats widened to double.
std::vector<double> EdgeDoubles() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> v = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             0.5,
                             1.5,
                             2.5,
                             -2.5,
                             0.125,
                             0.375,
                             1.0625,
                             0.05,
                             0.15,
                             0.25,
                             0.35,
                             1e-9,
                             -1e-9,
                             9.5,
                             99.5,
                             0.0005,
                             0.0015,
                             1165.383,
                             20000000.125,
                             -3.5,
                             123456789.123456789,
                             9.9999995,
                             0.9999999999,
                             999999.9999995,
                             1e15,
                             1e16,
                             1e17,
                             1e18,
                             1e19,
                             1e20,
                             1e22,
                             1e23,
                             1.8446744073709552e19,
                             9.2233720368547758e18,
                             4503599627370496.5,
                             9007199254740993.0,
                             DBL_MAX,
                             -DBL_MAX,
                             DBL_MIN,
                             DBL_TRUE_MIN,
                             -DBL_TRUE_MIN,
                             DBL_EPSILON,
                             FLT_MAX,
                             FLT_MIN,
                             inf,
                             -inf,
                             nan,
                             -nan,
                             static_cast<double>(1.1f),
                             static_cast<double>(0.1f),
                             static_cast<double>(-2.675f),
                             2.675,
                             1.005,
                             1e-300,
                             1e300,
                             5e-324,
                             4.35,
                             0.045,
                             1e-5,
                             123.0};
    // Exact ties at many decimal places: k / 2^j.
    for (int j = 1; j <= 12; ++j)
        for (int k = -40; k <= 40; k += 3) v.push_back(static_cast<double>(k) / std::ldexp(1.0, j));
    // The tie loop adds 27 values of k (-40, -37, …, 38) for each of 12 values of j. Each k / 2^j
    // has at most j binary places, so its decimal form ends after j digits: -37 / 2 = -18.5 lies
    // exactly halfway at zero decimals.
    return v;
}

// The edge values plus 4200 generated ones (600 + 3000 + 600). The seed is fixed, so a mismatch
// repeats on every run with the same values.
std::vector<double> TableOfDoubles() {
    std::vector<double> v = EdgeDoubles();
    std::mt19937_64 rng(20240611);
    // Any bit pattern: every exponent, subnormals, NaNs with payloads.
    for (int i = 0; i < 600; ++i) {
        // memcpy reinterprets the 64 random bits without breaking aliasing rules. About one
        // pattern in 2048 has an all-ones exponent and becomes an infinity or a NaN.
        const std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        v.push_back(d);
    }
    // Values of the sizes logs hold, and floats widened as the writer widens them.
    std::uniform_real_distribution<double> mantissa(-10, 10);
    // Each draw is pushed twice, once as drawn and once rounded to float and widened back. So the
    // 1500 draws add 3000 values, from tiny fractions up to about 1e21.
    std::uniform_int_distribution<int> exponent(-12, 20);
    for (int i = 0; i < 1500; ++i) {
        const double d = mantissa(rng) * std::pow(10.0, exponent(rng));
        v.push_back(d);
        v.push_back(static_cast<double>(static_cast<float>(d)));
    }
    // Decimals as the receiver prints them, read back.
    for (int i = 0; i < 600; ++i) {
        // A whole number from -10^12 to 10^12 divided by 10^0 to 10^11, e.g. 1234567 / 10^3 =
        // 1234.567: short decimals that a double only approximates.
        const double d = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000000001) - 1000000000000) /
                         std::pow(10.0, static_cast<double>(rng() % 12));
        v.push_back(d);
    }
    return v;
}

// n counts the characters written without the terminating zero. The longest text used here,
// DBL_MAX with 99 decimals, is about 410 characters.
std::string Printed(const char *format, double value) {
    char buffer[2048];
    const int n = std::snprintf(buffer, sizeof buffer, format, value);
    return std::string(buffer, static_cast<std::size_t>(n));
}

// The CLocaleScope is built before print runs, so it holds for the whole call. An overflow is
// flagged here because an overflowed buffer reports size 0, which would otherwise read as merely
// wrong text.
template <class F>
std::string Text(F print) {
    std::vector<char> buffer(2048);
    TextBuffer out(buffer.data(), buffer.size());
    const CLocaleScope locale;
    print(out);
    EXPECT_FALSE(out.Overflowed());
    return std::string(buffer.data(), out.Size());
}

std::vector<int> Precisions() {
    std::vector<int> p;
    for (int i = 0; i <= 20; ++i) p.push_back(i);
    for (int i : {25, 30, 40, 50, 60, 70, 80, 90, 99}) p.push_back(i);
    return p;
}

// "%%" puts a literal percent, so p = 7 builds "%.7f" and "%.7e". 16 bytes hold the longest,
// "%.99e". Each precision runs over the whole table through PutFixed and PutExponent.
TEST(NumberText, FixedAndExponentAsPrintfPrintsThem) {
    const auto values = TableOfDoubles();
    int mismatches = 0;
    for (const int p : Precisions()) {
        char fixed[16], exponent[16];
        std::snprintf(fixed, sizeof fixed, "%%.%df", p);
        std::snprintf(exponent, sizeof exponent, "%%.%de", p);
        for (const double v : values) {
            const std::string f = Text([&](TextBuffer &out) { PutFixed(out, v, p); });
            const std::string e = Text([&](TextBuffer &out) { PutExponent(out, v, p); });
            // The increment runs only when the texts differ, so mismatches counts every difference
            // but only the first nine are reported. The final check then fails with the full
            // count.
            if (f != Printed(fixed, v) && ++mismatches < 10) ADD_FAILURE() << fixed << " of " << v << ": " << f;
            if (e != Printed(exponent, v) && ++mismatches < 10) ADD_FAILURE() << exponent << " of " << v << ": " << e;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// ASSERT_TRUE ends the test if a format does not parse. PrintFloat must accept every value and
// match printf, including widths, flags, %g, %E and %F.
TEST(NumberText, FloatConversionsOfTheDefinitionsAsPrintfPrintsThem) {
    // The forms the definitions use, and some they might: each with and without 'l'.
    const char *formats[] = {"%.3f",   "%.3lf", "%.1f",   "%.4f",   "%.4lf", "%.6lf",  "%.9lf", "%.11lf",  "%.1lf",
                             "%.5lf",  "%.8lf", "%.9f",   "%lf",    "%f",    "%e",     "%.9le", "%.7le",   "%.15le",
                             "%.16le", "%.8le", "%.10le", "%.5le",  "%.6le", "%10.3f", "%5.1e", "%12.9lf", "%1.0f",
                             "%-8.2f", "%+.3f", "% .2e",  "%08.3f", "%#.0f", "%g",     "%.12G", "%E",      "%F"};
    const auto values = TableOfDoubles();
    int mismatches = 0;
    for (const char *format : formats) {
        PrintSpec spec;
        ASSERT_TRUE(ParsePrintSpec(format, spec)) << format;
        for (const double v : values) {
            const std::string text = Text([&](TextBuffer &out) { EXPECT_TRUE(PrintFloat(out, spec, v)); });
            if (text != Printed(format, v) && ++mismatches < 10) ADD_FAILURE() << format << " of " << v << ": " << text;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The float rule as it was written over printf: the reference the rule must keep matching.
std::string RuleByPrintf(double value, int width, int precision) {
    // Zero prints fixed with precision decimals. Width and precision both zero give fixed with one
    // decimal. A magnitude above 10^width gives exponent form with width + precision - 1 decimals,
    // and one below 10^-width gives exponent form with precision decimals; anything else prints
    // fixed. For width 3, precision 2: 12345 gives "1.2345e+04", 0.0001 gives "1.00e-04", and 5
    // gives "5.00". A NaN fails every comparison and so always prints fixed.
    const double magnitude = std::fabs(value);
    int decimals;
    char kind;
    if (value == 0) {
        decimals = precision;
        kind = 'f';
    } else if (width == 0 && precision == 0) {
        decimals = 1;
        kind = 'f';
    } else if (magnitude > std::pow(10.0, width)) {
        decimals = width + precision - 1;
        kind = 'e';
    } else if (magnitude < std::pow(10.0, -width)) {
        decimals = precision;
        kind = 'e';
    } else {
        decimals = precision;
        kind = 'f';
    }
    if (decimals < 0) decimals = 0;
    char buffer[2048];
    const int n = kind == 'f' ? std::snprintf(buffer, sizeof buffer, "%0.*f", decimals, value)
                              : std::snprintf(buffer, sizeof buffer, "%0.*e", decimals, value);
    return std::string(buffer, static_cast<std::size_t>(n));
}

// There are 27 widths (0 to 19, then 20, 33, …, 98) and 16 precisions (0 to 11, then 12, 41, 70,
// 99). The extra exponents of -25 to 25 cross 10^width and 10^-width for the smaller widths.
TEST(NumberText, FloatRuleAsPrintfPrintsIt) {
    auto values = EdgeDoubles();
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    std::uniform_int_distribution<int> exponent(-25, 25);
    for (int i = 0; i < 300; ++i) values.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
    int mismatches = 0;
    for (int width = 0; width <= 99; width += (width < 20 ? 1 : 13))
        for (int precision = 0; precision <= 99; precision += (precision < 12 ? 1 : 29))
            for (const double v : values) {
                const std::string text =
                    Text([&](TextBuffer &out) { EXPECT_TRUE(PrintFloatRule(out, v, width, precision)); });
                if (text != RuleByPrintf(v, width, precision) && ++mismatches < 10)
                    ADD_FAILURE() << "width " << width << ", precision " << precision << ", " << v << ": " << text;
            }
    EXPECT_EQ(mismatches, 0);
}

// printf of an integer conversion, as the writer cuts the value to the conversion's width: the
// length modifiers go, the value goes in as an int or an unsigned int.
std::string IntegerByPrintf(const char *format, std::int64_t value) {
    // The reference follows the writer's own steps: parse, FixIntegerCode, cut the value, then
    // print. Every h, l and L is dropped so snprintf gets exactly an int or an unsigned int; "%3hu
    // m" becomes "%3u m".
    PrintSpec spec;
    EXPECT_TRUE(ParsePrintSpec(format, spec));
    FixIntegerCode(spec);
    std::string plain;
    for (const char *p = format; *p != '\0'; ++p)
        if (*p != 'h' && *p != 'l' && *p != 'L') plain += *p;
    // The comparison treats "%id" as one conversion, while printf would read %i followed by a
    // literal d. So the reference turns its first occurrence into "%d".
    if (plain.find("%id") != std::string::npos) plain.replace(plain.find("%id"), 3, "%d");
    char buffer[256];
    int n;
    const std::int64_t cut = CutToConversion(spec, value);
    // The cast to uint32_t keeps the low 32 bits of the cut value, so a cut of -1 prints as
    // "ffffffff" under %x.
    if (spec.Conversion == 'c' || !spec.IsSigned())
        n = std::snprintf(buffer, sizeof buffer, plain.c_str(), static_cast<unsigned>(static_cast<std::uint32_t>(cut)));
    else
        n = std::snprintf(buffer, sizeof buffer, plain.c_str(), static_cast<int>(cut));
    return std::string(buffer, static_cast<std::size_t>(n));
}

// The values cover the edges of the 8-, 16- and 32-bit ranges, some values beyond 32 bits, and a
// character for %c. They also include 800 random values: full 64-bit patterns and numbers from
// -50000 to 49999. FixIntegerCode is applied here just as in IntegerByPrintf.
TEST(NumberText, IntegerConversionsAsPrintfPrintsThem) {
    const char *formats[] = {"%d",      "%ld",  "%i",    "%id",  "%u",      "%lu",   "%hu",  "%hd",  "%hhd",
                             "%hhu",    "%x",   "%X",    "%lx",  "%08lx",   "%08X",  "%04X", "%02x", "%04x",
                             "%016llx", "%o",   "%5d",   "%-4u", "%05d",    "%-05d", "%+d",  "% d",  "%#x",
                             "%#o",     "%.3d", "%8.4x", "%c",   "id=%d%%", "%3hu m"};
    std::vector<std::int64_t> values = {
        0,        1,          -1,    7,         9,      10,         255,        256,        -128,        -129,
        32767,    32768,      65535, 65536,     -32768, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x100000000, -0x80000000LL,
        0x4c0020, 0xABCDEF12, 'Q',   1000000000};
    std::mt19937_64 rng(3);
    for (int i = 0; i < 400; ++i) {
        values.push_back(static_cast<std::int64_t>(rng()));
        values.push_back(static_cast<std::int64_t>(rng() % 100000) - 50000);
    }
    int mismatches = 0;
    for (const char *format : formats) {
        PrintSpec spec;
        ASSERT_TRUE(ParsePrintSpec(format, spec)) << format;
        FixIntegerCode(spec);
        for (const std::int64_t v : values) {
            const std::string text = Text([&](TextBuffer &out) { EXPECT_TRUE(PrintInteger(out, spec, v)); });
            if (text != IntegerByPrintf(format, v) && ++mismatches < 10)
                ADD_FAILURE() << format << " of " << v << ": " << text;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Width 0 adds no padding, and a value longer than the width is not cut: 0xFF at width 8 prints
// "000000ff", 0x12345 at width 2 prints "12345". Shifting by 0 to 31 bits gives values of every
// bit length.
TEST(NumberText, DecimalAndHexadecimalAsPrintfPrintsThem) {
    std::vector<std::uint32_t> values = {0, 1, 9, 10, 15, 16, 255, 256, 4095, 65535, 65536, 0x7FFFFFFF, 0xFFFFFFFF};
    std::mt19937 rng(11);
    for (int i = 0; i < 500; ++i) values.push_back(static_cast<std::uint32_t>(rng() >> (rng() % 32)));
    char expected[32];
    for (const std::uint32_t v : values) {
        std::snprintf(expected, sizeof expected, "%u", v);
        EXPECT_EQ(Text([&](TextBuffer &out) { PutDecimal(out, v); }), expected);
        for (const int width : {0, 1, 2, 4, 8}) {
            std::snprintf(expected, sizeof expected, "%0*x", width, v);
            EXPECT_EQ(Text([&](TextBuffer &out) { PutHex(out, v, width); }), expected) << width;
        }
    }
}

// The TextBuffer is told 6 of the 8 bytes. After "ab", 4 bytes remain for the 8 characters of
// "%08lx", so nothing is written and every later byte keeps its '.'. The second buffer has room
// for 4 and "12345.678" needs 9, so it overflows and reads size 0.
TEST(NumberText, APrintThatDoesNotFitWritesNothing) {
    // As printf into the remaining room did: the text goes in whole or not at all.
    PrintSpec spec;
    ASSERT_TRUE(ParsePrintSpec("%08lx", spec));
    char buffer[8] = {'.', '.', '.', '.', '.', '.', '.', '.'};
    TextBuffer out(buffer, 6);
    out.Put("ab");
    EXPECT_FALSE(PrintInteger(out, spec, 0x1234));
    EXPECT_EQ(out.Size(), 2u);
    EXPECT_EQ(std::string(buffer, 8), "ab......");
    TextBuffer small(buffer, 4);
    PutFixed(small, 12345.678, 3);
    EXPECT_TRUE(small.Overflowed());
    EXPECT_EQ(small.Size(), 0u);
}

// The strict scan of a decimal fraction as it was: its grammar checked, then from_chars.
bool DoubleByFromChars(const std::string &text, double &value) {
    // One '+' is skipped because from_chars reads a leading '-' but not a '+'. A digit must appear
    // before or after the point, an exponent needs a digit, and nothing may follow. So ".5" and
    // "1." pass, "." and "1e" fail, and "+-1" reads as -1.
    const char *p = text.c_str();
    if (*p == '+') ++p;
    const char *start = p;
    if (*p == '-') ++p;
    std::size_t digits = 0;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
    }
    if (digits == 0) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!(*p >= '0' && *p <= '9')) return false;
        while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p != '\0') return false;
    double v = 0;
    const auto result = std::from_chars(start, p, v);
    // A magnitude too large for double, such as "1e309", gets an error code from from_chars. On
    // any refusal, value is left as it was.
    if (result.ec != std::errc() || result.ptr != p || !std::isfinite(v)) return false;
    value = v;
    return true;
}

TEST(NumberText, DecimalFractionsScanAsFromCharsReadsThem) {
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "+0",
                                      "0.0",
                                      "-0.000",
                                      "1.",
                                      ".5",
                                      "-.5",
                                      "1e5",
                                      "1E-5",
                                      "1e+22",
                                      "1e23",
                                      "1e-22",
                                      "1e-23",
                                      "9007199254740993",
                                      "9007199254740992",
                                      "4.35",
                                      "0.045",
                                      "123456789012345678",
                                      "1234567890123456789",
                                      "12345678901234567890",
                                      "1e308",
                                      "1e309",
                                      "-1e309",
                                      "4.9e-324",
                                      "1e-400",
                                      "2.2250738585072014e-308",
                                      "",
                                      "-",
                                      "+",
                                      ".",
                                      "e5",
                                      "1e",
                                      "1e+",
                                      "--1",
                                      "+-1",
                                      "1.2.3",
                                      " 1",
                                      "1 ",
                                      "nan",
                                      "inf",
                                      "0x10",
                                      "1,5",
                                      "00000000000000000000001.5",
                                      "1.00000000000000000000000000001",
                                      "0.1e1000000",
                                      "1e0000000000001",
                                      "3.4028235e38",
                                      "1165.383",
                                      "20000000.125",
                                      "-12345678.12345678"};
    std::mt19937_64 rng(5);
    char buffer[64];
    for (int i = 0; i < 20000; ++i) {
        // Printed values, as lines hold them, and random digit strings.
        double d;
        const std::uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
        const int precision = static_cast<int>(rng() % 20);
        // Three kinds take turns: a random bit pattern in exponent form (including inf and nan), a
        // whole number below 10^11 divided by 1000 in fixed form, and a composed
        // "[-]digits.digitse±exp". Each is under 30 characters.
        if (i % 3 == 0)
            std::snprintf(buffer, sizeof buffer, "%.*e", precision, d);
        else if (i % 3 == 1)
            std::snprintf(buffer, sizeof buffer, "%.*f", precision,
                          static_cast<double>(static_cast<std::int64_t>(rng() % 100000000000)) / 1000.0);
        else
            std::snprintf(buffer, sizeof buffer, "%s%llu.%llue%d", rng() % 2 ? "-" : "",
                          static_cast<unsigned long long>(rng() % 100000000000000ull),
                          static_cast<unsigned long long>(rng() % 1000000), static_cast<int>(rng() % 60) - 30);
        texts.push_back(buffer);
    }
    int mismatches = 0;
    for (const auto &text : texts) {
        // Both start equal, so the copies below never read an unset double. Comparing bit patterns
        // rather than using == makes 0 against -0 count as a mismatch.
        double expected = 12345, actual = 12345;
        const bool ok = DoubleByFromChars(text, expected);
        const bool got = ParseDoubleText(text.c_str(), actual);
        std::uint64_t a, b;
        std::memcpy(&a, &expected, 8);
        std::memcpy(&b, &actual, 8);
        if ((ok != got || (ok && a != b)) && ++mismatches < 10) ADD_FAILURE() << '"' << text << '"';
    }
    EXPECT_EQ(mismatches, 0);
}

// Each case gives a base and an inclusive limit, and the value is checked only when the scan
// accepts. One past the 64-bit maximum must be refused rather than wrap around.
TEST(NumberText, UnsignedScanKeepsToItsLimit) {
    struct Case {
        const char *Text;
        int Base;
        std::uint64_t Max;
        bool Ok;
        std::uint64_t Value;
        // clang-format off
    } cases[] = {
        {"5", 10, 5, true, 5},         {"7", 10, 5, false, 0},  // a digit above a limit below ten
        {"9", 10, 0, false, 0},        {"0", 10, 0, true, 0},
        {"10", 10, 9, false, 0},       {"255", 10, 255, true, 255},
        {"256", 10, 255, false, 0},    {"ff", 16, 255, true, 255},
        {"100", 16, 255, false, 0},    {"f", 16, 9, false, 0},
        {"4294967295", 10, 0xFFFFFFFF, true, 0xFFFFFFFF},
        {"4294967296", 10, 0xFFFFFFFF, false, 0},
        {"18446744073709551615", 10, ~std::uint64_t{0}, true, ~std::uint64_t{0}},
        {"18446744073709551616", 10, ~std::uint64_t{0}, false, 0},
        {"", 10, 9, false, 0},         {"1a", 10, 99, false, 0},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::uint64_t v = 0;
        EXPECT_EQ(ParseUnsignedText(c.Text, c.Base, c.Max, v), c.Ok) << c.Text << " up to " << c.Max;
        if (c.Ok) {
            EXPECT_EQ(v, c.Value) << c.Text;
        }
    }
}

TEST(NumberText, CrcOfEveryLengthAndAlignmentAsBytewise) {
    std::mt19937 rng(17);
    std::vector<std::uint8_t> bytes(300);
    for (auto &b : bytes) b = static_cast<std::uint8_t>(rng());
    // One bit at a time, least significant first: each byte is xored into the low end and shifted
    // out bit by bit, xoring the polynomial when a 1 leaves. The start value goes in and the
    // register comes out with no inversion.
    auto bytewise = [](std::size_t count, std::uint32_t crc, const std::uint8_t *p) {
        for (std::size_t i = 0; i < count; ++i) {
            crc ^= p[i];
            for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        return crc;
    };
    // Offsets 0 to 7 move the block's start through eight consecutive addresses. Each length up to
    // 200 - offset is tried with three start values, and ASSERT_EQ stops at the first difference.
    for (std::size_t offset = 0; offset < 8; ++offset)
        for (std::size_t count = 0; count + offset <= 200; ++count)
            for (const std::uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u})
                ASSERT_EQ(CRC32::CalculateBlockCRC32(count, start, bytes.data() + offset),
                          bytewise(count, start, bytes.data() + offset))
                    << "offset " << offset << ", count " << count;
    // Long blocks, as frames and lines are, at every alignment.
    std::vector<std::uint8_t> longer(46200);
    for (auto &b : longer) b = static_cast<std::uint8_t>(rng());
    for (std::size_t offset = 0; offset < 16; ++offset)
        for (const std::size_t count : {255u, 256u, 257u, 511u, 1000u, 1576u, 2048u, 4099u, 10240u, 46084u})
            ASSERT_EQ(CRC32::CalculateBlockCRC32(count, 0, longer.data() + offset),
                      bytewise(count, 0, longer.data() + offset))
                << "offset " << offset << ", count " << count;
    // The check value of the reflected polynomial without final inversion.
    const char *nine = "123456789";
    // Presetting all ones and inverting afterwards, here on the caller's side, supplies the
    // inversions the raw function leaves out.
    EXPECT_EQ(~CRC32::CalculateBlockCRC32(9, 0xFFFFFFFFu, nine), 0xCBF43926u);
}

}  // namespace
}  // namespace melvane
