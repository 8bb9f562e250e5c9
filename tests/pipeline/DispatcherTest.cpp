// The dispatcher fed through its framing component with the real definition tables: what
// each kind of frame counts, writes and leaves in the unknown-bytes file, the log-selection
// and time-window filters, write errors and the UTC offset taken from written TIME logs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/Msgeventhandlers.h"
#include "platform/FileIO.h"
#include "platform/MessageBox.h"
#include "tests/pipeline/ConversionTestSupport.h"
#include "tests/rinex/RangeLogBuilder.h"
#include "tests/pipeline/DispatchFixture.h"

namespace melvane {
namespace {

using namespace test::conversion;

std::string Describe(const ConversionCounters &c) {
    std::ostringstream s;
    s << "read A" << c.AsciiRead << " B" << c.BinaryRead << ", written A" << c.AsciiWritten << " B" << c.BinaryWritten
      << " R" << c.RinexWritten << ", unknown logs " << c.UnknownLogs << ", CRC errors " << c.CRCErrors
      << ", unknown bytes " << c.UnknownBytesTotal;
    return s.str();
}

ConversionCounters Sum(const ConversionCounters &a, const ConversionCounters &b) {
    return {a.AsciiRead + b.AsciiRead,       a.BinaryRead + b.BinaryRead,
            a.AsciiWritten + b.AsciiWritten, a.BinaryWritten + b.BinaryWritten,
            a.RinexWritten + b.RinexWritten, a.UnknownLogs + b.UnknownLogs,
            a.CRCErrors + b.CRCErrors,       a.UnknownBytesTotal + b.UnknownBytesTotal};
}

Bytes BestPosFrame(std::uint32_t milliseconds = 324000000) {
    return LongFrame(42, BestPosBody(), {1761, milliseconds});
}

Bytes WithDamagedCrc(Bytes frame) {
    frame.back() ^= 0x01;
    return frame;
}

const std::string Gga = Sentence("$GPGGA,185959.00,5106.98216,N,11402.29550,W,1,09,0.9,1064.519,M,-16.900,M,,");

class Dispatcher : public test::DispatchFixture {
protected:
    void SetUp() override {
        // Cases in one test start over here, after TearDown.
        DispatchFixture::SetUp();
        if (HasFatalFailure()) return;
        Grid.SetRowCount(0);
        Offsets.clear();
        StopRequests = 0;
        DispatchContext &c = Form->Context;
        c.LogSelection = &Grid;
        c.StopWorker = [this] { ++StopRequests; };
        c.SetUtcOffsetFromTimeLog = [this](double offset) { Offsets.push_back(offset); };
    }

    void TearDown() override {
        SetMessageBoxHandler(nullptr);
        DispatchFixture::TearDown();
    }

    // Feeds the stream in blocks of blockSize bytes (0: at once), then ends the source.
    void Feed(const Bytes &bytes, std::size_t blockSize = 0) {
        TGPSParser &parser = Form->Parser();
        if (blockSize == 0) blockSize = bytes.empty() ? 1 : bytes.size();
        for (std::size_t pos = 0; pos < bytes.size(); pos += blockSize) {
            parser.Parse(bytes.data() + pos, std::min(blockSize, bytes.size() - pos));
            Form->FlushOutput();
        }
        parser.Flush();
        Form->FlushOutput();
    }
    void Feed(const std::string &text, std::size_t blockSize = 0) { Feed(ToBytes(text), blockSize); }

    void AddRow(const std::string &asciiMark, const std::string &asciiName, const std::string &binaryMark,
                const std::string &binaryName) {
        const int row = Grid.GetRowCount();
        Grid.SetCell(0, row, asciiMark);
        Grid.SetCell(1, row, asciiName);
        Grid.SetCell(2, row, binaryMark);
        Grid.SetCell(3, row, binaryName);
    }

    TStringGrid Grid{4};
    std::vector<double> Offsets;
    int StopRequests = 0;
};

// ------------------------------------------------------------------ one frame at a time

struct FrameCase {
    const char *What;
    Bytes Input;
    OutputKind Output;
    ConversionCounters Expected;
    // The destination's content: exactly Input, or beginning with OutputPrefix.
    bool OutputIsInput;
    std::string OutputPrefix;
    // The unknown-bytes file holds the whole input, or nothing.
    bool InputIsUnknown;
    std::vector<std::string> ReadNames;
    std::vector<std::string> WrittenNames;
};

std::vector<FrameCase> FrameCases() {
    const Bytes bestPos = BestPosFrame();
    const Bytes bestPosAscii = ToBytes(AsciiLog("BESTPOSA", BestPosAsciiBody()));
    const std::string asciiStart =
        "#BESTPOSA,COM1,0,60.0,FINESTEERING,1761,324000.000,00000000,0000,12345;"
        "SOL_COMPUTED,SINGLE,51.1163693";
    const std::string binaryStart("\xAA\x44\x12\x1C\x2A\x00", 6);
    const Bytes badSentence = ToBytes(Sentence("$GPGGA,185959.00,5106.98216,N", true));
    const std::string asciiLog = AsciiLog("BESTPOSA", BestPosAsciiBody());
    const Bytes interiorCr = ToBytes(AsciiLog(asciiLog.substr(0, asciiLog.find('*')) + "*00000000\rX"));
    // clang-format off
    return {
        {"binary log to ASCII", bestPos, OutputKind::Ascii, {.BinaryRead = 1, .AsciiWritten = 1}, false, asciiStart,
         false, {"BESTPOSB"}, {"BESTPOSA"}},
        {"binary log to binary, byte for byte", bestPos, OutputKind::Binary, {.BinaryRead = 1, .BinaryWritten = 1},
         true, "", false, {"BESTPOSB"}, {"BESTPOSB"}},
        // Its ASCII format bits are not written back: the frame changes, and so does its CRC.
        {"binary log marked as ASCII to binary", LongFrame(42, BestPosBody(), {}, 0x20), OutputKind::Binary,
         {.BinaryRead = 1, .BinaryWritten = 1}, false, ToText(bestPos), false, {"BESTPOSA"}, {"BESTPOSB"}},
        {"ASCII log to binary", bestPosAscii, OutputKind::Binary, {.AsciiRead = 1, .BinaryWritten = 1}, false,
         binaryStart, false, {"BESTPOSA"}, {"BESTPOSB"}},
        {"ASCII log to ASCII", bestPosAscii, OutputKind::Ascii, {.AsciiRead = 1, .AsciiWritten = 1}, false,
         asciiStart, false, {"BESTPOSA"}, {"BESTPOSA"}},
        {"binary log to RINEX writes nothing here", bestPos, OutputKind::Rinex, {.BinaryRead = 1}, false, "", false,
         {"BESTPOSB"}, {}},
        {"$ sentence copied unchanged to ASCII", ToBytes(Gga), OutputKind::Ascii,
         {.AsciiRead = 1, .AsciiWritten = 1}, true, "", false, {"GPGGA"}, {"GPGGA"}},
        {"$ sentence counted, never written to binary", ToBytes(Gga), OutputKind::Binary, {.AsciiRead = 1}, false, "",
         false, {"GPGGA"}, {}},
        {"$ sentence with a wrong checksum", badSentence, OutputKind::Ascii,
         {.CRCErrors = 1, .UnknownBytesTotal = static_cast<long long>(badSentence.size())}, false, "", true, {}, {}},
        {"binary log with a damaged CRC", WithDamagedCrc(bestPos), OutputKind::Ascii,
         {.CRCErrors = 1, .UnknownBytesTotal = static_cast<long long>(bestPos.size())}, false, "", true, {}, {}},
        // The framer checks the CRC before the last CR; the log itself ends at the first one.
        {"ASCII log whose own CRC is wrong before a second CR", interiorCr, OutputKind::Ascii,
         {.UnknownLogs = 1, .UnknownBytesTotal = static_cast<long long>(interiorCr.size())}, false, "", true, {}, {}},
        {"ASCII log of a name the tables lack", ToBytes(AsciiLog("NOSUCHLOGA", "1,2,3")), OutputKind::Ascii,
         {.UnknownLogs = 1, .UnknownBytesTotal = static_cast<long long>(AsciiLog("NOSUCHLOGA", "1,2,3").size())},
         false, "", true, {}, {}},
        // Port 6 reads, but the ASCII header has no name for it.
        {"binary log that reads but does not print", LongFrame(42, BestPosBody(), {}, 0, 0xC0), OutputKind::Ascii,
         {.BinaryRead = 1, .UnknownLogs = 1, .UnknownBytesTotal = static_cast<long long>(bestPos.size())}, false, "",
         true, {"BESTPOSB"}, {}},
        {"binary log of an id the tables lack", LongFrame(9999, Bytes(8, 0)), OutputKind::Binary,
         {.UnknownLogs = 1, .UnknownBytesTotal = 28 + 8 + 4}, false, "", true, {}, {}},
        {"binary response frame", LongFrame(1, ToBytes(std::string("OK\0\0", 4)), {}, 0x80), OutputKind::Ascii,
         {.UnknownLogs = 1, .UnknownBytesTotal = 28 + 4 + 4}, false, "", true, {}, {}},
        {"stray bytes", ToBytes(std::string("\x00\x17xyz\xFF", 6)), OutputKind::Ascii, {.UnknownBytesTotal = 6},
         false, "", true, {}, {}},
        {"abbreviated response and prompt are dropped", ToBytes("<OK\r\n[COM1]"), OutputKind::Ascii, {}, false, "",
         false, {}, {}},
    };
    // clang-format on
}

TEST_F(Dispatcher, EachKindOfFrameIsCountedWrittenOrKeptAsUnknown) {
    for (const FrameCase &c : FrameCases()) {
        SCOPED_TRACE(c.What);
        TearDown();
        SetUp();
        Form->Context.Output = c.Output;
        Feed(c.Input);
        EXPECT_EQ(Describe(Counters), Describe(c.Expected));
        const std::string written = Written();
        if (c.OutputIsInput) {
            EXPECT_EQ(written, ToText(c.Input));
        } else if (c.OutputPrefix.empty()) {
            EXPECT_EQ(written, "");
        } else {
            EXPECT_EQ(written.substr(0, c.OutputPrefix.size()), c.OutputPrefix) << written;
        }
        if (!written.empty() && c.Output == OutputKind::Ascii) {
            EXPECT_EQ(written.substr(written.size() - 2), "\r\n");
        }
        EXPECT_EQ(UnknownBytes(), c.InputIsUnknown ? ToText(c.Input) : std::string());
        EXPECT_EQ(ReadNames, c.ReadNames);
        EXPECT_EQ(WrittenNames, c.WrittenNames);
        EXPECT_EQ(StopRequests, 0);
    }
}

// All the frames above in one stream, cut into small blocks so that frames span blocks:
// the counters add up, and the unknown-bytes file keeps every unclaimed piece in order.
TEST_F(Dispatcher, AMixedStreamInSmallBlocksAddsUp) {
    for (const OutputKind output : {OutputKind::Ascii, OutputKind::Binary}) {
        SCOPED_TRACE(output == OutputKind::Ascii ? "ASCII output" : "binary output");
        TearDown();
        SetUp();
        Form->Context.Output = output;
        Bytes stream;
        ConversionCounters expected;
        std::string unknown;
        for (const FrameCase &c : FrameCases()) {
            if (c.Output != output) continue;
            stream.insert(stream.end(), c.Input.begin(), c.Input.end());
            expected = Sum(expected, c.Expected);
            if (c.InputIsUnknown) unknown += ToText(c.Input);
        }
        Feed(stream, 7);
        EXPECT_EQ(Describe(Counters), Describe(expected));
        EXPECT_EQ(UnknownBytes(), unknown);
    }
}

// A frame cut off by the end of the source reaches the unknown bytes when the source ends.
TEST_F(Dispatcher, AFrameCutOffAtTheEndBecomesUnknownBytes) {
    const Bytes frame = BestPosFrame();
    const Bytes cut(frame.begin(), frame.end() - 5);
    Feed(Cat(frame, cut));
    EXPECT_EQ(Describe(Counters),
              Describe({.BinaryRead = 1, .AsciiWritten = 1, .UnknownBytesTotal = static_cast<long long>(cut.size())}));
    EXPECT_EQ(UnknownBytes(), ToText(cut));
}

// A range log that the transcoder had to rewrite and could not is not written in its
// original form: it counts as an unknown log and its frame goes to the unknown bytes.
TEST_F(Dispatcher, ALogThatFailsToTranscodeCountsAsUnknown) {
    const Bytes frame = BestPosFrame();
    int asked = 0;
    Form->Context.Output = OutputKind::Binary;
    Form->Context.Compress = true;
    Form->Context.ConvertRangeLog = [&](IOMessage &) {
        ++asked;
        return false;
    };
    Feed(frame);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Describe(Counters),
              Describe({.BinaryRead = 1, .UnknownLogs = 1, .UnknownBytesTotal = static_cast<long long>(frame.size())}));
    EXPECT_EQ(Written(), "");
    EXPECT_EQ(UnknownBytes(), ToText(frame));

    // One that needs nothing, or was transcoded, goes on to the writer.
    TearDown();
    SetUp();
    Form->Context.Output = OutputKind::Binary;
    Form->Context.Compress = true;
    Form->Context.ConvertRangeLog = [](IOMessage &) { return true; };
    Feed(frame);
    EXPECT_EQ(Describe(Counters), Describe({.BinaryRead = 1, .BinaryWritten = 1}));
    EXPECT_EQ(Written(), ToText(frame));
}

// ------------------------------------------------------------------ log selection

struct SelectionCase {
    const char *What;
    std::string Input;  // empty: the binary BESTPOS frame
    OutputKind Output;
    bool SelectedOnly;
    std::vector<std::vector<std::string>> Rows;  // ASCII mark, ASCII name, binary mark, binary name
    bool Written;
};

TEST_F(Dispatcher, LogSelectionDecidesByTheReadNameWithItsSuffix) {
    const std::string bestPosA = AsciiLog("BESTPOSA", BestPosAsciiBody());
    const std::string glgsv = Sentence("$GLGSV,3,1,09,65,12,044,38");
    const std::string shortName = Sentence("$G,1,2");
    // clang-format off
    const std::vector<SelectionCase> cases{
        {"selection off: everything passes", "", OutputKind::Ascii, false, {}, true},
        {"binary log, binary column marked", "", OutputKind::Ascii, true, {{"", "BESTPOSA", "X", "BESTPOSB"}}, true},
        {"binary log, only the ASCII column marked", "", OutputKind::Ascii, true, {{"X", "BESTPOSA", "", "BESTPOSB"}},
         false},
        {"binary log, mark in another letter case", "", OutputKind::Ascii, true, {{"", "BESTPOSA", "x", "BESTPOSB"}},
         false},
        {"binary log, name in another letter case", "", OutputKind::Ascii, true, {{"", "", "X", "bestposb"}}, false},
        {"binary log, found in a later row", "", OutputKind::Binary, true,
         {{"X", "RANGEA", "X", "RANGEB"}, {"", "BESTPOSA", "X", "BESTPOSB"}}, true},
        {"ASCII log, ASCII column marked", bestPosA, OutputKind::Binary, true, {{"X", "BESTPOSA", "", "BESTPOSB"}},
         true},
        {"ASCII log, only the binary column marked", bestPosA, OutputKind::Binary, true,
         {{"", "BESTPOSA", "X", "BESTPOSB"}}, false},
        {"$ sentence selected under its own GP name", Gga, OutputKind::Ascii, true, {{"X", "GPGGA", "", ""}}, true},
        {"$ sentence of another talker selected through the GP row", glgsv, OutputKind::Ascii, true,
         {{"X", "GPGSV", "", ""}}, true},
        {"$ sentence of another talker not selected by its own row", glgsv, OutputKind::Ascii, true,
         {{"X", "GLGSV", "", ""}}, false},
        {"$ sentence with a one-letter name is never selected", shortName, OutputKind::Ascii, true,
         {{"X", "G", "", ""}, {"X", "GP", "", ""}, {"X", "P", "", ""}}, false},
        {"$ sentence with a one-letter name passes with selection off", shortName, OutputKind::Ascii, false, {}, true},
    };
    // clang-format on
    for (const SelectionCase &c : cases) {
        SCOPED_TRACE(c.What);
        TearDown();
        SetUp();
        Form->Context.Output = c.Output;
        Form->Context.SelectedOnly = c.SelectedOnly;
        for (const auto &row : c.Rows) AddRow(row[0], row[1], row[2], row[3]);
        if (c.Input.empty())
            Feed(BestPosFrame());
        else
            Feed(c.Input);
        EXPECT_EQ(Counters.AsciiRead + Counters.BinaryRead, 1);
        EXPECT_EQ(Counters.AsciiWritten + Counters.BinaryWritten, c.Written ? 1 : 0);
        EXPECT_EQ(Written().empty(), !c.Written);
        EXPECT_EQ(Counters.UnknownLogs, 0);
        EXPECT_EQ(UnknownBytes(), "");
    }
}

// A sentence is listed under its own name, whatever row selected it.
TEST_F(Dispatcher, ASentenceIsListedUnderItsOwnName) {
    Form->Context.SelectedOnly = true;
    AddRow("X", "GPGSV", "", "");
    const std::string glgsv = Sentence("$GLGSV,3,1,09,65,12,044,38");
    Feed(glgsv);
    EXPECT_EQ(ReadNames, std::vector<std::string>{"GLGSV"});
    EXPECT_EQ(WrittenNames, std::vector<std::string>{"GLGSV"});
    EXPECT_EQ(Written(), glgsv);
}

// ------------------------------------------------------------------ time window

TEST_F(Dispatcher, TheTimeWindowFiltersLogsAndSentencesOnlyWhenChecked) {
    struct Case {
        const char *What;
        bool TimeFilter;
        std::vector<std::uint32_t> WrittenMilliseconds;
        bool SentenceWritten;
    };
    for (const Case &c : {Case{"window on", true, {324001000}, false},
                          Case{"window off", false, {324000000, 324001000, 324002000}, true}}) {
        SCOPED_TRACE(c.What);
        TearDown();
        SetUp();
        int binaryAsked = 0;
        int asciiAsked = 0;
        Form->Context.TimeFilter = c.TimeFilter;
        Form->Context.Output = OutputKind::Binary;
        Form->Context.BinaryTimeIsOK = [&](const IOMessage &m) {
            ++binaryAsked;
            return m.Milliseconds > 324000500 && m.Milliseconds < 324001500;
        };
        Form->Context.AsciiTimeIsOK = [&] {
            ++asciiAsked;
            return false;
        };
        Feed(Cat(Cat(BestPosFrame(324000000), BestPosFrame(324001000)), BestPosFrame(324002000)));
        Bytes expected;
        for (const std::uint32_t ms : c.WrittenMilliseconds) expected = Cat(std::move(expected), BestPosFrame(ms));
        EXPECT_EQ(Written(), ToText(expected));
        EXPECT_EQ(Counters.BinaryRead, 3);
        EXPECT_EQ(Counters.BinaryWritten, static_cast<long long>(c.WrittenMilliseconds.size()));

        // Sentences go to ASCII output only; the window asks its own question for them.
        Form->Context.Output = OutputKind::Ascii;
        ASSERT_EQ(::ftruncate(Output, 0), 0);
        ASSERT_EQ(::lseek(Output, 0, SEEK_SET), 0);
        Feed(Gga);
        EXPECT_EQ(Written(), c.SentenceWritten ? Gga : std::string());
        EXPECT_EQ(Counters.AsciiRead, 1);
        EXPECT_EQ(binaryAsked, c.TimeFilter ? 3 : 0);
        EXPECT_EQ(asciiAsked, c.TimeFilter ? 1 : 0);
    }
}

// The selection is tested before the time window: a log that is not selected never asks it.
TEST_F(Dispatcher, AnUnselectedLogDoesNotReachTheTimeWindow) {
    Form->Context.SelectedOnly = true;
    Form->Context.TimeFilter = true;
    int asked = 0;
    Form->Context.BinaryTimeIsOK = [&](const IOMessage &) { return ++asked, true; };
    Feed(BestPosFrame());
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(Written(), "");
}

// ------------------------------------------------------------------ write errors

TEST_F(Dispatcher, AFailedWriteAsksTheWorkerToStopAndKeepsTheError) {
    struct Case {
        const char *What;
        const char *Device;  // null: no destination open at all
        int Error;
    };
    for (const Case &c : {Case{"full device", "/dev/full", ENOSPC}, Case{"no destination", nullptr, EBADF}}) {
        SCOPED_TRACE(c.What);
        TearDown();
        SetUp();
        int device = -1;
        if (c.Device != nullptr) {
            device = ::open(c.Device, O_WRONLY | O_CLOEXEC);
            if (device < 0) GTEST_SKIP() << c.Device << " is not available here";
        }
        Form->Context.OutputFile = device;
        Feed(Cat(Cat(BestPosFrame(), ToBytes(Gga)), BestPosFrame(324001000)));
        if (device >= 0) ::close(device);
        EXPECT_GE(StopRequests, 1);
        EXPECT_EQ(Form->GetWriteError(), c.Error);
        // Read, not written, and not taken for an unknown log.
        EXPECT_EQ(Describe(Counters), Describe({.AsciiRead = 1, .BinaryRead = 2}));
        EXPECT_TRUE(WrittenNames.empty());
        EXPECT_EQ(UnknownBytes(), "");
        Form->ClearWriteError();
        EXPECT_EQ(Form->GetWriteError(), 0);
    }
}

// Messages are gathered and written at the end of each block: a block whose write fails
// takes back only its own messages.
TEST_F(Dispatcher, AFailedBlockTakesBackOnlyItsOwnMessages) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "/dev/full is not available here";
    TGPSParser &parser = Form->Parser();
    const Bytes first = Cat(BestPosFrame(324000000), ToBytes(Gga));
    parser.Parse(first.data(), first.size());
    EXPECT_EQ(Written(), "");  // gathered, not yet written
    EXPECT_TRUE(Form->FlushOutput());
    Form->Context.OutputFile = full;
    const Bytes second = BestPosFrame(324001000);
    parser.Parse(second.data(), second.size());
    EXPECT_EQ(Counters.AsciiWritten, 3);
    EXPECT_FALSE(Form->FlushOutput());
    ::close(full);
    EXPECT_EQ(Counters.AsciiWritten, 2);
    EXPECT_EQ(WrittenNames, (std::vector<std::string>{"BESTPOSA", "GPGGA"}));
    EXPECT_EQ(Form->GetWriteError(), ENOSPC);
    EXPECT_EQ(StopRequests, 1);
    EXPECT_EQ(Written().substr(0, 9), "#BESTPOSA");
    EXPECT_EQ(Written().substr(Written().size() - Gga.size()), Gga);
    // Nothing is left over, and nothing more is written until the next run clears the error.
    Form->Context.OutputFile = Output;
    const std::string before = Written();
    parser.Parse(second.data(), second.size());
    EXPECT_TRUE(Form->FlushOutput());
    EXPECT_EQ(Written(), before);
    EXPECT_EQ(Counters.AsciiWritten, 2);
    Form->ClearWriteError();
    parser.Parse(second.data(), second.size());
    EXPECT_TRUE(Form->FlushOutput());
    EXPECT_EQ(Counters.AsciiWritten, 3);
}

// Where another thread writes the destination (a window's stream), what the blocks gather is
// handed over and counts as written only as the destination takes it, message by message (the
// counters and the names alike), once that write has been settled or while it goes on. A write
// that failed keeps its error; one that a stop ended while the stream's reader held it counts the
// whole messages the stream took, not one it took in part nor any after it, with no error, and
// nothing more is gathered.
TEST_F(Dispatcher, HandedOverMessagesCountAsTheDestinationTakesThem) {
    Form->Context.HandOutputOver = true;
    std::vector<std::size_t> told;
    Form->Context.HandedOutputTaken = [&told](std::size_t taken) { told.push_back(taken); };
    TGPSParser &parser = Form->Parser();
    const std::atomic<bool> going{false};
    const Bytes first = Cat(BestPosFrame(324000000), ToBytes(Gga));
    parser.Parse(first.data(), first.size());
    EXPECT_TRUE(Form->FlushOutput());
    EXPECT_TRUE(Form->HasHandedOutput());
    EXPECT_EQ(Written(), "");  // handed over, not written
    EXPECT_EQ(Counters.AsciiWritten, 0);
    Form->WriteHandedOutput(going);
    EXPECT_EQ(Written().substr(0, 9), "#BESTPOSA");
    EXPECT_EQ(told, std::vector<std::size_t>{Written().size()});
    EXPECT_TRUE(WrittenNames.empty());  // written, not yet counted
    EXPECT_TRUE(Form->SettleHandedOutput());
    EXPECT_EQ(WrittenNames, (std::vector<std::string>{"BESTPOSA", "GPGGA"}));
    EXPECT_EQ(Counters.AsciiWritten, 2);
    EXPECT_FALSE(Form->HasHandedOutput());

    // A write that fails: none of its messages counts, and the error is kept.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "/dev/full is not available here";
    Form->Context.OutputFile = full;
    const Bytes second = BestPosFrame(324001000);
    parser.Parse(second.data(), second.size());
    EXPECT_TRUE(Form->FlushOutput());
    EXPECT_EQ(Counters.AsciiWritten, 2);
    Form->WriteHandedOutput(going);
    EXPECT_FALSE(Form->SettleHandedOutput());
    ::close(full);
    EXPECT_EQ(Counters.AsciiWritten, 2);
    EXPECT_EQ(WrittenNames.size(), 2u);
    EXPECT_EQ(Form->GetWriteError(), ENOSPC);
    EXPECT_EQ(StopRequests, 1);

    // A pipe that its reader holds full but for two pages: the write takes those, then waits
    // until the stop ends it.
    Form->ClearWriteError();
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string filler(1 << 16, 'x');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(pipe[1], filler.data(), filler.size())) > 0;) filled += static_cast<std::size_t>(n);
    constexpr std::size_t room = 8192;
    std::string drained(room, '\0');
    ASSERT_EQ(::read(pipe[0], drained.data(), room), static_cast<ssize_t>(room));
    Form->Context.OutputFile = pipe[1];
    Bytes many;
    for (std::uint32_t i = 0; i < 100; ++i) many = Cat(std::move(many), BestPosFrame(324002000 + i * 1000));
    parser.Parse(many.data(), many.size());
    EXPECT_TRUE(Form->FlushOutput());
    told.clear();
    const std::atomic<bool> stopped{true};
    Form->WriteHandedOutput(stopped);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), room);
    // What the stream took: the filler left, then the start of the messages.
    std::string took;
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) took.append(buffer, static_cast<std::size_t>(n));
    ASSERT_EQ(took.size(), filled);
    took.erase(0, filled - room);
    ASSERT_EQ(took.substr(0, 9), "#BESTPOSA");
    long long whole = 0;
    for (std::size_t at = 0; (at = took.find("\r\n", at)) != std::string::npos; at += 2) ++whole;
    ASSERT_GT(whole, 0);
    ASSERT_NE(took.substr(took.size() - 2), "\r\n");  // the last one taken in part
    // Counted while the write has not been settled yet, and no more once it is.
    Form->CountTakenHandedOutput();
    EXPECT_EQ(Counters.AsciiWritten, 2 + whole);
    EXPECT_EQ(WrittenNames.size(), static_cast<std::size_t>(2 + whole));
    EXPECT_FALSE(Form->SettleHandedOutput());
    EXPECT_EQ(Counters.AsciiWritten, 2 + whole);
    EXPECT_EQ(WrittenNames.size(), static_cast<std::size_t>(2 + whole));
    EXPECT_EQ(WrittenNames.back(), "BESTPOSA");
    EXPECT_EQ(Form->GetWriteError(), 0);
    EXPECT_TRUE(Form->WritesWereStopped());
    EXPECT_EQ(StopRequests, 1);
    parser.Parse(second.data(), second.size());
    EXPECT_FALSE(Form->FlushOutput());
    EXPECT_FALSE(Form->HasHandedOutput());
    EXPECT_EQ(Counters.AsciiWritten, 2 + whole);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// Within one long block the gathered output is written once it is large, so what waits in
// memory stays small whatever the block holds.
TEST_F(Dispatcher, ALongBlockIsWrittenAsItGoes) {
    Form->Context.Output = OutputKind::Binary;
    Bytes stream;
    for (std::uint32_t i = 0; i < 1000; ++i) stream = Cat(std::move(stream), BestPosFrame(324000000 + 1000 * i));
    Form->Parser().Parse(stream.data(), stream.size());
    const std::size_t before = Written().size();
    EXPECT_GE(before, 1u << 16);
    EXPECT_LT(before, stream.size());
    EXPECT_TRUE(Form->FlushOutput());
    EXPECT_EQ(Written(), ToText(stream));
    EXPECT_EQ(Counters.BinaryWritten, 1000);
}

// ------------------------------------------------------------------ unknown-bytes file

TEST_F(Dispatcher, UnknownBytesAreCountedWhileTheScratchFileIsClosed) {
    Form->Context.UnknownBytesFile = -1;
    Feed(std::string("stray"));
    EXPECT_EQ(Counters.UnknownBytesTotal, 5);
    EXPECT_EQ(UnknownBytes(), "");
}

TEST_F(Dispatcher, AFailedScratchWriteIsReportedOnceAndTheRunGoesOn) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "/dev/full is not available here";
    std::vector<std::string> boxes;
    SetMessageBoxHandler([&](const std::string &text, const std::string &, MessageIcon) { boxes.push_back(text); });
    Form->Context.UnknownBytesFile = full;
    Form->Context.UnknownBytesFileName = "/dev/full";
    Feed(Cat(ToBytes("ab"), BestPosFrame()));
    Feed(std::string("cd"));
    ::close(full);
    EXPECT_EQ(boxes, std::vector<std::string>{"Error writing 2 unknown bytes to /dev/full: No space left on device"});
    EXPECT_EQ(Form->GetUnknownWriteError(), ENOSPC);
    EXPECT_EQ(Counters.UnknownBytesTotal, 4);
    EXPECT_EQ(Counters.AsciiWritten, 1);
}

// ------------------------------------------------------------------ UTC offset of TIME logs

TEST_F(Dispatcher, AWrittenTimeLogSetsTheUtcOffset) {
    struct Case {
        const char *What;
        Bytes Input;
        OutputKind Output;
        std::vector<double> Offsets;
    };
    const Bytes binaryTime = LongFrame(101, TimeBody(-17.0));
    const Bytes asciiTime =
        ToBytes(AsciiLog("TIMEA", "VALID,1.200000000e-09,3.500000000e-09,-18.00000000000,2013,10,9,18,0,3000,VALID"));
    const std::vector<Case> cases{
        {"binary TIME to ASCII", binaryTime, OutputKind::Ascii, {-17.0}},
        {"binary TIME to binary", binaryTime, OutputKind::Binary, {-17.0}},
        {"ASCII TIME to binary", asciiTime, OutputKind::Binary, {-18.0}},
        {"ASCII TIME to ASCII", asciiTime, OutputKind::Ascii, {-18.0}},
        {"TIME to RINEX is not taken here", binaryTime, OutputKind::Rinex, {}},
        {"another log", BestPosFrame(), OutputKind::Ascii, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        TearDown();
        SetUp();
        Form->Context.Output = c.Output;
        Feed(c.Input);
        EXPECT_EQ(Offsets, c.Offsets);
    }
}

TEST_F(Dispatcher, TheUtcOffsetIsReadFromTheFourthBodyFieldOrTheFrame) {
    struct Case {
        const char *What;
        std::string Name;
        std::string Written;
        std::vector<double> Offsets;
    };
    const std::string frame = ToText(LongFrame(101, TimeBody(-16.5)));
    const std::string shortFrame = ToText(LongFrame(101, Bytes(20, 0)));
    const std::string otherId = ToText(LongFrame(102, TimeBody(-16.5)));
    const std::vector<Case> cases{
        {"long line", "TIME", "#TIMEA,COM1,0;VALID,1,2,-18.25,2013*00000000\r\n", {-18.25}},
        {"short line", "TIME", "%TIMEA,1761,1.0;VALID,1,2, -3.5*00000000\r\n", {-3.5}},
        {"fourth field not a number", "TIME", "#TIMEA,COM1;VALID,1,2,abc,2013*00000000\r\n", {}},
        {"fourth field empty", "TIME", "#TIMEA,COM1;VALID,1,2,,2013*00000000\r\n", {}},
        {"body too short", "TIME", "#TIMEA,COM1;VALID,1*00000000\r\n", {}},
        {"no body", "TIME", "#TIMEA,COM1,0,1.0*00000000\r\n", {}},
        {"name is not TIME", "TIMEX", "#TIMEA,COM1;VALID,1,2,-18.25,2013*00000000\r\n", {}},
        {"binary frame", "TIME", frame, {-16.5}},
        {"binary frame too short for the offset", "TIME", shortFrame, {}},
        {"binary frame of another id", "TIME", otherId, {}},
        {"binary frame cut short", "TIME", frame.substr(0, 40), {}},
        {"nothing written", "TIME", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        Offsets.clear();
        Form->UpdateUtcOffset(c.Name, c.Written.data(), c.Written.size());
        EXPECT_EQ(Offsets, c.Offsets);
    }
}

// ------------------------------------------------------------------ time-stamp scan

TEST_F(Dispatcher, DuringTheScanMessagesOnlyReachTheScan) {
    int stamps = 0;
    int sentences = 0;
    Form->Context.ScanMode = [] { return true; };
    Form->Context.ParseBinaryTimeStamp = [&](const IOMessage &m) {
        EXPECT_EQ(m.Week, 1761u);
        ++stamps;
    };
    Form->Context.NoteGPSData = [&] { ++sentences; };
    Feed(Cat(Cat(BestPosFrame(), ToBytes(AsciiLog("BESTPOSA", BestPosAsciiBody()))), ToBytes(Gga)));
    EXPECT_EQ(stamps, 2);
    EXPECT_EQ(sentences, 1);
    EXPECT_EQ(Written(), "");
    EXPECT_TRUE(ReadNames.empty());
    EXPECT_EQ(Counters.AsciiWritten + Counters.BinaryWritten, 0);
}

// ------------------------------------------------------------------ the RINEX 2.10 restart

// A range log of G05 at second `second` of the day, with its L2 record when asked.
Bytes Rinex2Epoch(int second, bool l2) {
    std::vector<test::TestObservation> records(1);
    records[0].Prn = 5;
    records[0].Pseudorange = 21000000.0 + second;
    records[0].LockTime = 100.0f + static_cast<float>(second);
    if (l2) {
        records[0].ExtraStatus = 1u << 20;  // grouped with its L2 record
        records.push_back(records[0]);
        records[1].Signal = 9;
    }
    return LongFrame(43, test::RangeBody(records), {1834, 259200000u + static_cast<std::uint32_t>(second) * 1000u});
}

class Rinex2Restart : public Dispatcher {
protected:
    void SetUp() override {
        Dispatcher::SetUp();
        for (const char *name : {"final", "body"}) {
            const std::string path = Folder + "/" + name;
            Files.push_back(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            ASSERT_GE(Files.back(), 0);
        }
        RinexOutput &observation = Form->RinexFilesOf(RinexOutputKind::Observation);
        observation.Final.Attach(Files[0], Folder + "/final");
        observation.Body.Attach(Files[1], Folder + "/body");
        DispatchContext &c = Form->Context;
        c.Output = OutputKind::Rinex;
        c.Rinex.RinexVersion = RinexVersion210;
        c.RestartSource = [this] {
            ++Restarts;
            errno = SetBackError;
            return SetBackError == 0;
        };
        Form->InitializeWriters();
    }
    void TearDown() override {
        for (int &fd : Files) CloseDescriptor(fd);
        Files.clear();
        Dispatcher::TearDown();
    }
    // What the observation body holds now.
    std::string Body() {
        Form->FlushRinexFiles();
        return test::ReadFileText(Folder + "/body");
    }
    static std::size_t Epochs(const std::string &body) {
        std::size_t epochs = 0;
        for (std::size_t at = body.find(" 15 03 04"); at != std::string::npos; at = body.find(" 15 03 04", at + 1))
            ++epochs;
        return epochs;
    }
    // Feeds the stream as the worker does after a restart: parsing goes on.
    void FeedAgain(const Bytes &stream) {
        Form->Parser().StopParsing = false;
        Feed(stream);
    }

    std::vector<int> Files;
    int Restarts = 0;
    int SetBackError = 0;
};

TEST_F(Rinex2Restart, L2InTheFirstRangeLogStartsNothingOver) {
    Feed(Cat(Cat(Rinex2Epoch(0, true), Rinex2Epoch(1, true)), Rinex2Epoch(2, false)));
    EXPECT_EQ(Restarts, 0);
    EXPECT_FALSE(Form->Restarted());
    EXPECT_EQ(Counters.RinexWritten, 3);
    EXPECT_EQ(Epochs(Body()), 3u);
}

// L2 after an earlier range log: the rest of the block is dropped, the counters, the bodies
// and the unknown bytes start over, the source is set back, and the pass that follows counts
// and writes as one pass would. A second pass never starts the run over again.
TEST_F(Rinex2Restart, L2AfterAnEarlierRangeLogStartsTheRunOverOnce) {
    const Bytes stream = Cat(Cat(Cat(ToBytes("ab"), Rinex2Epoch(0, false)), Cat(Rinex2Epoch(1, true), BestPosFrame())),
                             Rinex2Epoch(2, true));
    Feed(stream);
    EXPECT_EQ(Restarts, 1);
    EXPECT_TRUE(Form->Restarted());
    EXPECT_EQ(Describe(Counters), Describe({}));
    EXPECT_EQ(Body(), "");
    EXPECT_EQ(UnknownBytes(), "");

    FeedAgain(stream);
    FeedAgain(Bytes{});
    EXPECT_EQ(Restarts, 1);
    EXPECT_EQ(Describe(Counters), Describe({.BinaryRead = 4, .RinexWritten = 3, .UnknownBytesTotal = 2}));
    const std::string body = Body();
    EXPECT_EQ(Epochs(body), 3u);
    // Eight types from the first epoch: two lines a satellite.
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 3 * 3);
    EXPECT_EQ(UnknownBytes(), "ab");
    EXPECT_EQ(StopRequests, 0);
}

// ------------------------------------------------------------------ the headers at the end

// A final file the run opened gets its header from the writer of its output in the run's
// version. One that no writer of the version fills (as when a writer row is forgotten) is a
// write error naming it, not a file with nothing in it.
TEST_F(Dispatcher, AFinalFileNoWriterFillsIsAWriteError) {
    struct Case {
        int Version;
        RinexOutputKind Kind;
        bool Filled;
    } cases[] = {
        {RinexVersion210, RinexOutputKind::GpsNav, true},   {RinexVersion210, RinexOutputKind::GalNav, false},
        {RinexVersion301, RinexOutputKind::GalNav, true},   {RinexVersion301, RinexOutputKind::BeidNav, false},
        {RinexVersion302, RinexOutputKind::BeidNav, true},  {RinexVersion302, RinexOutputKind::SbasNav, true},
        {RinexVersion301, RinexOutputKind::QzssNav, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.Version) + " " + std::string(1, RinexOutputOf(c.Kind).Letter));
        TearDown();
        SetUp();
        const std::string path = Folder + "/final";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        Form->RinexFilesOf(c.Kind).Final.Attach(fd, path);
        Form->Context.Output = OutputKind::Rinex;
        Form->Context.Rinex.RinexVersion = c.Version;
        Form->InitializeWriters();
        Form->FinalizeWriters();
        Form->FlushRinexFiles();
        EXPECT_EQ(Form->GetWriteError(), c.Filled ? 0 : ENODATA);
        EXPECT_EQ(Form->GetWriteErrorPath(), c.Filled ? "" : path);
        EXPECT_EQ(test::ReadFileText(path).empty(), !c.Filled);
        Form->RinexFilesOf(c.Kind).Final.Attach(-1);
        CloseDescriptor(fd);
    }
}

TEST_F(Rinex2Restart, ASourceThatCannotBeSetBackEndsTheRun) {
    SetBackError = ESPIPE;
    Feed(Cat(Rinex2Epoch(0, false), Rinex2Epoch(1, true)));
    EXPECT_EQ(Restarts, 1);
    EXPECT_EQ(Form->GetWriteError(), ESPIPE);
    EXPECT_EQ(StopRequests, 1);
}

}  // namespace
}  // namespace melvane
