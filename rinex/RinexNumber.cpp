#include "rinex/RinexNumber.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace melvane {

namespace {

// Right-aligned fixed-point text of the value in `width` columns; false (and all blanks) when
// it does not fit or is not finite.
bool FormatFixed(double value, int precision, char *out, std::size_t width) {
    std::memset(out, ' ', width);
    if (!std::isfinite(value)) return false;
    char text[400];  // the widest double in fixed notation, with room for the digits after the point
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
    if (error != std::errc()) return false;
    // A value that rounds to zero has no sign: "-0.000" would be a negative zero.
    const char *start = text;
    if (*start == '-' && std::all_of(text + 1, end, [](char c) { return c == '0' || c == '.'; })) ++start;
    const auto length = static_cast<std::size_t>(end - start);
    if (length > width) return false;
    std::memcpy(out + (width - length), start, length);
    return true;
}

}  // namespace

// A value times 1000 is exact in the 64-bit significand (53 bits and 7 of 1000 = 125 x 8), so
// rounding it to an integer, ties to even, rounds the exact value as printf does; so are the
// integer part and the rest.
static_assert(std::numeric_limits<long double>::digits >= 60, "exact products need a wide long double");

void FormatObservationValue(double value, char (&out)[ObservationValueWidth]) {
    std::memset(out, ' ', ObservationValueWidth);
    if (!std::isfinite(value)) return;
    const double magnitude = std::fabs(value);
    if (!(magnitude < 1.0e10)) return;  // eleven digits before the point never fit
    // The product in double is off by at most half a unit in its last place (below 2^-9 here):
    // a rest clear of one half by more than that decides alone; only near-ties take the exact
    // product.
    const double approximate = magnitude * 1000.0;
    auto thousandths = static_cast<std::uint64_t>(approximate);
    const double approximateRest = approximate - static_cast<double>(thousandths);
    if (std::fabs(approximateRest - 0.5) > 0x1p-8) {
        if (approximateRest > 0.5) ++thousandths;
    } else {
        const long double scaled = static_cast<long double>(magnitude) * 1000.0L;
        thousandths = static_cast<std::uint64_t>(scaled);
        const long double rest = scaled - static_cast<long double>(thousandths);
        if (rest > 0.5L || (rest == 0.5L && thousandths % 2 == 1)) ++thousandths;
    }
    // Two digits at a time, from the right.
    static constexpr char Pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char text[ObservationValueWidth + 8];
    std::size_t at = sizeof text;
    std::uint64_t whole = thousandths / 1000;
    const auto decimals = static_cast<unsigned>(thousandths % 1000);
    text[--at] = static_cast<char>('0' + decimals % 10);
    std::memcpy(text + (at -= 2), Pairs + 2 * (decimals / 10), 2);
    text[--at] = '.';
    while (whole >= 100) {
        std::memcpy(text + (at -= 2), Pairs + 2 * (whole % 100), 2);
        whole /= 100;
    }
    if (whole >= 10)
        std::memcpy(text + (at -= 2), Pairs + 2 * whole, 2);
    else
        text[--at] = static_cast<char>('0' + whole);
    if (std::signbit(value) && thousandths != 0) text[--at] = '-';  // no negative zero
    const std::size_t length = sizeof text - at;
    if (length > ObservationValueWidth) return;
    std::memcpy(out + (ObservationValueWidth - length), text + at, length);
}

void AppendObservationCell(std::string &line, double value, int lossOfLock, int signalStrength) {
    char cell[ObservationValueWidth + 2];
    char field[ObservationValueWidth];
    FormatObservationValue(value, field);
    std::memcpy(cell, field, sizeof field);
    const bool known = field[ObservationValueWidth - 1] != ' ';
    const auto digit = [known](int indicator) {
        return known && indicator >= 0 && indicator <= 9 ? static_cast<char>('0' + indicator) : ' ';
    };
    cell[ObservationValueWidth] = digit(lossOfLock);
    cell[ObservationValueWidth + 1] = digit(signalStrength);
    line.append(cell, sizeof cell);
}

std::string FormatFixedField(double value, std::size_t width, int precision) {
    std::string field(width, ' ');
    if (precision < 0 || precision > 20) return field;
    FormatFixed(value, precision, field.data(), width);
    return field;
}

std::string FixedFields(std::initializer_list<double> values, std::size_t width, int precision) {
    std::string text;
    for (double value : values) text += FormatFixedField(value, width, precision);
    return text;
}

std::string FormatObservationValue(double value) {
    char field[ObservationValueWidth];
    FormatObservationValue(value, field);
    return std::string(field, ObservationValueWidth);
}

std::string FormatRinexDouble(double value, int width, int precision) {
    const auto blank = std::string(width > 0 ? static_cast<std::size_t>(width) : 0, ' ');
    if (width < 6 || precision < 1 || precision > 40 || !std::isfinite(value)) return blank;

    // precision significant digits, correctly rounded, carry included: d.ddd...e±x.
    char scientific[80];
    const int n = std::snprintf(scientific, sizeof scientific, "%.*e", precision - 1, std::fabs(value));
    if (n <= 0 || n >= static_cast<int>(sizeof scientific)) return blank;
    std::string digits;
    const char *p = scientific;
    for (; *p != '\0' && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits.push_back(*p);
    if (*p != 'e') return blank;
    int exponent = 0;
    const bool zero = value == 0.0;
    if (!zero) exponent = std::atoi(p + 1) + 1;  // 0.d1d2... x 10^(e+1)
    if (exponent <= -100 || exponent >= 100) return blank;

    // "%*.*f" of the mantissa at width - 4, less its first two characters: "0." plus the
    // digits, padded on the left, of which a leading blank and the "0" usually go.
    std::string mantissa = "0." + digits;
    const auto mantissaWidth = static_cast<std::size_t>(width - 4);
    if (mantissa.size() < mantissaWidth) mantissa.insert(0, mantissaWidth - mantissa.size(), ' ');
    mantissa.erase(0, 2);

    std::string field;
    field.reserve(static_cast<std::size_t>(width));
    field.push_back(' ');
    field.push_back(value < 0.0 ? '-' : ' ');
    field += mantissa;
    field += exponent < 0 ? "D-" : "D+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    field.push_back(static_cast<char>('0' + magnitude / 10));
    field.push_back(static_cast<char>('0' + magnitude % 10));
    if (field.size() != static_cast<std::size_t>(width)) return blank;
    return field;
}

}  // namespace melvane
