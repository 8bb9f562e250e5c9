// Child processes: started from an argument vector with nothing interpreted, what they
// inherit, how their end is read, and a wait that keeps the main loop going.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Process.h"
#include "platform/Thread.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/ElfCopies.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

constexpr const char *Shell = "/bin/sh";

class ProcessTest : public testing::Test {
protected:
    void SetUp() override { Folder = MakeTempFolder(); }
    void TearDown() override { RemoveFolder(Folder); }

    // Runs a shell script (the test's own choice of program) to its end.
    ProcessExit RunScript(const std::string &script, const std::vector<std::string> &extra = {}) {
        std::vector<std::string> arguments{"-c", script};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        ChildProcess child;
        EXPECT_EQ(child.Start(Shell, arguments), 0);
        return child.Running() ? child.Wait() : ProcessExit{};
    }

    std::string Folder;
};

TEST_F(ProcessTest, TheEndIsReadAsExitStatusOrSignal) {
    struct Case {
        const char *Script;
        bool Exited;
        int Code, Signal, Status;
    } cases[] = {
        {"exit 0", true, 0, 0, 0},
        {"exit 3", true, 3, 0, 3},
        {"exit 255", true, 255, 0, 255},
        {"kill -TERM $$", false, 0, SIGTERM, 128 + SIGTERM},
        {"kill -KILL $$", false, 0, SIGKILL, 128 + SIGKILL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Script);
        const ProcessExit exit = RunScript(c.Script);
        EXPECT_EQ(exit.Exited, c.Exited);
        EXPECT_EQ(exit.Code, c.Code);
        EXPECT_EQ(exit.Signal, c.Signal);
        EXPECT_EQ(exit.Status(), c.Status);
        EXPECT_EQ(exit.Succeeded(), c.Exited && c.Code == 0);
    }
}

TEST_F(ProcessTest, ArgumentsArriveAsGivenWithNothingInterpreted) {
    const std::string out = Folder + "/arguments";
    const std::vector<std::string> given{"a b", "$HOME", "; touch " + Folder + "/injected", "*", "", "'\"\\", "-f"};
    std::vector<std::string> extra{out};
    extra.insert(extra.end(), given.begin(), given.end());
    // $0 is the output file; every other argument is printed on a line of its own.
    const ProcessExit exit = RunScript("printf '%s\\n' \"$@\" > \"$0\"", extra);
    ASSERT_TRUE(exit.Succeeded());
    std::string expected;
    for (const std::string &argument : given) expected += argument + "\n";
    EXPECT_EQ(ReadFileText(out), expected);
    EXPECT_FALSE(fs::exists(Folder + "/injected"));
}

TEST_F(ProcessTest, AProgramThatCannotStartSaysWhy) {
    const std::string plain = Folder + "/not-a-program";
    std::ofstream(plain) << "text\n";
    ::chmod(plain.c_str(), 0644);
    struct Case {
        std::string Program;
        int Error;
    } cases[] = {
        {Folder + "/missing", ENOENT}, {plain, EACCES}, {"sh", ENOENT},  // a bare name is not looked up in PATH
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Program);
        ChildProcess child;
        EXPECT_EQ(child.Start(c.Program, {}), c.Error);
        EXPECT_FALSE(child.Running());
        EXPECT_FALSE(child.Poll());
    }
}

TEST_F(ProcessTest, TheChildReadsNothingAndInheritsNoOtherDescriptorOrBlockedSignal) {
    // Standard input is empty: a program that reads it ends at once.
    const std::string copied = Folder + "/stdin";
    EXPECT_TRUE(RunScript("cat > \"$0\"", {copied}).Succeeded());
    EXPECT_EQ(ReadFileText(copied), "");

    // A descriptor of ours, not marked close-on-exec, does not reach the child.
    const int fd = ::open((Folder + "/ours").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 50), 50);
    ::close(fd);
    EXPECT_EQ(RunScript("test -e /proc/$$/fd/50").Code, 1);
    ::close(50);

    // A signal the starting thread blocks is not blocked in the child.
    sigset_t term, saved;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &saved), 0);
    const ProcessExit exit = RunScript("kill -TERM $$; exit 0");
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    EXPECT_EQ(exit.Signal, SIGTERM);

    // Of the signals this program ignores, a reader gone ends the child as it ends a program
    // started from a shell; the file-size limit does not: the child's write fails, and the
    // child cleans up after it.
    struct Case {
        int Signal;
        const char *Name;
        int Ends;  // the signal that ends the child, or 0
    };
    for (const Case &c : {Case{SIGPIPE, "PIPE", SIGPIPE}, Case{SIGXFSZ, "XFSZ", 0}}) {
        SCOPED_TRACE(c.Name);
        const auto previous = std::signal(c.Signal, SIG_IGN);
        const ProcessExit ended = RunScript(std::string("kill -") + c.Name + " $$; exit 0");
        std::signal(c.Signal, previous);
        EXPECT_EQ(ended.Signal, c.Ends);
    }
}

// The child's standard output goes with its errors, never into this process's standard output
// (an output of the run may be that stream).
TEST_F(ProcessTest, TheChildsErrorsGoWhereTheCallerSaysAndItsOutputWithThem) {
    const std::string errors = Folder + "/errors";
    const int fd = ::open(errors.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ChildProcess child;
    ASSERT_EQ(child.Start(Shell,
                          {"-c", "echo printed; echo said >&2; test -e /proc/$$/fd/" + std::to_string(fd) +
                                     " && exit 7; exit 0"},
                          fd),
              0);
    // Only as its standard error and output: the descriptor itself does not reach the child.
    EXPECT_TRUE(child.Wait().Succeeded());
    ::close(fd);
    EXPECT_EQ(ReadFileText(errors), "printed\nsaid\n");

    // Without a descriptor of the caller's, both go to this process's standard error.
    const std::string ours = Folder + "/our-output", ourErrors = Folder + "/our-errors";
    const int savedOut = ::dup(STDOUT_FILENO), savedErr = ::dup(STDERR_FILENO);
    ASSERT_GE(savedOut, 0);
    ASSERT_GE(savedErr, 0);
    std::fflush(nullptr);
    for (const auto &[target, path] : {std::pair{STDOUT_FILENO, ours}, std::pair{STDERR_FILENO, ourErrors}}) {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, target);
        ::close(file);
    }
    ProcessExit exit;
    if (child.Start(Shell, {"-c", "echo printed; echo said >&2"}) == 0) exit = child.Wait();
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);
    EXPECT_TRUE(exit.Succeeded());
    EXPECT_EQ(ReadFileText(ours), "");
    EXPECT_EQ(ReadFileText(ourErrors), "printed\nsaid\n");
}

// What keeps a program from starting is found by looking at it, as exec would find it: each
// case is started too, and exec fails with the same errno (a folder aside, which exec calls
// EACCES) or starts it; a program cut inside the segments it maps starts, and dies at once.
TEST_F(ProcessTest, WhatKeepsAProgramFromStartingIsFoundWithoutStartingIt) {
    const ElfModelFile &elf = ElfModelOfThisMachine();
    if (!elf.Unusable.empty()) GTEST_SKIP() << elf.Unusable;
    const auto write = [this](const std::string &name, const std::string &content, mode_t mode = 0755) {
        const std::string path = Folder + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        ::chmod(path.c_str(), mode);
        return path;
    };
    const std::string shell = write("shell", "#!/bin/sh\nexit 0\n");
    const std::string readOnly = write("read-only", "#!/bin/sh\nexit 0\n", 0644);
    ASSERT_EQ(::mkfifo((Folder + "/fifo").c_str(), 0755), 0);
    fs::create_symlink(shell, Folder + "/link");
    const std::string longLine(300, 'x');
    // ELF programs: the model's interpreter missing or made another, relative to the folder (the
    // kernel takes a relative one from the folder of the start, as the check does), so that it
    // fits the room the model has for it whatever the folder's path.
    const std::string lostLoader = ElfWithMissingInterpreter(Folder + "/lost-loader");
    ElfCutInItsHeaders(Folder + "/cut-headers");
    ElfWithEmptyInterpreter(Folder + "/name-ended");
    ElfCutInItsSegments(Folder + "/cut-segments");
    WriteElfCopy(Folder + "/ld-text", "#!/bin/sh\n" + std::string(100, '#') + "\nexit 0\n");
    WriteElfCopy(Folder + "/ld-cut", ELFMAG);
    WriteElfCopy(Folder + "/ld-no-x", elf.Bytes, 0644);
    fs::create_directory(Folder + "/ld-folder");
    const auto withLoader = [&](const std::string &name, const std::string &loader) {
        std::string bytes = elf.Bytes;
        bytes.replace(elf.InterpreterAt, elf.InterpreterSize,
                      loader + std::string(elf.InterpreterSize - loader.size(), '\0'));
        return WriteElfCopy(Folder + "/" + name, bytes);
    };
    // Copies with a field of theirs put in: of the ELF header, or of the loader's program header.
    const auto put = [](std::string bytes, std::size_t at, auto value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
        return bytes;
    };
    const auto copy = [this](const char *name, const std::string &bytes) {
        return WriteElfCopy(Folder + "/" + name, bytes);
    };
    const std::size_t machineAt = offsetof(Elf64_Ehdr, e_machine), headersAt = offsetof(Elf64_Ehdr, e_phoff);
    const std::size_t nameAt = elf.InterpreterHeaderAt + offsetof(Elf64_Phdr, p_offset);
    const std::size_t nameSize = elf.InterpreterHeaderAt + offsetof(Elf64_Phdr, p_filesz);
    // Offsets past any file (negative as the kernel's), ending past the largest one, past the end.
    const std::uint64_t pastAny = 0xFFFF'FFFF'FFFF'FF00, nearLargest = 0x7FFF'FFFF'FFFF'FFF8, pastItsEnd = 1ULL << 40;
    const std::string otherMachine = copy("other-machine", put(elf.Bytes, machineAt, std::uint16_t{EM_SPARCV9}));
    // The model's own loader, made another machine's, or with its program headers past any file.
    const std::string loader = ReadFileText(elf.Bytes.substr(elf.InterpreterAt, elf.InterpreterSize - 1));
    copy("ld-386", put(loader, machineAt, std::uint16_t{EM_386}));
    copy("ld-far-headers", put(loader, headersAt, pastAny));
    copy("ld-class", put(loader, EI_CLASS, std::uint8_t{ELFCLASS32}));
    const std::string previous = fs::current_path();
    ASSERT_EQ(::chdir(Folder.c_str()), 0);
    struct Case {
        const char *Name;
        std::string Program;
        int Error;                // CheckRunnable's
        std::string Interpreter;  // the one the error is about
        int Exec;                 // what exec says
        int EndsBy = 0;           // the signal that ends a program exec starts, 0: it succeeds
    } cases[] = {
        {"ELF", Shell, 0, "", 0},
        {"a script", shell, 0, "", 0},
        {"a link to a script", Folder + "/link", 0, "", 0},
        {"blanks and an argument", write("blanks", "#! \t/bin/sh -e\nexit 0\n"), 0, "", 0},
        {"no line end", write("no-end", "#!/bin/sh"), 0, "", 0},
        {"an interpreter that is a script", write("nested", "#!" + shell + "\nexit 0\n"), 0, "", 0},
        {"missing", Folder + "/missing", ENOENT, "", ENOENT},
        {"a folder", Folder, EISDIR, "", EACCES},
        {"a FIFO", Folder + "/fifo", EACCES, "", EACCES},
        {"no x bit", readOnly, EACCES, "", EACCES},
        {"text", write("text", "exit 0\n"), ENOEXEC, "", ENOEXEC},
        {"empty", write("empty", ""), ENOEXEC, "", ENOEXEC},
        {"no interpreter", write("bare", "#! \nexit 0\n"), ENOEXEC, "", ENOEXEC},
        {"an interpreter past what is read", write("past", "#!/" + longLine), ENOEXEC, "", ENOEXEC},
        {"a missing interpreter", write("lost", "#!/no/such/sh\nexit 0\n"), ENOENT, "/no/such/sh", ENOENT},
        {"an interpreter that is a folder", write("in-folder", "#!" + Folder + "\n"), EISDIR, Folder, EACCES},
        {"an interpreter without its x bit", write("no-x", "#!" + readOnly + "\n"), EACCES, readOnly, EACCES},
        {"an ELF program whose loader is missing", Folder + "/lost-loader", ENOENT, lostLoader, ENOENT},
        {"an ELF program whose loader is a folder", withLoader("loader-folder", "ld-folder"), EISDIR, "ld-folder",
         EACCES},
        {"an ELF program whose loader has no x bit", withLoader("loader-no-x", "ld-no-x"), EACCES, "ld-no-x", EACCES},
        {"an ELF program whose loader is no ELF file", withLoader("loader-text", "ld-text"), ELIBBAD, "ld-text",
         ELIBBAD},
        // exec reads too little of it for an ELF header.
        {"an ELF program whose loader is cut short", withLoader("loader-cut", "ld-cut"), EIO, "ld-cut", EIO},
        {"an ELF program whose loader is another machine's", withLoader("loader-386", "ld-386"), ELIBBAD, "ld-386",
         ELIBBAD},
        {"an ELF program whose loader's program headers lie past any file",
         withLoader("loader-far-headers", "ld-far-headers"), ELIBBAD, "ld-far-headers", ELIBBAD},
        {"an ELF program whose loader has another class byte", withLoader("loader-class", "ld-class"), 0, "", 0},
        {"an ELF program of another machine", otherMachine, ENOEXEC, "", ENOEXEC},
        {"a 64-bit ELF program that names the 32-bit machine",
         copy("machine-386", put(elf.Bytes, machineAt, std::uint16_t{EM_386})), ENOEXEC, "", ENOEXEC},
        // The kernel goes by the machine: these bytes are not looked at.
        {"an ELF program with the 32-bit class byte", copy("class-32", put(elf.Bytes, EI_CLASS, std::uint8_t{1})), 0,
         "", 0},
        {"an ELF program with no class byte", copy("class-none", put(elf.Bytes, EI_CLASS, std::uint8_t{0})), 0, "", 0},
        {"an ELF program with the other byte order's byte",
         copy("data-other", put(elf.Bytes, EI_DATA, std::uint8_t{ELFDATA2MSB})), 0, "", 0},
        {"an ELF program with no byte order byte", copy("data-none", put(elf.Bytes, EI_DATA, std::uint8_t{0})), 0, "",
         0},
        {"an ELF program cut inside its headers", Folder + "/cut-headers", ENOEXEC, "", ENOEXEC},
        {"an ELF program whose program headers lie past any file",
         copy("headers-far", put(elf.Bytes, headersAt, pastAny)), ENOEXEC, "", ENOEXEC},
        {"an ELF program whose program headers end past the largest offset",
         copy("headers-near-largest", put(elf.Bytes, headersAt, nearLargest)), ENOEXEC, "", ENOEXEC},
        {"an ELF program whose program headers lie past its end",
         copy("headers-past-end", put(elf.Bytes, headersAt, pastItsEnd)), ENOEXEC, "", ENOEXEC},
        // An empty name is the folder of the start to exec.
        {"an ELF program whose loader's name is empty",
         copy("name-empty", put(put(elf.Bytes, elf.InterpreterAt, std::uint16_t{0}), nameSize, std::uint64_t{2})),
         EACCES, "", EACCES},
        {"an ELF program whose loader's name starts with its end", Folder + "/name-ended", EACCES, "", EACCES},
        {"an ELF program whose loader's name lies past any file", copy("name-far", put(elf.Bytes, nameAt, pastAny)),
         EINVAL, "", EINVAL},
        {"an ELF program whose loader's name ends past the largest offset",
         copy("name-near-largest", put(elf.Bytes, nameAt, nearLargest)), EINVAL, "", EINVAL},
        {"an ELF program whose loader's name lies past its end",
         copy("name-past-end", put(elf.Bytes, nameAt, pastItsEnd)), EIO, "", EIO},
        {"an ELF program whose loader's name runs past its end",
         copy("name-cut", put(elf.Bytes, nameAt, std::uint64_t{elf.Bytes.size() - 4})), EIO, "", EIO},
        {"an ELF program cut inside its segments", Folder + "/cut-segments", ENOEXEC, "", 0, SIGSEGV},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const RunCheck check = CheckRunnable(c.Program);
        EXPECT_EQ(check.Error, c.Error) << std::strerror(check.Error);
        EXPECT_EQ(check.Interpreter, c.Interpreter);
        ChildProcess child;
        EXPECT_EQ(child.Start(c.Program, {"-c", "exit 0"}), c.Exec);
        if (child.Running()) {
            const ProcessExit exit = child.Wait();
            if (c.EndsBy == 0)
                EXPECT_TRUE(exit.Succeeded());
            else
                EXPECT_TRUE(exit.Signal == SIGSEGV || exit.Signal == SIGBUS) << exit.Signal;
        }
    }
    ASSERT_EQ(::chdir(previous.c_str()), 0);
}

// The program is opened without waiting and looked at as opened: a FIFO put at its name between
// the look and the open (here over and over, for a second, while the check runs again and again)
// never holds the check. In a child process, which is ended when it takes too long.
TEST_F(ProcessTest, AFifoPutAtAProgramsNameNeverHoldsTheCheck) {
    const std::string program = Folder + "/tool";
    const std::string script = Folder + "/script";
    std::ofstream(script) << "#!/bin/sh\nexit 0\n";
    ::chmod(script.c_str(), 0755);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            const std::string file = Folder + "/next-file", fifo = Folder + "/next-fifo";
            while (!stop.load()) {
                if (::link(script.c_str(), file.c_str()) == 0) ::rename(file.c_str(), program.c_str());
                if (::mkfifo(fifo.c_str(), 0755) == 0) ::rename(fifo.c_str(), program.c_str());
            }
        });
        int fifos = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until)
            if (CheckRunnable(program).Error == EACCES) ++fifos;
        stop = true;
        swapper.join();
        ::_exit(fifos > 0 ? 0 : 2);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t ended = 0;
    for (int tick = 0; tick < 3000 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++tick) ::usleep(10000);
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the check waited on a FIFO for 30 seconds";
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // 2: the FIFO was never there when looked at, which proves nothing.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What a child writes into the pipe arrives whole, however much of it there is: the file-size
// limit and a full disk that may be why the child fails have no hold on a pipe.
TEST_F(ProcessTest, PipedLinesKeepWhatTheChildSaysInWholeLines) {
    const std::string longLine(PipedLines::LongestLine + 10, 'x');
    const std::size_t many = (PipedLines::HeadBytes + PipedLines::TailBytes) / 8 + 1000;  // lines of 8 bytes
    struct Case {
        const char *Name;
        std::string Script;
        std::size_t Lines;               // what the watcher saw
        std::vector<std::string> First;  // the first lines kept
        std::vector<std::string> Last;   // the last lines kept
        std::string LeftOut;             // the line that says a middle was left out, or none
    } cases[] = {
        {"past the file-size limit",
         "ulimit -f 1; i=0; while [ $i -lt 20000 ]; do echo \"line $i\" >&2; i=$((i+1)); done",
         20000,
         {"line 0\n", "line 1\n"},
         {"line 19998\n", "line 19999\n"},
         ""},
        {"a last line without its end", "printf 'one\\ntwo' >&2", 2, {"one\n", "two\n"}, {"one\n", "two\n"}, ""},
        {"a line past the longest",
         "printf '%s\\nafter\\n' " + longLine + " >&2",
         2,
         {std::string(PipedLines::LongestLine, 'x') + " [...]\n"},
         {"after\n"},
         ""},
        {"more than is kept",
         "i=1000000; while [ $i -lt " + std::to_string(1000000 + many) + " ]; do echo $i >&2; i=$((i+1)); done",
         many,
         {"1000000\n"},
         {std::to_string(1000000 + many - 1) + "\n"},
         "lines left out]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        PipedLines lines;
        ASSERT_EQ(lines.Open(), 0);
        std::size_t seen = 0;
        ASSERT_EQ(lines.Read([&seen](std::string_view) { ++seen; }), 0);
        ChildProcess child;
        ASSERT_EQ(child.Start(Shell, {"-c", c.Script}, lines.WriteEnd()), 0);
        lines.CloseWriteEnd();
        EXPECT_TRUE(child.Wait().Succeeded());
        lines.Finish();
        EXPECT_EQ(seen, c.Lines);
        const std::vector<std::string> kept = lines.Lines();
        ASSERT_GE(kept.size(), c.First.size());
        EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(c.First.size())),
                  c.First);
        EXPECT_EQ(std::vector<std::string>(kept.end() - static_cast<std::ptrdiff_t>(c.Last.size()), kept.end()),
                  c.Last);
        std::size_t bytes = 0;
        bool saidLeftOut = false;
        for (const std::string &line : kept) {
            bytes += line.size();
            EXPECT_EQ(line.back(), '\n');
            saidLeftOut = saidLeftOut || line.ends_with(" lines left out]\n");
        }
        EXPECT_EQ(saidLeftOut, !c.LeftOut.empty());
        // The line that says so stands for every line left out.
        EXPECT_EQ(kept.size() - (saidLeftOut ? 1 : 0) + lines.LeftOutCount(), c.Lines);
        EXPECT_LE(bytes, PipedLines::HeadBytes + PipedLines::TailBytes + 64);
    }
}

// The paths of a tool's run are given their shown names before the text is split into lines
// (a path may hold a line feed), however the text is cut into pieces: every cut gives the same.
TEST(PathReplacer, PathsAreReplacedWholeAcrossEveryCutOfTheText) {
    const std::vector<PathShown> paths{{"/w/.a\nb.tool/a\nb.12D", "/w/a\nb.12D"},
                                       {"/w/.a\nb.tool/a\nb.12O", "/w/a\nb.12O"},
                                       {"/w/.a\nb.tool/a\nb.12O", "/w/a\nb.12O", false},
                                       {"/w/.a\nb.tool/", "/w/", false}};
    struct Case {
        const char *Name;
        std::string Text, Shown;
    } cases[] = {
        {"a path with a line feed", "t: /w/.a\nb.tool/a\nb.12D: bad\n", "t: /w/a\\x0ab.12D: bad\n"},
        {"the longer path first, the folder for another name in it", "t: cannot write /w/.a\nb.tool/a\nb.12O.tmp-1\n",
         "t: cannot write /w/a\\x0ab.12O.tmp-1\n"},
        {"a whole path followed by a name's character is no match", "t: /w/.a\nb.tool/a\nb.12Dx\n",
         "t: /w/a\nb.12Dx\n"},
        {"a path at the very end", "t: /w/.a\nb.tool/a\nb.12O", "t: /w/a\\x0ab.12O"},
        {"a path as a tool that shows its text says it", "t: /w/.a\\x0ab.tool/a\\x0ab.12D: bad\n",
         "t: /w/a\\x0ab.12D: bad\n"},
        {"a path's start at the end stays as it is", "t: /w/.a\nb.to", "t: /w/.a\nb.to"},
        {"nothing to replace", "plain\n", "plain\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        for (std::size_t cut = 0; cut <= c.Text.size(); ++cut) {
            PathReplacer replacer(paths);
            std::string shown = replacer.Take(std::string_view(c.Text).substr(0, cut));
            shown += replacer.Take(std::string_view(c.Text).substr(cut));
            shown += replacer.Finish();
            // Only what stands in a path's place is shown text here; the rest is the line
            // splitter's to show.
            EXPECT_EQ(shown, c.Shown) << "cut at " << cut;
        }
    }
}

// Past the longest line nothing is shown, so nothing there is looked at: a line of a gigabyte
// costs no more than reading it. The next line is given its names again.
TEST(PathReplacer, NothingPastTheLongestLineIsLookedAt) {
    PathReplacer replacer({{"/w/x.12D", "/home/u/x.12D"}}, 12);
    std::string shown = replacer.Take("0123456789ab /w/x.12D\n/w/x.12D: bad\n");
    shown += replacer.Finish();
    EXPECT_EQ(shown, "0123456789ab /w/x.12D\n/home/u/x.12D: bad\n");
}

// What a child says reaches the program as shown text: its paths given back first, then every
// control byte and invalid UTF-8 byte of it written out, so that no line of it is split where a
// name held a line feed and nothing of it is a command to a terminal.
TEST_F(ProcessTest, PipedLinesGiveNamesBackBeforeTheTextIsSplitAndShowNoControlByte) {
    const std::string folder = Folder + "/.two\nlines.12O.tool";
    const std::string input = folder + "/two\nlines.12D";
    PipedLines lines;
    ASSERT_EQ(lines.Open(), 0);
    ChildProcess child;
    // The path in two writes, a moment apart, as a tool may write it.
    const std::string script =
        "printf 'crx2rnx: %s' \"${0%lines.12D}\" >&2; sleep 0.05; "
        "printf 'lines.12D: \\033]0;TITLE\\007\\033[2J \\000\\377 end\\n' >&2; "
        "printf 'cannot write %s/two\\nlines.12O.tmp-7\\n' \"$1\" >&2";
    std::vector<std::string> watched;
    ASSERT_EQ(lines.Read([&watched](std::string_view line) { watched.emplace_back(line); },
                         {{input, "/home/u/two\nlines.12D"},
                          {folder + "/two\nlines.12O", "/home/u/two\nlines.12O", false},
                          {folder + "/", "/home/u/", false}}),
              0);
    ASSERT_EQ(child.Start(Shell, {"-c", script, input, folder}, lines.WriteEnd()), 0);
    lines.CloseWriteEnd();
    EXPECT_TRUE(child.Wait().Succeeded());
    lines.Finish();
    const std::vector<std::string> expected{
        "crx2rnx: /home/u/two\\x0alines.12D: \\x1b]0;TITLE\\x07\\x1b[2J \\x00\\xff end\n",
        "cannot write /home/u/two\\x0alines.12O.tmp-7\n"};
    EXPECT_EQ(lines.Lines(), expected);
    ASSERT_EQ(watched.size(), 2u);
    EXPECT_EQ(watched[0] + "\n", expected[0]);
}

// A process the child started that keeps the pipe open does not hold the reading past the
// child's end.
TEST_F(ProcessTest, PipedLinesEndWithTheChildNotWithWhatItLeftRunning) {
    const std::string pidFile = Folder + "/left";
    PipedLines lines;
    ASSERT_EQ(lines.Open(), 0);
    ChildProcess child;
    ASSERT_EQ(lines.Read(), 0);
    ASSERT_EQ(child.Start(Shell, {"-c", "sleep 60 & echo $! > \"$0\"; echo last >&2", pidFile}, lines.WriteEnd()), 0);
    lines.CloseWriteEnd();
    EXPECT_TRUE(child.Wait().Succeeded());
    lines.Finish();
    EXPECT_EQ(lines.Lines(), std::vector<std::string>{"last\n"});
    const std::string left = ReadFileText(pidFile);
    ASSERT_FALSE(left.empty());
    ::kill(std::stoi(left), SIGKILL);
}

TEST_F(ProcessTest, PollKillAndTheDestructorLeaveNoChildBehind) {
    ChildProcess child;
    ASSERT_EQ(child.Start("/bin/sleep", {"30"}), 0);
    EXPECT_FALSE(child.Poll());
    EXPECT_TRUE(child.Running());
    EXPECT_EQ(child.Start("/bin/sleep", {"1"}), EBUSY);
    EXPECT_TRUE(child.Kill(SIGKILL));
    const ProcessExit killed = child.Wait();
    EXPECT_EQ(killed.Signal, SIGKILL);
    EXPECT_FALSE(child.Running());
    EXPECT_FALSE(child.Kill(SIGKILL));

    pid_t pid = -1;
    {
        ChildProcess shortLived;
        ASSERT_EQ(shortLived.Start(Shell, {"-c", "sleep 0.1"}), 0);
        pid = shortLived.Id();
        ChildProcess moved = std::move(shortLived);
        EXPECT_FALSE(shortLived.Running());
        EXPECT_EQ(moved.Id(), pid);
    }
    // Reaped by the destructor: no zombie is left to wait for.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, WaitingWithALoopKeepsTheMainLoopGoing) {
    MainLoop &mainLoop = MainLoop::Instance();
    mainLoop.BindToCurrentThread();
    mainLoop.Reset();
    const std::string marker = Folder + "/finished";
    const std::string go = Folder + "/go";
    // The child runs until three posted calls have run during the wait (or ten seconds
    // have passed, so that a loop that runs none fails the test instead of hanging it).
    ChildProcess child;
    ASSERT_EQ(child.Start(Shell, {"-c",
                                  "i=0; while [ ! -e \"$1\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
                                  "touch \"$0\"; exit 7",
                                  marker, go}),
              0);

    // Another thread keeps posting calls while the child runs; they run during the wait.
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    int ranWhileRunning = 0;
    bool markerAtEnd = false;
    std::thread poster([&] {
        while (!stop.load()) {
            mainLoop.Post([&] {
                if (!fs::exists(marker) && ++ranWhileRunning == 3) std::ofstream(go).close();
            });
            ++posted;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    int loopCalls = 0;
    const ProcessExit exit = WaitForChild(child, [&](const std::function<bool()> &ended) {
                                 ++loopCalls;
                                 while (!ended()) mainLoop.ProcessMessages(true);
                                 markerAtEnd = fs::exists(marker);
                             }).Exit;
    stop = true;
    poster.join();
    mainLoop.ProcessMessages(false);

    EXPECT_EQ(loopCalls, 1);
    EXPECT_TRUE(exit.Exited);
    EXPECT_EQ(exit.Code, 7);
    EXPECT_FALSE(child.Running());
    EXPECT_TRUE(markerAtEnd);
    EXPECT_GE(ranWhileRunning, 3);

    // Without a loop the caller blocks until the end.
    ASSERT_EQ(child.Start(Shell, {"-c", "exit 4"}), 0);
    EXPECT_EQ(WaitForChild(child, nullptr).Exit.Code, 4);
    // Nothing to wait for.
    EXPECT_FALSE(WaitForChild(child, nullptr).Exit.Exited);
}

// A thread to read a child's errors or to wait on it that cannot start is said, never thrown: no
// reading begins, and a child waited on with a loop is ended, what it started with it, its wait
// saying why.
TEST_F(ProcessTest, AThreadThatCannotStartIsSaidAndTheChildItWasForEnded) {
    FailThreadStarts(EAGAIN);
    PipedLines lines;
    ASSERT_EQ(lines.Open(), 0);
    EXPECT_EQ(lines.Read(), EAGAIN);
    lines.Finish();
    EXPECT_TRUE(lines.Lines().empty());

    const std::string started = Folder + "/started";
    ChildProcess child;
    ASSERT_EQ(child.Start(Shell, {"-c", "sleep 60 & echo $! > \"$0\"; wait", started}), 0);
    for (int i = 0; i < 6000 && ReadFileText(started).empty(); ++i) ::usleep(10000);
    int loopCalls = 0;
    const ChildWait waited = WaitForChild(child, [&](const std::function<bool()> &) { ++loopCalls; });
    FailThreadStarts(0);
    EXPECT_EQ(waited.WaiterError, EAGAIN);
    EXPECT_EQ(waited.Exit.Signal, SIGTERM);
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(loopCalls, 0);
    const pid_t left = static_cast<pid_t>(std::stol("0" + ReadFileText(started)));
    ASSERT_GT(left, 0);
    EXPECT_FALSE(StillRuns(left)) << "what the child started goes on";
}

TEST(ProgramFolder, IsTheFolderOfTheRunningProgram) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    EXPECT_TRUE(fs::equivalent(fs::path(folder) / "platform_tests", "/proc/self/exe"));
}

}  // namespace
}  // namespace melvane::test
