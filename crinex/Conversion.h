// The frame of a run of either tool: the exit status, the message of a failure, and the
// output that was complete before it.
#pragma once

#include <cstddef>

#include "crinex/LineWriter.h"
#include "crinex/Messages.h"

namespace melvane::crinex {

// Runs `work`. On a failure the record in progress (from `recordStart` on) is dropped and the
// rest written out. Returns ExitSuccess, ExitError or ExitWarning.
template <class Work>
int RunConversion(Messages &say, LineWriter &out, const std::size_t &recordStart, Work work) {
    try {
        work();
        out.Flush();
    } catch (const Failure &failure) {
        say.Error(failure);
        out.Rollback(recordStart);
        try {
            out.Flush();
        } catch (const LineWriter::WriteFailed &) {
            say.Error("cannot write the output");
        }
        return ExitError;
    } catch (const LineWriter::WriteFailed &) {
        say.Error("cannot write the output");
        return ExitError;
    }
    return say.WarningCount() > 0 ? ExitWarning : ExitSuccess;
}

}  // namespace melvane::crinex
