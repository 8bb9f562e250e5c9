// The main window's buttons and file fields, the reset after a run and closing the window,
// driven on the program's own forms without a view: the dialogs answer through their
// hooks, and the view's focus and modal calls are recorded.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "app/ProgramForms.h"
#include "database/Dbmanager.h"
#include "pipeline/ParseThread.h"
#include "platform/DataFolder.h"
#include "platform/ScratchFiles.h"
#include "platform/SignalCleanup.h"
#include "platform/Thread.h"
#include "tests/app/shell/ProgramFormsFixture.h"
#include "tests/pipeline/ConversionTestSupport.h"
#include "tests/rinex/RangeLogBuilder.h"
#include "tests/support/Deadline.h"
#include "tests/support/Fifo.h"
#include "tests/support/Sql.h"
#include "tests/support/WorkerGate.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

class MainButtonsTest : public ProgramFormsTest {
protected:
    void SetUp() override {
        ProgramFormsTest::SetUp();
        if (HasFatalFailure()) return;
        Main->Seams.FocusControl = [this](const void *control, bool selectAll) {
            Focus.push_back({control, selectAll});
        };
        Main->Seams.ShowModal = [this](ModalDialog dialog) { Shown.push_back(dialog); };
    }

    // A real capture, or empty (the test then skips).
    static std::string Capture(const char *name) {
        const std::string folder = FixturesFolder();
        if (folder.empty() || !fs::exists(folder + "/" + name)) return {};
        return FullPath(folder + "/" + name);
    }
    // A real capture chosen as the source and validated; empty when the captures are absent.
    // A copy of the capture as folder/run.gps, chosen as the source, and the output kind;
    // false when the source is refused.
    bool ChooseSourceIn(const std::string &folder, const std::string &capture, int output) {
        fs::create_directories(folder);
        const std::string source = folder + "/run.gps";
        fs::copy_file(capture, source);
        Main->OpenEdit.Text = source;
        Main->OpenEdit.Modified = true;
        if (Main->ValidateInputFile() != ExitStatus::Success) return false;
        Main->SelectConvertTo(output);
        return true;
    }
    // Converts source to ASCII logs in output (ConvertMidway).
    void ConvertToAsciiMidway(const std::string &source, const std::string &output,
                              const std::function<void()> &midway) {
        Main->OpenEdit.Text = source;
        Main->OpenEdit.Modified = true;
        ASSERT_EQ(Main->ValidateInputFile(), ExitStatus::Success);
        Main->SelectConvertTo(ConvertToAscii);
        Main->SaveAsEdit.Text = output;
        ConvertMidway(midway);
    }
    // Runs the conversion chosen, the overwrite question answered Yes, to its end; midway runs
    // once the first hand-over to the main thread is converted, the worker held meanwhile.
    void ConvertMidway(const std::function<void()> &midway) {
        Forms->FileOverWritten->OnShowModal = [](TFileOverWritten &prompt) { prompt.YesBtnClick(); };
        WorkerGate gate;
        Main->Seams.AfterWorkerHandOver = gate.Hook();
        Main->ConvertBtnClick();
        ASSERT_TRUE(Main->RunInProgress());
        gate.WaitUntilHeld();
        midway();
        gate.Release();
        while (Main->RunInProgress()) MainLoop::Instance().ProcessMessages(true);
    }
    std::string ChooseCapture(const char *name) {
        const std::string path = Capture(name);
        if (path.empty()) return path;
        Main->OpenEdit.Text = path;
        Main->OpenEdit.Modified = true;
        EXPECT_EQ(Main->ValidateInputFile(), ExitStatus::Success);
        return path;
    }
    // A source of two position logs of 2015-03-04 (and a range log between them, when asked
    // for observations) chosen and validated, with RINEX 3.02 output and its default names
    // beside it.
    void ChooseRinexOutput(bool observations = false) {
        const std::string source = Root + "/rinex.gps";
        using namespace conversion;
        Bytes logs = LongFrame(42, BestPosBody(), {1834, 259200000});
        if (observations) logs = Cat(std::move(logs), LongFrame(43, RangeBody({TestObservation{}}), {1834, 259200000}));
        WriteFile(source, ToText(Cat(logs, LongFrame(42, BestPosBody(), {1834, 259201000}))));
        Main->OpenEdit.Text = source;
        Main->OpenEdit.Modified = true;
        ASSERT_EQ(Main->ValidateInputFile(), ExitStatus::Success);
        Main->SelectConvertTo(ConvertToRinex);
    }
    void WaitForRun() {
        if (Main->ParseThread) Main->ParseThread->WaitFor();
    }
    // Presses Convert File as a console run (read inline) or a window's, and waits for the run.
    void ConvertAs(bool console) {
        Main->ConsoleMode = console;
        TThread::RunInline(console);
        Main->ConvertBtnClick();
        WaitForRun();
        TThread::RunInline(false);
        Main->ConsoleMode = false;
    }
    // Presses Convert File with a late reader on the FIFO at pipe, so that a start that waits for
    // a reader fails its test instead of hanging, and waits for the run; whether the reader came.
    bool ConvertWithALateReader(const std::string &pipe) {
        LateReader lateReader(pipe);
        Main->ConvertBtnClick();
        lateReader.Stop();
        // A run let go by the late reader ends before the reader sees its end.
        WaitForRun();
        return lateReader.Came();
    }
    bool Focused(const void *control, bool selectAll = false) const {
        for (const auto &[c, all] : Focus)
            if (c == control && all == selectAll) return true;
        return false;
    }

    struct FocusCall {
        const void *Control;
        bool SelectAll;
    };
    std::vector<FocusCall> Focus;
    std::vector<ModalDialog> Shown;
};

TEST_F(MainButtonsTest, OpenOffersTheLastSourceAndValidatesTheChoice) {
    const std::string source = Root + "/empty.gps";
    WriteFile(source, "no logs here");
    Main->LastInputFile = Root + "/last.gps";
    std::string offered;
    bool confirm = false;
    Main->OpenDialog1.OnExecute = [&](TFileDialog &dialog) {
        offered = dialog.FileName;
        dialog.FileName = source;
        return confirm;
    };
    Main->OpenBtnClick();  // cancelled: nothing changes
    EXPECT_EQ(offered, Root + "/last.gps");
    EXPECT_TRUE(Main->OpenEdit.Text.empty());
    EXPECT_TRUE(Messages.empty());

    confirm = true;
    Main->OpenBtnClick();
    // The choice went through the source validation, which found no GPS data in it.
    EXPECT_FALSE(Main->OpenEdit.Modified);
    EXPECT_EQ(Main->LastInputFile, source);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "File " + source + " does not contain GPS data ");
    EXPECT_TRUE(Focused(&Main->OpenEdit, true));
}

TEST_F(MainButtonsTest, ASourceGoneSinceItWasChosenIsNamedWithTheReasonAtTheStart) {
    struct Case {
        const char *What;
        std::function<void(const std::string &)> Replace;
        const char *Reason;
    };
    const Case cases[] = {
        {"removed", [](const std::string &path) { fs::remove(path); }, "No such file or directory"},
        {"a folder in its place",
         [](const std::string &path) {
             fs::remove(path);
             fs::create_directory(path);
         },
         "Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const std::string folder = Root + "/" + std::to_string(&c - cases);
        fs::create_directories(folder);
        const std::string source = folder + "/source.gps";
        using namespace conversion;
        WriteFile(source, ToText(Cat(LongFrame(42, BestPosBody(), {1834, 259200000}),
                                     LongFrame(42, BestPosBody(), {1834, 259201000}))));
        Main->OpenEdit.Text = source;
        Main->OpenEdit.Modified = true;
        ASSERT_EQ(Main->ValidateInputFile(), ExitStatus::Success);
        c.Replace(source);
        Messages.clear();
        EXPECT_EQ(Main->ConvertBtnClick().Status, ExitStatus::Source);
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, "Unable to open file: " + source + "\n" + c.Reason);
        EXPECT_FALSE(fs::exists(folder + "/source.ASC"));
    }
}

TEST_F(MainButtonsTest, EverySaveAsButtonFillsItsOwnRowAndReleasesTheStart) {
    struct Row {
        void (TMainForm::*Click)();
        TEdit TMainForm::*Edit;
        const char *Name;
    };
    const Row rows[] = {
        {&TMainForm::SaveAsBtnClick, &TMainForm::SaveAsEdit, "obs"},
        {&TMainForm::EphemBtnClick, &TMainForm::EphemEdit, "gps"},
        {&TMainForm::GloEphemBtnClick, &TMainForm::GloEphemEdit, "glo"},
        {&TMainForm::GalEphemBtnClick, &TMainForm::GalEphemEdit, "gal"},
        {&TMainForm::BeidEphemBtnClick, &TMainForm::BeidEphemEdit, "bds"},
        {&TMainForm::SBASEphemBtnClick, &TMainForm::SBASEphemEdit, "sbas"},
        {&TMainForm::QZSSEphemBtnClick, &TMainForm::QZSSEphemEdit, "qzss"},
        {&TMainForm::SBASBroadBtnClick, &TMainForm::SBASBroadEdit, "broadcast"},
        {&TMainForm::HatanakaCmpBtnClick, &TMainForm::HatanakaCmpEdit, "hatanaka"},
    };
    TFileOverWritten &prompt = *Forms->FileOverWritten;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        for (const Row &other : rows) (Main->*other.Edit).Text = std::string("old-") + other.Name;
        std::string offered;
        Main->SaveDialog1.OnExecute = [&](TFileDialog &dialog) {
            offered = dialog.FileName;
            return false;
        };
        // A cancelled dialog changes no field, and still lets a refused start go ahead.
        prompt.ProceedAfterPrompt = false;
        Focus.clear();
        (Main->*row.Click)();
        EXPECT_EQ(offered, std::string("old-") + row.Name);
        EXPECT_EQ((Main->*row.Edit).Text, std::string("old-") + row.Name);
        EXPECT_TRUE(prompt.ProceedAfterPrompt);
        EXPECT_TRUE(Focus.empty());

        Main->SaveDialog1.OnExecute = [&](TFileDialog &dialog) {
            dialog.FileName = std::string("/chosen/") + row.Name;
            return true;
        };
        prompt.ProceedAfterPrompt = false;
        (Main->*row.Click)();
        EXPECT_TRUE(prompt.ProceedAfterPrompt);
        EXPECT_TRUE(Focused(&Main->ConvertBtn));
        for (const Row &other : rows)
            EXPECT_EQ((Main->*other.Edit).Text,
                      &other == &row ? std::string("/chosen/") + row.Name : std::string("old-") + other.Name);
    }
    // One save dialog for every row: no overwrite question of its own, no default extension.
    EXPECT_FALSE(Main->SaveDialog1.OverwritePrompt);
    EXPECT_TRUE(Main->SaveDialog1.DefaultExt.empty());
    EXPECT_TRUE(Main->SaveDialog1.Title.empty());
    EXPECT_TRUE(Main->OpenDialog1.FileMustExist);
}

TEST_F(MainButtonsTest, EnterInTheSourceFieldValidatesOnce) {
    const std::string source = Root + "/nothing.gps";
    WriteFile(source, "x");
    Main->OpenEdit.Text = source;
    Main->OpenEdit.Modified = true;
    Main->OpenEditKeyDown('A');  // other keys are the edit's
    EXPECT_TRUE(Main->OpenEdit.Modified);
    EXPECT_TRUE(Messages.empty());

    Main->OpenEditKeyDown(EnterKey);
    EXPECT_FALSE(Main->OpenEdit.Modified);
    EXPECT_EQ(Messages.size(), 1u);  // no GPS data in it
    EXPECT_TRUE(Focused(&Main->SaveAsEdit));
    // Leaving the field afterwards without a change validates nothing again.
    Main->ValidateInputFile();
    EXPECT_EQ(Messages.size(), 1u);
}

TEST_F(MainButtonsTest, LeavingAnOutputFieldMakesItsNameAbsolute) {
    const std::string cwd = fs::current_path().string();
    TFileOverWritten &prompt = *Forms->FileOverWritten;
    for (TEdit *edit : {&Main->SaveAsEdit, &Main->EphemEdit, &Main->GloEphemEdit}) {
        edit->Text = "out.asc";
        edit->Modified = true;
        prompt.ProceedAfterPrompt = false;
        Main->SaveAsEditExit(edit);
        EXPECT_EQ(edit->Text, cwd + "/out.asc");
        EXPECT_FALSE(edit->Modified);
        EXPECT_TRUE(prompt.ProceedAfterPrompt);
    }
    // ASCII output with a destination: the Convert check ran.
    EXPECT_TRUE(Main->ConvertBtn.Enabled);

    // Unchanged: nothing at all, not even the Convert check.
    Main->SaveAsEdit.Text.clear();
    Main->ConvertBtn.Enabled = true;
    prompt.ProceedAfterPrompt = false;
    Main->SaveAsEditExit(&Main->SaveAsEdit);
    EXPECT_TRUE(Main->ConvertBtn.Enabled);
    EXPECT_FALSE(prompt.ProceedAfterPrompt);

    // Another field, or none, is not this handler's.
    Main->GalEphemEdit.Text = "rel.15L";
    Main->GalEphemEdit.Modified = true;
    Main->SaveAsEditExit(&Main->GalEphemEdit);
    Main->SaveAsEditExit(nullptr);
    EXPECT_EQ(Main->GalEphemEdit.Text, "rel.15L");

    // Emptied by the user: the Convert check runs and turns the button off.
    Main->SaveAsEdit.Modified = true;
    Main->SaveAsEditExit(&Main->SaveAsEdit);
    EXPECT_FALSE(Main->ConvertBtn.Enabled);
    EXPECT_TRUE(prompt.ProceedAfterPrompt);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(MainButtonsTest, ANameThatCannotBeMadeAbsoluteIsReportedOnce) {
    Main->SaveAsEdit.Text = std::string("bad\0name", 8);
    Main->SaveAsEdit.Modified = true;
    Main->SaveAsEditExit(&Main->SaveAsEdit);
    ASSERT_EQ(Messages.size(), 1u);
    // The NUL shown, not cutting the message short.
    EXPECT_EQ(Messages[0].Text, "Invalid file: bad\\x00name");
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
    EXPECT_TRUE(Focused(&Main->SaveAsEdit, true));
    EXPECT_FALSE(Main->SaveAsEdit.Modified);
    EXPECT_FALSE(Main->ConvertBtn.Enabled);
    // In the window the application goes on.
    EXPECT_FALSE(Forms->App.Terminated);
    Main->SaveAsEditExit(&Main->SaveAsEdit);
    EXPECT_EQ(Messages.size(), 1u);
}

TEST_F(MainButtonsTest, SelectionAndTimeBoxesDriveTheirEditButtons) {
    EXPECT_FALSE(Main->SelectedBtn.Enabled);
    Main->SelectedCBox.Checked = true;
    Main->SelectedCBoxClick();
    EXPECT_TRUE(Main->SelectedBtn.Enabled);
    // The log list is there before the dialog is ever shown.
    EXPECT_TRUE(Forms->LogSelectForm->LogListFilled);
    EXPECT_GT(Forms->LogSelectForm->StringGrid1.GetRowCount(), 1);
    Main->SelectedCBox.Checked = false;
    Main->SelectedCBoxClick();
    EXPECT_FALSE(Main->SelectedBtn.Enabled);

    Main->TimeCBox.Checked = true;
    Main->TimeCBoxClick();
    EXPECT_TRUE(Main->TimeBtn.Enabled);
    Main->TimeCBox.Checked = false;
    Main->TimeCBoxClick();
    EXPECT_FALSE(Main->TimeBtn.Enabled);

    // The time window opens on the whole file, whatever was narrowed before.
    TTimeForm &time = *Forms->TimeForm;
    time.FirstTimeStamp = 1000;
    time.LastTimeStamp = 5000;
    time.StartTime = 2000;
    time.StopTime = 3000;
    Main->TimeBtnClick();
    EXPECT_EQ(time.StartTime, 1000);
    EXPECT_EQ(time.StopTime, 5000);

    Main->SelectedBtnClick();
    Main->NavBtnClick();
    Main->ObsBtnClick();
    Main->AboutBtnClick();
    EXPECT_EQ(Shown, (std::vector<ModalDialog>{ModalDialog::TimeWindow, ModalDialog::LogSelection,
                                               ModalDialog::NavHeader, ModalDialog::ObsHeader, ModalDialog::About}));
}

TEST_F(MainButtonsTest, HelpOpensTheGuideInstalledWithTheProgram) {
    setenv("MELVANE_SHARE_DIR", "/opt/tools/share/melvane4", 1);
    std::string path;
    int context = 0;
    Main->Seams.OpenHelp = [&](const std::string &p, int c) {
        path = p;
        context = c;
    };
    Main->HelpBtnClick();
    EXPECT_EQ(path, "/opt/tools/share/melvane4/Quarlen_Melvane_Help_v1.html");
    EXPECT_EQ(context, 10);
    // The build ships the page beside its tables.
    EXPECT_TRUE(fs::exists(std::string(MELVANE_SHARE_DIR_BUILD) + "/" + HelpFileName));
}

TEST_F(MainButtonsTest, ExitClosesAndDeletesEveryTemporaryBody) {
    struct Body {
        int TMainForm::*Fd;
        std::string TMainForm::*Path;
    };
    const Body bodies[] = {
        {&TMainForm::TempObsFile, &TMainForm::TempObsFileName},
        {&TMainForm::TempGpsNavFile, &TMainForm::TempGpsNavFileName},
        {&TMainForm::TempGalNavFile, &TMainForm::TempGalNavFileName},
        {&TMainForm::TempGloNavFile, &TMainForm::TempGloNavFileName},
        {&TMainForm::TempBeidNavFile, &TMainForm::TempBeidNavFileName},
        {&TMainForm::TempSbasNavFile, &TMainForm::TempSbasNavFileName},
        {&TMainForm::TempQzssNavFile, &TMainForm::TempQzssNavFileName},
        {&TMainForm::TempSbasBroadcastFile, &TMainForm::TempSbasBroadcastFileName},
    };
    int n = 0;
    for (const Body &body : bodies) {
        const std::string path = Root + "/body" + std::to_string(n++) + ".txt";
        Main->*body.Path = path;
        // Every other body is open; the rest were closed already.
        Main->*body.Fd = n % 2 == 0 ? ::open(path.c_str(), O_RDWR | O_CREAT, 0600) : -1;
        if (Main->*body.Fd < 0) WriteFile(path, "left over");
    }
    bool closed = false;
    Main->Seams.CloseMainWindow = [&] { closed = true; };
    Main->ExitBtnClick();
    EXPECT_TRUE(closed);  // the view closes the window, which runs FormClose
    Main->FormClose();
    for (const Body &body : bodies) {
        EXPECT_EQ(Main->*body.Fd, -1);
        EXPECT_FALSE(fs::exists(Main->*body.Path)) << Main->*body.Path;
    }
    EXPECT_TRUE(Forms->App.Terminated);
    EXPECT_EQ(Forms->App.ExitCode, 0);
    // Nothing left to delete: again without a word.
    Main->FormClose();
    EXPECT_TRUE(Messages.empty());
}

TEST_F(MainButtonsTest, ResetReturnsTheWindowToItsStartingState) {
    Main->OpenEdit.Text = "/d/run.gps";
    Main->SaveAsEdit.Text = "/d/run.15O";
    Main->EphemEdit.Text = "/d/run.15N";
    Main->GloEphemEdit.Text = "/d/run.15G";
    Main->HatanakaCmpEdit.Text = "/d/run.15D";
    for (TEdit *edit : {&Main->SaveAsEdit, &Main->EphemEdit, &Main->GloEphemEdit, &Main->HatanakaCmpEdit})
        edit->Enabled = true;
    Main->SelectConvertTo(ConvertToRinex);
    Main->TimeCBox.Enabled = true;
    Main->TimeCBox.Checked = true;
    Main->TimeCBoxClick();
    Main->OpenBtn.Enabled = false;
    Main->CompressCBox.Enabled = false;
    bool stopParsing = true;
    Main->Seams.SetStopParsing = [&](bool stop) { stopParsing = stop; };

    Main->ResetUI();
    EXPECT_EQ(DebugLines.back(), "<TMainForm::ResetUI> Resetting the User Interface");
    EXPECT_TRUE(Main->OpenEdit.Enabled && Main->OpenBtn.Enabled);
    EXPECT_TRUE(Main->OpenEdit.Text.empty());
    EXPECT_EQ(Main->SaveAsLabel.Caption, "        &Destination File:");
    EXPECT_FALSE(Main->SaveAsEdit.Enabled || Main->SaveAsBtn.Enabled);
    EXPECT_TRUE(Main->SaveAsEdit.Text.empty());
    EXPECT_FALSE(Main->EphemEdit.Visible || Main->EphemEdit.Enabled || Main->EphemBtn.Enabled);
    EXPECT_TRUE(Main->EphemEdit.Text.empty());
    EXPECT_FALSE(Main->GloEphemEdit.Enabled);
    EXPECT_FALSE(Main->HatanakaCmpEdit.Enabled || Main->HatanakaCmpBtn.Enabled);
    // The panel is in its ASCII state: the handler ran and, the source being empty, emptied the fields.
    EXPECT_EQ(Main->ConvertToRadio.ItemIndex, ConvertToAscii);
    EXPECT_FALSE(Main->GroupBox1.Visible || Main->GroupBox2.Visible || Main->GroupBox3.Visible);
    EXPECT_FALSE(Main->GloEphemEdit.Visible);
    EXPECT_TRUE(Main->GloEphemEdit.Text.empty());
    EXPECT_TRUE(Main->SelectedCBox.Enabled && Main->SelectedBtn.Enabled);
    EXPECT_FALSE(Main->ConvertBtn.Enabled);
    EXPECT_FALSE(Main->TimeCBox.Enabled || Main->TimeCBox.Checked || Main->TimeBtn.Enabled);
    EXPECT_TRUE(Main->CompressCBox.Enabled && Main->ExpandCBox.Enabled);
    // Where the next source is typed.
    EXPECT_TRUE(Focused(&Main->OpenEdit));
    EXPECT_FALSE(Focused(&Main->OpenBtn));
    EXPECT_FALSE(stopParsing);
}

// ---------------------------------------------------------------- runs in the window

TEST_F(MainButtonsTest, ACancelledPromptDoesNotStopTheNextStart) {
    const std::string source = ChooseCapture("parsing_data.gps");
    if (source.empty()) GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    const std::string existing = Root + "/existing.ASC";
    WriteFile(existing, "keep me");
    Main->SaveAsEdit.Text = existing;
    int prompts = 0;
    Forms->FileOverWritten->OnShowModal = [&](TFileOverWritten &prompt) {
        ++prompts;
        prompt.CancelBtnClick();
    };
    Main->ConvertBtnClick();
    EXPECT_EQ(prompts, 1);
    EXPECT_FALSE(Main->ParseThread);
    EXPECT_EQ(ReadFile(existing), "keep me");

    // A new name typed in without leaving the field: the start asks nothing and converts.
    const std::string fresh = Root + "/fresh.ASC";
    Main->SaveAsEdit.Text = fresh;
    Main->ConvertBtnClick();
    ASSERT_TRUE(Main->ParseThread);
    WaitForRun();
    EXPECT_TRUE(Main->LastRun.Finalised);
    EXPECT_EQ(prompts, 1);
    EXPECT_GT(fs::file_size(fresh), 100000u);
}

// A RINEX output that exists: its prompt offers no append (a second header behind the first
// would make the file unreadable), and the file stays as it was until the run has ended well.
TEST_F(MainButtonsTest, AnExistingRinexFileIsReplacedWholeAtTheEnd) {
    ChooseRinexOutput(true);
    const std::string observation = Main->SaveAsEdit.Text;
    ASSERT_EQ(observation, Root + "/rinex.15O");
    WriteFile(observation, "old");
    std::vector<bool> appendOffered;
    void (TFileOverWritten::*answer)() = &TFileOverWritten::NoBtnClick;
    Forms->FileOverWritten->OnShowModal = [&](TFileOverWritten &prompt) {
        appendOffered.push_back(prompt.NoBtn.Visible);
        (prompt.*answer)();
    };
    // "No" cannot be chosen: no answer, no run.
    Main->ConvertBtnClick();
    EXPECT_FALSE(Main->ParseThread);
    EXPECT_EQ(ReadFile(observation), "old");

    answer = &TFileOverWritten::YesBtnClick;
    WorkerGate gate;
    Main->Seams.AfterWorkerHandOver = gate.Hook();
    Main->ConvertBtnClick();
    ASSERT_TRUE(Main->ParseThread);
    gate.WaitUntilHeld();
    EXPECT_EQ(ReadFile(observation), "old");
    gate.Release();
    WaitForRun();
    EXPECT_TRUE(Main->LastRun.Finalised);
    EXPECT_EQ(ReadFile(observation).find("OBSERVATION DATA"), 20u);
    EXPECT_EQ(appendOffered, (std::vector<bool>{false, false}));
    for (const auto &entry : fs::directory_iterator(Root))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    EXPECT_TRUE(Messages.empty());
}

// An output that cannot take its name at the end (a folder was put in its place meanwhile):
// the message says so, and every output is as it was, the observation file renamed before it
// given back.
TEST_F(MainButtonsTest, AnOutputThatCannotTakeItsNameLeavesEveryOutputAsItWas) {
    ChooseRinexOutput(true);
    const std::string observation = Main->SaveAsEdit.Text;
    const std::string navigation = Main->EphemEdit.Text;
    WriteFile(observation, "older observations");
    WriteFile(navigation, "older navigation");
    Forms->FileOverWritten->OnShowModal = [](TFileOverWritten &prompt) { prompt.YesBtnClick(); };
    WorkerGate gate;
    Main->Seams.AfterWorkerHandOver = gate.Hook();
    Main->ConvertBtnClick();
    ASSERT_TRUE(Main->ParseThread);
    gate.WaitUntilHeld();
    fs::remove(navigation);
    fs::create_directories(navigation + "/inside");
    gate.Release();
    WaitForRun();
    EXPECT_EQ(Main->LastRun.Status, ExitStatus::Output);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "Cannot replace " + navigation + ": Is a directory");
    EXPECT_EQ(ReadFile(observation), "older observations");
    EXPECT_TRUE(fs::is_directory(navigation + "/inside"));
    for (const auto &entry : fs::directory_iterator(Root)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "rinex.gps" || name == "rinex.15O" || name == "rinex.15N" || name == "config" ||
                    name == "data" || name.rfind("melvane-unknown-", 0) == 0)
            << name;
    }
}

// A file the user made read-only is refused as it always was: no prompt asks about it, and
// the start stops before anything is written.
TEST_F(MainButtonsTest, AReadOnlyOutputIsRefusedWithoutAPrompt) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write a read-only file; run unprivileged in CI";
    ChooseRinexOutput(true);
    const std::string navigation = Main->EphemEdit.Text;
    WriteFile(navigation, "older navigation");
    fs::permissions(navigation, fs::perms(0444));
    int prompts = 0;
    Forms->FileOverWritten->OnShowModal = [&](TFileOverWritten &prompt) {
        ++prompts;
        prompt.YesBtnClick();
    };
    Main->ConvertBtnClick();
    EXPECT_FALSE(Main->ParseThread);
    EXPECT_EQ(prompts, 0);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "Error opening " + navigation + "\nPermission denied");
    EXPECT_EQ(ReadFile(navigation), "older navigation");
    EXPECT_FALSE(fs::exists(Main->SaveAsEdit.Text));
}

// What has an output's name and is no regular file is asked nothing about: a folder or a socket
// is refused at once, saying what it is, with the focus in the field at fault (Enter does not
// bring the question back); a device is written as it is, as the console writes it.
TEST_F(MainButtonsTest, AnOutputThatIsNoRegularFileIsAskedNothingAbout) {
    ChooseRinexOutput(true);
    fs::create_directories(Root + "/folder");
    ASSERT_EQ(MakeSocketAt(Root + "/socket"), 0);
    fs::create_symlink("/dev/null", Root + "/null");
    fs::create_symlink("/dev/full", Root + "/full");
    int prompts = 0;
    Forms->FileOverWritten->OnShowModal = [&](TFileOverWritten &prompt) {
        ++prompts;
        prompt.YesBtnClick();
    };
    const struct Case {
        int Output;
        TEdit TMainForm::*Field;
        const char *Name;
        std::string Message;  // empty: the run ends well
    } cases[] = {
        {ConvertToAscii, &TMainForm::SaveAsEdit, "folder", "is a folder, not a regular file"},
        {ConvertToRinex, &TMainForm::SaveAsEdit, "folder", "is a folder, not a regular file"},
        {ConvertToRinex, &TMainForm::GloEphemEdit, "folder", "is a folder, not a regular file"},
        {ConvertToAscii, &TMainForm::SaveAsEdit, "socket", "is a socket, not a regular file"},
        {ConvertToRinex, &TMainForm::EphemEdit, "socket", "is a socket, not a regular file"},
        {ConvertToAscii, &TMainForm::SaveAsEdit, "null", ""},
        {ConvertToRinex, &TMainForm::EphemEdit, "null", ""},
        {ConvertToAscii, &TMainForm::SaveAsEdit, "full", "No space left on device"},
    };
    for (const Case &c : cases) {
        const std::string path = Root + "/" + c.Name;
        SCOPED_TRACE(std::string(c.Output == ConvertToRinex ? "RINEX " : "ASCII ") + c.Name);
        Main->SelectConvertTo(c.Output);
        Main->SaveAsEdit.Text = Root + (c.Output == ConvertToRinex ? "/rinex.15O" : "/rinex.ASC");
        Main->EphemEdit.Text = Root + "/rinex.15N";
        Main->GloEphemEdit.Text = Root + "/rinex.15G";
        (Main->*c.Field).Text = path;
        prompts = 0;
        Messages.clear();
        Focus.clear();
        Main->ConvertBtnClick();
        WaitForRun();
        EXPECT_EQ(prompts, 0);
        if (c.Message.empty()) {
            EXPECT_TRUE(Messages.empty()) << Messages.front().Text;
            EXPECT_TRUE(Main->LastRun.Finalised);
        } else if (std::string(c.Name) == "full") {
            ASSERT_EQ(Messages.size(), 1u);
            EXPECT_EQ(Messages[0].Text, "Error writing " + path + ": " + c.Message);
        } else {
            EXPECT_FALSE(Main->ParseThread);
            ASSERT_EQ(Messages.size(), 1u);
            EXPECT_EQ(Messages[0].Text, "Error opening " + path + "\n" + path + " " + c.Message);
            ASSERT_FALSE(Focus.empty());
            EXPECT_EQ(Focus.back().Control, &(Main->*c.Field));
            EXPECT_TRUE(Focus.back().SelectAll);
        }
        EXPECT_TRUE(fs::is_directory(Root + "/folder"));
        EXPECT_TRUE(fs::is_socket(Root + "/socket"));
        for (const char *link : {"null", "full"}) EXPECT_TRUE(fs::is_symlink(Root + "/" + link));
        for (const auto &entry : fs::directory_iterator(Root))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

// A FIFO at an output's name that no program reads would hold the window's only thread in the
// open until one came: the start is refused at once instead, saying so, with the focus in the
// field, and nothing is made. Once a reader is there, the same start writes into it (a RINEX
// file whole, at the end). Should a start wait all the same, a reader comes late and lets it
// go, so that the test fails rather than hangs.
TEST_F(MainButtonsTest, AFifoThatNoProgramReadsIsRefusedAtOnceAndTheWindowGoesOn) {
    ChooseRinexOutput(true);
    const std::string pipe = Root + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    int prompts = 0;
    Forms->FileOverWritten->OnShowModal = [&](TFileOverWritten &prompt) {
        ++prompts;
        prompt.YesBtnClick();
    };
    for (const int output : {ConvertToAscii, ConvertToRinex}) {
        SCOPED_TRACE(output == ConvertToRinex ? "RINEX" : "ASCII");
        Main->SelectConvertTo(output);
        Main->SaveAsEdit.Text = pipe;
        prompts = 0;
        Messages.clear();
        Focus.clear();
        EXPECT_FALSE(ConvertWithALateReader(pipe)) << "the start waited for a reader";
        EXPECT_EQ(prompts, 0);
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, "Error opening " + pipe + "\n" + pipe +
                                        " is a FIFO that no program reads; start its reader, then convert again");
        ASSERT_FALSE(Focus.empty());
        EXPECT_EQ(Focus.back().Control, &Main->SaveAsEdit);
        EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
        for (const auto &entry : fs::directory_iterator(Root)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.front() != '.' && name.rfind("melvane-stream-", 0) != 0) << name;
        }

        // With its reader there, the window's next start writes into it.
        Messages.clear();
        const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
        Main->ConvertBtnClick();
        ASSERT_TRUE(Main->ParseThread);
        std::string read;
        std::thread reading([&] { read = ReadToEnd(reader); });
        WaitForRun();
        reading.join();
        EXPECT_TRUE(Main->LastRun.Finalised);
        EXPECT_TRUE(Messages.empty()) << Messages.front().Text;
        EXPECT_EQ(read.substr(0, 9), output == ConvertToRinex ? "     3.02" : "#BESTPOSA");
    }
}

// Every refusal that needs no question comes before any question: with a file at one output's
// name and, at a later output's, a folder, a socket or a FIFO that no program reads, the start is
// refused at once, no one is asked about the file, and it stays as it was. With the later output
// free, the question comes, and a Cancel there leaves everything as it was too.
TEST_F(MainButtonsTest, EveryOutputIsLookedAtBeforeAnyQuestion) {
    ChooseRinexOutput(true);
    const std::string observation = Main->SaveAsEdit.Text;
    WriteFile(observation, "older observations");
    std::vector<std::string> asked;
    Forms->FileOverWritten->OnShowModal = [&](TFileOverWritten &prompt) {
        asked.push_back(prompt.TextMemo.Text);
        prompt.CancelBtnClick();
    };
    const std::string folder = Root + "/folder.15G";
    const std::string socket = Root + "/socket.15G";
    const std::string pipe = Root + "/pipe.15G";
    fs::create_directory(folder);
    ASSERT_EQ(MakeSocketAt(socket), 0);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct Case {
        std::string Name;
        std::string Reason;  // empty: nothing refuses the start, and the question comes
    } cases[] = {
        {folder, folder + " is a folder, not a regular file"},
        {socket, socket + " is a socket, not a regular file"},
        {pipe, pipe + " is a FIFO that no program reads; start its reader, then convert again"},
        {Root + "/free.15G", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Main->GloEphemEdit.Text = c.Name;
        asked.clear();
        Messages.clear();
        Focus.clear();
        EXPECT_FALSE(ConvertWithALateReader(pipe)) << "the start waited for a reader";
        EXPECT_FALSE(Main->ParseThread);
        if (c.Reason.empty()) {
            EXPECT_EQ(asked, std::vector<std::string>{OverwritePromptText(observation, false)});
            EXPECT_TRUE(Messages.empty());
        } else {
            EXPECT_TRUE(asked.empty());
            ASSERT_EQ(Messages.size(), 1u);
            EXPECT_EQ(Messages[0].Text, "Error opening " + c.Name + "\n" + c.Reason);
            ASSERT_FALSE(Focus.empty());
            EXPECT_EQ(Focus.back().Control, &Main->GloEphemEdit);
        }
        EXPECT_EQ(ReadFile(observation), "older observations");
        EXPECT_FALSE(fs::exists(Root + "/free.15G"));
        for (const auto &entry : fs::directory_iterator(Root))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

// A source whose output does not fit in a pipe, chosen in folder with the output kind: for ASCII
// output, 3000 position logs (about 600 KB written); for RINEX, 1500 epochs of one satellite (an
// observation file of about 150 KB), with the default names beside it.
void ChooseSourceThatFillsAPipe(TMainForm &main, const std::string &folder, int output) {
    using namespace conversion;
    fs::create_directories(folder);
    Bytes logs = LongFrame(42, BestPosBody(), {1834, 259200000});
    for (std::uint32_t i = 0; i < (output == ConvertToRinex ? 1500u : 3000u); ++i)
        logs = Cat(std::move(logs), output == ConvertToRinex
                                        ? LongFrame(43, RangeBody({TestObservation{}}), {1834, 259200000 + 1000 * i})
                                        : LongFrame(42, BestPosBody(), {1834, 259200000 + 1000 * i}));
    const std::string source = folder + "/big.gps";
    std::ofstream(source, std::ios::binary) << ToText(logs);
    main.OpenEdit.Text = source;
    main.OpenEdit.Modified = true;
    ASSERT_EQ(main.ValidateInputFile(), ExitStatus::Success);
    main.SelectConvertTo(output);
}

// A FIFO at an output's name whose reader opened it and reads nothing (a pager nobody scrolls)
// holds no thread of the window's: the window's loop goes on running what is posted to it while
// the reader holds the pipe full, in the middle of an ASCII run (its worker writes) and at the
// end of a RINEX run (the observation file delivered whole on a thread of its own). Cancel then
// ends the run at once as a cancelled one: the stream keeps what it took, and the file outputs
// take their names as a cancelled run's do. Closing the window ends it as a close does: every
// file output as it was, the line on stderr, status 5. Should the window wait all the same, a
// reader comes late and drains the pipe, so that the test fails rather than hangs.
TEST_F(MainButtonsTest, AReaderThatHoldsAStreamHoldsNoThreadOfTheWindow) {
    struct Case {
        const char *Name;
        int Output;
        bool Close;
    };
    const Case cases[] = {
        {"ascii-cancel", ConvertToAscii, false},
        {"ascii-close", ConvertToAscii, true},
        {"rinex-cancel", ConvertToRinex, false},
        {"rinex-close", ConvertToRinex, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string folder = Root + "/" + c.Name;
        ChooseSourceThatFillsAPipe(*Main, folder, c.Output);
        if (HasFatalFailure()) return;
        const std::string pipe = folder + "/pipe";
        HeldFifo fifo(pipe);
        ASSERT_TRUE(fifo.Made && fifo.Holder.IsOpen());
        HoldingReader &holder = fifo.Holder;
        Main->SaveAsEdit.Text = pipe;
        const std::string navigation = Main->EphemEdit.Text;
        BufferConsole console;
        Main->ConsoleOut = &console;
        bool acted = false;
        int turnsWhileHeld = 0;
        // One turn of the window's loop: what is posted runs; once the reader holds the pipe full,
        // the loop turns on a while, then the user acts.
        const auto turn = [&] {
            MainLoop::Instance().ProcessMessages(false);
            if (acted || !holder.Full()) return;
            if (++turnsWhileHeld < 20) return;
            acted = true;
            if (c.Close)
                Main->ExitBtnClick();
            else
                Forms->ProgressForm->CancelBtnClick();
        };
        Main->Seams.WhileWaiting = [&](const std::function<bool()> &ended) {
            while (!ended()) {
                turn();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        Main->ConvertBtnClick();
        ASSERT_TRUE(Main->RunInProgress());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Main->RunInProgress() && std::chrono::steady_clock::now() < deadline) {
            turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(Main->RunInProgress());
        EXPECT_FALSE(fifo.Rescuer.Came()) << "the window waited for the reader";
        EXPECT_TRUE(acted);
        EXPECT_GE(turnsWhileHeld, 20);
        EXPECT_TRUE(Messages.empty()) << Messages.front().Text;
        EXPECT_EQ(Main->LastRun.Status, ExitStatus::Cancelled);
        EXPECT_EQ(Main->LastRun.Interrupted, c.Close);
        // What the stream took, from its start.
        const std::string held = holder.Held();
        EXPECT_EQ(held.substr(0, 9), c.Output == ConvertToRinex ? "     3.02" : "#BESTPOSA");
        if (c.Close) {
            EXPECT_TRUE(Forms->App.Terminated);
            EXPECT_EQ(Forms->App.ExitCode, static_cast<int>(ExitStatus::Cancelled));
            EXPECT_EQ(console.Err, InterruptedRunText);
        } else {
            EXPECT_FALSE(Forms->App.Terminated);
            EXPECT_TRUE(console.Err.empty()) << console.Err;
        }
        // A RINEX run's navigation file is new: it is there after a Cancel, not after a close.
        if (c.Output == ConvertToRinex) {
            EXPECT_EQ(fs::exists(navigation), !c.Close);
        }
        // Nothing of the run is left beside the outputs or in the scratch folder.
        for (const auto &entry : fs::directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        for (const auto &entry : fs::directory_iterator(Root))
            EXPECT_NE(entry.path().filename().string().rfind("melvane-stream-", 0), 0u) << entry.path();
        Main->Seams.WhileWaiting = nullptr;
        Main->ConsoleOut = nullptr;
        Forms->App.Terminated = false;
        Forms->App.ExitCode = 0;
    }
}

// The progress window's counts of an ASCII run into a FIFO whose reader holds it, and then reads
// a little: the fields agree with the per-log list as the run goes, the logs read as soon as they
// are read and the logs written as the stream takes them, while the worker waits on the reader;
// after Cancel both count the whole logs that the reader got, and not the one cut in the middle.
TEST_F(MainButtonsTest, TheCountsOfARunIntoAHeldStreamAreTheLogsItTook) {
    const std::string folder = Root + "/counts";
    ChooseSourceThatFillsAPipe(*Main, folder, ConvertToAscii);
    if (HasFatalFailure()) return;
    const std::string pipe = folder + "/pipe";
    HeldFifo fifo(pipe);
    ASSERT_TRUE(fifo.Made && fifo.Holder.IsOpen());
    Main->SaveAsEdit.Text = pipe;
    const TProgressForm &progress = *Forms->ProgressForm;
    // The sum of a column of the per-log list (1: read, 2: written).
    const auto listed = [&progress](int column) {
        long long sum = 0;
        const TStringGrid &grid = progress.LogSummaryStringGrid;
        for (int row = 1; row < grid.GetRowCount(); ++row) sum += std::atoll(grid.Cell(column, row).c_str());
        return sum;
    };
    const auto field = [](const TEdit &edit) { return std::atoll(edit.Text.c_str()); };
    const auto agree = [&] {
        return field(progress.TotalReadEdit) == listed(1) && field(progress.TotalWrittenEdit) == listed(2);
    };
    // Turns the window's loop until shown() holds, for ten seconds at most.
    const auto turnUntil = [](const std::function<bool()> &shown) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!shown() && std::chrono::steady_clock::now() < deadline) {
            MainLoop::Instance().ProcessMessages(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return shown();
    };
    const auto said = [&] {
        return "fields read " + progress.TotalReadEdit.Text + ", written " + progress.TotalWrittenEdit.Text +
               "; list read " + std::to_string(listed(1)) + ", written " + std::to_string(listed(2));
    };
    Main->ConvertBtnClick();
    ASSERT_TRUE(Main->RunInProgress());
    // The reader holds the pipe full: the logs of the hand-over are read, those the pipe took
    // written.
    EXPECT_TRUE(turnUntil([&] { return fifo.Holder.Full() && listed(1) > 1 && listed(2) > 0 && agree(); })) << said();
    // The reader reads what the pipe holds: the stream takes more, and the fields show it.
    const long long before = field(progress.TotalWrittenEdit);
    std::string got = fifo.Holder.Held();
    EXPECT_FALSE(got.empty());
    EXPECT_TRUE(turnUntil([&] { return field(progress.TotalWrittenEdit) > before && agree(); })) << said();
    EXPECT_TRUE(Main->RunInProgress());
    Forms->ProgressForm->CancelBtnClick();
    EXPECT_TRUE(turnUntil([&] { return !Main->RunInProgress(); }));
    ASSERT_FALSE(Main->RunInProgress());
    EXPECT_FALSE(fifo.Rescuer.Came()) << "the window waited for the reader";
    EXPECT_EQ(Main->LastRun.Status, ExitStatus::Cancelled);
    EXPECT_TRUE(Messages.empty()) << Messages.front().Text;
    got += fifo.Holder.Held();
    ASSERT_EQ(got.substr(0, 9), "#BESTPOSA");
    long long whole = 0;
    for (std::size_t at = 0; (at = got.find("\r\n", at)) != std::string::npos; at += 2) ++whole;
    EXPECT_GT(whole, before);
    EXPECT_EQ(Main->LastRun.Counters.AsciiWritten, whole);
    EXPECT_EQ(field(progress.TotalWrittenEdit), whole) << said();
    EXPECT_EQ(field(progress.ASCIIWrittenEdit), whole);
    EXPECT_EQ(listed(2), whole);
    EXPECT_EQ(field(progress.TotalReadEdit), listed(1));
}

// A stream whose reader has gone ends a window run with a write error: the box says it, the
// progress window says it in place of its progress, the run's status is the output's, and (for a
// RINEX file, delivered at the end) no file output of the run takes its name.
TEST_F(MainButtonsTest, AStreamWhoseReaderHasGoneEndsTheWindowRunWithAWriteError) {
    // As the program does: a write to a pipe without a reader is an error, not the end.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    for (const int output : {ConvertToAscii, ConvertToRinex}) {
        SCOPED_TRACE(output == ConvertToRinex ? "RINEX" : "ASCII");
        const std::string folder = Root + (output == ConvertToRinex ? "/rinex" : "/ascii");
        ChooseSourceThatFillsAPipe(*Main, folder, output);
        if (HasFatalFailure()) return;
        const std::string pipe = folder + "/pipe";
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        Main->SaveAsEdit.Text = pipe;
        const std::string navigation = Main->EphemEdit.Text;
        Messages.clear();
        HoldingReader reader(pipe);
        ASSERT_TRUE(reader.IsOpen());
        Main->ConvertBtnClick();
        ASSERT_TRUE(Main->RunInProgress());
        // Gone before the first write.
        reader.Leave();
        WaitForRun();
        EXPECT_FALSE(Main->LastRun.Finalised);
        EXPECT_EQ(Main->LastRun.Status, ExitStatus::Output);
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, "Error writing " + pipe + ": Broken pipe");
        EXPECT_EQ(Forms->ProgressForm->ProgressBarLabel.Caption, "Error writing pipe: Broken pipe");
        if (output == ConvertToRinex) {
            EXPECT_FALSE(fs::exists(navigation));
        }
        for (const auto &entry : fs::directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
    std::signal(SIGPIPE, previous);
}

// A source without range logs: the run ends well with its navigation files, an observation
// file of its name stays as it was, and the progress window says why in its finished state.
TEST_F(MainButtonsTest, ARunWithoutObservationsLeavesTheObservationFileAndSaysSo) {
    ChooseRinexOutput();
    const std::string observation = Main->SaveAsEdit.Text;
    WriteFile(observation, "old");
    Forms->FileOverWritten->OnShowModal = [](TFileOverWritten &prompt) { prompt.YesBtnClick(); };
    Main->ConvertBtnClick();
    WaitForRun();
    EXPECT_TRUE(Main->LastRun.Finalised);
    EXPECT_EQ(Main->LastRun.Status, ExitStatus::Success);
    EXPECT_EQ(ReadFile(observation), "old");
    EXPECT_EQ(ReadFile(Main->EphemEdit.Text).substr(0, 21), "     3.02           N");
    EXPECT_EQ(Forms->ProgressForm->ProgressBarLabel.Caption,
              "rinex.15O not written: no range log gave an observation epoch");
    EXPECT_TRUE(Messages.empty());
    // The next run shows its progress again.
    ChooseRinexOutput(true);
    Main->ConvertBtnClick();
    WaitForRun();
    EXPECT_EQ(Forms->ProgressForm->ProgressBarLabel.Caption, "% Complete");
    EXPECT_EQ(ReadFile(observation).find("OBSERVATION DATA"), 20u);
}

// Two outputs of one start named alike would be written over each other: the start stops at
// the second, and no file of the start is left.
TEST_F(MainButtonsTest, TwoOutputsOfOneStartCannotShareAFile) {
    ChooseRinexOutput();
    const std::string shared = Root + "/both.nav";
    Main->GloEphemEdit.Text = shared;
    for (const char *first : {"EphemEdit", "SaveAsEdit"}) {
        SCOPED_TRACE(first);
        (std::string(first) == "EphemEdit" ? Main->EphemEdit : Main->SaveAsEdit).Text = shared;
        Messages.clear();
        Main->ConvertBtnClick();
        EXPECT_FALSE(Main->ParseThread);
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, "Error opening " + shared + "\nThe file is another output of this run");
        EXPECT_FALSE(fs::exists(shared));
        Main->EphemEdit.Text = Root + "/rinex.15N";
        Main->SaveAsEdit.Text = Root + "/rinex.15O";
    }
    for (const auto &entry : fs::directory_iterator(Root)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "rinex.gps" || name == "config" || name == "data" || name.rfind("melvane-unknown-", 0) == 0)
            << name;
    }
}

// A start refused at any of its outputs, the first, one in the middle or the last (at its name,
// or where its body goes beside it), has let go of everything it took when its box comes up: the
// source, the scratch file, every output and body, so that the folder is as it was; the focus
// goes to the field at fault only after the box.
TEST_F(MainButtonsTest, ARefusedStartHoldsNothingOnceItsBoxIsUp) {
    ChooseRinexOutput(true);
    const struct Case {
        const char *Name;
        TEdit TMainForm::*Field;
        bool Body;  // a folder where the output's body goes, not at its name
    } cases[] = {
        {"the destination", &TMainForm::SaveAsEdit, false},
        {"a navigation file in the middle", &TMainForm::GloEphemEdit, false},
        {"the last output", &TMainForm::SBASEphemEdit, false},
        {"where the last output's body goes", &TMainForm::SBASEphemEdit, true},
    };
    const auto names = [this] {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(Root)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string name = (Main->*c.Field).Text;
        const std::string obstacle = c.Body ? Root + "/." + fs::path(name).filename().string() + ".body" : name;
        fs::create_directory(obstacle);
        const std::vector<std::string> before = names();
        std::vector<std::string> shown, duringTheBox;
        bool held = true;
        std::size_t focusDuringTheBox = 0;
        SetMessageBoxHandler([&](const std::string &text, const std::string &, MessageIcon) {
            shown.push_back(text);
            duringTheBox = names();
            held = Main->InputFile >= 0 || Main->OutputFile >= 0 || Main->UnknownBytesFile >= 0 ||
                   !Main->UnknownBytesFileName.empty() ||
                   std::any_of(Main->StagedOutputs.begin(), Main->StagedOutputs.end(),
                               [](const StagedOutput &output) { return output.IsOpen(); });
            focusDuringTheBox = Focus.size();
        });
        Focus.clear();
        Main->ConvertBtnClick();
        EXPECT_FALSE(Main->ParseThread);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind("Error opening " + name + "\n" + obstacle + " is a folder", 0), 0u) << shown[0];
        EXPECT_FALSE(held);
        EXPECT_EQ(duringTheBox, before);
        EXPECT_EQ(focusDuringTheBox, 0u);
        ASSERT_EQ(Focus.size(), 1u);
        EXPECT_EQ(Focus[0].Control, &(Main->*c.Field));
        EXPECT_TRUE(Focus[0].SelectAll);
        fs::remove(obstacle);
    }
}

// Each output of a RINEX start is held under the names the rest of the program knows it by:
// its field, its final file and its temporary body all name that output, by its own letter.
TEST_F(MainButtonsTest, EachOutputOfAStartIsHeldUnderItsOwnNames) {
    struct Output {
        TEdit TMainForm::*Field;
        int TMainForm::*Final;
        std::string TMainForm::*FinalName;
        int TMainForm::*Temp;
        std::string TMainForm::*TempName;
        const char *Name;
    };
    using M = TMainForm;
    // clang-format off
    const Output outputs[] = {
        {&M::SaveAsEdit, &M::OutputFile, &M::OutputFileName, &M::TempObsFile, &M::TempObsFileName, "rinex.15O"},
        {&M::EphemEdit, &M::GpsNavFile, &M::GpsNavFileName, &M::TempGpsNavFile, &M::TempGpsNavFileName, "rinex.15N"},
        {&M::GloEphemEdit, &M::GloNavFile, &M::GloNavFileName, &M::TempGloNavFile, &M::TempGloNavFileName, "rinex.15G"},
        {&M::GalEphemEdit, &M::GalNavFile, &M::GalNavFileName, &M::TempGalNavFile, &M::TempGalNavFileName, "rinex.15L"},
        {&M::BeidEphemEdit, &M::BeidNavFile, &M::BeidNavFileName, &M::TempBeidNavFile, &M::TempBeidNavFileName, "rinex.15C"},
        {&M::QZSSEphemEdit, &M::QzssNavFile, &M::QzssNavFileName, &M::TempQzssNavFile, &M::TempQzssNavFileName, "rinex.15J"},
        {&M::SBASEphemEdit, &M::SbasNavFile, &M::SbasNavFileName, &M::TempSbasNavFile, &M::TempSbasNavFileName, "rinex.15H"},
        {&M::SBASBroadEdit, &M::SbasBroadcastFile, &M::SbasBroadcastFileName, &M::TempSbasBroadcastFile,
         &M::TempSbasBroadcastFileName, "rinex.15B"},
    };
    // clang-format on
    const auto opened = [](int fd) {
        std::error_code ec;
        return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).filename().string();
    };
    ChooseRinexOutput(true);
    Main->SetSBASBroadChecked(true);
    WorkerGate gate;
    Main->Seams.AfterWorkerHandOver = gate.Hook();
    Main->ConvertBtnClick();
    ASSERT_TRUE(Main->ParseThread);
    gate.WaitUntilHeld();
    for (const Output &output : outputs) {
        SCOPED_TRACE(output.Name);
        const std::string path = Root + "/" + output.Name;
        EXPECT_EQ((Main->*output.Field).Text, path);
        EXPECT_EQ(Main->*output.FinalName, path);
        // Written beside it until the end of the run, the body too.
        EXPECT_EQ(opened(Main->*output.Final), "." + std::string(output.Name) + ".part");
        EXPECT_EQ(opened(Main->*output.Temp), "." + std::string(output.Name) + ".body");
        EXPECT_EQ(Main->*output.TempName, Root + "/." + output.Name + ".body");
    }
    gate.Release();
    WaitForRun();
    EXPECT_TRUE(Main->LastRun.Finalised);
    for (const Output &output : outputs) EXPECT_TRUE(fs::exists(Root + "/" + output.Name)) << output.Name;
}

TEST_F(MainButtonsTest, ConvertStaysOffUntilTheEndOfTheRunAndOkWaitsForIt) {
    const std::string source = ChooseCapture("t1_rcvr1_range.gps");
    if (source.empty()) GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    const std::string destination = Root + "/run.ASC";
    Main->SaveAsEdit.Text = destination;
    Main->UpdateConvertButton();
    ASSERT_TRUE(Main->ConvertBtn.Enabled);
    WorkerGate gate;
    Main->Seams.AfterWorkerHandOver = gate.Hook();
    std::vector<std::string> events;
    Main->Seams.ResetUI = [&] {
        events.push_back(Main->RunInProgress() ? "reset during the run" : "reset");
        Main->ResetUI();
    };

    Main->ConvertBtnClick();
    ASSERT_TRUE(Main->RunInProgress());
    gate.WaitUntilHeld();
    EXPECT_FALSE(Main->ConvertBtn.Enabled);
    EXPECT_FALSE(Main->OpenEdit.Enabled || Main->OpenBtn.Enabled);
    // Leaving a changed output field during the run keeps the button off.
    Main->SaveAsEdit.Text = Root + "/other.ASC";
    Main->SaveAsEdit.Modified = true;
    Main->SaveAsEditExit(&Main->SaveAsEdit);
    EXPECT_FALSE(Main->ConvertBtn.Enabled);
    // A second start is refused while the first runs.
    Main->ConvertBtnClick();
    EXPECT_FALSE(fs::exists(Root + "/other.ASC"));

    // OK during the run: the run stops, ends with what it read, then the window resets.
    TProgressForm &progress = *Forms->ProgressForm;
    progress.OKBtnClick();
    EXPECT_FALSE(progress.Visible);
    EXPECT_EQ(events, std::vector<std::string>{"reset during the run"});
    EXPECT_EQ(Main->OpenEdit.Text, source);  // not reset yet
    gate.Release();
    WaitForRun();
    EXPECT_FALSE(Main->RunInProgress());
    EXPECT_TRUE(Main->OpenEdit.Text.empty());  // reset after the end
    EXPECT_TRUE(Main->OpenEdit.Enabled && Main->OpenBtn.Enabled);
    EXPECT_FALSE(Main->ConvertBtn.Enabled);  // nothing to convert any more
    EXPECT_EQ(Main->StartedRun.Destination, destination);
    // The first hand-over's blocks were written, and nothing after them.
    const auto written = fs::file_size(destination);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, fs::file_size(source));
    EXPECT_EQ(std::count(DebugLines.begin(), DebugLines.end(), "<TMainForm::ResetUI> Resetting the User Interface"), 1);
}

TEST_F(MainButtonsTest, LogMarksChangedDuringARunApplyToTheRestOfIt) {
    const std::string source = ChooseCapture("t1_rcvr1_range.gps");
    if (source.empty()) GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    Main->SaveAsEdit.Text = Root + "/marked.ASC";
    Main->SelectedCBox.Checked = true;
    Main->SelectedCBoxClick();
    TLogSelectForm &selection = *Forms->LogSelectForm;
    selection.ASCIIBtnClick();
    selection.BinaryBtnClick();
    WorkerGate gate;
    Main->Seams.AfterWorkerHandOver = gate.Hook();
    Main->ConvertBtnClick();
    gate.WaitUntilHeld();
    const ConversionCounters atHold = Main->Stats;
    EXPECT_GT(atHold.AsciiWritten, 0);
    // Every mark cleared in the dialog while the run waits: nothing more is written.
    selection.ClearBtnClick();
    gate.Release();
    WaitForRun();
    EXPECT_TRUE(Main->LastRun.Finalised);
    EXPECT_GT(Main->Stats.BinaryRead, atHold.BinaryRead);
    EXPECT_EQ(Main->Stats.AsciiWritten, atHold.AsciiWritten);
}

TEST_F(MainButtonsTest, AFinishedRunGivesTheButtonBack) {
    const std::string source = ChooseCapture("parsing_data.gps");
    if (source.empty()) GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    Main->SaveAsEdit.Text = Root + "/done.ASC";
    Main->ConvertBtnClick();
    EXPECT_FALSE(Main->ConvertBtn.Enabled);
    WaitForRun();
    EXPECT_TRUE(Main->LastRun.Finalised);
    EXPECT_TRUE(Main->ConvertBtn.Enabled);
    EXPECT_EQ(Main->OpenEdit.Text, source);  // a finished run leaves the window as it is
}

// Closing the window during a run is an interruption, as a signal is, not a Cancel: the run
// is stopped and waited for, every existing output stays byte for byte as it was, no new one
// is made, nothing of the run is left beside them, and the program ends with status 5.
TEST_F(MainButtonsTest, ClosingTheWindowDuringARunLeavesEveryOutputAsItWas) {
    const std::string capture = Capture("t1_rcvr1_range.gps");
    if (capture.empty()) GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    struct Case {
        const char *Name;
        int Output;
        // The outputs that exist before the run, by their fields.
        std::vector<TEdit TMainForm::*> Existing;
    };
    const Case cases[] = {
        {"ascii", ConvertToAscii, {&TMainForm::SaveAsEdit}},
        {"binary", ConvertToBinary, {&TMainForm::SaveAsEdit}},
        // The observation and GPS navigation files exist; the other files of the version do not.
        {"rinex", ConvertToRinex, {&TMainForm::SaveAsEdit, &TMainForm::EphemEdit}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string folder = Root + "/" + c.Name;
        ASSERT_TRUE(ChooseSourceIn(folder, capture, c.Output));
        // Old outputs of another run, bytes that no conversion writes.
        std::vector<std::pair<std::string, std::string>> old;
        for (TEdit TMainForm::*field : c.Existing) {
            const std::string path = (Main->*field).Text;
            ASSERT_EQ(fs::path(path).parent_path().string(), folder);
            old.emplace_back(path, std::string("old output\0\r\n", 13) + path);
            WriteFile(path, old.back().second);
        }
        const std::vector<std::string> before = FolderContents(folder);
        Forms->FileOverWritten->OnShowModal = [](TFileOverWritten &prompt) { prompt.YesBtnClick(); };
        BufferConsole console;
        Main->ConsoleOut = &console;
        WorkerGate gate;
        Main->Seams.AfterWorkerHandOver = gate.Hook();

        Main->ConvertBtnClick();
        ASSERT_TRUE(Main->RunInProgress());
        gate.WaitUntilHeld();
        // The run has written what its first blocks gave, beside the old files.
        EXPECT_GT(Main->Stats.AsciiWritten + Main->Stats.BinaryWritten + Main->Stats.RinexWritten, 0);
        // The worker goes on once the stop was asked, so it stops at its next read.
        SetDebugOutputHook([&](const std::string &text) {
            DebugLines.push_back(text);
            if (text == "<ConversionRun::CutRunShort> Stopping the conversion") gate.Release();
        });
        Main->FormClose();
        SetDebugOutputHook([this](const std::string &text) { DebugLines.push_back(text); });

        EXPECT_FALSE(Main->RunInProgress());
        EXPECT_TRUE(Forms->App.Terminated);
        EXPECT_EQ(Forms->App.ExitCode, static_cast<int>(ExitStatus::Cancelled));
        EXPECT_TRUE(Main->LastRun.Interrupted);
        EXPECT_EQ(Main->LastRun.Status, ExitStatus::Cancelled);
        EXPECT_EQ(console.Err, InterruptedRunText);
        for (const auto &[path, bytes] : old)
            EXPECT_TRUE(ReadFile(path) == bytes) << path << " holds " << fs::file_size(path) << " bytes";
        // No new output, no staged output beside its name, no temporary body.
        EXPECT_EQ(FolderContents(folder), before);
        EXPECT_TRUE(Messages.empty());

        Main->ConsoleOut = nullptr;
        Forms->App.Terminated = false;
        Forms->App.ExitCode = 0;
    }
}

// A run that fails for want of a thread or for a fault of its own is no run that ended well: its
// worker that cannot start (the limit of processes reached) ends it before anything is read, with
// status 6 as for the memory; work that ends by an exception (here, what runs after the worker's
// first hand-over) ends it with status 5. Either is said, every output stays as it was, nothing of
// the run is left beside them, and the window is ready for the next run, which converts. A run
// that waits for a worker that never started fails the test instead of hanging it.
TEST_F(MainButtonsTest, ARunThatFailsForWantOfAThreadOrForAFaultOfItsOwnLeavesEveryOutputAsItWas) {
    const test::Deadline deadline(std::chrono::seconds(120), "a run that fails for want of a thread");
    ChooseRinexOutput(true);
    const std::string observation = Main->SaveAsEdit.Text;
    WriteFile(observation, "old");
    Forms->FileOverWritten->OnShowModal = [](TFileOverWritten &prompt) { prompt.YesBtnClick(); };
    const std::vector<std::string> before = FolderNames(Root);
    struct Case {
        const char *Name;
        bool Console;
        bool NoThread;  // else the work throws
        ExitStatus Status;
        std::string Text;
    } cases[] = {
        {"the window's worker cannot start", false, true, ExitStatus::OutOfMemory,
         "Cannot start a thread: too many processes (Resource temporarily unavailable): the run stopped"},
        {"the window's work throws", false, false, ExitStatus::Cancelled, "The run stopped: a fault of the run"},
        {"a console run's work throws", true, false, ExitStatus::Cancelled, "The run stopped: a fault of the run"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.clear();
        if (c.NoThread)
            FailThreadStarts(EAGAIN);
        else
            Main->Seams.AfterWorkerHandOver = [] { throw std::runtime_error("a fault of the run"); };
        Main->ConsoleMode = c.Console;
        TThread::RunInline(c.Console);
        Main->ConvertBtnClick();
        WaitForRun();
        TThread::RunInline(false);
        Main->ConsoleMode = false;
        FailThreadStarts(0);
        Main->Seams.AfterWorkerHandOver = nullptr;
        EXPECT_EQ(Main->LastRun.Status, c.Status);
        EXPECT_FALSE(Main->LastRun.Finalised);
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, c.Text);
        EXPECT_FALSE(Main->RunInProgress());
        EXPECT_TRUE(Main->ConvertBtn.Enabled);
        EXPECT_FALSE(!c.Console && Forms->ProgressForm->Visible);
        EXPECT_EQ(ReadFile(observation), "old");
        EXPECT_EQ(FolderNames(Root), before);
        EXPECT_EQ(Forms->App.Terminated, c.Console);
        Forms->App.Terminated = false;
        Forms->App.ExitCode = 0;
    }
    Messages.clear();
    Main->ConvertBtnClick();
    WaitForRun();
    EXPECT_TRUE(Main->LastRun.Finalised);
    EXPECT_EQ(ReadFile(observation).find("OBSERVATION DATA"), 20u);
    EXPECT_TRUE(Messages.empty());
}

// A source that another program cuts while the run reads it (between two hand-overs here) is
// not converted in part as if whole: the run says so (status 5, as a failed read), and the
// existing output stays as it was, nothing new beside it. In the window and in a console run.
TEST_F(MainButtonsTest, ASourceCutWhileItIsReadLeavesTheOutputAsItWas) {
    using namespace conversion;
    const std::string folder = Root + "/cut";
    fs::create_directories(folder);
    const std::string source = folder + "/long.gps";
    // More than one hand-over of position logs, a second apart.
    Bytes logs;
    for (std::uint32_t second = 0; logs.size() < 3 * TParseThread::BlocksPerHandOver * TParseThread::BlockSize;
         ++second)
        logs = Cat(std::move(logs), LongFrame(42, BestPosBody(), {1834, 259200000u + second * 1000u}));
    for (const bool console : {false, true}) {
        SCOPED_TRACE(console ? "console" : "window");
        WriteFile(source, ToText(logs));
        Main->OpenEdit.Text = source;
        Main->OpenEdit.Modified = true;
        ASSERT_EQ(Main->ValidateInputFile(), ExitStatus::Success);
        Main->SelectConvertTo(ConvertToAscii);
        const std::string destination = Main->SaveAsEdit.Text;
        WriteFile(destination, "older");
        const std::vector<std::string> before = FolderContents(folder);
        Forms->FileOverWritten->OnShowModal = [](TFileOverWritten &prompt) { prompt.YesBtnClick(); };
        Messages.clear();
        bool cut = false;
        Main->Seams.AfterWorkerHandOver = [&] {
            if (!std::exchange(cut, true)) {
                EXPECT_EQ(::truncate(source.c_str(), 1000), 0);
            }
        };
        ConvertAs(console);
        Main->Seams.AfterWorkerHandOver = nullptr;
        EXPECT_TRUE(cut);
        EXPECT_EQ(Main->LastRun.Status, ExitStatus::Cancelled);
        EXPECT_FALSE(Main->LastRun.Finalised);
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, "The source changed while it was read: " + source);
        EXPECT_EQ(ReadFile(destination), "older");
        // The source as it was cut; nothing beside the output.
        EXPECT_EQ(FolderContents(folder), (std::vector<std::string>{before[0], "long.gps 1000"}));
        EXPECT_EQ(Forms->App.Terminated, console);
        Forms->App.Terminated = false;
        Forms->App.ExitCode = 0;
    }
}

// A source whose size the system does not report (a file on /proc: a size of 0, and bytes to
// read) is converted whole, in the window and in a console run: nothing says it changed. Here
// the command line of a shell that waits, whose last argument is a few position logs.
TEST_F(MainButtonsTest, ASourceWhoseSizeIsNotReportedIsConverted) {
    using namespace conversion;
    std::string logs;
    for (std::uint32_t second = 0; second < 5; ++second)
        logs += AsciiLog("BESTPOSA", BestPosAsciiBody(), {1834, 259200000u + second * 1000u});
    int hold[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    const pid_t shell = ::fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        ::dup2(hold[0], 0);
        ::execl("/bin/sh", "sh", "-c", "read line", "sh", logs.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(hold[0]);
    struct EndShell {
        int Hold;
        pid_t Shell;
        ~EndShell() {
            ::close(Hold);
            ::waitpid(Shell, nullptr, 0);
        }
    } endShell{hold[1], shell};
    const std::string source = "/proc/" + std::to_string(shell) + "/cmdline";
    // The shell has its arguments once its command line holds the logs.
    for (int i = 0; i < 500 && ReadFile(source).find(logs) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(ReadFile(source).find(logs), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(source.c_str(), &info), 0);
    ASSERT_TRUE(S_ISREG(info.st_mode));
    ASSERT_EQ(info.st_size, 0);
    for (const bool console : {false, true}) {
        SCOPED_TRACE(console ? "console" : "window");
        Main->OpenEdit.Text = source;
        Main->OpenEdit.Modified = true;
        ASSERT_EQ(Main->ValidateInputFile(), ExitStatus::Success);
        Main->SelectConvertTo(ConvertToAscii);
        const std::string destination = Root + (console ? "/console.ASC" : "/window.ASC");
        Main->SaveAsEdit.Text = destination;
        Messages.clear();
        ConvertAs(console);
        EXPECT_TRUE(Main->LastRun.Finalised);
        EXPECT_EQ(Main->LastRun.Status, ExitStatus::Success);
        EXPECT_TRUE(Messages.empty()) << Messages.front().Text;
        EXPECT_EQ(Main->LastRun.Counters.AsciiRead, 5);
        EXPECT_EQ(Main->LastRun.Counters.AsciiWritten, 5);
        EXPECT_EQ(ReadFile(destination).substr(0, 9), "#BESTPOSA");
        EXPECT_FALSE(Forms->App.Terminated);
    }
}

// Tables that change under a run answered from the kept answers stop it: the session's text
// is shown, and the run ends as an interrupted one, every output as it was before it.
TEST_F(MainButtonsTest, TablesChangedDuringARunStopItAndLeaveEveryOutputAsItWas) {
    const std::string capture = Capture("t1_rcvr1_range.gps");
    if (capture.empty()) GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    const std::string folder = Root + "/changed";
    ASSERT_TRUE(ChooseSourceIn(folder, capture, ConvertToRinex));
    const std::string observation = Main->SaveAsEdit.Text;
    WriteFile(observation, "old observations\r\n");
    const std::vector<std::string> before = FolderContents(folder);
    const std::string text = "The definition tables changed during the run";
    ConvertMidway([&] { Main->StopOnUnreadableTables(text); });

    EXPECT_EQ(Main->LastRun.Status, ExitStatus::Cancelled);
    EXPECT_TRUE(Main->LastRun.Interrupted);
    EXPECT_EQ(ReadFile(observation), "old observations\r\n");
    EXPECT_EQ(FolderContents(folder), before);
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ(Messages.front().Text, text);
}

// The tables' file touched, or rewritten by another program, while a run answered from the kept
// answers goes on: when the run next needs the tables (logs the answers lack), what it was
// answered is read again. A touch, or another run's log selection saved, lets it go on to the
// output it gives unhindered; a definition it used that changed stops it, its text shown and
// no output made.
TEST_F(MainButtonsTest, TablesChangedDuringAnAnsweredRunStopItOnlyForAChangedDefinition) {
    const std::string first = Capture("parsing_data.gps");
    const std::string second = Capture("t1_rcvr1_range.gps");
    if (first.empty() || second.empty())
        GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    // The first hand-over to the main thread holds logs of the first capture alone, and so
    // does the end, where the source's validation looks for its last time stamp.
    const std::string firstPart = ReadFile(first) + ReadFile(first);
    ASSERT_GT(firstPart.size(), TParseThread::BlockSize * TParseThread::BlocksPerHandOver);
    ASSERT_GT(ReadFile(first).size(), static_cast<std::size_t>(LastStampWindow));
    WriteFile(Root + "/first.gps", firstPart);
    WriteFile(Root + "/both.gps", firstPart + ReadFile(second) + ReadFile(first));
    const auto restart = [&](const std::string &data) {
        Forms.reset();
        setenv("MELVANE_DATA_DIR", data.c_str(), 1);
        Forms = CreateProgramForms(CommandLineArgs({"source.gps"}));
        Main = Forms->MainForm.get();
        Forms->FileOverWritten->OnShowModal = [](TFileOverWritten &prompt) { prompt.YesBtnClick(); };
    };
    ConvertToAsciiMidway(Root + "/both.gps", Root + "/unhindered.ASC", [] {});
    const std::string unhindered = ReadFile(Root + "/unhindered.ASC");
    ASSERT_FALSE(unhindered.empty());

    const struct {
        const char *Name;
        const char *Change;  // SQL; none: a touch
        bool Stops;
    } cases[] = {
        {"touched", nullptr, false},
        {"selection-saved", "UPDATE MessageDef SET ASCIISel = 1 - ASCIISel WHERE MessageName = 'BESTPOS'", false},
        {"definition-changed", "UPDATE MessageDef SET MessageHelp = 'Changed' WHERE MessageName = 'BESTPOS'", true},
    };
    // Answers are kept only from tables left alone a while: every case's tables are copied first.
    for (const auto &c : cases) restart(Root + "/" + c.Name);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string data = Root + "/" + c.Name;
        const std::string tables = data + "/" + DefinitionTablesFile;
        restart(data);
        ConvertToAsciiMidway(Root + "/first.gps", Root + "/first.ASC", [] {});
        ASSERT_TRUE(Main->LastRun.Finalised);
        // The answers that run got are kept, and the next run starts from them.
        restart(data);
        ASSERT_TRUE(fs::exists(tables + ".answers"));
        Messages.clear();
        const std::string output = Root + "/" + c.Name + ".ASC";
        ConvertToAsciiMidway(Root + "/both.gps", output, [&] {
            ASSERT_FALSE(Forms->Session.Connected()) << "the run so far was answered from the kept answers";
            if (c.Change == nullptr)
                ASSERT_EQ(::utimensat(AT_FDCWD, tables.c_str(), nullptr, 0), 0);
            else
                ASSERT_EQ(ExecuteSql(tables, c.Change), "");
        });
        if (!c.Stops) {
            EXPECT_TRUE(Main->LastRun.Finalised);
            EXPECT_FALSE(Main->LastRun.Interrupted);
            EXPECT_TRUE(ReadFile(output) == unhindered) << "the output differs from the unhindered run's";
            EXPECT_TRUE(Messages.empty()) << Messages.front().Text;
            continue;
        }
        EXPECT_EQ(Main->LastRun.Status, ExitStatus::Cancelled);
        EXPECT_TRUE(Main->LastRun.Interrupted);
        EXPECT_FALSE(fs::exists(output));
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, "The definition tables " + tables +
                                        " changed during the run (another program replaced or rewrote them): the "
                                        "run stops rather than use two sets of definitions; start it again.");
    }
}

// Tables another program holds (an exclusive transaction) when a run needs a definition it has not
// read yet are waited for once: the definition form's line is said once, the run stops as a
// closed window stops it (every output as it was) with the status of tables that cannot be used,
// and no log is counted unknown for want of its definition. A console run whose validation finds
// them held ends there the same way, rather than take the source for one without GPS data.
TEST_F(MainButtonsTest, TablesHeldByAnotherProgramStopTheRunOnceWithTheDefinitionFormsLine) {
    const std::string first = Capture("parsing_data.gps");
    const std::string second = Capture("t1_rcvr1_range.gps");
    if (first.empty() || second.empty())
        GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    // The program's forms again, connected to the tables with a short wait.
    struct ShortWait {
        ShortWait() { SetHeldTablesWaitMs(100); }
        ~ShortWait() { SetHeldTablesWaitMs(TablesInUseWaitMs); }
    } shortWait;
    const auto restart = [&](const std::vector<std::string> &line) {
        Forms.reset();
        Forms = CreateProgramForms(CommandLineArgs(line));
        ASSERT_FALSE(Forms->App.Terminated);
        Main = Forms->MainForm.get();
    };
    restart({"source.gps"});
    // The first hand-over to the main thread, the source's validation and its end hold logs of
    // the first capture alone; the second capture's logs ask the tables anew.
    const std::string firstPart = ReadFile(first) + ReadFile(first);
    ASSERT_GT(firstPart.size(), TParseThread::BlockSize * TParseThread::BlocksPerHandOver);
    ASSERT_GT(ReadFile(first).size(), static_cast<std::size_t>(LastStampWindow));
    const std::string folder = Root + "/held";
    const std::string source = folder + "/both.gps";
    const std::string output = folder + "/both.ASC";
    WriteFile(source, firstPart + ReadFile(second) + ReadFile(first));
    WriteFile(output, "old output\r\n");
    const std::vector<std::string> before = FolderContents(folder);
    const std::string tables = DataDir + "/" + DefinitionTablesFile;
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(tables.c_str(), &other), SQLITE_OK);
    const auto hold = [&] { ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK); };
    const auto letGo = [&] { ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK); };

    // The logs counted unknown when the tables were found held.
    long long unknownWhenHeld = -1;
    ConvertToAsciiMidway(source, output, [&] {
        hold();
        SetMessageBoxHandler([&](const std::string &text, const std::string &caption, MessageIcon icon) {
            if (text == BDEProblemText) unknownWhenHeld = Main->Stats.UnknownLogs;
            Messages.push_back({text, caption, icon});
        });
    });
    letGo();
    EXPECT_EQ(Main->LastRun.Status, ExitStatus::CommandLine);
    EXPECT_TRUE(Main->LastRun.Interrupted);
    EXPECT_TRUE(ReadFile(output) == "old output\r\n") << "the output was replaced";
    EXPECT_EQ(FolderContents(folder), before);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, BDEProblemText);
    EXPECT_EQ(Main->Stats.UnknownLogs, unknownWhenHeld) << "logs counted unknown for want of their definitions";

    // The same source converted from the console, the tables held before its validation.
    const std::vector<std::string> line{source, "-batch", "-a"};
    restart(line);
    Messages.clear();
    hold();
    BufferConsole console;
    MainFormCommandLineHost host(*Main);
    const CommandLineOutcome outcome = ParseCommandLine(CommandLineArgs(line), host, console);
    letGo();
    sqlite3_close(other);
    EXPECT_EQ(outcome.Status, ExitStatus::CommandLine);
    EXPECT_EQ(Forms->App.ExitCode, StartupFailureExitCode);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, BDEProblemText);
    EXPECT_EQ(console.Err, "");
    EXPECT_TRUE(ReadFile(output) == "old output\r\n") << "the output was replaced";
    EXPECT_EQ(FolderContents(folder), before);
}

// Tables another program holds when a RINEX run needs a definition that the answers kept by an
// ASCII run of the same source lack (the range transcoder looks the range logs up by name): the
// run stops as it does for any definition it waits for, with the definition form's line once,
// status 1, and every output as it was.
TEST_F(MainButtonsTest, TablesHeldWhenARinexRunLooksUpTheRangeLogsStopItOnceWithStatusOne) {
    struct ShortWait {
        ShortWait() { SetHeldTablesWaitMs(100); }
        ~ShortWait() { SetHeldTablesWaitMs(TablesInUseWaitMs); }
    } shortWait;
    using namespace conversion;
    const std::string folder = Root + "/held-rinex";
    const std::string source = folder + "/range.gps";
    WriteFile(source, ToText(Cat(Cat(LongFrame(42, BestPosBody(), {1834, 259200000}),
                                     LongFrame(43, RangeBody({TestObservation{}}), {1834, 259200000})),
                                 LongFrame(42, BestPosBody(), {1834, 259201000}))));
    const auto restart = [&](const std::vector<std::string> &line) {
        Forms.reset();
        Forms = CreateProgramForms(CommandLineArgs(line));
        ASSERT_FALSE(Forms->App.Terminated);
        Main = Forms->MainForm.get();
        Forms->FileOverWritten->OnShowModal = [](TFileOverWritten &prompt) { prompt.YesBtnClick(); };
    };
    // Answers are kept only from tables left alone a while when they are opened.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    restart({"source.gps"});
    Main->OpenEdit.Text = source;
    Main->OpenEdit.Modified = true;
    ASSERT_EQ(Main->ValidateInputFile(), ExitStatus::Success);
    Main->SelectConvertTo(ConvertToRinex);
    const std::string observation = Main->SaveAsEdit.Text;
    ASSERT_FALSE(observation.empty());
    ConvertToAsciiMidway(source, folder + "/range.ASC", [] {});
    ASSERT_TRUE(Main->LastRun.Finalised);
    fs::remove(folder + "/range.ASC");
    WriteFile(observation, "old observations\r\n");
    const std::vector<std::string> before = FolderContents(folder);

    const std::vector<std::string> line{source, "-batch", "-r"};
    restart(line);
    const std::string tables = DataDir + "/" + DefinitionTablesFile;
    ASSERT_TRUE(fs::exists(tables + ".answers"));
    Messages.clear();
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(tables.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    BufferConsole console;
    Main->ConsoleOut = &console;
    MainFormCommandLineHost host(*Main);
    TThread::RunInline(true);
    const CommandLineOutcome outcome = ParseCommandLine(CommandLineArgs(line), host, console);
    TThread::RunInline(false);
    Main->ConsoleOut = nullptr;
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_TRUE(Main->LastRun.Interrupted) << "the run did not start: the source's validation found the tables held";
    EXPECT_EQ(outcome.Status, ExitStatus::CommandLine);
    EXPECT_EQ(Forms->App.ExitCode, static_cast<int>(ExitStatus::CommandLine));
    ASSERT_EQ(Messages.size(), 1u) << Messages.back().Text;
    EXPECT_EQ(Messages[0].Text, BDEProblemText);
    EXPECT_EQ(console.Err, "");
    // Nothing more said of the observation file: the run stopped before it had any epoch.
    EXPECT_EQ(console.Out.find_first_not_of('\n'), std::string::npos) << console.Out;
    EXPECT_EQ(ReadFile(observation), "old observations\r\n");
    EXPECT_EQ(FolderContents(folder), before);
}

// A close after the run has ended interrupts nothing: the outputs stay in place and the
// program ends with status 0.
TEST_F(MainButtonsTest, ClosingTheWindowAfterARunEndsWithStatusZero) {
    const std::string source = ChooseCapture("parsing_data.gps");
    if (source.empty()) GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    const std::string destination = Root + "/done.ASC";
    Main->SaveAsEdit.Text = destination;
    BufferConsole console;
    Main->ConsoleOut = &console;
    Main->ConvertBtnClick();
    WaitForRun();
    ASSERT_TRUE(Main->LastRun.Finalised);
    const std::string written = ReadFile(destination);
    EXPECT_FALSE(written.empty());
    Main->FormClose();
    EXPECT_TRUE(Forms->App.Terminated);
    EXPECT_EQ(Forms->App.ExitCode, 0);
    EXPECT_FALSE(Main->LastRun.Interrupted);
    EXPECT_EQ(ReadFile(destination), written);
    EXPECT_TRUE(console.Err.empty());
    Main->ConsoleOut = nullptr;
}

// ---------------------------------------------------------------- unknown bytes

// The unknown-bytes file stays in the scratch folder for Save As after the run, held for as
// long as the window may save it: a window killed outright leaves its file only until another
// window's run, which removes it, and never one that a live window holds.
TEST_F(MainButtonsTest, AWindowKilledOutrightLeavesItsUnknownBytesOnlyUntilTheNextRun) {
    const std::string dead = Root + "/melvane-unknown-dead01.bin";
    WriteFile(dead, "a dead window's unknown bytes");
    std::string live;
    const int held = CreateHeldScratchFile(Root, "melvane-unknown-", ".bin", live);
    ASSERT_GE(held, 0);
    ChooseRinexOutput(true);
    Main->ConvertBtnClick();
    WaitForRun();
    EXPECT_EQ(Main->LastRun.Status, ExitStatus::Success);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    const std::string own = Main->UnknownBytesFileName;
    ASSERT_FALSE(own.empty());
    // Another window's run now: the finished run's file stays for its Save As.
    RemoveDeadRunsScratchFiles(Root, "melvane-unknown-", ".bin", {});
    EXPECT_TRUE(fs::exists(own));
    EXPECT_TRUE(fs::exists(live));
    ::close(held);
    ::unlink(live.c_str());
    UnregisterRemoveOnSignal(live);
}

TEST_F(MainButtonsTest, AFailedSaveOfTheUnknownBytesKeepsTheExistingFile) {
    TProgressForm &progress = *Forms->ProgressForm;
    const std::string target = Root + "/saved/keep.gps";
    WriteFile(target, "precious");
    const auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(Root + "/saved")) names.push_back(entry.path().filename());
        return names;
    };

    // The scratch file cannot be read to its end (a folder opens but does not read).
    fs::create_directories(Root + "/scratch-folder");
    Main->UnknownBytesFileName = Root + "/scratch-folder";
    EXPECT_FALSE(progress.SaveUnknownBytes(target));
    EXPECT_EQ(ReadFile(target), "precious");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"keep.gps"});
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].Text.find("\"" + target + "\""), std::string::npos) << Messages[0].Text;
    EXPECT_NE(Messages[0].Text.find("Is a directory"), std::string::npos) << Messages[0].Text;

    // The chosen name is a folder: nothing replaces it, and the message says why.
    const std::string scratch = Root + "/TMP2.$$$1";
    WriteFile(scratch, "unknown");
    Main->UnknownBytesFileName = scratch;
    fs::create_directories(Root + "/saved/folder.gps");
    EXPECT_FALSE(progress.SaveUnknownBytes(Root + "/saved/folder.gps"));
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_NE(Messages[1].Text.find("\"" + Root + "/saved/folder.gps\""), std::string::npos) << Messages[1].Text;
    EXPECT_NE(Messages[1].Text.find("is a folder, not a regular file"), std::string::npos) << Messages[1].Text;
    EXPECT_EQ(leftovers().size(), 2u);  // keep.gps and the folder, no temporary file

    // A good save replaces the file and gives it an ordinary file's permissions.
    ::chmod(target.c_str(), 0640);
    EXPECT_TRUE(progress.SaveUnknownBytes(target));
    EXPECT_EQ(ReadFile(target), "unknown");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(leftovers().size(), 2u);
}

}  // namespace
}  // namespace melvane::test
