// Console output of a console run: the conversion summary, the source's time
// limits and the list of output files. Texts carry their own line ends; nothing is
// translated. Message boxes go through platform/MessageBox.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/Statistics.h"

namespace melvane {

class TTimeForm;

// Where a console run prints: the console texts go to Out, message-box texts and
// our own one-line notices to Err.
class Console {
public:
    virtual ~Console() = default;
    virtual void Write(std::string_view text) = 0;
    virtual void WriteError(std::string_view text) = 0;

    // A run does not know before its outputs are named whether one of them is this program's
    // standard output, which then carries that output alone: until ReleaseOut, the console
    // texts are held.
    void HoldOut() { Holding = true; }
    // Sends what was held, and every console text after it, to Out, or to Err where toErrors.
    // Only the first call after HoldOut decides.
    void ReleaseOut(bool toErrors) {
        if (!Holding) return;
        Holding = false;
        OutToErrors = toErrors;
        std::string held;
        held.swap(Held);
        if (!held.empty()) Write(held);
    }

    // While set, error texts are handed here as well: the window shows them to a user who
    // started it from a desktop and has no terminal to read them in.
    std::function<void(std::string_view)> ErrorEcho;

protected:
    void EchoError(std::string_view text) const {
        if (ErrorEcho) ErrorEcho(text);
    }
    // For Write: true when the text is held.
    bool Kept(std::string_view text) {
        if (Holding) Held.append(text);
        return Holding;
    }
    // For WriteError. An error before the outputs are known ends the run, which then writes
    // nothing to the standard output but its own lines: those held come first.
    void BeforeError() { ReleaseOut(false); }
    bool OutToErrors = false;

private:
    bool Holding = false;
    std::string Held;
};

// The process's standard streams; every write is flushed at once so that the two
// streams interleave in the order of the calls.
class StdConsole final : public Console {
public:
    StdConsole(std::FILE *out = stdout, std::FILE *err = stderr) : Out(out), Err(err) {}
    void Write(std::string_view text) override;
    void WriteError(std::string_view text) override;

private:
    std::FILE *Out;
    std::FILE *Err;
};

// Keeps what was printed; used to capture a run's text.
class BufferConsole final : public Console {
public:
    void Write(std::string_view text) override {
        if (!Kept(text)) (OutToErrors ? Err : Out).append(text);
    }
    void WriteError(std::string_view text) override {
        BeforeError();
        Err.append(text);
        EchoError(text);
    }
    std::string Out;
    std::string Err;
};

// The run counters the summary prints.

void PrintConversionSummary(Console &console, const ConversionCounters &counters);
inline constexpr std::string_view ConversionCompletedText = "Conversion Completed ! \n\n";

// The switch "i": the whole source's window in local time, UTC and GPS time, and its
// span. Leaves the display choice on GPS, as the three refreshes do.
void PrintTimeLimits(Console &console, TTimeForm &timeForm);

// " d : h : m : s" as the time window shows a span, rewritten to " dd hh mm ss".
std::string SamplePeriodText(std::string_view span);

// The list of output files printed when the command line chose the output kind.
// files[0] names the folder; a bare file name lies in currentFolder.
void PrintOutputFileList(Console &console, const std::vector<std::string> &files, const std::string &currentFolder);
// The same, with the process's current folder.
void PrintOutputFileList(Console &console, const std::vector<std::string> &files);

}  // namespace melvane
