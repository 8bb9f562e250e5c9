// melvane4 as a user starts it: help and refused arguments answered before the data folder
// or the definition tables are touched, a window start handed to the window program beside
// it with the same arguments, and the reason given when that cannot happen.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/WindowStart.h"
#include "tests/support/ExpectedTexts.h"
#include "tests/support/Fifo.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"

namespace melvane {
namespace {

namespace fs = std::filesystem;

class ProgramStart : public test::ProgramTest {
protected:
    // A data folder that does not exist yet, and an installed folder without tables: a run
    // that reached the tables would create the one and fail on the other.
    std::vector<std::string> UntouchableTables() {
        fs::create_directories(Root + "/empty-share");
        return {"MELVANE_DATA_DIR=" + Root + "/unseeded", "MELVANE_SHARE_DIR=" + Root + "/empty-share"};
    }
    // A copy of melvane4 alone in a folder of its own; returns its path.
    std::string LoneCopy() {
        const fs::path folder = Root + "/bin";
        fs::create_directories(folder);
        fs::copy_file(MELVANE4_BINARY, folder / "melvane4", fs::copy_options::overwrite_existing);
        return (folder / "melvane4").string();
    }
};

TEST_F(ProgramStart, HelpAndRefusedArgumentsAnswerBeforeTheTablesAreTouched) {
    const std::string help = std::string("\n\n\n\n") + test::HelpText;
    const std::string useHelp = "Use /h for help \n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-h"}, 0, help, ""},
        {{"/?"}, 0, help, ""},
        {{"source.gps", "-HELP", "-a"}, 0, help, ""},
        {{"source.gps", "-batch", "-a", "-verbose"}, 1, "\n\n", "ERROR - Unknown argument -verbose \n\n" + useHelp},
        {{"source.gps", "-batch", "-a", "-sutc", "1975/05/05"},
         1,
         "\n\n",
         "Error : Date must be after 1980/01/06 00:00:00 and before 2038/01/19 3:14:07\n"},
        {{"source.gps", "-batch", "-a", "-sgps", "1835"},
         1,
         "\n\n",
         "Error : invalid gps date format : \"WWWW SSSSSS\"\n"},
    };
    for (const Case &c : cases) {
        const test::ProgramRun run = RunIn(MELVANE4_BINARY, c.args, "", -1, UntouchableTables());
        EXPECT_EQ(run.Status, c.status) << c.args.front() << "\n" << run;
        EXPECT_EQ(run.Out, c.out) << c.args.front();
        EXPECT_EQ(run.Err, c.err) << c.args.front();
        EXPECT_FALSE(fs::exists(Root + "/unseeded")) << c.args.front();
    }
}

TEST_F(ProgramStart, ConsoleProgramLinksNoWindowLibrary) {
    // The names of the shared libraries a program needs are kept in it as text.
    EXPECT_EQ(test::ReadFileText(MELVANE4_BINARY).find("libQt6"), std::string::npos);
}

#ifdef MELVANE4_HANDS_WINDOW_STARTS_ON

TEST_F(ProgramStart, WindowStartWithoutADisplaySaysSoBeforeAnythingElse) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"source.gps"}, {"source.gps", "-r3.02"}}) {
        const test::ProgramRun run = RunIn(MELVANE4_BINARY, args, "", -1, UntouchableTables());
        EXPECT_EQ(run.Status, 1) << run;
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, NoDisplayText);
        EXPECT_FALSE(fs::exists(Root + "/unseeded"));
    }
}

// An X display number that no server has here: neither its socket (named or abstract) nor its
// lock is there.
int FreeDisplayNumber() {
    const std::string sockets = test::ReadFileText("/proc/net/unix");
    for (int number = 97; number < 1000; ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (!fs::exists(socket) && !fs::exists("/tmp/.X" + std::to_string(number) + "-lock") &&
            sockets.find(socket + "\n") == std::string::npos)
            return number;
    }
    return -1;
}

// A display named but not there (one that went away, a stale one over ssh) is said in one line
// before anything is opened, with status 1, where Qt would abort; so is a platform that only Qt
// can find it cannot start.
TEST_F(ProgramStart, AWindowStartWhoseDisplayCannotBeReachedSaysSoInOneLine) {
    const int number = FreeDisplayNumber();
    ASSERT_GE(number, 0);
    const std::string display = ":" + std::to_string(number);
    const std::string runtime = Root + "/runtime";
    fs::create_directories(runtime);
    const std::string noServer = "X11 display " + display + ": no X server there accepts a connection";
    struct Case {
        std::vector<std::string> Environment;
        // Empty: Qt's own words, which only Qt's start finds, once the tables are there.
        std::string Reason;
    } cases[] = {
        {{"DISPLAY=" + display}, noServer},
        {{"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"}, noServer},
        {{"WAYLAND_DISPLAY=gone-0", "XDG_RUNTIME_DIR=" + runtime},
         "Wayland display gone-0: No such file or directory; X11: DISPLAY is not set"},
        {{"WAYLAND_DISPLAY=gone-0", "XDG_RUNTIME_DIR=" + runtime, "DISPLAY=" + display},
         "Wayland display gone-0: No such file or directory; " + noServer},
        {{"QT_QPA_PLATFORM=no-such-platform"}, ""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> environment = c.Reason.empty() ? std::vector<std::string>{} : UntouchableTables();
        environment.insert(environment.end(), c.Environment.begin(), c.Environment.end());
        const test::ProgramRun run = RunIn(MELVANE4_BINARY, {"source.gps"}, "", -1, environment);
        SCOPED_TRACE(c.Environment.front());
        EXPECT_EQ(run.Status, 1) << run;
        EXPECT_EQ(run.Out, "");
        if (!c.Reason.empty()) {
            EXPECT_EQ(run.Err,
                      "The window cannot reach a display (" + c.Reason + "); use -batch to convert or -h for help.\n");
        } else {
            EXPECT_EQ(run.Err.rfind("The window cannot reach a display (", 0), 0u) << run.Err;
            EXPECT_NE(run.Err.find("no-such-platform"), std::string::npos) << run.Err;
            EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << run.Err;
        }
        if (!c.Reason.empty()) {
            EXPECT_FALSE(fs::exists(Root + "/unseeded"));
        }
    }
}

TEST_F(ProgramStart, WindowStartRunsTheWindowProgramBesideWithTheSameArguments) {
    const std::string program = LoneCopy();
    const std::string window = Root + "/bin/" + WindowProgramName;
    const std::string record = Root + "/arguments";
    // Stands in for the window: writes what it was given, one argument a line.
    {
        std::ofstream script(window);
        script << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" << record << "\"\nexit 7\n";
    }
    fs::permissions(window, fs::perms::owner_all);
    const std::vector<std::vector<std::string>> cases{
        {},
        {"source.gps"},
        {"a source with  blanks.gps", "-r3.02", "-verbose"},
        {"/abs/path.gps", "-sutc", "2015/03/04 10:00", "-bsbas"},
        {"-r2.1", "--", "*"},
    };
    for (const std::vector<std::string> &args : cases) {
        fs::remove(record);
        const test::ProgramRun run = RunIn(program, args, "", -1, {"DISPLAY=:99"});
        EXPECT_EQ(run.Status, 7) << run;
        std::string expected = window + "\n";
        for (const std::string &arg : args) expected += arg + "\n";
        EXPECT_EQ(test::ReadFileText(record), expected);
    }
}

TEST_F(ProgramStart, AWindowProgramThatCannotRunIsNamedWithTheReason) {
    const std::string program = LoneCopy();
    const std::string window = Root + "/bin/" + WindowProgramName;
    struct Case {
        const char *what;
        bool present;
        int error;
    } cases[] = {
        {"missing", false, ENOENT},
        {"not executable", true, EACCES},
    };
    for (const Case &c : cases) {
        fs::remove(window);
        if (c.present) {
            std::ofstream(window) << "#!/bin/sh\nexit 0\n";
            fs::permissions(window, fs::perms::owner_read | fs::perms::owner_write);
        }
        const test::ProgramRun run = RunIn(program, {"source.gps"}, "", -1, {"DISPLAY=:99"});
        EXPECT_EQ(run.Status, 1) << c.what << "\n" << run;
        EXPECT_EQ(run.Out, "") << c.what;
        EXPECT_EQ(run.Err, WindowProgramMissingText(window, c.error)) << c.what;
    }
}

// The flags of the open file at descriptor fd of process pid, as /proc shows them; -1 when unknown.
long OpenFileFlags(pid_t pid, int fd) {
    const std::string info = test::ReadFileText("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    const std::size_t at = info.find("flags:");
    return at == std::string::npos ? -1 : std::stol(info.substr(at + 6), nullptr, 8);
}

// A window started with its standard output and error on FIFOs whose readers read nothing (`2>&1
// | less`, left unscrolled) writes them on open files of its own that never wait, the same FIFOs,
// while the open files it was given (a shell's) stay blocking.
TEST_F(ProgramStart, AWindowStartsWithStandardStreamsThatNeverWait) {
    const std::string out = Root + "/out";
    const std::string err = Root + "/err";
    test::HeldFifo outFifo(out, 20);
    test::HeldFifo errFifo(err, 20);
    ASSERT_TRUE(outFifo.Made && outFifo.Holder.IsOpen() && errFifo.Made && errFifo.Holder.IsOpen());
    test::StandardStreams streams;
    streams.Out = ::open(out.c_str(), O_WRONLY | O_CLOEXEC);
    streams.Err = ::open(err.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_TRUE(streams.Out >= 0 && streams.Err >= 0);
    const test::StartedProgram started =
        test::StartProgram(MELVANE4_BINARY, {}, Root, Work, 1, -1, {"QT_QPA_PLATFORM=offscreen"}, "/dev/null", streams);
    ASSERT_GT(started.Pid, 0);
    const auto neverWait = [&started] {
        return OpenFileFlags(started.Pid, 1) > 0 && (OpenFileFlags(started.Pid, 1) & O_NONBLOCK) != 0 &&
               OpenFileFlags(started.Pid, 2) > 0 && (OpenFileFlags(started.Pid, 2) & O_NONBLOCK) != 0;
    };
    bool seen = false;
    for (int i = 0; i < 3000 && !seen && !test::HasEnded(started); ++i) {
        seen = neverWait();
        if (!seen) ::usleep(10000);
    }
    // The window goes on until it is told to end.
    const bool ranOn = !test::HasEnded(started);
    struct stat given {
    }, own{};
    const bool sameFifo = ::fstat(streams.Err, &given) == 0 &&
                          ::stat(("/proc/" + std::to_string(started.Pid) + "/fd/2").c_str(), &own) == 0 &&
                          given.st_ino == own.st_ino;
    const test::ProgramRun run = test::InterruptProgram(started, SIGTERM);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(ranOn);
    EXPECT_TRUE(sameFifo);
    for (const int fd : {streams.Out, streams.Err}) {
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        ::close(fd);
    }
    EXPECT_EQ(run.Status, 128 + SIGTERM);
    EXPECT_FALSE(outFifo.Rescuer.Came());
    EXPECT_FALSE(errFifo.Rescuer.Came());
}

#else

TEST_F(ProgramStart, WindowStartIsRefusedWithoutTheWindow) {
    const test::ProgramRun run = RunIn(MELVANE4_BINARY, {"source.gps"}, "", -1, UntouchableTables());
    EXPECT_EQ(run.Status, 1) << run;
    EXPECT_EQ(run.Err, WindowUnavailableText);
    EXPECT_FALSE(fs::exists(Root + "/unseeded"));
}

#endif

}  // namespace
}  // namespace melvane
