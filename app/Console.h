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
// our own one-line notices to Err. Every text leaves as ShownLines shows it (names/ShownText.h):
// a name that reached a message raw is shown, not obeyed by a terminal. Ordinary texts pass
// byte for byte.
class Console {
public:
    Console() = default;
    virtual ~Console() = default;
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // A console text: held while a HeldLines holds them, else on the standard output, or on the
    // error stream once released there.
    void Write(std::string_view text);
    // An error text. An error while the lines are held ends the run, which then writes nothing
    // to the standard output but its own lines: those held go there first.
    void WriteError(std::string_view text);

    // A run does not know before its outputs are named whether one of them is this program's
    // standard output, which then carries that output alone: while it lives, the console texts
    // are held. The first Release decides where they go, and every console text after them;
    // without one they go to the standard output at its end.
    class HeldLines {
    public:
        explicit HeldLines(Console &console) : Held(console) { Held.Holding = true; }
        ~HeldLines() { Release(false); }
        HeldLines(const HeldLines &) = delete;
        HeldLines &operator=(const HeldLines &) = delete;
        // To the standard output, or where toErrors to the error stream.
        void Release(bool toErrors) { Held.Release(toErrors); }
        // Lets go of the lines held without writing them: a lead-in that nothing followed.
        void Forget() {
            Held.Holding = false;
            Held.Kept.clear();
        }

    private:
        Console &Held;
    };

    // While set, error texts are handed here as well (as shown, the marks of their names kept):
    // the window shows them to a user who started it from a desktop and has no terminal to read
    // them in.
    std::function<void(std::string_view)> ErrorEcho;

    // How many lines the error stream has not taken so far (a window's, whose reader does not
    // read): each was left out whole.
    std::size_t ErrorLinesLeftOut() const { return LeftOutErrors; }

protected:
    // Where a shown text goes: the standard output and the error stream; PutErr returns how many
    // of the text's lines it left out.
    virtual void PutOut(std::string_view shown) = 0;
    virtual std::size_t PutErr(std::string_view shown) = 0;

private:
    void Release(bool toErrors);
    void SendErr(std::string_view shown) { LeftOutErrors += PutErr(shown); }
    bool Holding = false;
    bool OutToErrors = false;
    std::string Kept;
    std::size_t LeftOutErrors = 0;
};

// The process's standard streams; every write is flushed at once so that the two
// streams interleave in the order of the calls. The error stream gets a whole line per write:
// one that never waits (a window's, OwnStreamNeverWaits) takes a line of up to PIPE_BUF bytes
// whole or not at all, and a line it does not take at once is left out rather than waited for.
class StdConsole final : public Console {
public:
    StdConsole(std::FILE *out = stdout, std::FILE *err = stderr) : Out(out), ErrStream(err) {}
    // The errno of the first console text that could not be written to the standard output
    // (a full disk, a reader that has gone, a stream closed at the start); 0 while none.
    int OutError() const { return OutFailure; }

protected:
    void PutOut(std::string_view shown) override;
    std::size_t PutErr(std::string_view shown) override;

private:
    bool PutErrLine(int fd, std::string_view line);

    std::FILE *Out;
    std::FILE *ErrStream;
    int OutFailure = 0;
    // A longer line that the stream took in part: the next line starts on a line of its own.
    bool ErrLineOpen = false;
};

// Keeps what was printed; used to capture a run's text.
class BufferConsole final : public Console {
public:
    std::string Out;
    std::string Err;

protected:
    void PutOut(std::string_view shown) override { Out.append(shown); }
    std::size_t PutErr(std::string_view shown) override {
        Err.append(shown);
        return 0;
    }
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
