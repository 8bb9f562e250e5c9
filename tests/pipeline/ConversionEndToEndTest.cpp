// The built melvane4 run as a user runs it: conversions of the real captures checked
// against an independent reading of each source, the command line's texts and exit
// statuses, append and overwrite, and no scratch file left behind. Every run gets its own
// data, settings and TMPDIR folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "msgconvert/ASCIItoIOMessage.h"
#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/IOMessage.h"
#include "msgconvert/IOMessagetoASCII.h"
#include "msgconvert/IOMessagetoBinary.h"
#include "pipeline/Statistics.h"
#include "tests/support/ExpectedTexts.h"
#include "tests/pipeline/ConversionTestSupport.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"


namespace melvane {
namespace {

namespace fs = std::filesystem;
using namespace test::conversion;

std::string ReadText(const fs::path &path) { return ToText(test::ReadFileBytes(path)); }

void WriteText(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

using RunResult = test::ProgramRun;

class ConversionEndToEnd : public test::ProgramTest {
protected:
    // Runs melvane4 in folder cwd. inherit: a descriptor the program gets as its fd 3.
    RunResult Run(const std::vector<std::string> &args, const std::string &cwd = "", int inherit = -1) {
        return RunIn(MELVANE4_BINARY, args, cwd, inherit);
    }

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
            case FrameKind::OlderBinary:
                continue;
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
    const std::string fixtures = test::FixturesFolder();
    if (fixtures.empty()) GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    const auto definitions = test::DefinitionsFixture::Installed();
    Predictor predictor;
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(fixtures))
        if (entry.path().filename() != "README.md") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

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
            const bool nothingConvertible = file.filename() == "older_framing_20090410.gps" ||
                                            file.filename() == "version_resp_b.log";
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
                std::printf("%s: %zu binary log(s) given back byte for byte\n", file.filename().string().c_str(),
                            same);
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
        for (const std::string &line : Lines(ReadText(firstAscii))) {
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
        const std::string roundTrip = ReadText(folder + "/b2a/frames.ASC");
        EXPECT_TRUE(roundTrip == kept) << "first difference at byte "
                                       << std::mismatch(roundTrip.begin(), roundTrip.end(), kept.begin(), kept.end())
                                                  .first -
                                              roundTrip.begin();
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
    // A folder where a source is expected.
    fs::create_directories(Work + "/folder.gps");
    const std::string summary = Summary({.AsciiRead = 2, .BinaryRead = 1, .AsciiWritten = 3});
    const std::string clash = "Destination File must be different than Source File: ";

    struct Case {
        const char *What;
        std::vector<std::string> Args;
        std::string Out;
        std::string Err;
        int Status;
    };
    const std::vector<Case> cases{
        {"help", {"-h"}, "\n\n\n\n" + std::string(HelpText), "", 0},
        {"help after a source, other spelling", {source, "/HELP"}, "\n\n\n\n" + std::string(HelpText), "", 0},
        {"help with -?", {source, "-?", "-batch", "-a"}, "\n\n\n\n" + std::string(HelpText), "", 0},
        {"no output switch", {source, "-batch"}, "\n\nERROR - Value for argument -batch not found \n\nUse /h for help \n",
         "", 1},
        {"summary switch alone", {source, "-s"}, "\n\nERROR - Value for argument -s not found \n\nUse /h for help \n", "",
         1},
        {"switch that does not exist is ignored",
         {source, "-batch", "-nosuch", "-a", "-s"},
         OutputList(Work + "/small.ASC") + summary + Completed,
         "",
         0},
        {"binary with an SBAS broadcast file",
         {source, "-batch", "-b", "-bsbas"},
         "\n\n bsbas option cannot be used with binary  conversionUse /h for help \n",
         "",
         1},
        {"ASCII with Hatanaka compression",
         {source, "-batch", "-a", "-hc"},
         "\n\n hc option cannot be used with ascii conversionUse /h for help \n",
         "",
         1},
        {"bad UTC date", {source, "-batch", "-a", "-sutc", "2013/13/01"},
         "\n\nError : Invalid date format \"YYYY/MM/DD [HH[:MM[:SS]]]\"\n", "", 1},
        {"no source at all", {"-batch", "-a"}, "\n\n", "No file specified\n", 2},
        {"missing source", {Work + "/missing.gps", "-batch", "-a"}, "\n\n",
         "Unable to open file: " + Work + "/missing.gps\n", 2},
        {"missing source by a relative name", {"missing.gps", "-batch", "-a"}, "\n\n",
         "Unable to open file: " + Work + "/missing.gps\n", 2},
        {"folder as source", {"folder.gps", "-batch", "-a"}, "\n\n", "Unable to open file: " + Work + "/folder.gps\n",
         2},
        {"source with no data", {"/dev/null", "-batch", "-a"}, "\n\n", "File /dev/null does not contain GPS data \n",
         2},
        {"source equal to destination",
         {asc, "-batch", "-a"},
         OutputList(asc) + clash + asc + " to " + asc + " \n\n",
         "",
         1},
        {"source equal to destination, spelt with . and ..",
         {"./hard/../clash.ASC", "-batch", "-a"},
         OutputList(asc) + clash + asc + " to " + asc + " \n\n",
         "",
         1},
        {"destination a hard link to the source",
         {"hard/s.gps", "-batch", "-a"},
         OutputList(Work + "/hard/s.ASC") + clash + Work + "/hard/s.gps to " + Work + "/hard/s.ASC \n\n",
         "",
         1},
        {"destination a symbolic link to the source",
         {Work + "/soft/s.gps", "-batch", "-b"},
         OutputList(Work + "/soft/s.BIN") + clash + Work + "/soft/s.gps to " + Work + "/soft/s.BIN \n\n",
         "",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const RunResult run = Run(c.Args);
        EXPECT_EQ(run.Out, c.Out);
        EXPECT_EQ(run.Err, c.Err);
        EXPECT_EQ(run.Status, c.Status);
        EXPECT_TRUE(run.Leftovers.empty()) << run.Leftovers.front();
    }
    // Refused runs left the sources as they were.
    EXPECT_EQ(ReadText(asc), SmallSource());
    EXPECT_EQ(ReadText(Work + "/hard/s.gps"), SmallSource());
    EXPECT_EQ(ReadText(Work + "/soft/s.gps"), SmallSource());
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
    EXPECT_EQ(run.Out, OutputList("/proc/self/fd/3.ASC"));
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
    EXPECT_EQ(run.Err, "Unable to open file: " + source + "\n");
}

// A destination on a full device: the run stops, says why, and fails.
TEST_F(ConversionEndToEnd, AWriteErrorEndsTheRunWithItsText) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available here";
    const std::string source = Work + "/small.gps";
    WriteText(source, SmallSource());
    fs::create_symlink("/dev/full", Work + "/small.ASC");
    const RunResult run = Run({source, "-batch", "-a", "-s"});
    EXPECT_EQ(run.Status, 3) << run;
    EXPECT_EQ(run.Out, OutputList(Work + "/small.ASC"));
    EXPECT_EQ(run.Err, "Error writing " + Work + "/small.ASC: No space left on device\n");
    EXPECT_TRUE(run.Leftovers.empty()) << run.Leftovers.front();
}

TEST_F(ConversionEndToEnd, AnExistingDestinationIsOverwrittenOrAppendedTo) {
    const std::string source = Work + "/small.gps";
    WriteText(source, SmallSource());
    const std::string destination = Work + "/small.BIN";
    const RunResult fresh = Run({source, "-batch", "-b"});
    ASSERT_EQ(fresh.Status, 0) << fresh;
    const std::string converted = ReadText(destination);
    ASSERT_FALSE(converted.empty());

    struct Case {
        const char *What;
        bool Existing;
        bool Append;
        std::string Expected;
    };
    const std::string old = "old content\r\n";
    for (const Case &c : {Case{"overwrite", true, false, converted}, Case{"append", true, true, old + converted},
                          Case{"append to a new file", false, true, converted},
                          Case{"append twice", true, true, old + converted}}) {
        SCOPED_TRACE(c.What);
        fs::remove(destination);
        if (c.Existing) WriteText(destination, old);
        std::vector<std::string> args{source, "-batch", "-b"};
        if (c.Append) args.push_back("-append");
        const RunResult run = Run(args);
        EXPECT_EQ(run.Status, 0) << run;
        EXPECT_EQ(ReadText(destination), c.Expected);
        EXPECT_TRUE(run.Leftovers.empty());
    }
    // A second append keeps both runs.
    const RunResult again = Run({source, "-batch", "-b", "-APPEND"});
    EXPECT_EQ(again.Status, 0) << again;
    EXPECT_EQ(ReadText(destination), old + converted + converted);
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

}  // namespace
}  // namespace melvane
