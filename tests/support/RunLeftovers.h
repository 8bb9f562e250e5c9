// What a conversion keeps on the disk while it runs and must not leave once it has ended, for
// every suite that checks a run left nothing behind (console, window and tool runs alike).
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace melvane::test {

// A file the run keeps beside an output: its siblings (".NAME.part", ".NAME.next",
// ".NAME.prev", ".NAME.body", the folder ".NAME.tool/", their NAME cut and hashed for a long
// name), all named with a leading "."; or a Compact RINEX tool's file beside its result
// ("NAME.tmp-PID", "NAME.tmp-PID-N").
inline bool KeptBesideAnOutput(std::string_view name) {
    if (name.starts_with('.')) return true;
    const std::size_t at = name.rfind(".tmp-");
    if (at == std::string_view::npos) return false;
    const std::string_view ending = name.substr(at + 5);
    return !ending.empty() && std::isdigit(static_cast<unsigned char>(ending.front())) &&
           std::all_of(ending.begin(), ending.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '-'; });
}

// A file the run keeps in the scratch folder (TMPDIR): a stream's staged file and its siblings
// ("melvane-stream-XXXXXX.part", its ".body", its ".tool/"), or a body of an output without a
// staged file ("melvane-body-XXXXXX.txt"). The unknown-bytes file ("melvane-unknown-*") is
// not one: a window run keeps it for the progress window's Save As until the next run.
inline bool KeptInTheScratchFolder(std::string_view name) {
    return name.starts_with("melvane-stream-") || name.starts_with("melvane-body-");
}

// The paths of what a run left: beside its outputs in besideOutputs, and in scratch when given
// (a folder that is not there holds nothing). Empty when the run left nothing.
inline std::vector<std::string> RunLeftovers(const std::filesystem::path &besideOutputs,
                                             const std::filesystem::path &scratch = {}) {
    std::vector<std::string> left;
    const auto look = [&left](const std::filesystem::path &folder, bool (*kept)(std::string_view)) {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
            if (kept(entry.path().filename().string())) left.push_back(entry.path().string());
    };
    look(besideOutputs, KeptBesideAnOutput);
    if (!scratch.empty()) look(scratch, KeptInTheScratchFolder);
    std::sort(left.begin(), left.end());
    return left;
}

}  // namespace melvane::test
