/*
 * Drives the output half of the main window: which output-file rows are shown, where the optional
 * ones sit, what names they get and when Convert can be pressed. The handlers of the Convert-To
 * group, the RINEX version box and the Hatanaka box each read the other controls' current state.
 * From that and RinexOutputTable they rebuild visibility, captions and default names. Every
 * default name is derived from the destination in SaveAsEdit, so it is set before the others. The
 * command-line setters change the same controls and fire handlers only on a real change.
 * PrintOutputList records the list that AnnounceOutputFiles prints in a console run.
 */
#include "app/OutputPanel.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/Hatanaka.h"
#include "app/progress.h"
#include "app/time.h"
#include "app/RinexOutputRows.h"
#include "rinex/RinexOutputs.h"

namespace melvane {
namespace fs = std::filesystem;

// ---------------------------------------------------------------- names

void SplitOutputPath(const std::string &path, std::string &folder, std::string &name, std::string &extension) {
    // Only '/' separates folders. The folder keeps its trailing slash, and the extension keeps its
    // dot from the last dot on, so "d/a.b.obs" splits into "d/", "a.b" and ".obs".
    const auto slash = path.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = file.find_last_of('.');
    name = dot == std::string::npos ? file : file.substr(0, dot);
    extension = dot == std::string::npos ? std::string() : file.substr(dot);
}

// Builds folder + stem + "." + two-digit year + letter, so "out/site.obs" with year 7 and 'n'
// gives "out/site.07n". A year outside 0 to 99 is written as 00.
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
    // A .crx name, and an extension too short for dot, two digits and letter, give year 0.
    if (extension.find(".crx") != std::string::npos || extension.size() < 4) return 0;
    int year = 0;
    // Reads up to two digits after the dot and stops at the first non-digit: ".21d" gives 21,
    // ".2xd" gives 2.
    for (std::size_t i = 1; i <= 2 && extension[i] >= '0' && extension[i] <= '9'; ++i)
        year = year * 10 + (extension[i] - '0');
    return year;
}

// The old extension is dropped whole, so "x/log.gps" with ".ASC" gives "x/log.ASC"; a name without
// a dot just has the extension appended.
std::string ReplaceExtension(const std::string &path, const std::string &extension) {
    std::string folder, name, old;
    SplitOutputPath(path, folder, name, old);
    return folder + name + extension;
}

// ---------------------------------------------------------------- rows

namespace {

// A row that the RINEX version shows or hides: not the destination's, which is always there,
// nor that of a file written on request, shown when it is chosen.
bool ShownByVersion(const RinexOutputInfo &output) {
    return output.Kind != RinexOutputKind::Observation && !output.OnRequest;
}

}  // namespace

// Starts as an ASCII conversion, with the optional rows and the RINEX boxes hidden until
// ConvertToRadioClick shows them.
OutputPanel::OutputPanel(Application &app, DbSession &session) : MainFormBase(app, session) {
    HideOptionalRows();
    GroupBox1.Visible = false;
    GroupBox2.Visible = false;
    GroupBox3.Visible = false;
    SBASBroadCBox.Visible = false;
}

OutputPanel::FileRow OutputPanel::RowOf(RinexOutputKind kind) {
    const RinexOutputRow &row = RinexOutputRowOf(kind);
    // The member pointers are bound to this object and FileRow holds references, so every change
    // made through a row reaches the controls.
    return {this->*row.Label, this->*row.Edit, this->*row.Button};
}

OutputPanel::FileRow OutputPanel::HatanakaRow() { return {HatanakaCmpLabel, HatanakaCmpEdit, HatanakaCmpBtn}; }

// Every row but the observation row, followed by the Hatanaka row; this is the set that is hidden,
// emptied or disabled together.
std::vector<OutputPanel::FileRow> OutputPanel::OptionalRows() {
    std::vector<FileRow> rows;
    for (const RinexOutputRow &row : RinexOutputRows)
        if (row.Kind != RinexOutputKind::Observation) rows.push_back(RowOf(row.Kind));
    rows.push_back(HatanakaRow());
    return rows;
}

void OutputPanel::ShowRow(const FileRow &row, bool visible) {
    row.Label.Visible = visible;
    row.Edit.Visible = visible;
    row.Button.Visible = visible;
}

void OutputPanel::HideOptionalRows() {
    for (const FileRow &row : OptionalRows()) ShowRow(row, false);
}

// The observation name lives in SaveAsEdit, so it is cleared with the optional rows.
void OutputPanel::EmptyOutputFields() {
    SaveAsEdit.Text.clear();
    for (const FileRow &row : OptionalRows()) row.Edit.Text.clear();
}

int OutputPanel::TimeStampYear() const {
    // Gives 0 without a time form or without found time stamps, so default names then end in ".00"
    // plus the letter.
    return TimeForm != nullptr && TimeForm->TimeStampsFound ? TimeForm->GetFirstTimeStampYear() : 0;
}

bool OutputPanel::GpsDataFound() const { return TimeForm != nullptr && TimeForm->GPSDataFound; }

void OutputPanel::SetDefaultName(RinexOutputKind kind, int year) {
    RowOf(kind).Edit.Text = DefaultOutputName(SaveAsEdit.Text, year, RinexOutputOf(kind).Letter);
}

void OutputPanel::SetHatanakaDefaultName(int year) {
    HatanakaCmpEdit.Text = DefaultOutputName(SaveAsEdit.Text, year, CompactFileLetter);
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
    std::vector<FileRow> rows;
    // Two slots are filled. The broadcast row takes the first when checked or when compression is
    // off, and with compression the Hatanaka row follows or takes it alone. rows therefore always
    // has one or two entries, which makes rows[0] valid.
    if (broadcast || !compression) rows.push_back(RowOf(RinexOutputKind::SbasBroadcast));
    if (compression) rows.push_back(HatanakaRow());

    // For 3.02 the rows are stacked 27 units apart, starting below the QZSS row.
    if (versionIndex == Rinex302) {
        // Below the QZSS row, then below the row just placed.
        place(rows[0], RowOf(RinexOutputKind::QzssNav), 27);
        if (rows.size() > 1) place(rows[1], rows[0], 27);
        return;
    }
    // Other versions put the rows directly over an existing row (offset 0): for 3.01 the BeiDou
    // and SBAS navigation rows, for any other index the Galileo and BeiDou rows.
    const RinexOutputKind first = versionIndex == Rinex301 ? RinexOutputKind::BeidNav : RinexOutputKind::GalNav;
    const RinexOutputKind second = versionIndex == Rinex301 ? RinexOutputKind::SbasNav : RinexOutputKind::BeidNav;
    place(rows[0], RowOf(first), 0);
    if (rows.size() > 1) place(rows[1], RowOf(second), 0);
}

void OutputPanel::localSBASBroadCBoxClick() { PlaceOptionalRows(cbRinexVersion.ItemIndex); }

void OutputPanel::SBASBroadCBoxClick() {
    localSBASBroadCBoxClick();
    // The row is placed before it is shown, so it appears already in its slot.
    ShowRow(RowOf(RinexOutputKind::SbasBroadcast), SBASBroadCBox.Checked);
}

void OutputPanel::SetSBASBroadChecked(bool checked) {
    // Only a real change fires the click handler, as a user click would.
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
    // The version comes from the combo text, not its index: "3.02" gives 2, "3.01" gives 1, and
    // anything else, including any non-RINEX choice, gives 0.
    RinexVersion = !rinex ? 0 : version == "3.02" ? 2 : version == "3.01" ? 1 : 0;
    if (option == HatanakaCompression) ShowRow(HatanakaRow(), true);
    PlaceOptionalRows(RinexVersion);
    if (rinex && SBASBroadCBox.Checked) ShowRow(RowOf(RinexOutputKind::SbasBroadcast), true);
    // An empty destination starts from the source name; its extension is replaced below.
    if (SaveAsEdit.Text.empty()) SaveAsEdit.Text = OpenEdit.Text;

    if (!rinex) {
        // Remembers that decompression was left for ASCII or binary, so that a later return to
        // RINEX 3.01 or 3.02 clears the stale names.
        if (decompression) LeftDecompression = true;
        // Names set under decompression belong to a compressed source and are dropped.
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
        // Row buttons are enabled only when a destination is set and the time scan found GPS data.
        const bool buttons = !SaveAsEdit.Text.empty() && GpsDataFound();
        SaveAsLabel.Caption = ObservationCaption;
        GroupBox1.Visible = true;
        GroupBox3.Visible = true;
        SBASBroadCBox.Visible = true;
        GroupBox2.Visible = true;
        for (const RinexOutputInfo &output : RinexOutputTable) {
            if (output.Kind == RinexOutputKind::Observation) continue;
            const bool written = output.InVersion(RinexVersion);
            const FileRow row = RowOf(output.Kind);
            // 2.10 hides the rows it does not write; 3.01 leaves them as they are, and from
            // 3.01 on every row's button follows the source.
            if (ShownByVersion(output) && (written || RinexVersion == Rinex21)) ShowRow(row, written);
            if (written || RinexVersion != Rinex21) row.Button.Enabled = buttons;
        }
        HatanakaCmpBtn.Enabled = buttons;
        if (RinexVersion != Rinex21 && decompression && LeftDecompression) {
            OpenEdit.Text.clear();
            SaveAsEdit.Text.clear();
            LeftDecompression = false;
        }
        if (decompression) {
            HideOptionalRows();
            SaveAsLabel.Caption = DecompressionCaption;
            SBASBroadCBox.Visible = false;
        }
        // Under decompression the year comes from the compressed name's extension; otherwise it is
        // the first time stamp's year, or 0.
        const int year = decompression ? DecompressionYear(SaveAsEdit.Text) : TimeStampYear();
        for (const RinexOutputInfo &output : RinexOutputTable)
            if (output.Kind != RinexOutputKind::Observation && output.InVersion(RinexVersion))
                SetDefaultName(output.Kind, year);
        SetHatanakaDefaultName(year);
        // The observation name replaces the destination the other names are built from, so
        // it is written last.
        SetDefaultName(RinexOutputKind::Observation, year);
    }

    // Without a source, or outside decompression without GPS data, every output name is cleared,
    // undoing the defaults just set.
    if ((!decompression && (OpenEdit.Text.empty() || !GpsDataFound())) || (decompression && OpenEdit.Text.empty()))
        EmptyOutputFields();
    // Only a console run records a list, and only when a command-line choice has set one of the
    // list flags.
    if (ConsoleMode) PrintOutputList();
    UpdateConvertButton();
}

void OutputPanel::cbRinexVersionChange() {
    const int version = cbRinexVersion.ItemIndex;
    const bool compression = cbHatanakaOptions.ItemIndex == HatanakaCompression;
    const bool decompression = cbHatanakaOptions.ItemIndex == HatanakaDecompression;
    // Any index other than 3.01 or 3.02 is handled as 2.10: its rows are shown unless
    // decompressing, the others are hidden, and no names are set.
    if (version != Rinex301 && version != Rinex302) {
        for (const RinexOutputInfo &output : RinexOutputTable)
            if (ShownByVersion(output)) ShowRow(RowOf(output.Kind), output.In210 && !decompression);
        RinexVersion = 0;
        if (compression) ShowRow(HatanakaRow(), true);
        PlaceOptionalRows(Rinex21);
        SaveAsLabel.Caption = decompression ? DecompressionCaption : ObservationCaption;
        return;
    }

    RinexVersion = version;
    if (compression) ShowRow(HatanakaRow(), true);
    PlaceOptionalRows(version);
    const int year = TimeStampYear();
    for (const RinexOutputInfo &output : RinexOutputTable) {
        if (!ShownByVersion(output)) continue;
        const bool written = output.InVersion(version);
        const FileRow row = RowOf(output.Kind);
        ShowRow(row, written);
        // The rows that 2.10 does not write are named from the source. Without a source a
        // row of 3.01 loses its button; one that only 3.02 writes keeps it.
        if (output.In210 || !written) continue;
        // With a source the row gets its default name from the time-stamp year and an enabled
        // button.
        if (!OpenEdit.Text.empty()) {
            SetDefaultName(output.Kind, year);
            row.Button.Enabled = true;
        } else if (output.In301) {
            row.Button.Enabled = false;
        }
        // An empty destination overrides both branches above: no button and no name, since every
        // name is built from the destination.
        if (SaveAsEdit.Text.empty()) {
            row.Button.Enabled = false;
            row.Edit.Text.clear();
        }
    }
    if (decompression) {
        SaveAsLabel.Caption = DecompressionCaption;
        HideOptionalRows();
    } else {
        SaveAsLabel.Caption = ObservationCaption;
    }
}

void OutputPanel::cbHatanakaOptionsChange() {
    const int option = cbHatanakaOptions.ItemIndex;
    // Crossing into or out of decompression changes what a source is, so the source, names and
    // buttons are reset. A switch between None and compression keeps them.
    const bool intoDecompression = PreviousHatanakaOption != HatanakaDecompression && option == HatanakaDecompression;
    const bool outOfDecompression = PreviousHatanakaOption == HatanakaDecompression && option != HatanakaDecompression;
    if (intoDecompression || outOfDecompression) {
        OpenEdit.Text.clear();
        EmptyOutputFields();
        SaveAsBtn.Enabled = false;
        for (const FileRow &row : OptionalRows()) row.Button.Enabled = false;
        ConvertBtn.Enabled = false;
    }
    // Stored before the branches so the next change is compared with this one.
    PreviousHatanakaOption = option;

    if (option == HatanakaDecompression) {
        HideOptionalRows();
        SaveAsLabel.Caption = DecompressionCaption;
        OpenDialog1.Filter = CompressedFilter;
        SBASBroadCBox.Visible = false;
        // Decompression shows no counters, and returning here leaves the optional rows hidden.
        ShowProgressCounters(false);
        return;
    }
    if (option == HatanakaNone) {
        ShowRow(HatanakaRow(), false);
        SaveAsLabel.Caption = ObservationCaption;
    }
    // Back to a normal run: the counters and Cancel are shown and the caption is reset to the
    // percentage text.
    ReadyProgress(false);
    SBASBroadCBox.Visible = true;
    OpenDialog1.Filter = GeneralFilter;
    const int version = cbRinexVersion.ItemIndex;
    PlaceOptionalRows(version);
    // Set again after the None branch, so every non-decompression choice ends with the observation
    // caption.
    SaveAsLabel.Caption = ObservationCaption;
    // A choice that is not 3.01 or 3.02 shows the rows of 2.10.
    const int shown = version == Rinex301 || version == Rinex302 ? version : Rinex21;
    for (const RinexOutputInfo &output : RinexOutputTable)
        if (ShownByVersion(output) && output.InVersion(shown)) ShowRow(RowOf(output.Kind), true);
    if (SBASBroadCBox.Checked) ShowRow(RowOf(RinexOutputKind::SbasBroadcast), true);
    if (option == HatanakaCompression) ShowRow(HatanakaRow(), true);
}

void OutputPanel::ShowProgressCounters(bool shown) {
    if (ProgressForm == nullptr) return;
    TProgressForm &p = *ProgressForm;
    p.ProgressBar1.Visible = shown;
    // Without counters the label grows taller and moves left into the freed space.
    p.ProgressBarLabel.Height = shown ? 13 : 30;
    p.ProgressBarLabel.Left = shown ? 192 : 140;
    for (TLabel *label : {&p.Label4, &p.Label5}) label->Visible = shown;
    p.TotalReadEdit.Visible = shown;
    p.TotalWrittenEdit.Visible = shown;
    p.ShowStatsBtn.Visible = shown;
}

void OutputPanel::ReadyProgress(bool decompression) {
    ShowProgressCounters(!decompression);
    if (ProgressForm == nullptr) return;
    // The last decompression's end hid it.
    ProgressForm->CancelBtn.Visible = true;
    ProgressForm->ProgressBarLabel.Caption = decompression ? WaitingForDecompressionText : ProgressPercentCaption;
}

void OutputPanel::PrintOutputList() {
    // Flags are taken in the order 3.02, 3.01, 2.10, ASCII, binary. The first set one is chosen
    // and cleared, so each command-line choice records one list.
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
        const auto add = [&](const RinexOutputInfo &output) {
            if (output.InVersion(version)) files.push_back(RowOf(output.Kind).Edit.Text);
        };
        for (const RinexOutputInfo &output : RinexOutputTable)
            if (ShownByVersion(output)) add(output);
        // The SBAS broadcast file, when chosen, after the navigation files.
        if (SbasBroadcastChosen()) add(RinexOutputOf(RinexOutputKind::SbasBroadcast));
        if (HatanakaCompressionChosen()) files.push_back(HatanakaCmpEdit.Text);
    }
    std::error_code ec;
    // The folder is taken when the list is recorded. If current_path fails, ec is set and the
    // folder is empty.
    PendingOutputListFolder = fs::current_path(ec).string();
    PendingOutputList = std::move(files);
}

void OutputPanel::AnnounceOutputFiles() {
    if (PendingOutputList.empty()) return;
    // Prints once and clears the list, so a repeat call does nothing until a new list is recorded.
    PrintOutputFileList(Out(), PendingOutputList, PendingOutputListFolder);
    PendingOutputList.clear();
}

// Removes every entry equal to file and keeps the others in order.
void OutputPanel::LeaveOutOfOutputList(const std::string &file) { std::erase(PendingOutputList, file); }

void OutputPanel::UpdateConvertButton() {
    // One run at a time: the button comes back when the run has ended.
    if (RunInProgress()) {
        ConvertBtn.Enabled = false;
        return;
    }
    ConvertBtn.Enabled = true;
    // Convert needs a destination that FullPath can make absolute, and for RINEX also a GPS
    // navigation name; empty text fails both tests.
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
    // Any requested version other than 2.10 or 3.01 becomes 3.02.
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
        // Relies on the HatanakaOption values matching the combo indices HatanakaNone to
        // HatanakaDecompression.
        cbHatanakaOptions.Select(static_cast<int>(selection.Hatanaka));
    }
}

// A hidden box counts as not chosen even while checked, as after a switch to ASCII or binary.
bool OutputPanel::SbasBroadcastChosen() const { return SBASBroadCBox.Visible && SBASBroadCBox.Checked; }

// The same rule applies here: a hidden Hatanaka box means no compression, whatever its index.
bool OutputPanel::HatanakaCompressionChosen() const {
    return GroupBox2.Visible && cbHatanakaOptions.ItemIndex == HatanakaCompression;
}

}  // namespace melvane
