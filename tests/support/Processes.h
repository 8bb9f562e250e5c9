// Processes a test starts or looks for: a body run in a child process, whether a process that
// was to end still runs, and the signals our programs must clean up on.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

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

// The signals whose default action ends a process here, found as the system has them: each one
// from 1 to SIGRTMAX that a program may have (the C library keeps those from the kernel's first
// real-time signal to SIGRTMIN) raised in a child of its own at its default action. Left out:
// SIGKILL, which no one catches; a fault's, after which nothing of a process can be trusted; and
// SIGPIPE and SIGXFSZ, which our programs ignore (a write error of the run). What remains, in
// ascending order, is what our programs must clean up on and end.
inline const std::vector<int> &SignalsToCleanUpOn() {
    static const std::vector<int> found = [] {
        constexpr std::array leftOut{SIGKILL, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                     SIGTRAP, SIGSYS,  SIGABRT, SIGPIPE, SIGXFSZ};
        std::vector<int> ending;
        for (int signo = 1; signo <= SIGRTMAX; ++signo) {
            if ((signo >= __SIGRTMIN && signo < SIGRTMIN) ||
                std::find(leftOut.begin(), leftOut.end(), signo) != leftOut.end())
                continue;
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_DUMPABLE, 0);  // no core of those whose default dumps one
                ::signal(signo, SIG_DFL);
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, signo);
                ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
                ::raise(signo);
                ::_exit(0);
            }
            if (pid < 0) continue;
            int status = 0;
            while (::waitpid(pid, &status, WUNTRACED) < 0 && errno == EINTR) {
            }
            // Stopped, not ended.
            if (WIFSTOPPED(status)) {
                ::kill(pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                continue;
            }
            if (WIFSIGNALED(status) && WTERMSIG(status) == signo) ending.push_back(signo);
        }
        return ending;
    }();
    return found;
}

}  // namespace melvane::test
