// The conversion run of the main window: source validation, the start of a conversion with
// its output and scratch files, the end of conversion and the worker's termination.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/Fileoverwrite.h"
#include "app/Logselect.h"
#include "app/Main.h"
#include "app/Nav.h"
#include "app/Obs.h"
#include "app/Registrymanager.h"
#include "app/progress.h"
#include "app/time.h"
#include "pipeline/Msgeventhandlers.h"
#include "pipeline/ParseThread.h"
#include "rangelogs/Format.h"
#include "platform/DataFolder.h"
#include "platform/DebugOutput.h"
#include "platform/FileIO.h"
#include "platform/MessageBox.h"
#include "platform/SignalCleanup.h"
#include "rinex/ObsFileAssembly.h"
#include "rinex/Rinex3gloephem.h"
#include "rinex/Rinexgloephem.h"

namespace melvane {
namespace {

constexpr const char *DestinationClash = "Destination File must be different than Source File";
constexpr const char *HatanakaClash = "Hatanaka Compression File must be different than Source File";
constexpr const char *DecompressedClash = "DeCompressed File must be different than Source File";
constexpr const char *DecompressedConsoleClash = "DeCompressed File  must be different than Source File";

std::string OpenErrorText(int error) {
    switch (error) {
    case ENOENT: return "No such file or directory";
    case ENOTDIR: return "Path not found";
    case ENOSPC: return "No space left on device";
    default: return "Error with file";
    }
}

constexpr const char *NotARegularFileText = "Not a regular file";
// The reasons of an output that a run cannot have, after "Error opening PATH\n".
constexpr const char *BusyOutputText = "The file is being written by another run";
constexpr const char *SharedOutputText = "The file is another output of this run";

// The source, read-only. Only a regular file can be a source: the time-stamp scan seeks in
// it and the conversion reads it again from its start, which a pipe, a device or a folder
// cannot give. Opened without blocking, so that a pipe without a writer is refused at once
// rather than waited for. reason: why it failed, -1 returned (errno set).
int OpenSource(const std::string &path, std::string &reason) {
    reason.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = std::strerror(errno);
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
        reason = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : NotARegularFileText;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// An output is the source when the names are equal or when both reach one file.
bool SameAsSource(const std::string &source, const std::string &output) {
    return source == output || SameFile(source, output);
}

}  // namespace

TMainForm::~TMainForm() {
    // A conversion still running is stopped, and waited for, before anything goes away.
    if (ParseThread) {
        ParseThread->Terminate();
        ParseThread->WaitFor();
        ParseThread.reset();
    }
    DiscardTemporaryBodies();
    AbandonOutputs();
    DiscardUnknownBytesFile();
}

void TMainForm::DiscardUnknownBytesFile() {
    CloseDescriptor(UnknownBytesFile);
    if (!UnknownBytesFileName.empty()) {
        ::unlink(UnknownBytesFileName.c_str());
        UnregisterRemoveOnSignal(UnknownBytesFileName);
    }
    UnknownBytesFileName.clear();
}

void TMainForm::AttachDispatcher(TMsgEventHandlerForm &dispatcher) {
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

ExitStatus TMainForm::ValidateInputFile() {
    if (!OpenEdit.Modified) return ExitStatus::Success;
    if (!ConsoleMode && TimeForm != nullptr) TimeForm->WeekOffset = -1;
    OpenEdit.Modified = false;
    for (TEdit *edit : {&SaveAsEdit, &EphemEdit, &GloEphemEdit, &GalEphemEdit, &BeidEphemEdit, &SBASEphemEdit,
                        &SBASBroadEdit, &HatanakaCmpEdit}) {
        edit->Enabled = false;
        edit->Text.clear();
    }
    for (TButton *button : {&SaveAsBtn, &EphemBtn, &GloEphemBtn, &GalEphemBtn, &BeidEphemBtn, &SBASEphemBtn,
                            &SBASBroadBtn, &ConvertBtn, &HatanakaCmpBtn})
        button->Enabled = false;
    TimeCBox.Enabled = false;
    if (OpenEdit.Text.empty()) {
        // An emptied field in the window is no error; a console run without a source must
        // not end without saying why.
        if (ConsoleMode) ShowError("No file specified", ExitStatus::Source);
        return ExitStatus::Source;
    }

    std::string error;
    ExitStatus status = ExitStatus::Source;
    const std::string full = FullPath(OpenEdit.Text);
    if (full.empty()) {
        error = "Invalid file: " + OpenEdit.Text;
    } else {
        OpenEdit.Text = full;
        CloseDescriptor(InputFile);
        std::string reason;
        InputFile = OpenSource(full, reason);
        // The reason on a line of its own, as the output opener gives it.
        if (InputFile < 0) error = "Unable to open file: " + OpenEdit.Text + "\n" + reason;
    }
    const bool decompression =
        ConvertToRadio.ItemIndex == ConvertToRinex && cbHatanakaOptions.ItemIndex == HatanakaDecompression;
    if (error.empty() && decompression) {
        CloseDescriptor(InputFile);
        ConvertToRadioClick();
    } else if (error.empty()) {
        LastInputFile = OpenEdit.Text;
        if (TimeForm != nullptr) TimeForm->FindFileTimeStamps();
        CloseDescriptor(InputFile);
        if (TimeForm != nullptr && TimeForm->ReadError != 0) {
            // A source that cannot be read says so, whatever the scan found before.
            error = "Error reading " + OpenEdit.Text + ": " + std::strerror(TimeForm->ReadError);
            status = ExitStatus::Cancelled;
        } else if (TimeForm == nullptr || !TimeForm->GPSDataFound) {
            error = "File " + OpenEdit.Text + " does not contain GPS data ";
        }
    }
    if (error.empty() && !decompression) {
        const bool window = TimeForm->TimeStampsFound && TimeForm->LastTimeStamp - TimeForm->FirstTimeStamp > 0;
        // An offset the user gave by hand stays.
        if (Seams.SetGloUtcOffsetByDataDate)
            Seams.SetGloUtcOffsetByDataDate(TimeForm->CurrentWeek, TimeForm->CurrentMilliseconds / 1000);
        if (window) {
            TimeForm->InitTimeWindow();
            TimeCBox.Enabled = true;
        } else {
            TimeCBox.Enabled = false;
            if (TimeCBox.Checked) {
                TimeCBox.Checked = false;
                TimeCBoxClick();
            }
            if (!ConsoleMode)
                ShowMessageBox("Warning: Unable to determine start/stop times in " + OpenEdit.Text +
                                   ". Time filtering is disabled.",
                               "Melvane", MessageIcon::Information);
        }
        ConvertToRadioClick();
    }
    if (!error.empty()) {
        ShowError(error, status);
        FocusControl(&OpenEdit, true);
        return status;
    }
    for (TEdit *edit :
         {&SaveAsEdit, &EphemEdit, &GloEphemEdit, &GalEphemEdit, &BeidEphemEdit, &SBASEphemEdit, &SBASBroadEdit,
          &HatanakaCmpEdit, &QZSSEphemEdit})
        edit->Enabled = true;
    SaveAsBtn.Enabled = true;
    EphemBtn.Enabled = true;
    UpdateConvertButton();
    return ExitStatus::Success;
}

int TMainForm::OpenOutputFile(const std::string &path, StagedOutput &output) {
    OverwritePath = path;
    OverwriteResult = -1;
    if (path.empty()) {
        ShowError("No file specified", ExitStatus::Output);
        return -1;
    }
    // A bare name lies in the current folder.
    ForceDirectories(FolderOf(path));
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    // Two outputs of one run in one file would write over each other (a device such as
    // /dev/null may take several). The outputs opened before exist by now, a new one as its
    // placeholder.
    for (const StagedOutput &other : StagedOutputs) {
        if (!exists || !S_ISREG(info.st_mode) || &other == &output || !other.IsOpen()) continue;
        if (!SameFile(path, other.Target())) continue;
        ShowError("Error opening " + path + "\n" + SharedOutputText, ExitStatus::Output);
        return -1;
    }
    const bool rinex = ConvertToRadio.ItemIndex == ConvertToRinex;
    ExistingOutputAction action = ExistingOutputAction::Overwrite;
    if (exists) {
        const OverwriteAnswer remembered =
            FileOverWritten != nullptr ? FileOverWritten->RememberedAnswer : OverwriteAnswer::None;
        action = DecideExistingOutput(ConsoleMode, AppendMode, AskOverwrite, remembered);
        if (action == ExistingOutputAction::AskUser && FileOverWritten != nullptr) {
            FileOverWritten->Ask(path, !rinex);
            action = FileOverWritten->Chosen;
            if (action == ExistingOutputAction::AskUser) return -1;  // cancelled: no message
        }
    }
    // A RINEX file holds one header at its start: it is always written whole.
    const bool append = action == ExistingOutputAction::Append && !rinex;
    errno = 0;
    OverwriteResult = output.Open(path, append ? StagedOutput::Mode::Append : StagedOutput::Mode::Replace);
    if (OverwriteResult < 0) {
        const int code = errno != 0 ? errno : EIO;
        ShowError("Error opening " + path + "\n" + (code == EWOULDBLOCK ? BusyOutputText : std::strerror(code)),
                  ExitStatus::Output);
    }
    return OverwriteResult;
}

ConversionResult TMainForm::ConvertBtnClick() {
    ConversionResult result;
    if ((ParseThread && !ParseThread->Finished()) || ToolRunning) {
        // One conversion or tool run at a time.
        result.Status = ExitStatus::CommandLine;
        return result;
    }
    ParseThread.reset();
    LastRun = ConversionResult{};
    CompressionFailure.clear();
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
        for (const RinexOutputKind kind :
             {RinexOutputKind::Observation, RinexOutputKind::GpsNav, RinexOutputKind::GloNav,
              RinexOutputKind::SbasBroadcast, RinexOutputKind::GalNav, RinexOutputKind::BeidNav,
              RinexOutputKind::SbasNav, RinexOutputKind::QzssNav}) {
            // The compression file comes after the SBAS broadcast file.
            if (kind == RinexOutputKind::GalNav && GroupBox2.Visible &&
                cbHatanakaOptions.ItemIndex == HatanakaCompression)
                checks.push_back({&HatanakaCmpEdit.Text, HatanakaClash, HatanakaClash});
            if (!RinexOutputOpened(RinexOutputOf(kind))) continue;
            const RinexOutputSlot slot = RinexSlot(kind);
            checks.push_back({&slot.Field.Text, slot.ClashText, slot.ConsoleClashText});
        }
    }
    for (const NameCheck &check : checks) {
        if (!SameAsSource(source, *check.Name)) continue;
        if (ConsoleMode) {
            Out().WriteError(std::string(check.ConsoleText) + ": " + source + " to " + *check.Name + " \n\n");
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
    // The progress window as a conversion shows it, whatever a decompression left there.
    RestoreProgress();

    TMsgEventHandlerForm &dispatcher = *MsgEventHandlerForm;
    DispatchContext &c = dispatcher.Context;
    c.Output = rinex ? OutputKind::Rinex : ConvertToRadio.ItemIndex == ConvertToBinary ? OutputKind::Binary : OutputKind::Ascii;
    c.Rinex.RinexVersion = rinex ? RinexVersion : RinexVersion210;
    c.Rinex.AviationMode = AviationMode;
    c.SbasBroadcast = rinex && SbasBroadcastChosen();
    dispatcher.InitializeWriters();
    ResetStatistics();

    CloseDescriptor(InputFile);
    std::string reason;  // the validation before the start gave it; here the errno table speaks
    InputFile = OpenSource(source, reason);
    if (InputFile < 0) {
        ShowError(OpenErrorText(errno), ExitStatus::Source);
        result.Status = ExitStatus::Source;
        return result;
    }

    // The scratch file of unclaimed bytes, for the progress window's Save As: private,
    // unique, in the scratch folder. A console run has no window to save them from, so it
    // only counts them.
    DiscardUnknownBytesFile();
    if (!ConsoleMode) {
        // An interrupted run must not leave it behind.
        UnknownBytesFile =
            CreateUniqueFileRemovedOnSignal(ScratchFolder(), "melvane-unknown-", ".bin", UnknownBytesFileName);
        if (UnknownBytesFile < 0) {
            UnknownBytesFileName.clear();
            ShowMessageBox(std::string("Cannot create the unknown-bytes file in ") + ScratchFolder() + ": " +
                               std::strerror(errno),
                           "Melvane", MessageIcon::Error);
        }
    }

    // The temporary bodies come before any final file is opened, so that a body that cannot be
    // made asks nothing about the outputs.
    if (rinex && !CreateRinexBodies()) {
        CloseDescriptor(InputFile);
        DiscardUnknownBytesFile();
        result.Status = ExitStatus::Output;
        return result;
    }
    CloseDescriptor(OutputFile);
    AbandonOutputs();
    OutputFile = OpenOutputFile(destination, StagedOutputs[static_cast<std::size_t>(RinexOutputKind::Observation)]);
    if (OutputFile < 0 || (FileOverWritten != nullptr && !FileOverWritten->ProceedAfterPrompt)) {
        CloseDescriptor(InputFile);
        CloseDescriptor(OutputFile);
        DiscardTemporaryBodies();
        AbandonOutputs();
        DiscardUnknownBytesFile();
        result.Status = ExitStatus::Output;
        return result;
    }
    if (rinex && !OpenRinexOutputs()) {
        CloseDescriptor(InputFile);
        DiscardUnknownBytesFile();
        result.Status = ExitStatus::Output;
        return result;
    }
    // Only now is every output there to be announced.
    AnnounceOutputFiles();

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
    hooks.FinishConversion = [this] { FinishConversion(); };
    hooks.AfterHandOver = Seams.AfterWorkerHandOver;
    ParseThread = std::make_unique<TParseThread>(InputFile, dispatcher.Parser(), hooks);
    ParseThread->OnTerminate = [this](TThread *) { ParseThreadTerminate(); };
    BeginRun();
    ParseThread->Resume();
    if (ConsoleMode) {
        ParseThread->WaitFor();
        return LastRun;
    }
    result.Finalised = false;
    return result;
}

void TMainForm::FinishConversion() {
    TMsgEventHandlerForm *dispatcher = MsgEventHandlerForm;
    if (dispatcher != nullptr) {
        TGPSParser &parser = dispatcher->Parser();
        // Bytes of a frame cut off by the end of the source still reach the unknown bytes.
        if (!(ParseThread && ParseThread->Terminated())) parser.Flush();
        // What the parsed blocks wrote reaches the destination before it is closed.
        dispatcher->FlushOutput();
        const bool rinex = dispatcher->Context.Output == OutputKind::Rinex;
        if (rinex) {
            FinishRinexOutputs(*dispatcher);
        } else if (OutputFile >= 0) {
            // A late write error (a full disk over the network) shows only here.
            if (::close(OutputFile) != 0) NoteOutputError(errno, StartedRun.Destination);
            OutputFile = -1;
        }
        // The compression reads the observation file in place; one cut short by a write error
        // is never put there, so no tool runs after one.
        if (PutOutputsInPlace() && rinex && StartedRun.HatanakaOption == HatanakaCompression)
            CompressObservationFile();
        parser.StopParsing = true;
        parser.Reset();
        dispatcher->AttachUnknownData(false);
    }
    CloseDescriptor(UnknownBytesFile);
    if (dispatcher != nullptr) dispatcher->Context.UnknownBytesFile = -1;
    if (ProgressForm != nullptr) {
        ProgressForm->CancelBtn.Enabled = false;
        ProgressForm->ShowStatsBtn.Caption = "More >>";
        ProgressForm->Height = ProgressHeightFinished;
        if (!ConsoleMode) ProgressForm->UpdateCounters(true);
    }
    if (TimeForm != nullptr) TimeForm->WeekOffset = -1;
    CloseDescriptor(OutputFile);
    CloseDescriptor(InputFile);
    if (dispatcher != nullptr) dispatcher->Context.OutputFile = -1;
}

void TMainForm::ParseThreadTerminate() {
    ConversionResult result;
    result.Counters = Counters();
    const int writeError = MsgEventHandlerForm != nullptr ? MsgEventHandlerForm->GetWriteError() : 0;
    const int readError = ParseThread ? ParseThread->GetReadError() : 0;
    const bool cancelled = ProgressForm != nullptr && ProgressForm->CancelRequested;
    if (writeError != 0) {
        result.Status = ExitStatus::Output;
        const std::string &path = MsgEventHandlerForm->GetWriteErrorPath();
        ShowError("Error writing " + (path.empty() ? StartedRun.Destination : path) + ": " + std::strerror(writeError),
                  ExitStatus::Output);
    } else if (readError != 0) {
        result.Status = ExitStatus::Cancelled;
        ShowError("Error reading " + StartedRun.Source + ": " + std::strerror(readError), ExitStatus::Cancelled);
    } else if (cancelled) {
        result.Status = ExitStatus::Cancelled;
        if (ConsoleMode) App.Terminate(static_cast<int>(ExitStatus::Cancelled));
    } else {
        result.Finalised = true;
    }
    if (!CompressionFailure.empty()) {
        ShowError(CompressionFailure, ExitStatus::ExternalTool);
        if (result.Status == ExitStatus::Success) result.Status = ExitStatus::ExternalTool;
    }
    if (ConsoleMode) {
        // Nothing is kept for saving in a console run.
        DiscardUnknownBytesFile();
    }
    LastRun = result;
    EndRun();
}

// ---------------------------------------------------------------- RINEX outputs

TMainForm::RinexOutputSlot TMainForm::RinexSlot(RinexOutputKind kind) {
    StagedOutput &staged = StagedOutputs[static_cast<std::size_t>(kind)];
    switch (kind) {
    case RinexOutputKind::Observation:
        return {staged, OutputFile, TempObsFile, OutputFileName, TempObsFileName, SaveAsEdit,
                "Observation File must be different than Source File",
                "Observation File must be different than Source File"};
    case RinexOutputKind::GpsNav:
        return {staged, GpsNavFile, TempGpsNavFile, GpsNavFileName, TempGpsNavFileName, EphemEdit,
                "GPS Ephemeris File must be different than Source File",
                "GPS Ephemeris File must be different than Source File"};
    case RinexOutputKind::GloNav:
        return {staged, GloNavFile, TempGloNavFile, GloNavFileName, TempGloNavFileName, GloEphemEdit,
                "GLONASS Ephemeris File must be different than Source File",
                "GLONASS Ephemeris File must be different than Source File"};
    case RinexOutputKind::SbasBroadcast:
        return {staged, SbasBroadcastFile, TempSbasBroadcastFile, SbasBroadcastFileName, TempSbasBroadcastFileName,
                SBASBroadEdit, "SBAS BroadCast File must be different than Source File",
                "SBAS BroadCast File must be different than Source File"};
    case RinexOutputKind::GalNav:
        return {staged, GalNavFile, TempGalNavFile, GalNavFileName, TempGalNavFileName, GalEphemEdit,
                "GALILEO Ephemeris File must be different than Source File",
                "GALILEO Ephemeris File must be different than Source File"};
    case RinexOutputKind::BeidNav:
        return {staged, BeidNavFile, TempBeidNavFile, BeidNavFileName, TempBeidNavFileName, BeidEphemEdit,
                "Beidou  Ephemeris File must be different than Source File",
                "Beidou Ephemeris File must be different than Source File"};
    case RinexOutputKind::QzssNav:
        return {staged, QzssNavFile, TempQzssNavFile, QzssNavFileName, TempQzssNavFileName, QZSSEphemEdit,
                "QZSS Ephemeris File must be different than Source File",
                "QZSS Ephemeris File must be different than Source File"};
    case RinexOutputKind::SbasNav:
        break;
    }
    return {staged, SbasNavFile, TempSbasNavFile, SbasNavFileName, TempSbasNavFileName, SBASEphemEdit,
            "SBAS Ephemeris File must be different than Source File",
            "SBAS Ephemeris File must be different than Source File"};
}

bool TMainForm::SbasBroadcastChosen() const { return SBASBroadCBox.Visible && SBASBroadCBox.Checked; }

bool TMainForm::RinexOutputOpened(const RinexOutputInfo &output) const {
    // The SBAS broadcast file is opened exactly when its writer runs: a file opened but never
    // written would be left without a header.
    return output.Written && output.InVersion(RinexVersion) && (!output.OnRequest || SbasBroadcastChosen());
}

bool TMainForm::CreateRinexBodies() {
    for (const RinexOutputInfo &output : RinexOutputTable) {
        if (!RinexOutputOpened(output)) continue;
        const RinexOutputSlot slot = RinexSlot(output.Kind);
        // The body lies beside its final file, whose folder the final's opening would make.
        ForceDirectories(FolderOf(slot.Field.Text));
        slot.Temp = CreateTemporaryBody(slot.Field.Text, output.BodyStem, slot.TempPath);
        if (slot.Temp < 0) {
            const int error = errno != 0 ? errno : EIO;
            DiscardTemporaryBodies();
            ShowError("Error writing " + slot.Field.Text + ": " + std::strerror(error), ExitStatus::Output);
            return false;
        }
    }
    return true;
}

bool TMainForm::OpenRinexOutputs() {
    for (const RinexOutputInfo &output : RinexOutputTable) {
        // The compression file's folder, after the SBAS broadcast file.
        if (output.Kind == RinexOutputKind::GalNav && !PrepareHatanakaFolder()) {
            DiscardTemporaryBodies();
            for (const RinexOutputInfo &opened : RinexOutputTable) CloseDescriptor(RinexSlot(opened.Kind).Final);
            AbandonOutputs();
            return false;
        }
        if (!RinexOutputOpened(output)) continue;
        const RinexOutputSlot slot = RinexSlot(output.Kind);
        // The destination is open already.
        if (output.Kind != RinexOutputKind::Observation) {
            slot.Final = OpenOutputFile(slot.Field.Text, slot.Staged);
            if (slot.Final < 0 || (FileOverWritten != nullptr && !FileOverWritten->ProceedAfterPrompt)) {
                // Every output stays as it was, and no body of this start stays on the disk.
                DiscardTemporaryBodies();
                for (const RinexOutputInfo &opened : RinexOutputTable) CloseDescriptor(RinexSlot(opened.Kind).Final);
                AbandonOutputs();
                return false;
            }
        }
        slot.FinalPath = slot.Field.Text;
    }
    return true;
}

void TMainForm::AttachRinexOutputs(TMsgEventHandlerForm &dispatcher) {
    RinexEnvironment &env = dispatcher.Context.Rinex;
    env.ObsItems = [this] {
        RinexObsHeaderItems items;
        if (ObsForm == nullptr) return items;
        const TObsForm &f = *ObsForm;
        items.MarkerName = f.MarkerEdit.Text;
        items.MarkerNumber = f.MarkerNumEdit.Text;
        items.Observer = f.ObserverEdit.Text;
        items.Agency = f.AgencyEdit.Text;
        items.ReceiverNumber = f.RxNumEdit.Text;
        items.ReceiverVersion = f.RxVerEdit.Text;
        items.AntennaNumber = f.AntNumEdit.Text;
        items.AntennaType = f.AntTypeEdit.Text;
        items.Comments = f.CommentMemo.Lines();
        items.DeltaH = f.DeltaHEdit.Text;
        items.DeltaN = f.DeltaNEdit.Text;
        items.DeltaE = f.DeltaEEdit.Text;
        return items;
    };
    env.NavItems = [this] {
        RinexNavHeaderItems items;
        if (NavForm == nullptr) return items;
        items.CompanyName = NavForm->CompanyName.Text;
        items.Comments = NavForm->CommentMemo.Lines();
        return items;
    };
    env.CompanyName = [this] { return RegManager != nullptr ? RegManager->CompanyName.Text : std::string(); };
    env.BroadcastAgency = [this] { return RegManager != nullptr ? RegManager->Agency.Text : std::string(); };
    env.AdjustWeek = [this](std::int64_t week) { return TimeForm != nullptr ? TimeForm->AdjustWeek(week) : week; };
    env.WeekRolloverCount = [this] {
        return TimeForm != nullptr ? static_cast<int>(TimeForm->GetWeekRolloverCount()) : 0;
    };
}

void TMainForm::NoteOutputError(int error, const std::string &path) {
    if (MsgEventHandlerForm != nullptr && MsgEventHandlerForm->GetWriteError() == 0)
        MsgEventHandlerForm->HandleWriteError(error, path);
}

void TMainForm::FinishRinexOutputs(TMsgEventHandlerForm &dispatcher) {
    // The GPS navigation records still held, then every header at the start of its final
    // file, now that the whole source has been seen.
    dispatcher.vFinalize();
    dispatcher.FinalizeRinex2Obs();
    dispatcher.FinalizeWriters();
    dispatcher.FlushRinexFiles();
    for (RinexOutput &files : dispatcher.RinexFiles) {
        files.Final.Attach(-1);
        files.Body.Attach(-1);
    }
    // The bodies are appended by name: every descriptor is closed first.
    for (const RinexOutputInfo &output : RinexOutputTable) {
        const RinexOutputSlot slot = RinexSlot(output.Kind);
        for (int *fd : {&slot.Final, &slot.Temp}) {
            if (*fd >= 0 && ::close(*fd) != 0) NoteOutputError(errno, slot.FinalPath);
            *fd = -1;
        }
    }
    // The SBAS broadcast body belongs behind its header only.
    if (!dispatcher.Writers().BroadcastHeaderWritten())
        RemoveTemporaryBody(RinexSlot(RinexOutputKind::SbasBroadcast).TempPath);
    static constexpr std::array<RinexOutputKind, 4> rinex2Order{RinexOutputKind::SbasBroadcast,
                                                                RinexOutputKind::Observation, RinexOutputKind::GloNav,
                                                                RinexOutputKind::GpsNav};
    static constexpr std::array<RinexOutputKind, 8> rinex3Order{
        RinexOutputKind::SbasBroadcast, RinexOutputKind::Observation, RinexOutputKind::GpsNav,
        RinexOutputKind::GloNav,        RinexOutputKind::GalNav,      RinexOutputKind::BeidNav,
        RinexOutputKind::SbasNav,       RinexOutputKind::QzssNav};
    const auto append = [this](RinexOutputKind kind) {
        const RinexOutputSlot slot = RinexSlot(kind);
        if (slot.TempPath.empty()) return;
        if (kind == RinexOutputKind::Observation)
            AssembleRinexObsFile(slot.Staged.WritePath(), slot.TempPath, slot.FinalPath);
        else
            AppendTempFile(slot.Staged.WritePath(), slot.TempPath, slot.FinalPath);
        slot.TempPath.clear();
    };
    // The run's version: the window may show another by now.
    if (dispatcher.Context.Rinex.RinexVersion == RinexVersion210)
        for (const RinexOutputKind kind : rinex2Order) append(kind);
    else
        for (const RinexOutputKind kind : rinex3Order) append(kind);
}

void TMainForm::AssembleRinexObsFile(const std::string &finalPath, const std::string &tempPath,
                                     const std::string &shownPath) {
    // The run's version, whatever the window shows by now.
    const int version = MsgEventHandlerForm != nullptr ? MsgEventHandlerForm->Context.Rinex.RinexVersion : RinexVersion;
    const bool rinex3 = version == RinexVersion301 || version == RinexVersion302;
    SignalTypeLists lists;
    if (rinex3 && MsgEventHandlerForm != nullptr)
        lists = MsgEventHandlerForm->Writers().Rinex3Observation().SignalLists();
    for (std::size_t i = 0; i < lists.size(); ++i) ObsSignalLists[i] = lists[i];
    const AssemblyError error = melvane::AssembleRinexObsFile(tempPath, finalPath, rinex3, lists);
    if (error) NoteOutputError(error.Error, shownPath);
}

void TMainForm::AppendTempFile(const std::string &finalPath, const std::string &tempPath,
                               const std::string &shownPath) {
    const AssemblyError error = melvane::AppendTempFile(tempPath, finalPath);
    if (error) NoteOutputError(error.Error, shownPath);
}

bool TMainForm::PutOutputsInPlace() {
    const bool failed = (MsgEventHandlerForm != nullptr && MsgEventHandlerForm->GetWriteError() != 0) ||
                        (ParseThread && ParseThread->GetReadError() != 0);
    if (failed) {
        AbandonOutputs();
        return false;
    }
    // Written to the disk first; then all of the run's outputs are put in place or none, a
    // signal meanwhile waiting until every one is.
    const auto each = [this](int (StagedOutput::*step)()) {
        for (const RinexOutputInfo &output : RinexOutputTable) {
            const RinexOutputSlot slot = RinexSlot(output.Kind);
            if (!slot.Staged.IsOpen()) continue;
            if (const int error = (slot.Staged.*step)(); error != 0) {
                // The destination of ASCII and binary runs has no RINEX path field.
                NoteOutputError(error, output.Kind == RinexOutputKind::Observation ? StartedRun.Destination
                                                                                  : slot.FinalPath);
                AbandonOutputs();
                return false;
            }
        }
        return true;
    };
    if (!each(&StagedOutput::Finish)) return false;
    const SignalCleanupDeferred deferred;
    return each(&StagedOutput::Commit);
}

void TMainForm::AbandonOutputs() {
    for (StagedOutput &output : StagedOutputs) output.Abandon();
}

void TMainForm::DiscardTemporaryBodies() {
    for (const RinexOutputInfo &output : RinexOutputTable) {
        const RinexOutputSlot slot = RinexSlot(output.Kind);
        if (MsgEventHandlerForm != nullptr) MsgEventHandlerForm->RinexFilesOf(output.Kind).Body.Attach(-1);
        CloseDescriptor(slot.Temp);
        RemoveTemporaryBody(slot.TempPath);
    }
}

}  // namespace melvane
