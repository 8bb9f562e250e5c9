// Small text helpers shared by the settings files, the command line, the time window and the
// RINEX headers.
#pragma once

#include <charconv>
#include <cstddef>
#include <string_view>

namespace melvane {

// The text without blanks, tabs, carriage returns and line feeds at either end.
inline std::string_view TrimBlanks(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The class library's text-to-float: the whole text (blanks aside) must be a number.
inline bool TextToFloat(std::string_view text, double &value) {
    text = TrimBlanks(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// Whether two texts are equal with ASCII letters compared without regard to case (switch names,
// a Hatanaka tool's result name).
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace melvane
