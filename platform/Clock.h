// The wall clock of the program, which tests can fix: when MELVANE_FIXED_TIME holds a number
// of seconds since 1970-01-01 00:00:00 UTC, that is the time; otherwise the system clock.
// Header dates are the only readers, so output stays byte-exact under a fixed clock.
#pragma once

#include <ctime>
#include <string>

namespace melvane {

std::time_t CurrentTime();

// strftime of a time broken down as UTC, in the C locale's month names.
std::string FormatUtc(std::time_t time, const char *format);

}  // namespace melvane
