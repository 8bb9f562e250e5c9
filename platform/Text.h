// Small text helpers shared by the settings files, the command line, the time window and the
// RINEX headers.
#pragma once

#include <charconv>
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

}  // namespace melvane
