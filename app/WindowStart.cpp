/*
 * Hands a window run over to a separate window program by replacing this process with it. The
 * display check comes first, then the program's path becomes argv[0] and the remaining arguments
 * follow unchanged.
 */
#include "app/WindowStart.h"
#include "names/ShownText.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace melvane {

bool DisplayAvailable() {
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        // An empty value counts as unset.
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

std::string WindowProgramMissingText(const std::string &path, int error) {
    return "The window program " + ShownText(path) + " cannot be started (" + std::strerror(error) +
           "); use -batch to convert or -h for help.\n";
}

int StartWindowProgram(const std::string &folder, char **argv, Console &console) {
    // Said here, before anything is started, as the window program would say it.
    if (!DisplayAvailable()) {
        console.WriteError(NoDisplayText);
        return NoWindowExitCode;
    }
    // An empty folder means the current directory.
    const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + WindowProgramName;
    std::vector<char *> arguments{const_cast<char *>(path.c_str())};
    // When argv[0] is null the loop starts at it and adds nothing.
    for (char **arg = *argv != nullptr ? argv + 1 : argv; *arg != nullptr; ++arg) arguments.push_back(*arg);
    arguments.push_back(nullptr);
    // Flushes all stdio streams so buffered output is not lost when execv replaces the process.
    std::fflush(nullptr);
    ::execv(path.c_str(), arguments.data());
    // execv returns only on failure, with errno saying why.
    console.WriteError(WindowProgramMissingText(path, errno));
    return NoWindowExitCode;
}

}  // namespace melvane
