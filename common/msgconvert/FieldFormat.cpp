/*
 * Formats and parses single printf-style field values for message text. ParsePrintSpec splits a
 * format into a literal prefix, one conversion and a literal suffix. The Print functions write
 * prefix, value and suffix into a fixed TextBuffer, and the Scan and Parse functions strip the
 * same literals from a field and convert what remains. TextBuffer sets a flag instead of writing
 * past its end, so callers chain writes and check Overflowed once at the end. CLocaleScope puts
 * the thread in the C locale for its lifetime, and the integer helpers load and store
 * little-endian values and cut them to a conversion's length modifier.
 */
#include "common/msgconvert/FieldFormat.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace melvane {
namespace {

locale_t CLocale() {
    // The C locale is created once on first use and kept for the rest of the process.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // 99 is above any base, so a non-digit fails the d >= base test in ParseUnsignedText.
    return 99;
}

// Builds the format snprintf receives: flags, width, precision, length and conversion only;
// the literal text around it is written separately.
void BuildConversion(const PrintSpec &spec, const char *length, char conversion, char (&format)[32]) {
    char *p = format;
    *p++ = '%';
    for (const char *f = spec.Flags; *f != '\0'; ++f) *p++ = *f;
    // Width and precision come from at most two digits each, so they fit.
    if (spec.Width >= 0) p += std::snprintf(p, 4, "%d", spec.Width);
    if (spec.Precision >= 0) {
        *p++ = '.';
        p += std::snprintf(p, 4, "%d", spec.Precision);
    }
    // Every caller in this file passes an empty length modifier, since values are promoted to int,
    // unsigned or double before printing.
    for (const char *l = length; *l != '\0'; ++l) *p++ = *l;
    *p++ = conversion;
    *p = '\0';
}

// Matches the literal prefix and suffix of spec around a field; the value's text is copied
// into inner.
bool StripLiterals(const char *text, const PrintSpec &spec, char *inner, std::size_t innerSize) {
    // The prefix is matched at the start and the suffix at the end, each counting "%%" as one
    // character. E.g. spec "x=%d m" against "x= 42 m" gives inner " 42", trimmed to "42".
    const std::size_t length = std::strlen(text);
    // Literal text of a format holds "%%" for one '%'.
    auto matches = [](const char *field, const char *literal, std::size_t literalLength, std::size_t &used) {
        std::size_t f = 0;
        for (std::size_t i = 0; i < literalLength; ++i) {
            if (literal[i] == '%' && i + 1 < literalLength && literal[i + 1] == '%') ++i;
            if (field[f] != literal[i]) return false;
            ++f;
        }
        used = f;
        return true;
    };
    std::size_t prefixUsed = 0;
    if (!matches(text, spec.Prefix, spec.PrefixLength, prefixUsed)) return false;
    std::size_t suffixChars = 0;
    for (std::size_t i = 0; i < spec.SuffixLength; ++i) {
        if (spec.Suffix[i] == '%' && i + 1 < spec.SuffixLength && spec.Suffix[i + 1] == '%') ++i;
        ++suffixChars;
    }
    // Prefix and suffix may not overlap in the field text.
    if (prefixUsed + suffixChars > length) return false;
    std::size_t suffixUsed = 0;
    if (!matches(text + length - suffixChars, spec.Suffix, spec.SuffixLength, suffixUsed)) return false;
    const std::size_t innerLength = length - prefixUsed - suffixChars;
    // Inner text longer than the caller's buffer fails rather than being cut.
    if (innerLength + 1 > innerSize) return false;
    std::memcpy(inner, text + prefixUsed, innerLength);
    inner[innerLength] = '\0';
    // Padding of a width may put blanks between the literal text and the value.
    char *start = inner;
    while (*start == ' ') ++start;
    std::size_t n = std::strlen(start);
    while (n > 0 && start[n - 1] == ' ') --n;
    std::memmove(inner, start, n);
    inner[n] = '\0';
    return true;
}

}  // namespace

CLocaleScope::CLocaleScope() : Previous(uselocale(CLocale())) {}
CLocaleScope::~CLocaleScope() { uselocale(static_cast<locale_t>(Previous)); }

void TextBuffer::Put(const char *text) { Put(text, std::strlen(text)); }

// A write that does not fit writes nothing and sets Overflow, while later smaller writes can still
// succeed.
void TextBuffer::Put(const char *text, std::size_t count) {
    if (count > Room()) {
        Overflow = true;
        return;
    }
    std::memcpy(Buffer + Length, text, count);
    Length += count;
}

bool TextBuffer::Printf(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    const bool ok = VPrintf(format, args);
    va_end(args);
    return ok;
}

// With at least 512 bytes of room, vsnprintf writes in place, and a length reaching room counts as
// overflow because the terminator needs a byte. With less room the text is formatted into a local
// buffer and copied only if it fits room without a terminator, so a failed write leaves Buffer
// untouched.
bool TextBuffer::VPrintf(const char *format, std::va_list args) {
    const std::size_t room = Room();
    // One more than the room, so that a text that just fits is not taken for a cut one.
    char local[512];
    int n;
    if (room >= sizeof local) {
        n = std::vsnprintf(Buffer + Length, room, format, args);
        if (n < 0 || static_cast<std::size_t>(n) >= room) {
            Overflow = true;
            return false;
        }
    } else {
        n = std::vsnprintf(local, sizeof local, format, args);
        if (n < 0 || static_cast<std::size_t>(n) > room || static_cast<std::size_t>(n) >= sizeof local) {
            Overflow = true;
            return false;
        }
        std::memcpy(Buffer + Length, local, static_cast<std::size_t>(n));
    }
    Length += static_cast<std::size_t>(n);
    return true;
}

// 'c' counts as an integer conversion.
bool PrintSpec::IsInteger() const { return Conversion != 0 && std::strchr("diouxXc", Conversion) != nullptr; }
bool PrintSpec::IsFloat() const { return Conversion != 0 && std::strchr("fFeEgG", Conversion) != nullptr; }

// Accepts exactly one conversion, treating "%%" anywhere as literal: flags from "-+ #0", up to two
// width digits, up to two precision digits, hh or h (recorded in LengthBits) or l, ll, L
// (skipped), then one of "diouxXcfFeEgGs". E.g. "Temp %5.2f C" gives Width 5, Precision 2,
// Conversion 'f', prefix "Temp " and suffix " C". No conversion, a second conversion, a third
// digit or an unknown letter returns false.
bool ParsePrintSpec(const char *format, PrintSpec &spec) {
    spec = PrintSpec{};
    if (format == nullptr) return false;
    const char *p = format;
    const char *conversionStart = nullptr;
    const char *conversionEnd = nullptr;
    while (*p != '\0') {
        if (*p != '%') {
            ++p;
            continue;
        }
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        if (conversionStart != nullptr) return false;  // a second conversion
        conversionStart = p++;
        std::size_t flags = 0;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
            // Flags keeps one byte for its terminator.
            if (flags + 1 >= sizeof spec.Flags) return false;
            spec.Flags[flags++] = *p++;
        }
        if (IsDigit(*p)) {
            spec.Width = 0;
            for (int digits = 0; IsDigit(*p); ++digits, ++p) {
                if (digits == 2) return false;
                spec.Width = spec.Width * 10 + (*p - '0');
            }
        }
        if (*p == '.') {
            ++p;
            // A '.' with no digits gives precision 0, as in printf.
            spec.Precision = 0;
            for (int digits = 0; IsDigit(*p); ++digits, ++p) {
                if (digits == 2) return false;
                spec.Precision = spec.Precision * 10 + (*p - '0');
            }
        }
        if (p[0] == 'h' && p[1] == 'h') {
            spec.LengthBits = 8;
            p += 2;
        } else if (p[0] == 'h') {
            spec.LengthBits = 16;
            ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            // ll, l and L are skipped and leave LengthBits unchanged.
            p += 2;
        } else if (p[0] == 'l' || p[0] == 'L') {
            ++p;
        }
        if (*p == '\0' || std::strchr("diouxXcfFeEgGs", *p) == nullptr) return false;
        spec.Conversion = *p++;
        conversionEnd = p;
    }
    if (conversionStart == nullptr) return false;
    spec.Prefix = format;
    spec.PrefixLength = static_cast<std::size_t>(conversionStart - format);
    spec.Suffix = conversionEnd;
    spec.SuffixLength = std::strlen(conversionEnd);
    return true;
}

namespace {
// Writes literal format text with each "%%" reduced to one '%'.
void PutLiteral(TextBuffer &out, const char *text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '%' && i + 1 < length && text[i + 1] == '%') ++i;
        out.Put(text[i]);
    }
}
}  // namespace

// Cuts the value to LengthBits before printing, e.g. 200 under "%hhd" prints -56 and 70000 under
// "%hu" prints 4464. For 'c' the low byte is printed as a character.
bool PrintInteger(TextBuffer &out, const PrintSpec &spec, std::int64_t value) {
    if (!spec.IsInteger()) return false;
    char format[32];
    PutLiteral(out, spec.Prefix, spec.PrefixLength);
    if (spec.Conversion == 'c') {
        BuildConversion(spec, "", 'c', format);
        out.Printf(format, static_cast<int>(static_cast<unsigned char>(value)));
    } else if (spec.IsSigned()) {
        // Promoting the cut value to int prints the same as a short or char argument would.
        int v;
        if (spec.LengthBits == 8)
            v = static_cast<signed char>(value);
        else if (spec.LengthBits == 16)
            v = static_cast<short>(value);
        else
            v = static_cast<std::int32_t>(value);
        BuildConversion(spec, "", spec.Conversion, format);
        out.Printf(format, v);
    } else {
        unsigned v;
        if (spec.LengthBits == 8)
            v = static_cast<unsigned char>(value);
        else if (spec.LengthBits == 16)
            v = static_cast<unsigned short>(value);
        else
            v = static_cast<std::uint32_t>(value);
        BuildConversion(spec, "", spec.Conversion, format);
        out.Printf(format, v);
    }
    PutLiteral(out, spec.Suffix, spec.SuffixLength);
    return !out.Overflowed();
}

// The value is always passed as a double, whatever length modifier the spec had.
bool PrintFloat(TextBuffer &out, const PrintSpec &spec, double value) {
    if (!spec.IsFloat()) return false;
    char format[32];
    BuildConversion(spec, "", spec.Conversion, format);
    PutLiteral(out, spec.Prefix, spec.PrefixLength);
    out.Printf(format, value);
    PutLiteral(out, spec.Suffix, spec.SuffixLength);
    return !out.Overflowed();
}

// Keeps only '%' and letters, dropping flags, digits and '.', so "%5.2lf" reduces to "%lf". More
// than four kept characters returns false, and a null convert gives an empty result.
bool ReduceConvertString(const char *convert, char (&reduced)[8]) {
    std::size_t n = 0;
    for (const char *p = convert; p != nullptr && *p != '\0'; ++p) {
        if (*p != '%' && !IsLetter(*p)) continue;
        if (n == 4) return false;
        reduced[n++] = *p;
    }
    reduced[n] = '\0';
    return true;
}

// Takes up to two digits just before the first '.' as the width and up to two after it as the
// precision, both 0 when there is no '.'. E.g. "%12.3lk" gives 12 and 3.
void GetWidthPrecision(const char *convert, int &width, int &precision) {
    width = 0;
    precision = 0;
    const char *dot = convert != nullptr ? std::strchr(convert, '.') : nullptr;
    if (dot == nullptr) return;
    // The digits just before the '.', at most two.
    const char *w = dot;
    while (w > convert && IsDigit(w[-1]) && dot - w < 2) --w;
    for (; w < dot; ++w) width = width * 10 + (*w - '0');
    const char *p = dot + 1;
    for (int digits = 0; digits < 2 && IsDigit(*p); ++digits, ++p) precision = precision * 10 + (*p - '0');
}

bool PrintFloatRule(TextBuffer &out, double value, int width, int precision) {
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
    return kind == 'f' ? out.Printf("%0.*f", decimals, value) : out.Printf("%0.*e", decimals, value);
}

// Accepts only digits of the base, with no sign, blank or prefix, and fails before v*base+d would
// exceed maxValue. E.g. "256" with maxValue 255 fails at 25 > (255-6)/10.
bool ParseUnsignedText(const char *text, int base, std::uint64_t maxValue, std::uint64_t &value) {
    if (text == nullptr || *text == '\0') return false;
    std::uint64_t v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        const int d = DigitValue(*p);
        if (d >= base) return false;
        if (v > (maxValue - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    value = v;
    return true;
}

// The magnitude limit for negatives is -(minValue+1)+1, so the smallest value's magnitude (128 for
// -128) is found without int64 overflow, and the value is rebuilt the same way. "-0" gives 0.
bool ParseSignedText(const char *text, std::int64_t minValue, std::int64_t maxValue, std::int64_t &value) {
    if (text == nullptr) return false;
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    std::uint64_t magnitude;
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(minValue + 1)) + 1 : static_cast<std::uint64_t>(maxValue);
    if (!ParseUnsignedText(text, 10, limit, magnitude)) return false;
    value = negative ? -static_cast<std::int64_t>(magnitude - 1) - 1 : static_cast<std::int64_t>(magnitude);
    if (negative && magnitude == 0) value = 0;
    return value >= minValue && value <= maxValue;
}

// The whole text must be a plain decimal: optional sign, digits with an optional '.', and an
// optional exponent. Hexadecimal, "inf", "nan", blanks and trailing text are refused before
// from_chars runs, and results that are not finite fail too.
bool ParseDoubleText(const char *text, double &value) {
    if (text == nullptr) return false;
    const char *p = text;
    if (*p == '+') ++p;  // from_chars takes a '-' only
    const char *start = p;
    if (*p == '-') ++p;
    std::size_t digits = 0;
    while (IsDigit(*p)) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (IsDigit(*p)) ++p, ++digits;
    }
    if (digits == 0) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!IsDigit(*p)) return false;
        while (IsDigit(*p)) ++p;
    }
    if (*p != '\0') return false;
    double v = 0;
    const auto result = std::from_chars(start, p, v);
    if (result.ec != std::errc() || result.ptr != p || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// Reverses PrintInteger for one field. After the literals are stripped, 'c' takes exactly one
// character and signed conversions take decimal within the range of LengthBits. Unsigned ones take
// base 16 for x or X (allowing "0x" under the '#' flag), 8 for o and 10 otherwise, so "256" fails
// under "%hhu".
bool ScanInteger(const char *text, const PrintSpec &spec, std::int64_t &value) {
    char inner[64];
    if (!spec.IsInteger() || !StripLiterals(text, spec, inner, sizeof inner)) return false;
    if (spec.Conversion == 'c') {
        if (std::strlen(inner) != 1) return false;
        value = static_cast<unsigned char>(inner[0]);
        return true;
    }
    const int bits = spec.LengthBits;
    if (spec.IsSigned()) {
        const std::int64_t maxValue = (std::int64_t{1} << (bits - 1)) - 1;
        return ParseSignedText(inner, -maxValue - 1, maxValue, value);
    }
    const std::uint64_t maxValue = (std::uint64_t{1} << bits) - 1;
    const char *digits = inner;
    int base = 10;
    if (spec.Conversion == 'x' || spec.Conversion == 'X') {
        base = 16;
        if (std::strchr(spec.Flags, '#') != nullptr && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            digits += 2;
    } else if (spec.Conversion == 'o') {
        base = 8;
    }
    // A leading '+' is accepted only when the spec has the '+' flag.
    if (*digits == '+' && std::strchr(spec.Flags, '+') != nullptr) ++digits;
    std::uint64_t v;
    if (!ParseUnsignedText(digits, base, maxValue, v)) return false;
    value = static_cast<std::int64_t>(v);
    return true;
}

bool ScanFloat(const char *text, const PrintSpec &spec, double &value) {
    char inner[512];
    if (!spec.IsFloat() || !StripLiterals(text, spec, inner, sizeof inner)) return false;
    return ParseDoubleText(inner, value);
}

// Bool and hex roots count as unsigned, and any root not listed is Unknown.
RootKind GetRootKind(std::uint32_t rootType) {
    switch (rootType) {
    case RootBool: case RootU32: case RootU8: case RootHex32: case RootULong: case RootU16:
        return RootKind::Unsigned;
    case RootI32: case RootI8: case RootI16:
        return RootKind::Signed;
    case RootF32: case RootF64:
        return RootKind::Float;
    default:
        return RootKind::Unknown;
    }
}

// Reads up to 8 bytes little-endian and, when isSigned, extends the high bit of the top byte. E.g.
// FE FF with size 2 gives 65534 unsigned or -2 signed.
std::int64_t LoadInteger(const std::uint8_t *bytes, std::size_t size, bool isSigned) {
    if (size == 0) return 0;
    if (size > 8) size = 8;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    if (isSigned && size < 8 && (v >> (8 * size - 1)) & 1u) v |= ~std::uint64_t{0} << (8 * size);
    return static_cast<std::int64_t>(v);
}

// Writes the low size bytes little-endian, at most 8, dropping higher bits.
void StoreInteger(std::uint8_t *bytes, std::size_t size, std::int64_t value) {
    const auto v = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < size && i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Keeps the low LengthBits bits and sign-extends them for signed conversions, as PrintInteger
// prints. E.g. 300 under "%hhd" becomes 44, and 'c' keeps the low byte.
std::int64_t CutToConversion(const PrintSpec &spec, std::int64_t value) {
    if (spec.Conversion == 'c') return static_cast<unsigned char>(value);
    const int bits = spec.LengthBits;
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    std::uint64_t v = static_cast<std::uint64_t>(value) & mask;
    if (spec.IsSigned() && (v >> (bits - 1)) & 1u) v |= ~mask;
    return static_cast<std::int64_t>(v);
}

// "%id" parses as conversion 'i' with a suffix starting at 'd', so the 'd' is moved out of the
// suffix into the conversion.
void FixIntegerCode(PrintSpec &spec) {
    if (spec.Conversion == 'i' && spec.SuffixLength > 0 && spec.Suffix[0] == 'd') {
        spec.Conversion = 'd';
        ++spec.Suffix;
        --spec.SuffixLength;
    }
}

// Rounds to the nearest millisecond, e.g. 2.5 s gives 2500. The !(ms >= 0) test also rejects NaN,
// and values above the uint32 maximum fail.
bool SecondsToMilliseconds(double seconds, std::uint32_t &milliseconds) {
    const double ms = std::round(seconds * 1000.0);
    if (!(ms >= 0) || ms > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return false;
    milliseconds = static_cast<std::uint32_t>(ms);
    return true;
}

}  // namespace melvane
