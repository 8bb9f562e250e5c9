// The main window without a window. It is built in parts, each in its own files:
// - MainFormBase: the controls as state, the forms and modes every part shares;
// - OutputPanel: the output selection panel;
// - RunFiles and ConversionRun: a conversion run from its start to its end, the outputs it
//   opens and stages, and the Hatanaka tool steps;
// - TMainForm (here): the start-up and its settings, the source field and its validation,
//   the buttons and file fields outside the panel, the reset after a run, the close, and
//   the time window's access to the source.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/CommandLine.h"
#include "app/ConversionRun.h"
#include "app/time.h"

namespace melvane {

inline constexpr const char *AdvancedModeKey = "\\SOFTWARE\\Quarlen Inc.\\Lumerin";
inline constexpr const char *AdvancedModeValue = "AdvancedMode";
inline constexpr const char *SiblingProductFolderFormat = "Quarlen Lumerin %d.%d.%d";
inline constexpr const char *ConfigIniName = "config.ini";
inline constexpr int ProductVersionMajor = 1;
inline constexpr int ProductVersionMinor = 8;
inline constexpr int ProductVersionRelease = 0;

inline constexpr const char *MainCaptionFormat = "Quarlen%s Melvane";
inline constexpr const char *InternalVersionSuffix = " (Internal Version)";
inline constexpr const char *AviationSuffix = " (Aviation)";

// The help page shipped with the program, in the folder of the installed tables.
inline constexpr const char *HelpFileName = "Quarlen_Melvane_Help_v1.html";
inline constexpr int HelpContext = 10;
inline constexpr int EnterKey = 13;
// Said on stderr when the window is closed during a run.
inline constexpr const char *InterruptedRunText =
    "Conversion interrupted: the window was closed; every output was left as it was\n";

class TMainForm final : public ConversionRun, public TimeFormHost {
public:
    // Gives every member its initial value, decides console mode from the command line,
    // hooks ParseCommandLine to the idle event and runs FormCreate.
    TMainForm(Application &app, DbSession &session, const CommandLineArgs &args);
    ~TMainForm() override;
    TMainForm(const TMainForm &) = delete;
    TMainForm &operator=(const TMainForm &) = delete;

    std::string LastInputFile;
    std::string SavedRinexVersion;
    // The data folder chosen at start-up (no Windows versions here: always the folder of
    // the data folder rules).
    std::string DataFolder;

    // ------------------------------------------------------------ start-up and end
    void FormCreate();
    // The idle handler: unhooks itself, then runs the command line once.
    void ParseCommandLine();
    void FormDestroy();

    bool GetUserDataFolder(std::string &path);
    bool GetSiblingUserFolder(std::string &path);
    std::string GetDataFolder();
    // Internal mode: the integer "AdvancedMode" = 1 in the current user's sibling key.
    static bool ReadAdvancedMode();
    // Aviation variant: "Aviation" in section "VERSION" of the sibling folder's config.ini.
    bool ReadAviationMode();
    // Seeds and opens the definition tables in DataFolder; on failure the application is
    // told to end with StartupFailureExitCode.
    bool OpenDatabaseSession();
    // The definition tables changed under a run that had been answered from the kept answers,
    // or could not be opened, read or locked when a read needed them (the session's stop): the
    // text, which names them, is shown and the run cut short, every output left as it was, so
    // that no output mixes two sets of definitions or lacks a log for want of its definition.
    void StopOnUnreadableTables(const std::string &text);
    // Another program held the definition tables past the wait when they were needed (the
    // session's stop, Held): the definition form's line is shown once, a validation's scan
    // stops at its next block and a run is cut short, every output left as it was, both with
    // the status of tables that cannot be used. Why, for diagnostics.
    void StopOnHeldTables(const std::string &why);

    // What the command line applies (the command-line host's operations of this window,
    // with the panel's SelectOutput and SelectHatanakaDecompression).
    void SetSourceFileName(const std::string &path);
    void SetAppendMode(bool append) { AppendMode = append; }
    void CheckTimeFilter();

    // ------------------------------------------------------------ buttons and file fields
    // Source validation; reports its own error and returns its status.
    ExitStatus ValidateInputFile();
    void OpenBtnClick();
    void SaveAsBtnClick() { SaveAsRow(SaveAsEdit); }
    void EphemBtnClick() { SaveAsRow(EphemEdit); }
    void GloEphemBtnClick() { SaveAsRow(GloEphemEdit); }
    void GalEphemBtnClick() { SaveAsRow(GalEphemEdit); }
    void BeidEphemBtnClick() { SaveAsRow(BeidEphemEdit); }
    void SBASEphemBtnClick() { SaveAsRow(SBASEphemEdit); }
    void QZSSEphemBtnClick() { SaveAsRow(QZSSEphemEdit); }
    void SBASBroadBtnClick() { SaveAsRow(SBASBroadEdit); }
    void HatanakaCmpBtnClick() { SaveAsRow(HatanakaCmpEdit); }
    // The Save As button of the output row whose field is edit.
    void SaveAsRow(TEdit &edit);
    // Key code 13 (Enter) validates the source; other keys are the edit's.
    void OpenEditKeyDown(int key);
    // Leaving SaveAsEdit, EphemEdit or GloEphemEdit; any other sender does nothing.
    void SaveAsEditExit(TEdit *sender);
    void SelectedCBoxClick();
    void SelectedBtnClick();
    void TimeCBoxClick();
    void TimeBtnClick();
    void NavBtnClick();
    void ObsBtnClick();
    void AboutBtnClick();
    void HelpBtnClick();
    void ExitBtnClick();
    // The window was closed while something below its loop waited (a run's tool or stream, a
    // save into a stream): the close is to be carried out once that wait has ended.
    bool CloseAskedDuringWait() const { return ClosedDuringWait; }
    // The window after a conversion; during a run it waits for the end of the run.
    void ResetUI();
    // The window may close now: not while a tool or a stream's reader is waited for (the wait
    // lies below the close). The wait is then ended (InterruptWait: a tool as a signal ends it),
    // and the close is carried out as the run, interrupted, ends: at once, with the same line
    // and status as a close during a conversion.
    bool FormCloseQuery();
    // The window is closing (Exit, or its title bar): a running conversion is interrupted
    // (stopped and waited for, every output left as it was, InterruptedRunText on stderr and
    // the run's status, Cancelled, as the exit status), the temporary bodies are closed and
    // deleted, and the application is told to end.
    void FormClose();
    // The help page: the installed tables' folder and HelpFileName.
    static std::string HelpFilePath();
    // A validation's scan of the source has let the window's loop run: the choices are held
    // as during a run, and the view keeps the focus off Exit.
    bool ScanHoldsChoices() const { return ScanHeld; }

    // ------------------------------------------------------------ time window host
    bool SourceIsOpen() const override { return InputFile >= 0; }
    std::int64_t SourceSize() override;
    void SeekSource(std::int64_t offset) override;
    std::int64_t ReadSource(std::uint8_t *buffer, std::size_t size) override;
    void ResetParser() override;
    void ParseBlock(const std::uint8_t *buffer, std::size_t length) override;
    void FlushParser() override;
    void SetStopParsing(bool stop) override;
    bool ScanGoesOn() override;
    void SetGloUtcOffsetByUser(double seconds) override;
    void SetGloUtcOffsetByDate(std::int64_t week, std::int64_t secondsOfWeek) override;
    double GloUtcOffset() const override;

private:
    void SetProceedAfterPrompt();
    // The run's start and end as the window sees them.
    void RunStarted() override;
    void RunEnded() override;
    // Every choice of what a run does disabled, and given back as it was.
    void HoldChoices();
    void GiveChoicesBack();
    // The validation's scan, with the window's loop kept running during a long one.
    void ScanSource();
    bool ResetAfterRun = false;
    // The controls that choose what a run does, disabled for the run, with the state each had
    // before it: the run's end gives it back.
    std::vector<std::pair<bool *, bool>> HeldDuringRun;
    // The window was closed while a tool or a stream's reader was waited for: the run ends
    // interrupted, then the window closes.
    bool ClosedDuringWait = false;
    // A validation's scan is going on; it has held the choices; the window was closed during
    // it (the scan stops, then the window closes).
    bool Scanning = false;
    bool ScanHeld = false;
    bool ClosedDuringScan = false;
    std::chrono::steady_clock::time_point ScanLoopDue;
};

}  // namespace melvane
