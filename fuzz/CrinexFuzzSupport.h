// What both Compact RINEX fuzz targets check of a run.
#pragma once

#include <cstdlib>

#include "crinex/Compressor.h"
#include "crinex/Expander.h"

namespace melvane::crinex {

inline CompressorOptions FuzzCompressor() {
    CompressorOptions options;
    options.Program = "fuzz";
    return options;
}

// An exit status of the three, and only a clean success silent.
inline void CheckStatus(const TextResult &result) {
    if (result.Status != ExitSuccess && result.Status != ExitError && result.Status != ExitWarning) std::abort();
    if ((result.Status == ExitSuccess) != result.Messages.empty()) std::abort();
}

}  // namespace melvane::crinex
