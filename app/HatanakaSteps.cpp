// The conversion run's steps with the external Hatanaka tools: compression of the
// observation file after a RINEX run, and decompression of the source instead of a
// conversion.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
#include "names/FittedName.h"
#include "names/ShownText.h"
#include "platform/DataFolder.h"
#include "platform/Text.h"
#include "platform/DebugOutput.h"
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/SignalCleanup.h"
#include "platform/StagedOutput.h"

namespace melvane {

namespace {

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

// Whether two names are one entry of one folder, the entry's letter case aside: a name the user
// gave and the one the tool gives its result are compared so.
bool SameButForCase(const std::string &a, const std::string &b) {
    if (!EqualsIgnoreCase(FileNameOf(a), FileNameOf(b))) return false;
    const std::string folderA = FolderOf(a);
    const std::string folderB = FolderOf(b);
    return folderA == folderB || SameFile(folderA, folderB);
}

// Whether an output's name is the one the tool gives its result (shown), by name in any letter
// case, through its links or as the same file: that one is replaced as the tool would replace it.
bool IsToolsOwnName(const std::string &name, const std::string &shown) {
    const std::string followed = FollowOutputLinks(name);
    return SameButForCase(name, shown) || SameButForCase(followed, shown) || SameFile(followed, shown);
}

// The tools' status for a file they could not open, read, make or write.
constexpr int ToolFileErrorStatus = 3;

// The fingerprint of what has the name of a file in the run's tool folder, as it is: a link
// there is looked at, never followed.
std::string FingerprintAsNamed(const std::string &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? FingerprintOf(info) : std::string();
}

// What a tool's error box shows of its lines at most: the last ones hold its reason.
constexpr std::size_t MostLinesInABox = 20;

// The refusal of name for a tool's output (step: "a compression") that a file other than the
// tool's own result (toolsName) has.
std::string TakenText(const std::string &name, const char *step, const std::string &toolsName) {
    return ErrorOpeningText(name,
                            std::string("The file exists: ") + step + " replaces no file but " + ShownName(toolsName));
}

std::string NotFoundText(const std::string &program) { return "Hatanaka tool not found: " + ShownName(program); }

// What keeps the tool from running, said: "not found" only when nothing has its name.
std::string CannotRunText(const std::string &program, const RunCheck &check) {
    if (check.Missing()) return NotFoundText(program);
    const auto reason = [](int error) { return error == EISDIR ? std::string("is a folder") : std::strerror(error); };
    const std::string why = check.Interpreter.empty() ? reason(check.Error)
                            : check.Error == ENOENT
                                ? "interpreter not found: " + ShownName(check.Interpreter)
                                : "interpreter " + ShownName(check.Interpreter) + ": " + reason(check.Error);
    return "Hatanaka tool cannot run: " + ShownName(program) + ": " + why;
}

// Whether the paths a tool is given and makes in its folder beside output fit a path's length
// (each name in it fits a file name by its making): the input named after inputName, the
// result, and the tool's scratch file beside the result, the longest. A path past the limit
// would fail only once the whole conversion had run.
bool ToolPathsFit(const StagedOutput &output, const std::string &inputName, HatanakaTool tool) {
    const std::string folder = output.SiblingPath(SiblingKind::ToolFolder);
    const std::string input = ToolInputName(inputName);
    const std::size_t longest = std::max(input.size(), LongestScratchFileName(ToolResultName(tool, input)));
    return folder.size() + 1 + longest < PATH_MAX;
}

// What the lines of a tool's run show for path: its shown name, or itself.
std::string ShownAs(const std::string &path, const std::vector<PathShown> &shown) {
    for (const PathShown &name : shown)
        if (name.Path == path) return ShownText(name.Shown);
    return ShownText(path);
}

}  // namespace

struct ConversionRun::ToolEnd {
    ProcessExit Exit;
    int StartError = 0;   // the errno of a start that failed; 0 when the tool started
    int ThreadError = 0;  // the errno of a thread of the run's for the tool that could not start
    std::vector<std::string> Lines;
    std::size_t LeftOutLine = std::string::npos;  // where in Lines a middle left out is said
    std::size_t LeftOut = 0;                      // how many lines it stands for
    // Why it said it could not write its result ("PROGRAM: cannot write RESULT: REASON"), the last
    // time it said so; empty when it did not.
    std::string WriteReason;
};

StagedOutput &ConversionRun::ToolHolder() {
    return StartedRun.HatanakaOption == HatanakaDecompression
               ? StagedOutputs[static_cast<std::size_t>(RinexOutputKind::Observation)]
               : CompactOutput;
}

StartRefusal ConversionRun::FindToolAtStart(HatanakaTool tool) {
    std::string notice;
    const std::string folder = HatanakaToolsFolder(&notice);
    if (!notice.empty()) Out().WriteError(notice + "\n");
    const FoundTool found = FindHatanakaTool(folder, tool);
    if (found.Runs()) {
        Tool.Program = found.Program;
        return {};
    }
    Tool.Program.clear();
    return {ExitStatus::ExternalTool, CannotRunText(found.Program, found.Check), &cbHatanakaOptions, false};
}

ConversionRun::ToolEnd ConversionRun::RunAndWait(const std::string &program, const std::string &input,
                                                 const std::vector<PathShown> &shown, const std::string &cannotWrite) {
    ToolEnd end;
    // The tool's standard error is read through a pipe as it comes, so that neither a full disk
    // nor the file-size limit, which may be what the tool fails on, can cut its reason short.
    PipedLines errors;
    // Without the pipe (no descriptor left) the tool is not started: its lines would reach our
    // standard error raw, never shown as its lines are, nor seen by the box.
    if (const int error = errors.Open(); error != 0) {
        OutputDebugString("<TMainForm::RunHatanakaTool> " + std::string(std::strerror(error)));
        end.StartError = error;
        return end;
    }
    // Every line is looked at as it comes, those left out of what is kept too.
    const auto watch = [&end, &cannotWrite](std::string_view line) {
        const std::size_t at = line.find(cannotWrite);
        if (at == std::string_view::npos) return;
        line.remove_prefix(at + cannotWrite.size());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        end.WriteReason = line;
    };
    // Read from before the tool starts: no tool is started that no one would read.
    if ((end.ThreadError = errors.Read(watch, shown)) != 0) return end;
    ChildProcess child;
    end.StartError = child.Start(program, {"-f", input}, errors.WriteEnd());
    errors.CloseWriteEnd();
    if (end.StartError != 0) {
        OutputDebugString("<TMainForm::RunHatanakaTool> " + program + ": " + std::strerror(end.StartError));
    } else {
        // A console run has nothing to repaint; the window keeps its loop going.
        ToolRunning = true;
        ToolPid = child.Id();
        const ChildWait waited = WaitForChild(child, ConsoleMode ? KeepLoopRunning() : Seams.WhileWaiting);
        end.Exit = waited.Exit;
        end.ThreadError = waited.WaiterError;
        ToolPid = -1;
        ToolRunning = false;
    }
    errors.Finish();
    end.Lines = errors.Lines();
    end.LeftOutLine = errors.LeftOutLine();
    end.LeftOut = errors.LeftOutCount();
    return end;
}

HatanakaRun ConversionRun::RunToolOn(const std::string &program, const std::string &input, const std::string &result,
                                     const std::string &resultName, const std::vector<PathShown> &shown,
                                     const std::string &stagedIn) {
    using Outcome = HatanakaRun::Outcome;
    // The tools' folder is a setting, read from a file: shown, never raw.
    const std::string shownProgram = ShownName(program);
    // What lies under the result's name before the tool runs is not the tool's to leave.
    const std::string before = FingerprintAsNamed(result);
    // A result it could not write (past the file-size limit, say): "PROGRAM: cannot write RESULT: REASON".
    const ToolEnd end = RunAndWait(program, input, shown, "cannot write " + ShownAs(result, shown) + ": ");
    // Passed on once the tool has ended, naming the files the user named; the box shows the last
    // lines, and counts the earlier ones that our standard error did not take.
    const std::size_t first = end.Lines.size() > MostLinesInABox ? end.Lines.size() - MostLinesInABox : 0;
    const auto passOn = [this, &end](std::size_t from, std::size_t to) {
        std::string said;
        for (std::size_t i = from; i < to; ++i) said += end.Lines[i];
        const std::size_t leftOutBefore = Out().ErrorLinesLeftOut();
        if (!said.empty()) Out().WriteError(said);
        return Out().ErrorLinesLeftOut() - leftOutBefore;
    };
    // The line that says a middle was left out is no line of the tool's.
    const std::size_t mark = std::min(end.LeftOutLine, first);
    std::size_t earlierNotTaken = passOn(0, mark);
    if (mark < first) {
        passOn(mark, mark + 1);
        earlierNotTaken += passOn(mark + 1, first);
    }
    passOn(first, end.Lines.size());
    // The system's limit of processes, for the tool or a thread of the run's: the tool, ended
    // when it had started, leaves no result.
    if (end.ThreadError != 0 || end.StartError == EAGAIN) {
        if (const std::string after = FingerprintAsNamed(result); !after.empty() && after != before)
            ::unlink(result.c_str());
        return {Outcome::TooManyProcesses, end.ThreadError != 0
                                               ? CannotStartText("a thread", end.ThreadError)
                                               : CannotStartText("the Hatanaka tool " + shownProgram, EAGAIN)};
    }
    if (end.StartError != 0) {
        // Gone or changed since the start found it: what keeps it from running now (exec says
        // EACCES of a folder, and ENOENT of a missing interpreter), else exec's reason.
        RunCheck why = CheckRunnable(program);
        if (why.Error == 0) why = {end.StartError, {}};
        return {why.Missing() ? Outcome::NotFound : Outcome::CannotRun, CannotRunText(program, why)};
    }
    const auto ended = [&end, first, earlierNotTaken](HatanakaRun run) {
        for (std::size_t i = first; i < end.Lines.size(); ++i) run.ToolSaid += end.Lines[i];
        // The line that says a middle was left out is no line of the tool's: it stands for
        // the lines it counts.
        run.EarlierLeftOut = end.LeftOutLine < first ? end.LeftOut : 0;
        run.EarlierLines = first + (run.EarlierLeftOut > 0 ? run.EarlierLeftOut - 1 : 0);
        run.EarlierNotTaken = earlierNotTaken;
        return run;
    };
    const ProcessExit &exit = end.Exit;
    // Ended because the window closed or Cancel was pressed: what the tool had done by then is
    // no result either.
    if (!exit.Succeeded() || Interrupted || ToolCancelled) {
        // A tool that failed may have written under the result's name: that is no result, and
        // it must not stand for one (it may have taken the place of the user's file).
        if (const std::string after = FingerprintAsNamed(result); !after.empty() && after != before)
            ::unlink(result.c_str());
        if (Interrupted) return {Outcome::Interrupted, "Hatanaka tool ended as the window closed: " + shownProgram};
        if (ToolCancelled) return {Outcome::Cancelled, "Hatanaka tool ended by Cancel: " + shownProgram};
        // A write of its result that the tool said failed (its status 3 and its line), said of the
        // file the user named: past the file-size limit, as a full disk would be (or its end by the
        // limit's signal, a tool that does not ignore it), or, for a stream's file staged in the
        // scratch folder, whatever the reason, as that folder's.
        const bool saidWriteFailed = exit.Exited && exit.Code == ToolFileErrorStatus && !end.WriteReason.empty();
        const auto writeFailed = [&](Outcome what, const std::string &reason) {
            HatanakaRun run = ended({what, ErrorWritingText(resultName, reason, stagedIn)});
            run.WriteReason = reason;
            return run;
        };
        const std::string tooLarge = std::strerror(EFBIG);
        if ((saidWriteFailed && end.WriteReason == tooLarge) || exit.Signal == SIGXFSZ)
            return writeFailed(Outcome::TooLarge, tooLarge);
        if (saidWriteFailed && !stagedIn.empty()) return writeFailed(Outcome::ScratchWriteFailed, end.WriteReason);
        if (!exit.Exited && exit.Signal != 0)
            return ended({Outcome::ToolFailed,
                          "Hatanaka tool ended by signal " + std::to_string(exit.Signal) + " (" +
                              ::strsignal(exit.Signal) + "): " + shownProgram,
                          exit.Status()});
        return ended({Outcome::ToolFailed,
                      "Hatanaka tool failed with exit status " + std::to_string(exit.Status()) + ": " + shownProgram,
                      exit.Status()});
    }
    struct stat info {};
    if (::lstat(result.c_str(), &info) != 0)
        return ended({Outcome::NoResult, "Hatanaka tool left no result file: " + ShownName(resultName)});
    return ended({});
}

std::vector<PathShown> ConversionRun::ToolPathsShownAs(const std::string &input, const std::string &result) const {
    // The tool's own files in the run's folder (a name of its own for its result, beside it) as
    // if beside the output, where the folder lies: the result's name as the start of a longer one
    // before the folder's, so that a line feed in it is given back too.
    return {{Tool.Input, input},
            {Tool.Result, result},
            {Tool.Result, result, false},
            {Tool.Folder + "/", JoinPath(FolderOf(Tool.Folder), ""), false}};
}

int ConversionRun::PrepareToolFolder(StagedOutput &output, const std::string &input, const std::string &inputName,
                                     HatanakaTool tool) {
    // The tool reads its input in a folder of the run's beside the output, and writes its result
    // there, on the file system of the name it takes: it replaces nothing of the user's, and
    // nothing takes a name of the user's until the output does. An output that is a stream has
    // its folder beside its staged file, in the scratch folder.
    const std::string folder = output.SiblingPath(SiblingKind::ToolFolder);
    if (folder.empty()) return EINVAL;
    const std::string name = ToolInputName(inputName);
    const std::string result = ToolResultName(tool, name);
    // The folder and the tool's files in it are the output's to remove, on a signal too.
    // A compression's input is the observation output's staged file, the run's own; a
    // decompression's the user's source.
    const ToolInput whose = tool == HatanakaTool::Compress ? ToolInput::RunsOwn : ToolInput::Users;
    if (const int error = output.MakeToolFolder(input, name, result, whose); error != 0) return error;
    Tool.Folder = folder;
    Tool.Input = folder + "/" + name;
    Tool.Result = folder + "/" + result;
    return 0;
}

bool ConversionRun::CompressStagedObservation() {
    const StagedOutput &observation = StagedOutputs[static_cast<std::size_t>(RinexOutputKind::Observation)];
    const std::string &destination = StartedRun.Destination;
    const auto failed = [this, &destination](int error) {
        CompressionFailure = "Cannot compress " + ShownName(destination) + ": " + std::strerror(error);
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
    HatanakaRun run =
        RunToolOn(Tool.Program, Tool.Input, Tool.Result, Tool.ShownName,
                  ToolPathsShownAs(destination, StartedRun.HatanakaFile), CompactOutput.StagedInScratch());
    // A write the tool could not make is said of the compact file the user named.
    if (!run.WriteReason.empty())
        run.Message = ErrorWritingText(StartedRun.HatanakaFile, run.WriteReason, CompactOutput.StagedInScratch());
    if (progress != nullptr)
        progress->ProgressBarLabel.Caption =
            run.What == HatanakaRun::Outcome::Cancelled ? CompressionCancelledCaption : ProgressPercentCaption;
    if (!run.Succeeded()) {
        // A close or a Cancel is no failure to report: the run ends as an interrupted or a
        // cancelled one.
        if (run.What == HatanakaRun::Outcome::TooLarge)
            CompressionFailure = run.Message;
        else if (run.What != HatanakaRun::Outcome::Interrupted && run.What != HatanakaRun::Outcome::Cancelled)
            CompressionFailure = ToolFailureText(run);
        if (run.What == HatanakaRun::Outcome::TooManyProcesses) CompressionStatus = ExitStatus::OutOfMemory;
        return false;
    }
    CompactOutput.Supply(Tool.Result);
    if (const int error = CompactOutput.Finish(); error != 0) {
        CompressionFailure = ErrorWritingText(StartedRun.HatanakaFile, error);
        return false;
    }
    return true;
}

int ConversionRun::CommitCompactFile() {
    const int error = CompactOutput.TakeName();
    if (error != 0)
        CompressionFailure = NamingFailureText(CompactOutput.ReplacedAFile(), StartedRun.HatanakaFile, error);
    return error;
}

void ConversionRun::ForgetToolFiles() {
    // A result that took its name is gone from there.
    if (!Tool.Folder.empty()) ToolHolder().RemoveToolFolder();
    Tool.Result.clear();
    Tool.Input.clear();
    Tool.Folder.clear();
}

std::string ConversionRun::TakenByAnotherFile(const std::string &name, const char *step) const {
    // The name the tool itself writes is replaced, as the tool would replace it (a link named so
    // stays, and its target is replaced); any other name only when no file has it yet.
    if (name.empty() || IsToolsOwnName(name, Tool.ShownName)) return {};
    struct stat info {};
    if (::stat(FollowOutputLinks(name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return TakenText(name, step, Tool.ShownName);
}

std::string ConversionRun::OpenToolsOutput(StagedOutput &output, const std::string &name, const char *step,
                                           const std::string &inputName, HatanakaTool tool) {
    std::string reason;
    if (name.empty()) return "No file specified";
    if (!ForceDirectories(FolderOf(name), &reason))
        return "Cannot create the folder of " + ShownName(name) + ": " + ShownText(reason, NameMarks::Kept);
    if (HeldByAnotherOutput(name, output)) return ErrorOpeningText(name, SharedOutputText);
    const bool toolsName = IsToolsOwnName(name, Tool.ShownName);
    errno = 0;
    // Made whole at the end, and into a stream only then.
    const int fd =
        output.Open(name, toolsName ? StagedOutput::Mode::Whole : StagedOutput::Mode::Create, PipeReaderNeeded());
    if (fd < 0) return StartRefusalText(name, errno, output);
    // The tool's result is supplied: nothing is written through it.
    ::close(fd);
    // Any other name than the tool's that a file has is refused before anything is done, as the
    // output's Open found it once its links were walked as every output's are (a link in a
    // shared folder that is not to be followed has refused the run above). A compression's start
    // looked before it opened anything; this is what a file made since meets.
    if (!toolsName && output.FoundAFile()) {
        output.Abandon();
        return TakenText(name, step, Tool.ShownName);
    }
    // Where its links have taken the output is known only now.
    if (!ToolPathsFit(output, inputName, tool)) {
        output.Abandon();
        return OpenRefusalText(name, ENAMETOOLONG);
    }
    return {};
}

StartRefusal ConversionRun::OpenDecompressedFile() {
    const std::string &name = StartedRun.Destination;
    StagedOutput &output = StagedOutputs[static_cast<std::size_t>(RinexOutputKind::Observation)];
    AbandonOutputs();
    if (const std::string refused =
            OpenToolsOutput(output, name, "a decompression", FileNameOf(StartedRun.Source), HatanakaTool::Expand);
        !refused.empty())
        return {ExitStatus::Output, refused, &SaveAsEdit, true};
    return {};
}

HatanakaRun ConversionRun::RestoreDestination() {
    using Outcome = HatanakaRun::Outcome;
    StagedOutput &output = StagedOutputs[static_cast<std::size_t>(RinexOutputKind::Observation)];
    const std::string &destination = StartedRun.Destination;
    // Whatever ends the step, the destination is as it was unless the result took its name.
    const auto failed = [&](HatanakaRun run) {
        output.Abandon();
        ForgetToolFiles();
        return run;
    };
    const auto notWritten = [&](int error) {
        return failed({Outcome::NotWritten, ErrorWritingText(destination, error)});
    };
    const std::string &source = StartedRun.Source;
    if (const int error = PrepareToolFolder(output, source, FileNameOf(source), HatanakaTool::Expand); error != 0)
        return failed({Outcome::NotWritten, "Cannot decompress " + ShownName(source) + ": " + std::strerror(error)});
    HatanakaRun run = RunToolOn(Tool.Program, Tool.Input, Tool.Result, Tool.ShownName,
                                ToolPathsShownAs(source, destination), output.StagedInScratch());
    // Said of the file the user asked for, not of the tool's in the run's folder.
    if (!run.WriteReason.empty())
        run.Message = ErrorWritingText(destination, run.WriteReason, output.StagedInScratch());
    if (!run.Succeeded()) return failed(std::move(run));
    output.Supply(Tool.Result);
    if (const int error = output.Finish(); error != 0) return notWritten(error);
    // A stream gets the whole file now; a reader that has gone leaves nothing to name. A window
    // waits on no reader: a Cancel or a close meanwhile cuts the stream where its reader holds it.
    if (const int error = DeliverStream(output); error != 0) {
        if (Interrupted)
            return failed({Outcome::Interrupted, "Writing " + ShownName(destination) + " ended as the window closed"});
        if (error == ECANCELED) return failed({Outcome::Cancelled, DecompressionCutCaption});
        return notWritten(error);
    }
    {
        const SignalCleanupDeferred deferred;
        if (const int error = output.TakeName(); error != 0) {
            const bool replacing = output.ReplacedAFile();
            return failed({Outcome::NotWritten, NamingFailureText(replacing, destination, error)});
        }
        output.ForgetReplaced();
        ForgetToolFiles();
        // From here memory that runs out ends a run whose result is in place: its status says so.
        SetOutOfMemoryRunStatus(static_cast<int>(ExitStatus::Success));
    }
    output.Commit();
    return run;
}

std::string ConversionRun::ToolFailureText(const HatanakaRun &run, const std::string &sentence) const {
    std::string text = sentence.empty() ? std::string() : sentence + "\n";
    // A console has had the tool's lines; a result too large is said in the run's own line.
    if (!ConsoleMode && run.What != HatanakaRun::Outcome::TooLarge) {
        // Those left out of the middle of more than is kept, and those standard error did not
        // take, went nowhere.
        const std::string earlier =
            std::to_string(run.EarlierLines) + " earlier line" + (run.EarlierLines == 1 ? "" : "s");
        if (run.EarlierLeftOut > 0 || run.EarlierNotTaken > 0) {
            text += earlier + ": " + std::to_string(run.EarlierLines - run.EarlierLeftOut - run.EarlierNotTaken) +
                    " on standard error";
            if (run.EarlierNotTaken > 0)
                text += ", " + std::to_string(run.EarlierNotTaken) + " that standard error did not take";
            if (run.EarlierLeftOut > 0) text += ", " + std::to_string(run.EarlierLeftOut) + " left out of their middle";
            text += "\n";
        } else if (run.EarlierLines > 0) {
            text += earlier + " on standard error\n";
        }
        text += run.ToolSaid;
    }
    return text + run.Message;
}

ConversionResult ConversionRun::DecompressSource() {
    using Outcome = HatanakaRun::Outcome;
    ResetStatistics();
    // Tool.ShownName first: the destination's refusal names it. Neither refusal holds an output
    // while it is said: the tool is looked for first, and a destination refused is not taken.
    Tool.ShownName = ToolResultName(HatanakaTool::Expand, StartedRun.Source);
    StartRefusal refusal = FindToolAtStart(HatanakaTool::Expand);
    if (!refusal) refusal = OpenDecompressedFile();
    if (refusal) {
        SayRefusal(refusal);
        ConversionResult refused;
        refused.Status = refusal.Status;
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
    result.Status = run.Succeeded()                         ? ExitStatus::Success
                    : run.What == Outcome::TooManyProcesses ? ExitStatus::OutOfMemory
                                                            : ExitStatus::ExternalTool;
    if (run.What == Outcome::Interrupted) {
        // The window is closing: it says so itself, with the status of a cancel.
        result.Status = ExitStatus::Cancelled;
        result.Interrupted = true;
    } else if (run.What == Outcome::Cancelled) {
        // Nothing of the tool's is left: the file it would have restored is as it was, or a
        // stream has what it took before the Cancel.
        result.Status = ExitStatus::Cancelled;
        if (progress != nullptr) {
            progress->ProgressBarLabel.Caption =
                run.Message == DecompressionCutCaption ? DecompressionCutCaption : DecompressionCancelledCaption;
            progress->CancelBtn.Visible = false;
            progress->ShowStatsBtn.Caption = MoreStatsCaption;
            progress->Height = ProgressHeightFinished;
        }
    } else if (run.What == Outcome::NotFound || run.What == Outcome::CannotRun || run.What == Outcome::ToolFailed) {
        if (progress != nullptr) progress->Visible = false;
        if (!run.InputRefused()) {
            ShowError(ToolFailureText(run), ExitStatus::ExternalTool);
        } else if (ConsoleMode) {
            Out().Write(InputNotCompressedText);
            ShowError(ToolFailureText(run), ExitStatus::ExternalTool);
        } else {
            ShowError(ToolFailureText(run, InputNotCompressedText), ExitStatus::ExternalTool);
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
            ShowError(ToolFailureText(run), result.Status);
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

StartRefusal ConversionRun::CheckCompressionAtStart() {
    // The name the tool gives its result beside the observation file, as the user knows it.
    Tool.ShownName = ToolResultName(HatanakaTool::Compress, StartedRun.Destination);
    if (StartRefusal refusal = FindToolAtStart(HatanakaTool::Compress)) return refusal;
    const std::string taken = TakenByAnotherFile(HatanakaCmpEdit.Text, "a compression");
    if (taken.empty()) return {};
    return {ExitStatus::Output, taken, &HatanakaCmpEdit, true};
}

StartRefusal ConversionRun::OpenCompactFile() {
    if (!HatanakaCompressionChosen()) return {};
    const std::string refused = OpenToolsOutput(CompactOutput, HatanakaCmpEdit.Text, "a compression",
                                                FileNameOf(StartedRun.Destination), HatanakaTool::Compress);
    if (refused.empty()) return {};
    return {ExitStatus::Output, refused, &HatanakaCmpEdit, true};
}

}  // namespace melvane
