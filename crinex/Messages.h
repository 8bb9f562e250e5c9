// Errors and warnings of both tools, said with the input line they concern.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "names/ShownText.h"

namespace melvane::crinex {

constexpr int ExitSuccess = 0;
constexpr int ExitError = 1;    // the input is not what the tool takes, or the command line is wrong
constexpr int ExitWarning = 2;  // done, but something was skipped or ignored
// A file could not be opened, read, made, written or removed: whatever the input holds, its
// content was not at fault. Whoever runs the tool must not blame the input's format then.
constexpr int ExitFileError = 3;

// Thrown inside a run; caught where the run can go on or must stop.
struct Failure {
    enum class Kind {
        Fatal,      // the run stops
        Damaged,    // a record that can be dropped when salvaging (-s); else the run stops
        Malformed,  // an epoch line that cannot be read: the input is searched for a fresh start
                    // (the compressor only when salvaging, the expander always)
    };
    Kind What;
    std::uint64_t Line;
    std::string Text;
    bool Unreadable = false;  // the input could not be read: no fault of its content
};

// Everything said is shown escaped (names/ShownText.h): a field quoted from the input or a name
// the user gave may hold control bytes, which a terminal would take as commands, and line ends,
// which would split a message.
class Messages {
public:
    // `prefix` starts every message: the program, and the input's name where there is one.
    Messages(std::ostream &out, std::string_view prefix) : Out(out), Prefix(ShownText(prefix)) {}

    void Error(const Failure &failure) { Say(failure.Line, "", failure.Text); }
    void Warning(std::uint64_t line, std::string_view text) {
        ++Warnings;
        Say(line, "warning: ", text);
    }
    void Error(std::string_view text) { Say(0, "", text); }
    // Neither error nor warning: what the tool did instead of its work.
    void Note(std::string_view text) { Say(0, "", text); }
    // A question, left on its line for the answer.
    void Ask(std::string_view text) { Say(0, "", text, ""); }
    int WarningCount() const { return Warnings; }

private:
    void Say(std::uint64_t line, std::string_view kind, std::string_view text, std::string_view end = "\n") {
        Out << Prefix;
        if (line != 0) Out << ", line " << line;
        Out << ": " << kind << ShownText(text) << end;
        Out.flush();
    }

    std::ostream &Out;
    std::string Prefix;
    int Warnings = 0;
};

}  // namespace melvane::crinex
