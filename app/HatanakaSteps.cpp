// The conversion run's steps with the external Hatanaka tools: compression of the
// observation file after a RINEX run, and decompression of the source instead of a
// conversion.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/ConversionRun.h"
#include "app/progress.h"
#include "platform/DataFolder.h"
#include "platform/DebugOutput.h"
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/SignalCleanup.h"

namespace melvane {

namespace {

// The status of a tool that could not be started.
constexpr int NotStartedStatus = 999;

}  // namespace

HatanakaRun ConversionRun::RunHatanakaTool(HatanakaTool tool, const std::string &input, const std::string &target) {
    using Outcome = HatanakaRun::Outcome;
    std::string notice;
    const std::string folder = HatanakaToolsFolder(&notice);
    if (!notice.empty()) Out().WriteError(notice + "\n");
    const std::string program = FindHatanakaTool(folder, tool);
    if (program.empty()) return {Outcome::NotFound, "Hatanaka tool not found: " + HatanakaToolPath(folder, tool)};

    std::string result = HatanakaResultName(tool, input);
    // A tool that accepted a name the rule does not know: its last letter turned.
    if (result.empty() && !input.empty())
        result = input.substr(0, input.size() - 1) + (tool == HatanakaTool::Compress ? "D" : "O");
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
        exit = WaitForChild(child, ConsoleMode ? KeepLoopRunning() : Seams.WhileToolRuns);
        ToolRunning = false;
    }
    if (watched) UnregisterRemoveOnSignal(result);
    if (!exit.Succeeded()) {
        // A tool that failed may have written under the result's name: that is no result, and
        // it must not stand for one (it may have taken the place of the user's file).
        if (const std::string after = FileFingerprint(result); !after.empty() && after != before)
            ::unlink(result.c_str());
        return {Outcome::ToolFailed,
                "Hatanaka tool failed with exit status " + std::to_string(exit.Status()) + ": " + program};
    }

    struct stat info {};
    if (::stat(result.c_str(), &info) != 0) return {Outcome::NoResult, "Hatanaka tool left no result file: " + result};
    if (result == target || SameFile(result, target)) return {};
    // The name asked for may be the observation file, a navigation file or any file of the
    // user's: it is never replaced.
    if (const int error = RenameNoReplace(result, target); error != 0)
        return {Outcome::NotRenamed, "Cannot rename " + result + " to " + target + ": " + std::strerror(error)};
    return {};
}

void ConversionRun::CompressObservationFile() {
    const HatanakaRun run = RunHatanakaTool(HatanakaTool::Compress, StartedRun.Destination, StartedRun.HatanakaFile);
    // Reported with the end of the run, after its own failures.
    if (!run.Succeeded()) CompressionFailure = run.Message;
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
    if (run.What == Outcome::NotFound || run.What == Outcome::ToolFailed) {
        if (progress != nullptr) progress->Visible = false;
        if (run.What == Outcome::NotFound) {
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
    EndRun();
    // Every end of a decompression ends a console run.
    if (ConsoleMode) App.Terminate(static_cast<int>(result.Status));
    return result;
}

bool ConversionRun::PrepareHatanakaFolder() {
    if (!HatanakaCompressionChosen()) return true;
    const std::string &name = HatanakaCmpEdit.Text;
    std::string reason;
    if (name.empty()) {
        ShowError("No file specified", ExitStatus::Output);
    } else if (!ForceDirectories(FolderOf(name), &reason)) {
        ShowError("Cannot create the folder of " + name + ": " + reason, ExitStatus::Output);
    } else {
        return true;
    }
    FocusControl(&HatanakaCmpEdit, true);
    return false;
}

}  // namespace melvane
