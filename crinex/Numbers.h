// Number texts of both formats: the plain integers of the compact lines, the fixed-point
// fields of RINEX (observation F14.3, receiver clock F12.9 or F15.12) and the count fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace melvane::crinex {

constexpr std::size_t IntegerTextSize = 21;  // "-9223372036854775808" and one to spare

// Decimal text of `value` into `text`; returns its length.
std::size_t FormatInteger(std::int64_t value, char *text);

// A compact-file number: optional '-', then digits (at most 18, so sums of a few stay in
// range). Nothing else.
bool ParseInteger(std::string_view text, std::int64_t &value);

// A right-justified count field of columns [from, to) (0-based, end excluded) of `line`;
// columns past the line's end are blanks. All blanks reads as 0.
bool ParseCount(std::string_view line, std::size_t from, std::size_t to, int &count);

// A fixed-point RINEX field in units of 10^-decimals, written the way the restored files
// have it: right-justified in `width`, no leading zero before the point ("  .125", " -.125").
// False, with nothing written, when the value needs more than `width` columns.
bool FormatFixed(std::int64_t value, int decimals, std::size_t width, char *text);
// The same, as wide as the value needs; returns the length written.
std::size_t FormatFixedWide(std::int64_t value, int decimals, char *text);

// A fixed-point field of `text` (its exact columns) with the point at `point`: blanks, an
// optional '-', digits, the point, then exactly `decimals` digits. The value has no point.
bool ParseFixed(std::string_view text, std::size_t point, int decimals, std::int64_t &value);

}  // namespace melvane::crinex
