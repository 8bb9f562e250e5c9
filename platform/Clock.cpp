/*
 * Reads the wall clock, optionally fixed through an environment variable, and formats a time as
 * UTC text.
 */
#include "platform/Clock.h"

#include <cerrno>
#include <cstdlib>

namespace melvane {

std::time_t CurrentTime() {
    if (const char *fixed = std::getenv("MELVANE_FIXED_TIME"); fixed != nullptr && *fixed != '\0') {
        char *end = nullptr;
        // Cleared so that strtoll's ERANGE on an out-of-range number is seen below.
        errno = 0;
        const long long value = std::strtoll(fixed, &end, 10);
        // Only a whole decimal string counts: "12abc" stops end at 'a', so the system clock is
        // used.
        if (errno == 0 && end != fixed && *end == '\0') return static_cast<std::time_t>(value);
    }
    return std::time(nullptr);
}

std::string FormatUtc(std::time_t time, const char *format) {
    std::tm parts{};
    if (::gmtime_r(&time, &parts) == nullptr) return {};
    char text[64];
    // strftime yields 0 when the text would not fit in 64 bytes, giving an empty string.
    const std::size_t length = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, length);
}

}  // namespace melvane
