#include "app/progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/Main.h"
#include "platform/DebugOutput.h"
#include "platform/FileIO.h"
#include "platform/MessageBox.h"
#include "platform/StagedOutput.h"
#include "names/ShownText.h"

namespace melvane {

namespace {

constexpr int NameColumn = 0;
constexpr int ReadColumn = 1;
constexpr int WrittenColumn = 2;

std::int64_t SteadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A count cell: decimal digits we wrote ourselves; anything else counts as 0.
std::int64_t CellCount(const std::string &cell) {
    std::int64_t value = 0;
    for (const char c : cell) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

int ProgressMaximum(std::int64_t sourceLength) {
    if (sourceLength < 1024) return 1;
    const std::int64_t kib = sourceLength / 1024;
    return kib > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(kib);
}

TProgressForm::TProgressForm(TMainForm &mainForm) : MainForm(mainForm), Clock(SteadyMilliseconds) {
    ProgressBarLabel.Caption = ProgressPercentCaption;
    Label4.Caption = "Logs &Read:";
    Label5.Caption = "Logs &Written:";
    EphemLabel.Caption = "Observation &File:";
    EphemLabel.Visible = false;
    EphemEdit.Visible = false;
    CancelBtn.Caption = "&Cancel";
    OKBtn.Caption = "&OK";
    ShowStatsBtn.Caption = MoreStatsCaption;
    SaveAsButton.Caption = "&Save As...";
    SaveUnknownBytesDialog.Title = "Save Unknown Bytes to File";
    SaveUnknownBytesDialog.DefaultExt = "gps";
    SaveUnknownBytesDialog.OverwritePrompt = true;
    SaveUnknownBytesDialog.Filter =
        "GPS Files (.gps,.pdc,.bin,.asc)| *.gps;*.pdc;*.bin;*.asc|Text Files (.txt)|*.txt|All Files (*.*)|*.*";
    ClearLogSummary();
}

void TProgressForm::ResetUI() {
    OutputDebugString("<TProgressForm::ResetUI> Resetting the User Interface");
    for (TEdit *edit : {&TotalReadEdit, &TotalWrittenEdit, &OpenEdit, &SaveAsEdit, &EphemEdit}) edit->Text.clear();
    EphemEdit.Visible = false;
    EphemLabel.Visible = false;
    CancelBtn.Enabled = true;
    ShowStatsBtn.Caption = MoreStatsCaption;
    Height = ProgressHeightReset;
    CancelRequested = false;
    ClearLogSummary();
}

void TProgressForm::ClearLogSummary() {
    LogSummaryStringGrid = TStringGrid(3);
    LogSummaryFixedRows = 0;
    LogSummaryStringGrid.SetCell(NameColumn, 0, "Log Name");
    LogSummaryStringGrid.SetCell(ReadColumn, 0, "Read");
    LogSummaryStringGrid.SetCell(WrittenColumn, 0, "Written");
    ForceUpdate = true;
    LastUpdate = 0;
}

void TProgressForm::FitNameColumn(const std::string &name) {
    const int size = LogSummaryFontSize < 0 ? -LogSummaryFontSize : LogSummaryFontSize;
    const std::size_t width = name.size() * static_cast<std::size_t>(size);
    if (width > 0x7FFFFFFF) return;
    if (LogSummaryColWidths[0] < static_cast<int>(width)) LogSummaryColWidths[0] = static_cast<int>(width);
}

int TProgressForm::FindLogRow(const std::string &name) const {
    for (int row = 1; row < LogSummaryStringGrid.GetRowCount(); ++row)
        if (LogSummaryStringGrid.Cell(NameColumn, row) == name) return row;
    return -1;
}

void TProgressForm::CountLog(const std::string &name, int column) {
    FitNameColumn(name);
    int row = FindLogRow(name);
    std::int64_t count = 0;
    if (row > 0) {
        count = CellCount(LogSummaryStringGrid.Cell(column, row));
    } else {
        row = LogSummaryStringGrid.GetRowCount();
        LogSummaryStringGrid.SetCell(NameColumn, row, name);
        LogSummaryFixedRows = 1;
    }
    LogSummaryStringGrid.SetCell(column, row, std::to_string(count + 1));
}

void TProgressForm::CountLogRead(const std::string &name) { CountLog(name, ReadColumn); }

void TProgressForm::CountLogWritten(const std::string &name) { CountLog(name, WrittenColumn); }

std::int64_t TProgressForm::LogReadCount(const std::string &name) const {
    const int row = FindLogRow(name);
    return row > 0 ? CellCount(LogSummaryStringGrid.Cell(ReadColumn, row)) : 0;
}

std::int64_t TProgressForm::LogWrittenCount(const std::string &name) const {
    const int row = FindLogRow(name);
    return row > 0 ? CellCount(LogSummaryStringGrid.Cell(WrittenColumn, row)) : 0;
}

void TProgressForm::UpdateCounters(bool force) {
    const std::int64_t now = Clock ? Clock() : SteadyMilliseconds();
    if (now <= LastUpdate + CounterRefreshMilliseconds && !ForceUpdate && !force) return;
    const TMainForm &m = MainForm;
    ASCIIReadEdit.Text = std::to_string(m.AsciiRead);
    BinaryReadEdit.Text = std::to_string(m.BinaryRead);
    TotalReadEdit.Text = std::to_string(m.AsciiRead + m.BinaryRead);
    ASCIIWrittenEdit.Text = std::to_string(m.AsciiWritten);
    BinaryWrittenEdit.Text = std::to_string(m.BinaryWritten);
    RinexOut.Text = std::to_string(m.RinexWritten);
    // Unlike the console summary, this total includes the RINEX records.
    TotalWrittenEdit.Text = std::to_string(m.AsciiWritten + m.BinaryWritten + m.RinexWritten);
    ConvertErrorEdit.Text = std::to_string(m.UnknownLogs);
    CRCReadEdit.Text = std::to_string(m.CRCErrors);
    UnknownBytesEdit.Text = std::to_string(m.UnknownBytesTotal);
    ForceUpdate = false;
    LastUpdate = now;
}

void TProgressForm::FormShow() {
    ResetUI();
    OpenEdit.Text = MainForm.OpenEdit.Text;
    SaveAsEdit.Text = MainForm.SaveAsEdit.Text;
    ProgressBar1.Min = 0;
    ProgressBar1.Position = 0;
    struct stat info {};
    const std::int64_t length = MainForm.InputFile >= 0 && ::fstat(MainForm.InputFile, &info) == 0
                                    ? static_cast<std::int64_t>(info.st_size)
                                    : 0;
    ProgressMax = ProgressMaximum(length);
    ProgressBar1.Max = ProgressMax;
    Visible = true;
    ++Shows;
}

bool TProgressForm::StopRun(const char *debugLine) {
    CancelRequested = true;
    // A Hatanaka tool keeps the run waiting for it: it is ended at once, as a close ends it.
    if (MainForm.ToolInProgress()) {
        OutputDebugString("<TProgressForm::StopRun> Ending the Hatanaka tool");
        MainForm.CancelTool();
    }
    // So does a stream whose reader does not read: it keeps what it took.
    MainForm.StopStreamWrites();
    if (MainForm.Seams.TerminateParseThread && MainForm.Seams.TerminateParseThread()) {
        OutputDebugString(debugLine);
        return true;
    }
    return false;
}

void TProgressForm::CancelBtnClick() { StopRun("<TProgressForm::CancelBtnClick> Killing Parse thread"); }

void TProgressForm::OKBtnClick() {
    StopRun("<TProgressForm::OKBtnClick> Killing Parse thread");
    if (MainForm.Seams.ResetUI) MainForm.Seams.ResetUI();
    Visible = false;
}

bool TProgressForm::FormCloseQuery() {
    if (MainForm.RunInProgress()) {
        CancelBtnClick();
        return false;
    }
    OKBtnClick();
    return true;
}

void TProgressForm::ShowStatsBtnClick() {
    if (ShowStatsBtn.Caption == MoreStatsCaption) {
        ShowStatsBtn.Caption = LessStatsCaption;
        Height = ProgressHeightDetails;
        LogSummaryClientWidth = LogSummaryColWidths[0] + LogSummaryColWidths[1] + LogSummaryColWidths[2];
        ConvertErrorEdit.Text = std::to_string(MainForm.UnknownLogs);
        CRCReadEdit.Text = std::to_string(MainForm.CRCErrors);
    } else {
        ShowStatsBtn.Caption = MoreStatsCaption;
        Height = ProgressHeightFinished;
    }
}

void TProgressForm::SaveAsButtonClick() {
    if (SaveUnknownBytesDialog.Execute()) SaveUnknownBytes(SaveUnknownBytesDialog.FileName);
}

bool TProgressForm::SaveUnknownBytes(const std::string &target) {
    const auto fail = [&](const std::string &text) {
        ShowMessageBox(text, "Error", MessageIcon::Error);
        return false;
    };
    // A save that waits for its stream's reader lies below this one already.
    if (MainForm.WaitInProgress()) return false;
    const std::string &scratch = MainForm.UnknownBytesFileName;
    // Opened before the target is touched, so a missing scratch file costs nothing. It is the
    // run's own: a link in its place is not followed.
    int in = scratch.empty() ? -1 : ::open(scratch.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return fail("Cannot open file \"" + ShownName(scratch) + "\". " + std::strerror(errno));
    // Saving the scratch file onto itself: it already holds the bytes.
    if (SameFile(scratch, target)) {
        CloseDescriptor(in);
        return true;
    }
    const auto cannotSave = [&](const std::string &reason) {
        CloseDescriptor(in);
        return fail("Cannot save the unknown bytes to \"" + ShownName(target) + "\": " + reason);
    };
    // The saved file is an output as a run's are: written beside its name and put in place only
    // when whole (a failed save leaves an existing file as it was), its links written through,
    // its owner and permissions kept, a device or a FIFO written as it is (never waited for: a
    // FIFO that no program reads is refused), and what is no output refused.
    StagedOutput output;
    errno = 0;
    int out = output.Open(target, StagedOutput::Mode::Replace, StagedOutput::PipeReader::NeverWaits);
    if (out < 0) {
        const int code = errno != 0 ? errno : EIO;
        if (output.RefusedForUnreadPipe()) return cannotSave(UnreadPipeText(output.Target(), "save"));
        if (!output.Obstacle().empty()) return cannotSave(output.Obstacle());
        return cannotSave(code == EWOULDBLOCK ? BusyOutputText : std::strerror(code));
    }
    const auto abandon = [&](int code) {
        CloseDescriptor(out);
        output.Abandon();
        return cannotSave(std::strerror(code));
    };
    // A stream's reader may hold it without reading: the copy waits below the window's loop,
    // and a close or OK ends that wait.
    const int copied = MainForm.CopyWhileLoopRuns(in, out);
    CloseDescriptor(in);
    if (MainForm.CloseAskedDuringWait()) {
        CloseDescriptor(out);
        output.Abandon();
        MainForm.ExitBtnClick();
        return false;
    }
    if (copied != 0) return abandon(copied);
    const int closed = ::close(out);
    out = -1;
    if (closed != 0) return abandon(errno);
    if (const int error = output.Commit(); error != 0) return cannotSave(std::strerror(error));
    return true;
}

}  // namespace melvane
