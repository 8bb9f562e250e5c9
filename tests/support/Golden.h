// Byte-exact comparison with a file of tests/golden/. On a difference the failure names the
// first differing line and column and shows both lines. MELVANE_UPDATE_GOLDEN=1 rewrites the
// golden file from the output instead (for a deliberate change, to be reviewed in the diff).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace melvane::test {

inline std::string GoldenPath(const std::string &name) {
    return std::string(MELVANE_SOURCE_DIR) + "/tests/golden/" + name;
}

// The line (from 1) and column (from 1) of the first byte where the texts differ.
inline std::pair<std::size_t, std::size_t> FirstDifference(std::string_view a, std::string_view b) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
        if (a[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

inline std::string_view LineOf(std::string_view text, std::size_t line) {
    for (std::size_t n = 1; n < line; ++n) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return {};
        text.remove_prefix(end + 1);
    }
    return text.substr(0, text.find_first_of("\r\n"));
}

inline testing::AssertionResult MatchesGolden(const std::string &actual, const std::string &name) {
    const std::string path = GoldenPath(name);
    if (const char *update = std::getenv("MELVANE_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return testing::AssertionSuccess() << "rewrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return testing::AssertionFailure() << "no golden file " << path;
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (actual == expected) return testing::AssertionSuccess();
    const auto [line, column] = FirstDifference(actual, expected);
    return testing::AssertionFailure() << name << " differs at line " << line << ", column " << column
                                       << "\n  output: \"" << LineOf(actual, line) << "\"\n  golden: \""
                                       << LineOf(expected, line) << "\"\n  (output " << actual.size()
                                       << " bytes, golden " << expected.size() << " bytes)";
}

}  // namespace melvane::test
