/*
 * Builds the shared base of the main window. The constructor gives each control its caption,
 * position and starting enabled state, and places the output-file rows from the RinexOutputRows
 * table. ShowError shows a dialog and, in a console run, ends the application through App.
 * FocusControl forwards to the focus seam, and Out chooses the assigned console or a shared
 * standard one. FullPath and CanMakeAbsolutePath turn typed text into an absolute, normalised path
 * and test whether that works.
 */
#include "app/MainFormBase.h"

#include <filesystem>
#include <system_error>

#include "app/RinexOutputRows.h"
#include "platform/MessageBox.h"

namespace melvane {
namespace fs = std::filesystem;

// Empty text, text with an embedded NUL, and a failing fs::absolute all give an empty result.
// Relative text is resolved against the current directory, and lexically_normal removes "." and
// ".." without touching the file system, so "a/./b/../c" becomes "<cwd>/a/c".
std::string FullPath(const std::string &text) {
    if (text.empty() || text.find('\0') != std::string::npos) return std::string();
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(text), ec);
    if (ec || full.empty()) return std::string();
    return full.lexically_normal().string();
}

// True for any text FullPath accepts; the file need not exist.
bool CanMakeAbsolutePath(const std::string &text) { return !FullPath(text).empty(); }

namespace {

// Lays out one label, edit and button row. Left positions are fixed (label 8, edit 133, button
// 415), and each control gets its own top.
void InitRow(TLabel &label, const char *caption, int labelTop, TEdit &edit, int editTop, TButton &button,
             const char *buttonCaption, int buttonTop) {
    label.Caption = caption;
    label.Left = 8;
    label.Top = labelTop;
    edit.Left = 133;
    edit.Top = editTop;
    button.Caption = buttonCaption;
    button.Left = 415;
    button.Top = buttonTop;
}

}  // namespace

MainFormBase::MainFormBase(Application &app, DbSession &session) : App(app), Session(session) {
    OpenLabel.Caption = "So&urce File:";
    OpenBtn.Caption = "&Open...";
    SelectedBtn.Caption = "&Edit...";
    SelectedBtn.Enabled = false;
    ExitBtn.Caption = "E&xit";
    ConvertBtn.Caption = "&Convert File";
    ConvertBtn.Enabled = false;
    ConvertToRadio.Caption = "Convert To:";
    ConvertToRadio.Items = {"&ASCII", "&Binary", "&Rinex"};
    ConvertToRadio.ItemIndex = ConvertToAscii;
    OpenDialog1.Filter = StartOpenFilter;
    OpenDialog1.FileMustExist = true;
    OpenDialog1.ShowReadOnly = true;
    SaveDialog1.Filter = SaveFilter;
    GroupBox3.Caption = "RINEX Headers";
    NavBtn.Caption = "&Nav File...";
    ObsBtn.Caption = "Obs Fi&le...";
    TimeBtn.Caption = "Ed&it...";
    TimeBtn.Enabled = false;
    TimeCBox.Caption = "&Time";
    TimeCBox.Enabled = false;
    SelectedCBox.Caption = "&Selected";
    CompressCBox.Caption = "RangeB Log Co&mpression";
    ExpandCBox.Caption = "RangeCmpB Log Ex&pansion";
    GroupBox1.Caption = "RINEX &Version";
    GroupBox2.Caption = "Hatana&ka Option";
    SBASBroadCBox.Caption = "SBAS Broa&dcast File";
    btnHelp.Caption = "&Help";

    // Each table row names its controls through member pointers, so the same table lays the rows
    // out here and finds them again in OutputPanel.
    for (const RinexOutputRow &row : RinexOutputRows)
        InitRow(this->*row.Label, row.Caption, row.LabelTop, this->*row.Edit, row.EditTop, this->*row.Button,
                row.ButtonCaption, row.ButtonTop);
    // The Hatanaka row is not in the table and is placed by hand; its button sits five units lower
    // than its label and edit.
    InitRow(HatanakaCmpLabel, "Hatanaka Comp. File:", 235, HatanakaCmpEdit, 235, HatanakaCmpBtn, "Save As..", 240);
    SaveAsEdit.Enabled = false;
    SaveAsBtn.Enabled = false;
    for (TEdit *edit :
         {&EphemEdit, &GloEphemEdit, &GalEphemEdit, &BeidEphemEdit, &QZSSEphemEdit, &SBASBroadEdit, &HatanakaCmpEdit})
        edit->Enabled = false;
    EphemBtn.Enabled = false;
    GloEphemBtn.Enabled = false;
}

void MainFormBase::ShowError(const std::string &text, ExitStatus status) {
    ShowMessageBox(text, "Error", MessageIcon::Error);
    // Only a console run ends here. A Success status is turned into 1 so that ending after an
    // error never exits with 0; any other status is passed as its integer value.
    if (ConsoleMode) App.Terminate(status == ExitStatus::Success ? 1 : static_cast<int>(status));
}

void MainFormBase::FocusControl(const void *control, bool selectAll) {
    // The seam is unset without a view, so the request is then dropped.
    if (Seams.FocusControl) Seams.FocusControl(control, selectAll);
}

Console &MainFormBase::Out() {
    // The fallback console is created on first use and shared by every form; ConsoleOut replaces
    // it whenever it is set.
    static StdConsole standard;
    return ConsoleOut != nullptr ? *ConsoleOut : standard;
}

}  // namespace melvane
