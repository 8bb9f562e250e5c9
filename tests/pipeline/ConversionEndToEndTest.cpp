// The built melvane4 run as a user runs it: conversions of the real captures checked
// against an independent reading of each source, the command line's texts and exit
// statuses, append and overwrite, and no scratch file left behind. Every run gets its own
// data, settings and TMPDIR folders.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "msgconvert/ASCIItoIOMessage.h"
#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/IOMessage.h"
#include "msgconvert/IOMessagetoASCII.h"
#include "msgconvert/IOMessagetoBinary.h"
#include "pipeline/Statistics.h"
#include "platform/DataFolder.h"
#include "tests/support/ExpectedTexts.h"
#include "tests/pipeline/ConversionTestSupport.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"
#include "tests/support/HatanakaTools.h"
#include "tests/support/RunLeftovers.h"
#include "tests/support/InjectedFailures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Sql.h"

namespace melvane {
namespace {

namespace fs = std::filesystem;
using namespace test::conversion;

void WriteText(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

using RunResult = test::ProgramRun;

class ConversionEndToEnd : public test::ProgramTest {
protected:
    // Runs melvane4 in folder cwd. inherit: a descriptor the program gets as its fd 3.
    // env: NAME=value entries in place of the defaults.
    RunResult Run(const std::vector<std::string> &args, const std::string &cwd = "", int inherit = -1,
                  const std::vector<std::string> &env = {}) {
        return RunIn(MELVANE4_BINARY, args, cwd, inherit, env);
    }
    test::StartedProgram Start(const std::vector<std::string> &args) { return StartIn(MELVANE4_BINARY, args); }
    static RunResult Finish(const test::StartedProgram &started) { return test::FinishProgram(started); }
    // Starts an append of `logs` one-second logs from source to destination, which holds
    // previous, and returns once the run has added to it (or has long had the time to).
    test::StartedProgram StartGrowingAppend(const std::string &source, const std::string &destination,
                                            const std::string &previous, int logs);

    // The program's lines for a conversion, up to the summary.
    static std::string OutputList(const std::string &output) {
        const fs::path path(output);
        return "\n\nThe output files are created in the following path:\n" + path.parent_path().string() + "/\n" +
               path.filename().string() + " \n";
    }
};

std::string Summary(const ConversionCounters &c) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "\n\nConversion Summary \n-------------------------------\n"
                  "ASCII readed  : %lld \nBinary readed : %lld \nTotal readed  : %lld \n"
                  "-------------------------------\n"
                  "ASCII writed  : %lld \nBinary writed : %lld \nRinex writed  : %lld \nTotal writed  : %lld \n"
                  "-------------------------------\n"
                  "Unknown logs  : %lld \nCRC Errors    : %lld \nUnknown Bytes : %lld \n"
                  "-------------------------------\n\n",
                  c.AsciiRead, c.BinaryRead, c.AsciiRead + c.BinaryRead, c.AsciiWritten, c.BinaryWritten,
                  c.RinexWritten, c.AsciiWritten + c.BinaryWritten, c.UnknownLogs, c.CRCErrors, c.UnknownBytesTotal);
    return text;
}

constexpr const char *Completed = "Conversion Completed ! \n\n";

// ------------------------------------------------------------------ real captures

// What a conversion of a source must report, worked out from an independent reading of
// its frames and the codecs on their own.
struct Prediction {
    ConversionCounters Counters;
    // Binary output, frame by frame: a binary log of the source comes back as it was;
    // a converted ASCII log (empty here) is only counted.
    std::vector<Bytes> BinaryOutput;
};

class Predictor {
public:
    Prediction Predict(const Bytes &source, OutputKind output) {
        Prediction p;
        const ScanResult scan = ScanSource(source);
        p.Counters.CRCErrors = static_cast<long long>(scan.CrcErrors);
        p.Counters.UnknownBytesTotal = static_cast<long long>(scan.UnknownBytes);
        for (const ScannedFrame &f : scan.Frames) {
            const std::uint8_t *frame = source.data() + f.Offset;
            int read = ResultFailure;
            switch (f.Kind) {
            case FrameKind::Sentence:
                ++p.Counters.AsciiRead;
                if (output == OutputKind::Ascii) ++p.Counters.AsciiWritten;
                continue;
            case FrameKind::Abbreviated:
            case FrameKind::OlderBinary: continue;
            case FrameKind::Ascii:
                ClearMessage(*Record);
                AsciiReader.Reset();
                AsciiReader.CheckMessageCRC = 1;
                read = AsciiReader.Convert(reinterpret_cast<const char *>(frame), f.Length, Record.get(), 1);
                if (IsDecoded(read)) ++p.Counters.AsciiRead;
                break;
            case FrameKind::Binary:
                ClearMessage(*Record);
                BinaryReader.Reset();
                BinaryReader.CheckMessageCRC = 1;
                read = BinaryReader.Convert(frame, f.Length, Record.get());
                if (IsDecoded(read)) ++p.Counters.BinaryRead;
                break;
            }
            bool written = false;
            if (IsDecoded(read)) {
                if (output == OutputKind::Ascii) {
                    SetMessageFormat(&Record->MessageIDWord, FormatAscii);
                    AsciiWriter.Reset();
                    written = IsDecoded(AsciiWriter.Convert(Record.get(), Text.data(), Text.size()));
                    if (written) ++p.Counters.AsciiWritten;
                } else {
                    SetMessageFormat(&Record->MessageIDWord, FormatBinary);
                    BinaryWriter.Reset();
                    written = IsDecoded(BinaryWriter.Convert(Record.get(), Frame.data(), Frame.size()));
                    if (written) {
                        ++p.Counters.BinaryWritten;
                        p.BinaryOutput.push_back(f.Kind == FrameKind::Binary ? Bytes(frame, frame + f.Length)
                                                                             : Bytes());
                    }
                }
            }
            if (!written) {
                ++p.Counters.UnknownLogs;
                p.Counters.UnknownBytesTotal += static_cast<long long>(f.Length);
            }
        }
        return p;
    }

private:
    std::unique_ptr<IOMessage> Record = std::make_unique<IOMessage>();
    ASCIItoIOMessageClass AsciiReader;
    BinarytoIOMessageClass BinaryReader;
    IOMessagetoASCIIClass AsciiWriter;
    IOMessagetoBinaryClass BinaryWriter;
    std::vector<char> Text = std::vector<char>(1u << 20);
    std::vector<std::uint8_t> Frame = std::vector<std::uint8_t>(1u << 20);
};

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return lines;
}

// A line that prints an enumeration value its table cannot name: the ASCII form shows
// "ERROR" there, which no reader takes back.
bool HasUnnamedEnumeration(const std::string &line) {
    const std::size_t end = line.rfind('*');
    std::size_t start = 0;
    while (start < end) {
        std::size_t next = line.find_first_of(",;", start);
        if (next == std::string::npos || next > end) next = end;
        if (line.compare(start, next - start, "ERROR") == 0) return true;
        start = next + 1;
    }
    return false;
}

long long SummaryValue(const std::string &out, const std::string &label) {
    const std::size_t at = out.find(label);
    return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + label.size());
}

TEST_F(ConversionEndToEnd, EveryRealCaptureConvertsAsItsFramesSay) {
    const std::vector<fs::path> files = test::CaptureFiles();
    if (files.empty()) GTEST_SKIP() << test::NoCapturesText();
    const auto definitions = test::DefinitionsFixture::Installed();
    Predictor predictor;

    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string folder = Work + "/" + file.stem().string();
        fs::create_directories(folder);
        const std::string source = folder + "/" + file.filename().string();
        fs::copy_file(file, source);
        const Bytes bytes = test::ReadFileBytes(source);

        for (const OutputKind output : {OutputKind::Ascii, OutputKind::Binary}) {
            const bool ascii = output == OutputKind::Ascii;
            SCOPED_TRACE(ascii ? "-a" : "-b");
            const Prediction expected = predictor.Predict(bytes, output);
            const std::string destination = folder + "/" + file.stem().string() + (ascii ? ".ASC" : ".BIN");
            const RunResult run = Run({source, "-batch", ascii ? "-a" : "-b", "-s"});
            EXPECT_TRUE(run.Leftovers.empty()) << run.Leftovers.front();

            // Only these captures hold nothing convertible (older-generation frames, prompts,
            // an abbreviated reply); a decoding fault must not turn another into this case.
            const bool nothingConvertible =
                file.filename() == "older_framing_20090410.gps" || file.filename() == "version_resp_b.log";
            EXPECT_EQ(expected.Counters.AsciiRead + expected.Counters.BinaryRead == 0, nothingConvertible);
            if (nothingConvertible) {
                // Nothing but responses, prompts or older-generation frames: refused.
                EXPECT_EQ(run.Status, 2) << run;
                EXPECT_EQ(run.Out, "\n\n");
                EXPECT_EQ(run.Err, "File " + source + " does not contain GPS data \n");
                EXPECT_FALSE(fs::exists(destination));
                continue;
            }
            EXPECT_EQ(run.Status, 0) << run;
            EXPECT_EQ(run.Err, "");
            EXPECT_EQ(run.Out, OutputList(destination) + Summary(expected.Counters) + Completed);

            const Bytes written = test::ReadFileBytes(destination);
            const ScanResult again = ScanSource(written);
            EXPECT_EQ(again.UnknownBytes, 0u);
            EXPECT_EQ(again.CrcErrors, 0u);
            EXPECT_EQ(static_cast<long long>(again.Frames.size()),
                      expected.Counters.AsciiWritten + expected.Counters.BinaryWritten);
            if (!ascii) {
                // Binary to binary gives back every binary log, byte for byte and in order.
                ASSERT_EQ(again.Frames.size(), expected.BinaryOutput.size());
                std::size_t same = 0;
                for (std::size_t i = 0; i < again.Frames.size(); ++i) {
                    const ScannedFrame &f = again.Frames[i];
                    EXPECT_EQ(f.Kind, FrameKind::Binary);
                    const Bytes frame(written.begin() + static_cast<std::ptrdiff_t>(f.Offset),
                                      written.begin() + static_cast<std::ptrdiff_t>(f.Offset + f.Length));
                    if (expected.BinaryOutput[i].empty()) continue;
                    EXPECT_TRUE(frame == expected.BinaryOutput[i]) << "binary log " << i << " differs";
                    ++same;
                }
                std::printf("%s: %zu binary log(s) given back byte for byte\n", file.filename().string().c_str(), same);
            }
        }

        const std::string firstAscii = folder + "/" + file.stem().string() + ".ASC";
        if (file.filename() == "older_framing_20090410.gps" || file.filename() == "version_resp_b.log") continue;
        ASSERT_TRUE(fs::exists(firstAscii)) << firstAscii;
        // The ASCII output to binary and back to ASCII gives the same text.
        fs::create_directories(folder + "/a2b");
        fs::create_directories(folder + "/b2a");
        fs::copy_file(firstAscii, folder + "/a2b/text.asc");
        const RunResult toBinary = Run({folder + "/a2b/text.asc", "-batch", "-b", "-s"});
        ASSERT_EQ(toBinary.Status, 0) << toBinary;
        fs::copy_file(folder + "/a2b/text.BIN", folder + "/b2a/frames.bin");
        const RunResult toAscii = Run({folder + "/b2a/frames.bin", "-batch", "-a"});
        ASSERT_EQ(toAscii.Status, 0) << toAscii;
        EXPECT_TRUE(toBinary.Leftovers.empty() && toAscii.Leftovers.empty());

        std::string kept;
        long long unreadable = 0;
        for (const std::string &line : Lines(test::ReadFileText(firstAscii))) {
            if (HasUnnamedEnumeration(line))
                ++unreadable;
            else
                kept += line;
        }
        if (unreadable != 0)
            std::printf("%s: %lld line(s) with an enumeration value the tables cannot name, not read back\n",
                        file.filename().string().c_str(), unreadable);
        EXPECT_EQ(SummaryValue(toBinary.Out, "Unknown logs  : "), unreadable);
        EXPECT_EQ(SummaryValue(toBinary.Out, "Unknown Bytes : "), 0);
        const std::string roundTrip = test::ReadFileText(folder + "/b2a/frames.ASC");
        EXPECT_TRUE(roundTrip == kept)
            << "first difference at byte "
            << std::mismatch(roundTrip.begin(), roundTrip.end(), kept.begin(), kept.end()).first - roundTrip.begin();
    }
}

// ------------------------------------------------------------------ command line

using melvane::test::HelpText;

// A small source: one binary log, one ASCII log and one sentence.
std::string SmallSource() {
    return ToText(LongFrame(42, BestPosBody())) + AsciiLog("BESTPOSA", BestPosAsciiBody()) +
           Sentence("$GPGGA,185959.00,5106.98216,N,11402.29550,W,1,09,0.9,1064.519,M,-16.900,M,,");
}

TEST_F(ConversionEndToEnd, CommandLineTextsAndExitStatuses) {
    const std::string source = Work + "/small.gps";
    WriteText(source, SmallSource());
    // A source already named as its own default destination.
    const std::string asc = Work + "/clash.ASC";
    WriteText(asc, SmallSource());
    // Destinations that reach the source under another name.
    fs::create_directories(Work + "/hard");
    WriteText(Work + "/hard/s.gps", SmallSource());
    fs::create_hard_link(Work + "/hard/s.gps", Work + "/hard/s.ASC");
    fs::create_directories(Work + "/soft");
    WriteText(Work + "/soft/s.gps", SmallSource());
    fs::create_symlink("s.gps", Work + "/soft/s.BIN");
    // A folder, a device and a pipe where a source is expected.
    fs::create_directories(Work + "/folder.gps");
    fs::create_symlink("/dev/zero", Work + "/zero.gps");
    ASSERT_EQ(::mkfifo((Work + "/pipe.gps").c_str(), 0600), 0);
    ASSERT_EQ(test::MakeSocketAt(Work + "/socket.gps"), 0);
    WriteText(Work + "/empty.gps", "");
    // A socket and a folder where an output is expected.
    WriteText(Work + "/to-socket.gps", SmallSource());
    ASSERT_EQ(test::MakeSocketAt(Work + "/to-socket.ASC"), 0);
    WriteText(Work + "/to-folder.gps", SmallSource());
    fs::create_directories(Work + "/to-folder.ASC");
    const std::string summary = Summary({.AsciiRead = 2, .BinaryRead = 1, .AsciiWritten = 3});
    const std::string destination = Work + "/small.ASC";
    const std::string clash = "Destination File must be different than Source File: ";

    struct Case {
        const char *What;
        std::vector<std::string> Args;
        std::string Out;
        std::string Err;
        int Status;
    };
    // clang-format off
    const std::vector<Case> cases{
        {"help", {"-h"}, "\n\n\n\n" + std::string(HelpText), "", 0},
        {"help after a source, other spelling", {source, "/HELP"}, "\n\n\n\n" + std::string(HelpText), "", 0},
        {"help with -?", {source, "-?", "-batch", "-a"}, "\n\n\n\n" + std::string(HelpText), "", 0},
        {"no output switch", {source, "-batch"}, "\n\n",
         "ERROR - Value for argument -batch not found \n\nUse /h for help \n", 1},
        {"summary switch alone", {source, "-s"}, "\n\n", "ERROR - Value for argument -s not found \n\nUse /h for help \n",
         1},
        {"a converted source", {source, "-batch", "-a", "-s"}, OutputList(destination) + summary + Completed, "", 0},
        {"a switch that does not exist", {source, "-batch", "-nosuch", "-a", "-s"}, "\n\n",
         "ERROR - Unknown argument -nosuch \n\nUse /h for help \n", 1},
        {"an output named as with another program", {source, "-batch", "-a", "-o", "out.asc"}, "\n\n",
         "ERROR - Unknown argument -o \n\nUse /h for help \n", 1},
        {"a second file name", {source, Work + "/other.gps", "-batch", "-a"}, "\n\n",
         "ERROR - Unknown argument " + Work + "/other.gps \n\nUse /h for help \n", 1},
        {"binary with an SBAS broadcast file",
         {source, "-batch", "-b", "-bsbas"},
         "\n\n",
         " bsbas option cannot be used with binary  conversionUse /h for help \n",
         1},
        {"ASCII with Hatanaka compression",
         {source, "-batch", "-a", "-hc"},
         "\n\n",
         " hc option cannot be used with ascii conversionUse /h for help \n",
         1},
        {"bad UTC date", {source, "-batch", "-a", "-sutc", "2013/13/01"}, "\n\n",
         "Error : Invalid date format \"YYYY/MM/DD [HH[:MM[:SS]]]\"\n", 1},
        {"no source at all", {"-batch", "-a"}, "\n\n", "No file specified\n", 2},
        {"missing source", {Work + "/missing.gps", "-batch", "-a"}, "\n\n",
         "Unable to open file: " + Work + "/missing.gps\nNo such file or directory\n", 2},
        {"missing source by a relative name", {"missing.gps", "-batch", "-a"}, "\n\n",
         "Unable to open file: " + Work + "/missing.gps\nNo such file or directory\n", 2},
        {"folder as source", {"folder.gps", "-batch", "-a"}, "\n\n",
         "Unable to open file: " + Work + "/folder.gps\nIs a directory\n", 2},
        {"a device as source, through a link", {"zero.gps", "-batch", "-a"}, "\n\n",
         "Unable to open file: " + Work + "/zero.gps\nNot a regular file\n", 2},
        {"a pipe as source", {"pipe.gps", "-batch", "-a"}, "\n\n",
         "Unable to open file: " + Work + "/pipe.gps\nNot a regular file\n", 2},
        {"a socket as source", {"socket.gps", "-batch", "-a"}, "\n\n",
         "Unable to open file: " + Work + "/socket.gps\n" + Work + "/socket.gps is a socket, not a regular file\n", 2},
        {"a socket as destination", {"to-socket.gps", "-batch", "-a"}, "\n\n",
         "Error opening " + Work + "/to-socket.ASC\n" + Work + "/to-socket.ASC is a socket, not a regular file\n", 3},
        {"a folder as destination", {"to-folder.gps", "-batch", "-a"}, "\n\n",
         "Error opening " + Work + "/to-folder.ASC\n" + Work + "/to-folder.ASC is a folder, not a regular file\n", 3},
        {"a source that fails its first read", {"/proc/self/mem", "-batch", "-a"}, "\n\n",
         "Error reading /proc/self/mem: Input/output error\n", 5},
        {"source with no data", {"empty.gps", "-batch", "-a"}, "\n\n",
         "File " + Work + "/empty.gps does not contain GPS data \n", 2},
        // Refused before any output is made: no list of output files.
        {"source equal to destination", {asc, "-batch", "-a"}, "\n\n", clash + asc + " to " + asc + " \n\n", 1},
        {"source equal to destination, spelt with . and ..",
         {"./hard/../clash.ASC", "-batch", "-a"},
         "\n\n",
         clash + asc + " to " + asc + " \n\n",
         1},
        {"destination a hard link to the source",
         {"hard/s.gps", "-batch", "-a"},
         "\n\n",
         clash + Work + "/hard/s.gps to " + Work + "/hard/s.ASC \n\n",
         1},
        {"destination a symbolic link to the source",
         {Work + "/soft/s.gps", "-batch", "-b"},
         "\n\n",
         clash + Work + "/soft/s.gps to " + Work + "/soft/s.BIN \n\n",
         1},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const RunResult run = Run(c.Args);
        EXPECT_EQ(run.Out, c.Out);
        EXPECT_EQ(run.Err, c.Err);
        EXPECT_EQ(run.Status, c.Status);
        EXPECT_TRUE(run.Leftovers.empty()) << run.Leftovers.front();
        // Both streams in one (a terminal, or 2>&1): the run's lines come before its error,
        // though it holds them until it knows where its outputs go.
        std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" 2>&1", MELVANE4_BINARY};
        shell.insert(shell.end(), c.Args.begin(), c.Args.end());
        const RunResult together = RunIn("/bin/sh", shell);
        EXPECT_EQ(together.Out, c.Out + c.Err);
    }
    // Refused runs left the sources as they were.
    EXPECT_EQ(test::ReadFileText(asc), SmallSource());
    EXPECT_EQ(test::ReadFileText(Work + "/hard/s.gps"), SmallSource());
    EXPECT_EQ(test::ReadFileText(Work + "/soft/s.gps"), SmallSource());
    EXPECT_TRUE(fs::is_symlink(Work + "/soft/s.BIN"));
}

// An output that cannot be created, even by root: the source is reached through the
// program's own descriptor table, so its default output would lie in /proc.
TEST_F(ConversionEndToEnd, AnOutputThatCannotBeCreatedEndsTheRun) {
    const std::string source = Work + "/small.gps";
    WriteText(source, SmallSource());
    const int fd = ::open(source.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const RunResult run = Run({"/proc/self/fd/3", "-batch", "-a"}, "", fd);
    ::close(fd);
    EXPECT_EQ(run.Status, 3) << run;
    EXPECT_EQ(run.Out, "\n\n");  // no file is announced that is not made
    EXPECT_EQ(run.Err.rfind("Error opening /proc/self/fd/3.ASC\n", 0), 0u) << run.Err;
    EXPECT_TRUE(run.Leftovers.empty());
}

TEST_F(ConversionEndToEnd, AnOutputInAReadOnlyFolderEndsTheRun) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; the /proc case covers this";
    fs::create_directories(Work + "/ro");
    const std::string source = Work + "/ro/small.gps";
    WriteText(source, SmallSource());
    fs::permissions(Work + "/ro", fs::perms::owner_read | fs::perms::owner_exec);
    const RunResult run = Run({source, "-batch", "-a"});
    EXPECT_EQ(run.Status, 3) << run;
    EXPECT_EQ(run.Err, "Error opening " + Work + "/ro/small.ASC\nPermission denied\n");
    EXPECT_TRUE(run.Leftovers.empty());
}

TEST_F(ConversionEndToEnd, AnUnreadableSourceIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file; the folder-as-source case covers this";
    const std::string source = Work + "/secret.gps";
    WriteText(source, SmallSource());
    fs::permissions(source, fs::perms::none);
    const RunResult run = Run({source, "-batch", "-a"});
    EXPECT_EQ(run.Status, 2) << run;
    EXPECT_EQ(run.Err, "Unable to open file: " + source + "\nPermission denied\n");
}

// A destination on a full device: the run stops, says why, and fails; it names no output as
// created, as it made none.
TEST_F(ConversionEndToEnd, AWriteErrorEndsTheRunWithItsText) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available here";
    const std::string source = Work + "/small.gps";
    WriteText(source, SmallSource());
    fs::create_symlink("/dev/full", Work + "/small.ASC");
    const RunResult run = Run({source, "-batch", "-a", "-s"});
    EXPECT_EQ(run.Status, 3) << run;
    EXPECT_EQ(run.Out, "\n\n");
    EXPECT_EQ(run.Err, "Error writing " + Work + "/small.ASC: No space left on device\n");
    EXPECT_TRUE(run.Leftovers.empty()) << run.Leftovers.front();
}

TEST_F(ConversionEndToEnd, AnExistingDestinationIsOverwrittenOrAppendedTo) {
    const std::string source = Work + "/small.gps";
    WriteText(source, SmallSource());
    const std::string destination = Work + "/small.BIN";
    const RunResult fresh = Run({source, "-batch", "-b"});
    ASSERT_EQ(fresh.Status, 0) << fresh;
    const std::string converted = test::ReadFileText(destination);
    ASSERT_FALSE(converted.empty());

    struct Case {
        const char *What;
        bool Existing;
        bool Append;
        std::string Expected;
    };
    const std::string old = "old content\r\n";
    for (const Case &c :
         {Case{"overwrite", true, false, converted}, Case{"append", true, true, old + converted},
          Case{"append to a new file", false, true, converted}, Case{"append twice", true, true, old + converted}}) {
        SCOPED_TRACE(c.What);
        fs::remove(destination);
        if (c.Existing) WriteText(destination, old);
        std::vector<std::string> args{source, "-batch", "-b"};
        if (c.Append) args.push_back("-append");
        const RunResult run = Run(args);
        EXPECT_EQ(run.Status, 0) << run;
        EXPECT_EQ(test::ReadFileText(destination), c.Expected);
        EXPECT_TRUE(run.Leftovers.empty());
    }
    // A second append keeps both runs.
    const RunResult again = Run({source, "-batch", "-b", "-APPEND"});
    EXPECT_EQ(again.Status, 0) << again;
    EXPECT_EQ(test::ReadFileText(destination), old + converted + converted);
}

// Unclaimed bytes go to a scratch file during the run; nothing of it stays in TMPDIR.
TEST_F(ConversionEndToEnd, NoScratchFileIsLeftBehind) {
    const std::string source = Work + "/stray.gps";
    WriteText(source, "stray bytes " + SmallSource() + "<OK\r\n more stray");
    for (const char *kind : {"-a", "-b"}) {
        SCOPED_TRACE(kind);
        const RunResult run = Run({source, "-batch", kind, "-s"});
        EXPECT_EQ(run.Status, 0) << run;
        EXPECT_NE(run.Out.find("Unknown Bytes : 23 \n"), std::string::npos) << run.Out;
        EXPECT_TRUE(run.Leftovers.empty()) << run.Leftovers.front();
    }
}

// ------------------------------------------------------------------ time stamps

// A source of BESTPOS logs one second apart, from week 1761 second 324000 on.
std::string SecondsSource(int logs) {
    std::string text;
    for (int i = 0; i < logs; ++i)
        text += ToText(LongFrame(42, BestPosBody(), FrameTime{1761, 324000000u + 1000u * static_cast<unsigned>(i)}));
    return text;
}

// The last time stamp is the source's last one, however far it lies behind the point where
// the search near the end begins: the time limits end there, and so does a window whose end
// defaults to it.
TEST_F(ConversionEndToEnd, TheSourcesLastTimeStampEndsItsLimitsAndItsWindow) {
    const std::string source = Work + "/seconds.gps";
    // About 300 KB of logs, then bytes of no frame: the last logs lie well before the end,
    // in several blocks.
    WriteText(source, SecondsSource(3000) + std::string(20000, 'x'));
    const RunResult limits = Run({source, "-i", "-a"});
    EXPECT_EQ(limits.Status, 0) << limits;
    EXPECT_NE(limits.Out.find("GPS   : Week: 1761, Second: 324000 \n"), std::string::npos) << limits.Out;
    EXPECT_NE(limits.Out.find("GPS   : Week: 1761, Second: 326999 \n"), std::string::npos) << limits.Out;
    EXPECT_NE(limits.Out.find("Sample period :  0d 0h 49m 59s \n"), std::string::npos) << limits.Out;

    const RunResult window = Run({source, "-batch", "-b", "-s", "-sgps", "1761", "326000"});
    EXPECT_EQ(window.Status, 0) << window;
    EXPECT_EQ(SummaryValue(window.Out, "Binary writed : "), 1000) << window.Out;
}

TEST_F(ConversionEndToEnd, TheLastTimeStampOfARealCaptureIsItsLastUsableFrame) {
    const fs::path capture = fs::path(MELVANE_FIXTURES_DIR) / "rx_20091218_rangecmp.gps";
    if (!fs::exists(capture)) GTEST_SKIP() << "capture absent: " << capture.string();
    const std::string source = Work + "/rx.gps";
    fs::copy_file(capture, source);
    const RunResult limits = Run({source, "-i", "-a"});
    EXPECT_EQ(limits.Status, 0) << limits;
    EXPECT_NE(limits.Out.find("End Time \n--------------------------- \n"), std::string::npos);
    EXPECT_NE(limits.Out.find("GPS   : Week: 1562, Second: 515265 \n"), std::string::npos) << limits.Out;
    // Every log with a week of its own lies in a window that ends where the source ends; the
    // ten logs of week 0 never pass a time window.
    const RunResult window = Run({source, "-batch", "-b", "-s", "-sgps", "1562 400000", "-GPSTimeFilter", "1"});
    EXPECT_EQ(window.Status, 0) << window;
    EXPECT_EQ(SummaryValue(window.Out, "Binary readed : "), 317);
    EXPECT_EQ(SummaryValue(window.Out, "Binary writed : "), 307);
}

// A false long header near the end claims more bytes than follow it. The conversion gives
// those bytes back to the framer at the end of the source; the scan must do the same, or
// the frames behind the false header are never seen.
TEST_F(ConversionEndToEnd, AFalseHeaderNearTheEndHidesNoFrame) {
    Bytes header(28, 0);
    header[0] = 0xAA, header[1] = 0x44, header[2] = 0x12, header[3] = 0x1C;
    header[8] = 40000 & 0xFF, header[9] = 40000 >> 8;
    const std::string source = Work + "/false-header.gps";
    WriteText(source, ToText(header) + SmallSource());
    const RunResult run = Run({source, "-batch", "-a", "-s"});
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(run.Out, OutputList(Work + "/false-header.ASC") +
                           Summary({.AsciiRead = 2, .BinaryRead = 1, .AsciiWritten = 3, .UnknownBytesTotal = 28}) +
                           Completed);
    EXPECT_EQ(run.Err, "");
}

// ------------------------------------------------------------------ files of the run

// Unclaimed bytes are only counted in a console run: nothing could save them from a scratch
// file before it is removed, so none is made, and a run without a scratch folder converts as
// well as one with it.
TEST_F(ConversionEndToEnd, AConsoleRunNeedsNoScratchFile) {
    const std::string source = Work + "/stray.gps";
    WriteText(source, "stray bytes " + SmallSource() + "<OK\r\n more stray");
    const ConversionCounters counters{.AsciiRead = 2, .BinaryRead = 1, .AsciiWritten = 3, .UnknownBytesTotal = 23};
    const std::string expected = OutputList(Work + "/stray.ASC") + Summary(counters) + Completed;
    const std::string missing = Root + "/no-such-folder";
    const RunResult run = Run({source, "-batch", "-a", "-s"}, "", -1, {"TMPDIR=" + missing});
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(run.Out, expected);
    EXPECT_EQ(run.Err, "");
    EXPECT_FALSE(fs::exists(missing));
}

// A run that fails as it writes (a full disk) leaves an existing destination as it was:
// replaced only by a run that ends well, and an append taken back. Nothing of the run stays.
TEST_F(ConversionEndToEnd, AFailedRunLeavesTheDestinationAsItWas) {
    const std::string source = Work + "/seconds.gps";
    WriteText(source, SecondsSource(2000));
    const std::string destination = Work + "/seconds.ASC";
    // A first run sets up the program's data folder while files may still grow.
    ASSERT_EQ(Run({source, "-batch", "-a"}).Status, 0);
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "append" : "overwrite");
        WriteText(destination, "the previous output\r\n");
        std::vector<std::string> args{source, "-batch", "-a"};
        if (append) args.push_back("-append");
        RunResult run;
        {
            // The ASCII logs need about ten times that.
            const test::FileSizeLimit limit(40000);
            run = Run(args);
        }
        EXPECT_EQ(run.Status, 3) << run;
        EXPECT_EQ(run.Err, "Error writing " + destination + ": File too large\n");
        EXPECT_EQ(test::ReadFileText(destination), "the previous output\r\n");
        EXPECT_EQ(test::FolderNames(Work), (std::vector<std::string>{"seconds.ASC", "seconds.gps"}));
    }
}

// A link named as the output is written through: its target, existing or not yet, is the
// output, and the link stays.
TEST_F(ConversionEndToEnd, AnOutputLinkWithoutItsTargetIsCreatedThrough) {
    const std::string source = Work + "/small.gps";
    WriteText(source, SmallSource());
    fs::create_directories(Work + "/out");
    fs::create_symlink(Work + "/out/target.ASC", Work + "/small.ASC");
    const RunResult run = Run({source, "-batch", "-a"});
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_TRUE(fs::is_symlink(Work + "/small.ASC"));
    const std::string converted = test::ReadFileText(Work + "/out/target.ASC");
    EXPECT_FALSE(converted.empty());
    // Again, over the target the first run made.
    WriteText(Work + "/out/target.ASC", "old");
    const RunResult again = Run({source, "-batch", "-a"});
    EXPECT_EQ(again.Status, 0) << again;
    EXPECT_TRUE(fs::is_symlink(Work + "/small.ASC"));
    EXPECT_EQ(test::ReadFileText(Work + "/out/target.ASC"), converted);
    EXPECT_EQ(std::distance(fs::directory_iterator(Work + "/out"), fs::directory_iterator()), 1);

    // A link into a folder that is missing: the reason, not "File exists".
    const std::string other = Work + "/other.gps";
    WriteText(other, SmallSource());
    fs::create_symlink(Work + "/gone/target.ASC", Work + "/other.ASC");
    const RunResult refused = Run({other, "-batch", "-a"});
    EXPECT_EQ(refused.Status, 3) << refused;
    EXPECT_EQ(refused.Err, "Error opening " + Work + "/other.ASC\nNo such file or directory\n");
}

// An interrupted run ends with 128 + the signal's number and leaves nothing behind, whichever
// signal whose default is to end the program ends it (a soft CPU limit's SIGXCPU says so). The
// destination is a pipe that is read only until the run has written into it: the run then stops
// in a write once the pipe is full and waits there for the signal.
TEST_F(ConversionEndToEnd, AnInterruptedRunLeavesNothingBehind) {
    const std::string source = Work + "/seconds.gps";
    WriteText(source, "stray " + SecondsSource(2000));
    for (const int signo : test::SignalsToCleanUpOn()) {
        SCOPED_TRACE(signo);
        const std::string destination = Work + "/seconds.ASC";
        fs::remove(destination);
        ASSERT_EQ(::mkfifo(destination.c_str(), 0600), 0);
        const int reader = ::open(destination.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const test::StartedProgram started = Start({source, "-batch", "-a"});
        ASSERT_GT(started.Pid, 0);
        // The first byte shows the run converting.
        char byte = 0;
        bool converting = false;
        for (int i = 0; i < 3000 && !converting; ++i) {
            converting = ::read(reader, &byte, 1) == 1;
            if (!converting) ::usleep(10000);
        }
        EXPECT_TRUE(converting) << "the run wrote nothing";
        // A run that goes on would wait on the pipe for ever: it is given ten seconds.
        const RunResult run = test::InterruptProgram(started, signo);
        ::close(reader);
        EXPECT_EQ(run.Status, 128 + signo) << run;
        EXPECT_EQ(run.Err, signo == SIGXCPU ? "CPU time limit exceeded: the run stopped\n" : "") << run;
        EXPECT_TRUE(run.Leftovers.empty()) << run.Leftovers.front();
        EXPECT_EQ(test::FolderNames(Work), (std::vector<std::string>{"seconds.ASC", "seconds.gps"}));
    }
}

// An append ended by a signal takes what it added back: the destination is as long as it was.
// The signal comes once the destination has grown (a source too small to be caught under way
// is doubled and the run started again).
test::StartedProgram ConversionEndToEnd::StartGrowingAppend(const std::string &source, const std::string &destination,
                                                            const std::string &previous, int logs) {
    std::string text;
    const std::string block = SecondsSource(1000);
    for (int i = 0; i < logs / 1000; ++i) text += block;
    WriteText(source, text);
    WriteText(destination, previous);
    const test::StartedProgram started = Start({source, "-batch", "-a", "-append"});
    bool grown = false;
    for (int i = 0; i < 100000 && !grown && started.Pid > 0; ++i) {
        std::error_code error;
        grown = fs::file_size(destination, error) > previous.size();
        if (!grown) ::usleep(100);
    }
    return started;
}

TEST_F(ConversionEndToEnd, AnAppendEndedByASignalLeavesTheFileAsItWas) {
    const std::string source = Work + "/seconds.gps";
    const std::string destination = Work + "/seconds.ASC";
    const std::string previous = "the previous output\r\n";
    for (const int signo : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        bool caught = false;
        for (int logs = 20000; logs <= 640000 && !caught; logs *= 2) {
            const test::StartedProgram started = StartGrowingAppend(source, destination, previous, logs);
            ASSERT_GT(started.Pid, 0);
            const RunResult run = test::InterruptProgram(started, signo);
            if (run.Status == 0) continue;  // ended before the signal came
            caught = true;
            EXPECT_EQ(run.Status, 128 + signo) << run;
            EXPECT_EQ(test::ReadFileText(destination), previous);
            EXPECT_EQ(test::FolderNames(Work), (std::vector<std::string>{"seconds.ASC", "seconds.gps"}));
        }
        EXPECT_TRUE(caught) << "no run was still converting when its signal came";
    }
}

// An append killed outright (SIGKILL) cannot take back what it added: the next run cuts it
// off before it goes on, so that its own lines follow the previous output, never half a line.
TEST_F(ConversionEndToEnd, WhatAnAppendKilledOutrightAddedGoesWithTheNextRun) {
    const std::string source = Work + "/seconds.gps";
    const std::string destination = Work + "/seconds.ASC";
    const std::string previous = "the previous output\r\n";
    WriteText(source, SecondsSource(2000));
    ASSERT_EQ(Run({source, "-batch", "-a"}).Status, 0);
    const std::string converted = test::ReadFileText(destination);
    bool caught = false;
    for (int logs = 20000; logs <= 640000 && !caught; logs *= 2) {
        const test::StartedProgram started = StartGrowingAppend(source, destination, previous, logs);
        ASSERT_GT(started.Pid, 0);
        caught = test::InterruptProgram(started, SIGKILL).Status == -1;
    }
    ASSERT_TRUE(caught) << "no run was still converting when it was killed";
    EXPECT_GT(test::ReadFileText(destination).size(), previous.size());
    WriteText(source, SecondsSource(2000));
    const RunResult next = Run({source, "-batch", "-a", "-append"});
    EXPECT_EQ(next.Status, 0) << next;
    EXPECT_EQ(test::ReadFileText(destination), previous + converted);
    EXPECT_EQ(test::FolderNames(Work), (std::vector<std::string>{"seconds.ASC", "seconds.gps"}));
}

// ------------------------------------------------------------------ outputs taking their names

// A RINEX run of three epochs of range logs (s.15O and six navigation files) in a folder of
// its own, with a file of older content under every output's name but one.
class OutputNames : public ConversionEndToEnd {
protected:
    void SetUp() override {
        ConversionEndToEnd::SetUp();
        Folder = Work + "/names";
        fs::create_directories(Folder);
        Source = Folder + "/s.gps";
        test::WriteBytesFile(Source, test::SmallRangeSource());
        // The first run seeds the program's data folder and names the outputs.
        const RunResult first = Run({Source, "-batch", "-r"});
        ASSERT_EQ(first.Status, 0) << first;
        for (const std::string &name : test::FolderNames(Folder))
            if (name != "s.gps") Outputs.push_back(name);
        ASSERT_EQ(Outputs.size(), 7u);
        for (const std::string &name : Outputs) WriteText(Folder + "/" + name, "older " + name);
        fs::remove(Folder + "/s.15H");
        Before = Contents();
    }
    // Every file of the folder with what it holds.
    std::vector<std::string> Contents() const {
        std::vector<std::string> files;
        for (const std::string &name : test::FolderNames(Folder))
            files.push_back(name + ": " + (name == "s.gps" ? "" : test::ReadFileText(Folder + "/" + name)));
        return files;
    }
    // A sticky folder (as /tmp is) for runs as another user, with the source in it; the data and
    // settings folders are given to that user. Empty, with the reason in skip, where this
    // cannot be set up (it needs root, and setpriv to run as the user).
    std::string StickyFolderFor(uid_t user, std::string &skip) {
        if (::geteuid() != 0) {
            skip = "needs root to give files to other users";
            return {};
        }
        if (!fs::exists(SetprivProgram)) {
            skip = std::string(SetprivProgram) + " is not installed";
            return {};
        }
        const std::string sticky = Work + "/sticky";
        fs::create_directories(sticky);
        EXPECT_EQ(::chmod(sticky.c_str(), 01777), 0);
        for (const std::string &path : {Root, Work}) EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
        for (const std::string &folder : {Root + "/data", Root + "/config"}) {
            for (const auto &entry : fs::recursive_directory_iterator(folder))
                EXPECT_EQ(::lchown(entry.path().c_str(), user, user), 0);
            EXPECT_EQ(::chown(folder.c_str(), user, user), 0);
        }
        fs::copy_file(Source, sticky + "/s.gps", fs::copy_options::overwrite_existing);
        return sticky;
    }
    static std::vector<std::string> AsUser(uid_t user, const std::vector<std::string> &args) {
        std::vector<std::string> priv{"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                      "--clear-groups", MELVANE4_BINARY};
        priv.insert(priv.end(), args.begin(), args.end());
        return priv;
    }
    RunResult RunAs(uid_t user, const std::vector<std::string> &args) {
        return RunIn(SetprivProgram, AsUser(user, args));
    }
    test::StartedProgram StartAs(uid_t user, const std::vector<std::string> &args) {
        return StartIn(SetprivProgram, AsUser(user, args));
    }
    // Every file of a folder with what it holds (a folder's and a FIFO's name alone), links as
    // where they lead.
    static std::vector<std::string> ContentsOf(const std::string &folder) {
        std::vector<std::string> files;
        for (const std::string &name : test::FolderNames(folder)) {
            const fs::path path = folder + "/" + name;
            if (fs::is_symlink(path))
                files.push_back(name + " -> " + fs::read_symlink(path).string());
            else if (fs::is_regular_file(path))
                files.push_back(name + ": " + (name == "s.gps" ? "" : test::ReadFileText(path.string())));
            else
                files.push_back(name);
        }
        return files;
    }

    static constexpr const char *SetprivProgram = "/usr/bin/setpriv";
    static constexpr uid_t User = 64123;
    static constexpr uid_t OtherUser = 64124;
    std::string Folder, Source;
    std::vector<std::string> Outputs;
    std::vector<std::string> Before;
};

// An output whose name cannot be taken (an I/O error on its rename, injected): every output
// stays as it was, whichever it is, those before it given back, and the message says which
// name could not be taken. The same where the file system makes no second links, and the file
// an output replaces is moved aside instead.
TEST_F(OutputNames, ARenameThatFailsLeavesEveryOutputAsItWas) {
    if (const std::string missing = test::StraceMissing(Root); !missing.empty()) GTEST_SKIP() << missing;
    // The order in which the outputs take their names.
    const std::vector<std::string> order{"s.15O", "s.15N", "s.15G", "s.15L", "s.15C", "s.15J", "s.15H"};
    ASSERT_EQ(std::set<std::string>(order.begin(), order.end()), std::set<std::string>(Outputs.begin(), Outputs.end()));
    const std::vector<std::string> paths = test::OutputPaths(Folder, Outputs);
    const std::vector<std::string> args{Source, "-batch", "-r"};
    for (std::size_t failing = 0; failing < order.size(); ++failing) {
        SCOPED_TRACE(order[failing]);
        const std::string when = ":when=" + std::to_string(failing + 1);
        const RunResult run =
            RunIn(test::StraceProgram,
                  test::InjectedRun(paths, {"rename,renameat,renameat2:error=EIO" + when}, MELVANE4_BINARY, args));
        EXPECT_EQ(run.Status, 3) << run;
        EXPECT_EQ(run.Err, (order[failing] == "s.15H" ? "Cannot create " : "Cannot replace ") + Folder + "/" +
                               order[failing] + ": Input/output error\n");
        EXPECT_EQ(run.Out.find("Conversion Completed"), std::string::npos) << run.Out;
        EXPECT_EQ(Contents(), Before);
    }
    // Without hard links an older file is moved aside (renameat2, never over a file there),
    // and a rename may fail on the way there or on the way back: every one of them. strace
    // counts each system call apart.
    const struct {
        const char *Calls;
        int Count;
    } renames[] = {{"renameat2", 6}, {"rename,renameat", 7}};
    for (const auto &calls : renames) {
        for (int failing = 1; failing <= calls.Count; ++failing) {
            SCOPED_TRACE("no hard links, " + std::string(calls.Calls) + " " + std::to_string(failing));
            const RunResult run =
                RunIn(test::StraceProgram,
                      test::InjectedRun(paths,
                                        {"link,linkat:error=EPERM",
                                         std::string(calls.Calls) + ":error=EIO:when=" + std::to_string(failing)},
                                        MELVANE4_BINARY, args));
            EXPECT_EQ(run.Status, 3) << run;
            EXPECT_EQ(run.Err.rfind("Cannot ", 0), 0u) << run.Err;
            EXPECT_TRUE(run.Err.ends_with(": Input/output error\n")) << run.Err;
            EXPECT_EQ(Contents(), Before);
        }
    }
    // Untouched, the same run puts every output in place.
    const RunResult run = Run(args);
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(test::FolderNames(Folder).size(), 8u);
    EXPECT_EQ(test::ReadFileText(Folder + "/s.15N").substr(0, 9), "     3.02");
}

// A real refusal at the rename: in a sticky folder (such as /tmp) a file of another user cannot
// be replaced. The run is another user's (root sets it up), the older navigation file a third
// user's: every output stays as it was.
TEST_F(OutputNames, AnotherUsersFileInAStickyFolderLeavesEveryOutputAsItWas) {
    constexpr uid_t user = User;
    constexpr uid_t other = OtherUser;
    std::string skip;
    const std::string sticky = StickyFolderFor(user, skip);
    if (sticky.empty()) GTEST_SKIP() << skip;
    for (const std::string &name : Outputs) {
        const std::string path = sticky + "/" + name;
        WriteText(path, "older " + name);
        ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        ASSERT_EQ(::chown(path.c_str(), name == "s.15N" ? other : user, user), 0);
    }
    const auto contents = [&] {
        std::vector<std::string> files;
        for (const std::string &name : test::FolderNames(sticky))
            files.push_back(name + ": " + test::ReadFileText(sticky + "/" + name));
        return files;
    };
    const std::vector<std::string> before = contents();
    const RunResult run = RunAs(user, {sticky + "/s.gps", "-batch", "-r"});
    EXPECT_EQ(run.Status, 3) << run;
    EXPECT_EQ(run.Err, "Cannot replace " + sticky + "/s.15N: Operation not permitted\n");
    EXPECT_EQ(contents(), before);
}

// A link at an output's name in a sticky folder (as /tmp is) that another user put there, to a
// file of the run's user that this other user could not even reach, is not followed, whatever
// the system's own protection of links says: the run is refused before anything is written,
// naming the link and its owner, and the file stays as it was. The user's own link there, and
// the folder owner's, are followed as ever. Every kind of output, the same way.
TEST_F(OutputNames, AnotherUsersLinkAtAnOutputsNameInAStickyFolderIsNotFollowed) {
    std::string skip;
    const std::string sticky = StickyFolderFor(User, skip);
    if (sticky.empty()) GTEST_SKIP() << skip;
    ASSERT_EQ(::getpwuid(OtherUser), nullptr) << "uid " << OtherUser << " is taken here";
    const std::string keep = Work + "/keep";
    fs::create_directories(keep);
    ASSERT_EQ(::chown(keep.c_str(), User, User), 0);
    ASSERT_EQ(::chmod(keep.c_str(), 0700), 0);
    const std::string precious = keep + "/precious";
    struct Case {
        std::vector<std::string> Switches;
        const char *Name;
        const char *Written;  // what a followed link's target starts with afterwards
    } cases[] = {
        {{"-a"}, "s.ASC", "#"},
        {{"-a", "-append"}, "s.ASC", "precious"},
        {{"-b"}, "s.BIN", "\xaa"},
        {{"-r"}, "s.15O", "     3.02"},
        {{"-r"}, "s.15N", "     3.02"},
        // A start refused here runs no tool.
        {{"-r", "-hc"}, "s.15D", nullptr},
    };
    for (const Case &c : cases) {
        for (const uid_t owner : {OtherUser, User, uid_t{0}}) {
            if (owner != OtherUser && c.Written == nullptr) continue;
            SCOPED_TRACE(c.Switches.back() + " " + c.Name + ", a link of uid " + std::to_string(owner));
            for (const std::string &name : test::FolderNames(sticky))
                if (name != "s.gps") fs::remove_all(sticky + "/" + name);
            WriteText(precious, "precious");
            ASSERT_EQ(::chown(precious.c_str(), User, User), 0);
            ASSERT_EQ(::chmod(precious.c_str(), 0600), 0);
            const std::string link = sticky + "/" + c.Name;
            fs::create_symlink(precious, link);
            ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
            const std::vector<std::string> before = ContentsOf(sticky);
            std::vector<std::string> args{sticky + "/s.gps", "-batch"};
            args.insert(args.end(), c.Switches.begin(), c.Switches.end());
            const RunResult run = RunAs(User, args);
            EXPECT_TRUE(fs::is_symlink(link));
            if (owner == OtherUser) {
                EXPECT_EQ(run.Status, 3) << run;
                EXPECT_EQ(run.Err, "Error opening " + link + "\n" + link + " is a link of another user (uid " +
                                       std::to_string(OtherUser) +
                                       ") in a sticky folder that all users may write: it is not followed\n");
                EXPECT_EQ(test::ReadFileText(precious), "precious");
                EXPECT_EQ(ContentsOf(sticky), before);
            } else {
                EXPECT_EQ(run.Status, 0) << run;
                EXPECT_TRUE(test::ReadFileText(precious).starts_with(c.Written)) << test::ReadFileText(precious);
                EXPECT_NE(test::ReadFileText(precious), "precious");
            }
        }
    }
}

// A FIFO at an output's name in a sticky folder (as /tmp is) that another user made there would
// get the run's data, read from a source that user may not read, or hold the run for good
// without a reader. It is not opened, whatever the system's own protection of FIFOs says, by
// root's run or a user's: the run is refused before anything is written, naming the FIFO and
// its owner, and every output stays as it was. Should a run open it all the same, a late reader
// takes what it writes, so that the test fails rather than hangs.
TEST_F(OutputNames, AnotherUsersFifoAtAnOutputsNameInAStickyFolderIsNotOpened) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a FIFO to another user";
    ASSERT_EQ(::getpwuid(OtherUser), nullptr) << "uid " << OtherUser << " is taken here";
    // Root's run first: the user's run below takes the data and settings folders.
    const std::string sticky = Work + "/sticky";
    fs::create_directories(sticky);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    fs::copy_file(Source, sticky + "/s.gps");
    ASSERT_EQ(::chmod((sticky + "/s.gps").c_str(), 0600), 0);
    const std::string pipe = sticky + "/s.15N";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    ASSERT_EQ(::chown(pipe.c_str(), OtherUser, OtherUser), 0);
    for (const uid_t runAs : {uid_t{0}, User}) {
        SCOPED_TRACE(runAs == 0 ? "root's run" : "a user's run");
        if (runAs != 0) {
            std::string skip;
            if (StickyFolderFor(User, skip).empty()) GTEST_SKIP() << skip;
            ASSERT_EQ(::chown((sticky + "/s.gps").c_str(), User, User), 0);
        }
        const std::vector<std::string> before = ContentsOf(sticky);
        const std::vector<std::string> args{sticky + "/s.gps", "-batch", "-r"};
        const test::StartedProgram started = runAs == 0 ? Start(args) : StartAs(User, args);
        ASSERT_GT(started.Pid, 0);
        bool ended = false;
        for (int i = 0; i < 3000 && !ended; ++i) {
            ended = test::HasEnded(started);
            if (!ended) ::usleep(10000);
        }
        std::string taken;
        if (!ended) {
            const int reader = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[65536];
            for (ssize_t got; reader >= 0 && (got = ::read(reader, buffer, sizeof buffer)) > 0;)
                taken.append(buffer, static_cast<std::size_t>(got));
            if (reader >= 0) ::close(reader);
        }
        const RunResult run = Finish(started);
        EXPECT_TRUE(ended) << "the run waited for the FIFO's reader";
        EXPECT_EQ(taken.size(), 0u);
        EXPECT_EQ(run.Status, 3) << run;
        EXPECT_EQ(run.Err, "Error opening " + pipe + "\n" + pipe + " is a FIFO of another user (uid " +
                               std::to_string(OtherUser) +
                               ") in a sticky folder that all users may write: it is not opened\n");
        EXPECT_EQ(ContentsOf(sticky), before);
        EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
    }
}

// Another user puts a link at a name still free while a run works (here while the compression
// tool runs, before the compact file is finished), to a file of theirs that anyone may write.
// The run replaces the link, as it replaces anything at a free name where it may, but its new
// file stays its own, with the permissions of any new file: the other user gets neither it
// nor a way to rewrite it, and their file stays as it was.
TEST_F(OutputNames, ALinkPutAtAFreeNameDuringARunGetsNothingOfTheNewFile) {
    if (::geteuid() != 0 || !fs::exists(SetprivProgram)) GTEST_SKIP() << "needs root and setpriv";
    const std::string tools = Root + "/tools";
    fs::create_directories(tools);
    test::SetHatanakaToolsFolder(Root + "/config", tools);
    std::string skip;
    ASSERT_FALSE(StickyFolderFor(User, skip).empty()) << skip;
    // Anyone may write here, and nothing there is protected by a sticky bit.
    const std::string shared = Work + "/shared";
    const std::string marks = Work + "/marks";
    for (const std::string &folder : {shared, marks}) {
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    }
    fs::copy_file(Source, shared + "/s.gps");
    test::WriteFakeTool(
        tools, "rnx2crx",
        "touch '" + marks + "/started'\nwhile [ ! -e '" + marks + "/go' ]; do sleep 0.05; done\ncp \"$2\" \"${2%?}D\"");
    const std::string theirs = shared + "/theirs";
    WriteText(theirs, "theirs");
    ASSERT_EQ(::chown(theirs.c_str(), OtherUser, OtherUser), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
    const std::string compact = shared + "/s.15D";

    const mode_t mask = ::umask(022);
    const test::StartedProgram started = StartAs(User, {shared + "/s.gps", "-batch", "-r", "-hc"});
    ::umask(mask);
    bool toolRuns = false;
    for (int i = 0; i < 6000 && !toolRuns; ++i) {
        toolRuns = fs::exists(marks + "/started");
        if (!toolRuns) ::usleep(10000);
    }
    EXPECT_TRUE(toolRuns) << "the tool did not start within a minute";
    fs::create_symlink("theirs", compact);
    ASSERT_EQ(::lchown(compact.c_str(), OtherUser, OtherUser), 0);
    WriteText(marks + "/go", "");
    EXPECT_TRUE(test::EndsWithin(started, 60));
    const RunResult run = Finish(started);
    EXPECT_EQ(run.Status, 0) << run;
    struct stat made {};
    ASSERT_EQ(::lstat(compact.c_str(), &made), 0);
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_uid, User);
    EXPECT_EQ(made.st_mode & 07777, 0644u);
    EXPECT_EQ(test::ReadFileText(compact).substr(0, 9), "     3.02");
    struct stat left {};
    ASSERT_EQ(::lstat(theirs.c_str(), &left), 0);
    EXPECT_EQ(left.st_uid, OtherUser);
    EXPECT_EQ(left.st_mode & 07777, 0666u);
    EXPECT_EQ(test::ReadFileText(theirs), "theirs");
}

// An output made immutable (chattr +i) cannot be replaced, even by root: refused before
// anything is written, every output as it was.
TEST_F(OutputNames, AnImmutableOutputIsRefusedBeforeAnythingIsWritten) {
    const std::string path = Folder + "/s.15G";
    if (std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is refused here (not root, or a file system without the flag)";
    const RunResult run = Run({Source, "-batch", "-r"});
    const int undone = std::system(("chattr -i '" + path + "'").c_str());
    EXPECT_EQ(undone, 0);
    EXPECT_EQ(run.Status, 3) << run;
    EXPECT_EQ(run.Err, "Error opening " + path + "\nOperation not permitted\n");
    EXPECT_EQ(run.Out, "\n\n");
    EXPECT_EQ(Contents(), Before);
}

// A link at a name a run keeps beside its output, planted in a sticky folder by another user
// and leading to the user's own files, is never followed: what it leads to stays. The user's
// own link there is removed as a link and the run goes on; another user's cannot be removed
// there, and refuses the run, which says what it is and where.
TEST_F(OutputNames, ALinkAtANameARunKeepsIsNeverFollowed) {
    std::string skip;
    const std::string sticky = StickyFolderFor(User, skip);
    if (sticky.empty()) GTEST_SKIP() << skip;
    const std::string keep = Work + "/keep";
    fs::create_directories(keep);
    WriteText(keep + "/a.txt", "x");
    for (const std::string &path : {keep, keep + "/a.txt"}) ASSERT_EQ(::chown(path.c_str(), User, User), 0);
    const std::string output = sticky + "/s.ASC";
    for (const std::string sibling : {"tool", "body", "next", "prev", "part"}) {
        for (const uid_t owner : {OtherUser, User}) {
            SCOPED_TRACE(sibling + (owner == User ? ", the user's own link" : ", another user's link"));
            for (const std::string &name : test::FolderNames(sticky))
                if (name != "s.gps") fs::remove_all(sticky + "/" + name);
            WriteText(output, "older");
            ASSERT_EQ(::chown(output.c_str(), User, User), 0);
            const std::string link = sticky + "/.s.ASC." + sibling;
            fs::create_symlink(sibling == "tool" ? keep : keep + "/a.txt", link);
            ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
            const std::vector<std::string> before = ContentsOf(sticky);
            const RunResult run = RunAs(User, {sticky + "/s.gps", "-batch", "-a"});
            EXPECT_EQ(ContentsOf(keep), std::vector<std::string>{"a.txt: x"});
            if (owner == OtherUser) {
                EXPECT_EQ(run.Status, 3) << run;
                EXPECT_EQ(run.Err, "Error opening " + output + "\n" + link + " is another user's link, where the " +
                                       "program keeps its own " + (sibling == "tool" ? "folder" : "file") +
                                       " beside the output\n");
                EXPECT_EQ(ContentsOf(sticky), before);
            } else {
                EXPECT_EQ(run.Status, 0) << run;
                EXPECT_EQ(test::FolderNames(sticky), (std::vector<std::string>{"s.ASC", "s.gps"}));
                EXPECT_NE(test::ReadFileText(output), "older");
            }
        }
    }
}

// Root may remove any name, but another user's link at a name the run keeps beside its output,
// in a sticky folder that every user may write, is none of the run's: root's run leaves it as it
// is and is refused, naming it, as a user's run is. The folder owner's link there is removed as
// a link, and the run goes on.
TEST_F(OutputNames, RootsRunLeavesAnotherUsersLinkBesideAnOutputInAStickyFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
    ASSERT_EQ(::getpwuid(OtherUser), nullptr) << "uid " << OtherUser << " is taken here";
    const std::string sticky = Work + "/sticky";
    fs::create_directories(sticky);
    ASSERT_EQ(::chown(sticky.c_str(), User, User), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    fs::copy_file(Source, sticky + "/s.gps");
    const std::string keep = Work + "/keep";
    fs::create_directories(keep);
    WriteText(keep + "/a.txt", "x");
    const std::string output = sticky + "/s.ASC";
    const std::string link = sticky + "/.s.ASC.part";
    for (const uid_t owner : {OtherUser, User}) {
        SCOPED_TRACE(owner == User ? "the folder owner's link" : "another user's link");
        WriteText(output, "older");
        fs::remove(link);
        fs::create_symlink(keep + "/a.txt", link);
        ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
        const std::vector<std::string> before = ContentsOf(sticky);
        const RunResult run = Run({sticky + "/s.gps", "-batch", "-a"});
        EXPECT_EQ(ContentsOf(keep), std::vector<std::string>{"a.txt: x"});
        if (owner == OtherUser) {
            EXPECT_EQ(run.Status, 3) << run;
            EXPECT_EQ(run.Err, "Error opening " + output + "\n" + link +
                                   " is another user's link, where the program keeps its own file beside the output\n");
            EXPECT_EQ(ContentsOf(sticky), before);
        } else {
            EXPECT_EQ(run.Status, 0) << run;
            EXPECT_EQ(test::FolderNames(sticky), (std::vector<std::string>{"s.ASC", "s.gps"}));
            EXPECT_NE(test::ReadFileText(output), "older");
        }
    }
}

// What an append killed outright writes into its lock, the file's identity (device, inode and
// birth, open to anyone who can stat it) and length, written by another user under the lock's
// name in a sticky folder: it cuts nothing and stays, and the run, plain or appending, is
// refused before it changes anything.
TEST_F(OutputNames, AnotherUsersLockCutsNothing) {
    std::string skip;
    const std::string sticky = StickyFolderFor(User, skip);
    if (sticky.empty()) GTEST_SKIP() << skip;
    const std::string output = sticky + "/s.ASC";
    const std::string lock = sticky + "/.s.ASC.part";
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "-append" : "overwrite");
        WriteText(output, std::string(5000, 'o'));
        ASSERT_EQ(::chown(output.c_str(), User, User), 0);
        struct statx info {};
        ASSERT_EQ(::statx(AT_FDCWD, output.c_str(), 0, STATX_INO | STATX_BTIME, &info), 0);
        const bool born = (info.stx_mask & STATX_BTIME) != 0;
        char identity[96];
        std::snprintf(identity, sizeof identity, "%u:%u:%ju:%jd.%u", info.stx_dev_major, info.stx_dev_minor,
                      static_cast<std::uintmax_t>(info.stx_ino),
                      born ? static_cast<std::intmax_t>(info.stx_btime.tv_sec) : 0, born ? info.stx_btime.tv_nsec : 0u);
        WriteText(lock, std::string("melvane append ") + identity + " 100\n");
        ASSERT_EQ(::chown(lock.c_str(), OtherUser, OtherUser), 0);
        ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
        const std::vector<std::string> before = ContentsOf(sticky);
        std::vector<std::string> args{sticky + "/s.gps", "-batch", "-a"};
        if (append) args.push_back("-append");
        const RunResult run = RunAs(User, args);
        EXPECT_EQ(run.Status, 3) << run;
        EXPECT_EQ(run.Err, "Error opening " + output + "\n" + lock +
                               " is another user's file, where the program keeps its own file beside the output\n");
        EXPECT_EQ(ContentsOf(sticky), before);
        fs::remove(lock);
    }
}

// Renames that keep failing (a failing disk): the observation file is new, and its old copy,
// which could not be put back, is kept beside it; the message says so. A run refused at its
// start (an immutable output) and any later run leave that copy where it is and say where it
// is, until the user has taken it back.
TEST_F(OutputNames, TheOnlyCopyOfAnOldOutputOutlivesTheRunsAfterIt) {
    if (const std::string missing = test::StraceMissing(Root); !missing.empty()) GTEST_SKIP() << missing;
    const std::vector<std::string> args{Source, "-batch", "-r"};
    const std::string observation = Folder + "/s.15O";
    const std::string kept = Folder + "/.s.15O.prev";
    const RunResult failing = RunIn(
        test::StraceProgram, test::InjectedRun(test::OutputPaths(Folder, Outputs),
                                               {"rename,renameat,renameat2:error=EIO:when=2+"}, MELVANE4_BINARY, args));
    EXPECT_EQ(failing.Status, 3) << failing;
    EXPECT_EQ(failing.Err, "Cannot replace " + Folder + "/s.15N: Input/output error\n" + observation +
                               " is the new file; the old one is kept as " + kept + "\n");
    ASSERT_EQ(test::ReadFileText(kept), "older s.15O");
    EXPECT_EQ(test::ReadFileText(observation).substr(0, 9), "     3.02");
    const std::vector<std::string> left = Contents();
    const std::string refusal = "Error opening " + observation + "\n" + kept + " holds the file " + observation +
                                " had before a run that could not give its name back: move it away or remove it "
                                "first\n";
    const std::string immutable = Folder + "/s.15G";
    if (std::system(("chattr +i '" + immutable + "' 2>/dev/null").c_str()) == 0) {
        const RunResult refused = Run(args);
        EXPECT_EQ(std::system(("chattr -i '" + immutable + "'").c_str()), 0);
        EXPECT_EQ(refused.Status, 3) << refused;
        EXPECT_EQ(refused.Err, refusal);
        EXPECT_EQ(Contents(), left);
    } else {
        std::cout << "[ NOTE     ] chattr +i is refused here: no immutable output\n";
    }
    const RunResult again = Run(args);
    EXPECT_EQ(again.Status, 3) << again;
    EXPECT_EQ(again.Err, refusal);
    EXPECT_EQ(Contents(), left);
    // Put back by the user, the old file is replaced as any other.
    fs::rename(kept, observation);
    const RunResult back = Run(args);
    EXPECT_EQ(back.Status, 0) << back;
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_EQ(test::RunLeftovers(Folder), std::vector<std::string>{});
    EXPECT_EQ(test::FolderNames(Folder).size(), 8u);
}

// Several outputs whose old files a run kept aside and could not put back: the one refusal of a
// later start names every such copy among its outputs, in the order the start opens them, each
// with what to do, so that no one learns of them one refused run at a time. It only looks: what
// else is kept aside (a second name of the output's file, a file with nothing at the output's
// name) stays where it is and is not named.
TEST_F(OutputNames, OneRefusalNamesEveryCopyKeptAside) {
    enum class Kept { OnlyCopy, SecondName, NothingNamed };
    struct Case {
        const char *What;
        std::vector<std::pair<std::string, Kept>> Aside;
        const char *Refused;             // the output the start stops at
        std::vector<std::string> Named;  // the outputs whose copies the refusal names
    };
    const Case cases[] = {
        {"four only copies",
         {{"s.15O", Kept::OnlyCopy}, {"s.15N", Kept::OnlyCopy}, {"s.15G", Kept::OnlyCopy}, {"s.15D", Kept::OnlyCopy}},
         "s.15O",
         {"s.15O", "s.15N", "s.15G", "s.15D"}},
        {"copies of later outputs only",
         {{"s.15L", Kept::OnlyCopy}, {"s.15D", Kept::OnlyCopy}},
         "s.15D",
         {"s.15D", "s.15L"}},
        {"one only copy beside what is no copy",
         {{"s.15O", Kept::OnlyCopy}, {"s.15N", Kept::SecondName}, {"s.15G", Kept::NothingNamed}},
         "s.15O",
         {"s.15O"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        for (const std::string &name : test::FolderNames(Folder))
            if (name != "s.gps") fs::remove(Folder + "/" + name);
        for (const std::string &name : Outputs) WriteText(Folder + "/" + name, "older " + name);
        WriteText(Folder + "/s.15D", "older s.15D");
        for (const auto &[name, kept] : c.Aside) {
            const std::string output = Folder + "/" + name;
            const std::string aside = Folder + "/." + name + ".prev";
            if (kept == Kept::SecondName) {
                fs::create_hard_link(output, aside);
            } else {
                WriteText(aside, "kept " + name);
                if (kept == Kept::NothingNamed) fs::remove(output);
            }
        }
        const std::vector<std::string> before = ContentsOf(Folder);
        const RunResult run = Run({Source, "-batch", "-r", "-hc"});
        EXPECT_EQ(run.Status, 3) << run;
        std::string refusal = "Error opening " + Folder + "/" + c.Refused + "\n";
        for (const std::string &name : c.Named)
            refusal += Folder + "/." + name + ".prev holds the file " + Folder + "/" + name +
                       " had before a run that could not give its name back: move it away or remove it first\n";
        EXPECT_EQ(run.Err, refusal);
        EXPECT_EQ(ContentsOf(Folder), before);
    }
}

// Where the file an output replaces is kept aside as it takes its name, a second link to it is
// made; only where the file system makes no second links (link fails so, injected here) is the
// file moved there instead. Any other failure of the link (a file that came under the name
// since it was found free, an I/O error) stops the run as a failing step does: every output as
// it was, nothing moved over what has the name.
TEST_F(OutputNames, AFileKeptAsideIsMovedThereOnlyWhereNoSecondLinkCanBeMade) {
    if (const std::string missing = test::StraceMissing(Root); !missing.empty()) GTEST_SKIP() << missing;
    struct Case {
        const char *Error;
        const char *Reason;  // the run's failure, nullptr where the file is moved aside and the run ends well
    } cases[] = {
        {"EEXIST", "File exists"}, {"EIO", "Input/output error"}, {"EACCES", "Permission denied"},
        {"EPERM", nullptr},        {"EOPNOTSUPP", nullptr},       {"ENOSYS", nullptr},
    };
    const std::vector<std::string> args{Source, "-batch", "-r"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Error);
        for (const std::string &name : test::FolderNames(Folder))
            if (name != "s.gps") fs::remove(Folder + "/" + name);
        for (const std::string &name : Outputs) WriteText(Folder + "/" + name, "older " + name);
        fs::remove(Folder + "/s.15H");
        ASSERT_EQ(Contents(), Before);
        const RunResult run =
            RunIn(test::StraceProgram,
                  test::InjectedRun(test::OutputPaths(Folder, Outputs), {std::string("link,linkat:error=") + c.Error},
                                    MELVANE4_BINARY, args));
        if (c.Reason != nullptr) {
            EXPECT_EQ(run.Status, 3) << run;
            EXPECT_EQ(run.Err, "Cannot replace " + Folder + "/s.15O: " + c.Reason + "\n");
            EXPECT_EQ(Contents(), Before);
        } else {
            EXPECT_EQ(run.Status, 0) << run;
            EXPECT_EQ(test::FolderNames(Folder).size(), 8u);
            for (const std::string &name : Outputs)
                EXPECT_EQ(test::ReadFileText(Folder + "/" + name).substr(0, 9), "     3.02") << name;
        }
    }
}

// Anything but a link under a name a run keeps beside its output stays as it is and refuses the
// run, whose message says what it is and where, never that another run writes the output.
TEST_F(OutputNames, WhatHasANameARunKeepsIsNamedInTheRefusal) {
    struct Case {
        const char *Sibling;
        const char *What;  // "folder", "FIFO" or "file"
        const char *Text;
    } cases[] = {
        {".s.ASC.part", "folder", "is a folder, where the program keeps its own file"},
        {".s.ASC.part", "FIFO", "is a FIFO, where the program keeps its own file"},
        {".s.ASC.body", "FIFO", "is a FIFO, where the program keeps its own file"},
        {".s.ASC.next", "folder", "is a folder, where the program keeps its own file"},
        {".s.ASC.prev", "folder", "is a folder, where the program keeps its own file"},
        {".s.ASC.tool", "file", "is a file, where the program keeps its own folder"},
    };
    const std::string output = Folder + "/s.ASC";
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Sibling) + ", a " + c.What);
        const std::string path = Folder + "/" + c.Sibling;
        if (c.What == std::string("folder")) {
            fs::create_directories(path + "/inside");
        } else if (c.What == std::string("FIFO")) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            WriteText(path, "the user's");
        }
        WriteText(output, "older");
        const std::vector<std::string> before = ContentsOf(Folder);
        const RunResult run = Run({Source, "-batch", "-a"});
        EXPECT_EQ(run.Status, 3) << run;
        EXPECT_EQ(run.Err, "Error opening " + output + "\n" + path + " " + c.Text + " beside the output\n");
        EXPECT_EQ(ContentsOf(Folder), before);
        fs::remove_all(path);
    }
}

// A file the user made read-only is refused as it always was, before anything is written:
// a destination, a navigation file, a compact file.
TEST_F(OutputNames, AReadOnlyOutputIsRefusedBeforeAnythingIsWritten) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write a read-only file; run unprivileged in CI";
    struct Case {
        const char *Name;
        std::vector<std::string> Switches;
    } cases[] = {
        {"s.ASC", {"-a"}},
        {"s.BIN", {"-b", "-append"}},
        {"s.15N", {"-r"}},
        {"s.15D", {"-r", "-hc"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Folder + "/" + c.Name;
        WriteText(path, "older");
        fs::permissions(path, fs::perms(0444));
        const std::vector<std::string> before = Contents();
        std::vector<std::string> args{Source, "-batch"};
        args.insert(args.end(), c.Switches.begin(), c.Switches.end());
        const RunResult run = Run(args);
        EXPECT_EQ(run.Status, 3) << run;
        EXPECT_EQ(run.Err, "Error opening " + path + "\nPermission denied\n");
        EXPECT_EQ(Contents(), before);
        fs::permissions(path, fs::perms(0644));
    }
}

// Outputs whose names take nearly all or all of a file name's 255 bytes each get siblings of
// their own: the run converts, with its compact file too.
TEST_F(OutputNames, LongNamesConvert) {
    for (const std::size_t length : {std::size_t{197}, std::size_t{201}, std::size_t{251}, std::size_t{255}}) {
        SCOPED_TRACE(length);
        const std::string folder = Work + "/long-" + std::to_string(length);
        fs::create_directories(folder);
        const std::string stem(length - 4, 'n');
        test::WriteBytesFile(folder + "/" + stem + ".gps", test::SmallRangeSource());
        const RunResult run = Run({folder + "/" + stem + ".gps", "-batch", "-r", "-hc"});
        EXPECT_EQ(run.Status, 0) << run;
        std::vector<std::string> expected;
        for (const char *ending : {".15C", ".15D", ".15G", ".15H", ".15J", ".15L", ".15N", ".15O", ".gps"})
            expected.push_back(stem + ending);
        EXPECT_EQ(test::FolderNames(folder), expected);
        EXPECT_EQ(test::ReadFileText(folder + "/" + stem + ".15D").substr(0, 3), "3.0");
    }
}

// A pipe as the output is written as any Unix tool writes one: the run waits for its reader,
// which gets every line; a reader that stops early is a failed write, never a run said to be
// converted.
TEST_F(ConversionEndToEnd, APipeOutputWaitsForItsReaderAndNeverSwallowsTheOutput) {
    const std::string source = Work + "/seconds.gps";
    WriteText(source, SecondsSource(2000));
    const std::string destination = Work + "/seconds.ASC";
    ASSERT_EQ(Run({source, "-batch", "-a"}).Status, 0);
    const std::string expected = test::ReadFileText(destination);
    fs::remove(destination);
    ASSERT_EQ(::mkfifo(destination.c_str(), 0600), 0);

    // A reader that reads everything, coming a little after the run has started.
    test::StartedProgram started = Start({source, "-batch", "-a"});
    ::usleep(200000);
    const int reader = ::open(destination.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string read;
    char buffer[65536];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
        read.append(buffer, static_cast<std::size_t>(got));
    ::close(reader);
    RunResult run = Finish(started);
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(read, expected);

    // A reader that reads one byte and goes.
    started = Start({source, "-batch", "-a"});
    const int early = ::open(destination.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(early, 0);
    ASSERT_EQ(::read(early, buffer, 1), 1);
    ::close(early);
    ASSERT_TRUE(test::EndsWithin(started, 30)) << "the run hangs on a pipe nobody reads";
    run = Finish(started);
    EXPECT_EQ(run.Status, 3) << run;
    EXPECT_EQ(run.Err, "Error writing " + destination + ": Broken pipe\n");
    EXPECT_EQ(run.Out.find("Conversion Completed"), std::string::npos) << run.Out;
    EXPECT_EQ(fs::status(destination).type(), fs::file_type::fifo);
}

// An output named by a link to the program's own standard output has that stream to itself:
// whether it is a file or a pipe to another program, the stream holds byte for byte the file a
// plain run writes, and the program's own lines (the list of outputs and the last line
// included) go to standard error, as a plain run prints them; the link stays.
TEST_F(ConversionEndToEnd, AnOutputLinkedToStandardOutputHasTheStreamToItself) {
    const std::string source = Work + "/small.gps";
    WriteText(source, SmallSource());
    struct Kind {
        const char *Switch;
        const char *Extension;
    };
    for (const Kind kind : {Kind{"-a", ".ASC"}, Kind{"-b", ".BIN"}}) {
        const std::string output = Work + "/small" + kind.Extension;
        fs::remove(output);
        const RunResult plain = Run({source, "-batch", kind.Switch, "-s"});
        ASSERT_EQ(plain.Status, 0) << plain;
        ASSERT_EQ(plain.Err, "");
        const std::string file = test::ReadFileText(output);
        ASSERT_FALSE(file.empty());
        struct Case {
            const char *What;
            const char *Link;   // what the output's name is a link to
            const char *Shell;  // how sh runs the program ("$0" "$1" "$2"), nullptr: directly
        };
        const Case cases[] = {
            {"standard output a file, through /dev/stdout", "/dev/stdout", nullptr},
            {"standard output a file, through /proc/self/fd/1", "/proc/self/fd/1", nullptr},
            {"a pipe to another program", "/dev/stdout", R"("$0" "$1" -batch "$2" -s | cat)"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(kind.Switch) + ", " + c.What);
            fs::remove(output);
            fs::create_symlink(c.Link, output);
            const RunResult run = c.Shell == nullptr
                                      ? Run({source, "-batch", kind.Switch, "-s"})
                                      : RunIn("/bin/sh", {"-c", c.Shell, MELVANE4_BINARY, source, kind.Switch});
            EXPECT_EQ(run.Status, 0) << run;
            EXPECT_EQ(run.Out, file);
            EXPECT_EQ(run.Err, plain.Out);
            EXPECT_TRUE(fs::is_symlink(output));
        }
        fs::remove(output);
    }
}

// Out of memory is an error like any other: under every limit of the address space at which
// the program starts at all, a run either converts or ends with one line and status 6,
// leaving the old output as it was and no staged file, and the definition tables where they
// were; none aborts or crashes.
TEST_F(ConversionEndToEnd, OutOfMemoryEndsTheRunWithItsLineAndStatus) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not start under a small address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    GTEST_SKIP() << "a sanitizer's shadow memory does not start under a small address space";
#endif
#endif
    const std::string source = Work + "/seconds.gps";
    WriteText(source, SecondsSource(5000));
    const std::string destination = Work + "/seconds.ASC";
    ASSERT_EQ(Run({source, "-batch", "-a"}).Status, 0);
    const auto limited = [&](int kilobytes, const std::vector<std::string> &args) {
        std::vector<std::string> shell{"-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\" \"$@\"",
                                       MELVANE4_BINARY};
        shell.insert(shell.end(), args.begin(), args.end());
        // A program that cannot even be loaded ends by a signal: no status to expect.
        return test::RunProgram("/bin/sh", shell, Root, Work, ++Runs);
    };
    int stopped = 0, converted = 0;
    for (int kilobytes = 2000; kilobytes <= 40000; kilobytes += 500) {
        SCOPED_TRACE(kilobytes);
        // Below what the program needs to be loaded at all, nothing of ours runs.
        if (limited(kilobytes, {"-h"}).Status != 0) continue;
        WriteText(destination, "the previous output\r\n");
        // The tables are checked in full at the start: a check short of memory is no damage.
        fs::remove(Root + "/data/MelvaneDB.sqlite.verified");
        const RunResult run = limited(kilobytes, {source, "-batch", "-a"});
        for (const auto &entry : fs::directory_iterator(Root + "/data"))
            EXPECT_EQ(entry.path().filename().string().find(".damaged-"), std::string::npos) << entry.path();
        if (run.Status == 0) {
            ++converted;
            continue;
        }
        ++stopped;
        EXPECT_EQ(run.Status, 6) << run;
        EXPECT_TRUE(run.Err.ends_with("Out of memory: the run stopped\n")) << run.Err;
        EXPECT_EQ(run.Err.find("terminate"), std::string::npos) << run.Err;
        EXPECT_EQ(test::ReadFileText(destination), "the previous output\r\n");
        EXPECT_EQ(test::FolderNames(Work), (std::vector<std::string>{"seconds.ASC", "seconds.gps"}));
        EXPECT_TRUE(run.Leftovers.empty());
    }
    EXPECT_GT(stopped, 0) << "no limit stopped a run";
    EXPECT_GT(converted, 0) << "no limit let a run convert";
}

// Settings are read once and written once, and only when something changed: asking for
// help leaves them alone; a conversion records its source once.
TEST_F(ConversionEndToEnd, SettingsAreWrittenOnlyWhenSomethingChanged) {
    const std::string settings = Root + "/config/CurrentUser.settings";
    const auto identity = [&] {
        struct stat info {};
        return ::stat(settings.c_str(), &info) == 0 ? std::to_string(info.st_ino) + ":" + test::ReadFileText(settings)
                                                    : std::string();
    };
    const std::string source = Work + "/small.gps";
    WriteText(source, SmallSource());
    ASSERT_EQ(Run({source, "-batch", "-a"}).Status, 0);
    const std::string afterConversion = identity();
    ASSERT_NE(afterConversion.find("\"Melvane4File\" = string \"" + source + "\""), std::string::npos)
        << afterConversion;

    EXPECT_EQ(Run({"-h"}).Status, 0);
    EXPECT_EQ(identity(), afterConversion);  // not even replaced by an equal copy
    ASSERT_EQ(Run({source, "-batch", "-b"}).Status, 0);
    EXPECT_EQ(identity(), afterConversion);  // the same source: nothing changed
}

// ------------------------------------------------------------------ definition tables

// The data folder's tables are checked at every start; a damaged copy is set aside, copied
// again from the installed set with one line saying so, and the run converts as usual.
TEST_F(ConversionEndToEnd, DamagedDefinitionTablesAreSetAsideAndCopiedAgain) {
    const std::string source = Work + "/small.gps";
    WriteText(source, SmallSource());
    const std::string expected =
        OutputList(Work + "/small.ASC") + Summary({.AsciiRead = 2, .BinaryRead = 1, .AsciiWritten = 3}) + Completed;
    const RunResult first = Run({source, "-batch", "-a", "-s"});
    ASSERT_EQ(first.Status, 0) << first;
    const std::string tables = Root + "/data/MelvaneDB.sqlite";
    const std::string good = test::ReadFileText(tables);
    ASSERT_GT(good.size(), 8192u);

    // A letter of a log name changed inside its page: the file's structure stays sound.
    std::string renamed = good;
    const std::size_t name = renamed.find("BESTPOS");
    ASSERT_NE(name, std::string::npos);
    renamed[name] = 'C';
    // A database of another shape altogether.
    const std::string otherSchema = Root + "/other.sqlite";
    ASSERT_EQ(test::ExecuteSql(otherSchema, "CREATE TABLE Other (x INTEGER); INSERT INTO Other VALUES (1);"), "");
    std::string noise(8192, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    const struct {
        const char *What;
        std::string Content;
    } cases[] = {
        {"random bytes", noise},
        {"an empty file", ""},
        {"half the file", good.substr(0, good.size() / 2)},
        {"another schema", test::ReadFileText(otherSchema)},
        {"one changed letter", renamed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        for (const auto &entry : fs::directory_iterator(Root + "/data")) fs::remove(entry.path());
        WriteText(tables, c.Content);
        const RunResult run = Run({source, "-batch", "-a", "-s"});
        EXPECT_EQ(run.Status, 0) << run;
        EXPECT_EQ(run.Out, expected);
        // One line: what was damaged, where it went, where the new copy came from.
        EXPECT_EQ(run.Err.rfind("The definition tables " + tables + " were damaged (", 0), 0u) << run.Err;
        EXPECT_NE(run.Err.find("): set aside as " + tables + ".damaged-"), std::string::npos) << run.Err;
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        EXPECT_EQ(test::ReadFileText(tables).size(), good.size());
        std::vector<std::string> aside;
        for (const auto &entry : fs::directory_iterator(Root + "/data"))
            if (entry.path().filename().string().rfind("MelvaneDB.sqlite.damaged-", 0) == 0)
                aside.push_back(entry.path().string());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(test::ReadFileText(aside[0]), c.Content);
        // The next start finds sound tables and says nothing.
        const RunResult again = Run({source, "-batch", "-a"});
        EXPECT_EQ(again.Status, 0) << again;
        EXPECT_EQ(again.Err, "");
    }
}

// A program without its installed tables, and no copy in the data folder, says which folder
// it searched, in one line: nothing blames another program.
TEST_F(ConversionEndToEnd, MissingTablesNameTheFolderSearched) {
    const std::string source = Work + "/small.gps";
    WriteText(source, SmallSource());
    const std::string share = Root + "/empty-share";
    fs::create_directories(share);
    const RunResult run = Run({source, "-batch", "-a"}, "", -1, {"MELVANE_SHARE_DIR=" + share});
    EXPECT_EQ(run.Status, 1) << run;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "The definition tables cannot be used: no definition tables in " + share +
                           " (the folder beside the program) to copy into " + Root + "/data\n");
}

// Tables that fail while a run needs a definition the kept answers lack (every open after the
// first failing, as on a failing disk or with no descriptor left; one failed read; one failed
// lock) stop the run: one line names the tables and SQLite's reason, status 5, no output takes
// its name (an older one stays as it was), no default stands in for what was not read, and the
// open is tried once, not once for each log that needs it.
TEST_F(ConversionEndToEnd, TablesThatFailDuringARunStopItWithTheirLine) {
    if (const std::string missing = test::StraceMissing(Root); !missing.empty()) GTEST_SKIP() << missing;
    // A data folder as a user's later runs find it: stamped, with the answers of one log kept.
    const std::string seed = Work + "/seed.gps";
    WriteText(seed, ToText(LongFrame(42, BestPosBody())));
    ASSERT_EQ(Run({seed, "-batch", "-a"}).Status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_EQ(Run({seed, "-batch", "-a"}).Status, 0);
    fs::remove(Work + "/seed.ASC");
    const std::string tables = Root + "/data/MelvaneDB.sqlite";
    const std::string answers = test::ReadFileText(tables + ".answers");
    ASSERT_FALSE(answers.empty());
    const std::string source = Work + "/sample.gps";
    fs::copy_file(std::string(MELVANE_SOURCE_DIR) + "/examples/sample.gps", source);

    const struct {
        const char *What;
        std::vector<std::string> Switches;
        const char *Injection;
        const char *Reason;  // none: whichever SQLite gives
        const char *Older;   // the output an older run left
    } cases[] = {
        {"RINEX, every open after the first fails",
         {"-r2.1"},
         "openat:error=EIO:when=2+",
         "unable to open database file",
         "sample.13O"},
        {"RINEX, no descriptor left",
         {"-r2.1"},
         "openat:error=EMFILE:when=2+",
         "unable to open database file",
         "sample.13O"},
        {"ASCII of the selected logs, every open after the first fails",
         {"-a", "-s"},
         "openat:error=EIO:when=2+",
         "unable to open database file",
         "sample.ASC"},
        {"RINEX, one failed read", {"-r2.1"}, "pread64:error=EIO:when=4", nullptr, "sample.13O"},
        {"RINEX, one failed lock", {"-r2.1"}, "fcntl:error=EIO:when=1", "disk I/O error", "sample.13O"},
    };
    const std::string prefix = "The definition tables " + tables + " cannot be read: ";
    const std::string suffix = "; the run stops, start it again.\n";
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        // Each case from the same kept answers, whatever the one before kept.
        WriteText(tables + ".answers", answers);
        WriteText(Work + "/" + c.Older, "older output\n");
        const std::vector<std::string> before = test::FolderContents(Work);
        std::vector<std::string> args{source, "-batch"};
        args.insert(args.end(), c.Switches.begin(), c.Switches.end());
        const std::string calls = Root + "/calls-" + std::to_string(++n);
        const test::StartedProgram started =
            StartIn(test::StraceProgram, test::InjectedRun({tables}, {c.Injection}, MELVANE4_BINARY, args, calls));
        EXPECT_TRUE(test::EndsWithin(started, 120)) << "the run did not end";
        const RunResult run = Finish(started);
        EXPECT_EQ(run.Status, 5) << run;
        if (c.Reason != nullptr) {
            EXPECT_EQ(run.Err, prefix + c.Reason + suffix);
        } else {
            EXPECT_EQ(run.Err.rfind(prefix, 0), 0u) << run.Err;
            EXPECT_TRUE(run.Err.ends_with(suffix)) << run.Err;
            EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        }
        EXPECT_EQ(run.Out.find_first_not_of('\n'), std::string::npos) << run.Out;
        EXPECT_EQ(test::ReadFileText(Work + "/" + c.Older), "older output\n");
        EXPECT_EQ(test::FolderContents(Work), before);
        const std::string traced = test::ReadFileText(calls);
        std::size_t opens = 0;
        for (std::size_t at = traced.find("openat("); at != std::string::npos; at = traced.find("openat(", at + 1))
            ++opens;
        // One look at the file at the start and SQLite's one open (read-write, then read-only):
        // not again for the run once the source's validation failed, nor for each log.
        EXPECT_LE(opens, 3u) << traced;
    }
}

// Several first runs at once on an empty data folder: each one converts, the tables are
// seeded once and whole, and no settings key is lost.
TEST_F(ConversionEndToEnd, ConcurrentFirstRunsAllSucceed) {
    constexpr int runs = 8;
    for (int i = 0; i < runs; ++i) {
        fs::create_directories(Work + "/r" + std::to_string(i));
        WriteText(Work + "/r" + std::to_string(i) + "/s.gps", SmallSource());
    }
    const std::string expected = Summary({.AsciiRead = 2, .BinaryRead = 1, .AsciiWritten = 3}) + Completed;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(Root + "/data");
        fs::remove_all(Root + "/config");
        std::vector<test::StartedProgram> started;
        for (int i = 0; i < runs; ++i)
            started.push_back(Start({Work + "/r" + std::to_string(i) + "/s.gps", "-batch", "-a", "-s"}));
        for (int i = 0; i < runs; ++i) {
            const RunResult run = Finish(started[static_cast<std::size_t>(i)]);
            EXPECT_EQ(run.Status, 0) << run;
            EXPECT_EQ(run.Err, "");
            EXPECT_EQ(run.Out, OutputList(Work + "/r" + std::to_string(i) + "/s.ASC") + expected);
        }
        std::string reason;
        EXPECT_EQ(CheckDefinitionTables(Root + "/data/MelvaneDB.sqlite", reason), TablesState::Sound) << reason;
        for (const auto &entry : fs::directory_iterator(Root + "/data")) {
            const std::string file = entry.path().filename().string();
            // The stamp and the kept answers appear whenever a run outlives the tables' two-second
            // settling time (a slow or loaded machine); they are as legitimate as the lock file.
            EXPECT_TRUE(file == "MelvaneDB.sqlite" || file == "MelvaneDB.sqlite.lock" ||
                        file == "MelvaneDB.sqlite.verified" || file == "MelvaneDB.sqlite.answers")
                << file;
        }
        const std::string settings = test::ReadFileText(Root + "/config/CurrentUser.settings");
        for (const char *key : {"[SOFTWARE\\Quarlen Inc.\\GPSParser]\n\"Trace\" = int32 0\n",
                                "\"RINEX\" = string \"3.02\"\n", "\"Melvane4File\" = string \"" /* one of the runs */,
                                "\"DeltaE\" = string \"0\"\n", "\"NavComments\" = string \"\"\n"})
            EXPECT_NE(settings.find(key), std::string::npos) << key << "\n" << settings;
    }
}

}  // namespace
}  // namespace melvane
