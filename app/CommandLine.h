// The command line: switch scanning, the help text, the date values, and the
// console run that applies the switches to the main window and the time window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Console.h"

namespace melvane {

class TTimeForm;

// How a console run ends; the process exits with this value.
enum class ExitStatus : int {
    Success = 0,       // conversion, help or time limits did what was asked
    CommandLine = 1,   // bad or unsupported switch or value
    Source = 2,        // source unusable or validation failed
    Output = 3,        // output could not be opened or written
    ExternalTool = 4,  // an external tool failed
    Cancelled = 5,     // run cancelled, or the source could not be read
    OutOfMemory = 6,   // the memory, or a thread or process at the limit of processes, could not be had:
                       // the run stopped, its outputs left as they were
};

// The one line a run out of memory ends with.
inline constexpr const char *OutOfMemoryText = "Out of memory: the run stopped\n";

// Features that are not built yet. One place to switch each on when it lands.
struct FeatureAvailability {
    bool Window = false;
    bool Rinex210Output = true;
    bool Rinex3Output = true;
    bool Hatanaka = true;
};
inline constexpr FeatureAvailability AvailableFeatures{};

inline constexpr std::string_view WindowUnavailableText =
    "The window is not available in this build; use -batch to convert or -h for help.\n";
inline constexpr std::string_view RinexUnavailableText = "RINEX output is not available yet.\n";
inline constexpr std::string_view HatanakaUnavailableText =
    "Hatanaka compression and decompression are not available yet.\n";

// The switches the program knows, by their own names; compared without regard to case.
struct SwitchInfo {
    std::string_view Name;
    bool TakesValue;
};
const std::vector<SwitchInfo> &KnownSwitches();

// The arguments after the program path, split into the source, switches and values.
// A switch is "-" or "/" followed by a known name in any case; "-" followed by any
// other word is an unknown switch. The arguments that follow a value-taking switch up
// to the next switch are its value, joined by single blanks. "/" followed by anything
// that is not a known name is an ordinary argument, so absolute paths stay paths.
// Unknown switches and ordinary arguments that are neither the source nor a value are
// kept as strays: the run refuses them rather than do something other than asked.
class CommandLineArgs {
public:
    explicit CommandLineArgs(std::vector<std::string> args);
    CommandLineArgs(int argc, const char *const *argv);

    // The first argument, unless it is a switch.
    const std::string &SourceFile() const { return Source; }
    // The second argument as given, empty when there is none.
    const std::string &SecondArgument() const { return Second; }
    bool Has(std::string_view name) const;
    // The value of the first occurrence, trimmed; nullopt when the switch is absent.
    std::optional<std::string> Value(std::string_view name) const;

    // Arguments that are neither the source, a known switch nor a switch's value, in order.
    const std::vector<std::string> &Strays() const { return StrayArguments; }

    // One of "batch", "h", "?", "help", "i" or "s": run without the window.
    bool ConsoleMode() const;
    // "s": print the summary at the end.
    bool SummaryMode() const { return Has("s"); }

private:
    struct Occurrence {
        std::string Name;  // canonical name, empty for an unknown switch
        std::vector<std::string> Values;
    };
    std::vector<Occurrence> Switches;
    std::vector<std::string> StrayArguments;
    std::string Source;
    std::string Second;
};

// The line that refuses an argument the command line does not know; "Use /h for help"
// follows it.
std::string UnknownArgumentText(const std::string &argument);

// Text without blanks, tabs, CR and LF at both ends.
std::string TrimString(std::string_view text);

inline constexpr std::int64_t DateOutOfRange = -1;
inline constexpr std::int64_t DateBadFormat = -2;

// "YYYY/MM/DD [HH[:MM[:SS]]]" to seconds since 1970-01-01 00:00:00 (no leap seconds);
// DateOutOfRange outside 1970-01-01 00:00:01 .. 2038-01-19 03:14:07 (the command line
// also refuses dates before the GPS epoch), DateBadFormat for anything that is not such
// a date (a month or day out of range included). Hours, minutes and seconds beyond their
// unit carry into the next one: "24:00" is the next day's midnight.
std::int64_t ParseUTCDate(std::string_view text);
// Seconds since 1970 of a valid calendar date with any non-negative time of day, or
// DateOutOfRange.
std::int64_t TotalSecondsUTC(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                             std::int64_t minute, std::int64_t second);
// "WWWW SSSSSS" to week * 604800 + seconds, or DateBadFormat. The text holds only
// digits and blanks; its first two numbers are the week and the seconds, and anything
// after them is not read.
std::int64_t ParseGPSDate(std::string_view text);

void PrintHelp(Console &console);

enum class HatanakaOption { None = 0, Compression = 1, Decompression = 2 };

// The output the switches chose, applied to the main window as a user would.
struct OutputSelection {
    OutputKind Kind = OutputKind::Ascii;
    int RinexVersion = 0;  // index of cbRinexVersion: 0 "2.1", 1 "3.01", 2 "3.02"
    // RINEX: check and show SBASBroadCBox. ASCII and binary: hide and uncheck it.
    bool SbasBroadcast = false;
    // ASCII and binary: always None, GroupBox2 hidden. RINEX: Compression or
    // Decompression show GroupBox2 and select the option; None leaves it as it is.
    HatanakaOption Hatanaka = HatanakaOption::None;
};

// The end of a conversion started from the command line.
struct ConversionResult {
    // The run reached its end-of-conversion step. The summary and the completion text
    // are printed only for a finalised run whose Status is Success: a cancelled run or
    // one that met a read or write error is finalised too, but did not do what was asked.
    bool Finalised = false;
    ExitStatus Status = ExitStatus::Success;
    // The window was closed during the run: every output was left as it was (status
    // Cancelled, unless a read or write error came first).
    bool Interrupted = false;
    ConversionCounters Counters;
};

// What the command line needs from the main window.
class CommandLineHost {
public:
    virtual ~CommandLineHost() = default;
    // OpenEdit := path, marked modified.
    virtual void SetSourceFileName(const std::string &path) = 0;
    // Source validation; it reports its own error and returns its status.
    virtual ExitStatus ValidateInputFile() = 0;
    // AppendMode.
    virtual void SetAppendMode(bool append) = 0;
    // Before the first validation for "hdc": "Rinex" in ConvertToRadio, GroupBox2
    // shown, "Decompression" selected, so the source is not scanned.
    virtual void SelectHatanakaDecompression() = 0;
    // Output kind, version and extras, with the click handlers run and the matching
    // ListOutputs flag raised, so the second validation prints the output list.
    virtual void SelectOutput(const OutputSelection &selection) = 0;
    virtual TTimeForm &TimeForm() = 0;
    // TimeCBox checked.
    virtual void CheckTimeFilter() = 0;
    // Whether an output the conversion would open now leads to this program's standard output.
    virtual bool OutputLeadsToStandardOutput() = 0;
    // Runs the conversion to its end.
    virtual ConversionResult ConvertBtnClick() = 0;
};

struct CommandLineOutcome {
    // False: the window takes over with the source validated; Status means nothing.
    bool ConsoleRun = true;
    ExitStatus Status = ExitStatus::Success;
};

// What the arguments alone tell, before any form or definition table exists: help and
// refused arguments are answered here, so that they cost no table.
struct CommandLineCheck {
    // Set when the command line is answered already; the run ends with it.
    std::optional<CommandLineOutcome> Answered;
    // Time-window limits in GPS seconds; -1 while not given.
    std::int64_t Start = -1;
    std::int64_t End = -1;
    std::optional<OutputSelection> Output;
};
CommandLineCheck CheckCommandLine(const CommandLineArgs &args, Console &console,
                                  const FeatureAvailability &features = AvailableFeatures);
// The rest of the run, with the forms in place; check is CheckCommandLine's unanswered result.
CommandLineOutcome ContinueCommandLine(const CommandLineArgs &args, const CommandLineCheck &check,
                                       CommandLineHost &host, Console &console);

// Runs the command line once: help, time limits or a conversion in a console run;
// only the source validation for a window run.
CommandLineOutcome ParseCommandLine(const CommandLineArgs &args, CommandLineHost &host, Console &console,
                                    const FeatureAvailability &features = AvailableFeatures);

}  // namespace melvane
