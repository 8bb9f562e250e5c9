// What every part of the main window shares: its controls as state, the application and
// database session it runs in, the forms it works with, the modes decided at start-up, the
// calls into other libraries (MainFormSeams), and the error, console and focus outputs.
// The parts build on it in this order: OutputPanel, ConversionRun, TMainForm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/Controls.h"
#include "platform/DbTables.h"
#include "platform/Process.h"

namespace melvane {

class TTimeForm;
class TProgressForm;
class TLogSelectForm;
class TFileOverWritten;

inline constexpr const char *DestinationCaption = "        &Destination File:";
inline constexpr const char *ObservationCaption = "        Observation &File:";
inline constexpr const char *DecompressionCaption = "Hatanaka &Decomp.File:";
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

// The dialogs that the main window's buttons show modally.
enum class ModalDialog { TimeWindow, LogSelection, NavHeader, ObsHeader, About };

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
    // The window's event loop, kept going while the run waits on an external tool or on a
    // stream's reader at its end, so that the window repaints and answers; unset: the wait
    // happens without one.
    KeepLoopRunning WhileWaiting;
    // Handles what the window has waiting (repaints, clicks, a close) and returns; called now
    // and then during a long scan of a source, which runs on the window's thread.
    std::function<void()> WhileScanning;
};

class MainFormBase {
public:
    // Forms created after the main window; set by the start-up before any handler runs.
    TTimeForm *TimeForm = nullptr;
    TProgressForm *ProgressForm = nullptr;
    TLogSelectForm *LogSelectForm = nullptr;
    TFileOverWritten *FileOverWritten = nullptr;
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

    // ------------------------------------------------------------ modes
    bool SummaryMode = false;
    bool AppendMode = false;
    bool AviationMode = false;
    bool AdvancedMode = false;
    bool ConsoleMode = false;

    // An error dialog; in a console run the application is then told to end with status.
    void ShowError(const std::string &text, ExitStatus status);
    void FocusControl(const void *control, bool selectAll = false);

protected:
    // Gives the controls their design state.
    MainFormBase(Application &app, DbSession &session);
    ~MainFormBase() = default;
    MainFormBase(const MainFormBase &) = delete;
    MainFormBase &operator=(const MainFormBase &) = delete;

    Console &Out();
};

// The absolute, normalised form of a path without resolving links; empty when there is none.
std::string FullPath(const std::string &text);
// A text that the platform can make an absolute path (the "full path" test).
bool CanMakeAbsolutePath(const std::string &text);

}  // namespace melvane
