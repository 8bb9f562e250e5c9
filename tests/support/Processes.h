// Processes a test starts or looks for: a body run in a child process, and whether a process that
// was to end still runs.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/support/Files.h"

namespace melvane::test {

// Runs body in a child process: how it ended, its exit status or -signal.
inline int InChild(const std::function<void()> &body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Whether process pid still runs after up to five seconds for it to end (a zombie has ended, and
// is another's to reap); one that does is killed, so that no test leaves it behind.
inline bool StillRuns(pid_t pid) {
    if (pid <= 0) return false;
    const auto runs = [pid] {
        const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t state = stat.rfind(") ");
        return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
    };
    for (int i = 0; i < 500 && runs(); ++i) ::usleep(10000);
    if (!runs()) return false;
    ::kill(pid, SIGKILL);
    return true;
}

}  // namespace melvane::test
