// The two number fields of RINEX files, each through one door: the observation value
// (F14.3) and the navigation value (D19.12 and its narrower cousins).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

namespace melvane {

constexpr std::size_t ObservationValueWidth = 14;

// "%14.3f" of the value into out (14 characters), except that a value that rounds to zero
// has no minus sign. A value that does not fit 14 columns, or is not finite, gives 14 blanks:
// RINEX readers take a blank field as "no observation", whereas a wider field would shift
// every column after it.
void FormatObservationValue(double value, char (&out)[ObservationValueWidth]);
std::string FormatObservationValue(double value);

// One observation of an observation line, 16 columns: the F14.3 value, then the loss-of-lock
// digit and the signal-strength digit, each a blank when negative. A value left blank leaves
// its indicators blank as well: they would qualify nothing.
void AppendObservationCell(std::string &line, double value, int lossOfLock, int signalStrength);

// "%W.Pf" of a header number (F14.4, F10.3...), without the sign of a value that rounds to
// zero, or `width` blanks when the value does not fit or is not finite.
std::string FormatFixedField(double value, std::size_t width, int precision);

// FormatFixedField of each value, one after the other.
std::string FixedFields(std::initializer_list<double> values, std::size_t width, int precision);

// A navigation field of `width` characters: a blank, the sign ("-" or a blank), the mantissa
// in [0.1, 1) with `precision` digits after the point (a "0" before the point only where the
// width leaves room for it), and "D" with a signed two-digit exponent: 1.5 at width 19,
// precision 12 gives " -.150000000000D+01" for -1.5. The digits are the correctly rounded
// ones; a rounding carry to 1.0 raises the exponent. A value whose exponent needs three
// digits, or that is not finite, gives a blank field of the same width, never a wider one.
std::string FormatRinexDouble(double value, int width, int precision);

}  // namespace melvane
