// The main window's buttons and file fields outside the output selection panel: the
// source field, its validation and its Open button, the Save As buttons of the output rows,
// leaving an output field, the log-selection and time-window boxes, the header dialogs,
// About, Help, Exit and the close, and the window's side of a run's start and end with the
// reset after a conversion.
#include <chrono>
#include <cstring>

#include "app/Fileoverwrite.h"
#include "app/Logselect.h"
#include "app/Main.h"
#include "app/RinexOutputRows.h"
#include "app/progress.h"
#include "app/time.h"
#include "pipeline/ParseThread.h"
#include "platform/DataFolder.h"
#include "platform/DebugOutput.h"
#include "platform/FileIO.h"
#include "platform/MessageBox.h"
#include "names/ShownText.h"

namespace melvane {

namespace {
// A scan shorter than this never lets the window's loop run, so the choices do not flicker;
// a longer one lets it run this often.
constexpr std::chrono::milliseconds ScanLoopFirst{250};
constexpr std::chrono::milliseconds ScanLoopEvery{40};
}  // namespace

void TMainForm::SetProceedAfterPrompt() {
    if (FileOverWritten != nullptr) FileOverWritten->ProceedAfterPrompt = true;
}

ExitStatus TMainForm::ValidateInputFile() {
    // Reached again from the window's loop during a scan (the field left, say): the scan
    // under way decides.
    if (Scanning) return ExitStatus::Success;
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
        error = "Invalid file: " + ShownName(OpenEdit.Text);
    } else {
        OpenEdit.Text = full;
        CloseDescriptor(InputFile);
        std::string reason;
        InputFile = OpenSource(full, reason);
        if (InputFile < 0) error = SourceOpenErrorText(OpenEdit.Text, reason);
    }
    const bool decompression =
        ConvertToRadio.ItemIndex == ConvertToRinex && cbHatanakaOptions.ItemIndex == HatanakaDecompression;
    if (error.empty() && decompression) {
        CloseDescriptor(InputFile);
        ConvertToRadioClick();
    } else if (error.empty()) {
        LastInputFile = OpenEdit.Text;
        // Tables found held or failing before are asked again, and waited for once more.
        Session.AskTablesAgain();
        ScanSource();
        CloseDescriptor(InputFile);
        if (ClosedDuringScan) {
            // Nothing was made: the window closes as it was asked to.
            ClosedDuringScan = false;
            ExitBtnClick();
            return ExitStatus::Cancelled;
        }
        if (Session.Unreadable()) {
            // The source may hold GPS data or not: its logs could not be read. The session's
            // stop said so (StopOnHeldTables, StopOnUnreadableTables).
            const ExitStatus stopped = Session.Held() ? ExitStatus::CommandLine : ExitStatus::Cancelled;
            if (ConsoleMode) App.Terminate(static_cast<int>(stopped));
            FocusControl(&OpenEdit, true);
            return stopped;
        }
        if (TimeForm != nullptr && TimeForm->ReadError != 0) {
            // A source that cannot be read says so, whatever the scan found before.
            error = ErrorReadingText(OpenEdit.Text, TimeForm->ReadError);
            status = ExitStatus::Cancelled;
        } else if (TimeForm == nullptr || !TimeForm->GPSDataFound) {
            error = "File " + ShownName(OpenEdit.Text) + " does not contain GPS data ";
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
                ShowMessageBox("Warning: Unable to determine start/stop times in " + ShownName(OpenEdit.Text) +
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
    for (const RinexOutputRow &row : RinexOutputRows) (this->*row.Edit).Enabled = true;
    HatanakaCmpEdit.Enabled = true;
    SaveAsBtn.Enabled = true;
    EphemBtn.Enabled = true;
    UpdateConvertButton();
    return ExitStatus::Success;
}

void TMainForm::ScanSource() {
    if (TimeForm == nullptr) return;
    // However the scan ends (a read failing with an exception too), the choices come back.
    struct ScanEnd {
        TMainForm &Form;
        ~ScanEnd() {
            Form.Scanning = false;
            if (Form.ScanHeld) Form.GiveChoicesBack();
            Form.ScanHeld = false;
        }
    };
    Scanning = true;
    ScanLoopDue = std::chrono::steady_clock::now() + ScanLoopFirst;
    const ScanEnd end{*this};
    TimeForm->FindFileTimeStamps();
}

bool TMainForm::ScanGoesOn() {
    // Tables that answer nothing more (held, failing, changed): the rest of the source would
    // only be unknown logs.
    if (Session.Unreadable()) return false;
    if (!Scanning || ConsoleMode || !Seams.WhileScanning) return !ClosedDuringScan;
    const auto now = std::chrono::steady_clock::now();
    if (now < ScanLoopDue) return true;
    if (!ScanHeld) {
        // The window answers from here on, so nothing it offers may change the source or
        // start a run under the scan.
        HoldChoices();
        ScanHeld = true;
    }
    Seams.WhileScanning();
    ScanLoopDue = std::chrono::steady_clock::now() + ScanLoopEvery;
    return !ClosedDuringScan;
}

void TMainForm::OpenBtnClick() {
    // The source of a running conversion stays as it is.
    if (RunInProgress()) return;
    OpenDialog1.FileName = LastInputFile;
    if (!OpenDialog1.Execute()) return;
    OpenEdit.Text = OpenDialog1.FileName;
    OpenEdit.Modified = true;
    ValidateInputFile();
}

void TMainForm::SaveAsRow(TEdit &edit) {
    SaveDialog1.FileName = edit.Text;
    if (SaveDialog1.Execute()) {
        edit.Text = SaveDialog1.FileName;
        edit.Modified = false;
        FocusControl(&ConvertBtn);
    }
    // A start refused earlier at the overwrite prompt may go ahead again.
    SetProceedAfterPrompt();
}

void TMainForm::OpenEditKeyDown(int key) {
    if (key != EnterKey || RunInProgress()) return;
    ValidateInputFile();
    FocusControl(&SaveAsEdit);
}

void TMainForm::SaveAsEditExit(TEdit *sender) {
    if (sender != &SaveAsEdit && sender != &EphemEdit && sender != &GloEphemEdit) return;
    if (!sender->Modified) return;
    if (!sender->Text.empty()) {
        const std::string full = FullPath(sender->Text);
        if (!full.empty()) {
            sender->Text = full;
        } else {
            ShowError("Invalid file: " + ShownName(sender->Text), ExitStatus::Output);
            FocusControl(sender, true);
        }
        // Leaving the field again without a change repeats nothing.
        sender->Modified = false;
    }
    UpdateConvertButton();
    SetProceedAfterPrompt();
}

void TMainForm::SelectedCBoxClick() {
    SelectedBtn.Enabled = SelectedCBox.Checked;
    if (SelectedCBox.Checked && LogSelectForm != nullptr) LogSelectForm->EnsureLogList();
}

void TMainForm::SelectedBtnClick() {
    if (Seams.ShowModal) Seams.ShowModal(ModalDialog::LogSelection);
}

void TMainForm::TimeCBoxClick() { TimeBtn.Enabled = TimeCBox.Checked; }

void TMainForm::TimeBtnClick() {
    // The dialog always opens on the whole file.
    if (TimeForm != nullptr) TimeForm->InitTimeWindow();
    if (Seams.ShowModal) Seams.ShowModal(ModalDialog::TimeWindow);
}

void TMainForm::NavBtnClick() {
    if (Seams.ShowModal) Seams.ShowModal(ModalDialog::NavHeader);
}

void TMainForm::ObsBtnClick() {
    if (Seams.ShowModal) Seams.ShowModal(ModalDialog::ObsHeader);
}

void TMainForm::AboutBtnClick() {
    if (Seams.ShowModal) Seams.ShowModal(ModalDialog::About);
}

std::string TMainForm::HelpFilePath() { return JoinPath(InstalledTablesFolder(), HelpFileName); }

void TMainForm::HelpBtnClick() {
    if (Seams.OpenHelp) Seams.OpenHelp(HelpFilePath(), HelpContext);
}

void TMainForm::ExitBtnClick() {
    if (Seams.CloseMainWindow)
        Seams.CloseMainWindow();
    else
        FormClose();
}

bool TMainForm::FormCloseQuery() {
    if (Scanning) {
        // The scan lies below this close: it stops at its next block, and the window closes
        // as the validation ends, at once.
        ClosedDuringScan = true;
        return false;
    }
    if (!WaitInProgress()) return true;
    // A tool or a stream's reader is waited for below this close: the wait is ended here, and
    // the close is carried out as the run it belongs to ends, at once.
    ClosedDuringWait = true;
    InterruptWait();
    return false;
}

void TMainForm::FormClose() {
    if (!FormCloseQuery()) return;
    // A run still going is interrupted, as a signal would end it, not cancelled: it is stopped
    // and waited for before anything of it is deleted, so that no writer works on a file that
    // is gone, and its end leaves every output as it was. A run whose wait the close ended has
    // ended so already.
    const bool running = (ParseThread && !ParseThread->Finished()) || ClosedDuringWait;
    ClosedDuringWait = false;
    InterruptRun();
    DiscardTemporaryBodies();
    if (running && LastRun.Interrupted) {
        // Whoever started the window from a terminal learns why the outputs are the old ones.
        Out().WriteError(InterruptedRunText);
        App.Terminate(static_cast<int>(LastRun.Status));
        return;
    }
    App.Terminate();
}

void TMainForm::RunStarted() {
    ResetAfterRun = false;
    // Enter must not end a run by accident: the progress window has no default button yet.
    if (ProgressForm != nullptr) ProgressForm->OKBtn.Default = false;
    // What a run does is fixed at its start: the source, the output kind and version, the
    // options, the output names, the filters and the header items cannot change under it, nor
    // can a second run start. The controls show the run's choices, greyed.
    HoldChoices();
}

void TMainForm::HoldChoices() {
    HeldDuringRun.clear();
    const auto hold = [this](bool &enabled) {
        HeldDuringRun.emplace_back(&enabled, enabled);
        enabled = false;
    };
    for (TEdit *edit : {&OpenEdit, &HatanakaCmpEdit}) hold(edit->Enabled);
    for (TButton *button : {&OpenBtn, &HatanakaCmpBtn, &SelectedBtn, &TimeBtn, &NavBtn, &ObsBtn}) hold(button->Enabled);
    for (const RinexOutputRow &row : RinexOutputRows) {
        hold((this->*row.Edit).Enabled);
        hold((this->*row.Button).Enabled);
    }
    for (TCheckBox *box : {&SelectedCBox, &TimeCBox, &CompressCBox, &ExpandCBox, &SBASBroadCBox}) hold(box->Enabled);
    // The groups too, so that their titles are greyed as Convert To's is.
    for (TGroupBox *group : {&GroupBox1, &GroupBox2, &GroupBox3}) hold(group->Enabled);
    hold(ConvertToRadio.Enabled);
    hold(cbRinexVersion.Enabled);
    hold(cbHatanakaOptions.Enabled);
    ConvertBtn.Enabled = false;
}

void TMainForm::GiveChoicesBack() {
    // Last held first: a control held twice gets the state it had before.
    for (auto held = HeldDuringRun.rbegin(); held != HeldDuringRun.rend(); ++held) *held->first = held->second;
    HeldDuringRun.clear();
}

void TMainForm::RunEnded() {
    GiveChoicesBack();
    // Enter now closes the progress window.
    if (ProgressForm != nullptr) ProgressForm->OKBtn.Default = true;
    if (ResetAfterRun) {
        ResetAfterRun = false;
        ResetUI();
    } else {
        UpdateConvertButton();
        // The focus left Convert for the next control, Exit, when the start disabled it: it goes
        // where a user goes on, so that the next Enter does not end the program.
        FocusControl(ConvertBtn.Enabled ? static_cast<const void *>(&ConvertBtn) : &OpenEdit);
    }
    // A close asked for while a tool or a stream's reader was waited for, which ended the run.
    if (ClosedDuringWait) ExitBtnClick();
}

void TMainForm::ResetUI() {
    // The end of a run still needs the window as the run left it.
    if (RunInProgress()) {
        ResetAfterRun = true;
        return;
    }
    OutputDebugString("<TMainForm::ResetUI> Resetting the User Interface");
    OpenEdit.Enabled = true;
    OpenBtn.Enabled = true;
    OpenEdit.Text.clear();
    SaveAsLabel.Caption = DestinationCaption;
    SaveAsEdit.Enabled = false;
    SaveAsBtn.Enabled = false;
    SaveAsEdit.Text.clear();
    EphemEdit.Visible = false;
    EphemBtn.Enabled = false;
    EphemEdit.Enabled = false;
    EphemEdit.Text.clear();
    // The other output fields keep their texts.
    for (const RinexOutputRow &row : RinexOutputRows) (this->*row.Edit).Enabled = false;
    HatanakaCmpBtn.Enabled = false;
    HatanakaCmpEdit.Enabled = false;
    HatanakaCmpEdit.Text.clear();
    SelectConvertTo(ConvertToAscii);
    SelectedCBox.Enabled = true;
    SelectedBtn.Enabled = true;
    ConvertBtn.Enabled = false;
    TimeCBox.Enabled = false;
    if (TimeCBox.Checked) {
        TimeCBox.Checked = false;
        TimeCBoxClick();
    }
    CompressCBox.Enabled = true;
    ExpandCBox.Enabled = true;
    // Where the next source is typed.
    FocusControl(&OpenEdit);
    SetStopParsing(false);
}

}  // namespace melvane
