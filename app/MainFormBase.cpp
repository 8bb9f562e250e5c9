#include "app/MainFormBase.h"

#include <filesystem>
#include <system_error>

#include "platform/MessageBox.h"

namespace melvane {
namespace fs = std::filesystem;

std::string FullPath(const std::string &text) {
    if (text.empty() || text.find('\0') != std::string::npos) return std::string();
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(text), ec);
    if (ec || full.empty()) return std::string();
    return full.lexically_normal().string();
}

bool CanMakeAbsolutePath(const std::string &text) { return !FullPath(text).empty(); }

namespace {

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

    InitRow(SaveAsLabel, DestinationCaption, 35, SaveAsEdit, 32, SaveAsBtn, "Save As...", 33);
    InitRow(EphemLabel, "&GPS NAV File:", 59, EphemEdit, 56, EphemBtn, "Save As...", 57);
    InitRow(GloEphemLabel, "GLONASS NAV File:", 83, GloEphemEdit, 81, GloEphemBtn, "Save As...", 81);
    InitRow(GalEphemLabel, " GALILEO NAV File:", 109, GalEphemEdit, 108, GalEphemBtn, "Save As...", 109);
    InitRow(BeidEphemLabel, " BEIDOU NAV File:", 135, BeidEphemEdit, 135, BeidEphemBtn, "Save As...", 135);
    InitRow(SBASEphemLabel, "SBAS NAV File:", 162, SBASEphemEdit, 159, SBASEphemBtn, "Save As...", 161);
    InitRow(QZSSEphemLabel, "&QZSS NAV File:", 186, QZSSEphemEdit, 183, QZSSEphemBtn, "Save As..", 184);
    InitRow(SBASBroadLabel, "SBAS Broadcast File:", 210, SBASBroadEdit, 208, SBASBroadBtn, "Save As..", 214);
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
    if (ConsoleMode) App.Terminate(status == ExitStatus::Success ? 1 : static_cast<int>(status));
}

void MainFormBase::FocusControl(const void *control, bool selectAll) {
    if (Seams.FocusControl) Seams.FocusControl(control, selectAll);
}

Console &MainFormBase::Out() {
    static StdConsole standard;
    return ConsoleOut != nullptr ? *ConsoleOut : standard;
}

}  // namespace melvane
