// A conversion run of the main window, from its start to its end: the checks of the output
// names against the source, the source and the outputs it opens and stages with their
// temporary bodies, the worker thread, the end of the run (RINEX headers and bodies
// assembled, every output put in place or left as it was, the outcome), and the Hatanaka
// tool steps (compression after a RINEX run, decompression instead of a conversion).
// ConversionRun.cpp holds the start, the worker and the end; RunOutputs.cpp the outputs;
// HatanakaSteps.cpp the tool steps; ObservationOutput.cpp the end of a RINEX run without
// observations.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Hatanaka.h"
#include "app/OutputPanel.h"
#include "app/RunFiles.h"
#include "pipeline/Statistics.h"
#include "platform/Process.h"

namespace melvane {

class TMsgEventHandlerForm;
class TParseThread;
class TFormatForm;
class TObsForm;
class TNavForm;
class TRegManager;

// The reason of an output that another output of the run holds, after "Error opening PATH\n".
inline constexpr const char *SharedOutputText = "The file is another output of this run";
// The reason of an output that another run holds.
inline constexpr const char *BusyOutputText = "The file is being written by another run";

// The messages of one family each, with their names as ShownName marks them, shown here once.
// "Error opening NAME" and why, on a line of its own.
std::string ErrorOpeningText(const std::string &name, const std::string &reason);
// "Error writing NAME: REASON". Where the file that could not be written is the one staged for
// NAME in the scratch folder stagedIn (a stream's, written whole before the stream gets it),
// that folder is at fault, not the output: "Error writing the file staged for NAME in the
// scratch folder FOLDER: REASON".
std::string ErrorWritingText(const std::string &name, int error, const std::string &stagedIn = {});
// The same with the reason as text another program gave it (an external tool's).
std::string ErrorWritingText(const std::string &name, const std::string &reason, const std::string &stagedIn);
// "Error reading NAME: REASON".
std::string ErrorReadingText(const std::string &name, int error);
// "Cannot replace NAME: REASON", or "Cannot create NAME: REASON" where no file had the name.
std::string NamingFailureText(bool replacing, const std::string &name, int error);
// "Error opening PATH\n" and why an output cannot be had: another run's, or the errno's text.
std::string OpenRefusalText(const std::string &path, int error);
// Why output could not be opened at path: for a stream whose file could not be staged, the
// scratch folder that refused it; what stands under a name the run keeps beside the output
// (StagedOutput::Obstacle); else OpenRefusalText above.
std::string OpenRefusalText(const std::string &path, int error, const StagedOutput &output);

// Why a start was refused, for the start to say once it holds none of the run's files again:
// the box's text (none after a Cancel at the overwrite prompt), the run's status, and the field
// at fault, which then takes the focus (none: the focus stays), its text selected or not.
struct StartRefusal {
    ExitStatus Status = ExitStatus::Success;
    std::string Text;
    const void *Field = nullptr;
    bool SelectAll = false;
    // True when the start was refused.
    explicit operator bool() const { return Status != ExitStatus::Success; }
};

// An output opened for a run (its descriptor, which the caller owns), or why it was not: the
// one or the other.
struct OpenedOutput {
    int Fd = -1;
    StartRefusal Refusal;
};

// What a run started with; the end of the run and its messages use these, whatever the
// window shows by then.
struct RunSettings {
    int HatanakaOption = 0;
    std::string Source, Destination, HatanakaFile;
};

// The source, read-only. Only a regular file can be a source: the time-stamp scan seeks in
// it and the conversion reads it again from its start, which a pipe, a device or a folder
// cannot give. reason: why it failed, -1 returned (errno set).
int OpenSource(const std::string &path, std::string &reason);
// What a source that OpenSource refused is reported with, in the window and on the console.
std::string SourceOpenErrorText(const std::string &path, const std::string &reason);
// What a run says of a thread or a process (what: "a thread", "the Hatanaka tool PATH") that could
// not start (error: StartThread's, ChildProcess::Start's), which stops it with status 6.
std::string CannotStartText(const std::string &what, int error);

class ConversionRun : public OutputPanel, public RunFiles {
public:
    // The run's counters, one struct that the dispatcher updates; the names below are the
    // window's own names for its fields.
    ConversionCounters Stats;
    long long &AsciiRead = Stats.AsciiRead;
    long long &AsciiWritten = Stats.AsciiWritten;
    long long &BinaryRead = Stats.BinaryRead;
    long long &BinaryWritten = Stats.BinaryWritten;
    long long &RinexWritten = Stats.RinexWritten;
    long long &CRCErrors = Stats.CRCErrors;
    long long &UnknownLogs = Stats.UnknownLogs;
    long long &UnknownBytesTotal = Stats.UnknownBytesTotal;

    // The overwrite prompt's state in one start.
    int OverwriteResult = -1;
    bool AskOverwrite = true;

    // Forms and the transcoder that the start-up wires in.
    TMsgEventHandlerForm *MsgEventHandlerForm = nullptr;
    TFormatForm *FormatForm = nullptr;
    // The RINEX header dialogs and their store, which the RINEX writers read.
    TObsForm *ObsForm = nullptr;
    TNavForm *NavForm = nullptr;
    TRegManager *RegManager = nullptr;
    // The running worker, or none.
    std::unique_ptr<TParseThread> ParseThread;
    // The outcome of the last run, complete once ParseThreadTerminate has run (a conversion) or
    // DecompressSource has returned.
    ConversionResult LastRun;
    RunSettings StartedRun;

    // Wires the dispatcher to this window and its forms once, at start-up.
    void AttachDispatcher(TMsgEventHandlerForm &dispatcher);
    // Starts a conversion. In a console run it returns only after the run has ended.
    ConversionResult ConvertBtnClick();
    // Whether an output that a start would open now, as the fields name it, leads to what
    // descriptor fd of this process is open on.
    bool AnOutputLeadsTo(int fd) const;
    // Opens a final output for the run, named in field, through output: created when new, else
    // replaced, or appended to where a console run's switch, an answer the window remembers or
    // appendAnswered says so; nothing existing changes before the run ends well. Asks nothing:
    // the window asks about the files a start replaces once every output is open
    // (AskAboutReplacedFiles).
    OpenedOutput OpenOutputFile(const TEdit &field, StagedOutput &output, bool appendAnswered = false);
    // What an output that is a pipe needs at its opening: the window's thread never waits there
    // for a reader, nor later in a write to a stream (every stream written without waiting).
    StagedOutput::PipeReader PipeReaderNeeded() const {
        return ConsoleMode ? StagedOutput::PipeReader::Awaited : StagedOutput::PipeReader::NeverWaits;
    }
    // The end of every run, on the main thread.
    void FinishConversion();
    // The end of a RINEX run: headers, then each temporary body behind its final file.
    void FinishRinexOutputs(TMsgEventHandlerForm &dispatcher);
    // The end of a RINEX run, before its headers: without an epoch written there is no
    // observation file (a header alone would give a made-up first epoch, and no reader takes
    // it). Its final file is closed unwritten and its output abandoned, so that a file of its
    // name stays as it was and none is made, its body is removed, and it is left out of the
    // list of outputs. False for that run: there is nothing to compress.
    bool SettleObservationOutput(TMsgEventHandlerForm &dispatcher);
    // The one line of a run without observations, once its outputs are named.
    void SayObservationsNotWritten();
    // Appends the observation body to its final file (RINEX 3 lines rebuilt in the header's
    // order) and removes the body. A failure is said with shownPath, the name the user gave.
    void AssembleRinexObsFile(const std::string &finalPath, const std::string &tempPath, const std::string &shownPath);
    // Appends a body unchanged to its final file and removes the body.
    void AppendTempFile(const std::string &finalPath, const std::string &tempPath, const std::string &shownPath);
    // The end of every run: each output put in place when the run read its source to the end
    // or was cancelled, else (a write or read error, an interrupted run) every previous file
    // left as it was; with compress, the compact file of the observation file made first and put
    // in place with them. All of them take their names as one step, or none does. True when the
    // outputs are in place.
    bool PutOutputsInPlace(bool compress = false);
    // Every output of the run left as it was before the run.
    void AbandonOutputs();
    // The window closes during a run: like a signal, not like Cancel. The run is marked
    // interrupted and its worker stopped and waited for; its end then leaves every output as
    // it was (no partial output takes an old one's place) and its result says so.
    void InterruptRun();
    // The same without waiting, from within the run (a fault that must not go on): the run
    // ends as an interrupted one, every output left as it was, with status (the first one
    // given, where it is cut short twice).
    void CutRunShort(ExitStatus status = ExitStatus::Cancelled);
    // Closes and removes every temporary body still on the disk (a stopped start, the end of
    // the window).
    void DiscardTemporaryBodies();
    void ParseThreadTerminate();
    // Closes the unknown-bytes scratch file and removes it from the disk.
    void DiscardUnknownBytesFile();
    void ResetStatistics();
    ConversionCounters Counters() const;
    bool RunInProgress() const override { return Running; }

    // ------------------------------------------------------------ Hatanaka tools
    // After a RINEX run with "Compression", before any output takes its name: the compression
    // tool on the run's finished observation file, in a folder of the run's beside it. False,
    // with the failure kept for the end of the run, when there is no result to put in place.
    bool CompressStagedObservation();
    // "Decompression" instead of a conversion: the destination taken for the run as every
    // output is, then the expansion tool on the source in a folder of the run's beside it,
    // its result given the destination's name as an output takes it; reports every failure
    // itself.
    ConversionResult DecompressSource();
    // Runs program (a tool found at the start) with "-f" and input and waits for it; its result
    // is expected at result, and its messages name it resultName (the user's name for it, as
    // they show names). The tool's standard error is read as it comes and
    // passed on to the program's once the tool has ended, with the paths in shown given as the
    // user knows them, and its last lines kept in the outcome for a window's box; a result it
    // said it could not write past the file-size limit is TooLarge, and one it said it could not
    // write for a stream's file staged in the scratch folder stagedIn is ScratchWriteFailed.
    HatanakaRun RunToolOn(const std::string &program, const std::string &input, const std::string &result,
                          const std::string &resultName, const std::vector<PathShown> &shown = {},
                          const std::string &stagedIn = {});
    bool ToolInProgress() const { return ToolRunning; }
    // The run waits below the window's loop: on a tool, or on a stream's reader (a stream's
    // write at the run's end, WriteWhileLoopRuns).
    bool WaitInProgress() const { return ToolRunning || StreamWaiting; }
    // The window closes during such a wait: a tool is ended as a signal ends it (terminated and
    // waited for), and the step removes what it wrote; a stream's write ends where its reader
    // holds it. The run ends as an interrupted one, every output left as it was and no failure
    // reported.
    void InterruptWait();
    // Cancel: a write into a stream that waits for its reader ends (at once, or as it comes to
    // wait), the stream keeping what it took; the run then ends as a cancelled one. Writes that
    // need not wait go on.
    void StopStreamWrites() { StreamStop.store(true); }
    // Copies what is left of from into to for the window (the unknown bytes saved into a stream)
    // as a run's streams are written: a wait for the reader lies below the window's loop and ends
    // at a close, Cancel or OK (StopStreamWrites). 0, ECANCELED when so ended, or the errno.
    int CopyWhileLoopRuns(int from, int to);
    // Cancel while a tool runs: the tool is ended as a close ends it, at once, and leaves no
    // result; the run then ends as a cancelled one (a compression's other outputs take their
    // names with the compact file left as it was).
    void CancelTool();

protected:
    ConversionRun(Application &app, DbSession &session);
    // A running conversion is stopped and waited for, then every file of the run is
    // discarded or left as it was.
    ~ConversionRun();
    // Stops a running worker and waits for it; its end runs ParseThreadTerminate and so
    // RunEnded.
    void StopWorker();
    // The window's side of a run's start and end (its source field and buttons, a reset or a
    // close asked for meanwhile).
    virtual void RunStarted() = 0;
    virtual void RunEnded() = 0;

private:
    void BeginRun();
    void EndRun();
    bool Running = false;
    bool ToolRunning = false;
    // Set while a write into a stream runs on a thread of its own below the window's loop.
    bool StreamWaiting = false;
    // Ends the run's waits for a stream's reader (Cancel, a close); cleared at each start.
    std::atomic<bool> StreamStop{false};
    // Runs write, a write into a stream: in a window on a thread of its own while the window's
    // loop runs (WhileWaiting), a wait for the stream's reader ending at StreamStop; in a
    // console run here. Its errno, ECANCELED when StreamStop ended it, or that of a thread that
    // could not start.
    int WriteWhileLoopRuns(const std::function<int()> &write);
    // A stream output's file delivered into its stream (StagedOutput::Deliver), the window's
    // written as WriteWhileLoopRuns writes. 0 for an output that has nothing to deliver.
    int DeliverStream(StagedOutput &output);
    // The end of the run: the messages the blocks handed over last and those the end gave are
    // written while the window's loop runs (none for an interrupted run), and settled.
    void WriteLastHandedOutput(TMsgEventHandlerForm &dispatcher);
    // The thread that writes a window's stream: the stream has taken so many bytes of what was
    // handed over. At the progress window's refresh, the main thread is asked to count what it
    // took and show the counters (CountStreamsTake), whatever the writer waits on.
    void StreamTook(std::size_t taken);
    // Main thread: the messages the stream has taken so far count as written, and the progress
    // window's counters show it.
    void CountStreamsTake();
    // The writing thread's last count that it told, and when it may tell again (steady
    // milliseconds).
    std::atomic<std::size_t> ToldTaken{0};
    std::atomic<std::int64_t> NextTakenTell{0};
    // Lives as long as the run's object: a count posted to the main loop after it has gone does
    // nothing.
    std::shared_ptr<int> PostedCountsGuard = std::make_shared<int>(0);
    // Set by CancelTool until the next start.
    bool ToolCancelled = false;
    pid_t ToolPid = -1;  // the tool that runs, for InterruptWait
    // Set by InterruptRun until the next start.
    bool Interrupted = false;
    // The status of the run that CutRunShort ended.
    ExitStatus CutShortStatus = ExitStatus::Cancelled;
    // The compression's failure, reported by the end of the run, and the run's status for it.
    std::string CompressionFailure;
    ExitStatus CompressionStatus = ExitStatus::ExternalTool;
    // An output that could not take its name at the end of the run.
    std::string NamingFailure;
    // The files of a tool's run: the compact file of a run with "Compression", from the tool's
    // run to the end of the run, or the file a decompression restores.
    struct ToolFiles {
        std::string Program;    // the tool, found as the run started
        std::string ShownName;  // the tool's own name for its result, beside its input
        std::string Folder;     // the run's folder the tool works in, beside ToolHolder()
        std::string Input;      // the tool's input in that folder
        std::string Result;     // the tool's result there
    };
    ToolFiles Tool;
    // The output beside which the tool works, and which its folder is a sibling of: the compact
    // file, or a decompression's destination.
    StagedOutput &ToolHolder();
    // The tool the run is to use, found at its start before anything is opened or converted, and
    // looked at as exec takes it (a file that may run, in a format that runs, its interpreter
    // there); refused with the focus for the Hatanaka option.
    StartRefusal FindToolAtStart(HatanakaTool tool);
    // How a tool's run ended, and what it said (RunToolOn).
    struct ToolEnd;
    // Runs the tool with "-f" and input and waits for it, its standard error read as it comes
    // with the paths in shown given as the user knows them; cannotWrite is what stands before the
    // reason in a line where it says it could not write its result.
    ToolEnd RunAndWait(const std::string &program, const std::string &input, const std::vector<PathShown> &shown,
                       const std::string &cannotWrite);
    // The refusal of a name that a file other than the tool's own result has, for a tool's output
    // (step: "a compression", for its text); empty when the name is free or the tool's own.
    // Only looked at: the start asks it before any output is opened.
    std::string TakenByAnotherFile(const std::string &name, const char *step) const;
    // The compact file's name, held from the start of the run like every output's: the tool
    // works beside it, and its result takes the name with the outputs.
    StagedOutput CompactOutput;
    // Gives the compact file its name, among the outputs put in place together. 0 or errno.
    int CommitCompactFile();
    // Makes the tool's folder beside output (the sibling of its name), with input linked into
    // it under the name the tool reads, and names the tool's files there in Tool. 0, or the
    // errno of the failure.
    int PrepareToolFolder(StagedOutput &output, const std::string &input, const std::string &inputName,
                          HatanakaTool tool);
    // The tool's files in its folder as the user knows them: its input, its result, and the
    // folder itself as the folder it lies in.
    std::vector<PathShown> ToolPathsShownAs(const std::string &input, const std::string &result) const;
    // Removes what a tool's run left beside the outputs.
    void ForgetToolFiles();
    // Takes name for the run as output, which a tool's result becomes: Tool.ShownName, the name
    // the tool itself gives it (in any letter case), is replaced; another name only when no file
    // has it, and only when the paths the tool will have beside it (its input named inputName)
    // fit a path's length. The refusal to show (step: "a compression", for its text), empty when
    // taken.
    std::string OpenToolsOutput(StagedOutput &output, const std::string &name, const char *step,
                                const std::string &inputName, HatanakaTool tool);
    // What a failed tool's run says: sentence (none when empty) as its first line, then in a
    // window's box the tool's reason (its last lines, after a line that says how many went only to
    // standard error), then the run's own line. A console has had the tool's lines.
    std::string ToolFailureText(const HatanakaRun &run, const std::string &sentence = {}) const;
    // The destination of a decompression taken for the run, or its refusal (nothing taken).
    StartRefusal OpenDecompressedFile();
    // The expansion tool on the source, and its result given the destination's name.
    HatanakaRun RestoreDestination();
    // The compact file's folder made and its name taken for the run, at the start, or its
    // refusal.
    StartRefusal OpenCompactFile();
    // Before a compression's start opens anything: the tool is there and no other file has the
    // compact file's name; else the refusal.
    StartRefusal CheckCompressionAtStart();
    // Everything a conversion's start takes, in order: (a compression's checks first) the
    // source, the unknown-bytes scratch file, the destination, each RINEX output with the
    // compact file, and the temporary bodies; then the questions about the files it replaces,
    // so that every refusal that needs no question comes first. On a refusal it lets go of all
    // of it (outputs abandoned, descriptors closed, what it made removed), then returns it for
    // the start to say.
    StartRefusal TakeOutputs();
    // Lets go of all that TakeOutputs took, every output left as it was: for a start refused, or
    // a run that read nothing of its source (its worker could not start) or was cut short by a
    // failure of its own.
    void LetGoOfTheRunsFiles();
    // A run that cannot go on for a failure of the program's own (its worker could not start, or
    // ended by an exception): every output left as it was, the text said, the run ended.
    void EndFailedRun(const std::string &text, ExitStatus status);
    // A refusal's box, then the focus in its field.
    void SayRefusal(const StartRefusal &refusal);
    // Whether path is a file that another output of this run than self holds.
    bool HeldByAnotherOutput(const std::string &path, const StagedOutput &self) const;
    // The scratch folder where the last start staged the RINEX output named name for a stream,
    // until its delivery began (a write that failed before was the staged file's); else empty.
    std::string StagedInScratch(const std::string &name) const;
    // The RINEX outputs a start opens, in the order it opens them: output nullptr is the
    // compact file. visit returns false to stop there; false when it did.
    bool EachRinexOutputInOpenOrder(const std::function<bool(const RinexOutputInfo *)> &visit) const;
    // The names of the run's outputs in the order the start opens them.
    std::vector<std::string> OutputNamesInOpenOrder() const;
    // Why output could not be opened at path (OpenRefusalText); a refusal for a file kept aside
    // names every such file among the run's outputs.
    std::string StartRefusalText(const std::string &path, int error, const StagedOutput &output) const;
    // The fields of one RINEX output on this window, from its row in RinexOutputRows.
    struct RinexOutputSlot {
        StagedOutput &Staged;
        int &Final;
        int &Temp;
        std::string &FinalPath;
        std::string &TempPath;
        TEdit &Field;
    };
    RinexOutputSlot RinexSlot(RinexOutputKind kind);
    // The output is written in this run: a writer fills it, the version has it, and the
    // SBAS broadcast file is chosen.
    bool RinexOutputOpened(const RinexOutputInfo &output) const;
    // Makes the temporary body of every RINEX output of the run, beside its output once the run
    // holds it; when one cannot be made, the refusal (TakeOutputs lets go of what was made).
    StartRefusal CreateRinexBodies();
    // Opens each RINEX output's final file; when one cannot be opened, the refusal (TakeOutputs
    // lets go of those opened).
    StartRefusal OpenRinexOutputs();
    // The window's question about each regular file that an output of the start replaces, in the
    // order they were opened, once every output is open and nothing else refuses the start: a
    // Cancel is a refusal with nothing to say; No (append) opens the output again to append.
    StartRefusal AskAboutReplacedFiles();
    // Hands the files and the header items to the dispatcher's writers.
    void AttachRinexOutputs(TMsgEventHandlerForm &dispatcher);
    // An output that failed at the end of the run, as a write error of the run.
    void NoteOutputError(int error, const std::string &path);
};

}  // namespace melvane
