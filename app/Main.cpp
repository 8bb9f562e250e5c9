#include "app/Main.h"
#include "pipeline/ParseThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/progress.h"
#include "platform/DataFolder.h"
#include "platform/DebugOutput.h"
#include "platform/FileIO.h"
#include "platform/MessageBox.h"
#include "platform/Settings.h"

namespace melvane {
namespace fs = std::filesystem;

// ---------------------------------------------------------------- names

void SplitOutputPath(const std::string &path, std::string &folder, std::string &name, std::string &extension) {
    const auto slash = path.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = file.find_last_of('.');
    name = dot == std::string::npos ? file : file.substr(0, dot);
    extension = dot == std::string::npos ? std::string() : file.substr(dot);
}

std::string DefaultOutputName(const std::string &destination, int year, char letter) {
    std::string folder, name, extension;
    SplitOutputPath(destination, folder, name, extension);
    char yy[8];
    std::snprintf(yy, sizeof yy, ".%02d", year < 0 || year > 99 ? 0 : year);
    return folder + name + yy + letter;
}

int DecompressionYear(const std::string &destination) {
    std::string folder, name, extension;
    SplitOutputPath(destination, folder, name, extension);
    if (extension.find(".crx") != std::string::npos || extension.size() < 4) return 0;
    int year = 0;
    for (std::size_t i = 1; i <= 2 && extension[i] >= '0' && extension[i] <= '9'; ++i)
        year = year * 10 + (extension[i] - '0');
    return year;
}

std::string ReplaceExtension(const std::string &path, const std::string &extension) {
    std::string folder, name, old;
    SplitOutputPath(path, folder, name, old);
    return folder + name + extension;
}

std::string FullPath(const std::string &text) {
    if (text.empty() || text.find('\0') != std::string::npos) return std::string();
    std::error_code ec;
    const fs::path full = fs::absolute(fs::path(text), ec);
    if (ec || full.empty()) return std::string();
    return full.lexically_normal().string();
}

bool CanMakeAbsolutePath(const std::string &text) { return !FullPath(text).empty(); }

// ---------------------------------------------------------------- construction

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

void SetRowVisible(TLabel &label, TEdit &edit, TButton &button, bool visible) {
    label.Visible = visible;
    edit.Visible = visible;
    button.Visible = visible;
}

}  // namespace

TMainForm::TMainForm(Application &app, DbSession &session, const CommandLineArgs &args)
    : App(app), Session(session) {
    // Design state of the controls.
    OpenLabel.Caption = "Source File:";
    OpenBtn.Caption = "&Open...";
    SelectedBtn.Caption = "&Edit...";
    SelectedBtn.Enabled = false;
    ExitBtn.Caption = "E&xit";
    ConvertBtn.Caption = "&Convert File";
    ConvertBtn.Enabled = false;
    ConvertToRadio.Caption = "Convert To:";
    ConvertToRadio.Items = {"ASCII", "Binary", "Rinex"};
    ConvertToRadio.ItemIndex = ConvertToAscii;
    OpenDialog1.Filter = StartOpenFilter;
    OpenDialog1.FileMustExist = true;
    OpenDialog1.ShowReadOnly = true;
    SaveDialog1.Filter = SaveFilter;
    GroupBox3.Caption = "RINEX Headers";
    NavBtn.Caption = "Nav File...";
    ObsBtn.Caption = "Obs File...";
    TimeBtn.Caption = "Edit...";
    TimeBtn.Enabled = false;
    TimeCBox.Caption = "Time";
    TimeCBox.Enabled = false;
    SelectedCBox.Caption = "Selected";
    CompressCBox.Caption = "RangeB Log Compression";
    ExpandCBox.Caption = "RangeCmpB Log Expansion";
    GroupBox1.Caption = "RINEX Version";
    GroupBox2.Caption = "Hatanaka Option";
    SBASBroadCBox.Caption = "SBAS Broadcast File";
    btnHelp.Caption = "&Help";

    InitRow(SaveAsLabel, DestinationCaption, 35, SaveAsEdit, 32, SaveAsBtn, "&Save As...", 33);
    InitRow(EphemLabel, "&GPS NAV File:", 59, EphemEdit, 56, EphemBtn, "&Save As...", 57);
    InitRow(GloEphemLabel, "&GLONASS NAV File:", 83, GloEphemEdit, 81, GloEphemBtn, "&Save As...", 81);
    InitRow(GalEphemLabel, " &GALILEO NAV File:", 109, GalEphemEdit, 108, GalEphemBtn, "&Save As...", 109);
    InitRow(BeidEphemLabel, " &BEIDOU NAV File:", 135, BeidEphemEdit, 135, BeidEphemBtn, "&Save As...", 135);
    InitRow(SBASEphemLabel, "&SBAS NAV File:", 162, SBASEphemEdit, 159, SBASEphemBtn, "Save As...", 161);
    InitRow(QZSSEphemLabel, "&QZSS NAV File:", 186, QZSSEphemEdit, 183, QZSSEphemBtn, "Save As..", 184);
    InitRow(SBASBroadLabel, "&SBAS Broadcast File:", 210, SBASBroadEdit, 208, SBASBroadBtn, "Save As..", 214);
    InitRow(HatanakaCmpLabel, "&Hatanaka Comp. File:", 235, HatanakaCmpEdit, 235, HatanakaCmpBtn, "Save As..",
            240);
    SaveAsEdit.Enabled = false;
    SaveAsBtn.Enabled = false;
    for (TEdit *edit : {&EphemEdit, &GloEphemEdit, &GalEphemEdit, &BeidEphemEdit, &QZSSEphemEdit, &SBASBroadEdit,
                        &HatanakaCmpEdit})
        edit->Enabled = false;
    EphemBtn.Enabled = false;
    GloEphemBtn.Enabled = false;
    // The panel's groups and optional rows are hidden until a RINEX output is chosen.
    for (const Row row : OptionalRows) ShowRow(row, false);
    GroupBox1.Visible = false;
    GroupBox2.Visible = false;
    GroupBox3.Visible = false;
    SBASBroadCBox.Visible = false;

    // Run state: the member initialisers hold the initial values (descriptors -1,
    // counters 0, strings empty, AskOverwrite true, OverwriteResult -1).
    ConsoleMode = args.ConsoleMode();
    SummaryMode = args.SummaryMode();
    App.ConsoleMode = ConsoleMode;
    App.ShowMainForm = !ConsoleMode;
    App.OnIdle = [this] { ParseCommandLine(); };
    Seams.ResetUI = [this] { ResetUI(); };
    FormCreate();
}

void TMainForm::ParseCommandLine() {
    App.OnIdle = nullptr;
    if (Seams.ParseCommandLine) Seams.ParseCommandLine();
}

void TMainForm::FormDestroy() {
    if (Seams.TerminateParseThread && Seams.TerminateParseThread())
        OutputDebugString("<TMainForm::FormDestroy> Terminating Thread");
    DiscardUnknownBytesFile();
}

// ---------------------------------------------------------------- settings

void TMainForm::FormCreate() {
    cbRinexVersion.Items = {"2.1", "3.01", "3.02"};
    cbRinexVersion.Select(Rinex302);
    cbHatanakaOptions.Items = {"None", "Compression", "Decompression"};
    cbHatanakaOptions.Select(HatanakaNone);
    RinexVersion = 0;

    AdvancedMode = ReadAdvancedMode();
    char caption[64];
    std::snprintf(caption, sizeof caption, MainCaptionFormat, "");
    Caption = caption;
    if (AdvancedMode) Caption += InternalVersionSuffix;

    // There is no Windows version to choose by: the data folder rules give one folder.
    DataFolder = GetDataFolder();
    OpenDatabaseSession();

    AviationMode = ReadAviationMode();
    if (AviationMode) Caption += AviationSuffix;
}

bool TMainForm::ReadAdvancedMode() {
    try {
        TRegistry registry(RegistryRoot::CurrentUser);
        if (registry.OpenKeyReadOnly(AdvancedModeKey) && registry.ValueExists(AdvancedModeValue))
            return registry.ReadInteger(AdvancedModeValue) == 1;
    } catch (const SettingsError &error) {
        // Another type, or an unreadable file: the internal mode stays off.
        OutputDebugString(std::string("<TMainForm::FormCreate> ") + error.what());
    }
    return false;
}

bool TMainForm::ReadAviationMode() {
    std::string folder;
    if (!GetSiblingUserFolder(folder)) return false;
    return ReadProfileInt(JoinPath(folder, ConfigIniName), "VERSION", "Aviation", 0) != 0;
}

bool TMainForm::GetUserDataFolder(std::string &path) {
    path = ConfigFolder();
    return ForceDirectories(path);
}

bool TMainForm::GetSiblingUserFolder(std::string &path) {
    std::string user;
    if (!GetUserDataFolder(user)) {
        path.clear();
        return false;
    }
    char name[64];
    std::snprintf(name, sizeof name, SiblingProductFolderFormat, ProductVersionMajor, ProductVersionMinor,
                  ProductVersionRelease);
    path = JoinPath(user, name);
    return ForceDirectories(path);
}

namespace {

void CreateReportedFolder(const std::string &path) {
    if (!ForceDirectories(path))
        ShowMessageBox("Unable to create directory '" + path + "'", "Directory Creation failed!", MessageIcon::Error);
}

}  // namespace

std::string TMainForm::GetCommonDataFolder() {
    fs::path data(DefaultDataFolder());
    if (!data.has_filename()) data = data.parent_path();  // a trailing "/"
    const std::string path = data.parent_path().string();
    if (!path.empty()) CreateReportedFolder(path);
    return path;
}

std::string TMainForm::GetDataFolder() {
    GetCommonDataFolder();
    const std::string path = DefaultDataFolder();
    CreateReportedFolder(path);
    return path;
}

bool TMainForm::OpenDatabaseSession() {
    // The tables are SQLite files in the data folder: no alias, network folder or
    // password to give; what can fail is seeding and opening them.
    std::string error;
    std::string notice;
    const bool seeded = SeedDefinitionTables(DataFolder, InstalledTablesFolder(), &error, &notice);
    if (!notice.empty()) ShowMessageBox(notice, "Melvane", MessageIcon::Warning);
    if (!seeded) {
        // Which file or folder, and why; the definition form adds its own text when it
        // finds the tables closed.
        ShowMessageBox("The definition tables cannot be used: " + error, "Melvane", MessageIcon::Error);
        App.Terminate(StartupFailureExitCode);
        return false;
    }
    try {
        if (!Session.IsOpen()) Session.Open(JoinPath(DataFolder, DefinitionTablesFile));
    } catch (const DbError &e) {
        OutputDebugString(std::string("<TMainForm::FormCreate> ") + e.what());
        App.Terminate(StartupFailureExitCode);
        return false;
    }
    return true;
}

void TMainForm::ShowError(const std::string &text, ExitStatus status) {
    ShowMessageBox(text, "Error", MessageIcon::Error);
    if (ConsoleMode) App.Terminate(status == ExitStatus::Success ? 1 : static_cast<int>(status));
}

// ---------------------------------------------------------------- panel helpers

TMainForm::FileRow TMainForm::RowOf(Row row) {
    switch (row) {
    case Row::Gps: return {EphemLabel, EphemEdit, EphemBtn};
    case Row::Glonass: return {GloEphemLabel, GloEphemEdit, GloEphemBtn};
    case Row::Galileo: return {GalEphemLabel, GalEphemEdit, GalEphemBtn};
    case Row::Beidou: return {BeidEphemLabel, BeidEphemEdit, BeidEphemBtn};
    case Row::SbasNav: return {SBASEphemLabel, SBASEphemEdit, SBASEphemBtn};
    case Row::Qzss: return {QZSSEphemLabel, QZSSEphemEdit, QZSSEphemBtn};
    case Row::SbasBroadcast: return {SBASBroadLabel, SBASBroadEdit, SBASBroadBtn};
    case Row::Hatanaka: break;
    }
    return {HatanakaCmpLabel, HatanakaCmpEdit, HatanakaCmpBtn};
}

void TMainForm::ShowRow(Row row, bool visible) {
    FileRow r = RowOf(row);
    SetRowVisible(r.Label, r.Edit, r.Button, visible);
}

void TMainForm::HideOptionalRows() {
    for (const Row row : OptionalRows) ShowRow(row, false);
}

void TMainForm::EmptyOutputFields() {
    SaveAsEdit.Text.clear();
    for (const Row row : OptionalRows) RowOf(row).Edit.Text.clear();
}

int TMainForm::TimeStampYear() const {
    return TimeForm != nullptr && TimeForm->TimeStampsFound ? TimeForm->GetFirstTimeStampYear() : 0;
}

bool TMainForm::GpsDataFound() const { return TimeForm != nullptr && TimeForm->GPSDataFound; }

Console &TMainForm::Out() {
    static StdConsole standard;
    return ConsoleOut != nullptr ? *ConsoleOut : standard;
}

void TMainForm::SetDefaultName(Row row, int year) {
    static constexpr std::array<char, 8> letters{'N', 'G', 'L', 'C', 'H', 'J', 'B', 'D'};
    RowOf(row).Edit.Text = DefaultOutputName(SaveAsEdit.Text, year, letters[static_cast<std::size_t>(row)]);
}

// The observation name replaces the destination the other names are built from, so it
// is written last.
void TMainForm::SetObservationDefaultName(int year) { SaveAsEdit.Text = DefaultOutputName(SaveAsEdit.Text, year, 'O'); }

void TMainForm::PlaceOptionalRows(int versionIndex) {
    const auto place = [](FileRow target, const FileRow &reference, int offset) {
        target.Label.Left = 8;
        target.Label.Top = reference.Label.Top + offset;
        target.Edit.Left = reference.Edit.Left;
        target.Edit.Top = reference.Edit.Top + offset;
        target.Button.Left = reference.Button.Left;
        target.Button.Top = reference.Button.Top + offset;
    };
    const bool compression = cbHatanakaOptions.ItemIndex == HatanakaCompression;
    const bool broadcast = SBASBroadCBox.Checked;
    // Which rows go to the two slots.
    std::vector<Row> rows;
    if (compression && broadcast)
        rows = {Row::SbasBroadcast, Row::Hatanaka};
    else if (compression)
        rows = {Row::Hatanaka};
    else
        rows = {Row::SbasBroadcast};

    if (versionIndex == Rinex302) {
        // Below the QZSS row, then below the row just placed.
        place(RowOf(rows[0]), RowOf(Row::Qzss), 27);
        if (rows.size() > 1) place(RowOf(rows[1]), RowOf(rows[0]), 27);
        return;
    }
    const Row first = versionIndex == Rinex301 ? Row::Beidou : Row::Galileo;
    const Row second = versionIndex == Rinex301 ? Row::SbasNav : Row::Beidou;
    place(RowOf(rows[0]), RowOf(first), 0);
    if (rows.size() > 1) place(RowOf(rows[1]), RowOf(second), 0);
}

void TMainForm::localSBASBroadCBoxClick() { PlaceOptionalRows(cbRinexVersion.ItemIndex); }

void TMainForm::SBASBroadCBoxClick() {
    localSBASBroadCBoxClick();
    ShowRow(Row::SbasBroadcast, SBASBroadCBox.Checked);
}

void TMainForm::SetSBASBroadChecked(bool checked) {
    if (SBASBroadCBox.Checked == checked) return;
    SBASBroadCBox.Checked = checked;
    SBASBroadCBoxClick();
}

void TMainForm::SelectConvertTo(int kind) {
    if (ConvertToRadio.ItemIndex == kind) return;
    ConvertToRadio.ItemIndex = kind;
    ConvertToRadioClick();
}

// ---------------------------------------------------------------- panel handlers

void TMainForm::ConvertToRadioClick() {
    const int kind = ConvertToRadio.ItemIndex;
    const bool rinex = kind == ConvertToRinex;
    const int option = cbHatanakaOptions.ItemIndex;
    const bool decompression = option == HatanakaDecompression;
    const std::string &version = cbRinexVersion.Text;

    if (rinex) OpenDialog1.Filter = decompression ? CompressedFilter : GeneralFilter;
    if (rinex && decompression) {
        HideOptionalRows();
        SaveAsLabel.Caption = DecompressionCaption;
    }
    RinexVersion = !rinex ? 0 : version == "3.02" ? 2 : version == "3.01" ? 1 : 0;
    if (option == HatanakaCompression) ShowRow(Row::Hatanaka, true);
    PlaceOptionalRows(RinexVersion == 2 ? Rinex302 : RinexVersion == 1 ? Rinex301 : Rinex21);
    if (rinex && SBASBroadCBox.Checked) ShowRow(Row::SbasBroadcast, true);
    if (SaveAsEdit.Text.empty()) SaveAsEdit.Text = OpenEdit.Text;

    if (!rinex) {
        if (decompression) LeftDecompression = true;
        if (SaveAsLabel.Caption == DecompressionCaption) {
            OpenEdit.Text.clear();
            SaveAsEdit.Text.clear();
        }
        OpenDialog1.Filter = GeneralFilter;
        SaveAsLabel.Caption = DestinationCaption;
        if (!SaveAsEdit.Text.empty())
            SaveAsEdit.Text = ReplaceExtension(SaveAsEdit.Text, kind == ConvertToBinary ? ".BIN" : ".ASC");
        HideOptionalRows();
        GroupBox1.Visible = false;
        GroupBox2.Visible = false;
        GroupBox3.Visible = false;
        SBASBroadCBox.Visible = false;
    } else {
        const bool buttons = !SaveAsEdit.Text.empty() && GpsDataFound();
        SaveAsLabel.Caption = ObservationCaption;
        GroupBox1.Visible = true;
        GroupBox3.Visible = true;
        SBASBroadCBox.Visible = true;
        GroupBox2.Visible = true;
        ShowRow(Row::Gps, true);
        ShowRow(Row::Glonass, true);
        std::vector<Row> named{Row::Gps, Row::Glonass, Row::SbasBroadcast, Row::Hatanaka};
        if (RinexVersion >= 1) {
            for (TButton *button : {&EphemBtn, &GloEphemBtn, &GalEphemBtn, &BeidEphemBtn, &SBASEphemBtn,
                                    &SBASBroadBtn, &HatanakaCmpBtn, &QZSSEphemBtn})
                button->Enabled = buttons;
            ShowRow(Row::Galileo, true);
            named.push_back(Row::Galileo);
            if (RinexVersion == 2) {
                ShowRow(Row::Beidou, true);
                ShowRow(Row::Qzss, true);
                ShowRow(Row::SbasNav, true);
                named.insert(named.end(), {Row::Beidou, Row::SbasNav, Row::Qzss});
            }
            if (decompression && LeftDecompression) {
                OpenEdit.Text.clear();
                SaveAsEdit.Text.clear();
                LeftDecompression = false;
            }
        } else {
            for (TButton *button : {&EphemBtn, &GloEphemBtn, &SBASBroadBtn, &HatanakaCmpBtn})
                button->Enabled = buttons;
            for (const Row row : {Row::Galileo, Row::Beidou, Row::SbasNav, Row::Qzss}) ShowRow(row, false);
        }
        if (decompression) {
            HideOptionalRows();
            SaveAsLabel.Caption = DecompressionCaption;
            SBASBroadCBox.Visible = false;
        }
        const int year = decompression ? DecompressionYear(SaveAsEdit.Text) : TimeStampYear();
        for (const Row row : named) SetDefaultName(row, year);
        SetObservationDefaultName(year);
    }

    if ((!decompression && (OpenEdit.Text.empty() || !GpsDataFound())) || (decompression && OpenEdit.Text.empty()))
        EmptyOutputFields();
    if (ConsoleMode) PrintOutputList();
    UpdateConvertButton();
}

void TMainForm::cbRinexVersionChange() {
    const int version = cbRinexVersion.ItemIndex;
    const bool compression = cbHatanakaOptions.ItemIndex == HatanakaCompression;
    const bool decompression = cbHatanakaOptions.ItemIndex == HatanakaDecompression;
    if (version != Rinex301 && version != Rinex302) {
        for (const Row row : {Row::Galileo, Row::Beidou, Row::Qzss, Row::SbasNav}) ShowRow(row, false);
        RinexVersion = 0;
        if (compression) ShowRow(Row::Hatanaka, true);
        PlaceOptionalRows(Rinex21);
        SaveAsLabel.Caption = decompression ? DecompressionCaption : ObservationCaption;
        ShowRow(Row::Gps, !decompression);
        ShowRow(Row::Glonass, !decompression);
        return;
    }

    const bool v302 = version == Rinex302;
    RinexVersion = version;
    if (compression) ShowRow(Row::Hatanaka, true);
    PlaceOptionalRows(version);
    GalEphemLabel.Visible = true;
    GalEphemEdit.Visible = true;
    for (const Row row : {Row::Beidou, Row::SbasNav, Row::Qzss}) ShowRow(row, v302);

    const int year = TimeStampYear();
    GalEphemBtn.Visible = true;
    if (!OpenEdit.Text.empty()) {
        SetDefaultName(Row::Galileo, year);
        GalEphemBtn.Enabled = true;
    } else {
        GalEphemBtn.Enabled = false;
    }
    if (v302 && !OpenEdit.Text.empty()) {
        for (const Row row : {Row::Beidou, Row::SbasNav, Row::Qzss}) {
            SetDefaultName(row, year);
            RowOf(row).Button.Enabled = true;
        }
    }
    if (SaveAsEdit.Text.empty()) {
        GalEphemBtn.Enabled = false;
        GalEphemEdit.Text.clear();
        if (v302) {
            for (const Row row : {Row::Beidou, Row::SbasNav, Row::Qzss}) {
                RowOf(row).Button.Enabled = false;
                RowOf(row).Edit.Text.clear();
            }
        }
    }
    if (decompression) {
        SaveAsLabel.Caption = DecompressionCaption;
        HideOptionalRows();
    } else {
        SaveAsLabel.Caption = ObservationCaption;
        ShowRow(Row::Gps, true);
        ShowRow(Row::Glonass, true);
    }
}

void TMainForm::cbHatanakaOptionsChange() {
    const int option = cbHatanakaOptions.ItemIndex;
    const bool intoDecompression = PreviousHatanakaOption != HatanakaDecompression && option == HatanakaDecompression;
    const bool outOfDecompression = PreviousHatanakaOption == HatanakaDecompression && option != HatanakaDecompression;
    if (intoDecompression || outOfDecompression) {
        OpenEdit.Text.clear();
        EmptyOutputFields();
        SaveAsBtn.Enabled = false;
        for (const Row row : OptionalRows) RowOf(row).Button.Enabled = false;
        ConvertBtn.Enabled = false;
    }
    PreviousHatanakaOption = option;

    if (option == HatanakaDecompression) {
        HideOptionalRows();
        SaveAsLabel.Caption = DecompressionCaption;
        OpenDialog1.Filter = CompressedFilter;
        SBASBroadCBox.Visible = false;
        PrepareProgressForDecompression();
        return;
    }
    if (option == HatanakaNone) {
        ShowRow(Row::Hatanaka, false);
        SaveAsLabel.Caption = ObservationCaption;
    }
    RestoreProgress();
    SBASBroadCBox.Visible = true;
    OpenDialog1.Filter = GeneralFilter;
    const int version = cbRinexVersion.ItemIndex;
    PlaceOptionalRows(version);
    SaveAsLabel.Caption = ObservationCaption;
    ShowRow(Row::Gps, true);
    ShowRow(Row::Glonass, true);
    if (version == Rinex301 || version == Rinex302) ShowRow(Row::Galileo, true);
    if (version == Rinex302)
        for (const Row row : {Row::Beidou, Row::SbasNav, Row::Qzss}) ShowRow(row, true);
    if (SBASBroadCBox.Checked) ShowRow(Row::SbasBroadcast, true);
    if (option == HatanakaCompression) ShowRow(Row::Hatanaka, true);
}

void TMainForm::PrepareProgressForDecompression() {
    if (ProgressForm == nullptr) return;
    TProgressForm &p = *ProgressForm;
    p.ProgressBar1.Visible = false;
    p.ProgressBarLabel.Height = 30;
    p.ProgressBarLabel.Left = 140;
    for (TLabel *label : {&p.Label4, &p.Label5}) label->Visible = false;
    p.TotalReadEdit.Visible = false;
    p.TotalWrittenEdit.Visible = false;
    p.ShowStatsBtn.Visible = false;
}

void TMainForm::RestoreProgress() {
    if (ProgressForm == nullptr) return;
    TProgressForm &p = *ProgressForm;
    p.ProgressBar1.Visible = true;
    p.ProgressBarLabel.Height = 13;
    p.ProgressBarLabel.Left = 192;
    for (TLabel *label : {&p.Label4, &p.Label5}) label->Visible = true;
    p.TotalReadEdit.Visible = true;
    p.TotalWrittenEdit.Visible = true;
    p.ShowStatsBtn.Visible = true;
    p.CancelBtn.Visible = true;
    p.ProgressBarLabel.Caption = "% Complete";
}

void TMainForm::PrintOutputList() {
    bool *flags[] = {&ListOutputsR302, &ListOutputsR301, &ListOutputsR21, &ListOutputsAscii, &ListOutputsBinary};
    int chosen = -1;
    for (int i = 0; i < 5; ++i) {
        if (*flags[i]) {
            chosen = i;
            *flags[i] = false;
            break;
        }
    }
    if (chosen < 0) return;
    std::vector<std::string> files{SaveAsEdit.Text};
    const bool decompression = cbHatanakaOptions.ItemIndex == HatanakaDecompression;
    if (chosen <= 2 && !decompression) {
        // Only the files that a writer fills: naming one that is never written would be false.
        const int version = 2 - chosen;
        const auto add = [&](RinexOutputKind kind, const TEdit &field) {
            const RinexOutputInfo &output = RinexOutputOf(kind);
            if (output.Written && output.InVersion(version)) files.push_back(field.Text);
        };
        add(RinexOutputKind::GpsNav, EphemEdit);
        add(RinexOutputKind::GloNav, GloEphemEdit);
        add(RinexOutputKind::GalNav, GalEphemEdit);
        add(RinexOutputKind::BeidNav, BeidEphemEdit);
        add(RinexOutputKind::QzssNav, QZSSEphemEdit);
        add(RinexOutputKind::SbasNav, SBASEphemEdit);
        if (SBASBroadCBox.Visible && SBASBroadCBox.Checked) add(RinexOutputKind::SbasBroadcast, SBASBroadEdit);
        if (GroupBox2.Visible && cbHatanakaOptions.ItemIndex == HatanakaCompression)
            files.push_back(HatanakaCmpEdit.Text);
    }
    std::error_code ec;
    PendingOutputListFolder = fs::current_path(ec).string();
    PendingOutputList = std::move(files);
}

void TMainForm::AnnounceOutputFiles() {
    if (PendingOutputList.empty()) return;
    PrintOutputFileList(Out(), PendingOutputList, PendingOutputListFolder);
    PendingOutputList.clear();
}

void TMainForm::UpdateConvertButton() {
    // One run at a time: the button comes back when the run has ended.
    if (Running) {
        ConvertBtn.Enabled = false;
        return;
    }
    ConvertBtn.Enabled = true;
    if (!CanMakeAbsolutePath(SaveAsEdit.Text)) ConvertBtn.Enabled = false;
    if (ConvertToRadio.ItemIndex == ConvertToRinex && !CanMakeAbsolutePath(EphemEdit.Text)) ConvertBtn.Enabled = false;
}

void TMainForm::ResetStatistics() { Stats = ConversionCounters{}; }

ConversionCounters TMainForm::Counters() const {
    return Stats;
}

// ---------------------------------------------------------------- command line

void TMainForm::SetSourceFileName(const std::string &path) {
    OpenEdit.Text = path;
    OpenEdit.Modified = true;
}

void TMainForm::SelectHatanakaDecompression() {
    SelectConvertTo(ConvertToRinex);
    GroupBox2.Visible = true;
    cbHatanakaOptions.Select(HatanakaDecompression);
}

void TMainForm::SelectOutput(const OutputSelection &selection) {
    if (selection.Kind != OutputKind::Rinex) {
        const bool binary = selection.Kind == OutputKind::Binary;
        SelectConvertTo(binary ? ConvertToBinary : ConvertToAscii);
        (binary ? ListOutputsBinary : ListOutputsAscii) = true;
        SBASBroadCBox.Visible = false;
        SetSBASBroadChecked(false);
        GroupBox2.Visible = false;
        cbHatanakaOptions.Select(HatanakaNone);
        return;
    }
    SelectConvertTo(ConvertToRinex);
    const int version = selection.RinexVersion == Rinex21 || selection.RinexVersion == Rinex301 ? selection.RinexVersion
                                                                                                : Rinex302;
    cbRinexVersion.Select(version);
    (version == Rinex21 ? ListOutputsR21 : version == Rinex301 ? ListOutputsR301 : ListOutputsR302) = true;
    if (selection.SbasBroadcast) {
        SBASBroadCBox.Visible = true;
        SetSBASBroadChecked(true);
    }
    if (selection.Hatanaka != HatanakaOption::None) {
        GroupBox2.Visible = true;
        cbHatanakaOptions.Select(static_cast<int>(selection.Hatanaka));
    }
}

void TMainForm::CheckTimeFilter() {
    TimeCBox.Checked = true;
    TimeBtn.Enabled = true;
}

// ---------------------------------------------------------------- time window host

std::int64_t TMainForm::SourceSize() {
    struct stat info {};
    if (InputFile < 0 || ::fstat(InputFile, &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

void TMainForm::SeekSource(std::int64_t offset) {
    if (InputFile >= 0) ::lseek(InputFile, static_cast<off_t>(offset), SEEK_SET);
}

std::int64_t TMainForm::ReadSource(std::uint8_t *buffer, std::size_t size) {
    if (InputFile < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(InputFile, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<std::int64_t>(n);
    }
}

void TMainForm::ResetParser() {
    if (Seams.ResetParser) Seams.ResetParser();
}

void TMainForm::ParseBlock(const std::uint8_t *buffer, std::size_t length) {
    if (Seams.ParseBlock) Seams.ParseBlock(buffer, length);
}

void TMainForm::FlushParser() {
    if (Seams.FlushParser) Seams.FlushParser();
}

void TMainForm::SetStopParsing(bool stop) {
    if (Seams.SetStopParsing) Seams.SetStopParsing(stop);
}

void TMainForm::SetGloUtcOffsetByUser(double seconds) {
    if (Seams.SetGloUtcOffsetByUser) Seams.SetGloUtcOffsetByUser(seconds);
}

void TMainForm::SetGloUtcOffsetByDate(std::int64_t week, std::int64_t secondsOfWeek) {
    if (Seams.SetGloUtcOffsetByDate) Seams.SetGloUtcOffsetByDate(week, secondsOfWeek);
}

double TMainForm::GloUtcOffset() const { return Seams.GloUtcOffset ? Seams.GloUtcOffset() : 0.0; }

}  // namespace melvane
