// The main window's output selection panel: the output kind, the RINEX version and the
// Hatanaka option, which output rows show and where, their default names, whether the
// Convert button may be pressed, and the list of output files that a console run
// announces. It owns the panel's state; the controls are MainFormBase's.
#pragma once

#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/MainFormBase.h"
#include "rinex/RinexOutputs.h"

namespace melvane {

// Default output names: destination folder + name without extension + ".YY" + letter.
// The folder keeps its trailing "/"; the name excludes the extension.
void SplitOutputPath(const std::string &path, std::string &folder, std::string &name, std::string &extension);
std::string DefaultOutputName(const std::string &destination, int year, char letter);
// YY of a decompression: the second and third characters of the extension (".15d" gives
// 15); 0 for ".crx", for an extension shorter than four characters, or non-digits.
int DecompressionYear(const std::string &destination);
// The extension (from the last "." of the file name on) replaced, or appended.
std::string ReplaceExtension(const std::string &path, const std::string &extension);

class OutputPanel : public MainFormBase {
public:
    // The output choice of the command line, listed by the next output-kind refresh of a
    // console run.
    bool ListOutputsR302 = false;
    bool ListOutputsR301 = false;
    bool ListOutputsR21 = false;
    bool ListOutputsAscii = false;
    bool ListOutputsBinary = false;
    bool LeftDecompression = false;
    int PreviousHatanakaOption = 0;
    // 0 RINEX 2.10, 1 RINEX 3.01, 2 RINEX 3.02.
    int RinexVersion = 0;

    void ConvertToRadioClick();
    void cbRinexVersionChange();
    void cbHatanakaOptionsChange();
    void SBASBroadCBoxClick();
    void localSBASBroadCBoxClick();
    void UpdateConvertButton();

    // Program changes of controls that raise their events as a user's change does.
    void SelectConvertTo(int kind);
    void SetSBASBroadChecked(bool checked);
    // What the command line chooses.
    void SelectHatanakaDecompression();
    void SelectOutput(const OutputSelection &selection);

    // Prints the list of output files that the last output choice of a console run named;
    // called once they have taken their names (or were written into their streams), so that
    // no file is announced that is not made.
    void AnnounceOutputFiles();
    // Leaves a file that the run does not make out of that list.
    void LeaveOutOfOutputList(const std::string &file);

    // A conversion was started and its termination handler has not run yet: the Convert
    // button stays off meanwhile.
    virtual bool RunInProgress() const = 0;

protected:
    // Hides the panel's groups and optional rows until a RINEX output is chosen.
    OutputPanel(Application &app, DbSession &session);
    ~OutputPanel() = default;

    // SBASBroadCBox visible and checked: the SBAS broadcast data file is written.
    bool SbasBroadcastChosen() const;
    // The Hatanaka options shown with "Compression": the run's observation file is compressed.
    bool HatanakaCompressionChosen() const;
    // The progress window as a run of this kind shows it, whatever the last run or a change
    // of the choices left there: a conversion's bar and counters, or a decompression's wait
    // for its tool; every run's window offers Cancel.
    void ReadyProgress(bool decompression);

private:
    struct FileRow {
        TLabel &Label;
        TEdit &Edit;
        TButton &Button;
    };
    FileRow RowOf(RinexOutputKind kind);
    FileRow HatanakaRow();
    static void ShowRow(const FileRow &row, bool visible);
    // Every row the panel shows and hides: each output's but the observation's, and the
    // compression file's.
    std::vector<FileRow> OptionalRows();
    void HideOptionalRows();
    void EmptyOutputFields();
    void PlaceOptionalRows(int versionIndex);
    void SetDefaultName(RinexOutputKind kind, int year);
    void SetHatanakaDefaultName(int year);
    int TimeStampYear() const;
    bool GpsDataFound() const;
    // Keeps the list of output files for AnnounceOutputFiles.
    void PrintOutputList();
    std::vector<std::string> PendingOutputList;
    std::string PendingOutputListFolder;
    // The progress window's bar and counters: shown for a conversion, hidden while a
    // decompression waits for its tool.
    void ShowProgressCounters(bool shown);
};

}  // namespace melvane
