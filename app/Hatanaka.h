// The external Hatanaka tools, rnx2crx and crx2rnx: the folder they are installed in, the
// names of their results, and the texts of their runs.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/Process.h"

namespace melvane {

// Local machine settings: the uninstall key of the product, whose "InstallDir" names the
// folder of the tools.
inline constexpr const char *UninstallKeyPrefix = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline constexpr const char *ProductKeyFormat = "Quarlen Melvane %d.%d.%d";
inline constexpr const char *InstallDirValue = "InstallDir";

inline constexpr const char *WaitingForDecompressionText = "Waiting for Decompression...";
inline constexpr const char *DecompressionCompletedCaption = "Decompression Completed";
inline constexpr const char *ProblemInDecompressionCaption = "Problem in Decompression";
inline constexpr const char *DecompressionCancelledCaption = "Decompression cancelled: nothing was restored";
// A Cancel while a stream's reader held the restored file: the stream has what it took.
inline constexpr const char *DecompressionCutCaption = "Decompression cancelled: the stream got part of the file";
inline constexpr const char *WaitingForCompressionText = "Waiting for Compression...";
inline constexpr const char *CompressionCancelledCaption = "Compression cancelled: no compact file was made";
inline constexpr const char *CompressionFailedCaption = "Compression failed: nothing was written";
inline constexpr const char *DecompressionCompletedText = "DeCompression Completed ! \n\n";
inline constexpr const char *InputNotCompressedText = "Input File is not in correct format please check and try agian";

enum class HatanakaTool { Compress, Expand };

// The uninstall key's path, "Software\...\Uninstall\Quarlen Melvane 1.8.0".
std::string HatanakaInstallKey();

// The folder of the tools: the "InstallDir" setting when it is an absolute path to a folder,
// else the folder of the running program, beside which our own tools are built and installed.
// A value that is set and cannot be used (a relative path would be taken from whatever folder
// the program runs in) is passed over with one line in notice.
std::string HatanakaToolsFolder(std::string *notice = nullptr);

// A tool looked for in its folder, and what keeps it from running (platform/Process
// CheckRunnable): nothing, or ENOENT with no interpreter when it is not there.
struct FoundTool {
    std::string Program;
    RunCheck Check;

    bool Runs() const { return Check.Error == 0; }
};
// The tool's program in the folder: its lower-case name ("rnx2crx"), else its upper-case
// one ("RNX2CRX"), whichever can run. When neither can, the first that is there with what keeps
// it from running, else the lower-case name, not found.
FoundTool FindHatanakaTool(const std::string &folder, HatanakaTool tool);
// The lower-case name in the folder: the path named when no tool is found.
std::string HatanakaToolPath(const std::string &folder, HatanakaTool tool);

// The name the tool gives its result, by the input's extension alone: a three-letter
// extension's third letter o <-> d with its case kept, or exactly rnx <-> crx (RNX <-> CRX).
// Empty for an extension the tool refuses.
std::string HatanakaResultName(HatanakaTool tool, const std::string &input);

// How a run of a tool ended, with the message for a failure.
struct HatanakaRun {
    enum class Outcome {
        Done,        // the result has the name asked for
        NotFound,    // no tool in the folder
        CannotRun,   // the tool is there and could not be started (its format, its interpreter, its mode)
        ToolFailed,  // the tool ended with a non-zero status or a signal
        TooLarge,    // the tool's result outgrew the file-size limit (it said so, or ended by SIGXFSZ)
        // The tool could not write a stream's file where it is staged, in the scratch folder, and
        // said why (its status 3): that folder is at fault, not the stream
        ScratchWriteFailed,
        NoResult,     // the tool succeeded and its result is not there
        NotWritten,   // the result could not be given the name asked for, made ready or put into its stream
        Interrupted,  // the window closed while the tool ran (the tool ended, no result left) or a
                      // stream's reader held the result (the stream has what it took)
        Cancelled,    // Cancel then: the same (Message DecompressionCutCaption for a stream cut)
        // The tool, or a thread of the run's for it, could not start for the limit of processes:
        // the run stops (status 6, as for the memory), any tool ended, and no result is left
        TooManyProcesses,
    };
    HatanakaRun() = default;
    HatanakaRun(Outcome what, std::string message, int toolStatus = 0)
        : What(what), Message(std::move(message)), ToolStatus(toolStatus) {}

    Outcome What = Outcome::Done;
    std::string Message;  // empty when Done
    // ToolFailed: the status as a shell gives it (128 + a signal).
    int ToolStatus = 0;
    // TooLarge and ScratchWriteFailed: why the tool could not write its result, as it said it.
    std::string WriteReason;
    // The last lines the tool wrote to its standard error, each with its line end, as passed on,
    // how many it wrote before them, how many of those were left out of the middle of what was
    // passed on (more than is kept), and how many of those passed on our standard error did not
    // take (a window's, whose reader does not read), the others on it.
    std::string ToolSaid;
    std::size_t EarlierLines = 0;
    std::size_t EarlierLeftOut = 0;
    std::size_t EarlierNotTaken = 0;

    bool Succeeded() const { return What == Outcome::Done; }
    // The tool said the input is not what it takes (its status 1, or 2 for what it skipped):
    // only then is the input's format to blame. A file it could not open, read, make or write
    // (3), a signal, is no fault of the input.
    bool InputRefused() const { return What == Outcome::ToolFailed && (ToolStatus == 1 || ToolStatus == 2); }
};

}  // namespace melvane
