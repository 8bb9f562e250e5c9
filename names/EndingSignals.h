// The signals on which a program of ours cleans up after itself and then ends (melvane4 and the
// Compact RINEX tools alike): every one whose default is to end the process, but those of a
// fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP: nothing of the process can be
// trusted then), SIGPIPE and SIGXFSZ (ignored: a write error of the run) and SIGKILL (which no one
// catches). The real-time ones are those from SIGRTMIN to SIGRTMAX, known only as the program
// runs: the C library keeps the ones below SIGRTMIN for itself. A limit on CPU time
// (`prlimit --cpu`, SIGXCPU) ends a run as SIGTERM does.
#pragma once

#include <signal.h>

#include <array>

namespace melvane {

// The ending signals of a fixed number.
inline constexpr std::array FixedEndingSignals{
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGXCPU, SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Calls each(signal) for every ending signal: the fixed ones, then the real-time ones.
template <typename Each>
void ForEachEndingSignal(Each each) {
    for (const int signo : FixedEndingSignals) each(signo);
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) each(signo);
}

// Every ending signal, as a set: a handler's mask, signals held back.
inline sigset_t EndingSignalSet() {
    sigset_t set;
    ::sigemptyset(&set);
    ForEachEndingSignal([&set](int signo) { ::sigaddset(&set, signo); });
    return set;
}

}  // namespace melvane
