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

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"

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

// What a started program gets as its standard input, output and error: by default /dev/null (or
// the input file given) and files that the run keeps; a stream may be closed instead (as cron
// starts programs) or be a descriptor of the test's (a pipe, a terminal), given as it is.
struct StandardStreams {
    static constexpr int Kept = -2;
    static constexpr int Closed = -1;
    int In = Kept;
    int Out = Kept;
    int Err = Kept;
    // A terminal (its path) made the program's controlling terminal, in a session of its own,
    // and opened as its standard output in place of Out.
    std::string Terminal;

    // The streams with those closed that are named so, the others kept.
    static StandardStreams Closing(bool in, bool out, bool err) {
        StandardStreams streams;
        streams.In = in ? Closed : Kept;
        streams.Out = out ? Closed : Kept;
        streams.Err = err ? Closed : Kept;
        return streams;
    }
};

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
                                   const std::string &input = "/dev/null", const StandardStreams &streams = {}) {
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
    // The descriptors given go to their places first: one may lie at another's number.
    const std::array<int, 3> given{streams.In, streams.Out, streams.Err};
    const std::array<std::string, 3> kept{input, started.OutPath, started.ErrPath};
    const int stage = 10;
    for (int fd = 0; fd < 3; ++fd)
        if (given[static_cast<std::size_t>(fd)] >= 0)
            posix_spawn_file_actions_adddup2(&actions, given[static_cast<std::size_t>(fd)], stage + fd);
    if (inherit >= 0) posix_spawn_file_actions_adddup2(&actions, inherit, stage + 3);
    for (int fd = 0; fd < 3; ++fd) {
        const int how = given[static_cast<std::size_t>(fd)];
        // Opened in the new session without O_NOCTTY: it becomes its controlling terminal.
        if (fd == 1 && !streams.Terminal.empty())
            posix_spawn_file_actions_addopen(&actions, fd, streams.Terminal.c_str(), O_RDWR, 0);
        else if (how >= 0)
            posix_spawn_file_actions_adddup2(&actions, stage + fd, fd);
        else if (how == StandardStreams::Closed)
            posix_spawn_file_actions_addclose(&actions, fd);
        else
            posix_spawn_file_actions_addopen(&actions, fd, kept[static_cast<std::size_t>(fd)].c_str(),
                                             fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (inherit >= 0) posix_spawn_file_actions_adddup2(&actions, stage + 3, 3);
    for (int fd = stage; fd < stage + 4; ++fd)
        if ((fd < stage + 3 && given[static_cast<std::size_t>(fd - stage)] >= 0) || (fd == stage + 3 && inherit >= 0))
            posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The program gets the signals a user's shell would give it, whatever the test runner
    // ignores or blocks (a runner in the background ignores SIGINT).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signo : SignalsToCleanUpOn()) sigaddset(&defaults, signo);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                             (streams.Terminal.empty() ? 0 : POSIX_SPAWN_SETSID)));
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
                             const std::vector<std::string> &environment = {}, const std::string &input = "/dev/null",
                             const StandardStreams &streams = {}) {
    return FinishProgram(StartProgram(program, args, root, cwd, runNumber, inherit, environment, input, streams));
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
