/*
 * Tests the main window's start-up, its command-line switches, its error reporting, its teardown
 * and the access it gives other windows to the source file and the GLONASS writers. Each test
 * builds a TMainForm over the fixture's App and Session and then checks both the window and what
 * it did to them. Tests that vary an input walk a table of cases, with SCOPED_TRACE naming the
 * failing row. Message boxes and debug lines are read back from the fixture's Messages and
 * DebugLines lists.
 */
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/Forms.h"
#include "app/Main.h"
#include "app/time.h"
#include "pipeline/Msgeventhandlers.h"
#include "rinex/Rinex3gloephem.h"
#include "rinex/Rinexgloephem.h"
#include "tests/app/shell/ShellFixture.h"
#include "tests/pipeline/ConversionTestSupport.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

// Holds one Application and one DbSession shared by every window a test builds, so a check can
// look at the window and at the state it left in the app and session.
class MainFormTest : public ShellTest {
protected:
    // The default argument is a lone file name with no switches, which keeps the window out of
    // console mode, as the switch table below shows for {"f.gps"}.
    std::unique_ptr<TMainForm> MakeMainForm(std::vector<std::string> args = {"source.gps"}) {
        return std::make_unique<TMainForm>(App, Session, CommandLineArgs(std::move(args)));
    }
    // The caption test writes its Aviation setting into this config.ini, which sits in the sibling
    // product's settings folder.
    std::string SiblingIni() const { return ConfigDir + "/Quarlen Lumerin 1.8.0/config.ini"; }

    Application App;
    DbSession Session;
};

// These are the ways the registry value can be stored. Per the case table, only integer 1 under
// the exact name AdvancedMode turns advanced mode on; 2, the string "1" and the name AdvancedModes
// all leave it off.
enum class Stored { Missing, Int1, Int2, Text1, Int1OtherName };

TEST_F(MainFormTest, CaptionFollowsInternalModeAndAviationVariant) {
    struct Case {
        Stored Advanced;
        const char *Ini;  // nullptr: no config.ini
        bool AdvancedMode;
        bool AviationMode;
        const char *Caption;
    };
    // An Aviation value of 5 or 1 sets aviation mode and 0 does not. When both flags hold, the
    // suffixes come internal first, then aviation.
    const Case cases[] = {
        {Stored::Missing, nullptr, false, false, "Quarlen Melvane"},
        {Stored::Int1, nullptr, true, false, "Quarlen Melvane (Internal Version)"},
        {Stored::Int2, nullptr, false, false, "Quarlen Melvane"},
        {Stored::Text1, nullptr, false, false, "Quarlen Melvane"},
        {Stored::Int1OtherName, nullptr, false, false, "Quarlen Melvane"},
        {Stored::Missing, "[VERSION]\nAviation=5\n", false, true, "Quarlen Melvane (Aviation)"},
        {Stored::Missing, "[VERSION]\nAviation=0\n", false, false, "Quarlen Melvane"},
        {Stored::Int1, "[VERSION]\nAviation=5\n", true, true, "Quarlen Melvane (Internal Version) (Aviation)"},
        {Stored::Text1, "[VERSION]\nAviation=1\n", false, true, "Quarlen Melvane (Aviation)"},
    };
    for (const Case &c : cases) {
        // Removing the config folder drops the previous row's config.ini, so a row with a null Ini
        // really has none.
        fs::remove_all(ConfigDir);
        if (c.Advanced != Stored::Missing) {
            TRegistry registry;
            ASSERT_TRUE(registry.OpenKey(AdvancedModeKey, true));
            switch (c.Advanced) {
            case Stored::Int1: registry.WriteInteger("AdvancedMode", 1); break;
            case Stored::Int2: registry.WriteInteger("AdvancedMode", 2); break;
            case Stored::Text1: registry.WriteString("AdvancedMode", "1"); break;
            case Stored::Int1OtherName: registry.WriteInteger("AdvancedModes", 1); break;
            case Stored::Missing: break;
            }
        }
        if (c.Ini != nullptr) WriteFile(SiblingIni(), c.Ini);
        // The previous row's window left the tables open, and building a new window opens them
        // again.
        Session.Close();
        const auto main = MakeMainForm();
        SCOPED_TRACE(c.Caption);
        EXPECT_EQ(main->AdvancedMode, c.AdvancedMode);
        EXPECT_EQ(main->AviationMode, c.AviationMode);
        EXPECT_EQ(main->Caption, c.Caption);
    }
}

TEST_F(MainFormTest, StartUpFillsTheChoicesAndOpensTheTablesInTheDataFolder) {
    const auto main = MakeMainForm();
    EXPECT_FALSE(App.Terminated);
    EXPECT_EQ(main->DataFolder, DataDir);
    EXPECT_TRUE(Session.IsOpen());
    EXPECT_EQ(Session.Path(), DataDir + "/MelvaneDB.sqlite");
    // The choices come in this fixed order, and the shown default is the last RINEX version.
    EXPECT_EQ(main->cbRinexVersion.Items, (std::vector<std::string>{"2.1", "3.01", "3.02"}));
    EXPECT_EQ(main->cbRinexVersion.Text, "3.02");
    EXPECT_EQ(main->cbHatanakaOptions.Items, (std::vector<std::string>{"None", "Compression", "Decompression"}));
    EXPECT_EQ(main->cbHatanakaOptions.Text, "None");
    EXPECT_EQ(main->RinexVersion, 0);
    // Folders of the settings: the per-user maker folder and the sibling product's.
    EXPECT_TRUE(fs::is_directory(ConfigDir + "/Quarlen Lumerin 1.8.0"));

    // Before the first conversion every descriptor is closed.
    for (const int fd :
         {main->InputFile, main->OutputFile, main->GpsNavFile, main->GloNavFile, main->GalNavFile, main->BeidNavFile,
          main->QzssNavFile, main->SbasNavFile, main->SbasBroadcastFile, main->TempObsFile, main->TempGpsNavFile,
          main->TempGalNavFile, main->TempGloNavFile, main->TempBeidNavFile, main->TempQzssNavFile,
          main->TempSbasNavFile, main->TempSbasBroadcastFile, main->UnknownBytesFile, main->OverwriteResult})
        EXPECT_EQ(fd, -1);
    // A fresh window asks before overwriting, and its unknown-byte count starts at zero.
    EXPECT_TRUE(main->AskOverwrite);
    EXPECT_EQ(main->Counters().UnknownBytesTotal, 0);
}

TEST_F(MainFormTest, ConsoleSwitchesDecideTheRunOnce) {
    struct Case {
        std::vector<std::string> Args;
        bool Console;
        bool Summary;
    };
    // The console switches accepted here are -batch or /BATCH, -s, -? and -i, and only -s also
    // sets summary mode. "-batchx" must not match as a prefix of -batch, and -r3.02 alone leaves
    // window mode. A console run also hides the main form.
    const Case cases[] = {
        {{"f.gps"}, false, false},
        {{"f.gps", "-batch", "-a"}, true, false},
        {{"f.gps", "/BATCH", "-a"}, true, false},
        {{"f.gps", "-s"}, true, true},
        {{"f.gps", "-?"}, true, false},
        {{"f.gps", "-i", "-a"}, true, false},
        {{"f.gps", "-batchx", "-r3.02"}, false, false},
        {{"f.gps", "-r3.02"}, false, false},
    };
    for (const Case &c : cases) {
        Application app;
        DbSession session;
        TMainForm main(app, session, CommandLineArgs(c.Args));
        // Traces the first switch, or the file name when no switch is given.
        SCOPED_TRACE(c.Args[1 < c.Args.size() ? 1 : 0]);
        EXPECT_EQ(main.ConsoleMode, c.Console);
        EXPECT_EQ(app.ConsoleMode, c.Console);
        EXPECT_EQ(app.ShowMainForm, !c.Console);
        EXPECT_EQ(main.SummaryMode, c.Summary);
    }
}

TEST_F(MainFormTest, TablesThatCannotBeSeededEndTheStartWithStatusOne) {
    const std::string emptyShare = Root + "/empty-share";
    fs::create_directories(emptyShare);
    // An empty share folder leaves no definition tables to copy into the data folder, so opening
    // the tables fails.
    setenv("MELVANE_SHARE_DIR", emptyShare.c_str(), 1);
    // The console switches keep this run from showing any window while the whole set of forms is
    // built.
    const auto forms = CreateApplicationForms(CommandLineArgs({"f.gps", "-batch", "-a"}));
    EXPECT_TRUE(forms->App.Terminated);
    EXPECT_EQ(forms->App.ExitCode, StartupFailureExitCode);
    // The rest of the start-up still ran. One line says what was searched; the definition
    // form, which would blame another program, says nothing more.
    ASSERT_NE(forms->FileOverWritten, nullptr);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "The definition tables cannot be used: no definition tables in " + emptyShare +
                                    " (the folder beside the program) to copy into " + DataDir);
    EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
}

// A data folder that cannot be made is said in its own box, then in the tables' line, which names
// why; what stands at the folder's own name and is no folder is said in that line alone. The
// start ends with the status of tables that cannot be used.
TEST_F(MainFormTest, DataFolderThatCannotBeCreatedIsReported) {
    const std::string file = Root + "/plain-file";
    const std::string dangling = Root + "/dangling";
    WriteFile(file, "x");
    fs::create_symlink(Root + "/nothing", dangling);
    // The folder is wanted beneath a plain file, so creating it must fail. The failure is named as
    // the file standing in the way.
    const std::string below = file + "/Quarlen Inc./Melvane 1.8.0";
    const struct {
        std::string Folder;
        bool FolderBox;
        std::string Said;
    } cases[] = {
        {below, true, "cannot create the data folder " + below + ": " + file + " is a file, not a folder"},
        {"/proc/x", true, "cannot create the data folder /proc/x: No such file or directory"},
        {file, false, "the data folder " + file + " is a file, not a folder"},
        {dangling, false, "the data folder " + dangling + " is a link that leads nowhere"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Folder);
        Messages.clear();
        // Clears the previous row's ending, because Terminate keeps the first status it was given,
        // as the end of ShowErrorEndsOnlyAConsoleRun shows.
        App.Terminated = false;
        App.ExitCode = 0;
        Session.Close();
        setenv("MELVANE_DATA_DIR", c.Folder.c_str(), 1);
        const auto main = MakeMainForm();
        ASSERT_EQ(Messages.size(), c.FolderBox ? 2u : 1u);
        if (c.FolderBox) {
            EXPECT_EQ(Messages[0].Text, "Unable to create directory '" + c.Folder + "'");
            EXPECT_EQ(Messages[0].Caption, "Directory Creation failed!");
            EXPECT_EQ(Messages[0].Icon, MessageIcon::Error);
        }
        EXPECT_EQ(Messages.back().Text, "The definition tables cannot be used: " + c.Said);
        EXPECT_EQ(Messages.back().Icon, MessageIcon::Error);
        EXPECT_TRUE(App.Terminated);
        EXPECT_EQ(App.ExitCode, StartupFailureExitCode);
        // None of the attempts may write into the plain file or create the dangling link's target.
        EXPECT_EQ(ReadFile(file), "x");
        EXPECT_FALSE(fs::exists(Root + "/nothing"));
    }
}

// In window mode ShowError only shows its box. In console mode it also ends the app with the given
// status.
TEST_F(MainFormTest, ShowErrorEndsOnlyAConsoleRun) {
    {
        const auto window = MakeMainForm({"f.gps"});
        window->ShowError("No file specified", ExitStatus::Output);
        EXPECT_FALSE(App.Terminated);
    }
    Session.Close();
    const auto console = MakeMainForm({"f.gps", "-batch", "-a"});
    console->ShowError("Error opening x", ExitStatus::Output);
    EXPECT_TRUE(App.Terminated);
    EXPECT_EQ(App.ExitCode, static_cast<int>(ExitStatus::Output));
    // Both calls showed a box, so the console error is the second message.
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_EQ(Messages[1].Text, "Error opening x");
    EXPECT_EQ(Messages[1].Icon, MessageIcon::Error);
    // A later request to end keeps the first failure's status.
    App.Terminate(0);
    EXPECT_EQ(App.ExitCode, static_cast<int>(ExitStatus::Output));
}

// Replacing the seam counts the parse runs. The second idle call must not start another one.
TEST_F(MainFormTest, CommandLineRunsOnceAtTheFirstIdleMoment) {
    const auto main = MakeMainForm();
    int runs = 0;
    main->Seams.ParseCommandLine = [&] { ++runs; };
    App.DoIdle();
    App.DoIdle();
    EXPECT_EQ(runs, 1);
}

TEST_F(MainFormTest, DestructionStopsTheWorkerAndDeletesTheScratchFile) {
    const auto main = MakeMainForm();
    // The scratch file is a real descriptor, so teardown can be checked to close it and remove the
    // file.
    const std::string scratch = Root + "/TMP1.$$$123";
    main->UnknownBytesFileName = scratch;
    main->UnknownBytesFile = ::open(scratch.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(main->UnknownBytesFile, 0);
    bool asked = false;
    // The seam reports success and records that teardown asked the worker to stop.
    main->Seams.TerminateParseThread = [&] { return asked = true; };
    main->FormDestroy();
    EXPECT_TRUE(asked);
    EXPECT_EQ(main->UnknownBytesFile, -1);
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_NE(std::find(DebugLines.begin(), DebugLines.end(), "<TMainForm::FormDestroy> Terminating Thread"),
              DebugLines.end());
}

TEST_F(MainFormTest, TimeWindowReadsTheSourceThroughTheMainWindow) {
    const std::string path = Root + "/source.bin";
    WriteFile(path, "0123456789");
    const auto main = MakeMainForm();
    EXPECT_FALSE(main->SourceIsOpen());
    main->InputFile = ::open(path.c_str(), O_RDONLY);
    ASSERT_TRUE(main->SourceIsOpen());
    EXPECT_EQ(main->SourceSize(), 10);
    // After seeking to 6 in the 10-byte file, an 8-byte read gets only the 4 bytes left, "6789".
    // The next read at the end gets 0.
    main->SeekSource(6);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(main->ReadSource(buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 4), "6789");
    EXPECT_EQ(main->ReadSource(buffer, sizeof buffer), 0);
    ::close(main->InputFile);
    // Resets the descriptor after closing it by hand, so the window no longer sees an open source.
    main->InputFile = -1;
    // The framing component and the GLONASS writers are reached through the seams.
    std::vector<std::string> calls;
    main->Seams.SetStopParsing = [&](bool stop) { calls.push_back(stop ? "stop" : "go"); };
    main->Seams.SetGloUtcOffsetByDate = [&](std::int64_t week, std::int64_t seconds) {
        calls.push_back(std::to_string(week) + "/" + std::to_string(seconds));
    };
    main->SetStopParsing(true);
    main->SetGloUtcOffsetByDate(1835, 86400);
    main->ResetParser();  // unset: nothing happens
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "1835/86400"}));
    // The calls went only to the seams, so the window's own offset is still 0.
    EXPECT_EQ(main->GloUtcOffset(), 0.0);
}

// Source validation sets the GLONASS UTC offset of both writers from the date of the data,
// unless the user gave it; the time window's OK without a user offset sets it by date again.
TEST_F(MainFormTest, GlonassUtcOffsetOfBothWritersFollowsTheUserOverTheSource) {
    const auto definitions = DefinitionsFixture::Installed();
    // The UTC offsets are held by the writer classes rather than by one window, so they are reset
    // here and again at the end to keep them from leaking between tests.
    RinexGloEphem::ResetUtcOffset();
    Rinex3GloEphem::ResetUtcOffset();
    // The window goes first, as at the end of the program.
    TTimeForm time;
    TMsgEventHandlerForm dispatcher;
    const auto main = MakeMainForm({"f.gps", "-batch"});
    time.SetHost(main.get());
    main->TimeForm = &time;
    main->AttachDispatcher(dispatcher);
    // Two position logs of 2015-03-04, when GPS - UTC was 16 s.
    const std::string path = Root + "/f.gps";
    // The times are in milliseconds of GPS week 1834. 259200000 ms is 259200 s, three days into
    // the week, and the second frame is one second later.
    std::ofstream(path, std::ios::binary)
        << conversion::ToText(conversion::Cat(conversion::LongFrame(42, conversion::BestPosBody(), {1834, 259200000}),
                                              conversion::LongFrame(42, conversion::BestPosBody(), {1834, 259201000})));
    // Each call fills the path edit and marks it changed before validating, as a user entry would.
    const auto validate = [&] {
        main->OpenEdit.Text = path;
        main->OpenEdit.Modified = true;
        return main->ValidateInputFile();
    };
    const auto expectOffset = [](double offset, UtcOffsetSourceCode source) {
        EXPECT_EQ(RinexGloEphem::UtcOffset(), offset);
        EXPECT_EQ(Rinex3GloEphem::UtcOffset(), offset);
        EXPECT_EQ(RinexGloEphem::UtcOffsetSource(), source);
        EXPECT_EQ(Rinex3GloEphem::UtcOffsetSource(), source);
    };
    ASSERT_EQ(validate(), ExitStatus::Success);
    expectOffset(16.0, UtcOffsetByDate);
    // A user offset takes priority over the date, so the next validation keeps 17.5 in both
    // writers.
    main->SetGloUtcOffsetByUser(17.5);
    ASSERT_EQ(validate(), ExitStatus::Success);
    expectOffset(17.5, UtcOffsetByUser);
    EXPECT_EQ(main->GloUtcOffset(), 17.5);
    // Setting by date from the same week and second as the data gives back the 16 s found from the
    // data and takes over from the user value.
    main->SetGloUtcOffsetByDate(1834, 259200);
    expectOffset(16.0, UtcOffsetByDate);
    // A written time log sets the RINEX 2.10 writer's offset, never over the user's.
    dispatcher.Context.SetUtcOffsetFromTimeLog(-18.0);
    EXPECT_EQ(RinexGloEphem::UtcOffset(), -18.0);
    main->SetGloUtcOffsetByUser(17.5);
    dispatcher.Context.SetUtcOffsetFromTimeLog(-18.0);
    expectOffset(17.5, UtcOffsetByUser);
    RinexGloEphem::ResetUtcOffset();
    Rinex3GloEphem::ResetUtcOffset();
}

TEST_F(MainFormTest, FormsAreCreatedInOrderAndLinked) {
    std::vector<std::string> events;
    struct Marker {
        Marker(std::vector<std::string> *events, std::string name) : Events(events), Name(std::move(name)) {}
        ~Marker() { Events->push_back("free " + Name); }
        std::vector<std::string> *Events;
        std::string Name;
    };
    FormFactories factories;
    // The factory returns a Marker kept alive by the forms, so its destructor records when that
    // form is freed. The text records which forms already existed when this one was made.
    factories.CreateFormatForm = [&](ApplicationForms &f) {
        // Every earlier form is in place, no later one.
        events.push_back(std::string("format") + (f.LogSelectForm ? " after log select" : "") +
                         (f.DBmanagerForm ? " after dbmanager" : ""));
        return std::shared_ptr<void>(std::make_shared<Marker>(&events, "format"));
    };
    factories.CreateMsgEventHandlerForm = [&](ApplicationForms &f) {
        events.push_back(std::string("dispatcher") + (f.WeekRolloverForm ? " after week rollover" : "") +
                         (f.FileOverWritten ? " after overwrite prompt" : ""));
        return std::shared_ptr<void>(std::make_shared<Marker>(&events, "dispatcher"));
    };
    {
        // The inner scope ends the forms' lifetime before the event list is checked.
        const auto forms = CreateApplicationForms(CommandLineArgs({"f.gps"}), factories);
        EXPECT_EQ(forms->App.Title, "Melvane4");
        EXPECT_FALSE(forms->App.Terminated);
        EXPECT_EQ(forms->MainForm->TimeForm, forms->TimeForm.get());
        EXPECT_EQ(forms->MainForm->ProgressForm, forms->ProgressForm.get());
        EXPECT_EQ(forms->LogSelectForm->DBmanagerForm, forms->DBmanagerForm.get());
        EXPECT_TRUE(forms->DBmanagerForm->Initialized());
        // The observation form's store is the same object as the registry manager.
        EXPECT_EQ(&forms->ObsForm->Store, forms->RegManager.get());
    }
    // The format form is made after the log select form but before the DB manager. The dispatcher
    // is made after week rollover but before the overwrite prompt. They are freed in reverse order
    // of creation.
    EXPECT_EQ(events, (std::vector<std::string>{"format after log select", "dispatcher after week rollover",
                                                "free dispatcher", "free format"}));
}

}  // namespace
}  // namespace melvane::test
