#include "msgconvert/FieldFormat.h"

#include <locale.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace melvane {
namespace {

locale_t CLocale() {
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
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
    for (const char *l = length; *l != '\0'; ++l) *p++ = *l;
    *p++ = conversion;
    *p = '\0';
}

// Matches the literal prefix and suffix of spec around a field and gives the value's text
// between them, without the blanks a width's padding may add. A value's text of innerSize
// characters or more is refused.
bool StripLiteralText(const char *text, std::size_t length, const PrintSpec &spec, std::size_t innerSize,
                      const char *&inner, std::size_t &innerLength);

// Most formats hold nothing but their conversion: only the blanks around it go. Kept apart
// from the literal matching, which costs every call a heavier entry.
inline bool StripLiterals(const char *text, std::size_t length, const PrintSpec &spec, std::size_t innerSize,
                          const char *&inner, std::size_t &innerLength) {
    if (spec.PrefixLength != 0 || spec.SuffixLength != 0)
        return StripLiteralText(text, length, spec, innerSize, inner, innerLength);
    if (length + 1 > innerSize) return false;
    std::size_t n = length;
    const char *start = text;
    while (n > 0 && *start == ' ') ++start, --n;
    while (n > 0 && start[n - 1] == ' ') --n;
    inner = start;
    innerLength = n;
    return true;
}

bool StripLiteralText(const char *text, std::size_t length, const PrintSpec &spec, std::size_t innerSize,
                      const char *&inner, std::size_t &innerLength) {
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
    if (prefixUsed + suffixChars > length) return false;
    std::size_t suffixUsed = 0;
    if (!matches(text + length - suffixChars, spec.Suffix, spec.SuffixLength, suffixUsed)) return false;
    std::size_t n = length - prefixUsed - suffixChars;
    if (n + 1 > innerSize) return false;
    const char *start = text + prefixUsed;
    while (n > 0 && *start == ' ') ++start, --n;
    while (n > 0 && start[n - 1] == ' ') --n;
    inner = start;
    innerLength = n;
    return true;
}

}  // namespace

CLocaleScope::CLocaleScope() : Previous(uselocale(CLocale())) {}
CLocaleScope::~CLocaleScope() { uselocale(static_cast<locale_t>(Previous)); }

void TextBuffer::Put(const char *text) { Put(text, std::strlen(text)); }

bool TextBuffer::Printf(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    const bool ok = VPrintf(format, args);
    va_end(args);
    return ok;
}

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

namespace {

void ChooseDirectForm(PrintSpec &spec) {
    spec.Direct = DirectForm::None;
    if (spec.PrefixLength != 0 || spec.SuffixLength != 0) return;
    const bool noFlags = spec.Flags[0] == '\0';
    switch (spec.Conversion) {
    case 'f':
        if (noFlags && spec.Width <= 0) spec.Direct = DirectForm::Fixed;
        break;
    case 'd':
    case 'i':
    case 'u':
        if (noFlags && spec.Width <= 0 && spec.Precision < 0) spec.Direct = DirectForm::Decimal;
        break;
    case 'x':
    case 'X':
        if (std::strcmp(spec.Flags, "0") == 0 && spec.Width > 0 && spec.Width <= 8 && spec.Precision < 0)
            spec.Direct = DirectForm::ZeroPaddedHex;
        break;
    default: break;
    }
}

}  // namespace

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
    ChooseDirectForm(spec);
    return true;
}

namespace {
void PutLiteral(TextBuffer &out, const char *text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '%' && i + 1 < length && text[i + 1] == '%') ++i;
        out.Put(text[i]);
    }
}
}  // namespace

namespace {

std::size_t Repeat(char *text, std::size_t at, char c, std::size_t count) {
    std::memset(text + at, c, count);
    return at + count;
}

// Room for the longest text of a double with up to MaxFastDecimals decimals.
constexpr int MaxFastDecimals = 200;
constexpr std::size_t FloatTextSize = 320 + MaxFastDecimals;
static_assert(FloatTextSize <= DirectTextRoom);

__extension__ typedef unsigned __int128 Wide;

// clang-format off
constexpr std::uint64_t PowersOf10[20] = {
    1ull,           10ull,           100ull,           1000ull,           10000ull,
    100000ull,      1000000ull,      10000000ull,      100000000ull,      1000000000ull,
    10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull, 100000000000000ull,
    1000000000000000ull, 10000000000000000ull, 100000000000000000ull, 1000000000000000000ull,
    10000000000000000000ull};

// Decimal digits of v, 1 for 0.
std::size_t DigitCount(std::uint64_t v) {
    const int bits = 64 - __builtin_clzll(v | 1u);
    const int guess = (bits * 1233) >> 12;  // bits * log10(2): the count or one less
    return static_cast<std::size_t>(guess + (v >= PowersOf10[guess] ? 1 : 0));
}
// clang-format on

// The eight decimal digits of v (below 10^8, leading zeros kept) as characters, the first in
// the lowest byte; two lanes at a time: 4 + 4 digits, then 2 + 2 in each, then 1 + 1.
std::uint64_t EightDigits(std::uint32_t v) {
    static_assert(std::endian::native == std::endian::little, "the digits are stored lowest byte first");
    const std::uint64_t fours = v / 10000u | static_cast<std::uint64_t>(v % 10000u) << 32;
    const std::uint64_t hundreds = (fours * 10486u >> 20) & 0x0000007F0000007Full;
    const std::uint64_t twos = hundreds | (fours - 100u * hundreds) << 16;
    const std::uint64_t tens = (twos * 103u >> 10) & 0x000F000F000F000Full;
    const std::uint64_t ones = tens | (twos - 10u * tens) << 8;
    return ones | 0x3030303030303030ull;
}

// Writes at buffer + n the integer part and the fraction of the count digits that end the
// register text (as many digits as it has bytes, the first in the lowest byte), each stored a
// whole register at a time, for which the buffer has room; the new length.
template <class Register>
std::size_t PlaceDigits(char *buffer, std::size_t n, Register text, std::size_t count, std::size_t places) {
    constexpr std::size_t width = sizeof(Register);
    // The register keeps leading zeros, so a value below 1 takes its "0" from there too; places
    // is below width. No branch: whether a value reaches 1 varies from field to field.
    const std::size_t shown = count > places ? count : places + 1;
    const Register integer = text >> (8 * (width - shown));
    std::memcpy(buffer + n, &integer, sizeof integer);
    n += shown - places;
    if (places > 0) {
        buffer[n++] = '.';
        const Register fraction = text >> (8 * (width - places));
        std::memcpy(buffer + n, &fraction, sizeof fraction);
        n += places;
    }
    return n;
}

// "%.<decimals>f" of a finite value whose value times 10^decimals, rounded, fits in 64 bits:
// most fields of most logs. The value is m * 2^e exactly, so m * 10^decimals / 2^-e is its
// scaled value exactly, and rounding that to an integer, ties to even as printf does, gives
// the digits. 0 when the value is out of that range. buffer has room for FloatTextSize characters.
std::size_t FixedChars(char *buffer, double value, int decimals) {
    if (decimals > 19) return 0;
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FFu);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    int e;
    if (biased == 0) {
        e = -1074;
    } else {
        m |= std::uint64_t{1} << 52;
        e = biased - 1075;
    }
    Wide q;
    std::uint64_t narrow;
    if (e < 0 && e > -64 && !__builtin_mul_overflow(m, PowersOf10[decimals], &narrow)) {
        // The scaled value fits 64 bits, as floats' and three-decimal fields' mostly do.
        const int k = -e;
        const std::uint64_t whole = narrow >> k;
        const std::uint64_t rest = narrow & ((std::uint64_t{1} << k) - 1);
        const std::uint64_t half = std::uint64_t{1} << (k - 1);
        // Without branches: the rounding of measured values is a coin toss for the predictor.
        q = whole + (static_cast<std::uint64_t>(rest > half) | (static_cast<std::uint64_t>(rest == half) & whole));
    } else if (const Wide scaled = static_cast<Wide>(m) * PowersOf10[decimals]; e >= 0) {
        // scaled is below 2^117.
        if (e > 11) return 0;  // far beyond 64 bits anyway
        q = scaled << e;
    } else {
        const int k = -e;
        if (k >= 118) {
            q = 0;  // below half of the last unit: rounds to zero
        } else {
            q = scaled >> k;
            const Wide rest = scaled - (q << k);
            const Wide half = static_cast<Wide>(1) << (k - 1);
            if (rest > half || (rest == half && (q & 1u) != 0)) ++q;
        }
    }
    if ((q >> 64) != 0) return 0;
    const auto places = static_cast<std::size_t>(decimals);
    const auto digits = static_cast<std::uint64_t>(q);
    buffer[0] = '-';  // kept for a negative value, also for -0 and what rounds to zero
    std::size_t n = static_cast<std::size_t>(bits >> 63);
    // Eight or sixteen digits with leading zeros, held in a register (byte i the i-th digit),
    // give the integer part and the fraction alike.
    if (digits < PowersOf10[8] && places < 8)
        return PlaceDigits(buffer, n, EightDigits(static_cast<std::uint32_t>(digits)), DigitCount(digits), places);
    if (digits < PowersOf10[16] && places < 16) {
        const Wide text = static_cast<Wide>(EightDigits(static_cast<std::uint32_t>(digits % PowersOf10[8]))) << 64 |
                          EightDigits(static_cast<std::uint32_t>(digits / PowersOf10[8]));
        return PlaceDigits(buffer, n, text, DigitCount(digits), places);
    }
    char text[24];
    const char *end = std::to_chars(text, text + sizeof text, digits).ptr;
    const auto count = static_cast<std::size_t>(end - text);
    if (count > places) {
        std::memcpy(buffer + n, text, count - places);
        n += count - places;
    } else {
        buffer[n++] = '0';
    }
    if (places > 0) {
        buffer[n++] = '.';
        if (count < places) {
            std::memset(buffer + n, '0', places - count);
            n += places - count;
        }
        const std::size_t fraction = count < places ? count : places;
        std::memcpy(buffer + n, end - fraction, fraction);
        n += fraction;
    }
    return n;
}

// The text of value as "%.<decimals>f" (or "e") prints it; decimals from 0 to MaxFastDecimals.
std::size_t FloatChars(char *buffer, double value, std::chars_format form, int decimals) {
    if (!std::isfinite(value)) {
        // printf's spellings; a NaN keeps its sign.
        const char *text = std::isnan(value) ? (std::signbit(value) ? "-nan" : "nan") : (value < 0 ? "-inf" : "inf");
        const std::size_t length = std::strlen(text);
        std::memcpy(buffer, text, length);
        return length;
    }
    if (form == std::chars_format::fixed)
        if (const std::size_t length = FixedChars(buffer, value, decimals); length != 0) return length;
    const auto result = std::to_chars(buffer, buffer + FloatTextSize, value, form, decimals);
    return static_cast<std::size_t>(result.ptr - buffer);
}

void PutFloat(TextBuffer &out, double value, std::chars_format form, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > MaxFastDecimals) {
        const CLocaleScope locale;
        if (form == std::chars_format::fixed)
            out.Printf("%.*f", decimals, value);
        else
            out.Printf("%.*e", decimals, value);
        return;
    }
    if (char *at = out.Reserve(FloatTextSize)) {
        out.Commit(FloatChars(at, value, form, decimals));
        return;
    }
    char local[FloatTextSize];
    out.Put(local, FloatChars(local, value, form, decimals));
}

// printf's integer conversions for the forms the definitions use: flags '0' and '-' only, no
// precision. False for any other form, which goes to printf itself.
bool PrintIntegerDirect(TextBuffer &out, const PrintSpec &spec, std::int64_t value) {
    bool zero = false;
    bool left = false;
    for (const char *f = spec.Flags; *f != '\0'; ++f) {
        if (*f == '0')
            zero = true;
        else if (*f == '-')
            left = true;
        else
            return false;
    }
    if (spec.Precision >= 0) return false;
    int base = 10;
    bool upper = false;
    switch (spec.Conversion) {
    case 'd':
    case 'i':
    case 'u': break;
    case 'x': base = 16; break;
    case 'X':
        base = 16;
        upper = true;
        break;
    case 'o': base = 8; break;
    default: return false;
    }
    bool negative = false;
    std::uint32_t magnitude;
    const std::int64_t cut = CutToConversion(spec, value);
    if (spec.IsSigned()) {
        const auto v = static_cast<std::int32_t>(cut);
        negative = v < 0;
        magnitude = negative ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    } else {
        magnitude = static_cast<std::uint32_t>(cut);
    }
    char digits[16];
    char *end = std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr;
    if (upper)
        for (char *p = digits; p < end; ++p)
            if (*p >= 'a') *p = static_cast<char>(*p - 'a' + 'A');
    const std::size_t count = static_cast<std::size_t>(end - digits);
    const std::size_t length = count + (negative ? 1 : 0);
    const std::size_t width = spec.Width > 0 ? static_cast<std::size_t>(spec.Width) : 0;
    const std::size_t pad = width > length ? width - length : 0;
    // Built whole first: like printf, the text goes in entirely or not at all.
    char text[128];
    std::size_t n = 0;
    if (!left && !zero) n = Repeat(text, n, ' ', pad);
    if (negative) text[n++] = '-';
    if (!left && zero) n = Repeat(text, n, '0', pad);
    std::memcpy(text + n, digits, count);
    n += count;
    if (left) n = Repeat(text, n, ' ', pad);
    out.Put(text, n);
    return true;
}

// "%f" and "%e" with a width and a precision and no flag.
bool PrintFloatDirect(TextBuffer &out, const PrintSpec &spec, double value) {
    if (spec.Flags[0] != '\0' || (spec.Conversion != 'f' && spec.Conversion != 'e')) return false;
    const int decimals = spec.Precision >= 0 ? spec.Precision : 6;
    if (spec.Width <= 0)
        if (char *at = out.Reserve(FloatTextSize)) {
            out.Commit(FloatChars(at, value,
                                  spec.Conversion == 'f' ? std::chars_format::fixed : std::chars_format::scientific,
                                  decimals));
            return true;
        }
    char local[FloatTextSize];
    const std::size_t length = FloatChars(
        local, value, spec.Conversion == 'f' ? std::chars_format::fixed : std::chars_format::scientific, decimals);
    const std::size_t width = spec.Width > 0 ? static_cast<std::size_t>(spec.Width) : 0;
    if (width > length) {
        std::memmove(local + (width - length), local, length);
        std::memset(local, ' ', width - length);
    }
    out.Put(local, width > length ? width : length);
    return true;
}

}  // namespace

std::size_t DirectIntegerChars(char *buffer, const PrintSpec &spec, std::int64_t value) {
    // The value cut to the conversion's width, with the conversion's signedness.
    std::uint32_t magnitude;
    bool negative = false;
    const std::int64_t cut = CutToConversion(spec, value);
    if (spec.IsSigned()) {
        const auto v = static_cast<std::int32_t>(cut);
        negative = v < 0;
        magnitude = negative ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    } else {
        magnitude = static_cast<std::uint32_t>(cut);
    }
    std::size_t n = 0;
    if (spec.Direct == DirectForm::ZeroPaddedHex) {
        const char *set = spec.Conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        std::size_t count = 1;
        while (count < 8 && (magnitude >> (4 * count)) != 0) ++count;
        n = std::max(count, static_cast<std::size_t>(spec.Width));
        for (std::size_t i = n; i > 0; --i, magnitude >>= 4) buffer[i - 1] = set[magnitude & 15u];
    } else {
        if (negative) buffer[n++] = '-';
        n = static_cast<std::size_t>(std::to_chars(buffer + n, buffer + 16, magnitude).ptr - buffer);
    }
    return n;
}

std::size_t DirectFloatChars(char *buffer, const PrintSpec &spec, double value) {
    const int decimals = spec.Precision >= 0 ? spec.Precision : 6;
    // More decimals than the room holds: left to the general printing.
    if (decimals > MaxFastDecimals) return 0;
    return FloatChars(buffer, value, std::chars_format::fixed, decimals);
}

bool PrintInteger(TextBuffer &out, const PrintSpec &spec, std::int64_t value) {
    if (spec.Direct == DirectForm::Decimal || spec.Direct == DirectForm::ZeroPaddedHex) {
        char text[DirectTextRoom];
        out.Put(text, DirectIntegerChars(text, spec, value));
        return !out.Overflowed();
    }
    if (!spec.IsInteger()) return false;
    PutLiteral(out, spec.Prefix, spec.PrefixLength);
    if (!PrintIntegerDirect(out, spec, value)) {
        char format[32];
        if (spec.Conversion == 'c') {
            BuildConversion(spec, "", 'c', format);
            out.Printf(format, static_cast<int>(static_cast<unsigned char>(value)));
        } else if (spec.IsSigned()) {
            // Promoting the cut value to int prints the same as a short or char argument would.
            BuildConversion(spec, "", spec.Conversion, format);
            out.Printf(format, static_cast<int>(CutToConversion(spec, value)));
        } else {
            BuildConversion(spec, "", spec.Conversion, format);
            out.Printf(format, static_cast<unsigned>(CutToConversion(spec, value)));
        }
    }
    PutLiteral(out, spec.Suffix, spec.SuffixLength);
    return !out.Overflowed();
}

bool PrintFloat(TextBuffer &out, const PrintSpec &spec, double value) {
    if (spec.Direct == DirectForm::Fixed) {
        if (char *at = out.Reserve(DirectTextRoom))
            if (const std::size_t length = DirectFloatChars(at, spec, value); length != 0) {
                out.Commit(length);
                return true;
            }
        PutFixed(out, value, spec.Precision >= 0 ? spec.Precision : 6);
        return !out.Overflowed();
    }
    if (!spec.IsFloat()) return false;
    PutLiteral(out, spec.Prefix, spec.PrefixLength);
    if (!PrintFloatDirect(out, spec, value)) {
        char format[32];
        BuildConversion(spec, "", spec.Conversion, format);
        out.Printf(format, value);
    }
    PutLiteral(out, spec.Suffix, spec.SuffixLength);
    return !out.Overflowed();
}

void PutFixed(TextBuffer &out, double value, int decimals) { PutFloat(out, value, std::chars_format::fixed, decimals); }

void PutExponent(TextBuffer &out, double value, int decimals) {
    PutFloat(out, value, std::chars_format::scientific, decimals);
}

void PutSeconds(TextBuffer &out, std::uint32_t milliseconds) {
    char text[16];
    const char *end = std::to_chars(text, text + sizeof text, milliseconds / 1000u).ptr;
    auto n = static_cast<std::size_t>(end - text);
    const std::uint32_t fraction = milliseconds % 1000u;
    text[n++] = '.';
    text[n++] = static_cast<char>('0' + fraction / 100);
    text[n++] = static_cast<char>('0' + fraction / 10 % 10);
    text[n++] = static_cast<char>('0' + fraction % 10);
    out.Put(text, n);
}

void PutDecimal(TextBuffer &out, std::uint32_t value) {
    char digits[16];
    const char *end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.Put(digits, static_cast<std::size_t>(end - digits));
}

void PutHex(TextBuffer &out, std::uint32_t value, int width) {
    char text[16] = {'0', '0', '0', '0', '0', '0', '0', '0'};
    const std::size_t pad = width > 8 ? 8 : (width > 0 ? static_cast<std::size_t>(width) : 0);
    char digits[8];
    const char *end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    const auto count = static_cast<std::size_t>(end - digits);
    const std::size_t start = pad > count ? pad - count : 0;
    std::memcpy(text + start, digits, count);
    out.Put(text, start + count);
}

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

namespace {
// Powers of ten of the float rule's widths (one or two digits), computed once as printing
// them each time would.
struct PowersOfTen {
    double Up[100];
    double Down[100];
    PowersOfTen() {
        for (int i = 0; i < 100; ++i) {
            Up[i] = std::pow(10.0, i);
            Down[i] = std::pow(10.0, -i);
        }
    }
};
const PowersOfTen &Powers() {
    static const PowersOfTen powers;
    return powers;
}
}  // namespace

bool PrintFloatRule(TextBuffer &out, double value, int width, int precision) {
    const double magnitude = std::fabs(value);
    const bool known = width >= 0 && width < 100;
    const double up = known ? Powers().Up[width] : std::pow(10.0, width);
    const double down = known ? Powers().Down[width] : std::pow(10.0, -width);
    int decimals;
    char kind;
    if (value == 0) {
        decimals = precision;
        kind = 'f';
    } else if (width == 0 && precision == 0) {
        decimals = 1;
        kind = 'f';
    } else if (magnitude > up) {
        decimals = width + precision - 1;
        kind = 'e';
    } else if (magnitude < down) {
        decimals = precision;
        kind = 'e';
    } else {
        decimals = precision;
        kind = 'f';
    }
    if (decimals < 0) decimals = 0;
    if (kind == 'f')
        PutFixed(out, value, decimals);
    else
        PutExponent(out, value, decimals);
    return !out.Overflowed();
}

bool ParseUnsignedText(const char *text, std::size_t length, int base, std::uint64_t maxValue, std::uint64_t &value) {
    if (text == nullptr || length == 0) return false;
    // v * base + d > maxValue, without a division per digit.
    const auto b = static_cast<std::uint64_t>(base);
    const std::uint64_t most = maxValue / b;
    const std::uint64_t lastDigit = maxValue % b;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const int d = DigitValue(text[i]);
        if (d >= base) return false;
        const auto digit = static_cast<std::uint64_t>(d);
        if (v > most || (v == most && digit > lastDigit)) return false;
        v = v * b + digit;
    }
    value = v;
    return true;
}

bool ParseUnsignedText(const char *text, int base, std::uint64_t maxValue, std::uint64_t &value) {
    if (text == nullptr) return false;
    return ParseUnsignedText(text, std::strlen(text), base, maxValue, value);
}

namespace {
bool ParseSignedSpan(const char *text, std::size_t length, std::int64_t minValue, std::int64_t maxValue,
                     std::int64_t &value) {
    bool negative = false;
    if (length > 0 && (*text == '-' || *text == '+')) {
        negative = *text == '-';
        ++text;
        --length;
    }
    std::uint64_t magnitude;
    const std::uint64_t limit =
        negative ? static_cast<std::uint64_t>(-(minValue + 1)) + 1 : static_cast<std::uint64_t>(maxValue);
    if (!ParseUnsignedText(text, length, 10, limit, magnitude)) return false;
    value = negative ? -static_cast<std::int64_t>(magnitude - 1) - 1 : static_cast<std::int64_t>(magnitude);
    if (negative && magnitude == 0) value = 0;
    return value >= minValue && value <= maxValue;
}
}  // namespace

bool ParseSignedText(const char *text, std::int64_t minValue, std::int64_t maxValue, std::int64_t &value) {
    if (text == nullptr) return false;
    return ParseSignedSpan(text, std::strlen(text), minValue, maxValue, value);
}

bool ParseDoubleText(const char *text, std::size_t length, double &value) {
    if (text == nullptr) return false;
    const char *end = text + length;
    const char *p = text;
    if (p < end && *p == '+') ++p;  // from_chars takes a '-' only
    const char *start = p;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    // The significand's digits, as far as 19 of them fit in 64 bits.
    std::uint64_t significand = 0;
    std::size_t digits = 0;
    std::size_t fractionDigits = 0;
    while (p < end && IsDigit(*p)) {
        if (digits < 19) significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p, ++digits;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && IsDigit(*p)) {
            if (digits < 19) significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
            ++p, ++digits, ++fractionDigits;
        }
    }
    if (digits == 0) return false;
    long exponent = 0;
    bool exponentFits = true;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exponentNegative = false;
        if (p < end && (*p == '+' || *p == '-')) exponentNegative = *p++ == '-';
        if (!(p < end && IsDigit(*p))) return false;
        std::size_t exponentDigits = 0;
        while (p < end && IsDigit(*p)) {
            if (++exponentDigits <= 6) exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        exponentFits = exponentDigits <= 6;
        if (exponentNegative) exponent = -exponent;
    }
    if (p != end) return false;
    // Clinger's fast path: a significand and a power of ten that are both exact doubles give
    // the correctly rounded value with one operation, as from_chars would.
    static constexpr double ExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const long scale = exponent - static_cast<long>(fractionDigits);
    if (exponentFits && digits <= 19 && significand <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
        double v = static_cast<double>(significand);
        v = scale < 0 ? v / ExactPowers[-scale] : v * ExactPowers[scale];
        value = negative ? -v : v;
        return true;
    }
    double v = 0;
    const auto result = std::from_chars(start, p, v);
    if (result.ec != std::errc() || result.ptr != p || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool ParseDoubleText(const char *text, double &value) {
    if (text == nullptr) return false;
    return ParseDoubleText(text, std::strlen(text), value);
}

bool ScanInteger(const char *text, std::size_t length, const PrintSpec &spec, std::int64_t &value) {
    const char *inner = nullptr;
    std::size_t n = 0;
    if (!spec.IsInteger() || !StripLiterals(text, length, spec, 64, inner, n)) return false;
    if (spec.Conversion == 'c') {
        if (n != 1) return false;
        value = static_cast<unsigned char>(inner[0]);
        return true;
    }
    const int bits = spec.LengthBits;
    if (spec.IsSigned()) {
        const std::int64_t maxValue = (std::int64_t{1} << (bits - 1)) - 1;
        return ParseSignedSpan(inner, n, -maxValue - 1, maxValue, value);
    }
    const std::uint64_t maxValue = (std::uint64_t{1} << bits) - 1;
    int base = 10;
    if (spec.Conversion == 'x' || spec.Conversion == 'X') {
        base = 16;
        if (std::strchr(spec.Flags, '#') != nullptr && n >= 2 && inner[0] == '0' &&
            (inner[1] == 'x' || inner[1] == 'X')) {
            inner += 2;
            n -= 2;
        }
    } else if (spec.Conversion == 'o') {
        base = 8;
    }
    if (n > 0 && *inner == '+' && std::strchr(spec.Flags, '+') != nullptr) {
        ++inner;
        --n;
    }
    std::uint64_t v;
    if (!ParseUnsignedText(inner, n, base, maxValue, v)) return false;
    value = static_cast<std::int64_t>(v);
    return true;
}

bool ScanFloat(const char *text, std::size_t length, const PrintSpec &spec, double &value) {
    const char *inner = nullptr;
    std::size_t n = 0;
    if (!spec.IsFloat() || !StripLiterals(text, length, spec, 512, inner, n)) return false;
    return ParseDoubleText(inner, n, value);
}

RootKind GetRootKind(std::uint32_t rootType) {
    switch (rootType) {
    case RootBool:
    case RootU32:
    case RootU8:
    case RootHex32:
    case RootULong:
    case RootU16: return RootKind::Unsigned;
    case RootI32:
    case RootI8:
    case RootI16: return RootKind::Signed;
    case RootF32:
    case RootF64: return RootKind::Float;
    default: return RootKind::Unknown;
    }
}

std::int64_t LoadInteger(const std::uint8_t *bytes, std::size_t size, bool isSigned) {
    if (size == 0) return 0;
    if (size > 8) size = 8;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    if (isSigned && size < 8 && (v >> (8 * size - 1)) & 1u) v |= ~std::uint64_t{0} << (8 * size);
    return static_cast<std::int64_t>(v);
}

void StoreInteger(std::uint8_t *bytes, std::size_t size, std::int64_t value) {
    const auto v = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < size && i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int64_t CutToConversion(const PrintSpec &spec, std::int64_t value) {
    if (spec.Conversion == 'c') return static_cast<unsigned char>(value);
    const int bits = spec.LengthBits;
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    std::uint64_t v = static_cast<std::uint64_t>(value) & mask;
    if (spec.IsSigned() && (v >> (bits - 1)) & 1u) v |= ~mask;
    return static_cast<std::int64_t>(v);
}

void FixIntegerCode(PrintSpec &spec) {
    if (spec.Conversion == 'i' && spec.SuffixLength > 0 && spec.Suffix[0] == 'd') {
        spec.Conversion = 'd';
        ++spec.Suffix;
        --spec.SuffixLength;
    }
    ChooseDirectForm(spec);
}

bool SecondsTextToMilliseconds(const char *text, std::size_t length, std::uint32_t &milliseconds) {
    double number;
    if (!ParseDoubleText(text, length, number)) return false;  // the grammar, and a finite value
    // The value's first significant digits, and how many of its digits stand before the point
    // (negative when zeros follow the point first). The digits are cut, never rounded: a binary
    // double times 1000 would make "0.003" 2.999... and "12.9996" 13000.
    constexpr long Kept = 11;  // one more than a 32-bit count of milliseconds has
    char digits[Kept];
    long significant = 0, integerDigits = 0;
    const char *p = text;
    const char *const end = text + length;
    // Past the signs ParseDoubleText took ("+-1" is -1); number holds the sign.
    while (p < end && (*p == '+' || *p == '-')) ++p;
    bool point = false;
    for (; p < end && (IsDigit(*p) || *p == '.'); ++p) {
        if (*p == '.') {
            point = true;
        } else if (significant > 0 || *p != '0') {
            if (significant < Kept) digits[significant] = *p;
            ++significant;
            if (!point) ++integerDigits;
        } else if (point) {
            --integerDigits;
        }
    }
    long exponent = 0;
    if (p < end) {  // 'e' or 'E' and the digits ParseDoubleText accepted
        ++p;
        bool exponentNegative = false;
        if (*p == '+' || *p == '-') exponentNegative = *p++ == '-';
        for (; p < end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1000000L);
        if (exponentNegative) exponent = -exponent;
    }
    std::uint64_t ms = 0;
    if (significant > 0) {
        // Digits of the value in milliseconds before its point; the rest is cut.
        const long whole = integerDigits + exponent + 3;
        if (whole > Kept - 1) return false;  // beyond 32 bits
        for (long i = 0; i < whole; ++i)
            ms = ms * 10 + static_cast<std::uint64_t>(i < significant ? digits[i] - '0' : 0);
    }
    if (ms > std::numeric_limits<std::uint32_t>::max() || (number < 0 && ms != 0)) return false;
    milliseconds = static_cast<std::uint32_t>(ms);
    return true;
}

}  // namespace melvane
