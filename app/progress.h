// The progress window of a conversion as state: the bar, the counters shown at most
// every 100 ms, the per-log table of logs read and written, the cancel request, and the
// saving of the unknown-bytes scratch file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "app/Controls.h"
#include "platform/Controls.h"

namespace melvane {

class TMainForm;

inline constexpr const char *ProgressCaption = "Conversion Progress";
inline constexpr const char *ProgressPercentCaption = "% Complete";
inline constexpr const char *MoreStatsCaption = "&More >>";
inline constexpr const char *LessStatsCaption = "<< &Less";
inline constexpr std::int64_t CounterRefreshMilliseconds = 100;
inline constexpr int ProgressHeightReset = 125;
inline constexpr int ProgressHeightFinished = 200;
inline constexpr int ProgressHeightDetails = 478;

class TProgressForm {
public:
    explicit TProgressForm(TMainForm &mainForm);

    TMainForm &MainForm;

    // ------------------------------------------------------------ controls
    std::string Caption = ProgressCaption;
    bool Visible = false;
    int Height = ProgressHeightReset;
    TProgressBar ProgressBar1;
    TLabel ProgressBarLabel;
    TLabel Label4, Label5;
    TEdit TotalReadEdit, TotalWrittenEdit;
    TEdit OpenEdit, SaveAsEdit;
    TLabel EphemLabel;
    TEdit EphemEdit;
    TButton CancelBtn, OKBtn, ShowStatsBtn;
    TEdit ASCIIReadEdit, BinaryReadEdit, ASCIIWrittenEdit, BinaryWrittenEdit, RinexOut;
    TEdit ConvertErrorEdit, CRCReadEdit, UnknownBytesEdit;
    TButton SaveAsButton;
    TStringGrid LogSummaryStringGrid{3};
    std::array<int, 3> LogSummaryColWidths{56, 56, 56};
    int LogSummaryFixedRows = 0;
    int LogSummaryClientWidth = 0;
    // Font size of the grid; a name column is as wide as its characters times this.
    int LogSummaryFontSize = 8;
    TSaveDialog SaveUnknownBytesDialog;

    // ------------------------------------------------------------ fields
    std::int64_t LastUpdate = 0;
    bool ForceUpdate = true;
    int ProgressMax = 0;
    // Set by Cancel and OK; cleared when the window is reset for the next run.
    bool CancelRequested = false;
    // Counts the shows of the window, one a run: a view starts each run's window afresh.
    int Shows = 0;
    // Milliseconds of a monotonic clock; tests fix it.
    std::function<std::int64_t()> Clock;

    // ------------------------------------------------------------ operations
    void ResetUI();
    void ClearLogSummary();
    void CountLogRead(const std::string &name);
    void CountLogWritten(const std::string &name);
    void FitNameColumn(const std::string &name);
    void UpdateCounters(bool force);

    // Counts in the per-log table; 0 for a name without a row or an empty cell.
    std::int64_t LogReadCount(const std::string &name) const;
    std::int64_t LogWrittenCount(const std::string &name) const;

    void FormShow();
    void CancelBtnClick();
    void OKBtnClick();
    // The window's own close (its title bar): during a run it is Cancel and the window stays,
    // so that no run goes on without its window; after the run it is OK. True when the window
    // may close.
    bool FormCloseQuery();
    void ShowStatsBtnClick();
    void SaveAsButtonClick();
    // Copies the scratch file to target; false after a message box named the failure.
    bool SaveUnknownBytes(const std::string &target);

private:
    void CountLog(const std::string &name, int column);
    int FindLogRow(const std::string &name) const;
    bool StopRun(const char *debugLine);
};

// Progress bar maximum for a source: its length in KiB, at least 1.
int ProgressMaximum(std::int64_t sourceLength);

}  // namespace melvane
