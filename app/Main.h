// The main window without a window: its controls as state, the run state of a
// conversion that every subsystem reads and writes, the settings read at start-up, the
// database session, and the output selection panel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/Controls.h"
#include "app/Hatanaka.h"
#include "app/time.h"
#include "platform/DbTables.h"
#include "platform/Process.h"
#include "platform/StagedOutput.h"
#include "rinex/RinexOutputs.h"

namespace melvane {

class TProgressForm;
class TMsgEventHandlerForm;
class TLogSelectForm;
class TFileOverWritten;
class TParseThread;
class TFormatForm;
class TObsForm;
class TNavForm;
class TRegManager;
struct IOMessage;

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

inline constexpr const char *DestinationCaption = "        &Destination File:";
inline constexpr const char *ObservationCaption = "        &Observation File:";
inline constexpr const char *DecompressionCaption = "&Hatanaka Decomp.File:";
inline constexpr const char *CompressedFilter = "Compressed Files only|*.*D;*.crx";
inline constexpr const char *GeneralFilter =
    "ASCII/Binary/GPS Files|*.asc;*.bin;*.gps;*.pdc|GPS Files|*.gps;*.pdc|Binary Files | *.bin|ASCII Files| "
    "*.asc|All Files|*.*";
inline constexpr const char *StartOpenFilter =
    "ASCII/Binary/GPS Files|*.asc;*.bin;*.gps;*.pdc|GPS Files |*.gps;*.pdc|Binary Files | *.bin|ASCII Files| "
    "*.asc|All Files | *.*";
inline constexpr const char *SaveFilter =
    "ASCII/Binary/GPS Files|*.asc;*.bin;*.gps|GPS Files | *.gps|Binary Files| *.bin|ASCII Files| *.asc|All "
    "Files (*.*)| *.*";

// Index of ConvertToRadio, cbRinexVersion and cbHatanakaOptions items.
inline constexpr int ConvertToAscii = 0;
inline constexpr int ConvertToBinary = 1;
inline constexpr int ConvertToRinex = 2;
inline constexpr int Rinex21 = 0;
inline constexpr int Rinex301 = 1;
inline constexpr int Rinex302 = 2;
inline constexpr int HatanakaNone = 0;
inline constexpr int HatanakaCompression = 1;
inline constexpr int HatanakaDecompression = 2;

// Default output names: destination folder + name without extension + ".YY" + letter.
// The folder keeps its trailing "/"; the name excludes the extension.
void SplitOutputPath(const std::string &path, std::string &folder, std::string &name, std::string &extension);
std::string DefaultOutputName(const std::string &destination, int year, char letter);
// YY of a decompression: the second and third characters of the extension (".15d" gives
// 15); 0 for ".crx", for an extension shorter than four characters, or non-digits.
int DecompressionYear(const std::string &destination);
// The extension (from the last "." of the file name on) replaced, or appended.
std::string ReplaceExtension(const std::string &path, const std::string &extension);

// The dialogs that the main window's buttons show modally.
enum class ModalDialog { TimeWindow, LogSelection, NavHeader, ObsHeader, About };

// The help page shipped with the program, in the folder of the installed tables.
inline constexpr const char *HelpFileName = "Quarlen_Melvane_Help_v1.html";
inline constexpr int HelpContext = 10;
inline constexpr int EnterKey = 13;

// Calls into forms that other libraries build (the dispatcher, its framing component and
// writers, the worker thread, the command line). Unset calls do nothing.
struct MainFormSeams {
    // The dispatcher's framing component, for the time-stamp scan.
    std::function<void()> ResetParser;
    std::function<void(const std::uint8_t *, std::size_t)> ParseBlock;
    std::function<void()> FlushParser;
    std::function<void(bool)> SetStopParsing;
    // Both GLONASS navigation writers, the RINEX 2 one first.
    std::function<void(double)> SetGloUtcOffsetByUser;
    std::function<void(std::int64_t, std::int64_t)> SetGloUtcOffsetByDate;
    // The same by date, for each writer whose offset the user did not give (source
    // validation).
    std::function<void(std::int64_t, std::int64_t)> SetGloUtcOffsetByDataDate;
    std::function<double()> GloUtcOffset;
    // Asks a running worker thread to stop; true when one was running.
    std::function<bool()> TerminateParseThread;
    // The main window's reset after a conversion, run by the progress window's OK.
    std::function<void()> ResetUI;
    // Runs the command line once, at the first idle moment.
    std::function<void()> ParseCommandLine;

    // The window's view; unset in a console run and when the forms run without one.
    // Shows a dialog modally and returns when it has closed.
    std::function<void(ModalDialog)> ShowModal;
    // Focus to a control when the window is shown and the control can take it; with
    // selectAll its whole text is selected as well (also when the focus cannot move).
    std::function<void(const void *control, bool selectAll)> FocusControl;
    // Opens the help page with the desktop's viewer.
    std::function<void(const std::string &path, int context)> OpenHelp;
    // Closes the main window, which runs FormClose.
    std::function<void()> CloseMainWindow;
    // Worker thread, after each hand-over to the main thread has returned (tests hold the
    // worker here to stop a run at a known place).
    std::function<void()> AfterWorkerHandOver;
    // The window's event loop, kept going while an external tool runs, so that the window
    // repaints; unset: the tool is waited for without one.
    KeepLoopRunning WhileToolRuns;
};

// What a run started with; the end of the run and its messages use these, whatever the
// window shows by then.
struct RunSettings {
    int HatanakaOption = 0;
    std::string Source, Destination, HatanakaFile;
};

class TMainForm final : public TimeFormHost {
public:
    // Gives every member its initial value, decides console mode from the command line,
    // hooks ParseCommandLine to the idle event and runs FormCreate.
    TMainForm(Application &app, DbSession &session, const CommandLineArgs &args);
    ~TMainForm() override;
    TMainForm(const TMainForm &) = delete;
    TMainForm &operator=(const TMainForm &) = delete;

    // Forms created after this one; set by the start-up before any handler runs.
    TTimeForm *TimeForm = nullptr;
    TProgressForm *ProgressForm = nullptr;
    // Console texts of a console run; the process's streams when unset.
    Console *ConsoleOut = nullptr;
    MainFormSeams Seams;

    Application &App;
    DbSession &Session;

    // ------------------------------------------------------------ controls
    std::string Caption;
    TLabel OpenLabel, SaveAsLabel, EphemLabel, GloEphemLabel, GalEphemLabel, BeidEphemLabel, SBASEphemLabel,
        SBASBroadLabel, HatanakaCmpLabel, QZSSEphemLabel;
    TButton OpenBtn, SaveAsBtn, SelectedBtn, ExitBtn, ConvertBtn;
    TRadioGroup ConvertToRadio;
    TOpenDialog OpenDialog1;
    TSaveDialog SaveDialog1;
    TGroupBox GroupBox3;
    TButton NavBtn, ObsBtn;
    TButton AboutBtn;
    TEdit OpenEdit, SaveAsEdit;
    TButton TimeBtn;
    TCheckBox TimeCBox;
    TCheckBox SelectedCBox;
    TEdit EphemEdit, GloEphemEdit, GalEphemEdit, BeidEphemEdit, SBASEphemEdit, QZSSEphemEdit;
    TButton EphemBtn, GloEphemBtn, GalEphemBtn, BeidEphemBtn, SBASEphemBtn, QZSSEphemBtn;
    TCheckBox CompressCBox, ExpandCBox;
    TGroupBox GroupBox1;
    TComboBox cbRinexVersion;
    TCheckBox SBASBroadCBox;
    TEdit SBASBroadEdit;
    TButton SBASBroadBtn;
    TButton btnHelp;
    TEdit HatanakaCmpEdit;
    TButton HatanakaCmpBtn;
    TGroupBox GroupBox2;
    TComboBox cbHatanakaOptions;

    // ------------------------------------------------------------ run state
    bool SummaryMode = false;
    bool ObsLineScratchFlag = false;
    bool ListOutputsR302 = false;
    bool ListOutputsR301 = false;
    bool ListOutputsR21 = false;
    bool ListOutputsAscii = false;
    bool ListOutputsBinary = false;
    bool LeftDecompression = false;
    bool AppendMode = false;
    bool AviationMode = false;
    bool AdvancedMode = false;
    bool ConsoleMode = false;
    std::string LastInputFile;
    int InputFile = -1;
    int OutputFile = -1;
    int GpsNavFile = -1;
    int GloNavFile = -1;
    int GalNavFile = -1;
    int BeidNavFile = -1;
    int QzssNavFile = -1;
    int SbasNavFile = -1;
    int SbasBroadcastFile = -1;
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
    int TempObsFile = -1;
    int TempGpsNavFile = -1;
    int TempGalNavFile = -1;
    int TempGloNavFile = -1;
    int TempBeidNavFile = -1;
    int TempQzssNavFile = -1;
    int TempSbasNavFile = -1;
    int TempSbasBroadcastFile = -1;
    long long &UnknownBytesTotal = Stats.UnknownBytesTotal;
    std::string UnknownBytesFileName;
    int UnknownBytesFile = -1;
    std::string SavedRinexVersion;
    std::string TempFolder;
    std::string OutputFileName, TempObsFileName;
    std::FILE *BodyCopyStream = nullptr;
    std::string TempGpsNavFileName, GpsNavFileName;
    std::string TempGalNavFileName, GalNavFileName;
    std::string TempGloNavFileName, GloNavFileName;
    std::string TempBeidNavFileName, BeidNavFileName;
    std::string TempSbasNavFileName, SbasNavFileName;
    std::string TempSbasBroadcastFileName, SbasBroadcastFileName;
    std::string TempQzssNavFileName, QzssNavFileName;
    // Signal types per system in header order: G, R, E, S, J, C.
    std::array<std::vector<int>, 6> ObsSignalLists;
    int PreviousHatanakaOption = 0;
    int RinexVersion = 0;
    int OverwriteResult = -1;
    std::string OverwritePath;
    bool AskOverwrite = true;
    // Where each output of the run is written until the run ends, by RinexOutputKind; the
    // observation's is the destination of every run.
    std::array<StagedOutput, RinexOutputCount> StagedOutputs;

    // The data folder chosen at start-up (no Windows versions here: always the folder of
    // the data folder rules).
    std::string DataFolder;

    // ------------------------------------------------------------ conversion
    // Forms and the transcoder that the start-up wires in.
    TMsgEventHandlerForm *MsgEventHandlerForm = nullptr;
    TLogSelectForm *LogSelectForm = nullptr;
    TFileOverWritten *FileOverWritten = nullptr;
    TFormatForm *FormatForm = nullptr;
    // The RINEX header dialogs and their store, which the RINEX writers read.
    TObsForm *ObsForm = nullptr;
    TNavForm *NavForm = nullptr;
    TRegManager *RegManager = nullptr;
    // The running worker, or none.
    std::unique_ptr<TParseThread> ParseThread;
    // The outcome of the last conversion, complete once ParseThreadTerminate has run.
    ConversionResult LastRun;

    // Source validation; reports its own error and returns its status.
    ExitStatus ValidateInputFile();
    // Starts a conversion. In a console run it returns only after the run has ended.
    ConversionResult ConvertBtnClick();
    // Opens a final output for the run through output: created when new, else replaced or
    // appended to as decided; nothing existing changes before the run ends well.
    int OpenOutputFile(const std::string &path, StagedOutput &output);
    // The end of every run, on the main thread.
    void FinishConversion();
    // The end of a RINEX run: headers, then each temporary body behind its final file.
    void FinishRinexOutputs(TMsgEventHandlerForm &dispatcher);
    // Appends the observation body to its final file (RINEX 3 lines rebuilt in the header's
    // order) and removes the body; the lists are kept in ObsSignalLists. A failure is said
    // with shownPath, the name the user gave.
    void AssembleRinexObsFile(const std::string &finalPath, const std::string &tempPath,
                              const std::string &shownPath);
    // Appends a body unchanged to its final file and removes the body.
    void AppendTempFile(const std::string &finalPath, const std::string &tempPath, const std::string &shownPath);
    // The end of every run: each output put in place when the run read its source to the end
    // or was cancelled, else (a write or read error) every previous file left as it was.
    // True when the outputs are in place.
    bool PutOutputsInPlace();
    // Every output of the run left as it was before the run.
    void AbandonOutputs();
    // Closes and removes every temporary body still on the disk (a stopped start, the end of
    // the window).
    void DiscardTemporaryBodies();
    void ParseThreadTerminate();
    // Closes the unknown-bytes scratch file and removes it from the disk.
    void DiscardUnknownBytesFile();
    // Prints the list of output files that the last output choice of a console run named;
    // called once the files are open, so that no file is announced that is not made.
    void AnnounceOutputFiles();
    // Wires the dispatcher to this window and its forms once, at start-up.
    void AttachDispatcher(TMsgEventHandlerForm &dispatcher);

    // ------------------------------------------------------------ Hatanaka tools
    // After a RINEX run with "Compression": the compression tool on the run's observation
    // file, its result renamed to the run's compression file; a failure is kept for the end
    // of the run.
    void CompressObservationFile();
    // "Decompression" instead of a conversion: the expansion tool on the source, its result
    // renamed to the destination; reports every failure itself.
    ConversionResult DecompressSource();
    // Runs a tool with "-f" and input, waits for it and gives its result the target's name.
    HatanakaRun RunHatanakaTool(HatanakaTool tool, const std::string &input, const std::string &target);
    // The window may close now: not while a tool runs (its wait lies below the close), when
    // the close is remembered and carried out as the tool's step ends.
    bool FormCloseQuery();
    bool ToolInProgress() const { return ToolRunning; }

    // ------------------------------------------------------------ start-up and end
    void FormCreate();
    // The idle handler: unhooks itself, then runs the command line once.
    void ParseCommandLine();
    void FormDestroy();

    bool GetUserDataFolder(std::string &path);
    bool GetSiblingUserFolder(std::string &path);
    std::string GetCommonDataFolder();
    std::string GetDataFolder();
    // Internal mode: the integer "AdvancedMode" = 1 in the current user's sibling key.
    static bool ReadAdvancedMode();
    // Aviation variant: "Aviation" in section "VERSION" of the sibling folder's config.ini.
    bool ReadAviationMode();
    // Seeds and opens the definition tables in DataFolder; on failure the application is
    // told to end with StartupFailureExitCode.
    bool OpenDatabaseSession();

    // An error dialog; in a console run the application is then told to end with status.
    void ShowError(const std::string &text, ExitStatus status);

    // ------------------------------------------------------------ output selection panel
    void ConvertToRadioClick();
    void cbRinexVersionChange();
    void cbHatanakaOptionsChange();
    void SBASBroadCBoxClick();
    void localSBASBroadCBoxClick();
    void UpdateConvertButton();
    void ResetStatistics();
    ConversionCounters Counters() const;

    // Program changes of controls that raise their events as a user's change does.
    void SelectConvertTo(int kind);
    void SetSBASBroadChecked(bool checked);
    // What the command line applies (the command-line host's operations of this window).
    void SetSourceFileName(const std::string &path);
    void SetAppendMode(bool append) { AppendMode = append; }
    void SelectHatanakaDecompression();
    void SelectOutput(const OutputSelection &selection);
    void CheckTimeFilter();

    // ------------------------------------------------------------ buttons and file fields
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
    // The window after a conversion; during a run it waits for the end of the run.
    void ResetUI();
    // The window is closing (Exit, or its title bar): a running conversion is stopped and
    // waited for, the temporary bodies are closed and deleted, and the application is told
    // to end.
    void FormClose();
    // A conversion was started and its termination handler has not run yet.
    bool RunInProgress() const { return Running; }
    void FocusControl(const void *control, bool selectAll = false);
    // The help page: the installed tables' folder and HelpFileName.
    static std::string HelpFilePath();

    RunSettings StartedRun;

    // ------------------------------------------------------------ time window host
    bool SourceIsOpen() const override { return InputFile >= 0; }
    std::int64_t SourceSize() override;
    void SeekSource(std::int64_t offset) override;
    std::int64_t ReadSource(std::uint8_t *buffer, std::size_t size) override;
    void ResetParser() override;
    void ParseBlock(const std::uint8_t *buffer, std::size_t length) override;
    void FlushParser() override;
    void SetStopParsing(bool stop) override;
    void SetGloUtcOffsetByUser(double seconds) override;
    void SetGloUtcOffsetByDate(std::int64_t week, std::int64_t secondsOfWeek) override;
    double GloUtcOffset() const override;

private:
    void SaveAsRow(TEdit &edit);
    void SetProceedAfterPrompt();
    // The run's start and end as the window sees them.
    void BeginRun();
    void EndRun();
    bool Running = false;
    bool ResetAfterRun = false;
    bool ToolRunning = false;
    bool CloseAfterTool = false;
    // The compression's failure, reported by the end of the run.
    std::string CompressionFailure;
    // The compression file's folder, made at the start; false after its message.
    bool PrepareHatanakaFolder();
    // The fields of one RINEX output on this window.
    struct RinexOutputSlot {
        StagedOutput &Staged;
        int &Final;
        int &Temp;
        std::string &FinalPath;
        std::string &TempPath;
        TEdit &Field;
        const char *ClashText;         // the window's message when the name is the source's
        const char *ConsoleClashText;  // the console's, before ": <source> to <name> \n\n"
    };
    RinexOutputSlot RinexSlot(RinexOutputKind kind);
    // The output is written in this run: a writer fills it, the version has it, and the
    // SBAS broadcast file is chosen.
    bool RinexOutputOpened(const RinexOutputInfo &output) const;
    // SBASBroadCBox visible and checked: the SBAS broadcast data file is written.
    bool SbasBroadcastChosen() const;
    // Opens each RINEX output of the run and its temporary body; false, with every body
    // removed and a message shown, when one cannot be opened.
    // Makes the temporary body of every RINEX output of the run, before any final file is
    // opened; then opens the final files.
    bool CreateRinexBodies();
    bool OpenRinexOutputs();
    // Hands the files and the header items to the dispatcher's writers.
    void AttachRinexOutputs(TMsgEventHandlerForm &dispatcher);
    // An output that failed at the end of the run, as a write error of the run.
    void NoteOutputError(int error, const std::string &path);

    struct FileRow {
        TLabel &Label;
        TEdit &Edit;
        TButton &Button;
    };
    enum class Row { Gps, Glonass, Galileo, Beidou, SbasNav, Qzss, SbasBroadcast, Hatanaka };
    static constexpr std::array<Row, 8> OptionalRows{Row::Gps,    Row::Glonass, Row::Galileo,
                                                     Row::Beidou, Row::SbasNav, Row::Qzss,
                                                     Row::SbasBroadcast, Row::Hatanaka};

    FileRow RowOf(Row row);
    void ShowRow(Row row, bool visible);
    void HideOptionalRows();
    void EmptyOutputFields();
    void PlaceOptionalRows(int versionIndex);
    void SetDefaultName(Row row, int year);
    void SetObservationDefaultName(int year);
    int TimeStampYear() const;
    bool GpsDataFound() const;
    // Keeps the list of output files for AnnounceOutputFiles.
    void PrintOutputList();
    std::vector<std::string> PendingOutputList;
    std::string PendingOutputListFolder;
    void PrepareProgressForDecompression();
    void RestoreProgress();
    Console &Out();
};

// The absolute, normalised form of a path without resolving links; empty when there is none.
std::string FullPath(const std::string &text);
// A text that the platform can make an absolute path (the "full path" test).
bool CanMakeAbsolutePath(const std::string &text);

}  // namespace melvane
