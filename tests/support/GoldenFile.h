// Byte-exact comparison with a golden file of tests/golden/. On a difference the message names
// the first differing line and column and shows both lines. With MELVANE_UPDATE_GOLDEN=1 the
// golden file is written instead (a new golden is then read line by line before it is kept).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace melvane::test {

inline std::string GoldenPath(const std::string &name) { return std::string(MELVANE_SOURCE_DIR) + "/tests/golden/" + name; }

inline ::testing::AssertionResult MatchesGolden(const std::string &actual, const std::string &name) {
    const std::string path = GoldenPath(name);
    if (const char *update = std::getenv("MELVANE_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return ::testing::AssertionSuccess() << "wrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return ::testing::AssertionFailure() << "golden file " << path << " is missing";
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string expected = buffer.str();
    if (actual == expected) return ::testing::AssertionSuccess();
    std::size_t line = 1, column = 1, lineStart = 0, i = 0;
    for (; i < actual.size() && i < expected.size() && actual[i] == expected[i]; ++i) {
        if (actual[i] == '\n') {
            ++line;
            column = 1;
            lineStart = i + 1;
        } else {
            ++column;
        }
    }
    const auto lineOf = [lineStart](const std::string &text) {
        const std::size_t end = text.find('\n', lineStart);
        return lineStart >= text.size() ? std::string("<end of file>") : text.substr(lineStart, end == std::string::npos ? std::string::npos : end - lineStart);
    };
    return ::testing::AssertionFailure() << name << " differs at line " << line << ", column " << column
                                         << "\n  expected: " << lineOf(expected) << "\n  actual:   " << lineOf(actual);
}

}  // namespace melvane::test
