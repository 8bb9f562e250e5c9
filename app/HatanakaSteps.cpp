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
#include <string_view>
#include <utility>
#include <vector>

#include "app/Console.h"
#include "app/ConversionRun.h"
#include "app/progress.h"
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

// Whether an output's name is the one the tool gives its result (shown), by name, through its
// links or as the same file: that one is replaced as the tool would replace it.
bool IsToolsOwnName(const std::string &name, const std::string &shown) {
    const std::string followed = FollowOutputLinks(name);
    return name == shown || followed == shown || SameFile(followed, shown);
}

// The tools' status for a file they could not open, read, make or write.
constexpr int ToolFileErrorStatus = 3;

// Passes what the tool wrote to its standard error (the file at log) on to console, line for
// line; true when a line said that the tool could not write result as it outgrew the file-size
// limit ("PROGRAM: cannot write RESULT: File too large").
bool PassOnToolErrors(int log, const std::string &result, Console &console) {
    const std::string tooLarge = "cannot write " + result + ": " + std::strerror(EFBIG);
    // A line far longer than the tools' own is kept no further, and says nothing.
    const std::size_t longest = tooLarge.size() + PATH_MAX;
    bool said = false, overlong = false;
    std::string line;
    const auto endOfLine = [&] {
        said = said || (!overlong && line.size() >= tooLarge.size() &&
                        line.compare(line.size() - tooLarge.size(), tooLarge.size(), tooLarge) == 0);
        line.clear();
        overlong = false;
    };
    char buffer[64 * 1024];
    off_t at = 0;
    for (;;) {
        const ssize_t got = ::pread(log, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        at += got;
        const std::string_view text(buffer, static_cast<std::size_t>(got));
        console.WriteError(text);
        for (const char c : text) {
            if (c == '\n') {
                endOfLine();
            } else if (line.size() < longest) {
                line += c;
            } else {
                overlong = true;
            }
        }
    }
    endOfLine();
    return said;
}

}  // namespace

HatanakaRun ConversionRun::RunToolOn(HatanakaTool tool, const std::string &input, const std::string &result,
                                     const std::string &shownResult, const std::string &errorLog) {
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
    int log = -1;
    if (!errorLog.empty()) {
        log = CreateFileRemovedOnSignal(errorLog, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
        if (log < 0) OutputDebugString("<TMainForm::RunHatanakaTool> " + errorLog + ": " + std::strerror(errno));
    }
    if (const int error = child.Start(program, {"-f", input}, log); error != 0) {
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
    const bool saidTooLarge =
        log >= 0 && PassOnToolErrors(log, result, Out()) && exit.Exited && exit.Code == ToolFileErrorStatus;
    if (log >= 0) {
        const SignalCleanupDeferred deferred;
        ::close(log);
        ::unlink(errorLog.c_str());
        UnregisterRemoveOnSignal(errorLog);
    }
    // Ended because the window closed or Cancel was pressed: what the tool had done by then is
    // no result either.
    if (!exit.Succeeded() || Interrupted || ToolCancelled) {
        // A tool that failed may have written under the result's name: that is no result, and
        // it must not stand for one (it may have taken the place of the user's file).
        if (const std::string after = FileFingerprint(result); !after.empty() && after != before)
            ::unlink(result.c_str());
        if (Interrupted) return {Outcome::Interrupted, "Hatanaka tool ended as the window closed: " + program};
        if (ToolCancelled) return {Outcome::Cancelled, "Hatanaka tool ended by Cancel: " + program};
        // A write of the tool's that the file-size limit refused, as a full disk would: said by
        // the tool, or its end by the limit's signal (a tool that does not ignore it).
        if (saidTooLarge || exit.Signal == SIGXFSZ)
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

int ConversionRun::PrepareToolFolder(const StagedOutput &output, const std::string &input, const std::string &inputName,
                                     HatanakaTool tool) {
    // The tool reads its input in a folder of the run's beside the output, and writes its result
    // there, on the file system of the name it takes: it replaces nothing of the user's, and
    // nothing takes a name of the user's until the output does. An output that is a stream has
    // its folder beside its staged file, in the scratch folder.
    const std::string folder = output.SiblingPath(StagedOutput::Sibling::ToolFolder);
    if (folder.empty()) return EINVAL;
    const std::string linked = folder + "/" + ToolInputName(inputName);
    const SignalCleanupDeferred deferred;
    if (::mkdir(folder.c_str(), 0700) != 0) return errno;
    Tool.Folder = folder;
    RegisterRemoveOnSignal(folder);
    if (::link(input.c_str(), linked.c_str()) != 0 && ::symlink(AbsolutePath(input).c_str(), linked.c_str()) != 0)
        return errno;
    Tool.Input = linked;
    RegisterRemoveOnSignal(linked);
    // The result stays the run's to remove until it takes its name.
    Tool.Result = ToolResultName(tool, linked);
    RegisterRemoveOnSignal(Tool.Result);
    // Longer than the input's name, unlike the tool's own files there.
    Tool.ErrorLog = linked + ".err";
    return 0;
}

bool ConversionRun::CompressStagedObservation() {
    const StagedOutput &observation = StagedOutputs[static_cast<std::size_t>(RinexOutputKind::Observation)];
    const std::string &destination = StartedRun.Destination;
    const auto failed = [this, &destination](int error) {
        CompressionFailure = "Cannot compress " + destination + ": " + std::strerror(error);
        return false;
    };
    if (!observation.IsStaged() || !CompactOutput.IsOpen()) return failed(EINVAL);
    if (const int error =
            PrepareToolFolder(CompactOutput, observation.WritePath(), FileNameOf(destination), HatanakaTool::Compress);
        error != 0)
        return failed(error);
    // The progress window says what the run waits for once the source has been read.
    TProgressForm *progress = ConsoleMode ? nullptr : ProgressForm;
    if (progress != nullptr) progress->ProgressBarLabel.Caption = WaitingForCompressionText;
    const HatanakaRun run = RunToolOn(HatanakaTool::Compress, Tool.Input, Tool.Result, Tool.ShownName, Tool.ErrorLog);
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
    CompactOutput.Supply(Tool.Result);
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

void ConversionRun::ForgetToolFiles() {
    const SignalCleanupDeferred deferred;
    for (const std::string *path : {&Tool.Result, &Tool.Input}) {
        if (path->empty()) continue;
        // A result that took its name is gone from here.
        ::unlink(path->c_str());
        UnregisterRemoveOnSignal(*path);
    }
    if (!Tool.Folder.empty()) {
        ::rmdir(Tool.Folder.c_str());
        UnregisterRemoveOnSignal(Tool.Folder);
    }
    Tool.Result.clear();
    Tool.Input.clear();
    Tool.Folder.clear();
    Tool.ErrorLog.clear();
}

std::string ConversionRun::OpenToolsOutput(StagedOutput &output, const std::string &name, bool &toolsName) {
    std::string reason;
    if (name.empty()) return "No file specified";
    if (!ForceDirectories(FolderOf(name), &reason)) return "Cannot create the folder of " + name + ": " + reason;
    if (HeldByAnotherOutput(name, output)) return "Error opening " + name + "\n" + SharedOutputText;
    // The name the tool itself writes is replaced, as the tool would replace it (a link named so
    // stays, and its target is replaced); any other name only when no file has it yet.
    toolsName = IsToolsOwnName(name, Tool.ShownName);
    errno = 0;
    // Made whole at the end, and into a stream only then.
    const int fd = output.Open(name, toolsName ? StagedOutput::Mode::Whole : StagedOutput::Mode::Create);
    if (fd < 0) return StartRefusalText(name, errno, output);
    // The tool's result is supplied: nothing is written through it.
    ::close(fd);
    return {};
}

bool ConversionRun::OpenDecompressedFile() {
    const std::string &name = StartedRun.Destination;
    StagedOutput &output = StagedOutputs[static_cast<std::size_t>(RinexOutputKind::Observation)];
    AbandonOutputs();
    // The name the tool gives its result beside the compact file, as the user knows it.
    Tool.ShownName = ToolResultName(HatanakaTool::Expand, StartedRun.Source);
    bool toolsName = false;
    if (const std::string refused = OpenToolsOutput(output, name, toolsName); !refused.empty()) {
        ShowError(refused, ExitStatus::Output);
        return false;
    }
    // Any other name than the tool's that a file has is refused before the tool runs, as the
    // output's Open found it once its links were walked as every output's are (a link in a
    // shared folder that is not to be followed has refused the run above).
    if (!toolsName && output.FoundAFile()) {
        output.Abandon();
        ShowError("Error opening " + name + "\nThe file exists: a decompression replaces no file but " + Tool.ShownName,
                  ExitStatus::Output);
        return false;
    }
    return true;
}

HatanakaRun ConversionRun::RestoreDestination() {
    using Outcome = HatanakaRun::Outcome;
    StagedOutput &output = StagedOutputs[static_cast<std::size_t>(RinexOutputKind::Observation)];
    const std::string &destination = StartedRun.Destination;
    // Whatever ends the step, the destination is as it was unless the result took its name.
    const auto failed = [&](Outcome what, std::string message, int toolStatus = 0) {
        output.Abandon();
        ForgetToolFiles();
        return HatanakaRun{what, std::move(message), toolStatus};
    };
    const auto notWritten = [&](int error) {
        return failed(Outcome::NotWritten, "Error writing " + destination + ": " + std::strerror(error));
    };
    const std::string &source = StartedRun.Source;
    if (const int error = PrepareToolFolder(output, source, FileNameOf(source), HatanakaTool::Expand); error != 0)
        return failed(Outcome::NotWritten, "Cannot decompress " + source + ": " + std::strerror(error));
    HatanakaRun run = RunToolOn(HatanakaTool::Expand, Tool.Input, Tool.Result, Tool.ShownName, Tool.ErrorLog);
    // Said of the file the user asked for, not of the tool's in the run's folder.
    if (run.What == Outcome::TooLarge)
        return failed(Outcome::TooLarge, "Error writing " + destination + ": " + std::strerror(EFBIG));
    if (!run.Succeeded()) return failed(run.What, run.Message, run.ToolStatus);
    output.Supply(Tool.Result);
    if (const int error = output.Finish(); error != 0) return notWritten(error);
    // A stream gets the whole file now; a reader that has gone leaves nothing to name.
    if (const int error = output.Deliver(); error != 0) return notWritten(error);
    {
        const SignalCleanupDeferred deferred;
        if (const int error = output.TakeName(); error != 0) {
            const bool replacing = output.ReplacedAFile();
            return failed(Outcome::NotWritten, (replacing ? "Cannot replace " : "Cannot create ") + destination + ": " +
                                                   std::strerror(error));
        }
        output.ForgetReplaced();
        ForgetToolFiles();
        // From here a signal ends a run whose result is in place: its status says so.
        SetSignalExitStatus(static_cast<int>(ExitStatus::Success));
    }
    output.Commit();
    return run;
}

ConversionResult ConversionRun::DecompressSource() {
    using Outcome = HatanakaRun::Outcome;
    ResetStatistics();
    if (!OpenDecompressedFile()) {
        ConversionResult refused;
        refused.Status = ExitStatus::Output;
        LastRun = refused;
        return refused;
    }
    TProgressForm *progress = ProgressForm;
    ReadyProgress(true);
    if (progress != nullptr && !ConsoleMode) progress->FormShow();
    BeginRun();
    // The names the start took: the window's fields stay editable while the tool runs.
    const HatanakaRun run = RestoreDestination();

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
    // The name the tool gives its result beside the observation file, as the user knows it.
    Tool.ShownName = ToolResultName(HatanakaTool::Compress, StartedRun.Destination);
    bool toolsName = false;
    const std::string refused = OpenToolsOutput(CompactOutput, HatanakaCmpEdit.Text, toolsName);
    if (refused.empty()) return true;
    ShowError(refused, ExitStatus::Output);
    FocusControl(&HatanakaCmpEdit, true);
    return false;
}

}  // namespace melvane
