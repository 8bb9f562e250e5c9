// Runs the built melvane4 as a user runs it, in a folder of its own: private data, settings
// and scratch folders, stdin from /dev/null, stdout and stderr kept.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/SignalCleanup.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"

namespace melvane::test {

struct ProgramRun {
    int Status = -1;  // exit status, -1 when the program did not exit normally or did not start
    std::string Out;
    std::string Err;
    std::vector<std::string> Leftovers;  // files left in the run's TMPDIR
};

inline std::ostream &operator<<(std::ostream &os, const ProgramRun &r) {
    return os << "status " << r.Status << "\n[stdout]\n" << r.Out << "\n[stderr]\n" << r.Err;
}

// A program started and not yet waited for: where its streams and scratch files go.
struct StartedProgram {
    pid_t Pid = -1;
    std::string Program, Tmp, OutPath, ErrPath;
};

// Starts program with args in folder cwd. root holds the data and settings folders ("data",
// "config") and gets a scratch folder per run (runNumber tells them apart). inherit: a
// descriptor the program gets as its fd 3. environment: NAME=value entries that replace the
// defaults of the same name or add to them. input: the file read as standard input.
inline StartedProgram StartProgram(const std::string &program, const std::vector<std::string> &args,
                                   const std::string &root, const std::string &cwd, int runNumber, int inherit = -1,
                                   const std::vector<std::string> &environment = {},
                                   const std::string &input = "/dev/null") {
    namespace fs = std::filesystem;
    StartedProgram started;
    started.Program = program;
    started.Tmp = root + "/tmp-" + std::to_string(runNumber);
    fs::create_directories(started.Tmp);
    started.OutPath = root + "/stdout-" + std::to_string(runNumber);
    started.ErrPath = root + "/stderr-" + std::to_string(runNumber);

    std::vector<std::string> env{"MELVANE_DATA_DIR=" + root + "/data", "MELVANE_CONFIG_DIR=" + root + "/config",
                                 "TMPDIR=" + started.Tmp, "HOME=" + root, "PATH=/usr/bin:/bin"};
    // Sanitizer builds keep their options.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *value = std::getenv(name); value != nullptr) env.push_back(std::string(name) + "=" + value);
    for (const std::string &entry : environment) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
        env.push_back(entry);
    }
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> argp;
    for (auto &a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, started.OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, started.ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (inherit >= 0) posix_spawn_file_actions_adddup2(&actions, inherit, 3);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The program gets the signals a user's shell would give it, whatever the test runner
    // ignores or blocks (a runner in the background ignores SIGINT).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signo : CleanedSignals) sigaddset(&defaults, signo);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (posix_spawn(&started.Pid, argp[0], &actions, &attributes, argp.data(), envp.data()) != 0) started.Pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return started;
}

// Waits for a started program and collects its status, its streams and what it left in
// its scratch folder.
inline ProgramRun FinishProgram(const StartedProgram &started) {
    namespace fs = std::filesystem;
    ProgramRun result;
    if (started.Pid < 0) {
        result.Err = "cannot start " + started.Program;
        return result;
    }
    int status = 0;
    while (waitpid(started.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.Out = ReadFileText(started.OutPath);
    result.Err = ReadFileText(started.ErrPath);
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(started.Tmp, ec)) result.Leftovers.push_back(entry.path().string());
    return result;
}

// Whether a started program has ended (or never started), leaving it to FinishProgram.
inline bool HasEnded(const StartedProgram &started) {
    if (started.Pid <= 0) return true;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(started.Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Waits up to the given seconds for a started program to end, leaving it to FinishProgram;
// one still running then is killed, so that a run that goes on never hangs a test. False when
// it had to be killed.
inline bool EndsWithin(const StartedProgram &started, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (HasEnded(started)) return true;
        ::usleep(10000);
    }
    ::kill(started.Pid, SIGKILL);
    return false;
}

// Sends a started program the signal and waits for it as FinishProgram does; a program that
// has not ended ten seconds later is killed.
inline ProgramRun InterruptProgram(const StartedProgram &started, int signo) {
    if (started.Pid > 0 && ::kill(started.Pid, signo) == 0) EndsWithin(started, 10);
    return FinishProgram(started);
}

// Runs program to its end; the arguments as for StartProgram.
inline ProgramRun RunProgram(const std::string &program, const std::vector<std::string> &args, const std::string &root,
                             const std::string &cwd, int runNumber, int inherit = -1,
                             const std::vector<std::string> &environment = {}, const std::string &input = "/dev/null") {
    return FinishProgram(StartProgram(program, args, root, cwd, runNumber, inherit, environment, input));
}

// While it lives, the programs started from here may not make a file grow past limit bytes:
// such a write fails (EFBIG) as one on a full disk does, and the signal it raises is ignored.
// Start the runs that need room (the first, which seeds the data folder) before.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &Saved);
        Previous = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limited{limit, Saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &Saved);
        std::signal(SIGXFSZ, Previous);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit Saved{};
    void (*Previous)(int) = SIG_DFL;
};

// A test that runs the program: a folder of its own (Root) with the program's data and
// settings folders and a working folder (Work), removed afterwards whatever permissions a
// test took away.
class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        Root = MakeTempFolder();
        Work = Root + "/work";
        fs::create_directories(Work);
        fs::create_directories(Root + "/data");
        fs::create_directories(Root + "/config");
    }
    void TearDown() override {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const auto &entry : fs::recursive_directory_iterator(Root, ec))
            if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        RemoveFolder(Root);
    }
    // Runs program in folder cwd (Work when empty).
    ProgramRun RunIn(const std::string &program, const std::vector<std::string> &args, const std::string &cwd = "",
                     int inherit = -1, const std::vector<std::string> &environment = {}) {
        ProgramRun run = RunProgram(program, args, Root, cwd.empty() ? Work : cwd, ++Runs, inherit, environment);
        EXPECT_NE(run.Status, -1) << run.Err;
        return run;
    }
    // Starts program in folder cwd (Work when empty); FinishProgram waits for it.
    StartedProgram StartIn(const std::string &program, const std::vector<std::string> &args,
                           const std::string &cwd = "", int inherit = -1,
                           const std::vector<std::string> &environment = {}) {
        StartedProgram started =
            StartProgram(program, args, Root, cwd.empty() ? Work : cwd, ++Runs, inherit, environment);
        EXPECT_GT(started.Pid, 0) << "cannot start " << program;
        return started;
    }

    std::string Root;
    std::string Work;
    int Runs = 0;
};

}  // namespace melvane::test
