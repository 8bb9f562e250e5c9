// The built melvane4 and its standard streams: started with some of them closed, it never gives
// a stream's number to a file of its own; what it prints on its standard output and cannot write
// there is an error, said and in the status, whatever was asked (help, the time limits, a run's
// lines); and an output that is the terminal or /dev/null beside the standard output moves the
// run's lines only where the two would mix.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/HatanakaTools.h"
#include "tests/support/InjectedFailures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RunLeftovers.h"
#include "tests/support/Terminal.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

constexpr const char *FixedTime = "MELVANE_FIXED_TIME=1700000000";

// Every file in folder but the source, by name, with what it holds.
std::map<std::string, std::string> FilesIn(const std::string &folder) {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "source.gps")
            files[entry.path().filename().string()] = ReadFileText(entry.path());
    return files;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class StandardStreamsEndToEnd : public ProgramTest {
protected:
    ProgramRun Melvane(const std::vector<std::string> &args, const StandardStreams &streams = {}) {
        ProgramRun run = RunProgram(MELVANE4_BINARY, args, Root, Work, ++Runs, -1, {FixedTime}, "/dev/null", streams);
        EXPECT_NE(run.Status, -1) << run;
        return run;
    }
    // The sample source in Work, named name.
    std::string Sample(const std::string &name) {
        const std::string source = Work + "/" + name;
        fs::copy_file(MELVANE_SOURCE_DIR "/examples/sample.gps", source, fs::copy_options::overwrite_existing);
        return source;
    }
};

// A run started with standard streams closed (as cron starts programs) writes its outputs as
// any run does: none of them, nor its locks or its tables, takes a closed stream's number, so
// that nothing the run or its tool says on a stream lands in a file. A line that cannot be
// printed because standard output is closed is an error all the same.
TEST_F(StandardStreamsEndToEnd, ClosedStreamsNeverTakeAnOutputsPlace) {
    const std::string folder = Work + "/run";
    fs::create_directories(folder);
    const std::string source = folder + "/source.gps";
    WriteBytesFile(source, SmallRangeSource());
    const std::string tools = Root + "/tools";
    fs::create_directories(tools);
    SetHatanakaToolsFolder(Root + "/config", tools);
    // A compression that says something on its standard error as it succeeds, and writes down
    // what the run's descriptors 0 to 2 are while the run holds its outputs, locks and tables.
    const std::string parentStreams = Root + "/parent-streams";
    WriteFakeTool(tools, "rnx2crx",
                  R"(cp "$2" "${2%?}D" && echo "a line of the tool's" >&2 && )"
                  R"(for n in 0 1 2; do readlink "/proc/$PPID/fd/$n" || echo closed; done > ")" +
                      parentStreams + "\"");
    const std::vector<std::string> args{source, "-batch", "-r3.02", "-hc"};
    ASSERT_EQ(Melvane(args).Status, 0);
    // Most runs are answered from what earlier runs kept of the tables, without opening them:
    // kept from tables left alone two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const ProgramRun plain = Melvane(args);
    ASSERT_EQ(plain.Status, 0) << plain;
    ASSERT_NE(plain.Err.find("a line of the tool's"), std::string::npos) << plain;
    const std::map<std::string, std::string> expected = FilesIn(folder);
    ASSERT_TRUE(expected.count("source.15D") == 1 && expected.count("source.15O") == 1);

    constexpr int Closed = StandardStreams::Closed;
    constexpr int Kept = StandardStreams::Kept;
    struct Case {
        const char *What;
        StandardStreams Streams;
    };
    const Case cases[] = {
        {"standard error closed", StandardStreams::Closing(false, false, true)},
        {"standard input and error closed", StandardStreams::Closing(true, false, true)},
        {"standard output closed", StandardStreams::Closing(false, true, false)},
        {"all three closed", StandardStreams::Closing(true, true, true)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        for (const auto &[name, text] : expected) fs::remove(folder + "/" + name);
        fs::remove(parentStreams);
        const ProgramRun run = Melvane(args, c.Streams);
        // Each stream is what the run was given, or /dev/null where it was closed: never a
        // file of the run's.
        const std::vector<std::string> given{"/dev/null", Root + "/stdout-" + std::to_string(Runs),
                                             Root + "/stderr-" + std::to_string(Runs)};
        const std::vector<std::string> streams = Lines(ReadFileText(parentStreams));
        ASSERT_EQ(streams.size(), 3u) << ReadFileText(parentStreams);
        for (std::size_t fd = 0; fd < 3; ++fd)
            EXPECT_TRUE(streams[fd] == "/dev/null" || streams[fd] == given[fd])
                << "descriptor " << fd << " is " << streams[fd];
        EXPECT_EQ(FilesIn(folder), expected);
        EXPECT_EQ(RunLeftovers(folder), std::vector<std::string>{});
        const bool outClosed = c.Streams.Out == Closed;
        // The run's lines could not be printed: said where standard error is open.
        EXPECT_EQ(run.Status, outClosed ? 3 : 0) << run;
        if (c.Streams.Out == Kept) {
            EXPECT_EQ(run.Out, plain.Out);
        }
        if (c.Streams.Err == Kept) {
            EXPECT_EQ(run.Err,
                      plain.Err + (outClosed ? "Error writing the standard output: Bad file descriptor\n" : ""));
        }
    }
}

// Where /dev/null cannot be opened in place of a closed stream (made to fail here), the start
// says so and ends before it opens anything.
TEST_F(StandardStreamsEndToEnd, AClosedStreamThatCannotBeHeldEndsTheStartClearly) {
    if (const std::string missing = StraceMissing(Root); !missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        const char *Stream;
        StandardStreams Streams;
    };
    const Case cases[] = {
        {"input", StandardStreams::Closing(true, false, false)},
        {"output", StandardStreams::Closing(false, true, false)},
    };
    const std::string source = Sample("held.gps");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Stream);
        const ProgramRun run =
            RunProgram(StraceProgram,
                       InjectedRun({"/dev/null"}, {"openat:error=EACCES"}, MELVANE4_BINARY, {source, "-batch", "-a"}),
                       Root, Work, ++Runs, -1, {FixedTime}, "/dev/null", c.Streams);
        EXPECT_EQ(run.Status, 3) << run;
        EXPECT_EQ(run.Err, std::string("/dev/null cannot be opened in place of the closed standard ") + c.Stream +
                               ": Permission denied\n");
        EXPECT_EQ(run.Out, "");
        EXPECT_FALSE(fs::exists(Work + "/held.ASC"));
    }
}

// What melvane4 prints on its standard output and cannot write there (a full disk, a stream
// closed at the start, a pipe whose reader has gone) is said on standard error and ends it with
// status 3, whatever was asked: the time limits, a run's summary, help. A pipe's reader that has
// gone is a write error as any other, never a signal that ends the program unseen.
TEST_F(StandardStreamsEndToEnd, WhatCannotBePrintedOnStandardOutputIsAnError) {
    const std::string source = Sample("sample.gps");
    ASSERT_EQ(Melvane({source, "-batch", "-a"}).Status, 0);
    const std::string output = Work + "/sample.ASC";
    const std::string converted = ReadFileText(output);
    struct Stream {
        const char *What;
        const char *Reason;
    };
    const std::vector<Stream> streams{
        {"/dev/full", "No space left on device"},
        {"closed", "Bad file descriptor"},
        {"a pipe whose reader has gone", "Broken pipe"},
    };
    const std::vector<std::vector<std::string>> asked{
        {source, "-batch", "-a", "-i"},
        {source, "-batch", "-a", "-s"},
        {"-h"},
    };
    for (const Stream &stream : streams) {
        if (std::string(stream.What) == "/dev/full" && !fs::exists("/dev/full")) continue;
        for (const std::vector<std::string> &args : asked) {
            SCOPED_TRACE(std::string(stream.What) + ", " + args.back());
            fs::remove(output);
            StandardStreams streamsOfRun;
            int fd = -1;
            if (std::string(stream.What) == "/dev/full") {
                fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            } else if (std::string(stream.What) == "closed") {
                streamsOfRun.Out = StandardStreams::Closed;
            } else {
                int ends[2];
                ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
                ::close(ends[0]);
                fd = ends[1];
            }
            if (fd >= 0) streamsOfRun.Out = fd;
            const ProgramRun run = Melvane(args, streamsOfRun);
            if (fd >= 0) ::close(fd);
            EXPECT_EQ(run.Status, 3) << run;
            EXPECT_EQ(run.Err, std::string("Error writing the standard output: ") + stream.Reason + "\n");
            // The conversion itself was done: its output is whole.
            if (args.back() == "-s") {
                EXPECT_EQ(ReadFileText(output), converted);
            }
        }
    }
}

// With standard output /dev/null, an output that is /dev/null too shares nothing with it: the
// run's lines stay where they go (and go nowhere), none on the terminal that standard error is.
TEST_F(StandardStreamsEndToEnd, AnOutputIntoDevNullBesideStandardOutputMovesNothing) {
    const std::string source = Sample("null.gps");
    fs::create_symlink("/dev/null", Work + "/null.ASC");
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    StandardStreams streams;
    streams.Out = null;
    const ProgramRun run = Melvane({source, "-batch", "-a", "-s"}, streams);
    ::close(null);
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(run.Err, "");
    EXPECT_TRUE(fs::is_symlink(Work + "/null.ASC"));
}

// An output linked to /dev/tty, where standard output is that terminal (the run's controlling
// terminal), has the terminal to itself as through /dev/stdout: the run's lines go to standard
// error, and the terminal shows the output alone.
TEST_F(StandardStreamsEndToEnd, AnOutputIntoTheTerminalThatIsStandardOutputMovesTheLines) {
    PseudoTerminal terminal;
    if (!terminal.Missing.empty()) GTEST_SKIP() << terminal.Missing;
    const std::string source = Sample("tty.gps");
    ASSERT_EQ(Melvane({source, "-batch", "-a"}).Status, 0);
    const std::string converted = ReadFileText(Work + "/tty.ASC");
    const ProgramRun plain = Melvane({source, "-batch", "-a"});
    fs::remove(Work + "/tty.ASC");
    fs::create_symlink("/dev/tty", Work + "/tty.ASC");
    StandardStreams streams;
    streams.Terminal = terminal.SlaveName;
    const StartedProgram started = StartProgram(MELVANE4_BINARY, {source, "-batch", "-a"}, Root, Work, ++Runs, -1,
                                                {FixedTime}, "/dev/null", streams);
    ASSERT_GT(started.Pid, 0);
    // The program's is the only slave open now: the master reads what reaches the screen until
    // the program has ended.
    terminal.CloseSlave();
    const std::string screen = terminal.ReadUntilClosed(30);
    ASSERT_TRUE(EndsWithin(started, 30)) << "the run did not end";
    const ProgramRun run = FinishProgram(started);
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(run.Err, plain.Out);
    EXPECT_EQ(screen, converted);
    EXPECT_TRUE(fs::is_symlink(Work + "/tty.ASC"));
}

// A signal that comes once a run's outputs have their names, while its last lines wait on a
// standard output nobody reads (a full pipe), ends the run with 128 + the signal as an earlier
// one does, for a compression and a decompression alike; the outputs stay as they took their
// names, and nothing else of the run's is left.
TEST_F(StandardStreamsEndToEnd, ASignalWhileTheLastLinesWaitEndsTheRunAsASignal) {
    const std::string tools = Root + "/tools";
    fs::create_directories(tools);
    SetHatanakaToolsFolder(Root + "/config", tools);
    WriteFakeTool(tools, "rnx2crx", R"(cp "$2" "${2%?}D")");
    WriteFakeTool(tools, "crx2rnx", R"(cp "$2" "${2%?}O")");
    const std::string compressed = Work + "/hc";
    fs::create_directories(compressed);
    WriteBytesFile(compressed + "/source.gps", SmallRangeSource());
    const std::vector<std::string> compression{compressed + "/source.gps", "-batch", "-r", "-hc"};
    ASSERT_EQ(Melvane(compression).Status, 0);
    const std::map<std::string, std::string> made = FilesIn(compressed);
    const auto compact =
        std::find_if(made.begin(), made.end(), [](const auto &file) { return file.first.ends_with('D'); });
    ASSERT_NE(compact, made.end());
    const std::string restored = Work + "/hdc";
    fs::create_directories(restored);
    fs::copy_file(compressed + "/" + compact->first, restored + "/" + compact->first);
    const std::vector<std::string> decompression{restored + "/" + compact->first, "-batch", "-r", "-hdc"};

    for (const auto &each : {std::pair{compressed, compression}, std::pair{restored, decompression}}) {
        // Named apart: lambdas below take them, which structured bindings may not be in C++20.
        const std::string &folder = each.first;
        const std::vector<std::string> &args = each.second;
        const std::string input = fs::path(args.front()).filename().string();
        const auto clear = [&folder, &input] {
            for (const auto &entry : fs::directory_iterator(folder))
                if (entry.path().filename() != input) fs::remove_all(entry.path());
        };
        clear();
        const ProgramRun done = Melvane(args);
        ASSERT_EQ(done.Status, 0) << done;
        const std::map<std::string, std::string> expected = FilesIn(folder);
        // What the run prints before its outputs take their names fits in the pipe; the list of
        // them does not.
        const std::size_t room = done.Out.find("The output files are created");
        ASSERT_NE(room, std::string::npos) << done;
        for (const int signo : {SIGTERM, SIGINT, SIGRTMIN}) {
            SCOPED_TRACE(args.back() + ", signal " + std::to_string(signo));
            clear();
            int ends[2];
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
            const int capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
            ASSERT_GT(capacity, static_cast<int>(room));
            const std::string filling(static_cast<std::size_t>(capacity) - room, 'x');
            ASSERT_EQ(::write(ends[1], filling.data(), filling.size()), static_cast<ssize_t>(filling.size()));
            StandardStreams streams;
            streams.Out = ends[1];
            const StartedProgram started =
                StartProgram(MELVANE4_BINARY, args, Root, Work, ++Runs, -1, {FixedTime}, "/dev/null", streams);
            ::close(ends[1]);
            ASSERT_GT(started.Pid, 0);
            const auto named = [&] {
                for (const auto &[name, text] : expected)
                    if (!fs::exists(folder + "/" + name)) return false;
                return true;
            };
            bool inPlace = named();
            for (int i = 0; i < 6000 && !inPlace && !HasEnded(started); ++i) {
                ::usleep(10000);
                inPlace = named();
            }
            EXPECT_TRUE(inPlace) << "the outputs did not take their names within a minute";
            // A run that went on would wait on the pipe for ever: it is given ten seconds.
            const ProgramRun run = InterruptProgram(started, signo);
            ::close(ends[0]);
            EXPECT_EQ(run.Status, 128 + signo) << run;
            EXPECT_EQ(run.Err, "");
            EXPECT_EQ(FilesIn(folder), expected);
            EXPECT_EQ(RunLeftovers(folder, started.Tmp), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace melvane::test
