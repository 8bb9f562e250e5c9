// The command line of rnx2crx and crx2rnx: file or standard input and output, the output's
// name beside the input, the overwrite question, and the exit status.
#pragma once

#include <signal.h>

#include <array>
#include <string>

namespace melvane::crinex {

enum class Tool { Compress, Expand };

// The signals on which a tool removes what it was writing and then ends by the signal: every one
// whose default is to end it, but a fault's, SIGPIPE, SIGXFSZ (ignored: a write past the
// file-size limit fails as on a full disk), SIGKILL and the real-time ones; the converter ends
// on the same ones.
inline constexpr std::array<int, 12> ToolEndingSignals{SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                                       SIGALRM, SIGVTALRM, SIGPROF, SIGIO,   SIGXCPU, SIGPWR};

// The whole program. Returns its exit status.
int ToolMain(Tool tool, int argc, char **argv);

// The output name for an input name: the extension's third letter o<->d (case kept), or
// rnx<->crx (RNX<->CRX). Empty when the input's extension is not one the tool takes.
std::string OutputName(Tool tool, const std::string &input);

}  // namespace melvane::crinex
