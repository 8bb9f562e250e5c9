// The real receiver captures that tests read in place, from the folder chosen when the build
// is configured (-DMELVANE_FIXTURES_DIR=, ../shared/fixtures/real by default). The folder is
// listed when a test runs, so captures added after the build count without a reconfigure,
// and a test without captures skips with NoCapturesText() instead of passing empty.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace melvane::test {

// The captures' folder, or empty when it is absent.
inline std::string FixturesFolder() {
    std::error_code ec;
    return std::filesystem::is_directory(MELVANE_FIXTURES_DIR, ec) ? std::string(MELVANE_FIXTURES_DIR) : std::string();
}

// The capture files (".gps" and ".log") in the folder, sorted by name; empty when there are none.
inline std::vector<std::filesystem::path> CaptureFiles() {
    std::vector<std::filesystem::path> files;
    const std::string folder = FixturesFolder();
    if (folder.empty()) return files;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
        const auto extension = entry.path().extension();
        if (entry.is_regular_file(ec) && (extension == ".gps" || extension == ".log")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Why a test that needs the captures skipped.
inline std::string NoCapturesText() {
    return std::string("no real captures in ") + MELVANE_FIXTURES_DIR +
           " (configure with -DMELVANE_FIXTURES_DIR=<folder> to read them from elsewhere)";
}

}  // namespace melvane::test
