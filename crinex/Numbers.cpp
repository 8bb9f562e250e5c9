/*
 * Converts between int64 values and their text: integers, fixed-point numbers whose value is the
 * number times 10^decimals, and blank-padded count fields. Parsing accepts only digits with an
 * optional leading minus, and formatting writes digits backwards into scratch space before copying
 * them out.
 */
#include "crinex/Numbers.h"

#include <cstring>

#include "crinex/Text.h"

namespace melvane::crinex {

namespace {

std::uint64_t Magnitude(std::int64_t value) {
    // Negating in unsigned arithmetic also handles the most negative int64, whose magnitude is
    // 2^63.
    return value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
}

// Writes backwards from `end`: the digits, the point, the integer part without a leading
// zero, the sign. Returns where the text starts.
char *FixedBackwards(std::int64_t value, int decimals, char *end) {
    std::uint64_t rest = Magnitude(value);
    char *p = end;
    for (int i = 0; i < decimals; ++i) {
        *--p = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    *--p = '.';
    while (rest != 0) {
        *--p = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    if (value < 0) *--p = '-';
    return p;
}

constexpr std::size_t FixedScratch = 48;

}  // namespace

std::size_t FormatInteger(std::int64_t value, char *text) {
    char scratch[IntegerTextSize];
    char *end = scratch + sizeof scratch;
    char *p = end;
    std::uint64_t rest = Magnitude(value);
    // A do-while writes at least one digit, so zero becomes "0".
    do {
        *--p = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0) *--p = '-';
    const auto length = static_cast<std::size_t>(end - p);
    std::memcpy(text, p, length);
    return length;
}

bool ParseInteger(std::string_view text, std::int64_t &value) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    const std::size_t digits = text.size() - i;
    // At most 18 digits keep magnitude * 10 within int64; an empty text or a lone '-' has no
    // digits and fails.
    if (digits == 0 || digits > 18) return false;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i])) return false;
        magnitude = magnitude * 10 + (text[i] - '0');
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

bool ParseCount(std::string_view line, std::size_t from, std::size_t to, int &count) {
    count = 0;
    std::size_t i = from;
    // Columns past the line's end read as blanks, so a field cut off by a short line still parses.
    const auto at = [&](std::size_t k) { return k < line.size() ? line[k] : ' '; };
    while (i < to && at(i) == ' ') ++i;
    std::size_t digits = 0;
    for (; i < to && IsDigit(at(i)); ++i, ++digits) count = count * 10 + (at(i) - '0');
    while (i < to && at(i) == ' ') ++i;
    // Digits must form one run between blanks, and a blank field gives 0. Example: "   12" over 0
    // to 5 gives 12, but "1 2" fails; at most 9 digits keep the count within int.
    return i == to && digits <= 9;
}

bool FormatFixed(std::int64_t value, int decimals, std::size_t width, char *text) {
    char scratch[FixedScratch];
    const char *start = FixedBackwards(value, decimals, scratch + FixedScratch);
    const auto length = static_cast<std::size_t>(scratch + FixedScratch - start);
    // The text is right-aligned in `width` columns; a longer text is refused and nothing is
    // written.
    if (length > width) return false;
    std::memset(text, ' ', width - length);
    std::memcpy(text + (width - length), start, length);
    return true;
}

std::size_t FormatFixedWide(std::int64_t value, int decimals, char *text) {
    char scratch[FixedScratch];
    const char *start = FixedBackwards(value, decimals, scratch + FixedScratch);
    const auto length = static_cast<std::size_t>(scratch + FixedScratch - start);
    std::memcpy(text, start, length);
    return length;
}

bool ParseFixed(std::string_view text, std::size_t point, int decimals, std::int64_t &value) {
    // The '.' must sit at `point`, with exactly `decimals` digits after it. Example: "  -1.250"
    // with point 4 and 3 decimals gives -1250.
    if (point >= text.size() || text[point] != '.' || text.size() - point - 1 != static_cast<std::size_t>(decimals))
        return false;
    std::size_t i = 0;
    while (i < point && text[i] == ' ') ++i;
    const bool negative = i < point && text[i] == '-';
    if (negative) ++i;
    std::int64_t magnitude = 0;
    for (; i < point; ++i) {
        if (!IsDigit(text[i])) return false;
        magnitude = magnitude * 10 + (text[i] - '0');
    }
    for (i = point + 1; i < text.size(); ++i) {
        if (!IsDigit(text[i])) return false;
        magnitude = magnitude * 10 + (text[i] - '0');
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace melvane::crinex
