// An output replaces the file of its name only when it is committed: until then, after an
// abandon and after a signal the old file is as it was and no new file is left; one run at a
// time holds an output.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <csignal>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "platform/FileIO.h"
#include "platform/SignalCleanup.h"
#include "names/ShownText.h"
#include "names/StandardStreams.h"
#include "platform/StagedOutput.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"
#include "tests/support/Terminal.h"

namespace melvane {
namespace {

namespace fs = std::filesystem;

class StagedOutputTest : public testing::Test {
protected:
    void SetUp() override {
        Folder = test::MakeTempFolder();
        OldMask = ::umask(022);
    }
    void TearDown() override {
        ::umask(OldMask);
        test::RemoveFolder(Folder);
    }

    void Write(const std::string &name, const std::string &text, fs::perms mode = fs::perms(0644)) const {
        std::ofstream(Folder + "/" + name, std::ios::binary) << text;
        fs::permissions(Folder + "/" + name, mode);
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(Folder)) names.insert(entry.path().filename().string());
        return names;
    }
    static void WriteAllTo(int fd, const std::string &text) {
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(::close(fd), 0);
    }
    static fs::perms PermissionsOf(const std::string &path) { return fs::status(path).permissions() & fs::perms::all; }
    // A run in a child process: it does what prepare does (with the signal handler in place),
    // then waits; returned once it waits, or -1 when it could not get there.
    static pid_t StartHeldRun(const std::function<bool()> &prepare) {
        int ready[2];
        if (::pipe(ready) != 0) return -1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            InstallSignalCleanup();
            if (!prepare() || ::write(ready[1], "r", 1) != 1) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        const bool held = pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        return held ? pid : -1;
    }
    // Sends the signal and returns the child's exit status, or -1 when a signal ended it.
    static int EndRun(pid_t pid, int signo) {
        ::kill(pid, signo);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // "old lines\n" in log, then a run that appends half a line to it and is killed outright.
    void KillAnAppendHalfWay() const {
        Write("log", "old lines\n");
        const pid_t pid = StartHeldRun([this] {
            static StagedOutput output;
            const int fd = output.Open(Folder + "/log", StagedOutput::Mode::Append);
            return fd >= 0 && ::write(fd, "half a li", 9) == 9;
        });
        ASSERT_GT(pid, 0);
        EndRun(pid, SIGKILL);
    }

    // A run killed outright while a tool works beside "out": its folder holds "theirs" (another
    // user's file where the test runs as root) linked in, a folder within and a link.
    void KillARunInItsToolFolder() const {
        Write("theirs", "another user's file");
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown((Folder + "/theirs").c_str(), 65534, 65534), 0);
        }
        const std::string tool = Folder + "/.out.tool";
        const pid_t dead = StartHeldRun([this, &tool] {
            static StagedOutput output;
            const int fd = output.Open(Folder + "/out", StagedOutput::Mode::Whole);
            if (fd < 0 || output.MakeToolFolder(Folder + "/theirs", "theirs", "theirs.out") != 0) return false;
            ::close(fd);
            std::error_code ec;
            fs::create_directories(tool + "/inside/deeper", ec);
            std::ofstream(tool + "/inside/deeper/half") << "half";
            fs::create_symlink("/etc/passwd", tool + "/inside/link", ec);
            return !ec;
        });
        ASSERT_GT(dead, 0);
        EndRun(dead, SIGKILL);
        ASSERT_EQ(fs::hard_link_count(Folder + "/theirs"), 2u);
    }

    // What run says from a child process with source (a file or folder) bound over target in a
    // mount namespace of its own: the mount goes with the child, however it ends. Skip: why no
    // such mount can be made here.
    struct BoundRun {
        std::string Skip;
        std::string Said;
    };
    static BoundRun WithBindMount(const std::string &source, const std::string &target,
                                  const std::function<std::string()> &run) {
        int said[2];
        if (::pipe(said) != 0) return {std::string("no pipe: ") + std::strerror(errno), {}};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(said[0]);
            // 'S' and why no mount, or 'R' and what the run said.
            std::string text = "R";
            if (::unshare(CLONE_NEWNS) != 0)
                text = std::string("Sno mount namespace of its own: ") + std::strerror(errno);
            else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                text = std::string("Sthe mounts cannot be made private: ") + std::strerror(errno);
            else if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
                text = "S" + source + " cannot be bound over " + target + ": " + std::strerror(errno);
            else
                text += run();
            ::_exit(WriteAll(said[1], text.data(), text.size()) ? 0 : 1);
        }
        ::close(said[1]);
        std::string text;
        if (pid > 0) ReadAll(said[0], text);
        ::close(said[0]);
        int status = 0;
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (text.empty()) return {{}, "the child process said nothing"};
        if (text[0] == 'S') return {text.substr(1), {}};
        return {{}, text.substr(1)};
    }
    // Every file under folder, by its path there, with what it holds.
    static std::map<std::string, std::string> FilesUnder(const std::string &folder) {
        std::map<std::string, std::string> files;
        for (const auto &entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), folder).string()] = test::ReadFileText(entry.path());
        return files;
    }

    std::string Folder;
    mode_t OldMask = 0;
};

TEST_F(StagedOutputTest, TheOldFileStaysUntilCommitAndAfterAnAbandon) {
    using Mode = StagedOutput::Mode;
    struct Case {
        const char *What;
        Mode How;
        const char *Existing;  // what the output held before, nullptr for none
        bool Link;             // the output is named through a link to "target"
        std::string Committed;
        fs::perms CommittedMode;
    };
    const Case cases[] = {
        {"a new name", Mode::Replace, nullptr, false, "new", fs::perms(0644)},
        {"an existing file keeps its mode", Mode::Replace, "old", false, "new", fs::perms(0640)},
        {"a link to an existing file", Mode::Replace, "old", true, "new", fs::perms(0640)},
        {"a link without its target", Mode::Replace, nullptr, true, "new", fs::perms(0644)},
        {"an append", Mode::Append, "old", false, "oldnew", fs::perms(0640)},
        {"an append to a new name", Mode::Append, nullptr, false, "new", fs::perms(0644)},
    };
    for (const Case &c : cases) {
        for (const bool commit : {true, false}) {
            SCOPED_TRACE(std::string(c.What) + (commit ? ", committed" : ", abandoned"));
            for (const auto &entry : fs::directory_iterator(Folder)) fs::remove(entry.path());
            if (c.Existing != nullptr) Write("target", c.Existing, fs::perms(0640));
            if (c.Link) fs::create_symlink("target", Folder + "/output");
            const std::string named = Folder + (c.Link ? "/output" : "/target");
            const std::set<std::string> before = Names();

            StagedOutput output;
            WriteAllTo(output.Open(named, c.How), "new");
            EXPECT_EQ(output.Target(), Folder + "/target");
            // Written, not yet committed: the old file as it was.
            if (c.Existing != nullptr && c.How == Mode::Replace) {
                EXPECT_EQ(test::ReadFileText(Folder + "/target"), c.Existing);
            }
            if (commit) {
                ASSERT_EQ(output.Commit(), 0);
                EXPECT_EQ(test::ReadFileText(Folder + "/target"), c.Committed);
                EXPECT_EQ(PermissionsOf(Folder + "/target"), c.CommittedMode);
                std::set<std::string> after = before;
                after.insert("target");
                EXPECT_EQ(Names(), after);
            } else {
                output.Abandon();
                EXPECT_EQ(Names(), before);
                if (c.Existing != nullptr) {
                    EXPECT_EQ(test::ReadFileText(Folder + "/target"), c.Existing);
                }
            }
            EXPECT_FALSE(output.IsOpen());
            if (c.Link) {
                EXPECT_TRUE(fs::is_symlink(Folder + "/output"));
            }
        }
    }
}

// A second holder of an output, under its name or through a link, is refused with
// EWOULDBLOCK and changes nothing; once the first is done the output is free again, whether the
// first replaced the file or removed its placeholder.
TEST_F(StagedOutputTest, OneHolderAtATime) {
    Write("existing", "old");
    fs::create_symlink("existing", Folder + "/link");
    for (const char *name : {"existing", "fresh"}) {
        SCOPED_TRACE(name);
        const std::string path = Folder + "/" + name;
        const std::set<std::string> before = Names();
        StagedOutput first;
        WriteAllTo(first.Open(path, StagedOutput::Mode::Replace), "first");
        std::vector<std::string> others{path};
        if (std::string(name) == "existing") others.push_back(Folder + "/link");
        for (const std::string &other : others) {
            StagedOutput second;
            errno = 0;
            EXPECT_EQ(second.Open(other, StagedOutput::Mode::Replace), -1);
            EXPECT_EQ(errno, EWOULDBLOCK);
            EXPECT_FALSE(second.IsOpen());
        }
        if (std::string(name) == "existing") {
            EXPECT_EQ(test::ReadFileText(path), "old");
            ASSERT_EQ(first.Commit(), 0);
        } else {
            first.Abandon();
            EXPECT_EQ(Names(), before);
        }
        StagedOutput next;
        WriteAllTo(next.Open(path, StagedOutput::Mode::Replace), "next");
        ASSERT_EQ(next.Commit(), 0);
        EXPECT_EQ(test::ReadFileText(path), "next");
    }
}

// A device or a pipe cannot be replaced: it is written as it is, and stays what it was. A pipe
// is opened for writing only: the open waits for its reader, which sees the end of the data
// when the run is done; a reader that goes away is a failed write, not a pipe that swallows.
TEST_F(StagedOutputTest, DevicesAndPipesAreWrittenInPlace) {
    ASSERT_EQ(::mkfifo((Folder + "/pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", Folder + "/null");
    const std::set<std::string> before = Names();
    {
        StagedOutput output;
        const int fd = output.Open(Folder + "/null", StagedOutput::Mode::Replace);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(output.WritePath(), output.Target());
        EXPECT_EQ(output.SiblingPath(SiblingKind::Body), "");
        ::close(fd);
        ASSERT_EQ(output.Commit(), 0);
    }
    // A reader that takes everything.
    std::string read;
    std::thread reader([&] {
        const int in = ::open((Folder + "/pipe").c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[64];
        for (ssize_t got; in >= 0 && (got = ::read(in, buffer, sizeof buffer)) > 0;)
            read.append(buffer, static_cast<std::size_t>(got));
        if (in >= 0) ::close(in);
    });
    {
        StagedOutput output;
        const int fd = output.Open(Folder + "/pipe", StagedOutput::Mode::Replace);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
        WriteAllTo(fd, "through the pipe");
        ASSERT_EQ(output.Commit(), 0);
    }
    reader.join();
    EXPECT_EQ(read, "through the pipe");
    // A reader that has gone: the write fails instead of vanishing.
    std::thread leaver([&] {
        const int in = ::open((Folder + "/pipe").c_str(), O_RDONLY | O_CLOEXEC);
        if (in >= 0) ::close(in);
    });
    {
        const auto previous = std::signal(SIGPIPE, SIG_IGN);
        StagedOutput output;
        const int fd = output.Open(Folder + "/pipe", StagedOutput::Mode::Replace);
        ASSERT_GE(fd, 0);
        leaver.join();
        errno = 0;
        ssize_t written = 0;
        for (int i = 0; i < 100 && written >= 0; ++i) written = ::write(fd, "x", 1);
        EXPECT_EQ(written, -1);
        EXPECT_EQ(errno, EPIPE);
        ::close(fd);
        output.Abandon();
        std::signal(SIGPIPE, previous);
    }
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(fs::status(Folder + "/pipe").type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}

// A name that leads to a stream of this process (/dev/stdout, /proc/self/fd/N, or a link to
// one) is written through that stream as it stands: at its place, after what was written
// there before, and never replaced, whether it is a pipe or a regular file.
TEST_F(StagedOutputTest, AStreamOfTheProcessIsWrittenThroughAsItStands) {
    Write("log", "");
    const int stream = ::open((Folder + "/log").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(stream, 0);
    ASSERT_TRUE(::write(stream, "console text\n", 13) == 13);
    fs::create_symlink("/proc/self/fd/" + std::to_string(stream), Folder + "/to-stream");
    fs::create_symlink("/dev/stdout", Folder + "/to-stdout");
    EXPECT_EQ(OwnStreamOf(Folder + "/to-stream"), stream);
    EXPECT_EQ(OwnStreamOf(Folder + "/to-stdout"), 1);
    EXPECT_EQ(OwnStreamOf("/dev/fd/2"), 2);
    EXPECT_EQ(OwnStreamOf("/proc/" + std::to_string(::getpid()) + "/fd/7"), 7);
    EXPECT_EQ(OwnStreamOf(Folder + "/log"), -1);
    EXPECT_EQ(OwnStreamOf("/proc/1/fd/1"), -1);
    const std::set<std::string> before = Names();
    StagedOutput output;
    const int fd = output.Open(Folder + "/to-stream", StagedOutput::Mode::Replace);
    ASSERT_GE(fd, 0);
    WriteAllTo(fd, "the output\n");
    ASSERT_EQ(output.Commit(), 0);
    ASSERT_TRUE(::write(stream, "more console text\n", 18) == 18);
    ::close(stream);
    EXPECT_EQ(test::ReadFileText(Folder + "/log"), "console text\nthe output\nmore console text\n");
    EXPECT_EQ(Names(), before);
    EXPECT_TRUE(fs::is_symlink(Folder + "/to-stream"));
}

// Whether an output's name leads to what a descriptor of this process is open on: a pipe through
// /proc/self/fd/N or /dev/fd/N and links to them, a FIFO by its name, a regular file by its name,
// a link or a second name of it; not another file, pipe or device, nor a name with nothing there.
TEST_F(StagedOutputTest, ANameLeadsToADescriptorWhenItReachesTheSameFile) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    int other[2];
    ASSERT_EQ(::pipe2(other, O_CLOEXEC), 0);
    Write("log", "");
    Write("another", "");
    const int log = ::open((Folder + "/log").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(log, 0);
    ASSERT_EQ(::mkfifo((Folder + "/fifo").c_str(), 0600), 0);
    const int fifo = ::open((Folder + "/fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    const std::string toPipe = "/proc/self/fd/" + std::to_string(ends[1]);
    fs::create_symlink(toPipe, Folder + "/to-pipe");
    fs::create_symlink(Folder + "/to-pipe", Folder + "/to-link-to-pipe");
    fs::create_symlink("log", Folder + "/to-log");
    fs::create_hard_link(Folder + "/log", Folder + "/log-again");
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    fs::create_symlink("/dev/null", Folder + "/to-null");
    const int zero = ::open("/dev/zero", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    // Another node of the device (root may make one): the same device all the same.
    const bool node = ::mknod((Folder + "/zero-again").c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0;
    struct Case {
        std::string Name;
        int Fd;
        bool Leads;
    };
    std::vector<Case> cases{
        {toPipe, ends[1], true},
        {"/dev/fd/" + std::to_string(ends[1]), ends[1], true},
        {"/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(ends[1]), ends[1], true},
        {Folder + "/to-pipe", ends[1], true},
        {Folder + "/to-link-to-pipe", ends[1], true},
        // Both ends are one pipe.
        {Folder + "/to-pipe", ends[0], true},
        {Folder + "/to-pipe", other[1], false},
        {Folder + "/fifo", fifo, true},
        {Folder + "/fifo", ends[1], false},
        {Folder + "/log", log, true},
        {Folder + "/to-log", log, true},
        {Folder + "/log-again", log, true},
        {Folder + "/another", log, false},
        {Folder + "/missing", log, false},
        {"/dev/null", log, false},
        {"", log, false},
        {Folder + "/to-pipe", 1000, false},  // a descriptor that is not open
        // What goes to /dev/null goes nowhere: nothing there mixes.
        {"/dev/null", null, false},
        {Folder + "/to-null", null, false},
        {"/dev/zero", zero, true},
        {"/dev/null", zero, false},
    };
    if (node) cases.push_back({Folder + "/zero-again", zero, true});
    for (const Case &c : cases) EXPECT_EQ(LeadsToDescriptor(c.Name, c.Fd), c.Leads) << c.Name << " and fd " << c.Fd;
    for (const int fd : {ends[0], ends[1], other[0], other[1], log, fifo, null, zero}) ::close(fd);
}

// /dev/tty is the controlling terminal by another name: an output there and a stream open on
// that terminal (or the other way round) are one terminal, and another terminal is not it.
TEST_F(StagedOutputTest, TheControllingTerminalIsOneTerminalByEitherName) {
    const test::PseudoTerminal own;
    const test::PseudoTerminal another;
    if (!own.Missing.empty()) GTEST_SKIP() << own.Missing;
    if (!another.Missing.empty()) GTEST_SKIP() << another.Missing;
    // Checked in a child whose controlling terminal the first one is, one bit a case.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!own.TakeAsControllingTerminal()) ::_exit(0xff);
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        const bool leads[] = {
            LeadsToDescriptor("/dev/tty", own.Slave),           // true
            tty >= 0 && LeadsToDescriptor(own.SlaveName, tty),  // true
            LeadsToDescriptor("/dev/tty", another.Slave),       // false
            LeadsToDescriptor(another.SlaveName, own.Slave),    // false
            tty >= 0 && LeadsToDescriptor("/dev/tty", tty),     // true
        };
        int bits = 0;
        for (std::size_t i = 0; i < std::size(leads); ++i) bits |= leads[i] ? 1 << i : 0;
        ::_exit(bits);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 0xff) << "the pseudo-terminal could not be made the child's controlling terminal";
    EXPECT_EQ(WEXITSTATUS(status), 0b10011) << "bit i: case i led to the stream";
    // The test itself has no such controlling terminal: /dev/tty is not the first one for it.
    EXPECT_FALSE(LeadsToDescriptor("/dev/tty", own.Slave));
}

// An output written whole (its start written last) into a stream: the run writes a file of its
// own in the scratch folder, which it can seek in, and the stream, opened at the start, gets
// nothing until Deliver copies the finished file into it in one go, after what the program
// printed there; an abandoned output gives the stream nothing. Nothing is made beside the
// stream, and nothing is left in the scratch folder.
TEST_F(StagedOutputTest, AStreamWrittenWholeGetsTheFinishedFileOnlyAtTheEnd) {
    const std::string scratch = Folder + "/scratch";
    fs::create_directories(scratch);
    const std::string savedTmp = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", scratch.c_str(), 1);
    ASSERT_EQ(::mkfifo((Folder + "/pipe").c_str(), 0600), 0);
    Write("log", "");
    const int log = ::open((Folder + "/log").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(log, 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(log), Folder + "/to-log");
    fs::create_symlink("/dev/null", Folder + "/null");
    const std::set<std::string> before = Names();
    const auto scratchNames = [&] {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(scratch)) names.insert(entry.path().filename().string());
        return names;
    };

    enum class Stream { Pipe, OwnStream, Device };
    for (const Stream kind : {Stream::Pipe, Stream::OwnStream, Stream::Device}) {
        for (const bool commit : {true, false}) {
            SCOPED_TRACE(std::string(kind == Stream::Pipe        ? "a pipe"
                                     : kind == Stream::OwnStream ? "a stream"
                                                                 : "a device") +
                         (commit ? ", committed" : ", abandoned"));
            ASSERT_EQ(::ftruncate(log, 0), 0);
            ASSERT_EQ(::lseek(log, 0, SEEK_SET), 0);
            // What the program prints there, still in its stdio buffer.
            std::FILE *console = ::fdopen(::dup(log), "w");
            ASSERT_NE(console, nullptr);
            std::fputs("console text\n", console);
            // A reader already there: the open does not wait.
            const int reader =
                kind == Stream::Pipe ? ::open((Folder + "/pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
            const std::string name = kind == Stream::Pipe ? "/pipe" : kind == Stream::OwnStream ? "/to-log" : "/null";

            StagedOutput output;
            const int fd = output.Open(Folder + name, StagedOutput::Mode::Whole);
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(output.IsStaged());
            EXPECT_EQ(FolderOf(output.WritePath()), scratch);
            EXPECT_EQ(FolderOf(output.SiblingPath(SiblingKind::Body)), scratch);
            // The body first, the start last, as the RINEX writers do.
            ASSERT_EQ(::write(fd, "     body\n", 10), 10);
            ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
            ::close(fd);
            char buffer[64];
            if (kind == Stream::Pipe) {
                errno = 0;
                EXPECT_EQ(::read(reader, buffer, sizeof buffer), -1);
                EXPECT_EQ(errno, EAGAIN);
            }
            if (commit) {
                ASSERT_EQ(output.Finish(), 0);
                ASSERT_EQ(output.Deliver(), 0);
                ASSERT_EQ(output.Commit(), 0);
            } else {
                output.Abandon();
            }
            EXPECT_FALSE(output.IsOpen());
            std::fputs("more console text\n", console);
            std::fclose(console);
            const std::string delivered = commit ? "head body\n" : "";
            if (kind == Stream::Pipe) {
                std::string read;
                for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
                    read.append(buffer, static_cast<std::size_t>(got));
                ::close(reader);
                EXPECT_EQ(read, delivered);
            } else if (kind == Stream::OwnStream) {
                EXPECT_EQ(test::ReadFileText(Folder + "/log"), "console text\n" + delivered + "more console text\n");
            }
            EXPECT_EQ(Names(), before);
            EXPECT_EQ(scratchNames(), std::set<std::string>{});
        }
    }
    ::close(log);
    EXPECT_EQ(fs::status(Folder + "/pipe").type(), fs::file_type::fifo);
    // A regular file written whole is staged beside it and renamed, as a replaced one is.
    StagedOutput file;
    WriteAllTo(file.Open(Folder + "/file", StagedOutput::Mode::Whole), "whole");
    EXPECT_EQ(FolderOf(file.WritePath()), Folder);
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_EQ(test::ReadFileText(Folder + "/file"), "whole");
    if (savedTmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
}

// A pipe whose reader has gone before the file is delivered: Deliver fails with EPIPE (it never
// waits for another reader) and the output is abandoned, its staged file gone.
TEST_F(StagedOutputTest, AStreamWrittenWholeWhoseReaderHasGoneFailsAtDelivery) {
    ASSERT_EQ(::mkfifo((Folder + "/pipe").c_str(), 0600), 0);
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    const int reader = ::open((Folder + "/pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    StagedOutput output;
    WriteAllTo(output.Open(Folder + "/pipe", StagedOutput::Mode::Whole), "the file");
    const std::string staged = output.WritePath();
    EXPECT_TRUE(fs::exists(staged));
    ::close(reader);
    ASSERT_EQ(output.Finish(), 0);
    EXPECT_EQ(output.Deliver(), EPIPE);
    EXPECT_FALSE(output.IsOpen());
    EXPECT_FALSE(fs::exists(staged));
    std::signal(SIGPIPE, previous);
}

// A folder or a socket at an output's name, or at the end of its links, is no output: refused
// at once, saying what it is and where, and nothing is made.
TEST_F(StagedOutputTest, AFolderOrASocketIsRefusedAsWhatItIs) {
    fs::create_directories(Folder + "/folder");
    ASSERT_EQ(test::MakeSocketAt(Folder + "/socket"), 0);
    fs::create_symlink("folder", Folder + "/to-folder");
    fs::create_symlink("socket", Folder + "/to-socket");
    const std::set<std::string> before = Names();
    const struct Case {
        const char *Name;
        const char *Target;
        int Error;
        const char *What;
    } cases[] = {
        {"folder", "folder", EISDIR, "a folder"},
        {"to-folder", "folder", EISDIR, "a folder"},
        {"socket", "socket", ENXIO, "a socket"},
        {"to-socket", "socket", ENXIO, "a socket"},
    };
    for (const Case &c : cases) {
        for (const auto mode : {StagedOutput::Mode::Replace, StagedOutput::Mode::Append, StagedOutput::Mode::Whole}) {
            SCOPED_TRACE(std::string(c.Name) + ", mode " + std::to_string(static_cast<int>(mode)));
            StagedOutput output;
            errno = 0;
            EXPECT_EQ(output.Open(Folder + "/" + c.Name, mode), -1);
            EXPECT_EQ(errno, c.Error);
            EXPECT_EQ(ShownLines(output.Obstacle()),
                      Folder + "/" + c.Target + " is " + c.What + ", not a regular file");
            EXPECT_FALSE(output.IsOpen());
            EXPECT_EQ(Names(), before);
        }
    }
}

// Where the caller cannot wait (the window), a FIFO that no program reads is refused at once,
// saying so, and nothing is made; with a reader there it is written as it is, and a full pipe
// waits for its reader as a pipe does for the console.
TEST_F(StagedOutputTest, AFifoWithoutAReaderIsRefusedAtOnceWhereOneIsRequired) {
    const std::string pipe = Folder + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink("pipe", Folder + "/to-pipe");
    fs::create_directories(Folder + "/scratch");
    const char *saved = std::getenv("TMPDIR");
    const std::string savedTmp = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", (Folder + "/scratch").c_str(), 1);
    const std::set<std::string> before = Names();
    for (const char *name : {"pipe", "to-pipe"}) {
        for (const auto mode : {StagedOutput::Mode::Replace, StagedOutput::Mode::Append, StagedOutput::Mode::Whole}) {
            SCOPED_TRACE(std::string(name) + ", mode " + std::to_string(static_cast<int>(mode)));
            StagedOutput output;
            errno = 0;
            EXPECT_EQ(output.Open(Folder + "/" + name, mode, StagedOutput::PipeReader::Required), -1);
            EXPECT_EQ(errno, ENXIO);
            EXPECT_EQ(ShownLines(output.Obstacle()),
                      pipe + " is a FIFO that no program reads; start its reader, then convert again");
            EXPECT_FALSE(output.IsOpen());
            EXPECT_EQ(Names(), before);
            EXPECT_TRUE(fs::is_empty(Folder + "/scratch"));
        }
    }
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
        StagedOutput output;
        const int fd = output.Open(pipe, StagedOutput::Mode::Replace, StagedOutput::PipeReader::Required);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        WriteAllTo(fd, "read");
        ::close(fd);
        ASSERT_EQ(output.Commit(), 0);
    }
    char buffer[16];
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "read");
    ::close(reader);
    if (savedTmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
}

// Where writes must never wait (the window), a stream's descriptor is non-blocking and on an
// open file of its own: a FIFO as opened, a stream of this process opened again, so that the
// descriptor it shares with whoever started the program stays as it was. A stream written
// whole gets its file at Deliver, whose wait for a reader that holds the pipe full ends at its
// stop: the stream keeps the start of the file, and the output is abandoned.
TEST_F(StagedOutputTest, AStreamThatMustNeverWaitIsWrittenThroughADescriptorOfItsOwn) {
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    const std::string pipe = Folder + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directories(Folder + "/scratch");
    const std::string savedTmp = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", (Folder + "/scratch").c_str(), 1);
    const auto nonBlocking = [](int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; };
    int own[2];
    ASSERT_EQ(::pipe2(own, O_CLOEXEC), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // The same pipe as a window's start leaves its own standard streams: already on an open file
    // of the program's own that never waits.
    const int windows = ::fcntl(own[1], F_DUPFD_CLOEXEC, 0);
    ASSERT_TRUE(OwnStreamNeverWaits(windows));
    for (const std::string &name : {pipe, "/dev/fd/" + std::to_string(own[1]), "/dev/fd/" + std::to_string(windows)}) {
        SCOPED_TRACE(name);
        StagedOutput output;
        const int fd = output.Open(name, StagedOutput::Mode::Replace, StagedOutput::PipeReader::NeverWaits);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(nonBlocking(fd));
        if (name != pipe) {
            EXPECT_TRUE(LeadsToDescriptor(name, own[1]));
            EXPECT_TRUE(LeadsToDescriptor(name, windows));
        }
        ::close(fd);
        output.Abandon();
    }
    EXPECT_FALSE(nonBlocking(own[1]));
    ::close(windows);

    // Written whole into the stream of this process, which nobody reads: the pipe holds all it
    // can, and the delivery stops waiting for the rest once told to.
    const std::string file(1 << 18, 'f');
    StagedOutput output;
    const int fd = output.Open("/dev/fd/" + std::to_string(own[1]), StagedOutput::Mode::Whole,
                               StagedOutput::PipeReader::NeverWaits);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    ::close(fd);
    ASSERT_EQ(output.Finish(), 0);
    const std::atomic<bool> stop{true};
    EXPECT_EQ(output.Deliver(&stop), ECANCELED);
    EXPECT_FALSE(output.IsOpen());
    EXPECT_FALSE(nonBlocking(own[1]));
    ::close(own[1]);
    std::string held;
    char buffer[65536];
    for (ssize_t got; (got = ::read(own[0], buffer, sizeof buffer)) > 0;)
        held.append(buffer, static_cast<std::size_t>(got));
    EXPECT_FALSE(held.empty());
    EXPECT_EQ(held, file.substr(0, held.size()));
    EXPECT_LT(held.size(), file.size());
    EXPECT_TRUE(fs::is_empty(Folder + "/scratch"));
    ::close(own[0]);
    ::close(reader);
    if (savedTmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    std::signal(SIGPIPE, previous);
}

// A signal in the middle of a run: the old file as it was, no new file under the new name,
// and no staged file beside either.
TEST_F(StagedOutputTest, ASignalLeavesTheOldFilesAndNoNewOne) {
    Write("existing", "old");
    const std::set<std::string> before = Names();
    const pid_t pid = StartHeldRun([this] {
        static StagedOutput existing, fresh;
        for (StagedOutput *output : {&existing, &fresh}) {
            const int fd =
                output->Open(Folder + (output == &existing ? "/existing" : "/fresh"), StagedOutput::Mode::Replace);
            if (fd < 0 || ::write(fd, "partial", 7) != 7) return false;
        }
        return true;
    });
    ASSERT_GT(pid, 0);
    EXPECT_GT(Names().size(), before.size());  // the run's files are there to be removed
    EXPECT_EQ(EndRun(pid, SIGTERM), 128 + SIGTERM);
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(test::ReadFileText(Folder + "/existing"), "old");
}

// A run that dies without cleaning up (SIGKILL, a power cut) leaves no file under an output's
// name that was not there, and the old file as it was; what it left beside them (its staged
// file, its body, its tool's folder) is removed by the next run that takes the output, never
// while a live run holds it.
TEST_F(StagedOutputTest, WhatADeadRunLeftGoesWithTheNextRunNeverALiveOnes) {
    Write("existing", "old");
    const auto held = [this] {
        return StartHeldRun([this] {
            static StagedOutput existing, fresh;
            for (StagedOutput *output : {&existing, &fresh}) {
                const int fd =
                    output->Open(Folder + (output == &existing ? "/existing" : "/fresh"), StagedOutput::Mode::Replace);
                if (fd < 0 || ::write(fd, "partial", 7) != 7) return false;
                const int body = ::open(output->SiblingPath(SiblingKind::Body).c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (body < 0 || ::write(body, "body", 4) != 4) return false;
                const std::string tool = output->SiblingPath(SiblingKind::ToolFolder);
                if (::mkdir(tool.c_str(), 0700) != 0) return false;
                std::ofstream(tool + "/result") << "half";
            }
            return true;
        });
    };
    const pid_t dead = held();
    ASSERT_GT(dead, 0);
    EndRun(dead, SIGKILL);
    const std::set<std::string> left{".existing.body", ".existing.part", ".existing.tool", ".fresh.body",
                                     ".fresh.part",    ".fresh.tool",    "existing"};
    EXPECT_EQ(Names(), left);
    EXPECT_EQ(test::ReadFileText(Folder + "/existing"), "old");

    // The next run takes both outputs and the dead run's files go.
    for (const char *name : {"existing", "fresh"}) {
        StagedOutput next;
        WriteAllTo(next.Open(Folder + "/" + name, StagedOutput::Mode::Replace), "next");
        ASSERT_EQ(next.Commit(), 0);
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"existing", "fresh"}));
    EXPECT_EQ(test::ReadFileText(Folder + "/fresh"), "next");

    // A live run's files stay, and its outputs are refused.
    fs::remove(Folder + "/fresh");
    const pid_t live = held();
    ASSERT_GT(live, 0);
    for (const char *name : {"existing", "fresh"}) {
        StagedOutput second;
        errno = 0;
        EXPECT_EQ(second.Open(Folder + "/" + name, StagedOutput::Mode::Replace), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
    }
    EXPECT_EQ(Names(), left);
    EndRun(live, SIGKILL);
}

// A dead run's tool folder goes whatever names it holds: another user's file linked in (its name
// there goes, the file stays where else it is named), a folder within, a link.
TEST_F(StagedOutputTest, ADeadRunsToolFolderGoesWhateverItHolds) {
    KillARunInItsToolFolder();
    StagedOutput next;
    WriteAllTo(next.Open(Folder + "/out", StagedOutput::Mode::Whole), "next");
    ASSERT_EQ(next.Commit(), 0);
    EXPECT_EQ(Names(), (std::set<std::string>{"out", "theirs"}));
    EXPECT_EQ(test::ReadFileText(Folder + "/theirs"), "another user's file");
    EXPECT_EQ(fs::hard_link_count(Folder + "/theirs"), 1u);
    EXPECT_TRUE(fs::exists("/etc/passwd"));
}

// What truly cannot be removed from a dead run's tool folder (another file system mounted
// there) refuses the run, named, with what to do; nothing of it is touched.
TEST_F(StagedOutputTest, WhatADeadRunsToolFolderHoldsThatCannotBeRemovedIsNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system within the folder needs root";
    KillARunInItsToolFolder();
    const std::string mounted = Folder + "/.out.tool/inside/mounted";
    fs::create_directories(mounted);
    if (::mount("melvane-test", mounted.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    std::ofstream(mounted + "/kept") << "kept";
    StagedOutput refused;
    errno = 0;
    EXPECT_EQ(refused.Open(Folder + "/out", StagedOutput::Mode::Whole), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ShownLines(refused.Obstacle()),
              mounted + " is a mount point in the folder a run that ended left; unmount it, then run again");
    EXPECT_EQ(test::ReadFileText(mounted + "/kept"), "kept");
    ASSERT_EQ(::umount(mounted.c_str()), 0);
    StagedOutput next;
    WriteAllTo(next.Open(Folder + "/out", StagedOutput::Mode::Whole), "next");
    EXPECT_EQ(next.Commit(), 0);
}

// A mount within a dead run's tool folder (another folder of the same file system bound there,
// a file bound over one of the run's) is named as the mount point it is and never entered: what
// it shows stays as it was. Once it is unmounted the next run clears the folder.
TEST_F(StagedOutputTest, AMountInADeadRunsToolFolderIsNamedAndNeverEntered) {
    if (::geteuid() != 0) GTEST_SKIP() << "binding a folder within the folder needs root";
    const std::string someones = Folder + "/someones";
    struct Case {
        const char *What;
        std::string Source;
        const char *Target;  // in the tool folder
        bool IsFolder;
    } cases[] = {
        {"a folder bound in", someones, "bound", true},
        {"a file bound over the run's", someones + "/a", "inside/deeper/half", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(someones);
        fs::create_directories(someones + "/sub");
        std::ofstream(someones + "/a") << "first";
        std::ofstream(someones + "/sub/b") << "second";
        const std::map<std::string, std::string> files = FilesUnder(someones);
        ASSERT_EQ(files.size(), 2u);
        KillARunInItsToolFolder();
        const std::string target = Folder + "/.out.tool/" + c.Target;
        if (c.IsFolder) fs::create_directories(target);
        const BoundRun bound = WithBindMount(c.Source, target, [this] {
            StagedOutput refused;
            errno = 0;
            const int fd = refused.Open(Folder + "/out", StagedOutput::Mode::Whole);
            return std::to_string(fd) + " " + std::strerror(errno) + "\n" + ShownLines(refused.Obstacle());
        });
        if (!bound.Skip.empty()) GTEST_SKIP() << bound.Skip;
        EXPECT_EQ(bound.Said, "-1 " + std::string(std::strerror(EEXIST)) + "\n" + target +
                                  " is a mount point in the folder a run that ended left; unmount it, then run again");
        EXPECT_EQ(FilesUnder(someones), files);
        StagedOutput next;
        WriteAllTo(next.Open(Folder + "/out", StagedOutput::Mode::Whole), "next");
        EXPECT_EQ(next.Commit(), 0);
        EXPECT_EQ(Names(), (std::set<std::string>{"out", "someones", "theirs"}));
    }
}

// A dead run's tool folder goes however deep the folders within it nest, and nothing but the
// depth stands in the way.
TEST_F(StagedOutputTest, ADeadRunsToolFolderGoesAtAnyDepth) {
    for (const int depth : {17, 40, 400}) {
        SCOPED_TRACE(depth);
        KillARunInItsToolFolder();
        std::string deepest = Folder + "/.out.tool";
        for (int level = 0; level < depth; ++level) deepest += "/d";
        fs::create_directories(deepest);
        std::ofstream(deepest + "/bottom") << "bottom";
        ASSERT_EQ(test::ReadFileText(deepest + "/bottom"), "bottom");
        StagedOutput next;
        const int fd = next.Open(Folder + "/out", StagedOutput::Mode::Whole);
        EXPECT_EQ(next.Obstacle(), "");
        WriteAllTo(fd, "next");
        EXPECT_EQ(next.Commit(), 0);
        EXPECT_EQ(Names(), (std::set<std::string>{"out", "theirs"}));
    }
}

// A process at its limit of descriptors, with one left (as where a tool could not start for want
// of them), still removes an output's tool folder with what it holds, whether the output is
// abandoned or the folder alone removed: nothing of the run's is left beside the output.
TEST_F(StagedOutputTest, AToolFolderGoesWithOneDescriptorLeft) {
    Write("input", "the input");
    struct Case {
        const char *What;
        bool Abandoned;  // else the folder removed first
    } cases[] = {{"the output abandoned", true}, {"the folder removed", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const int ended = test::InChild([&] {
            StagedOutput output;
            const int fd = output.Open(Folder + "/out", StagedOutput::Mode::Whole);
            if (fd < 0 || ::close(fd) != 0) ::_exit(90);
            if (output.MakeToolFolder(Folder + "/input", "input", "input.out") != 0) ::_exit(91);
            std::ofstream(Folder + "/.out.tool/input.out") << "half";
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 1024);
            ::setrlimit(RLIMIT_NOFILE, &limit);
            int last = -1;
            for (int taken; (taken = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) last = taken;
            if (errno != EMFILE || last < 0) ::_exit(92);
            ::close(last);
            if (!c.Abandoned && !output.RemoveToolFolder()) ::_exit(93);
            output.Abandon();
            ::_exit(0);
        });
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(Names(), std::set<std::string>{"input"});
        EXPECT_EQ(fs::hard_link_count(Folder + "/input"), 1u);
    }
}

// An append cut short by a signal, or abandoned, takes its lines back: the file is as long as
// it was before the run.
TEST_F(StagedOutputTest, AnAppendEndedByASignalIsTakenBack) {
    Write("log", "old lines\n");
    const pid_t pid = StartHeldRun([this] {
        static StagedOutput output;
        const int fd = output.Open(Folder + "/log", StagedOutput::Mode::Append);
        return fd >= 0 && ::write(fd, "half a run\n", 11) == 11;
    });
    ASSERT_GT(pid, 0);
    EXPECT_EQ(test::ReadFileText(Folder + "/log"), "old lines\nhalf a run\n");
    EXPECT_EQ(EndRun(pid, SIGTERM), 128 + SIGTERM);
    EXPECT_EQ(test::ReadFileText(Folder + "/log"), "old lines\n");
    EXPECT_EQ(Names(), std::set<std::string>{"log"});
}

// Outputs take their names as one step: when one cannot (here a folder was put in its place),
// every one before it is given back, old files as the very files they were (no copy) and new
// names gone; when all can, the files they replaced go and nothing of the run stays beside
// them.
TEST_F(StagedOutputTest, OutputsTakeTheirNamesTogetherOrNotAtAll) {
    const char *outputNames[] = {"old", "fresh", "linked"};
    // Which output fails, by its place; -1: none.
    for (const int failing : {0, 1, 2, -1}) {
        SCOPED_TRACE("failing output " + std::to_string(failing));
        for (const auto &entry : fs::directory_iterator(Folder)) fs::remove_all(entry.path());
        Write("old", "old file");
        Write("target", "linked file");
        fs::create_symlink("target", Folder + "/linked");
        const auto inodeOf = [this](const std::string &name) {
            struct stat info {};
            return ::stat((Folder + "/" + name).c_str(), &info) == 0 ? info.st_ino : ino_t{0};
        };
        const ino_t oldInode = inodeOf("old");
        const ino_t targetInode = inodeOf("target");

        StagedOutput outputs[3];
        for (int i = 0; i < 3; ++i) {
            WriteAllTo(outputs[i].Open(Folder + "/" + outputNames[i], StagedOutput::Mode::Replace),
                       std::string("new ") + outputNames[i]);
            ASSERT_EQ(outputs[i].Finish(), 0);
        }
        if (failing >= 0) {
            const std::string place = Folder + "/" + (failing == 2 ? "target" : outputNames[failing]);
            fs::remove(place);
            fs::create_directories(place + "/inside");
        }
        // What the user sees: the run's own files beside the outputs aside.
        const auto visible = [this] {
            std::set<std::string> names = Names();
            std::erase_if(names, [](const std::string &name) { return name.front() == '.'; });
            return names;
        };
        const std::set<std::string> before = visible();
        int failed = -1;
        for (int i = 0; i < 3 && failed < 0; ++i) {
            if (outputs[i].TakeName() != 0) failed = i;
        }
        EXPECT_EQ(failed, failing);
        if (failed >= 0) {
            EXPECT_EQ(outputs[failed].ReplacedAFile(), true);
            for (StagedOutput &output : outputs) output.Abandon();
            EXPECT_EQ(Names(), before);  // and nothing of the run is left
            if (failing != 0) {
                EXPECT_EQ(test::ReadFileText(Folder + "/old"), "old file");
                EXPECT_EQ(inodeOf("old"), oldInode);
            }
            if (failing != 1) {
                EXPECT_FALSE(fs::exists(Folder + "/fresh"));
            }
            if (failing != 2) {
                EXPECT_EQ(test::ReadFileText(Folder + "/target"), "linked file");
                EXPECT_EQ(inodeOf("target"), targetInode);
            }
            continue;
        }
        // The files replaced wait beside their names as second links, copied nowhere.
        EXPECT_EQ(inodeOf(".old.prev"), oldInode);
        EXPECT_EQ(inodeOf(".target.prev"), targetInode);
        for (StagedOutput &output : outputs) output.ForgetReplaced();
        for (StagedOutput &output : outputs) EXPECT_EQ(output.Commit(), 0);
        EXPECT_EQ(Names(), (std::set<std::string>{"fresh", "linked", "old", "target"}));
        EXPECT_EQ(test::ReadFileText(Folder + "/old"), "new old");
        EXPECT_EQ(test::ReadFileText(Folder + "/fresh"), "new fresh");
        EXPECT_EQ(test::ReadFileText(Folder + "/target"), "new linked");
        EXPECT_TRUE(fs::is_symlink(Folder + "/linked"));
    }
}

// The lock keeps its name until the run lets the output go: a second run is refused even after
// the first has renamed its file over the output, while that could still be given back.
TEST_F(StagedOutputTest, AnOutputStaysHeldWhileItsNameCanBeGivenBack) {
    Write("out", "old");
    StagedOutput first;
    WriteAllTo(first.Open(Folder + "/out", StagedOutput::Mode::Replace), "first");
    ASSERT_EQ(first.Finish(), 0);
    ASSERT_EQ(first.TakeName(), 0);
    EXPECT_EQ(test::ReadFileText(Folder + "/out"), "first");
    StagedOutput second;
    errno = 0;
    EXPECT_EQ(second.Open(Folder + "/out", StagedOutput::Mode::Replace), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    first.Abandon();
    EXPECT_EQ(test::ReadFileText(Folder + "/out"), "old");
    EXPECT_EQ(Names(), std::set<std::string>{"out"});
}

// A name made only where no file has it: a file that came meanwhile stays, and says so.
TEST_F(StagedOutputTest, ACreatedOutputTakesNoNameAFileHas) {
    StagedOutput output;
    WriteAllTo(output.Open(Folder + "/made", StagedOutput::Mode::Create), "made");
    ASSERT_EQ(output.Finish(), 0);
    Write("made", "came meanwhile");
    EXPECT_EQ(output.TakeName(), EEXIST);
    EXPECT_FALSE(output.ReplacedAFile());
    output.Abandon();
    EXPECT_EQ(test::ReadFileText(Folder + "/made"), "came meanwhile");
    EXPECT_EQ(Names(), std::set<std::string>{"made"});
}

// A file made elsewhere in the folder (a tool's result) takes the output's name in place of the
// staged file, with the mode of the file it replaces, and is given back like any other.
TEST_F(StagedOutputTest, ASuppliedFileTakesTheName) {
    Write("out", "old", fs::perms(0640));
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "given back");
        StagedOutput output;
        const int fd = output.Open(Folder + "/out", StagedOutput::Mode::Replace);
        ASSERT_GE(fd, 0);
        ::close(fd);
        const std::string tool = output.SiblingPath(SiblingKind::ToolFolder);
        ASSERT_EQ(::mkdir(tool.c_str(), 0700), 0);
        std::ofstream(tool + "/result") << "result";
        output.Supply(tool + "/result");
        ASSERT_EQ(output.Finish(), 0);
        ASSERT_EQ(output.TakeName(), 0);
        EXPECT_EQ(test::ReadFileText(Folder + "/out"), "result");
        if (keep) {
            EXPECT_EQ(output.Commit(), 0);
            EXPECT_EQ(PermissionsOf(Folder + "/out"), fs::perms(0640));
        } else {
            output.Abandon();
            EXPECT_EQ(test::ReadFileText(Folder + "/out"), "old");
        }
        EXPECT_EQ(Names(), std::set<std::string>{"out"});
    }
}

// Where the run uses a file of its own by its path, a link put in that file's place meanwhile
// is not followed: the run fails there, and the file the link leads to is neither linked in as
// a compression's input, nor copied into a stream, nor given the output's name. A user's file
// linked in as a decompression's input is linked as the user reaches it, through its links.
TEST_F(StagedOutputTest, ALinkInPlaceOfTheRunsOwnFileIsNotFollowed) {
    Write("out", "old");
    Write("other", "another file");
    Write("log", "");
    const int log = ::open((Folder + "/log").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(log, 0);
    fs::create_symlink("/proc/self/fd/" + std::to_string(log), Folder + "/to-log");
    const std::string scratch = Folder + "/scratch";
    fs::create_directories(scratch);
    const std::string savedTmp = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", scratch.c_str(), 1);
    // The file in place of which a link comes, and the link.
    const auto linkInPlaceOf = [&](const std::string &path) {
        fs::remove(path);
        fs::create_symlink(Folder + "/other", path);
    };
    const auto supplied = [&](StagedOutput &output) {
        const std::string tool = output.SiblingPath(SiblingKind::ToolFolder);
        EXPECT_EQ(::mkdir(tool.c_str(), 0700), 0);
        std::ofstream(tool + "/result") << "result";
        output.Supply(tool + "/result");
        EXPECT_EQ(output.Finish(), 0);
        linkInPlaceOf(tool + "/result");
    };
    struct Case {
        const char *What;
        const char *Output;
        // What the run does after the link came, and the error it ends with.
        std::function<int(StagedOutput &)> Step;
        int Error;
    };
    const Case cases[] = {
        {"a compression's input, the run's own staged file", "/out",
         [&](StagedOutput &output) {
             const std::string input = Folder + "/.input.part";
             linkInPlaceOf(input);
             const int error = output.MakeToolFolder(input, "in", "in.out", ToolInput::RunsOwn);
             // Nothing of a folder that serves no tool is left.
             EXPECT_FALSE(fs::exists(fs::symlink_status(output.SiblingPath(SiblingKind::ToolFolder))));
             return error;
         },
         ELOOP},
        {"a decompression's input, the user's source through its link", "/out",
         [&](StagedOutput &output) {
             const std::string input = Folder + "/source";
             linkInPlaceOf(input);
             const int error = output.MakeToolFolder(input, "in", "in.out", ToolInput::Users);
             EXPECT_EQ(test::ReadFileText(output.SiblingPath(SiblingKind::ToolFolder) + "/in"), "another file");
             return error;
         },
         0},
        {"a tool's result delivered into a stream", "/to-log",
         [&](StagedOutput &output) {
             supplied(output);
             return output.Deliver();
         },
         ELOOP},
        {"a tool's result taking the output's name", "/out",
         [&](StagedOutput &output) {
             supplied(output);
             const int error = output.TakeName();
             EXPECT_EQ(fs::symlink_status(Folder + "/out").type(), fs::file_type::regular);
             return error;
         },
         ELOOP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_EQ(::ftruncate(log, 0), 0);
        StagedOutput output;
        const int fd = output.Open(Folder + c.Output, StagedOutput::Mode::Whole);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(c.Step(output), c.Error);
        output.Abandon();
        EXPECT_EQ(fs::symlink_status(Folder + "/out").type(), fs::file_type::regular);
        EXPECT_EQ(test::ReadFileText(Folder + "/out"), "old");
        EXPECT_EQ(test::ReadFileText(Folder + "/other"), "another file");
        EXPECT_EQ(test::ReadFileText(Folder + "/log"), "");
    }
    ::close(log);
    if (savedTmp.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
}

// A run killed between its renames, or one that could not give a name back, leaves a file
// aside: the next run on the output puts it back when nothing has the name (it had been moved
// there), removes it when it is only a second name of the output's file, and else is refused:
// it is the only copy of what the output had, and stays, whatever happens to the run.
TEST_F(StagedOutputTest, AFileKeptAsideComesBackGoesOnlyAsASecondNameOrRefusesTheRun) {
    struct Case {
        const char *What;
        const char *Output;  // what has the output's name, nullptr for nothing
        bool SecondName;     // ".out.prev" is another name of that file
        bool Refused;
        std::set<std::string> After;
    };
    const Case cases[] = {
        {"nothing has the output's name", nullptr, false, false, {"out"}},
        {"a second name of the output's file", "new", true, false, {"out"}},
        {"the only copy of the old file", "new", false, true, {".out.prev", "out"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        // Each way the next run ends finds the file kept aside as a dead run left it.
        for (const bool abandoned : {true, false}) {
            SCOPED_TRACE(abandoned ? "abandoned" : "committed");
            for (const auto &entry : fs::directory_iterator(Folder)) fs::remove(entry.path());
            if (c.SecondName) {
                Write("out", c.Output);
                fs::create_hard_link(Folder + "/out", Folder + "/.out.prev");
            } else {
                Write(".out.prev", "kept aside");
                if (c.Output != nullptr) Write("out", c.Output);
            }
            StagedOutput next;
            errno = 0;
            const int fd = next.Open(Folder + "/out", StagedOutput::Mode::Replace);
            if (c.Refused) {
                EXPECT_EQ(fd, -1);
                EXPECT_EQ(errno, EEXIST);
                EXPECT_EQ(ShownLines(next.Obstacle()),
                          Folder + "/.out.prev holds the file " + Folder +
                              "/out had before a run that could not give its name back: move it "
                              "away or remove it first");
                EXPECT_EQ(test::ReadFileText(Folder + "/.out.prev"), "kept aside");
                EXPECT_EQ(test::ReadFileText(Folder + "/out"), c.Output);
            } else {
                WriteAllTo(fd, "next");
                if (abandoned) {
                    next.Abandon();
                    EXPECT_EQ(test::ReadFileText(Folder + "/out"), c.Output != nullptr ? c.Output : "kept aside");
                } else {
                    EXPECT_EQ(next.Commit(), 0);
                    EXPECT_EQ(test::ReadFileText(Folder + "/out"), "next");
                }
            }
            EXPECT_EQ(Names(), c.After);
        }
    }
}

// A link under a name a run keeps beside its output is removed as a link, never followed:
// what it leads to (a folder of the user's with a file in it, or that file) stays, whether
// the run puts its output in place or gives it up.
TEST_F(StagedOutputTest, ALinkAtANameARunKeepsIsRemovedAsALink) {
    for (const std::string sibling : {"tool", "body", "next", "prev", "part"}) {
        for (const bool commit : {true, false}) {
            SCOPED_TRACE(sibling + (commit ? ", committed" : ", abandoned"));
            for (const auto &entry : fs::directory_iterator(Folder)) fs::remove_all(entry.path());
            fs::create_directories(Folder + "/keep");
            Write("keep/a.txt", "x");
            Write("out", "old");
            fs::create_symlink(Folder + (sibling == "tool" ? "/keep" : "/keep/a.txt"), Folder + "/.out." + sibling);
            StagedOutput output;
            WriteAllTo(output.Open(Folder + "/out", StagedOutput::Mode::Replace), "new");
            if (commit)
                EXPECT_EQ(output.Commit(), 0);
            else
                output.Abandon();
            EXPECT_EQ(test::ReadFileText(Folder + "/keep/a.txt"), "x");
            EXPECT_EQ(test::ReadFileText(Folder + "/out"), commit ? "new" : "old");
            EXPECT_EQ(Names(), (std::set<std::string>{"keep", "out"}));
        }
    }
}

// Anything else under such a name (a FIFO, a folder, a file where the run keeps a folder) is no
// run's: it stays as it is, and the run is refused before it changes anything, saying what it
// is and where.
TEST_F(StagedOutputTest, WhatElseHasANameARunKeepsRefusesTheRun) {
    struct Case {
        const char *Sibling;
        std::function<void(const std::string &)> Make;
        const char *Text;
    };
    const auto fifo = [](const std::string &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    const auto folder = [](const std::string &path) { fs::create_directories(path + "/inside"); };
    const auto file = [](const std::string &path) { std::ofstream(path) << "the user's"; };
    const Case cases[] = {
        {"part", fifo, " is a FIFO, where the program keeps its own file beside the output"},
        {"part", folder, " is a folder, where the program keeps its own file beside the output"},
        {"body", fifo, " is a FIFO, where the program keeps its own file beside the output"},
        {"next", folder, " is a folder, where the program keeps its own file beside the output"},
        {"prev", fifo, " is a FIFO, where the program keeps its own file beside the output"},
        {"tool", file, " is a file, where the program keeps its own folder beside the output"},
    };
    for (const Case &c : cases) {
        for (const auto mode : {StagedOutput::Mode::Replace, StagedOutput::Mode::Append}) {
            SCOPED_TRACE(std::string(c.Sibling) + c.Text);
            for (const auto &entry : fs::directory_iterator(Folder)) fs::remove_all(entry.path());
            Write("out", "old");
            const std::string path = Folder + "/.out." + c.Sibling;
            c.Make(path);
            const std::set<std::string> before = Names();
            StagedOutput output;
            errno = 0;
            EXPECT_EQ(output.Open(Folder + "/out", mode), -1);
            EXPECT_EQ(errno, EEXIST);
            EXPECT_EQ(ShownLines(output.Obstacle()), path + c.Text);
            EXPECT_EQ(Names(), before);
            EXPECT_EQ(test::ReadFileText(Folder + "/out"), "old");
        }
    }
}

// A name that cannot be given back (the file replaced cannot be renamed back: here a folder has
// come in the output's place) leaves the new file, and says where the file it replaced is
// kept, which stays there.
TEST_F(StagedOutputTest, ANameThatCannotBeGivenBackSaysWhereTheOldFileIs) {
    Write("out", "old");
    StagedOutput output;
    WriteAllTo(output.Open(Folder + "/out", StagedOutput::Mode::Replace), "new");
    ASSERT_EQ(output.Finish(), 0);
    ASSERT_EQ(output.TakeName(), 0);
    fs::remove(Folder + "/out");
    fs::create_directories(Folder + "/out/inside");
    output.Abandon();
    EXPECT_TRUE(output.NameKeptNew());
    EXPECT_EQ(output.OldCopyKeptAt(), Folder + "/.out.prev");
    EXPECT_EQ(test::ReadFileText(Folder + "/.out.prev"), "old");
    EXPECT_EQ(Names(), (std::set<std::string>{".out.prev", "out"}));
}

// An append killed outright (SIGKILL) takes nothing back itself: the next run on the file cuts
// what it added off, and only from the file it was added to, never past the file's end.
TEST_F(StagedOutputTest, WhatAnAppendKilledOutrightAddedGoesWithTheNextRun) {
    struct Case {
        const char *What;
        std::function<void()> Meanwhile;  // what happens to the file before the next run
        std::string Expected;             // what the next run finds
    };
    const Case cases[] = {
        {"the file as the run left it", [] {}, "old lines\n"},
        {"the file replaced since",
         [this] {
             fs::remove(Folder + "/log");
             Write("log", "another file, longer than the first\n");
         },
         "another file, longer than the first\n"},
        {"the file cut shorter since", [this] { fs::resize_file(Folder + "/log", 4); }, "old "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        for (const auto &entry : fs::directory_iterator(Folder)) fs::remove(entry.path());
        ASSERT_NO_FATAL_FAILURE(KillAnAppendHalfWay());
        EXPECT_EQ(test::ReadFileText(Folder + "/log"), "old lines\nhalf a li");
        c.Meanwhile();
        StagedOutput next;
        const int fd = next.Open(Folder + "/log", StagedOutput::Mode::Append);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(test::ReadFileText(Folder + "/log"), c.Expected);
        WriteAllTo(fd, "whole line\n");
        ASSERT_EQ(next.Commit(), 0);
        EXPECT_EQ(test::ReadFileText(Folder + "/log"), c.Expected + "whole line\n");
        EXPECT_EQ(Names(), std::set<std::string>{"log"});
    }
    // An append that has ended well is not taken back by a run that finds its lock.
    const pid_t pid = StartHeldRun([this] {
        static StagedOutput output;
        const int fd = output.Open(Folder + "/log", StagedOutput::Mode::Append);
        if (fd < 0 || ::write(fd, "kept\n", 5) != 5) return false;
        ::close(fd);
        return output.Finish() == 0 && output.TakeName() == 0;
    });
    ASSERT_GT(pid, 0);
    EndRun(pid, SIGKILL);
    const std::string kept = test::ReadFileText(Folder + "/log");
    StagedOutput next;
    const int fd = next.Open(Folder + "/log", StagedOutput::Mode::Append);
    ASSERT_GE(fd, 0);
    ::close(fd);
    next.Abandon();
    EXPECT_EQ(test::ReadFileText(Folder + "/log"), kept);
    EXPECT_EQ(kept.substr(kept.size() - 5), "kept\n");
}

// What an append killed outright recorded is acted on only from a lock the next run can remove:
// in a folder the user may not write, it cuts nothing, stays, and refuses the run, which says
// why.
TEST_F(StagedOutputTest, ADeadAppendsLockThatCannotBeRemovedCutsNothing) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write into a read-only folder; run unprivileged in CI";
    ASSERT_NO_FATAL_FAILURE(KillAnAppendHalfWay());
    fs::permissions(Folder, fs::perms(0555));
    StagedOutput next;
    errno = 0;
    const int fd = next.Open(Folder + "/log", StagedOutput::Mode::Append);
    const int error = errno;
    fs::permissions(Folder, fs::perms(0755));
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(ShownLines(next.Obstacle()),
              Folder + "/.log.part is left by a run that ended, and cannot be removed: Permission denied");
    EXPECT_EQ(test::ReadFileText(Folder + "/log"), "old lines\nhalf a li");
    EXPECT_EQ(Names(), (std::set<std::string>{".log.part", "log"}));
}

// Every name a file system takes (up to 255 bytes) has siblings of its own, within 255 bytes,
// also when long names differ only at their end: two such outputs are held, written and put in
// place side by side.
TEST_F(StagedOutputTest, LongNamesHaveSiblingsOfTheirOwn) {
    const std::string accented = "\xc3\xa9";  // two bytes, never cut in half
    for (const std::size_t length :
         {std::size_t{200}, std::size_t{201}, std::size_t{249}, std::size_t{250}, std::size_t{255}}) {
        for (const std::string &fill : {std::string("a"), accented}) {
            std::string stem;
            while (stem.size() + fill.size() <= length - 1) stem += fill;
            stem.resize(length - 1, 'x');
            SCOPED_TRACE(std::to_string(length) + " bytes of " + fill);
            StagedOutput first, second;
            const std::string firstName = stem + "O";
            const std::string secondName = stem + "N";
            const int a = first.Open(Folder + "/" + firstName, StagedOutput::Mode::Replace);
            const int b = second.Open(Folder + "/" + secondName, StagedOutput::Mode::Replace);
            ASSERT_GE(a, 0) << std::strerror(errno);
            ASSERT_GE(b, 0) << std::strerror(errno);
            EXPECT_FALSE(first.Holds(Folder + "/" + secondName));
            for (const StagedOutput *output : {&first, &second}) {
                for (const auto kind : {SiblingKind::Body, SiblingKind::ToolFolder}) {
                    const std::string sibling = FileNameOf(output->SiblingPath(kind));
                    EXPECT_LE(sibling.size(), 255u);
                    EXPECT_EQ(sibling.front(), '.');
                }
            }
            EXPECT_NE(first.SiblingPath(SiblingKind::Body), second.SiblingPath(SiblingKind::Body));
            const int body =
                ::open(first.SiblingPath(SiblingKind::Body).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            EXPECT_GE(body, 0) << std::strerror(errno);
            if (body >= 0) ::close(body);
            WriteAllTo(a, "observations");
            WriteAllTo(b, "navigation");
            ASSERT_EQ(first.Commit(), 0);
            ASSERT_EQ(second.Commit(), 0);
            EXPECT_EQ(Names(), (std::set<std::string>{firstName, secondName}));
            EXPECT_EQ(test::ReadFileText(Folder + "/" + firstName), "observations");
            for (const auto &entry : fs::directory_iterator(Folder)) fs::remove(entry.path());
        }
    }
}

// A link at an output's name in a sticky folder that every user may write is followed only
// when it is the user's own or the folder owner's, at every link of a chain: anyone may have put
// another user's link there. Refused, nothing is made and the file it leads to stays; elsewhere
// links are followed as ever. Giving links to other users needs root.
TEST_F(StagedOutputTest, ALinkInASharedStickyFolderIsFollowedOnlyWhenTheUsersOrTheFolderOwners) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links to other users";
    constexpr uid_t other = 64124;
    constexpr uid_t folderOwner = 64125;
    ASSERT_EQ(::getpwuid(other), nullptr) << "uid 64124 is taken here";
    const uid_t self = ::geteuid();
    struct Case {
        const char *What;
        mode_t FolderMode;
        uid_t FolderOwner;
        uid_t LinkOwner;
        bool Chained;  // the output is the user's own link, in a plain folder, to the link above
        bool Followed;
    };
    const Case cases[] = {
        {"the user's own link in a sticky shared folder", 01777, other, self, false, true},
        {"another user's link in a sticky shared folder", 01777, folderOwner, other, false, false},
        {"another user's link further down a chain", 01777, folderOwner, other, true, false},
        {"the folder owner's link", 01777, folderOwner, folderOwner, false, true},
        {"another user's link in a shared folder that is not sticky", 0777, folderOwner, other, false, true},
        {"another user's link in a sticky folder others may not write", 01775, folderOwner, other, false, true},
    };
    for (const Case &c : cases) {
        for (const auto mode : {StagedOutput::Mode::Replace, StagedOutput::Mode::Append, StagedOutput::Mode::Whole}) {
            SCOPED_TRACE(std::string(c.What) + ", mode " + std::to_string(static_cast<int>(mode)));
            for (const auto &entry : fs::directory_iterator(Folder)) fs::remove_all(entry.path());
            const std::string shared = Folder + "/shared";
            fs::create_directories(shared);
            fs::create_directories(Folder + "/keep");
            Write("keep/precious", "precious", fs::perms(0600));
            const std::string link = shared + "/out";
            fs::create_symlink(Folder + "/keep/precious", link);
            ASSERT_EQ(::lchown(link.c_str(), c.LinkOwner, c.LinkOwner), 0);
            ASSERT_EQ(::chown(shared.c_str(), c.FolderOwner, c.FolderOwner), 0);
            ASSERT_EQ(::chmod(shared.c_str(), c.FolderMode), 0);
            std::string named = link;
            if (c.Chained) {
                named = Folder + "/chained";
                fs::create_symlink("shared/out", named);
            }
            const std::set<std::string> before = Names();
            const std::set<std::string> sharedBefore{"out"};

            const OutputLinks links = ResolveOutputLinks(named);
            EXPECT_EQ(links.Target, c.Followed ? Folder + "/keep/precious" : link);
            EXPECT_EQ(links.Refused, c.Followed ? "" : link);
            StagedOutput output;
            errno = 0;
            const int fd = output.Open(named, mode);
            if (c.Followed) {
                WriteAllTo(fd, " new");
                ASSERT_EQ(output.Commit(), 0);
                EXPECT_EQ(test::ReadFileText(Folder + "/keep/precious"),
                          mode == StagedOutput::Mode::Append ? "precious new" : " new");
                EXPECT_EQ(RefusedLinkText(named), "");
            } else {
                EXPECT_EQ(fd, -1);
                EXPECT_EQ(errno, EACCES);
                const std::string text =
                    link +
                    " is a link of another user (uid 64124) in a sticky folder that all users may write: "
                    "it is not followed";
                EXPECT_EQ(ShownLines(output.Obstacle()), text);
                EXPECT_EQ(ShownLines(RefusedLinkText(named)), text);
                EXPECT_FALSE(output.IsOpen());
                EXPECT_EQ(test::ReadFileText(Folder + "/keep/precious"), "precious");
            }
            EXPECT_EQ(Names(), before);
            std::set<std::string> sharedNames;
            for (const auto &entry : fs::directory_iterator(shared)) sharedNames.insert(entry.path().filename());
            EXPECT_EQ(sharedNames, sharedBefore);
            EXPECT_TRUE(fs::is_symlink(link));
        }
    }
}

// A FIFO at an output's name (or at the end of its links) in a sticky folder that every user
// may write is opened only when it is the user's own or the folder owner's: another user's would
// get the run's data, or hold it without a reader. Refused before anything is opened, whoever
// the run is and whatever the system protects; elsewhere a FIFO is written as ever. Giving FIFOs
// to other users needs root.
TEST_F(StagedOutputTest, AnotherUsersFifoInASharedStickyFolderIsNotOpened) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give FIFOs to other users";
    constexpr uid_t other = 64124;
    constexpr uid_t folderOwner = 64125;
    ASSERT_EQ(::getpwuid(other), nullptr) << "uid 64124 is taken here";
    const uid_t self = ::geteuid();
    const struct Case {
        const char *What;
        mode_t FolderMode;
        uid_t FifoOwner;
        bool Linked;  // named through the user's own link in a plain folder
        bool Opened;
    } cases[] = {
        {"another user's FIFO in a sticky shared folder", 01777, other, false, false},
        {"another user's FIFO reached through a link", 01777, other, true, false},
        {"the user's own FIFO there", 01777, self, false, true},
        {"the folder owner's FIFO there", 01777, folderOwner, false, true},
        {"another user's FIFO in a shared folder that is not sticky", 0777, other, false, true},
        {"another user's FIFO in a sticky folder others may not write", 01775, other, false, true},
    };
    for (const Case &c : cases) {
        for (const auto mode : {StagedOutput::Mode::Replace, StagedOutput::Mode::Whole}) {
            SCOPED_TRACE(std::string(c.What) + ", mode " + std::to_string(static_cast<int>(mode)));
            for (const auto &entry : fs::directory_iterator(Folder)) fs::remove_all(entry.path());
            const std::string shared = Folder + "/shared";
            fs::create_directories(shared);
            const std::string pipe = shared + "/out";
            ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
            ASSERT_EQ(::chown(pipe.c_str(), c.FifoOwner, c.FifoOwner), 0);
            ASSERT_EQ(::chown(shared.c_str(), folderOwner, folderOwner), 0);
            ASSERT_EQ(::chmod(shared.c_str(), c.FolderMode), 0);
            std::string named = pipe;
            if (c.Linked) {
                named = Folder + "/linked";
                fs::create_symlink("shared/out", named);
            }
            // A reader is there, so that an open let through does not wait.
            const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            const std::set<std::string> before = Names();
            StagedOutput output;
            errno = 0;
            const int fd = output.Open(named, mode);
            if (c.Opened) {
                ASSERT_GE(fd, 0);
                WriteAllTo(fd, "data");
                ::close(fd);
                ASSERT_EQ(output.Commit(), 0);
                char buffer[16];
                EXPECT_EQ(::read(reader, buffer, sizeof buffer), 4);
            } else {
                EXPECT_EQ(fd, -1);
                EXPECT_EQ(errno, EACCES);
                EXPECT_EQ(ShownLines(output.Obstacle()),
                          pipe +
                              " is a FIFO of another user (uid 64124) in a sticky folder that all "
                              "users may write: it is not opened");
                EXPECT_FALSE(output.IsOpen());
                char buffer[16];
                EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0);  // no writer ever came
            }
            ::close(reader);
            EXPECT_EQ(Names(), before);
            EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
        }
    }
}

// Root may remove any name, but in a sticky folder that every user may write another user's link
// under a name the run keeps beside its output is none of the run's: anyone may have put it
// there, in root's own such folder (as /tmp is) too. It stays, and refuses the run, named; the
// folder owner's link there is removed as a link, as is another user's in a sticky folder that
// not every user may write.
TEST_F(StagedOutputTest, AnotherUsersLinkBesideAnOutputInASharedStickyFolderStaysEvenForRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links to other users";
    constexpr uid_t other = 64124;
    constexpr uid_t folderOwner = 64125;
    ASSERT_EQ(::getpwuid(other), nullptr) << "uid 64124 is taken here";
    const struct Case {
        const char *What;
        mode_t FolderMode;
        uid_t LinkOwner;
        bool Removed;
        uid_t FolderOwner = folderOwner;
    } cases[] = {
        {"another user's link in a sticky shared folder", 01777, other, false},
        {"another user's link in root's own sticky shared folder", 01777, other, false, 0},
        {"the folder owner's link there", 01777, folderOwner, true},
        {"another user's link in a sticky folder others may not write", 01775, other, true},
    };
    for (const Case &c : cases) {
        for (const char *ending : {".part", ".body", ".tool"}) {
            SCOPED_TRACE(std::string(c.What) + ", " + ending);
            for (const auto &entry : fs::directory_iterator(Folder)) fs::remove_all(entry.path());
            const std::string shared = Folder + "/shared";
            fs::create_directories(shared);
            Write("precious", "precious");
            const std::string output = shared + "/out";
            std::ofstream(output) << "older";
            const std::string link = shared + "/.out" + ending;
            fs::create_symlink(Folder + "/precious", link);
            ASSERT_EQ(::lchown(link.c_str(), c.LinkOwner, c.LinkOwner), 0);
            ASSERT_EQ(::chown(shared.c_str(), c.FolderOwner, c.FolderOwner), 0);
            ASSERT_EQ(::chmod(shared.c_str(), c.FolderMode), 0);
            StagedOutput staged;
            errno = 0;
            const int fd = staged.Open(output, StagedOutput::Mode::Replace);
            if (c.Removed) {
                ASSERT_GE(fd, 0);
                WriteAllTo(fd, "new");
                ::close(fd);
                ASSERT_EQ(staged.Commit(), 0);
                EXPECT_EQ(test::ReadFileText(output), "new");
                EXPECT_FALSE(fs::is_symlink(link));
            } else {
                EXPECT_EQ(fd, -1);
                EXPECT_EQ(errno, EEXIST);
                EXPECT_EQ(ShownLines(staged.Obstacle()),
                          link + " is another user's link, where the program keeps its own " +
                              (std::string(ending) == ".tool" ? "folder" : "file") + " beside the output");
                EXPECT_TRUE(fs::is_symlink(link));
                EXPECT_EQ(test::ReadFileText(output), "older");
            }
            EXPECT_EQ(test::ReadFileText(Folder + "/precious"), "precious");
        }
    }
}

// A new output takes its owner and permissions from the file it replaces as Open found it, or
// those of a new file where it found none: never from what has the name by the end, such as
// another user's link put there meanwhile to a file of theirs that anyone may write. The name
// is replaced (the link is not followed), and the file the link leads to stays as it was.
TEST_F(StagedOutputTest, TheNewFileTakesTheOwnerAndModeOfWhatOpenFound) {
    // Without root, files cannot be given to others: every file is the user's, and the modes
    // alone are checked.
    const uid_t self = ::geteuid();
    const uid_t other = self == 0 ? 64124 : self;
    struct Case {
        const char *What;
        bool FileAtOpen;
        uid_t OwnerAtOpen;
        mode_t ModeAtOpen;
        bool PlantLink;  // else a file of the user's, mode 666, comes in its place
        uid_t Owner;
        mode_t Mode;
    };
    const Case cases[] = {
        {"a free name, another user's link put there", false, self, 0, true, self, 0644},
        {"the user's file, another user's link put in its place", true, self, 0640, true, self, 0640},
        {"another user's file, another file put in its place", true, other, 0600, false, other, 0600},
    };
    for (const Case &c : cases) {
        for (const auto mode : {StagedOutput::Mode::Replace, StagedOutput::Mode::Whole}) {
            SCOPED_TRACE(std::string(c.What) + (mode == StagedOutput::Mode::Whole ? ", whole" : ""));
            for (const auto &entry : fs::directory_iterator(Folder)) fs::remove_all(entry.path());
            const std::string out = Folder + "/out";
            if (c.FileAtOpen) {
                Write("out", "old", fs::perms(c.ModeAtOpen));
                ASSERT_EQ(::chown(out.c_str(), c.OwnerAtOpen, c.OwnerAtOpen), 0);
            }
            Write("theirs", "theirs", fs::perms(0666));
            ASSERT_EQ(::chown((Folder + "/theirs").c_str(), other, other), 0);
            StagedOutput output;
            WriteAllTo(output.Open(out, mode), "new");
            fs::remove(out);
            if (c.PlantLink) {
                fs::create_symlink("theirs", out);
                ASSERT_EQ(::lchown(out.c_str(), other, other), 0);
            } else {
                Write("out", "another", fs::perms(0666));
            }
            ASSERT_EQ(output.Commit(), 0);
            struct stat made {};
            ASSERT_EQ(::lstat(out.c_str(), &made), 0);
            EXPECT_TRUE(S_ISREG(made.st_mode));
            EXPECT_EQ(made.st_uid, c.Owner);
            EXPECT_EQ(made.st_mode & 07777, c.Mode);
            EXPECT_EQ(test::ReadFileText(out), "new");
            struct stat theirs {};
            ASSERT_EQ(::lstat((Folder + "/theirs").c_str(), &theirs), 0);
            EXPECT_EQ(theirs.st_uid, other);
            EXPECT_EQ(theirs.st_mode & 07777, 0666u);
            EXPECT_EQ(test::ReadFileText(Folder + "/theirs"), "theirs");
            EXPECT_EQ(Names(), (std::set<std::string>{"out", "theirs"}));
        }
    }
}

// A file the user made read-only is not replaced nor appended to: refused before anything is
// made for it, as the user the run is (root may write it).
TEST_F(StagedOutputTest, AFileTheUserMayNotWriteIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write a read-only file; run unprivileged in CI";
    Write("read-only", "old", fs::perms(0444));
    fs::create_symlink("read-only", Folder + "/link");
    const std::set<std::string> before = Names();
    for (const char *name : {"read-only", "link"}) {
        for (const auto mode : {StagedOutput::Mode::Replace, StagedOutput::Mode::Append}) {
            SCOPED_TRACE(name);
            StagedOutput output;
            errno = 0;
            EXPECT_EQ(output.Open(Folder + "/" + name, mode), -1);
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(WriteRefusal(Folder + "/" + name), EACCES);
            EXPECT_EQ(Names(), before);
        }
    }
    EXPECT_EQ(WriteRefusal(Folder + "/no-such-file"), 0);
    EXPECT_EQ(test::ReadFileText(Folder + "/read-only"), "old");
}

}  // namespace
}  // namespace melvane
