// System calls made to fail (strace's fault injection) where no test can bring the failure
// about otherwise: an I/O error on the rename that gives an output its name. The failures are
// aimed at the calls that name an output or the files a run keeps beside it, so that what the
// program does elsewhere (its data folder, its settings) is never counted in.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"

namespace melvane::test {

inline constexpr const char *StraceProgram = "/usr/bin/strace";

// Why strace cannot serve here (not installed, or ptrace refused); empty when it can.
inline std::string StraceMissing(const std::string &root) {
    if (!std::filesystem::exists(StraceProgram)) return std::string(StraceProgram) + " is not installed";
    const ProgramRun probe = RunProgram(StraceProgram, {"-o", "/dev/null", "/bin/true"}, root, root, 0);
    return probe.Status == 0 ? "" : "strace cannot trace here (ptrace refused): " + probe.Err;
}

// The paths of outputs (named in folder) and of the files a run keeps beside each (".NAME.part",
// ".NAME.next", ".NAME.prev"): strace matches a rename by the name it renames, not by the name it
// gives, so aiming at a rename that gives an output its name takes these. The folder itself is
// one too: a run links and renames there by names relative to the folder's descriptor, which
// strace matches by the descriptor's folder.
inline std::vector<std::string> OutputPaths(const std::string &folder, const std::vector<std::string> &outputs) {
    std::vector<std::string> paths{folder};
    for (const std::string &name : outputs)
        for (const std::string &path : {name, "." + name + ".part", "." + name + ".next", "." + name + ".prev"})
            paths.push_back(folder + "/" + path);
    return paths;
}

// strace's arguments that run program with args, the injections (such as
// "rename,renameat,renameat2:error=EIO:when=2") applying only to the calls that name one of
// paths (counted among those calls only). Those calls are written to log, one a line.
inline std::vector<std::string> InjectedRun(const std::vector<std::string> &paths,
                                            const std::vector<std::string> &injections, const std::string &program,
                                            const std::vector<std::string> &args,
                                            const std::string &log = "/dev/null") {
    std::vector<std::string> traced{"-f", "-o", log};
    // LeakSanitizer cannot work under ptrace: a sanitizer build checks for leaks in every other run.
    const char *sanitizer = std::getenv("ASAN_OPTIONS");
    traced.push_back("-E");
    traced.push_back(std::string("ASAN_OPTIONS=") +
                     (sanitizer != nullptr && *sanitizer != '\0' ? std::string(sanitizer) + ":" : "") +
                     "detect_leaks=0");
    for (const std::string &path : paths) {
        traced.push_back("-P");
        traced.push_back(path);
    }
    for (const std::string &injection : injections) {
        traced.push_back("-e");
        traced.push_back("inject=" + injection);
    }
    traced.push_back(program);
    traced.insert(traced.end(), args.begin(), args.end());
    return traced;
}

}  // namespace melvane::test
