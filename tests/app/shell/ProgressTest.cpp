#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/Main.h"
#include "app/progress.h"
#include "platform/FileIO.h"
#include "platform/Thread.h"
#include "tests/app/shell/ShellFixture.h"
#include "tests/support/Fifo.h"
#include "tests/support/Files.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

class ProgressTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        Main = std::make_unique<TMainForm>(App, Session, CommandLineArgs({"run.gps"}));
        Progress = std::make_unique<TProgressForm>(*Main);
        Progress->Clock = [this] { return Now; };
    }
    void TearDown() override {
        Progress.reset();
        Main.reset();
        ShellTest::TearDown();
    }

    Application App;
    DbSession Session;
    std::int64_t Now = 0;
    std::unique_ptr<TMainForm> Main;
    std::unique_ptr<TProgressForm> Progress;
};

TEST(ProgressMaximum, SourceLengthInKibAtLeastOne) {
    const std::pair<std::int64_t, int> cases[] = {
        {0, 1}, {1023, 1}, {1024, 1}, {2047, 1}, {2048, 2}, {10240, 10}, {5LL << 40, 0x7FFFFFFF},
    };
    for (const auto &[length, maximum] : cases) EXPECT_EQ(ProgressMaximum(length), maximum) << length;
}

TEST_F(ProgressTest, CountersRefreshAtMostEvery100MillisecondsUnlessForced) {
    struct Step {
        std::int64_t Now;
        bool Force;
        bool ClearFirst;
        bool Refreshed;
    };
    const Step steps[] = {
        {1000, false, false, true},   // the first refresh after a reset always happens
        {1050, false, false, false},  //
        {1100, false, false, false},  // exactly 100 ms later: still too soon
        {1101, false, false, true},   //
        {1102, true, false, true},    // forced
        {1103, false, true, true},    // the table reset asks for the next one
        {1104, false, false, false},
    };
    std::int64_t value = 0;
    for (const Step &s : steps) {
        if (s.ClearFirst) Progress->ClearLogSummary();
        ++value;
        Main->AsciiRead = value;
        Now = s.Now;
        const std::string before = Progress->ASCIIReadEdit.Text;
        Progress->UpdateCounters(s.Force);
        EXPECT_EQ(Progress->ASCIIReadEdit.Text, s.Refreshed ? std::to_string(value) : before) << s.Now;
    }
}

TEST_F(ProgressTest, TotalsAndEveryCounterAreShown) {
    Main->AsciiRead = 3;
    Main->BinaryRead = 4;
    Main->AsciiWritten = 5;
    Main->BinaryWritten = 6;
    Main->RinexWritten = 70;
    Main->UnknownLogs = 8;
    Main->CRCErrors = 9;
    Main->UnknownBytesTotal = 5000000000LL;
    Progress->UpdateCounters(true);
    const TProgressForm &p = *Progress;
    EXPECT_EQ(p.TotalReadEdit.Text, "7");
    EXPECT_EQ(p.TotalWrittenEdit.Text, "81");  // RINEX records count here, unlike the console summary
    EXPECT_EQ(p.RinexOut.Text, "70");
    EXPECT_EQ(p.ConvertErrorEdit.Text, "8");
    EXPECT_EQ(p.CRCReadEdit.Text, "9");
    EXPECT_EQ(p.UnknownBytesEdit.Text, "5000000000");
    EXPECT_EQ((std::vector<std::string>{p.ASCIIReadEdit.Text, p.BinaryReadEdit.Text, p.ASCIIWrittenEdit.Text,
                                        p.BinaryWrittenEdit.Text}),
              (std::vector<std::string>{"3", "4", "5", "6"}));
}

TEST_F(ProgressTest, PerLogTableCountsInOrderOfFirstOccurrence) {
    Progress->CountLogRead("RANGEB");
    Progress->CountLogRead("BESTPOSA");
    Progress->CountLogRead("RANGEB");
    Progress->CountLogWritten("RANGECMPB");  // written, never read
    Progress->CountLogWritten("RANGEB");
    Progress->CountLogRead("rangeb");  // names are case-sensitive
    const TStringGrid &grid = Progress->LogSummaryStringGrid;
    const std::vector<std::vector<std::string>> expected{
        {"Log Name", "Read", "Written"}, {"RANGEB", "2", "1"}, {"BESTPOSA", "1", ""},
        {"RANGECMPB", "", "1"},          {"rangeb", "1", ""},
    };
    ASSERT_EQ(grid.GetRowCount(), static_cast<int>(expected.size()));
    for (int row = 0; row < grid.GetRowCount(); ++row)
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(grid.Cell(col, row), expected[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)])
                << row << "," << col;
    EXPECT_EQ(Progress->LogSummaryFixedRows, 1);
    EXPECT_EQ(Progress->LogReadCount("RANGEB"), 2);
    EXPECT_EQ(Progress->LogWrittenCount("RANGECMPB"), 1);
    EXPECT_EQ(Progress->LogReadCount("RANGECMPB"), 0);

    Progress->ClearLogSummary();
    EXPECT_EQ(grid.GetRowCount(), 1);
    EXPECT_EQ(grid.Cell(0, 0), "Log Name");
    EXPECT_EQ(Progress->LogSummaryFixedRows, 0);
}

TEST_F(ProgressTest, NameColumnWidensToLongNamesAndNeverShrinks) {
    Progress->CountLogRead("GPSEPHEMB");  // 9 x 8 = 72
    EXPECT_EQ(Progress->LogSummaryColWidths[0], 72);
    Progress->CountLogRead("TIMEA");
    EXPECT_EQ(Progress->LogSummaryColWidths[0], 72);
    Progress->CountLogWritten("RAWGPSSUBFRAMEWPB");  // 17 x 8
    EXPECT_EQ(Progress->LogSummaryColWidths[0], 136);
}

TEST_F(ProgressTest, ShowingResetsTheWindowAndSizesTheBarFromTheSource) {
    const std::string source = Root + "/source.gps";
    WriteFile(source, std::string(10240, 'x'));
    Main->OpenEdit.Text = source;
    Main->SaveAsEdit.Text = Root + "/out.asc";
    Main->InputFile = ::open(source.c_str(), O_RDONLY);
    ASSERT_GE(Main->InputFile, 0);
    Progress->CountLogRead("RANGEB");
    Progress->ShowStatsBtnClick();
    Progress->CancelBtn.Enabled = false;
    Progress->FormShow();
    ::close(Main->InputFile);
    Main->InputFile = -1;
    EXPECT_TRUE(Progress->Visible);
    EXPECT_EQ(Progress->ProgressMax, 10);
    EXPECT_EQ(Progress->ProgressBar1.Max, 10);
    EXPECT_EQ(Progress->ProgressBar1.Position, 0);
    EXPECT_EQ(Progress->OpenEdit.Text, source);
    EXPECT_EQ(Progress->SaveAsEdit.Text, Root + "/out.asc");
    EXPECT_EQ(Progress->Height, 125);
    EXPECT_EQ(Progress->ShowStatsBtn.Caption, "&More >>");
    EXPECT_TRUE(Progress->CancelBtn.Enabled);
    EXPECT_EQ(Progress->LogSummaryStringGrid.GetRowCount(), 1);
    EXPECT_NE(std::find(DebugLines.begin(), DebugLines.end(), "<TProgressForm::ResetUI> Resetting the User Interface"),
              DebugLines.end());
}

TEST_F(ProgressTest, DetailViewToggles) {
    Main->UnknownLogs = 12;
    Main->CRCErrors = 3;
    Progress->ShowStatsBtnClick();
    EXPECT_EQ(Progress->ShowStatsBtn.Caption, "<< &Less");
    EXPECT_EQ(Progress->Height, 478);
    EXPECT_EQ(Progress->LogSummaryClientWidth, 3 * 56);
    EXPECT_EQ(Progress->ConvertErrorEdit.Text, "12");  // at once, not at the next refresh
    EXPECT_EQ(Progress->CRCReadEdit.Text, "3");
    Progress->ShowStatsBtnClick();
    EXPECT_EQ(Progress->ShowStatsBtn.Caption, "&More >>");
    EXPECT_EQ(Progress->Height, 200);
}

TEST_F(ProgressTest, CancelAndOkStopTheRun) {
    bool running = true;
    int resets = 0;
    Main->Seams.TerminateParseThread = [&] {
        const bool was = running;
        running = false;
        return was;
    };
    Main->Seams.ResetUI = [&] { ++resets; };
    Progress->Visible = true;
    Progress->CancelBtnClick();
    EXPECT_TRUE(Progress->CancelRequested);
    EXPECT_FALSE(running);
    EXPECT_TRUE(Progress->Visible);  // Cancel leaves the window open
    Progress->OKBtnClick();          // no thread any more: only the window work
    EXPECT_FALSE(Progress->Visible);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(std::count(DebugLines.begin(), DebugLines.end(), "<TProgressForm::CancelBtnClick> Killing Parse thread"),
              1);
    EXPECT_EQ(std::count(DebugLines.begin(), DebugLines.end(), "<TProgressForm::OKBtnClick> Killing Parse thread"), 0);
    Progress->ResetUI();
    EXPECT_FALSE(Progress->CancelRequested);
}

TEST_F(ProgressTest, UnknownBytesAreSavedUnderTheChosenName) {
    const std::string scratch = Root + "/TMP0.$$$1700000000";
    std::string bytes(70000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    WriteFile(scratch, bytes);
    Main->UnknownBytesFileName = scratch;
    const std::string target = Root + "/saved.gps";
    WriteFile(target, std::string(100000, 'z'));  // an older, longer file is replaced
    Progress->SaveUnknownBytesDialog.OnExecute = [&](TFileDialog &dialog) {
        EXPECT_EQ(dialog.Title, "Save Unknown Bytes to File");
        EXPECT_EQ(dialog.DefaultExt, "gps");
        dialog.FileName = target;
        return true;
    };
    Progress->SaveAsButtonClick();
    EXPECT_EQ(ReadFile(target), bytes);
    EXPECT_EQ(ReadFile(scratch), bytes);  // the scratch file is kept
    EXPECT_TRUE(Messages.empty());

    // Saving onto the scratch file itself loses nothing.
    EXPECT_TRUE(Progress->SaveUnknownBytes(scratch));
    EXPECT_EQ(ReadFile(scratch), bytes);
}

TEST_F(ProgressTest, MissingScratchFileLeavesTheTargetAlone) {
    Main->UnknownBytesFileName = Root + "/gone.$$$";
    const std::string target = Root + "/keep.gps";
    WriteFile(target, "precious");
    EXPECT_FALSE(Progress->SaveUnknownBytes(target));
    EXPECT_EQ(ReadFile(target), "precious");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].Text.find("gone.$$$"), std::string::npos);
    // A target that cannot be created is reported as well.
    WriteFile(Main->UnknownBytesFileName, "abc");
    EXPECT_FALSE(Progress->SaveUnknownBytes(Root + "/no/such/folder/x.gps"));
    EXPECT_EQ(Messages.size(), 2u);
}

// The scratch file is the run's own: a link put in its place is not followed, and the file it
// leads to is not saved under the chosen name.
TEST_F(ProgressTest, ALinkInPlaceOfTheScratchFileIsNotFollowed) {
    WriteFile(Root + "/another.txt", "another file");
    const std::string scratch = Root + "/TMP3.$$$1";
    fs::create_symlink(Root + "/another.txt", scratch);
    Main->UnknownBytesFileName = scratch;
    const std::string target = Root + "/keep.gps";
    WriteFile(target, "precious");
    EXPECT_FALSE(Progress->SaveUnknownBytes(target));
    EXPECT_EQ(ReadFile(target), "precious");
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "Cannot open file \"" + scratch + "\". " + std::strerror(ELOOP));
}

// Save As writes the unknown bytes as a run writes an output: through a link at the chosen name
// (the link stays, the file it leads to takes the bytes, its permissions kept), into a FIFO
// whose reader waits (it stays a FIFO, and the reader gets every byte); a FIFO that no program
// reads is refused at once, never waited for, and so are a socket and another user's link in a
// sticky folder that every user may write, each changing nothing.
TEST_F(ProgressTest, SaveAsWritesAsARunWritesAnOutput) {
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 11);
    const std::string scratch = Root + "/TMP4.$$$1";
    WriteFile(scratch, bytes);
    Main->UnknownBytesFileName = scratch;
    const auto saved = [&](const std::string &target) {
        Messages.clear();
        const bool done = Progress->SaveUnknownBytes(target);
        EXPECT_EQ(done, Messages.empty()) << (Messages.empty() ? std::string() : Messages[0].Text);
        return done;
    };

    // A link to a file, and a link to a name that no file has yet.
    const std::string file = Root + "/file.gps";
    WriteFile(file, "older");
    ::chmod(file.c_str(), 0640);
    fs::create_symlink(file, Root + "/link.gps");
    fs::create_symlink(Root + "/new.gps", Root + "/dangling.gps");
    for (const char *link : {"link.gps", "dangling.gps"}) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(saved(Root + "/" + link));
        EXPECT_TRUE(fs::is_symlink(Root + "/" + link));
        EXPECT_EQ(ReadFile(Root + "/" + link), bytes);
    }
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A FIFO whose reader waits.
    const std::string pipe = Root + "/pipe.gps";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
    EXPECT_TRUE(saved(pipe));
    EXPECT_EQ(ReadToEnd(reader), bytes);
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);

    // Refused: a FIFO without its reader, a socket, another user's link in a sticky folder.
    const std::string socket = Root + "/socket.gps";
    ASSERT_EQ(MakeSocketAt(socket), 0);
    const std::string shared = Root + "/shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const std::string othersLink = shared + "/others.gps";
    fs::create_symlink(file, othersLink);
    WriteFile(file, "kept");
    struct Refused {
        std::string Target, Reason;
    };
    std::vector<Refused> refused{
        {pipe, pipe + " is a FIFO that no program reads; start its reader, then save again"},
        {socket, socket + " is a socket, not a regular file"},
    };
    // Only root can give a link to another user.
    if (::geteuid() == 0 && ::lchown(othersLink.c_str(), 65534, 65534) == 0)
        refused.push_back({othersLink, othersLink + " is a link of another user (" + UserName(65534) +
                                           ") in a sticky folder that all users may write: it is not followed"});
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.Target);
        LateReader lateReader(pipe);
        EXPECT_FALSE(saved(r.Target));
        EXPECT_FALSE(lateReader.Came()) << "the save waited for a reader";
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, "Cannot save the unknown bytes to \"" + r.Target + "\": " + r.Reason);
    }
    EXPECT_EQ(ReadFile(file), "kept");
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status(socket).type(), fs::file_type::socket);
    EXPECT_TRUE(fs::is_symlink(othersLink));
    for (const std::string &folder : {Root, shared})
        for (const auto &entry : fs::directory_iterator(folder))
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

// A FIFO whose reader opened it and reads nothing (a pager nobody scrolls) holds no thread of the
// window while the unknown bytes are saved into it: the window's loop keeps turning, OK ends the
// wait with the FIFO keeping what it took, and a close of the main window ends it and closes the
// window. Should the save wait all the same, a reader comes late and drains the pipe: the test
// fails rather than hangs.
TEST_F(ProgressTest, AReaderThatHoldsTheSavedStreamHoldsNoThreadOfTheWindow) {
    // More than a pipe holds.
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    const std::string scratch = Root + "/TMP4.$$$1";
    WriteFile(scratch, bytes);
    Main->UnknownBytesFileName = scratch;
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "OK");
        const std::string pipe = Root + (close ? "/closed.gps" : "/ok.gps");
        HeldFifo fifo(pipe);
        ASSERT_TRUE(fifo.Made && fifo.Holder.IsOpen());
        Messages.clear();
        bool acted = false;
        int turnsWhileHeld = 0;
        Main->Seams.WhileWaiting = [&](const std::function<bool()> &ended) {
            while (!ended()) {
                MainLoop::Instance().ProcessMessages(false);
                if (!acted && fifo.Holder.Full() && ++turnsWhileHeld >= 20) {
                    acted = true;
                    if (close)
                        Main->ExitBtnClick();
                    else
                        Progress->OKBtnClick();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        EXPECT_FALSE(Progress->SaveUnknownBytes(pipe));
        Main->Seams.WhileWaiting = nullptr;
        EXPECT_FALSE(fifo.Rescuer.Came()) << "the save waited for the reader";
        EXPECT_TRUE(acted);
        EXPECT_GE(turnsWhileHeld, 20);
        // What the FIFO took is the start of the bytes.
        const std::string held = fifo.Holder.Held();
        EXPECT_FALSE(held.empty());
        EXPECT_EQ(held, bytes.substr(0, held.size()));
        EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
        EXPECT_EQ(App.Terminated, close);
        if (close) {
            EXPECT_TRUE(Messages.empty()) << Messages.front().Text;
        } else {
            ASSERT_EQ(Messages.size(), 1u);
            EXPECT_EQ(Messages[0].Text,
                      "Cannot save the unknown bytes to \"" + pipe + "\": " + std::strerror(ECANCELED));
        }
    }
}

}  // namespace
}  // namespace melvane::test
