// The start of a conversion run, its worker thread and its end; the outputs it opens and
// stages are RunOutputs.cpp's, the Hatanaka steps HatanakaSteps.cpp's.
#include "app/ConversionRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "app/Fileoverwrite.h"
#include "app/Logselect.h"
#include "app/RinexOutputRows.h"
#include "app/progress.h"
#include "app/time.h"
#include "names/ShownText.h"
#include "pipeline/Msgeventhandlers.h"
#include "pipeline/ParseThread.h"
#include "rangelogs/Format.h"
#include "platform/DebugOutput.h"
#include "platform/FileIO.h"
#include "platform/MessageBox.h"
#include "platform/ScratchFiles.h"
#include "platform/SignalCleanup.h"
#include "platform/Thread.h"
#include "rinex/Rinex3gloephem.h"
#include "rinex/Rinexgloephem.h"

namespace melvane {
namespace {

// The window's unknown-bytes files in the scratch folder: prefix + a unique part + ".bin".
constexpr const char *UnknownBytesPrefix = "melvane-unknown-";
constexpr const char *DestinationClash = "Destination File must be different than Source File";
constexpr const char *HatanakaClash = "Hatanaka Compression File must be different than Source File";
constexpr const char *DecompressedClash = "DeCompressed File must be different than Source File";
constexpr const char *DecompressedConsoleClash = "DeCompressed File  must be different than Source File";

// The order in which the names of a RINEX start are checked against the source's.
constexpr std::array<RinexOutputKind, RinexOutputCount> NameCheckOrder{
    RinexOutputKind::Observation, RinexOutputKind::GpsNav,  RinexOutputKind::GloNav,  RinexOutputKind::SbasBroadcast,
    RinexOutputKind::GalNav,      RinexOutputKind::BeidNav, RinexOutputKind::SbasNav, RinexOutputKind::QzssNav};
static_assert(ListsEachOutput(NameCheckOrder, [](const RinexOutputInfo &) { return true; }),
              "every output's name is checked against the source's");

constexpr const char *NotARegularSourceText = "Not a regular file";

// Whether fd is open on a regular file, which no reader can hold.
bool IsRegularDescriptor(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// An output is the source when the names are equal or when both reach one file.
bool SameAsSource(const std::string &source, const std::string &output) {
    return source == output || SameFile(source, output);
}

}  // namespace

std::string CannotStartText(const std::string &what, int error) {
    // EAGAIN is the limit of processes (a thread is one): the memory's is said as such.
    const std::string why =
        error == EAGAIN ? std::string("too many processes (") + std::strerror(error) + ")" : std::strerror(error);
    return "Cannot start " + what + ": " + why + ": the run stopped";
}

std::string SourceOpenErrorText(const std::string &path, const std::string &reason) {
    // The reason on a line of its own, as the output opener gives it; it names the source as
    // shown already.
    return "Unable to open file: " + ShownName(path) + "\n" + reason;
}

// Opened without blocking, so that a pipe without a writer is refused at once rather than
// waited for.
int OpenSource(const std::string &path, std::string &reason) {
    reason.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // A socket cannot be opened (ENXIO): said as what it is, not as a missing device.
        reason = error == ENXIO ? NotARegularFileRefusal(path, true, nullptr) : std::string();
        if (reason.empty()) reason = std::strerror(error);
        errno = error;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        reason = std::strerror(error);
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        reason = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : NotARegularSourceText;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

ConversionRun::ConversionRun(Application &app, DbSession &session) : OutputPanel(app, session) {}

ConversionRun::~ConversionRun() {
    // A conversion still running is stopped, and waited for, before anything goes away.
    StopWorker();
    DiscardTemporaryBodies();
    AbandonOutputs();
    DiscardUnknownBytesFile();
}

void ConversionRun::StopWorker() {
    if (!ParseThread) return;
    ParseThread->Terminate();
    StopStreamWrites();
    ParseThread->WaitFor();
    ParseThread.reset();
}

void ConversionRun::CutRunShort(ExitStatus status) {
    // A worker that is done has had its end already: that run was not cut short.
    if (!ParseThread || ParseThread->Finished()) return;
    if (!Interrupted) CutShortStatus = status;
    Interrupted = true;
    ParseThread->Terminate();
    // A worker that waits for a stream's reader stops waiting.
    StopStreamWrites();
    OutputDebugString("<ConversionRun::CutRunShort> Stopping the conversion");
}

void ConversionRun::InterruptRun() {
    if (!ParseThread) return;
    CutRunShort();
    StopWorker();
}

void ConversionRun::InterruptWait() {
    if (!WaitInProgress()) return;
    Interrupted = true;
    // A compression or a stream's write at the end runs within the worker's end: the worker
    // goes on to its end once the step returns, as an interrupted run.
    if (ParseThread) ParseThread->Terminate();
    StopStreamWrites();
    if (ToolRunning) EndRegisteredChild(ToolPid);
}

int ConversionRun::WriteWhileLoopRuns(const std::function<int()> &write) {
    if (ConsoleMode) return write();
    int error = 0;
    StreamWaiting = true;
    const int started = RunWhileLoopRuns([&write, &error] { error = write(); }, Seams.WhileWaiting);
    StreamWaiting = false;
    return started != 0 ? started : error;
}

int ConversionRun::CopyWhileLoopRuns(int from, int to) {
    StreamStop.store(false);
    return WriteWhileLoopRuns([this, from, to] { return CopyFileData(from, to, &StreamStop); });
}

int ConversionRun::DeliverStream(StagedOutput &output) {
    if (!output.AwaitsDelivery()) return 0;
    if (ConsoleMode) return output.Deliver();
    return WriteWhileLoopRuns([this, &output] { return output.Deliver(&StreamStop); });
}

void ConversionRun::WriteLastHandedOutput(TMsgEventHandlerForm &dispatcher) {
    if (!dispatcher.HasHandedOutput()) return;
    // An interrupted run's stream gets nothing more; what is not written is taken back.
    if (!Interrupted) {
        const int started = WriteWhileLoopRuns([this, &dispatcher] {
            dispatcher.WriteHandedOutput(StreamStop);
            return 0;
        });
        // No thread to write on: the messages were not written, and the run failed.
        if (started != 0) dispatcher.HandleWriteError(started);
    }
    dispatcher.SettleHandedOutput();
}

void ConversionRun::StreamTook(std::size_t taken) {
    using namespace std::chrono;
    const std::int64_t now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    if (taken == ToldTaken.load() || now < NextTakenTell.load()) return;
    ToldTaken.store(taken);
    NextTakenTell.store(now + CounterRefreshMilliseconds);
    MainLoop::Instance().Post([this, alive = std::weak_ptr<int>(PostedCountsGuard)] {
        if (!alive.expired()) CountStreamsTake();
    });
}

void ConversionRun::CountStreamsTake() {
    if (MsgEventHandlerForm != nullptr) MsgEventHandlerForm->CountTakenHandedOutput();
    if (ProgressForm != nullptr && !ConsoleMode) ProgressForm->UpdateCounters(true);
}

void ConversionRun::CancelTool() {
    if (!ToolRunning || Interrupted) return;
    ToolCancelled = true;
    EndRegisteredChild(ToolPid);
}

void ConversionRun::BeginRun() {
    Running = true;
    Interrupted = false;
    CutShortStatus = ExitStatus::Cancelled;
    // Tables found held or failing before are asked again, and waited for once more.
    Session.AskTablesAgain();
    ToolCancelled = false;
    StreamStop.store(false);
    RunStarted();
}

void ConversionRun::EndRun() {
    if (!Running) return;
    Running = false;
    // The window goes on: memory that runs out now ends the program, not a run. A console run
    // ends with its run, whose status it keeps until then.
    if (!ConsoleMode) SetOutOfMemoryRunStatus(-1);
    RunEnded();
}

void ConversionRun::DiscardUnknownBytesFile() {
    CloseDescriptor(UnknownBytesFile);
    CloseDescriptor(UnknownBytesHold);
    if (!UnknownBytesFileName.empty()) {
        ::unlink(UnknownBytesFileName.c_str());
        UnregisterRemoveOnSignal(UnknownBytesFileName);
    }
    UnknownBytesFileName.clear();
}

void ConversionRun::AttachDispatcher(TMsgEventHandlerForm &dispatcher) {
    MsgEventHandlerForm = &dispatcher;
    DispatchContext &c = dispatcher.Context;
    c.Counters = &Stats;
    c.LogSelection = LogSelectForm != nullptr ? &LogSelectForm->StringGrid1 : nullptr;
    c.ScanMode = [this] { return TimeForm != nullptr && TimeForm->ScanMode; };
    c.ParseBinaryTimeStamp = [this](const IOMessage &m) {
        if (TimeForm != nullptr) TimeForm->ParseBinaryTimeStamp(m);
    };
    c.NoteGPSData = [this] {
        if (TimeForm != nullptr) TimeForm->NoteGPSData();
    };
    c.BinaryTimeIsOK = [this](const IOMessage &m) { return TimeForm == nullptr || TimeForm->BinaryTimeIsOK(m); };
    c.AsciiTimeIsOK = [this] { return TimeForm == nullptr || TimeForm->AsciiTimeIsOK(); };
    c.UpdateCounters = [this](bool force) {
        if (ProgressForm != nullptr && !ConsoleMode) ProgressForm->UpdateCounters(force);
    };
    c.CountLogRead = [this](const std::string &name) {
        if (ProgressForm != nullptr && !ConsoleMode) ProgressForm->CountLogRead(name);
    };
    c.CountLogWritten = [this](const std::string &name) {
        if (ProgressForm != nullptr && !ConsoleMode) ProgressForm->CountLogWritten(name);
    };
    c.ConvertRangeLog = [this](IOMessage &m) {
        return FormatForm == nullptr || FormatForm->ConvertRangeLog(m) != RangeLogResult::Failed;
    };
    c.SetUtcOffsetFromTimeLog = [](double offset) { RinexGloEphem::SetUtcOffsetFromTimeLog(offset); };
    c.RestartSource = [this] {
        if (ProgressForm != nullptr) ProgressForm->ClearLogSummary();
        return InputFile >= 0 && ::lseek(InputFile, 0, SEEK_SET) == 0;
    };
    Seams.SetGloUtcOffsetByUser = [](double offset) {
        RinexGloEphem::SetUtcOffsetByUser(offset);
        Rinex3GloEphem::SetUtcOffsetByUser(offset);
    };
    Seams.SetGloUtcOffsetByDate = [](std::int64_t week, std::int64_t seconds) {
        RinexGloEphem::SetUtcOffsetByDate(week, seconds);
        Rinex3GloEphem::SetUtcOffsetByDate(week, seconds);
    };
    Seams.SetGloUtcOffsetByDataDate = [](std::int64_t week, std::int64_t seconds) {
        if (RinexGloEphem::UtcOffsetSource() != UtcOffsetByUser) RinexGloEphem::SetUtcOffsetByDate(week, seconds);
        if (Rinex3GloEphem::UtcOffsetSource() != UtcOffsetByUser) Rinex3GloEphem::SetUtcOffsetByDate(week, seconds);
    };
    Seams.GloUtcOffset = [] { return Rinex3GloEphem::UtcOffset(); };
    c.StopWorker = [this] {
        if (ParseThread) ParseThread->Terminate();
    };
    AttachRinexOutputs(dispatcher);

    TGPSParser &parser = dispatcher.Parser();
    Seams.ResetParser = [&parser] { parser.Reset(); };
    Seams.ParseBlock = [&parser](const std::uint8_t *data, std::size_t length) { parser.Parse(data, length); };
    Seams.FlushParser = [&parser] { parser.Flush(); };
    Seams.SetStopParsing = [&parser](bool stop) { parser.StopParsing = stop; };
    Seams.TerminateParseThread = [this] {
        if (!ParseThread || ParseThread->Finished()) return false;
        ParseThread->Terminate();
        return true;
    };
}

ConversionResult ConversionRun::ConvertBtnClick() {
    ConversionResult result;
    if ((ParseThread && !ParseThread->Finished()) || WaitInProgress()) {
        // One conversion or tool run at a time.
        result.Status = ExitStatus::CommandLine;
        return result;
    }
    ParseThread.reset();
    LastRun = ConversionResult{};
    CompressionFailure.clear();
    CompressionStatus = ExitStatus::ExternalTool;
    NamingFailure.clear();
    // What a tool of an earlier run made is not this run's to take back.
    Tool = ToolFiles{};
    // Memory that runs out ends this run as a failed one until its outputs are in place.
    SetOutOfMemoryRunStatus(-1);
    if (MsgEventHandlerForm == nullptr) {
        ShowError("The conversion pipeline is not available", ExitStatus::Output);
        result.Status = ExitStatus::Output;
        return result;
    }
    const bool rinex = ConvertToRadio.ItemIndex == ConvertToRinex;
    const bool decompression = rinex && cbHatanakaOptions.ItemIndex == HatanakaDecompression;
    const std::string &source = OpenEdit.Text;
    const std::string &destination = SaveAsEdit.Text;
    // Every output of the run is checked against the source, in this order.
    struct NameCheck {
        const std::string *Name;
        const char *Text;
        const char *ConsoleText;
    };
    std::vector<NameCheck> checks;
    if (!rinex) {
        checks.push_back({&destination, DestinationClash, DestinationClash});
    } else if (decompression) {
        checks.push_back({&destination, DecompressedClash, DecompressedConsoleClash});
    } else {
        for (const RinexOutputKind kind : NameCheckOrder) {
            if (RinexOutputOpened(RinexOutputOf(kind))) {
                const RinexOutputRow &row = RinexOutputRowOf(kind);
                checks.push_back({&(this->*row.Edit).Text, row.ClashText, row.ConsoleClashText});
            }
            // The compression file comes right after the SBAS broadcast file.
            if (kind == RinexOutputKind::SbasBroadcast && HatanakaCompressionChosen())
                checks.push_back({&HatanakaCmpEdit.Text, HatanakaClash, HatanakaClash});
        }
    }
    for (const NameCheck &check : checks) {
        if (!SameAsSource(source, *check.Name)) continue;
        if (ConsoleMode) {
            Out().WriteError(std::string(check.ConsoleText) + ": " + ShownText(source) + " to " +
                             ShownText(*check.Name) + " \n\n");
            App.Terminate(static_cast<int>(ExitStatus::CommandLine));
        } else {
            ShowMessageBox(check.Text, "Melvane", MessageIcon::Error);
        }
        result.Status = ExitStatus::CommandLine;
        return result;
    }
    AskOverwrite = true;
    // A Cancel at an earlier start's prompt does not stop this one.
    if (FileOverWritten != nullptr) FileOverWritten->ProceedAfterPrompt = true;
    StartedRun = RunSettings{cbHatanakaOptions.ItemIndex, source, destination, HatanakaCmpEdit.Text};
    if (decompression) return DecompressSource();
    // The progress window as a conversion shows it, whatever the last run left there.
    ReadyProgress(false);

    TMsgEventHandlerForm &dispatcher = *MsgEventHandlerForm;
    DispatchContext &c = dispatcher.Context;
    c.Output = rinex                                         ? OutputKind::Rinex
               : ConvertToRadio.ItemIndex == ConvertToBinary ? OutputKind::Binary
                                                             : OutputKind::Ascii;
    c.Rinex.RinexVersion = rinex ? RinexVersion : RinexVersion210;
    c.Rinex.AviationMode = AviationMode;
    c.SbasBroadcast = rinex && SbasBroadcastChosen();
    dispatcher.InitializeWriters();
    ResetStatistics();
    // Said once the start holds none of the run's files again: no other run is told meanwhile
    // that they are being written, while its box is up.
    if (const StartRefusal refusal = TakeOutputs()) {
        SayRefusal(refusal);
        result.Status = refusal.Status;
        return result;
    }
    for (const RinexOutputInfo &output : RinexOutputTable) {
        const RinexOutputSlot slot = RinexSlot(output.Kind);
        RinexOutput &files = dispatcher.RinexFilesOf(output.Kind);
        const bool opened = rinex && slot.Temp >= 0;
        // A failed write names the output the user asked for, body or not.
        files.Final.Attach(opened ? slot.Final : -1, opened ? slot.FinalPath : std::string());
        files.Body.Attach(opened ? slot.Temp : -1, opened ? slot.FinalPath : std::string());
    }
    c.SelectedOnly = SelectedCBox.Checked;
    c.TimeFilter = TimeCBox.Checked;
    c.Compress = CompressCBox.Checked && CompressCBox.Visible;
    c.Expand = ExpandCBox.Checked && ExpandCBox.Visible;
    c.OutputFile = OutputFile;
    c.UnknownBytesFile = UnknownBytesFile;
    c.UnknownBytesFileName = UnknownBytesFileName;
    if (FormatForm != nullptr)
        FormatForm->Settings = RangeLogSettings{c.Compress, c.Expand, c.Output == OutputKind::Rinex, AviationMode};
    dispatcher.ClearWriteError();

    if (!ConsoleMode && ProgressForm != nullptr) ProgressForm->FormShow();
    dispatcher.Parser().Reset();

    TParseThread::Hooks hooks;
    hooks.UpdateProgress = [this](long position) {
        if (ProgressForm == nullptr || ConsoleMode) return;
        const int max = ProgressForm->ProgressBar1.Max > 0 ? ProgressForm->ProgressBar1.Max : 1;
        const long q = position / max;
        const unsigned long p = static_cast<unsigned long>(q * max) / 1024u;
        ProgressForm->ProgressBar1.Position = p == 0 ? 1 : static_cast<int>(p);
    };
    hooks.BlockParsed = [&dispatcher] { dispatcher.FlushOutput(); };
    // A window's stream (a pipe, a FIFO, a device) is written by the worker after each
    // hand-over, never by the window's thread, which a reader that holds the stream would hold.
    // A regular file waits on no reader: it is written as it is in a console run.
    c.HandOutputOver =
        !ConsoleMode && c.Output != OutputKind::Rinex && OutputFile >= 0 && !IsRegularDescriptor(OutputFile);
    if (c.HandOutputOver) hooks.WriteOut = [this, &dispatcher] { dispatcher.WriteHandedOutput(StreamStop); };
    // What the stream takes counts as written as it goes, shown at the progress window's refresh.
    c.HandedOutputTaken = nullptr;
    if (c.HandOutputOver) c.HandedOutputTaken = [this](std::size_t taken) { StreamTook(taken); };
    ToldTaken.store(0);
    NextTakenTell.store(0);
    // The counters as the list has them once a hand-over's blocks are done: the main thread may
    // then wait a while on the worker, which writes or reads.
    if (!ConsoleMode)
        hooks.HandOverParsed = [this] {
            if (ProgressForm != nullptr) ProgressForm->UpdateCounters(true);
        };
    hooks.FinishConversion = [this] { FinishConversion(); };
    hooks.AfterHandOver = Seams.AfterWorkerHandOver;
    ParseThread = std::make_unique<TParseThread>(InputFile, dispatcher.Parser(), hooks);
    ParseThread->OnTerminate = [this](TThread *) { ParseThreadTerminate(); };
    BeginRun();
    // Nothing was read: the run ends as a failed one, and says why.
    if (const int error = ParseThread->Resume(); error != 0) {
        ParseThread.reset();
        EndFailedRun(CannotStartText("a thread", error), ExitStatus::OutOfMemory);
        return LastRun;
    }
    if (ConsoleMode) {
        ParseThread->WaitFor();
        return LastRun;
    }
    result.Finalised = false;
    return result;
}

StartRefusal ConversionRun::TakeOutputs() {
    const bool rinex = ConvertToRadio.ItemIndex == ConvertToRinex;
    const std::string &source = OpenEdit.Text;
    // What a compression needs is there, before anything is opened or converted.
    if (rinex && HatanakaCompressionChosen())
        if (StartRefusal refusal = CheckCompressionAtStart()) return refusal;

    CloseDescriptor(InputFile);
    std::string reason;
    InputFile = OpenSource(source, reason);
    // Gone or changed since it was chosen: named as the validation names it.
    if (InputFile < 0) return {ExitStatus::Source, SourceOpenErrorText(source, reason), nullptr, false};

    // The scratch file of unclaimed bytes, for the progress window's Save As: private,
    // unique, in the scratch folder. A console run has no window to save them from, so it
    // only counts them.
    DiscardUnknownBytesFile();
    if (!ConsoleMode) {
        // An interrupted run must not leave it behind, nor one killed outright for good: the
        // next window's run removes what no live window holds.
        RemoveDeadRunsScratchFiles(ScratchFolder(), UnknownBytesPrefix, ".bin", {});
        UnknownBytesFile = CreateHeldScratchFile(ScratchFolder(), UnknownBytesPrefix, ".bin", UnknownBytesFileName);
        if (UnknownBytesFile >= 0) UnknownBytesHold = ::fcntl(UnknownBytesFile, F_DUPFD_CLOEXEC, 0);
        if (UnknownBytesFile < 0) {
            UnknownBytesFileName.clear();
            ShowMessageBox(std::string("Cannot create the unknown-bytes file in ") + ShownName(ScratchFolder()) + ": " +
                               std::strerror(errno),
                           "Melvane", MessageIcon::Error);
        }
    }

    CloseDescriptor(OutputFile);
    AbandonOutputs();
    const OpenedOutput destination =
        OpenOutputFile(SaveAsEdit, StagedOutputs[static_cast<std::size_t>(RinexOutputKind::Observation)]);
    OutputFile = destination.Fd;
    StartRefusal refusal = destination.Refusal;
    if (!refusal && rinex) refusal = OpenRinexOutputs();
    // The temporary bodies lie beside their outputs, under the locks the run now holds.
    if (!refusal && rinex) refusal = CreateRinexBodies();
    // Every refusal that needs no question has come: only now is the user asked about the files
    // the run replaces.
    if (!refusal) refusal = AskAboutReplacedFiles();
    // An output that cannot be had ends the start: every output stays as it was, no body of
    // this start stays on the disk, and the source and the scratch file go too.
    if (refusal) LetGoOfTheRunsFiles();
    return refusal;
}

void ConversionRun::LetGoOfTheRunsFiles() {
    // The dispatcher's writers hold the run's descriptors too: they let go first.
    if (MsgEventHandlerForm != nullptr) {
        for (RinexOutput &files : MsgEventHandlerForm->RinexFiles) files.Final.Attach(-1);
        MsgEventHandlerForm->Context.OutputFile = -1;
        MsgEventHandlerForm->Context.UnknownBytesFile = -1;
    }
    DiscardTemporaryBodies();
    CloseDescriptor(OutputFile);
    for (const RinexOutputInfo &output : RinexOutputTable) CloseDescriptor(RinexSlot(output.Kind).Final);
    ForgetToolFiles();
    AbandonOutputs();
    CloseDescriptor(InputFile);
    DiscardUnknownBytesFile();
}

void ConversionRun::EndFailedRun(const std::string &text, ExitStatus status) {
    LetGoOfTheRunsFiles();
    if (ProgressForm != nullptr) ProgressForm->Visible = false;
    ConversionResult result;
    result.Counters = Counters();
    result.Status = status;
    result.Interrupted = Interrupted;
    LastRun = result;
    ShowError(text, status);
    EndRun();
}

void ConversionRun::SayRefusal(const StartRefusal &refusal) {
    // A Cancel at the overwrite prompt has nothing to say.
    if (!refusal.Text.empty()) ShowError(refusal.Text, refusal.Status);
    if (refusal.Field != nullptr) FocusControl(refusal.Field, refusal.SelectAll);
}

void ConversionRun::FinishConversion() {
    TMsgEventHandlerForm *dispatcher = MsgEventHandlerForm;
    if (dispatcher != nullptr) {
        TGPSParser &parser = dispatcher->Parser();
        // Bytes of a frame cut off by the end of the source still reach the unknown bytes.
        if (!(ParseThread && ParseThread->Terminated())) parser.Flush();
        // What the parsed blocks wrote reaches the destination before it is closed.
        dispatcher->FlushOutput();
        WriteLastHandedOutput(*dispatcher);
        const bool rinex = dispatcher->Context.Output == OutputKind::Rinex;
        bool observations = false;
        if (rinex) {
            observations = SettleObservationOutput(*dispatcher);
            FinishRinexOutputs(*dispatcher);
        } else if (OutputFile >= 0) {
            // A late write error (a full disk over the network) shows only here.
            if (::close(OutputFile) != 0) NoteOutputError(errno, StartedRun.Destination);
            OutputFile = -1;
        }
        // No tool runs on an observation file cut short by a write error: it is never put there.
        const bool placed = PutOutputsInPlace(observations && StartedRun.HatanakaOption == HatanakaCompression);
        // Only outputs that are there are named: a run that failed made none.
        if (placed) AnnounceOutputFiles();
        // A run cut short wrote nothing for its own reason, said already.
        if (rinex && !observations && !Interrupted) SayObservationsNotWritten();
        parser.StopParsing = true;
        parser.Reset();
        dispatcher->AttachUnknownData(false);
    }
    CloseDescriptor(UnknownBytesFile);
    if (dispatcher != nullptr) dispatcher->Context.UnknownBytesFile = -1;
    if (ProgressForm != nullptr) {
        ProgressForm->CancelBtn.Enabled = false;
        ProgressForm->ShowStatsBtn.Caption = MoreStatsCaption;
        ProgressForm->Height = ProgressHeightFinished;
        if (!ConsoleMode) ProgressForm->UpdateCounters(true);
    }
    if (TimeForm != nullptr) TimeForm->WeekOffset = -1;
    CloseDescriptor(OutputFile);
    CloseDescriptor(InputFile);
    if (dispatcher != nullptr) dispatcher->Context.OutputFile = -1;
}

void ConversionRun::ParseThreadTerminate() {
    // A failure of the program's own: what was read is not what was asked for.
    if (ParseThread && !ParseThread->Failure().empty()) {
        EndFailedRun("The run stopped: " + ParseThread->Failure(), ExitStatus::Cancelled);
        return;
    }
    ConversionResult result;
    result.Counters = Counters();
    const int writeError = MsgEventHandlerForm != nullptr ? MsgEventHandlerForm->GetWriteError() : 0;
    const int readError = ParseThread ? ParseThread->GetReadError() : 0;
    const bool cancelled = ProgressForm != nullptr && ProgressForm->CancelRequested;
    if (writeError != 0) {
        result.Status = ExitStatus::Output;
        const std::string &path = MsgEventHandlerForm->GetWriteErrorPath();
        const std::string &name = path.empty() ? StartedRun.Destination : path;
        // The progress window does not read as a run that wrote: it names the file and why.
        if (ProgressForm != nullptr && !ConsoleMode)
            ProgressForm->ProgressBarLabel.Caption =
                ShownText(ErrorWritingText(FileNameOf(name), writeError), NameMarks::Dropped);
        ShowError(ErrorWritingText(name, writeError, StagedInScratch(name)), ExitStatus::Output);
    } else if (readError != 0) {
        result.Status = ExitStatus::Cancelled;
        ShowError(ErrorReadingText(StartedRun.Source, readError), ExitStatus::Cancelled);
    } else if (ParseThread && ParseThread->SourceChanged()) {
        // Cut by another program while it was read: what was converted is part of it.
        result.Status = ExitStatus::Cancelled;
        ShowError("The source changed while it was read: " + ShownName(StartedRun.Source), ExitStatus::Cancelled);
    } else if (cancelled || Interrupted) {
        result.Status = Interrupted ? CutShortStatus : ExitStatus::Cancelled;
        if (ConsoleMode) App.Terminate(static_cast<int>(result.Status));
    } else {
        result.Finalised = true;
    }
    result.Interrupted = Interrupted;
    if (!NamingFailure.empty()) {
        // Every output was left as it was: the run did not do what it was asked.
        ShowError(NamingFailure, ExitStatus::Output);
        if (result.Status == ExitStatus::Success) result.Status = ExitStatus::Output;
    }
    if (!CompressionFailure.empty()) {
        // Every output was left as it was: the progress window does not read as a run that wrote.
        if (ProgressForm != nullptr && !ConsoleMode) ProgressForm->ProgressBarLabel.Caption = CompressionFailedCaption;
        ShowError(CompressionFailure, CompressionStatus);
        if (result.Status == ExitStatus::Success) result.Status = CompressionStatus;
    }
    if (ConsoleMode) {
        // Nothing is kept for saving in a console run.
        DiscardUnknownBytesFile();
    }
    LastRun = result;
    EndRun();
}

void ConversionRun::ResetStatistics() { Stats = ConversionCounters{}; }

ConversionCounters ConversionRun::Counters() const { return Stats; }

}  // namespace melvane
