#include "app/OutputPanel.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/progress.h"
#include "app/time.h"
#include "rinex/RinexOutputs.h"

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

// ---------------------------------------------------------------- rows

namespace {

void SetRowVisible(TLabel &label, TEdit &edit, TButton &button, bool visible) {
    label.Visible = visible;
    edit.Visible = visible;
    button.Visible = visible;
}

}  // namespace

OutputPanel::OutputPanel(Application &app, DbSession &session) : MainFormBase(app, session) {
    HideOptionalRows();
    GroupBox1.Visible = false;
    GroupBox2.Visible = false;
    GroupBox3.Visible = false;
    SBASBroadCBox.Visible = false;
}

OutputPanel::FileRow OutputPanel::RowOf(Row row) {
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

void OutputPanel::ShowRow(Row row, bool visible) {
    FileRow r = RowOf(row);
    SetRowVisible(r.Label, r.Edit, r.Button, visible);
}

void OutputPanel::HideOptionalRows() {
    for (const Row row : OptionalRows) ShowRow(row, false);
}

void OutputPanel::EmptyOutputFields() {
    SaveAsEdit.Text.clear();
    for (const Row row : OptionalRows) RowOf(row).Edit.Text.clear();
}

int OutputPanel::TimeStampYear() const {
    return TimeForm != nullptr && TimeForm->TimeStampsFound ? TimeForm->GetFirstTimeStampYear() : 0;
}

bool OutputPanel::GpsDataFound() const { return TimeForm != nullptr && TimeForm->GPSDataFound; }

void OutputPanel::SetDefaultName(Row row, int year) {
    static constexpr std::array<char, 8> letters{'N', 'G', 'L', 'C', 'H', 'J', 'B', 'D'};
    RowOf(row).Edit.Text = DefaultOutputName(SaveAsEdit.Text, year, letters[static_cast<std::size_t>(row)]);
}

// The observation name replaces the destination the other names are built from, so it
// is written last.
void OutputPanel::SetObservationDefaultName(int year) {
    SaveAsEdit.Text = DefaultOutputName(SaveAsEdit.Text, year, 'O');
}

void OutputPanel::PlaceOptionalRows(int versionIndex) {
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

void OutputPanel::localSBASBroadCBoxClick() { PlaceOptionalRows(cbRinexVersion.ItemIndex); }

void OutputPanel::SBASBroadCBoxClick() {
    localSBASBroadCBoxClick();
    ShowRow(Row::SbasBroadcast, SBASBroadCBox.Checked);
}

void OutputPanel::SetSBASBroadChecked(bool checked) {
    if (SBASBroadCBox.Checked == checked) return;
    SBASBroadCBox.Checked = checked;
    SBASBroadCBoxClick();
}

void OutputPanel::SelectConvertTo(int kind) {
    if (ConvertToRadio.ItemIndex == kind) return;
    ConvertToRadio.ItemIndex = kind;
    ConvertToRadioClick();
}

// ---------------------------------------------------------------- panel handlers

void OutputPanel::ConvertToRadioClick() {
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
    PlaceOptionalRows(RinexVersion);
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
            for (TButton *button : {&EphemBtn, &GloEphemBtn, &GalEphemBtn, &BeidEphemBtn, &SBASEphemBtn, &SBASBroadBtn,
                                    &HatanakaCmpBtn, &QZSSEphemBtn})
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
            for (TButton *button : {&EphemBtn, &GloEphemBtn, &SBASBroadBtn, &HatanakaCmpBtn}) button->Enabled = buttons;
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

void OutputPanel::cbRinexVersionChange() {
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

void OutputPanel::cbHatanakaOptionsChange() {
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
        ShowProgressCounters(false);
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

void OutputPanel::ShowProgressCounters(bool shown) {
    if (ProgressForm == nullptr) return;
    TProgressForm &p = *ProgressForm;
    p.ProgressBar1.Visible = shown;
    p.ProgressBarLabel.Height = shown ? 13 : 30;
    p.ProgressBarLabel.Left = shown ? 192 : 140;
    for (TLabel *label : {&p.Label4, &p.Label5}) label->Visible = shown;
    p.TotalReadEdit.Visible = shown;
    p.TotalWrittenEdit.Visible = shown;
    p.ShowStatsBtn.Visible = shown;
}

void OutputPanel::RestoreProgress() {
    ShowProgressCounters(true);
    if (ProgressForm == nullptr) return;
    ProgressForm->CancelBtn.Visible = true;
    ProgressForm->ProgressBarLabel.Caption = "% Complete";
}

void OutputPanel::PrintOutputList() {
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
        if (SbasBroadcastChosen()) add(RinexOutputKind::SbasBroadcast, SBASBroadEdit);
        if (HatanakaCompressionChosen()) files.push_back(HatanakaCmpEdit.Text);
    }
    std::error_code ec;
    PendingOutputListFolder = fs::current_path(ec).string();
    PendingOutputList = std::move(files);
}

void OutputPanel::AnnounceOutputFiles() {
    if (PendingOutputList.empty()) return;
    PrintOutputFileList(Out(), PendingOutputList, PendingOutputListFolder);
    PendingOutputList.clear();
}

void OutputPanel::LeaveOutOfOutputList(const std::string &file) { std::erase(PendingOutputList, file); }

void OutputPanel::UpdateConvertButton() {
    // One run at a time: the button comes back when the run has ended.
    if (RunInProgress()) {
        ConvertBtn.Enabled = false;
        return;
    }
    ConvertBtn.Enabled = true;
    if (!CanMakeAbsolutePath(SaveAsEdit.Text)) ConvertBtn.Enabled = false;
    if (ConvertToRadio.ItemIndex == ConvertToRinex && !CanMakeAbsolutePath(EphemEdit.Text)) ConvertBtn.Enabled = false;
}

// ---------------------------------------------------------------- command line

void OutputPanel::SelectHatanakaDecompression() {
    SelectConvertTo(ConvertToRinex);
    GroupBox2.Visible = true;
    cbHatanakaOptions.Select(HatanakaDecompression);
}

void OutputPanel::SelectOutput(const OutputSelection &selection) {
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
    const int version =
        selection.RinexVersion == Rinex21 || selection.RinexVersion == Rinex301 ? selection.RinexVersion : Rinex302;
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

bool OutputPanel::SbasBroadcastChosen() const { return SBASBroadCBox.Visible && SBASBroadCBox.Checked; }

bool OutputPanel::HatanakaCompressionChosen() const {
    return GroupBox2.Visible && cbHatanakaOptions.ItemIndex == HatanakaCompression;
}

}  // namespace melvane
