// The Hatanaka tools run by the main window: where they are found, the names of their
// results, the rename that never replaces a file, decompression in the window with its
// texts, and the window kept alive while a tool runs. Stand-in tools are shell scripts.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "names/ShownText.h"
#include "app/Fileoverwrite.h"
#include "app/ProgramForms.h"
#include "app/progress.h"
#include "pipeline/ParseThread.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "tests/app/shell/ProgramFormsFixture.h"
#include "tests/support/Deadline.h"
#include "tests/support/Fifo.h"
#include "tests/support/HatanakaTools.h"
#include "tests/support/RunLeftovers.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

TEST(HatanakaResultName, FollowsTheToolsExtensionRuleOnly) {
    struct Case {
        HatanakaTool Tool;
        const char *Input;
        const char *Result;
    } cases[] = {
        {HatanakaTool::Compress, "/data/site0010.15o", "/data/site0010.15d"},
        {HatanakaTool::Compress, "/data/site0010.15O", "/data/site0010.15D"},
        {HatanakaTool::Compress, "run.rnx", "run.crx"},
        {HatanakaTool::Compress, "RUN_MO.RNX", "RUN_MO.CRX"},
        {HatanakaTool::Compress, "/a.15o/run.rno", "/a.15o/run.rnd"},
        {HatanakaTool::Compress, "run.Rnx", ""},
        {HatanakaTool::Compress, "run.obs", ""},
        {HatanakaTool::Compress, "run.15d", ""},
        {HatanakaTool::Compress, "run.o", ""},
        {HatanakaTool::Compress, "run.150o", ""},
        {HatanakaTool::Compress, "/a.15o/run", ""},
        {HatanakaTool::Compress, "", ""},
        {HatanakaTool::Expand, "abcd0010.15d", "abcd0010.15o"},
        {HatanakaTool::Expand, "abcd0010.15D", "abcd0010.15O"},
        {HatanakaTool::Expand, "name.crx", "name.rnx"},
        {HatanakaTool::Expand, "NAME.CRX", "NAME.RNX"},
        {HatanakaTool::Expand, "name.15o", ""},
        {HatanakaTool::Expand, "name.Crx", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HatanakaResultName(c.Tool, c.Input), c.Result)
            << c.Input << (c.Tool == HatanakaTool::Compress ? " compressed" : " expanded");
}

class HatanakaTest : public ProgramFormsTest {
protected:
    void SetUp() override {
        MainLoop::Instance().Reset();
        ProgramFormsTest::SetUp();
        if (HasFatalFailure()) return;
        Tools = Root + "/tools";
        Work = Root + "/work";
        fs::create_directories(Tools);
        fs::create_directories(Work);
        Main->Seams.FocusControl = [](const void *, bool) {};
    }

    // Rinex output with a Hatanaka option chosen as a user chooses it, and the source
    // validated.
    void ChooseHatanaka(int option, const std::string &source) {
        Main->SelectConvertTo(ConvertToRinex);
        Main->cbHatanakaOptions.ItemIndex = option;
        Main->cbHatanakaOptionsChange();
        Main->OpenEdit.Text = source;
        Main->OpenEdit.Modified = true;
        ASSERT_EQ(Main->ValidateInputFile(), ExitStatus::Success);
    }
    // A stand-in crx2rnx in the tools' folder the settings name, and a compact source of that
    // name in Work chosen for decompression; the source's path.
    std::string PrepareDecompression(const std::string &script, const std::string &name) {
        SetHatanakaToolsFolder(ConfigDir, Tools);
        WriteFakeTool(Tools, "crx2rnx", script);
        const std::string source = Work + "/" + name;
        WriteFile(source, "compact");
        ChooseHatanaka(HatanakaDecompression, source);
        return source;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const CapturedMessage &m : Messages) texts.push_back(m.Text);
        return texts;
    }

    std::string Tools, Work;
};

TEST_F(HatanakaTest, TheFolderIsTheSettingElseTheProgramsOwn) {
    EXPECT_EQ(HatanakaToolsFolder(), ProgramFolder());
    SetHatanakaToolsFolder(ConfigDir, Tools);
    EXPECT_EQ(HatanakaToolsFolder(), Tools);
    // An empty value names no folder.
    SetHatanakaToolsFolder(ConfigDir, "");
    EXPECT_EQ(HatanakaToolsFolder(), ProgramFolder());

    // The lower-case name first, then the upper-case one; only a tool that can run is taken,
    // else the one there is, with why it cannot run.
    const auto found = [this](HatanakaTool tool) {
        const FoundTool looked = FindHatanakaTool(Tools, tool);
        return std::pair{looked.Program, looked.Check.Error};
    };
    EXPECT_EQ(found(HatanakaTool::Compress), std::pair(Tools + "/rnx2crx", ENOENT));
    WriteFakeTool(Tools, "RNX2CRX", "exit 0");
    EXPECT_EQ(found(HatanakaTool::Compress), std::pair(Tools + "/RNX2CRX", 0));
    WriteFakeTool(Tools, "rnx2crx", "exit 0");
    EXPECT_EQ(found(HatanakaTool::Compress), std::pair(Tools + "/rnx2crx", 0));
    ::chmod((Tools + "/rnx2crx").c_str(), 0644);
    EXPECT_EQ(found(HatanakaTool::Compress), std::pair(Tools + "/RNX2CRX", 0));
    fs::remove(Tools + "/RNX2CRX");
    EXPECT_EQ(found(HatanakaTool::Compress), std::pair(Tools + "/rnx2crx", EACCES));
    fs::create_directory(Tools + "/crx2rnx");
    EXPECT_EQ(found(HatanakaTool::Expand), std::pair(Tools + "/crx2rnx", EISDIR));
    EXPECT_EQ(HatanakaToolPath(Tools, HatanakaTool::Expand), Tools + "/crx2rnx");
}

// A stand-in tool's whole file: a shell script.
std::string Sh(const std::string &script) { return "#!/bin/sh\n" + script + "\n"; }

// The tool is run as the start found it; what changed since is said as it is met. A result it
// says it could not write is the run's write error when that was past the file-size limit, or,
// for a stream's file staged in the scratch folder, whatever it says.
TEST_F(HatanakaTest, EveryWayAToolRunCanFailHasItsText) {
    SetHatanakaToolsFolder(ConfigDir, Tools);
    const std::string observation = Work + "/run.15O";
    WriteFile(observation, "observations");
    const std::string tool = Tools + "/rnx2crx";
    struct Case {
        std::string File;  // the tool's whole file; empty: no tool at all
        HatanakaRun::Outcome Outcome;
        std::string Message;
        std::string StagedIn = {};  // the scratch folder of the stream's file the result is for
    } cases[] = {
        {"", HatanakaRun::Outcome::NotFound, "Hatanaka tool not found: " + tool},
        {"not a program\n", HatanakaRun::Outcome::CannotRun,
         "Hatanaka tool cannot run: " + tool + ": Exec format error"},
        {"#!/no/such/sh\nexit 0\n", HatanakaRun::Outcome::CannotRun,
         "Hatanaka tool cannot run: " + tool + ": interpreter not found: /no/such/sh"},
        {"#!" + Work + "\nexit 0\n", HatanakaRun::Outcome::CannotRun,
         "Hatanaka tool cannot run: " + tool + ": interpreter " + Work + ": is a folder"},
        {Sh("exit 3"), HatanakaRun::Outcome::ToolFailed, "Hatanaka tool failed with exit status 3: " + tool},
        {Sh("kill -KILL $$"), HatanakaRun::Outcome::ToolFailed, "Hatanaka tool ended by signal 9 (Killed): " + tool},
        {Sh("kill -TERM $$"), HatanakaRun::Outcome::ToolFailed,
         "Hatanaka tool ended by signal 15 (Terminated): " + tool},
        // A failing tool's result is not taken, even when it left one.
        {Sh("cp \"$2\" \"${2%?}D\"; exit 2"), HatanakaRun::Outcome::ToolFailed,
         "Hatanaka tool failed with exit status 2: " + tool},
        {Sh("exit 0"), HatanakaRun::Outcome::NoResult, "Hatanaka tool left no result file: " + Work + "/run.15D"},
        // A tool that takes SIGXFSZ back (the program passes it on ignored) and writes past the
        // file-size limit ends by it: a write error of its result, as on a full disk.
        {Sh("ulimit -f 1; exec env --default-signal=XFSZ head -c 100000 /dev/zero > \"${2%?}D\""),
         HatanakaRun::Outcome::TooLarge, "Error writing " + Work + "/run.15D: File too large"},
        {Sh("echo \"rnx2crx: cannot write ${2%?}D: No space left on device\" >&2; exit 3"),
         HatanakaRun::Outcome::ToolFailed, "Hatanaka tool failed with exit status 3: " + tool},
        {Sh("echo \"rnx2crx: cannot write ${2%?}D: No space left on device\" >&2; exit 3"),
         HatanakaRun::Outcome::ScratchWriteFailed,
         "Error writing the file staged for " + Work +
             "/run.15D in the scratch folder /scratch: No space left on device",
         "/scratch"},
        {Sh("echo \"rnx2crx: cannot write ${2%?}D: File too large\" >&2; exit 3"), HatanakaRun::Outcome::TooLarge,
         "Error writing the file staged for " + Work + "/run.15D in the scratch folder /scratch: File too large",
         "/scratch"},
        // Only a result it could not write, and only with the status that says so.
        {Sh("echo \"rnx2crx: cannot write $HOME/other.15D: No space left on device\" >&2; exit 3"),
         HatanakaRun::Outcome::ToolFailed, "Hatanaka tool failed with exit status 3: " + tool, "/scratch"},
        {Sh("echo \"rnx2crx: cannot write ${2%?}D: No space left on device\" >&2; exit 1"),
         HatanakaRun::Outcome::ToolFailed, "Hatanaka tool failed with exit status 1: " + tool, "/scratch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Message);
        fs::remove(Work + "/run.15D");
        fs::remove(tool);
        if (!c.File.empty()) WriteToolFile(Tools, "rnx2crx", c.File);
        const HatanakaRun run =
            Main->RunToolOn(tool, observation, Work + "/run.15D", Work + "/run.15D", {}, c.StagedIn);
        EXPECT_EQ(run.What, c.Outcome);
        EXPECT_EQ(ShownLines(run.Message), c.Message);
        // What a failing tool left under the result's name is no result.
        EXPECT_FALSE(fs::exists(Work + "/run.15D"));
    }
}

// A decompression into a stream (a device here) has its result made in the scratch folder: a
// tool that says it could not write it there is that folder's failure, not the stream's. The box
// shows the tool's line and the run's, which names the scratch folder; nothing is left there.
TEST_F(HatanakaTest, ADecompressionIntoAStreamNamesTheScratchFolderInItsBox) {
    const std::string destination = Work + "/site0010.15O";
    fs::create_symlink("/dev/null", destination);
    BufferConsole console;
    Main->ConsoleOut = &console;
    PrepareDecompression("echo \"crx2rnx: cannot write ${2%?}o: No space left on device\" >&2; exit 3", "site0010.15d");
    ASSERT_EQ(Main->SaveAsEdit.Text, destination);
    const ConversionResult result = Main->ConvertBtnClick();
    Main->ConsoleOut = nullptr;
    EXPECT_EQ(result.Status, ExitStatus::ExternalTool);
    EXPECT_EQ(Texts(),
              std::vector<std::string>{"crx2rnx: cannot write " + destination +
                                       ": No space left on device\nError writing the file staged for " + destination +
                                       " in the scratch folder " + Root + ": No space left on device"});
    EXPECT_EQ(Forms->ProgressForm->ProgressBarLabel.Caption, "Problem in Decompression");
    EXPECT_TRUE(fs::is_symlink(destination));
    for (const auto &entry : fs::directory_iterator(Root))
        EXPECT_NE(entry.path().filename().string().rfind("melvane-stream-", 0), 0u) << entry.path();
}

// What a window's box shows of a tool that said lines 1 to last ("says N"), the first ones left
// to standard error but for those left out of their middle.
std::string ManyLinesSaid(int earlier, int last, long leftOut = 0) {
    std::string said = leftOut == 0
                           ? std::to_string(earlier) + " earlier lines on standard error\n"
                           : std::to_string(earlier) + " earlier lines: " + std::to_string(earlier - leftOut) +
                                 " on standard error, " + std::to_string(leftOut) + " left out of their middle\n";
    for (int i = earlier + 1; i <= last; ++i) said += "says " + std::to_string(i) + "\n";
    return said;
}

TEST_F(HatanakaTest, DecompressionInTheWindowShowsEachOutcome) {
    SetHatanakaToolsFolder(ConfigDir, Tools);
    const std::string source = Work + "/site0010.15d";
    const std::string tools = Tools + "/crx2rnx";
    const std::string toolResult = Work + "/site0010.15o";
    const std::string destination = Work + "/site0010.15O";
    const std::string failed = "Input File is not in correct format please check and try agian\n";
    struct Case {
        const char *Name;
        const char *Script;  // empty: no tool
        std::vector<std::string> Messages;
        bool ProgressShown;
        const char *Caption;
        bool WholeFile = false;      // Script is the tool's whole file, no "#!" line added
        bool MiddleLeftOut = false;  // Messages as the lines passed on to standard error say
        // clang-format off
    } cases[] = {
        {"restored", "cp \"$2\" \"${2%?}o\"", {}, true, "Decompression Completed"},
        {"no result", "exit 0", {"Hatanaka tool left no result file: " + toolResult}, true,
         "Problem in Decompression"},
        // Said of the file asked for, with the tool's own line passed on to stderr.
        {"result too large", "echo \"crx2rnx: cannot write ${2%?}o: File too large\" >&2; exit 3",
         {"Error writing " + destination + ": File too large"}, true, "Problem in Decompression"},
        {"tool failed", "exit 1", {failed + "Hatanaka tool failed with exit status 1: " + tools}, false,
         "Waiting for Decompression..."},
        // A file the tool could not use, or a tool ended by a signal, is no fault of the format.
        {"tool failed on a file", "exit 3", {"Hatanaka tool failed with exit status 3: " + tools}, false,
         "Waiting for Decompression..."},
        {"tool killed", "kill -KILL $$", {"Hatanaka tool ended by signal 9 (Killed): " + tools}, false,
         "Waiting for Decompression..."},
        {"no tool", "", {"Hatanaka tool not found: " + tools}, false, "Waiting for Decompression..."},
        // A tool that cannot run is refused at the start, before the progress window shows.
        {"no #! line", "not a program\n", {"Hatanaka tool cannot run: " + tools + ": Exec format error"}, false,
         "Waiting for Decompression...", true},
        {"its interpreter missing", "#!/no/such/sh\nexit 0\n",
         {"Hatanaka tool cannot run: " + tools + ": interpreter not found: /no/such/sh"}, false,
         "Waiting for Decompression...", true},
        // The box shows the tool's last lines, and says how many came before them.
        {"a tool that says much", "i=1; while [ $i -le 25 ]; do echo \"says $i\" >&2; i=$((i+1)); done; exit 3",
         {ManyLinesSaid(5, 25) + "Hatanaka tool failed with exit status 3: " + tools}, false,
         "Waiting for Decompression..."},
        // Past what the program keeps of them (512 KiB): the lines left out of the middle counted,
        // and said not to be on standard error (the number there, below).
        {"a tool that says more than is kept",
         "i=1; while [ $i -le 70000 ]; do echo \"says $i\"; i=$((i+1)); done >&2; exit 3",
         {}, false, "Waiting for Decompression...", false, true},
    };
    // clang-format on
    // What the tools say passed on here, not into the test's log.
    BufferConsole console;
    Main->ConsoleOut = &console;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.clear();
        console.Err.clear();
        for (const std::string &path : {source, toolResult, destination, tools}) fs::remove(path);
        WriteFile(source, "compact");
        if (c.WholeFile)
            WriteToolFile(Tools, "crx2rnx", c.Script);
        else if (*c.Script != '\0')
            WriteFakeTool(Tools, "crx2rnx", c.Script);
        ChooseHatanaka(HatanakaDecompression, source);
        ASSERT_EQ(Main->SaveAsEdit.Text, destination);

        const ConversionResult result = Main->ConvertBtnClick();
        std::vector<std::string> expected = c.Messages;
        if (c.MiddleLeftOut) {
            // Standard error had every line but those its line in their place says were left out.
            const std::size_t mark = console.Err.find(" lines left out]\n");
            ASSERT_NE(mark, std::string::npos) << console.Err.substr(0, 200);
            const std::size_t begin = console.Err.rfind('[', mark) + 1;
            const long leftOut = std::stol(console.Err.substr(begin, mark - begin));
            EXPECT_GT(leftOut, 0);
            expected = {ManyLinesSaid(69980, 70000, leftOut) + "Hatanaka tool failed with exit status 3: " + tools};
        }
        EXPECT_FALSE(result.Finalised);
        EXPECT_EQ(result.Status, expected.empty() ? ExitStatus::Success : ExitStatus::ExternalTool);
        EXPECT_EQ(Texts(), expected);
        const TProgressForm &progress = *Forms->ProgressForm;
        EXPECT_EQ(progress.Visible, c.ProgressShown);
        EXPECT_EQ(progress.ProgressBarLabel.Caption, c.Caption);
        if (c.ProgressShown) {
            EXPECT_FALSE(progress.CancelBtn.Visible);
            EXPECT_EQ(progress.ShowStatsBtn.Caption, "&More >>");
            EXPECT_EQ(progress.Height, 200);
        }
        EXPECT_EQ(ReadFile(destination), expected.empty() ? "compact" : "");
        // The tool worked in a folder of the run's, which is gone: nothing has its own name.
        const std::vector<std::string> left = expected.empty()
                                                  ? std::vector<std::string>{"site0010.15O", "site0010.15d"}
                                                  : std::vector<std::string>{"site0010.15d"};
        EXPECT_EQ(FolderNames(Work), left);
        EXPECT_FALSE(Forms->App.Terminated);
        EXPECT_FALSE(Main->RunInProgress());
        EXPECT_TRUE(Main->ConvertBtn.Enabled);
        EXPECT_FALSE(Main->ParseThread);
    }
    Main->ConsoleOut = nullptr;
}

// A console whose error stream takes its first lines and no more, as a window's standard error
// whose reader does not read takes what its pipe holds.
class ErrorsTakenUpTo final : public Console {
public:
    explicit ErrorsTakenUpTo(std::size_t lines) : Room(lines) {}
    std::string Offered;  // every line offered, taken or not

protected:
    void PutOut(std::string_view) override {}
    std::size_t PutErr(std::string_view shown) override {
        Offered.append(shown);
        std::size_t leftOut = 0;
        for (std::size_t at = 0; at < shown.size();) {
            const std::size_t end = std::min(shown.find('\n', at), shown.size() - 1) + 1;
            if (Room > 0)
                --Room;
            else
                ++leftOut;
            at = end;
        }
        return leftOut;
    }

private:
    std::size_t Room;
};

// The window's box counts the tool's earlier lines that its standard error did not take apart from
// those it took and those left out of their middle; where it took them all, the box says as
// before how many are on standard error.
TEST_F(HatanakaTest, TheBoxCountsTheLinesThatStandardErrorDidNotTake) {
    const std::string source = PrepareDecompression("exit 3", "site0010.15d");
    const std::string tool = Tools + "/crx2rnx";
    const auto says = [](int count) {
        return "i=1; while [ $i -le " + std::to_string(count) + " ]; do echo \"says $i\"; i=$((i+1)); done >&2; exit 3";
    };
    const auto last = [](int from, int to) {
        std::string lines;
        for (int i = from; i <= to; ++i) lines += "says " + std::to_string(i) + "\n";
        return lines;
    };
    struct Case {
        const char *Name;
        int Said;
        std::size_t Taken;    // the lines standard error takes
        std::string Earlier;  // the box's line about the earlier ones; "%" the lines left out of their middle
    } cases[] = {
        {"all taken", 25, 1000, "5 earlier lines on standard error\n"},
        {"two taken", 25, 2, "5 earlier lines: 2 on standard error, 3 that standard error did not take\n"},
        {"none taken", 21, 0, "1 earlier line: 0 on standard error, 1 that standard error did not take\n"},
        // The line that stands for those left out of the middle is none of the tool's.
        {"a middle left out, a hundred taken", 70000, 100,
         "69980 earlier lines: 100 on standard error, %N that standard error did not take, %L left out of their "
         "middle\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.clear();
        WriteFakeTool(Tools, "crx2rnx", says(c.Said));
        ErrorsTakenUpTo console(c.Taken);
        Main->ConsoleOut = &console;
        ChooseHatanaka(HatanakaDecompression, source);
        const ConversionResult result = Main->ConvertBtnClick();
        Main->ConsoleOut = nullptr;
        EXPECT_EQ(result.Status, ExitStatus::ExternalTool);
        std::string earlier = c.Earlier;
        if (const std::size_t at = earlier.find("%L"); at != std::string::npos) {
            const std::size_t mark = console.Offered.find(" lines left out]\n");
            ASSERT_NE(mark, std::string::npos);
            const std::size_t begin = console.Offered.rfind('[', mark) + 1;
            const std::size_t leftOut = std::stoul(console.Offered.substr(begin, mark - begin));
            ASSERT_GT(leftOut, 0u);
            earlier.replace(at, 2, std::to_string(leftOut));
            earlier.replace(earlier.find("%N"), 2, std::to_string(69980 - 100 - leftOut));
        }
        // The console keeps how many lines it left out, of all it was given.
        const auto offered = static_cast<std::size_t>(std::count(console.Offered.begin(), console.Offered.end(), '\n'));
        EXPECT_EQ(console.ErrorLinesLeftOut(), offered > c.Taken ? offered - c.Taken : 0u);
        EXPECT_EQ(Texts(), std::vector<std::string>{earlier + last(c.Said - 19, c.Said) +
                                                    "Hatanaka tool failed with exit status 3: " + tool});
    }
}

// A tool whose error pipe cannot be made (no descriptor left) is not started, and says why as a
// tool that cannot start does: run with this program's own standard error instead, its lines would
// reach it raw, control bytes and all, and the box would not have them.
TEST_F(HatanakaTest, AToolWhosePipeCannotBeMadeIsNotStarted) {
    SetHatanakaToolsFolder(ConfigDir, Tools);
    const std::string ran = Tools + "/ran";
    // Standard error here: what reaches this program's own.
    const std::string stderrFile = Root + "/stderr";
    struct Case {
        const char *Name;
        bool Compression;
        int Error;
    } cases[] = {
        {"decompression, no descriptor left for this process", false, EMFILE},
        {"decompression, none left in the system", false, ENFILE},
        {"compression, no descriptor left for this process", true, EMFILE},
    };
    BufferConsole console;
    Main->ConsoleOut = &console;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.clear();
        console.Err.clear();
        fs::remove_all(Work);
        fs::create_directories(Work);
        fs::remove(ran);
        const std::string tool = Tools + (c.Compression ? "/rnx2crx" : "/crx2rnx");
        WriteFakeTool(Tools, c.Compression ? "rnx2crx" : "crx2rnx",
                      "touch '" + ran + "'; printf 'crx2rnx: \\033]0;owned\\007\\n' >&2; exit 1");
        if (c.Compression) {
            WriteBytesFile(Work + "/site.gps", SmallRangeSource());
            ChooseHatanaka(HatanakaCompression, Work + "/site.gps");
        } else {
            WriteFile(Work + "/site.15D", "compact");
            ChooseHatanaka(HatanakaDecompression, Work + "/site.15D");
        }
        const std::vector<std::string> before = FolderNames(Work);
        Forms->FileOverWritten->OnShowModal = [](TFileOverWritten &prompt) { prompt.YesBtnClick(); };
        const int saved = ::dup(STDERR_FILENO);
        ASSERT_GE(saved, 0);
        const int captured = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(captured, 0);
        ::dup2(captured, STDERR_FILENO);
        ::close(captured);
        FailPipeOpens(c.Error);
        Main->ConvertBtnClick();
        if (Main->ParseThread) Main->ParseThread->WaitFor();
        FailPipeOpens(0);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        const std::string reached = ReadFile(stderrFile);
        EXPECT_EQ(reached.find('\x1b'), std::string::npos) << "an ESC reached standard error raw";
        EXPECT_FALSE(fs::exists(ran)) << "the tool ran";
        EXPECT_EQ(Main->LastRun.Status, ExitStatus::ExternalTool);
        EXPECT_EQ(Texts(),
                  std::vector<std::string>{"Hatanaka tool cannot run: " + tool + ": " + std::strerror(c.Error)});
        // Every output as it was, nothing new beside them.
        EXPECT_EQ(FolderNames(Work), before);
        EXPECT_FALSE(Main->RunInProgress());
        EXPECT_FALSE(Main->ToolInProgress());
    }
    Main->ConsoleOut = nullptr;
}

// The tool's own name for its result (oea.12O beside oea.12D) is the user's file unless it is
// the destination: a decompression to another name leaves a file there byte for byte as it
// was, whether or not the destination is free; a destination that a file has is refused
// before the tool runs, and only the tool's own name is replaced.
TEST_F(HatanakaTest, ADecompressionChangesNoFileButItsDestination) {
    const std::string users = "the user's oea.12O\n";
    const std::string older = "an older other.12O\n";
    struct Case {
        const char *Name;
        const char *Destination;
        bool ToolsNameTaken;    // oea.12O holds the user's file
        bool DestinationTaken;  // other.12O holds an older file
        bool Restored;          // else refused at the start, the tool not run
    } cases[] = {
        {"another name, the tool's name taken", "other.12O", true, false, true},
        {"another name, the tool's name free", "other.12O", false, false, true},
        {"another name that is taken", "other.12O", true, true, false},
        {"the tool's own name, taken", "oea.12O", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Work);
        fs::create_directories(Work);
        fs::remove(Tools + "/crx2rnx.ran");
        PrepareDecompression("touch \"$0.ran\"; cp \"$2\" \"${2%?}O\"", "oea.12D");
        const std::string toolsName = Work + "/oea.12O";
        const std::string destination = Work + "/" + c.Destination;
        if (c.ToolsNameTaken) WriteFile(toolsName, users);
        if (c.DestinationTaken) WriteFile(destination, older);
        std::vector<std::string> before = FolderNames(Work);
        Messages.clear();
        Main->SaveAsEdit.Text = destination;

        const ConversionResult result = Main->ConvertBtnClick();
        if (c.Restored) {
            EXPECT_EQ(result.Status, ExitStatus::Success);
            EXPECT_EQ(Texts(), std::vector<std::string>{});
            EXPECT_EQ(ReadFile(destination), "compact");
            if (destination != toolsName) before.push_back(c.Destination);
            std::sort(before.begin(), before.end());
        } else {
            EXPECT_EQ(result.Status, ExitStatus::Output);
            EXPECT_EQ(Texts(),
                      std::vector<std::string>{"Error opening " + destination +
                                               "\nThe file exists: a decompression replaces no file but " + toolsName});
            EXPECT_EQ(ReadFile(destination), older);
        }
        EXPECT_EQ(fs::exists(Tools + "/crx2rnx.ran"), c.Restored);
        if (c.ToolsNameTaken && destination != toolsName) {
            EXPECT_EQ(ReadFile(toolsName), users);
        }
        // Nothing else is made or left beside them.
        EXPECT_EQ(FolderNames(Work), before);
        EXPECT_FALSE(Main->RunInProgress());
    }
}

// A decompression's destination that is a FIFO no program reads would hold the window's only
// thread in the open: the start is refused at once instead, saying so, and no tool runs. With a
// reader there, the restored file goes into it. Should a start wait all the same, a reader comes
// late and lets it go, so that the test fails rather than hangs.
TEST_F(HatanakaTest, ADecompressionIntoAFifoThatNoProgramReadsIsRefusedAtOnce) {
    PrepareDecompression("touch \"$0.ran\"; cp \"$2\" \"${2%?}O\"", "oea.12D");
    const std::string destination = Work + "/oea.12O";
    ASSERT_EQ(::mkfifo(destination.c_str(), 0600), 0);
    Main->SaveAsEdit.Text = destination;
    LateReader lateReader(destination);
    const ConversionResult refused = Main->ConvertBtnClick();
    lateReader.Stop();
    EXPECT_FALSE(lateReader.Came()) << "the start waited for a reader";
    EXPECT_EQ(refused.Status, ExitStatus::Output);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Error opening " + destination + "\n" + destination +
                                                " is a FIFO that no program reads; start its reader, then "
                                                "convert again"});
    EXPECT_FALSE(fs::exists(Tools + "/crx2rnx.ran"));
    EXPECT_EQ(FolderNames(Work), (std::vector<std::string>{"oea.12D", "oea.12O"}));
    EXPECT_FALSE(Main->RunInProgress());

    Messages.clear();
    const int reader = ::open(destination.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
    const ConversionResult restored = Main->ConvertBtnClick();
    EXPECT_EQ(restored.Status, ExitStatus::Success);
    EXPECT_EQ(Texts(), std::vector<std::string>{});
    EXPECT_EQ(ReadToEnd(reader), "compact");
    EXPECT_EQ(fs::status(destination).type(), fs::file_type::fifo);
}

TEST_F(HatanakaTest, NamesEqualToTheSourceStopTheStart) {
    const std::string source = PrepareDecompression("touch \"$0.ran\"", "site0010.15d");
    Main->SaveAsEdit.Text = source;
    Main->ConvertBtnClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{"DeCompressed File must be different than Source File"});
    EXPECT_FALSE(fs::exists(Tools + "/crx2rnx.ran"));

    // The compression file, checked after the SBAS broadcast file.
    Messages.clear();
    const std::string range = Work + "/range.gps";
    WriteBytesFile(range, SmallRangeSource());
    ChooseHatanaka(HatanakaCompression, range);
    ASSERT_TRUE(Main->GroupBox2.Visible);
    Main->HatanakaCmpEdit.Text = range;
    Main->ConvertBtnClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Hatanaka Compression File must be different than Source File"});
    EXPECT_FALSE(Main->ParseThread);
}

TEST_F(HatanakaTest, ACompressionFileWhoseFolderCannotBeMadeStopsTheStart) {
    const std::string range = Work + "/range.gps";
    WriteBytesFile(range, SmallRangeSource());
    WriteFile(Work + "/plain", "a file, not a folder");
    ChooseHatanaka(HatanakaCompression, range);
    for (const auto &[name, message] :
         {std::pair{Work + "/plain/sub/range.15D", "Cannot create the folder of " + Work + "/plain/sub/range.15D: "},
          std::pair{std::string(), std::string("No file specified")}}) {
        SCOPED_TRACE(message);
        // The outputs the last start made stay on the disk; this one makes them anew.
        for (const auto &entry : fs::directory_iterator(Work))
            if (entry.path() != range && entry.path().filename() != "plain") fs::remove(entry.path());
        Messages.clear();
        Main->HatanakaCmpEdit.Text = name;
        Main->ConvertBtnClick();
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text.substr(0, message.size()), message);
        EXPECT_FALSE(Main->ParseThread);
        // Nothing the start made is left beside the outputs or in the scratch folder.
        EXPECT_EQ(RunLeftovers(Work, Root), std::vector<std::string>{});
    }
}

// While the tool runs the window lives: a second start is refused, posted calls run, the
// fields may change (the step keeps the names it started with). A close then ends the tool as a
// signal would and the run with it, at once: the result never appears, an older file of its
// name stays, and the program ends as after a close during a conversion. Cancel ends the tool
// the same way and the run as a cancelled one; the program goes on. The cases run one after
// another in one session, and each decompression's progress window offers Cancel.
TEST_F(HatanakaTest, TheWindowLivesWhileTheToolRunsAndACloseEndsIt) {
    enum class Then { Nothing, Close, Cancel };
    struct Case {
        const char *Name;
        Then During;
        const char *Sleep;  // far longer than a test waits when the tool must be ended
    } cases[] = {
        {"left to its end", Then::Nothing, "0.3"},
        // Before the close, which ends the program.
        {"cancelled meanwhile", Then::Cancel, "20 </dev/null >/dev/null 2>&1"},
        {"closed meanwhile", Then::Close, "20 </dev/null >/dev/null 2>&1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Work);
        fs::create_directories(Work);
        fs::remove(Tools + "/crx2rnx.runs");
        // Counts its runs, takes a while, then restores by copying.
        PrepareDecompression(std::string("echo run >> \"$0.runs\"\nsleep ") + c.Sleep + "\ncp \"$2\" \"${2%?}O\"",
                             "site0010.15D");
        WriteFile(Work + "/site0010.15O", "older");
        BufferConsole console;
        Main->ConsoleOut = &console;

        struct During {
            bool Called = false, ToolInProgress = false, ConvertEnabled = true, ProgressShown = false;
            bool CloseAllowed = true, Terminated = true;
            // Cancel shown and pressable, the conversion's bar and More hidden.
            bool CancelOffered = false, CountersShown = true;
            std::string Caption;
            int PostedCallsRun = 0;
        } during;
        Main->Seams.WhileWaiting = [&](const std::function<bool()> &ended) {
            during.Called = true;
            during.ToolInProgress = Main->ToolInProgress();
            during.ConvertEnabled = Main->ConvertBtn.Enabled;
            during.ProgressShown = Forms->ProgressForm->Visible;
            during.Caption = Forms->ProgressForm->ProgressBarLabel.Caption;
            const TProgressForm &progress = *Forms->ProgressForm;
            during.CancelOffered = progress.CancelBtn.Visible && progress.CancelBtn.Enabled;
            during.CountersShown = progress.ProgressBar1.Visible || progress.ShowStatsBtn.Visible;
            // The fields may change meanwhile; the step keeps the names it started with.
            Main->SaveAsEdit.Text = Work + "/elsewhere.15O";
            // A second start is refused.
            Main->ConvertBtnClick();
            // A close is carried out once the tool's step has returned, below this loop.
            if (c.During == Then::Close) {
                during.CloseAllowed = Main->FormCloseQuery();
                Main->ExitBtnClick();
                during.Terminated = Forms->App.Terminated;
            }
            if (c.During == Then::Cancel) Forms->ProgressForm->CancelBtnClick();
            // The main loop goes on: calls posted meanwhile run.
            MainLoop::Instance().Post([&] { ++during.PostedCallsRun; });
            while (!ended()) MainLoop::Instance().ProcessMessages(true);
        };
        const ConversionResult result = Main->ConvertBtnClick();
        EXPECT_TRUE(during.Called);
        EXPECT_TRUE(during.ToolInProgress);
        EXPECT_FALSE(during.ConvertEnabled);
        EXPECT_TRUE(during.ProgressShown);
        EXPECT_EQ(during.Caption, "Waiting for Decompression...");
        // Every decompression of the session, not only its first.
        EXPECT_TRUE(during.CancelOffered);
        EXPECT_FALSE(during.CountersShown);
        EXPECT_EQ(during.PostedCallsRun, 1);
        EXPECT_FALSE(fs::exists(Work + "/elsewhere.15O"));
        EXPECT_FALSE(Main->ToolInProgress());
        EXPECT_FALSE(Main->RunInProgress());
        if (c.During == Then::Close) {
            EXPECT_FALSE(during.CloseAllowed);
            EXPECT_FALSE(during.Terminated);
            EXPECT_EQ(result.Status, ExitStatus::Cancelled);
            EXPECT_TRUE(result.Interrupted);
            EXPECT_EQ(ReadFile(Work + "/site0010.15O"), "older");
            EXPECT_TRUE(Forms->App.Terminated);
            EXPECT_EQ(Forms->App.ExitCode, static_cast<int>(ExitStatus::Cancelled));
            EXPECT_EQ(console.Err, InterruptedRunText);
        } else if (c.During == Then::Cancel) {
            EXPECT_EQ(result.Status, ExitStatus::Cancelled);
            EXPECT_FALSE(result.Interrupted);
            EXPECT_EQ(ReadFile(Work + "/site0010.15O"), "older");
            EXPECT_EQ(Forms->ProgressForm->ProgressBarLabel.Caption, DecompressionCancelledCaption);
            EXPECT_FALSE(Forms->App.Terminated);
            EXPECT_TRUE(console.Err.empty());
        } else {
            EXPECT_EQ(result.Status, ExitStatus::Success);
            EXPECT_EQ(ReadFile(Tools + "/crx2rnx.runs"), "run\n");
            EXPECT_EQ(ReadFile(Work + "/site0010.15O"), "compact");
            EXPECT_FALSE(Forms->App.Terminated);
            EXPECT_TRUE(console.Err.empty());
        }
        EXPECT_TRUE(Messages.empty());
        EXPECT_EQ(FolderNames(Work), (std::vector<std::string>{"site0010.15D", "site0010.15O"}));
        Main->ConsoleOut = nullptr;
    }
}

// A thread the run needs for a tool that cannot start (the limit of processes reached): the one
// that reads the tool's errors, before the tool starts, or the one that waits for the tool while
// the window goes on. The run says so in its box and ends with status 6, as for the memory; a tool
// it started is ended with what it started; every output stays as it was, nothing new is made. A
// run that waits for a thread all the same fails the test instead of hanging it.
TEST_F(HatanakaTest, AThreadForTheToolThatCannotStartStopsTheRunAndSaysWhy) {
    SetHatanakaToolsFolder(ConfigDir, Tools);
    // Says it ran, then takes far longer than the test waits.
    const std::string pidFile = Tools + "/tool.pid";
    const std::string waits = "echo $$ > '" + pidFile + "'; sleep 30 </dev/null >/dev/null 2>&1; ";
    struct Case {
        const char *Name;
        bool Compression;
        int StartsFirst;  // the threads that start before the one that cannot
    } cases[] = {
        {"decompression, the errors' reader", false, 0},
        {"decompression, the waiter", false, 1},
        // The conversion's own worker first.
        {"compression, the errors' reader", true, 1},
        {"compression, the waiter", true, 2},
    };
    BufferConsole console;
    Main->ConsoleOut = &console;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const test::Deadline deadline(std::chrono::seconds(120), std::string("the run, ") + c.Name);
        Messages.clear();
        fs::remove_all(Work);
        fs::create_directories(Work);
        fs::remove(pidFile);
        if (c.Compression) {
            WriteFakeTool(Tools, "rnx2crx", waits + "echo compact > \"${2%?}D\"");
            WriteBytesFile(Work + "/site.gps", SmallRangeSource());
            ChooseHatanaka(HatanakaCompression, Work + "/site.gps");
            WriteFile(Work + "/site.15O", "older");
        } else {
            WriteFakeTool(Tools, "crx2rnx", waits + "cp \"$2\" \"${2%?}O\"");
            WriteFile(Work + "/site.15D", "compact");
            ChooseHatanaka(HatanakaDecompression, Work + "/site.15D");
            WriteFile(Work + "/site.15O", "older");
        }
        const std::vector<std::string> before = FolderNames(Work);
        Forms->FileOverWritten->OnShowModal = [](TFileOverWritten &prompt) { prompt.YesBtnClick(); };
        Main->Seams.WhileWaiting = [](const std::function<bool()> &ended) {
            while (!ended()) MainLoop::Instance().ProcessMessages(true);
        };
        FailThreadStarts(EAGAIN, c.StartsFirst);
        Main->ConvertBtnClick();
        if (Main->ParseThread) Main->ParseThread->WaitFor();
        FailThreadStarts(0);
        Main->Seams.WhileWaiting = nullptr;
        EXPECT_EQ(Main->LastRun.Status, ExitStatus::OutOfMemory);
        EXPECT_EQ(Texts(), std::vector<std::string>{
                               "Cannot start a thread: too many processes (Resource temporarily unavailable): "
                               "the run stopped"});
        EXPECT_EQ(ReadFile(Work + "/site.15O"), "older");
        EXPECT_EQ(FolderNames(Work), before);
        EXPECT_FALSE(Main->RunInProgress());
        EXPECT_FALSE(Main->ToolInProgress());
        EXPECT_FALSE(Forms->App.Terminated);
        // No tool starts that no one would read; one that had started is ended, not left to run.
        if (c.StartsFirst == (c.Compression ? 1 : 0)) {
            EXPECT_FALSE(fs::exists(pidFile)) << "the tool ran";
        }
        if (const std::string pid = ReadFile(pidFile); !pid.empty()) {
            const bool alive = ::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0;
            EXPECT_FALSE(alive) << "the tool goes on";
            if (alive) ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
        }
    }
    Main->ConsoleOut = nullptr;
}

// A decompression's destination that is a FIFO whose reader opened it and reads nothing: the
// restored file is written into it on a thread of its own while the window's loop runs, so
// Cancel then ends the run at once as a cancelled one (the progress window says the stream got
// part of the file), and a close as a close does (status 5, the line on stderr). Should the
// window wait all the same, a reader comes late and drains the pipe: the test fails rather than
// hangs.
TEST_F(HatanakaTest, AReaderThatHoldsTheRestoredStreamHoldsNoThreadOfTheWindow) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "cancelled");
        fs::remove_all(Work);
        fs::create_directories(Work);
        const std::string source = PrepareDecompression("cp \"$2\" \"${2%?}O\"", "held.12D");
        // More than a pipe holds.
        const std::string restored = std::string(200000, 'r');
        WriteFile(source, restored);
        const std::string destination = Work + "/held.12O";
        HeldFifo fifo(destination);
        ASSERT_TRUE(fifo.Made && fifo.Holder.IsOpen());
        HoldingReader &holder = fifo.Holder;
        Main->SaveAsEdit.Text = destination;
        BufferConsole console;
        Main->ConsoleOut = &console;
        bool acted = false;
        ExitStatus secondStart = ExitStatus::Success;
        Main->Seams.WhileWaiting = [&](const std::function<bool()> &ended) {
            // The tool's wait, then the stream's: the loop goes on while the reader holds it.
            int turnsWhileHeld = 0;
            while (!ended()) {
                MainLoop::Instance().ProcessMessages(false);
                if (!acted && holder.Full() && ++turnsWhileHeld == 20) {
                    acted = true;
                    // A second start is refused meanwhile.
                    secondStart = Main->ConvertBtnClick().Status;
                    if (close)
                        Main->ExitBtnClick();
                    else
                        Forms->ProgressForm->CancelBtnClick();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        const ConversionResult result = Main->ConvertBtnClick();
        EXPECT_FALSE(fifo.Rescuer.Came()) << "the window waited for the reader";
        EXPECT_TRUE(acted);
        EXPECT_EQ(secondStart, ExitStatus::CommandLine);
        EXPECT_TRUE(Messages.empty()) << Messages.front().Text;
        EXPECT_EQ(result.Status, ExitStatus::Cancelled);
        EXPECT_EQ(result.Interrupted, close);
        // The stream took the start of the file, and no more.
        const std::string held = holder.Held();
        EXPECT_FALSE(held.empty());
        EXPECT_LT(held.size(), restored.size());
        EXPECT_EQ(held, restored.substr(0, held.size()));
        EXPECT_EQ(Forms->App.Terminated, close);
        if (close) {
            EXPECT_EQ(Forms->App.ExitCode, static_cast<int>(ExitStatus::Cancelled));
            EXPECT_EQ(console.Err, InterruptedRunText);
        } else {
            EXPECT_EQ(Forms->ProgressForm->ProgressBarLabel.Caption, DecompressionCutCaption);
            EXPECT_TRUE(console.Err.empty()) << console.Err;
        }
        EXPECT_FALSE(Main->RunInProgress());
        // Nothing of the run's is left beside the destination or in the scratch folder.
        EXPECT_EQ(RunLeftovers(Work, Root), std::vector<std::string>{});
        Main->Seams.WhileWaiting = nullptr;
        Main->ConsoleOut = nullptr;
        Forms->App.Terminated = false;
        Forms->App.ExitCode = 0;
    }
}

}  // namespace
}  // namespace melvane::test
