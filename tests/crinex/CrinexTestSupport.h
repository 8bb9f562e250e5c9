// Runs of the compressor and the expander on texts, and text comparison that says where two
// texts part, for the Compact RINEX tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "crinex/Compressor.h"
#include "crinex/Expander.h"
#include "crinex/Messages.h"
#include "tests/support/Files.h"
#include "tests/support/Golden.h"

namespace melvane::test::crinex {

using namespace melvane::crinex;

constexpr std::time_t FixedTime = 1767225600;  // 2026-01-01 00:00 UTC
constexpr const char *TestProgram = "melvane test";

using Converted = TextResult;

inline Converted Compress(std::string_view input, int interval = 0, bool salvage = false) {
    CompressorOptions options;
    options.Program = TestProgram;
    options.Created = FixedTime;
    options.InitInterval = interval;
    options.Salvage = salvage;
    return CompressText(input, options, "rnx2crx: test");
}

inline Converted Expand(std::string_view input, bool salvage = false, bool overflow = false) {
    ExpanderOptions options;
    options.Salvage = salvage;
    options.OutputOverflow = overflow;
    return ExpandText(input, options, "crx2rnx: test");
}

// Equal texts, or the first line and column where they differ, with both lines.
inline testing::AssertionResult SameText(std::string_view actual, std::string_view expected) {
    if (actual == expected) return testing::AssertionSuccess();
    const auto [line, column] = FirstDifference(actual, expected);
    return testing::AssertionFailure() << "texts differ at line " << line << ", column " << column << "\n  actual:   \""
                                       << LineOf(actual, line) << "\"\n  expected: \"" << LineOf(expected, line)
                                       << "\"\n  (actual " << actual.size() << " bytes, expected " << expected.size()
                                       << " bytes)";
}

// The text from line `first` (counting from 1) on.
inline std::string_view FromLine(std::string_view text, std::size_t first) {
    for (std::size_t line = 1; line < first; ++line) {
        const std::size_t lf = text.find('\n');
        if (lf == std::string_view::npos) return {};
        text.remove_prefix(lf + 1);
    }
    return text;
}

inline std::string ToCrLf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// Replaces the one occurrence of `from`; fails the test when it is not there exactly once.
inline std::string Replaced(std::string text, std::string_view from, std::string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "\"" << from << "\" is not in the text";
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << "\"" << from << "\" is in the text more than once";
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

inline std::filesystem::path GoldenDir() { return GoldenPath("crinex"); }

// The first `count` lines of a text, with their line ends.
inline std::string FirstLines(std::string_view text, std::size_t count) {
    return std::string(text.substr(0, static_cast<std::size_t>(FromLine(text, count + 1).data() - text.data())));
}

// The hand-made samples of tests/golden/crinex, one per RINEX generation, with their compact
// and restored files.
inline std::string Rinex2Sample() { return ReadFileText(GoldenDir() / "blank_value_flags_and_tenth_second_clock.21o"); }
inline std::string Compact2() { return ReadFileText(GoldenDir() / "blank_value_flags_and_tenth_second_clock.21d"); }
inline std::string Restored2() {
    return ReadFileText(GoldenDir() / "blank_value_flags_and_tenth_second_clock.21o.restored");
}
inline std::string Rinex3Sample() {
    return ReadFileText(GoldenDir() / "zero_satellite_epoch_keeps_clock_columns_MO.rnx");
}
inline std::string Compact3() { return ReadFileText(GoldenDir() / "zero_satellite_epoch_keeps_clock_columns_MO.crx"); }
inline std::string Restored3() {
    return ReadFileText(GoldenDir() / "zero_satellite_epoch_keeps_clock_columns_MO.rnx.restored");
}

}  // namespace melvane::test::crinex
