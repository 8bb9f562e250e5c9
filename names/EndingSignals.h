// The signals on which a program of ours cleans up after itself and then ends (melvane4 and the
// Compact RINEX tools alike): every one whose default is to end the process, but those of a
// fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP: nothing of the process can be
// trusted then), SIGPIPE and SIGXFSZ (ignored: a write error of the run), SIGKILL (which no one
// catches) and the real-time ones (the C library's own among them). A limit on CPU time
// (`prlimit --cpu`, SIGXCPU) ends a run as SIGTERM does.
#pragma once

#include <signal.h>

#include <array>

namespace melvane {

inline constexpr std::array<int, 12> EndingSignals{SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                                   SIGALRM, SIGVTALRM, SIGPROF, SIGIO,   SIGXCPU, SIGPWR};

}  // namespace melvane
