// Small text helpers shared by the settings files, the command line and the time window.
#pragma once

#include <string_view>

namespace melvane {

// The text without blanks, tabs, carriage returns and line feeds at either end.
inline std::string_view TrimBlanks(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace melvane
