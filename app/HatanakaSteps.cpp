// The conversion run's steps with the external Hatanaka tools: compression of the
// observation file after a RINEX run, and decompression of the source instead of a
// conversion.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "app/ConversionRun.h"
#include "app/progress.h"
#include "platform/DataFolder.h"
#include "platform/DebugOutput.h"
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/SignalCleanup.h"
#include "platform/StagedOutput.h"

namespace melvane {

namespace {

// The status of a tool that could not be started.
constexpr int NotStartedStatus = 999;

// The name a tool gives the result of input: its own rule, else, for a name the rule does not
// know that a tool accepted anyway, the last letter turned.
std::string ToolResultName(HatanakaTool tool, const std::string &input) {
    std::string result = HatanakaResultName(tool, input);
    if (result.empty() && !input.empty())
        result = input.substr(0, input.size() - 1) + (tool == HatanakaTool::Compress ? "D" : "O");
    return result;
}

// The observation file's name in the tool's folder: its own, or for a long name its end, which
// holds the extension that the tool's rule reads; the tool's files beside its result (a name of
// its own, longer by a few characters) then fit within a file name's 255 bytes.
std::string ToolInputName(const std::string &name) {
    constexpr std::size_t MaxInputName = 200;
    return name.size() <= MaxInputName ? name : name.substr(name.size() - MaxInputName);
}

// A path as the tool's folder reaches it through a symbolic link.
std::string AbsolutePath(const std::string &path) {
    if (!path.empty() && path.front() == '/') return path;
    char folder[PATH_MAX];
    return ::getcwd(folder, sizeof folder) != nullptr ? std::string(folder) + "/" + path : path;
}

}  // namespace

HatanakaRun ConversionRun::RunToolOn(HatanakaTool tool, const std::string &input, const std::string &result,
                                     const std::string &shownResult) {
    using Outcome = HatanakaRun::Outcome;
    std::string notice;
    const std::string folder = HatanakaToolsFolder(&notice);
    if (!notice.empty()) Out().WriteError(notice + "\n");
    const std::string program = FindHatanakaTool(folder, tool);
    if (program.empty()) return {Outcome::NotFound, "Hatanaka tool not found: " + HatanakaToolPath(folder, tool)};

    // What lies under the result's name before the tool runs is not the tool's to leave
    // half-written: a new file there is, and an interrupted run removes it.
    const std::string before = FileFingerprint(result);
    const bool watched = before.empty() && RegisterRemoveOnSignal(result);

    ProcessExit exit;
    ChildProcess child;
    if (const int error = child.Start(program, {"-f", input}); error != 0) {
        OutputDebugString("<TMainForm::RunHatanakaTool> " + program + ": " + std::strerror(error));
        exit.Exited = true;
        exit.Code = NotStartedStatus;
    } else {
        // A console run has nothing to repaint; the window keeps its loop going.
        ToolRunning = true;
        ToolPid = child.Id();
        exit = WaitForChild(child, ConsoleMode ? KeepLoopRunning() : Seams.WhileToolRuns);
        ToolPid = -1;
        ToolRunning = false;
    }
    if (watched) UnregisterRemoveOnSignal(result);
    // Ended because the window closed or Cancel was pressed: what the tool had done by then is
    // no result either.
    if (!exit.Succeeded() || Interrupted || ToolCancelled) {
        // A tool that failed may have written under the result's name: that is no result, and
        // it must not stand for one (it may have taken the place of the user's file).
        if (const std::string after = FileFingerprint(result); !after.empty() && after != before)
            ::unlink(result.c_str());
        if (Interrupted) return {Outcome::Interrupted, "Hatanaka tool ended as the window closed: " + program};
        if (ToolCancelled) return {Outcome::Cancelled, "Hatanaka tool ended by Cancel: " + program};
        // A write of the tool's that the file-size limit refused, as a full disk would.
        if (exit.Signal == SIGXFSZ)
            return {Outcome::TooLarge, "Error writing " + shownResult + ": " + std::strerror(EFBIG)};
        return {Outcome::ToolFailed,
                "Hatanaka tool failed with exit status " + std::to_string(exit.Status()) + ": " + program,
                exit.Status()};
    }
    struct stat info {};
    if (::stat(result.c_str(), &info) != 0)
        return {Outcome::NoResult, "Hatanaka tool left no result file: " + shownResult};
    return {};
}

HatanakaRun ConversionRun::RunHatanakaTool(HatanakaTool tool, const std::string &input, const std::string &target) {
    using Outcome = HatanakaRun::Outcome;
    const std::string result = ToolResultName(tool, input);
    if (HatanakaRun run = RunToolOn(tool, input, result, result); !run.Succeeded()) return run;
    if (result == target || SameFile(result, target)) return {};
    // The name asked for may be the observation file, a navigation file or any file of the
    // user's: it is never replaced.
    if (const int error = RenameNoReplace(result, target); error != 0)
        return {Outcome::NotRenamed, "Cannot rename " + result + " to " + target + ": " + std::strerror(error)};
    return {};
}

bool ConversionRun::CompressStagedObservation() {
    const StagedOutput &observation = StagedOutputs[static_cast<std::size_t>(RinexOutputKind::Observation)];
    const std::string &destination = StartedRun.Destination;
    const auto failed = [this, &destination](int error) {
        CompressionFailure = "Cannot compress " + destination + ": " + std::strerror(error);
        return false;
    };
    if (!observation.IsStaged() || !CompactOutput.IsOpen()) return failed(EINVAL);
    // The tool reads the finished observation file in a folder of the run's beside the compact
    // file, and writes its result there, on the file system of the name it takes: nothing
    // takes a name of the user's until every output of the run does. A compact file that is a
    // stream has its folder beside its staged file, in the scratch folder.
    const std::string folder = CompactOutput.SiblingPath(StagedOutput::Sibling::ToolFolder);
    const std::string input = folder + "/" + ToolInputName(FileNameOf(destination));
    {
        const SignalCleanupDeferred deferred;
        if (::mkdir(folder.c_str(), 0700) != 0) return failed(errno);
        Compact.Folder = folder;
        RegisterRemoveOnSignal(folder);
        if (::link(observation.WritePath().c_str(), input.c_str()) != 0 &&
            ::symlink(AbsolutePath(observation.WritePath()).c_str(), input.c_str()) != 0)
            return failed(errno);
        Compact.Input = input;
        RegisterRemoveOnSignal(input);
        // The result stays the run's to remove until it takes its name.
        Compact.Result = ToolResultName(HatanakaTool::Compress, input);
        RegisterRemoveOnSignal(Compact.Result);
    }
    // The progress window says what the run waits for once the source has been read.
    TProgressForm *progress = ConsoleMode ? nullptr : ProgressForm;
    if (progress != nullptr) progress->ProgressBarLabel.Caption = WaitingForCompressionText;
    const HatanakaRun run = RunToolOn(HatanakaTool::Compress, input, Compact.Result, Compact.ShownName);
    if (progress != nullptr)
        progress->ProgressBarLabel.Caption =
            run.What == HatanakaRun::Outcome::Cancelled ? CompressionCancelledCaption : ProgressPercentCaption;
    if (!run.Succeeded()) {
        // A close or a Cancel is no failure to report: the run ends as an interrupted or a
        // cancelled one.
        if (run.What == HatanakaRun::Outcome::TooLarge)
            CompressionFailure = "Error writing " + StartedRun.HatanakaFile + ": " + std::strerror(EFBIG);
        else if (run.What != HatanakaRun::Outcome::Interrupted && run.What != HatanakaRun::Outcome::Cancelled)
            CompressionFailure = run.Message;
        return false;
    }
    CompactOutput.Supply(Compact.Result);
    if (const int error = CompactOutput.Finish(); error != 0) {
        CompressionFailure = "Error writing " + StartedRun.HatanakaFile + ": " + std::strerror(error);
        return false;
    }
    return true;
}

int ConversionRun::CommitCompactFile() {
    const int error = CompactOutput.TakeName();
    if (error != 0)
        CompressionFailure = (CompactOutput.ReplacedAFile() ? "Cannot replace " : "Cannot create ") +
                             StartedRun.HatanakaFile + ": " + std::strerror(error);
    return error;
}

void ConversionRun::ForgetCompression() {
    const SignalCleanupDeferred deferred;
    for (const std::string *path : {&Compact.Result, &Compact.Input}) {
        if (path->empty()) continue;
        // A result that took its name is gone from here.
        ::unlink(path->c_str());
        UnregisterRemoveOnSignal(*path);
    }
    if (!Compact.Folder.empty()) {
        ::rmdir(Compact.Folder.c_str());
        UnregisterRemoveOnSignal(Compact.Folder);
    }
    Compact.Result.clear();
    Compact.Input.clear();
    Compact.Folder.clear();
}

ConversionResult ConversionRun::DecompressSource() {
    using Outcome = HatanakaRun::Outcome;
    ResetStatistics();
    TProgressForm *progress = ProgressForm;
    if (progress != nullptr) {
        progress->ProgressBarLabel.Caption = WaitingForDecompressionText;
        if (!ConsoleMode) progress->FormShow();
    }
    BeginRun();
    // The names the start took: the window's fields stay editable while the tool runs.
    const HatanakaRun run = RunHatanakaTool(HatanakaTool::Expand, StartedRun.Source, StartedRun.Destination);

    ConversionResult result;  // never finalised: nothing was converted
    result.Status = run.Succeeded() ? ExitStatus::Success : ExitStatus::ExternalTool;
    if (run.What == Outcome::Interrupted) {
        // The window is closing: it says so itself, with the status of a cancel.
        result.Status = ExitStatus::Cancelled;
        result.Interrupted = true;
    } else if (run.What == Outcome::Cancelled) {
        // Nothing of the tool's is left: the file it would have restored is as it was.
        result.Status = ExitStatus::Cancelled;
        if (progress != nullptr) {
            progress->ProgressBarLabel.Caption = DecompressionCancelledCaption;
            progress->CancelBtn.Visible = false;
            progress->ShowStatsBtn.Caption = MoreStatsCaption;
            progress->Height = ProgressHeightFinished;
        }
    } else if (run.What == Outcome::NotFound || run.What == Outcome::ToolFailed) {
        if (progress != nullptr) progress->Visible = false;
        if (!run.InputRefused()) {
            ShowError(run.Message, ExitStatus::ExternalTool);
        } else if (ConsoleMode) {
            Out().Write(InputNotCompressedText);
            ShowError(run.Message, ExitStatus::ExternalTool);
        } else {
            ShowError(std::string(InputNotCompressedText) + "\n" + run.Message, ExitStatus::ExternalTool);
        }
    } else {
        if (progress != nullptr)
            progress->ProgressBarLabel.Caption =
                run.Succeeded() ? DecompressionCompletedCaption : ProblemInDecompressionCaption;
        if (run.Succeeded()) {
            // The restored file is there now to be announced.
            AnnounceOutputFiles();
            if (ConsoleMode) Out().Write(DecompressionCompletedText);
        } else {
            ShowError(run.Message, ExitStatus::ExternalTool);
        }
        if (progress != nullptr) {
            progress->CancelBtn.Visible = false;
            progress->ShowStatsBtn.Caption = MoreStatsCaption;
            progress->Height = ProgressHeightFinished;
        }
    }
    LastRun = result;
    EndRun();
    // Every end of a decompression ends a console run.
    if (ConsoleMode) App.Terminate(static_cast<int>(result.Status));
    return result;
}

bool ConversionRun::OpenCompactFile() {
    if (!HatanakaCompressionChosen()) return true;
    const std::string &name = HatanakaCmpEdit.Text;
    // The name the tool gives its result beside the observation file, as the user knows it.
    Compact.ShownName = ToolResultName(HatanakaTool::Compress, StartedRun.Destination);
    std::string reason;
    if (name.empty()) {
        ShowError("No file specified", ExitStatus::Output);
    } else if (!ForceDirectories(FolderOf(name), &reason)) {
        ShowError("Cannot create the folder of " + name + ": " + reason, ExitStatus::Output);
    } else if (HeldByAnotherOutput(name, CompactOutput)) {
        ShowError("Error opening " + name + "\n" + SharedOutputText, ExitStatus::Output);
    } else {
        // The name the tool itself writes is replaced, as the tool would replace it (a link named
        // so stays, and its target is replaced); any other name only when no file has it yet.
        const std::string followed = FollowOutputLinks(name);
        const bool toolsName =
            name == Compact.ShownName || followed == Compact.ShownName || SameFile(followed, Compact.ShownName);
        errno = 0;
        // Made whole at the end, and into a stream only then.
        const int fd = CompactOutput.Open(name, toolsName ? StagedOutput::Mode::Whole : StagedOutput::Mode::Create);
        if (fd >= 0) {
            // The tool's result is supplied: nothing is written through it.
            ::close(fd);
            return true;
        }
        ShowError(StartRefusalText(name, errno, CompactOutput), ExitStatus::Output);
    }
    FocusControl(&HatanakaCmpEdit, true);
    return false;
}

}  // namespace melvane
