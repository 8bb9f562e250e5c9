// The command line of rnx2crx and crx2rnx: file or standard input and output, the output's
// name beside the input, the overwrite question, and the exit status.
#pragma once

#include <string>

namespace melvane::crinex {

enum class Tool { Compress, Expand };

// The whole program. Returns its exit status.
int ToolMain(Tool tool, int argc, char **argv);

// The output name for an input name: the extension's third letter o<->d (case kept), or
// rnx<->crx (RNX<->CRX). Empty when the input's extension is not one the tool takes.
std::string OutputName(Tool tool, const std::string &input);

}  // namespace melvane::crinex
