// The files registered for removal go when SIGINT, SIGTERM or SIGHUP ends the process, and
// the process ends with 128 + the signal's number. Each case runs in a child process.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "platform/SignalCleanup.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"

namespace melvane {
namespace {

namespace fs = std::filesystem;

class SignalCleanup : public testing::Test {
protected:
    void SetUp() override { Folder = test::MakeTempFolder(); }
    void TearDown() override { test::RemoveFolder(Folder); }

    std::string Touch(const std::string &name) const {
        const std::string path = Folder + "/" + name;
        std::ofstream(path) << "scratch";
        return path;
    }

    // Whether the process whose pid the file holds still runs after a moment to end.
    static bool StillRuns(const std::string &pidFile) {
        return test::StillRuns(static_cast<pid_t>(std::stol("0" + test::ReadFileText(pidFile))));
    }

    std::string Folder;
};

TEST_F(SignalCleanup, RegisteredFilesGoAndTheExitStatusNamesTheSignal) {
    for (const int signo : test::SignalsToCleanUpOn()) {
        SCOPED_TRACE(signo);
        const std::string scratch = Touch("scratch-" + std::to_string(signo));
        const std::string released = Touch("released-" + std::to_string(signo));
        const std::string output = Touch("output-" + std::to_string(signo));
        const int ended = test::InChild([&] {
            InstallSignalCleanup();
            InstallSignalCleanup();  // a second call changes nothing
            RegisterRemoveOnSignal(scratch);
            RegisterRemoveOnSignal(released);
            UnregisterRemoveOnSignal(released);  // handed over: no longer a scratch file
            ::raise(signo);
            ::_exit(99);  // not reached
        });
        EXPECT_EQ(ended, 128 + signo);
        EXPECT_FALSE(fs::exists(scratch));
        EXPECT_TRUE(fs::exists(released));
        EXPECT_TRUE(fs::exists(output));
    }
}

TEST_F(SignalCleanup, AnIgnoredSignalStaysIgnored) {
    const std::string scratch = Touch("scratch");
    const int ended = test::InChild([&] {
        ::signal(SIGHUP, SIG_IGN);
        InstallSignalCleanup();
        RegisterRemoveOnSignal(scratch);
        ::raise(SIGHUP);
        ::_exit(7);
    });
    EXPECT_EQ(ended, 7);
    EXPECT_TRUE(fs::exists(scratch));
}

TEST_F(SignalCleanup, TheRegistryHoldsAFixedNumberOfPaths) {
    const int ended = test::InChild([&] {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < MaxRemoveOnSignal; ++i) {
            paths.push_back(Folder + "/p" + std::to_string(i));
            if (!RegisterRemoveOnSignal(paths.back())) ::_exit(1);
        }
        if (RegisterRemoveOnSignal(Folder + "/one-too-many")) ::_exit(2);
        if (RegisteredRemoveOnSignal() != MaxRemoveOnSignal) ::_exit(3);
        if (UnregisterRemoveOnSignal(Folder + "/never-registered")) ::_exit(4);
        if (RegisterRemoveOnSignal("")) ::_exit(5);
        // A freed place takes a new path; the same path twice needs two unregistrations.
        if (!UnregisterRemoveOnSignal(paths[10]) || !RegisterRemoveOnSignal(paths[0])) ::_exit(6);
        if (!UnregisterRemoveOnSignal(paths[0]) || !UnregisterRemoveOnSignal(paths[0]) ||
            UnregisterRemoveOnSignal(paths[0]))
            ::_exit(7);
        if (RegisteredRemoveOnSignal() != MaxRemoveOnSignal - 2) ::_exit(8);
        for (const std::string &path : paths) UnregisterRemoveOnSignal(path);
        ::_exit(RegisteredRemoveOnSignal() == 0 ? 0 : 9);
    });
    EXPECT_EQ(ended, 0);
}

// A child process started through platform/Process is ended when a signal ends this process,
// and waited for: what it does when told to end is done before this process is gone. One that
// will not end is killed after the grace time instead of holding the end back. What the child
// started (a process of its process group) ends with it.
TEST_F(SignalCleanup, ChildrenAreEndedAndWaitedFor) {
    struct Case {
        const char *Name;
        const char *Script;  // $1: the child's marker of its own cleanup, $2: made once it runs,
                             // $3: the pid of the process it started
        bool CleansUp;
    } cases[] = {
        {"a child that cleans up",
         "sleep 60 & echo $! > \"$3\"; trap 'echo cleaned > \"$1\"; exit 0' TERM; echo $$ > \"$2\"; "
         "i=0; while [ $i -lt 600 ]; do sleep 0.1 & wait $!; i=$((i+1)); done",
         true},
        {"a child that ignores SIGTERM", "trap '' TERM; sleep 60 & echo $! > \"$3\"; echo $$ > \"$2\"; exec sleep 60",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string cleaned = Folder + "/cleaned";
        const std::string running = Folder + "/running";
        const std::string started = Folder + "/started";
        for (const std::string &path : {cleaned, running, started}) std::filesystem::remove(path);
        const int ended = test::InChild([&] {
            InstallSignalCleanup();
            ChildProcess child;
            if (child.Start("/bin/sh", {"-c", c.Script, "sh", cleaned, running, started}) != 0) ::_exit(1);
            // The child's trap is in place once it has said its pid.
            for (int i = 0; i < 6000 && test::ReadFileText(running).empty(); ++i) ::usleep(10000);
            ::raise(SIGTERM);
            ::_exit(99);  // not reached
        });
        EXPECT_EQ(ended, 128 + SIGTERM);
        EXPECT_EQ(fs::exists(cleaned), c.CleansUp);
        // Reaped by the handler: no process is left with the child's pid.
        const pid_t child = static_cast<pid_t>(std::stol("0" + test::ReadFileText(running)));
        ASSERT_GT(child, 0);
        EXPECT_NE(::kill(child, 0), 0) << "the child is still running";
        if (::kill(child, 0) == 0) ::kill(child, SIGKILL);
        EXPECT_FALSE(StillRuns(started)) << "what the child started is still running";
    }
}

// One child ended as a signal would end it, the process going on: SIGTERM, SIGKILL for a child
// that outlives the grace time, each to what it started too (Cancel on a tool); the thread that
// waits for the child reaps it.
TEST_F(SignalCleanup, OneChildIsEndedAsASignalWouldEndItAndTheProcessGoesOn) {
    struct Case {
        const char *Name;
        const char *Script;  // $1: the child's marker of its own cleanup, $2: made once it runs,
                             // $3: the pid of the process it started
        bool CleansUp;
        int Signal;  // what ended it; 0 for an exit
    } cases[] = {
        {"a child that cleans up",
         "sleep 60 & echo $! > \"$3\"; trap 'echo cleaned > \"$1\"; exit 0' TERM; echo $$ > \"$2\"; "
         "i=0; while [ $i -lt 600 ]; do sleep 0.1 & wait $!; i=$((i+1)); done",
         true, 0},
        {"a child that ignores SIGTERM", "trap '' TERM; sleep 60 & echo $! > \"$3\"; echo $$ > \"$2\"; exec sleep 60",
         false, SIGKILL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string cleaned = Folder + "/cleaned";
        const std::string running = Folder + "/running";
        const std::string started = Folder + "/started";
        for (const std::string &path : {cleaned, running, started}) fs::remove(path);
        ChildProcess child;
        ASSERT_EQ(child.Start("/bin/sh", {"-c", c.Script, "sh", cleaned, running, started}), 0);
        const pid_t pid = child.Id();
        ProcessExit exit;
        std::thread waiter([&] { exit = child.Wait(); });
        // The child's trap is in place once it has said its pid.
        for (int i = 0; i < 6000 && test::ReadFileText(running).empty(); ++i) ::usleep(10000);
        EXPECT_TRUE(EndRegisteredChild(pid));
        waiter.join();
        EXPECT_EQ(fs::exists(cleaned), c.CleansUp);
        EXPECT_EQ(exit.Exited, c.Signal == 0);
        EXPECT_EQ(exit.Signal, c.Signal);
        // Let go of by its waiter: nothing more to end.
        EXPECT_FALSE(EndRegisteredChild(pid));
        EXPECT_FALSE(StillRuns(started)) << "what the child started is still running";
    }
    EXPECT_FALSE(EndRegisteredChild(0));
}

// A signal that comes while a scratch file is being made, in the thread that makes it or in
// another one, still removes the file: nothing made is ever left behind.
TEST_F(SignalCleanup, AFileMadeAsTheSignalComesIsRemovedToo) {
    for (const bool otherThread : {false, true}) {
        SCOPED_TRACE(otherThread ? "signal taken by another thread" : "signal taken by the maker");
        for (int round = 0; round < 40; ++round) {
            const std::string folder = Folder + "/round-" + std::to_string(otherThread) + "-" + std::to_string(round);
            fs::create_directories(folder);
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(ready[0]);
                InstallSignalCleanup();
                if (otherThread) {
                    // The maker holds the signals back, so they reach the idle thread.
                    std::thread([] {
                        for (;;) ::pause();
                    }).detach();
                    sigset_t held;
                    ::sigemptyset(&held);
                    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&held, signo);
                    ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
                }
                // The handler is in place: the parent may signal from now on.
                if (::write(ready[1], "r", 1) != 1) ::_exit(2);
                ::close(ready[1]);
                for (;;) {
                    std::string path;
                    const int fd = CreateUniqueFileRemovedOnSignal(folder, "scratch-", ".bin", path);
                    if (fd < 0) ::_exit(1);
                    ::close(fd);
                    ::unlink(path.c_str());
                    UnregisterRemoveOnSignal(path);
                }
            }
            ASSERT_GT(pid, 0);
            ::close(ready[1]);
            char byte = 0;
            const ssize_t got = ::read(ready[0], &byte, 1);
            ::close(ready[0]);
            ASSERT_EQ(got, 1);
            ::usleep(static_cast<useconds_t>(1000 + 97 * round));
            ::kill(pid, SIGTERM);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0) {
            }
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
            std::vector<std::string> left;
            for (const auto &entry : fs::directory_iterator(folder)) left.push_back(entry.path().string());
            EXPECT_TRUE(left.empty()) << left.front();
        }
    }
}

// Several outputs taking their names are one step as a signal sees it: a signal within that
// step, even one that comes while an inner scope of the same thread (one rename) runs, waits
// until the outermost scope ends, and then ends the process with 128 + the signal, whatever
// status the run placed once its outputs were in place: the sender learns that it ended the
// run. Memory that runs out ends it with that status, the run's own, else with its own. Either
// way the files registered go, appends are cut back, and a folder registered goes once it is
// empty.
TEST_F(SignalCleanup, ASignalEndsAs128PlusItsNumberMemoryThatRunsOutWithThePlacedStatus) {
    struct Case {
        const char *What;
        bool Signal;  // else memory that runs out
        int Placed;   // set within the scope; -1: none
        int Expected;
    } cases[] = {
        {"a signal before the outputs are in place", true, -1, 128 + SIGTERM},
        {"a signal once they are", true, 5, 128 + SIGTERM},
        {"memory before the outputs are in place", false, -1, 6},
        {"memory once they are", false, 5, 5},
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const std::string tag = std::to_string(++number);
        const std::string renamed = Folder + "/renamed-" + tag;
        const std::string scratch = Folder + "/scratch-" + tag;
        const std::string folder = Folder + "/tool-" + tag;
        const std::string appended = Touch("appended-" + tag);
        const int ended = test::InChild([&] {
            InstallSignalCleanup();
            InstallOutOfMemoryExit("", 6);
            fs::create_directories(folder);
            std::ofstream(folder + "/result") << "half";
            RegisterRemoveOnSignal(folder);
            RegisterRemoveOnSignal(folder + "/result");
            RegisterRemoveOnSignal(scratch);
            std::ofstream(scratch) << "scratch";
            const int fd = ::open(appended.c_str(), O_WRONLY | O_APPEND);
            RegisterTruncateOnSignal(fd, 7);
            if (::write(fd, " and more", 9) != 9) ::_exit(97);
            {
                const SignalCleanupDeferred outer;
                if (c.Signal) ::raise(SIGTERM);
                for (int output = 0; output < 3; ++output) {
                    const SignalCleanupDeferred inner;  // one output's rename
                    std::ofstream(renamed + "-" + std::to_string(output)) << "new";
                }
                SetOutOfMemoryRunStatus(c.Placed);
                if (!c.Signal) OutOfMemoryExit();
            }
            ::_exit(98);  // not reached
        });
        EXPECT_EQ(ended, c.Expected);
        for (int output = 0; output < 3; ++output) EXPECT_TRUE(fs::exists(renamed + "-" + std::to_string(output)));
        EXPECT_FALSE(fs::exists(scratch));
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(test::ReadFileText(appended), "scratch");
    }
}

// A failure that leaves no other way out (memory exhausted) cleans up as a signal does and
// ends with the status given.
TEST_F(SignalCleanup, CleanUpAndExitDoesWhatASignalDoes) {
    const std::string scratch = Touch("scratch");
    const int ended = test::InChild([&] {
        RegisterRemoveOnSignal(scratch);
        CleanUpAndExit(6);
    });
    EXPECT_EQ(ended, 6);
    EXPECT_FALSE(fs::exists(scratch));
}

}  // namespace
}  // namespace melvane
