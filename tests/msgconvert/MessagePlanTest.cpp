// What the codecs keep from one message to the next: the walk plans made from the definition
// stores, and how much of a record's Data a reader left written.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgconvert/ASCIItoIOMessage.h"
#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/IOMessagetoASCII.h"
#include "msgconvert/IOMessagetoBinary.h"
#include "common/scaf/Scaf.h"
#include "database/MessageDef.h"
#include "tests/msgconvert/CodecDefinitions.h"

namespace melvane {
namespace {

using test::AsciiLine;
using test::Body;
using test::LongFrame;
using test::LongHeaderFields;

// This enum is prepended to each definition text here. Record sets TimeStatus to 180, the value
// this enum names.
const char *const TimeStatus = R"(
enum 56 TIME_STATUS "GPS time status"
  180 FINESTEERING
)";

// Resets the writer and marks the record as ASCII in its MessageIDWord, so the record itself is
// changed. On failure it returns an empty string and, when asked, leaves the result code in
// *result.
std::string Print(IOMessagetoASCIIClass &writer, IOMessage &record, int *result = nullptr) {
    std::vector<char> out(100000);
    writer.Reset();
    SetMessageFormat(&record.MessageIDWord, FormatAscii);
    const int r = writer.Convert(&record, out.data(), out.size());
    if (result != nullptr) *result = r;
    return r == ResultSuccess ? std::string(out.data(), static_cast<std::size_t>(writer.OutputLength)) : std::string();
}

// The binary counterpart of Print. It returns an empty vector on failure, otherwise the buffer cut
// to OutputLength.
std::vector<std::uint8_t> Frame(IOMessagetoBinaryClass &writer, IOMessage &record) {
    std::vector<std::uint8_t> out(100000);
    writer.Reset();
    SetMessageFormat(&record.MessageIDWord, FormatBinary);
    if (writer.Convert(&record, out.data(), out.size()) != ResultSuccess) return {};
    out.resize(static_cast<std::size_t>(writer.OutputLength));
    return out;
}

// MessageLength is set to the body's size. The body must fit in Data, since memcpy does no check.
std::unique_ptr<IOMessage> Record(std::uint32_t id, const std::vector<std::uint8_t> &data) {
    auto m = test::NewMessage();
    m->MessageIDWord = id;
    m->Port = 1;
    m->TimeStatus = 180;
    m->MessageLength = static_cast<std::uint32_t>(data.size());
    std::memcpy(m->Data, data.data(), data.size());
    return m;
}

// Keeps what lies between the first ';' and the first '*', which is the fields after the header.
// For a line ending ";5*" and a CRC it gives "5".
std::string BodyText(const std::string &line) {
    const std::size_t start = line.find(';') + 1;
    return line.substr(start, line.find('*') - start);
}

TEST(MessagePlans, DefinitionsOpenedAgainAreTakenUp) {
    // The codecs outlive the definitions: a plan made from the first tables must not be used
    // with the second, where the same id has other fields.
    IOMessagetoASCIIClass writer;
    ASCIItoIOMessageClass reader;
    BinarytoIOMessageClass binaryReader;
    IOMessagetoBinaryClass binaryWriter;
    // The four codecs and this record persist across all three definition sets. Each definitions
    // object lives only until its block, or the test, ends.
    auto read = test::NewMessage();
    {
        const auto definitions = test::DefinitionsFixture::FromText(std::string(TimeStatus) + R"(
log 115 ONE "One field"
  field v u32 "%lu"
)");
        auto record = Record(115, Body().U32(5).Bytes);
        const std::string line = Print(writer, *record);
        EXPECT_EQ(BodyText(line), "5");
        EXPECT_EQ(reader.Convert(line.data(), line.size(), read.get()), ResultSuccess);
        EXPECT_EQ(read->MessageLength, 4u);
        const auto frame = Frame(binaryWriter, *record);
        // 28 header bytes, a 4-byte body and the 4-byte CRC.
        EXPECT_EQ(frame.size(), 28u + 4 + 4);
        EXPECT_EQ(binaryReader.Convert(frame.data(), frame.size(), read.get()), ResultSuccess);
    }
    {
        // The same parameter word, naming an element of another type now.
        const auto definitions = test::DefinitionsFixture::FromText(std::string(TimeStatus) + R"(
log 115 ONE "One field"
  field v f32 "%.2f"
)");
        auto record = Record(115, Body().F32(2.25f).Bytes);
        const std::string line = Print(writer, *record);
        EXPECT_EQ(BodyText(line), "2.25");
        // Cleared so the comparison below sees only what this read wrote.
        ClearMessage(*read);
        ASSERT_EQ(reader.Convert(line.data(), line.size(), read.get()), ResultSuccess);
        // The float read back from its text matches the one written bit for bit.
        EXPECT_EQ(std::memcmp(read->Data, record->Data, 4), 0);
    }
    const auto definitions = test::DefinitionsFixture::FromText(std::string(TimeStatus) + R"(
log 115 ONE "Two fields now"
  field a u16 "%hu"
  field v f64 "%.2lf"
)");
    // The body is 12 bytes, as checked below: 2 for a, 2 added by Pad(4), and 8 for v.
    auto record = Record(115, Body().U16(7).Pad(4).F64(1.5).Bytes);
    const std::string line = Print(writer, *record);
    EXPECT_EQ(BodyText(line), "7,1.50");
    // A writer that never saw the older tables prints the same line. This shows the reused writer
    // carried nothing over from them.
    IOMessagetoASCIIClass freshWriter;
    EXPECT_EQ(Print(freshWriter, *record), line);
    ClearMessage(*read);
    ASSERT_EQ(reader.Convert(line.data(), line.size(), read.get()), ResultSuccess);
    EXPECT_EQ(read->MessageLength, 12u);
    EXPECT_EQ(std::memcmp(read->Data, record->Data, 12), 0);
    const auto frame = Frame(binaryWriter, *record);
    // 28 + 12 + 4.
    EXPECT_EQ(frame.size(), 28u + 12 + 4);
    ClearMessage(*read);
    ASSERT_EQ(binaryReader.Convert(frame.data(), frame.size(), read.get()), ResultSuccess);
    EXPECT_EQ(std::memcmp(read->Data, record->Data, 12), 0);
}

TEST(MessagePlans, AMissingElementFailsWhereverAndWheneverTheWalkReachesIt) {
    auto definitions = test::CodecDefinitions();
    // Message 112 is a, then optional b, c and d; b's element goes missing from its class.
    const std::uint32_t second = MessageDef::Instance()->GetParameter(112, 2);
    const std::string sql = "UPDATE Translate SET ElementID = 99 WHERE ClassId = " +
                            std::to_string(MessageDef::GetParameterClassID(second)) +
                            " AND ElementID = " + std::to_string(MessageDef::GetParameterElementID(second));
    // The table is changed through the fixture's own SQLite session before any codec is made.
    ASSERT_EQ(sqlite3_exec(definitions->Session().Raw(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);

    IOMessagetoASCIIClass writer;
    ASCIItoIOMessageClass reader;
    BinarytoIOMessageClass binaryReader;
    // A record that ends before b never asks for it.
    auto shortRecord = Record(112, Body().U32(5).Bytes);
    // The result code is kept because Print returns an empty line on failure.
    int result = 0;
    const std::string line = Print(writer, *shortRecord, &result);
    EXPECT_EQ(result, ResultSuccess);
    EXPECT_EQ(BodyText(line), "5");
    // One that holds b fails each time, not only the first.
    auto fullRecord = Record(112, Body().U32(5).U32(6).U32(1).U32(7).Bytes);
    // Print does not catch, so the ScafException from the writer reaches EXPECT_THROW.
    for (int i = 0; i < 2; ++i) EXPECT_THROW(Print(writer, *fullRecord), ScafException) << i;
    // The readers reach b for any line or frame of 112.
    auto read = test::NewMessage();
    // The frame carries only a, yet the binary reader throws on both passes, just as the ASCII
    // reader does with the short line.
    const auto frame = LongFrame({112}, Body().U32(5).Bytes);
    for (int i = 0; i < 2; ++i) {
        EXPECT_THROW(reader.Convert(line.data(), line.size(), read.get()), ScafException) << i;
        EXPECT_THROW(binaryReader.Convert(frame.data(), frame.size(), read.get()), ScafException) << i;
    }
    // After an assertion nothing is assumed about the record's Data.
    EXPECT_EQ(MessageDataInUse(*read), MaxMessageData);
}

// The header fields a reader sets, and every byte of Data.
void ExpectSame(const IOMessage &a, const IOMessage &b, const std::string &what) {
    EXPECT_EQ(a.MessageIDWord, b.MessageIDWord) << what;
    EXPECT_EQ(a.MessageLength, b.MessageLength) << what;
    EXPECT_EQ(a.Port, b.Port) << what;
    EXPECT_EQ(a.Flags, b.Flags) << what;
    // first stays MaxMessageData while the bytes agree. The loop stops at the first difference, so
    // only that offset is reported.
    std::size_t first = MaxMessageData;
    for (std::size_t i = 0; i < MaxMessageData && first == MaxMessageData; ++i)
        if (a.Data[i] != b.Data[i]) first = i;
    EXPECT_EQ(first, MaxMessageData) << what << ": Data differs from byte " << first;
}

// Records read one after the other into the same record, uncleared.
class DataInUse : public testing::Test {
protected:
    // BIG is a count, a 40-character name and up to 100 OBS rows, while SMALL is a single u32.
    // After BIG, the record therefore holds far more Data than SMALL writes.
    void SetUp() override {
        Definitions = test::DefinitionsFixture::FromText(std::string(TimeStatus) + R"(
class OBS "One observation"
  field prn   u16 "%hu"
  field flag  u8  "%d"
  field spare u8  "%d"
  field psr   f64 "%.3lf"
log 150 BIG "Many observations"
  field n    u32 "%lu"
  field name string[40]
  array obs[100] OBS
log 151 SMALL "One number"
  field v u32 "%lu"
)");
        Body big;
        // n is 77, then the name, then 30 as the count of rows that follow.
        big.U32(77).Text("receiver").U8(0).Pad(4).U32(30);
        // Each row is prn k+1, flag 0xFF, spare 0xEE and a pseudorange.
        for (std::uint32_t k = 0; k < 30; ++k) big.U16(k + 1).U8(0xFF).U8(0xEE).F64(20000000.125 + k);
        BigFrame = LongFrame({150}, big.Bytes);
        SmallFrame = LongFrame({151}, Body().U32(9).Bytes);
        auto record = test::NewMessage();
        // The lines are printed from records the binary reader made, so both readers get the same
        // two messages. The record is cleared in between so SmallLine is printed from a clean
        // record.
        ASSERT_EQ(BinaryReader.Convert(BigFrame.data(), BigFrame.size(), record.get()), ResultSuccess);
        BigLine = Print(Writer, *record);
        ClearMessage(*record);
        ASSERT_EQ(BinaryReader.Convert(SmallFrame.data(), SmallFrame.size(), record.get()), ResultSuccess);
        SmallLine = Print(Writer, *record);
        ASSERT_FALSE(BigLine.empty());
        ASSERT_FALSE(SmallLine.empty());
    }

    std::unique_ptr<test::DefinitionsFixture> Definitions;
    BinarytoIOMessageClass BinaryReader;
    ASCIItoIOMessageClass AsciiReader;
    IOMessagetoASCIIClass Writer;
    std::vector<std::uint8_t> BigFrame, SmallFrame;
    std::string BigLine, SmallLine;
};

TEST_F(DataInUse, ARecordReadAgainHoldsOnlyTheNewMessage) {
    auto fresh = test::NewMessage();
    ASSERT_EQ(BinaryReader.Convert(SmallFrame.data(), SmallFrame.size(), fresh.get()), ResultSuccess);

    // BIG and then SMALL are read into this record with no clearing between them.
    auto reused = test::NewMessage();
    ASSERT_EQ(BinaryReader.Convert(BigFrame.data(), BigFrame.size(), reused.get()), ResultSuccess);
    ASSERT_EQ(BinaryReader.Convert(SmallFrame.data(), SmallFrame.size(), reused.get()), ResultSuccess);
    ExpectSame(*reused, *fresh, "binary after binary");
    EXPECT_LE(MessageDataInUse(*reused), 4u) << "the next read clears only what this one wrote";
    // Telling a writer its form, as the dispatcher does, leaves Data as it is.
    SetMessageFormat(&reused->MessageIDWord, FormatAscii);
    EXPECT_LE(MessageDataInUse(*reused), 4u);

    // Either reader after the other, on the same record.
    ASSERT_EQ(AsciiReader.Convert(BigLine.data(), BigLine.size(), reused.get()), ResultSuccess);
    ASSERT_EQ(BinaryReader.Convert(SmallFrame.data(), SmallFrame.size(), reused.get()), ResultSuccess);
    ExpectSame(*reused, *fresh, "binary after ASCII");

    auto freshAscii = test::NewMessage();
    ASSERT_EQ(AsciiReader.Convert(SmallLine.data(), SmallLine.size(), freshAscii.get()), ResultSuccess);
    // The other way round: binary BIG, then ASCII SMALL. The result is compared with SMALL read by
    // ASCII into a fresh record.
    ASSERT_EQ(BinaryReader.Convert(BigFrame.data(), BigFrame.size(), reused.get()), ResultSuccess);
    ASSERT_EQ(AsciiReader.Convert(SmallLine.data(), SmallLine.size(), reused.get()), ResultSuccess);
    ExpectSame(*reused, *freshAscii, "ASCII after binary");
}

TEST_F(DataInUse, ARecordSomethingElseWroteIsClearedWhole) {
    auto fresh = test::NewMessage();
    ASSERT_EQ(BinaryReader.Convert(SmallFrame.data(), SmallFrame.size(), fresh.get()), ResultSuccess);
    auto reused = test::NewMessage();
    ASSERT_EQ(BinaryReader.Convert(SmallFrame.data(), SmallFrame.size(), reused.get()), ResultSuccess);
    // As a transcoder turns the record into another log in place.
    reused->MessageIDWord = 140;
    // A length and a byte far past what the reader wrote make MessageDataInUse report all of Data.
    // The next read must then clear it whole.
    reused->MessageLength = 40001;
    reused->Data[40000] = 0x55;
    EXPECT_EQ(MessageDataInUse(*reused), MaxMessageData);
    ASSERT_EQ(BinaryReader.Convert(SmallFrame.data(), SmallFrame.size(), reused.get()), ResultSuccess);
    ExpectSame(*reused, *fresh, "binary");
    // Sequence is changed as well, and a byte is written further on at 45000. After the ASCII read
    // that byte must be zero.
    reused->Sequence = 4;
    reused->Data[45000] = 0x55;
    ASSERT_EQ(AsciiReader.Convert(SmallLine.data(), SmallLine.size(), reused.get()), ResultSuccess);
    EXPECT_EQ(reused->Data[45000], 0);
}

TEST_F(DataInUse, AFilledRecordClearsWhole) {
    auto record = test::NewMessage();
    ASSERT_EQ(AsciiReader.Convert(BigLine.data(), BigLine.size(), record.get()), ResultSuccess);
    // Every byte of the IOMessage, header fields included, must be zero afterwards.
    ClearFilledMessage(*record);
    const auto *bytes = reinterpret_cast<const unsigned char *>(record.get());
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < sizeof(IOMessage); ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    // And the same for a record no reader filled.
    auto other = test::NewMessage();
    // Here the last Data byte and the id word were set by hand, not by a reader, and both must
    // still be cleared.
    other->Data[MaxMessageData - 1] = 1;
    other->MessageIDWord = 3;
    ClearFilledMessage(*other);
    EXPECT_EQ(other->Data[MaxMessageData - 1], 0);
    EXPECT_EQ(other->MessageIDWord, 0u);
}

// A made record is not cleared by writing it, so it must come zero even where a freed record
// of the same size was written all over: the storage is taken zeroed, not merely allocated.
TEST(MadeRecords, ComeZeroWhereAFreedRecordWasWritten) {
    for (int round = 0; round < 4; ++round) {
        auto dirty = MakeClearedMessage();
        // The whole record is filled with 0xA5, so storage reused by the next MakeClearedMessage
        // would show it.
        std::memset(static_cast<void *>(dirty.get()), 0xA5, sizeof(IOMessage));
        // Kept: a store just before the free would otherwise be dropped as dead.
        asm volatile("" : : "r"(dirty.get()) : "memory");
        dirty.reset();
        // Made right after the free, so the allocator may hand back the same block. Four rounds
        // give it more chances to do so.
        auto record = MakeClearedMessage();
        const auto *bytes = reinterpret_cast<const unsigned char *>(record.get());
        std::size_t nonZero = 0;
        for (std::size_t i = 0; i < sizeof(IOMessage); ++i) nonZero += bytes[i] != 0;
        ASSERT_EQ(nonZero, 0u) << "round " << round;
        // A made record also starts with nothing in use.
        EXPECT_EQ(MessageDataInUse(*record), 0u);
    }
}

// Fixed fields are moved as the runs learnt from the first walk; every later frame must give
// what a walk field by field gives.
class FixedRuns : public testing::Test {
protected:
    // INNER's members take 9 bytes, but a frame gives them 12, with three padding bytes after a.
    // ROW also has padding in frames, while CELL's 20 bytes have none.
    void SetUp() override {
        Definitions = test::DefinitionsFixture::FromText(std::string(TimeStatus) + R"(
enum 300 COLOUR "Test colours"
  0 RED
  1 GREEN
class INNER "Members that leave part of their room"
  field a u8  "%d"
  field b u32 "%lu"
  field c u8  "%d"
  field d u8  "%d"
  field e u16 "%hu"
class ROW "A record holding a record"
  field x  u32 "%lu"
  record in INNER
  field y  u16 "%hu"
  field z  f64 "%.3lf"
class CELL "Back to back in frames and in Data"
  field prn u16 "%hu"
  field fr  u16 "%hu"
  field psr f64 "%.3lf"
  field cn  f32 "%.1f"
  field hue enum COLOUR
log 160 PADDED "Fixed fields with padding between them"
  field a  u32 "%lu"
  record in INNER
  field f  u8  "%d"
  field b  u32 "%lu"
  field c  f64 "%.3lf"
  field d  u8[3] "%d"
  field e  u32 "%lu"
  array rows[3] ROW
  array cells[4] CELL
log 161 FLAT "Fixed fields only"
  field a  u32 "%lu"
  record in INNER
  field b  f64 "%.3lf"
log 162 SMALL "One number"
  field v  u32 "%lu"
)");
        // Records of INNER keep two bytes more than their members take, so what follows them
        // lies elsewhere in Data than in frames, with padding of other lengths.
        EXPECT_EQ(sqlite3_exec(Definitions->Session().Raw(), "UPDATE Translate SET Length = 14 WHERE ElementType = 5",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }

    // A PADDED body with rows and cells records; every padding byte of the frame is 0xEE. A
    // record's members take less than its room, so what follows lies elsewhere in Data.
    static std::vector<std::uint8_t> PaddedBody(std::uint32_t rows, std::uint32_t cells) {
        // Frame offsets of the body: a at 0, INNER 4 to 15, f at 16, padding 17 to 19, b at 20, c
        // at 24, d 32 to 34, padding at 35, e at 36, and the row count at 40. The 28-byte rows
        // start at 44, followed by the cell count and the 20-byte cells.
        Body b;
        b.U32(7).U8(1).U8(0xEE).U8(0xEE).U8(0xEE).U32(400000).U8(3).U8(4).U16(5);
        b.U8(9).U8(0xEE).U8(0xEE).U8(0xEE).U32(65000).F64(-2.5).U8(1).U8(2).U8(3).U8(0xEE).U32(99).U32(rows);
        for (std::uint32_t k = 0; k < rows; ++k) {
            // A ROW is x, then INNER with its three padding bytes, then y, two padding bytes and
            // z.
            b.U32(k + 1).U8(5).U8(0xEE).U8(0xEE).U8(0xEE).U32(k * 1000).U8(6).U8(7).U16(8);
            b.U16(k + 2).U8(0xEE).U8(0xEE).F64(k + 0.1);
        }
        b.U32(cells);
        // hue alternates 0 and 1, the two COLOUR values.
        for (std::uint32_t k = 0; k < cells; ++k) b.U16(k + 10).U16(k).F64(20000000.5 + k).F32(45.5f).U32(k % 2);
        return b.Bytes;
    }
    static std::vector<std::uint8_t> FrameOf(const std::vector<std::uint8_t> &body) { return LongFrame({160}, body); }

    std::unique_ptr<test::DefinitionsFixture> Definitions;
};

TEST_F(FixedRuns, LearntRunsReadAndWriteAsTheFieldWalk) {
    BinarytoIOMessageClass learnt;
    IOMessagetoBinaryClass learntWriter;
    // The learnt reader and writer are kept across all counts, from full arrays to empty and back.
    // Each case builds a new field-by-field reader as the reference.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> counts = {{3, 4}, {0, 0}, {1, 2},
                                                                         {3, 4}, {2, 0}, {0, 4}};
    for (const auto &[rows, cells] : counts) {
        const std::string what = std::to_string(rows) + " rows, " + std::to_string(cells) + " cells";
        const auto frame = FrameOf(PaddedBody(rows, cells));
        BinarytoIOMessageClass fieldByField;
        auto expected = test::NewMessage();
        ASSERT_EQ(fieldByField.Convert(frame.data(), frame.size(), expected.get()), ResultSuccess) << what;
        // Read twice into a record that is only cleared as the dispatcher clears it.
        auto record = test::NewMessage();
        for (int pass = 0; pass < 2; ++pass) {
            ClearFilledMessage(*record);
            // learnt comes back to this frame after other counts. Header fields and every Data
            // byte must match the fresh reader's.
            ASSERT_EQ(learnt.Convert(frame.data(), frame.size(), record.get()), ResultSuccess) << what;
            ExpectSame(*record, *expected, what);
        }
        IOMessagetoBinaryClass freshWriter;
        const auto written = Frame(freshWriter, *expected);
        ASSERT_FALSE(written.empty()) << what;
        // The writer kept across cases must produce, on both passes, the same frame a fresh writer
        // makes.
        for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(Frame(learntWriter, *record), written) << what;
        // Padding that lines up in frame and Data comes back as it came; the rest is zero.
        EXPECT_EQ(written.size(), frame.size()) << what;
        // Offsets count from the end of the 28-byte header. 5 to 7 is the padding inside the first
        // INNER, 17 to 19 follows f, 35 follows d, and 62 to 63 follows y in the first row, which
        // starts at 44.
        const auto at = [&](std::size_t offset, std::size_t count) {
            return std::vector<std::uint8_t>(written.begin() + 28 + static_cast<std::ptrdiff_t>(offset),
                                             written.begin() + 28 + static_cast<std::ptrdiff_t>(offset + count));
        };
        EXPECT_EQ(at(5, 3), std::vector<std::uint8_t>(3, 0xEE)) << what;
        EXPECT_EQ(at(17, 3), std::vector<std::uint8_t>(3, 0)) << what;
        EXPECT_EQ(at(35, 1), std::vector<std::uint8_t>(1, 0xEE)) << what;
        if (rows > 0) {
            EXPECT_EQ(at(44 + 18, 2), std::vector<std::uint8_t>(2, 0)) << what;
        }
    }
}

TEST_F(FixedRuns, LearntTextRunsPrintAsTheFieldWalk) {
    IOMessagetoASCIIClass learnt;
    BinarytoIOMessageClass reader;
    // Both ASCII forms are checked with the same learnt writer.
    for (const std::uint32_t format : {FormatAscii, FormatAbbreviated}) {
        for (const auto &[rows, cells] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 4}, {1, 2}}) {
            const auto frame = FrameOf(PaddedBody(rows, cells));
            auto record = test::NewMessage();
            ASSERT_EQ(reader.Convert(frame.data(), frame.size(), record.get()), ResultSuccess);
            // Bodies that end anywhere, the whole one first: fields past the end are not printed.
            for (std::uint32_t length = record->MessageLength + 1; length-- > 0;) {
                const std::string what = std::to_string(rows) + " rows, " + std::to_string(cells) + " cells, " +
                                         std::to_string(length) + " bytes, format " + std::to_string(format);
                record->MessageLength = length;
                SetMessageFormat(&record->MessageIDWord, format);
                // On failure the text is empty, so failing results are compared as well.
                auto print = [&](IOMessagetoASCIIClass &writer, int &result) {
                    std::vector<char> out(100000);
                    writer.Reset();
                    result = writer.Convert(record.get(), out.data(), out.size());
                    return std::string(out.data(),
                                       result == ResultSuccess ? static_cast<std::size_t>(writer.OutputLength) : 0);
                };
                // A new writer for each length serves as the field walk. learnt is kept across
                // lengths, formats and bodies.
                IOMessagetoASCIIClass fieldByField;
                int expectedResult = 0;
                const std::string expected = print(fieldByField, expectedResult);
                for (int pass = 0; pass < 2; ++pass) {
                    int result = 0;
                    EXPECT_EQ(print(learnt, result), expected) << what;
                    EXPECT_EQ(result, expectedResult) << what;
                }
            }
        }
    }
}

TEST_F(FixedRuns, LearntScanRunsReadAsTheFieldWalk) {
    BinarytoIOMessageClass binaryReader;
    IOMessagetoASCIIClass writer;
    ASCIItoIOMessageClass learnt;
    const auto frame = FrameOf(PaddedBody(3, 4));
    auto record = test::NewMessage();
    ASSERT_EQ(binaryReader.Convert(frame.data(), frame.size(), record.get()), ResultSuccess);
    const std::string line = Print(writer, *record);
    ASSERT_FALSE(line.empty());
    // The whole line first, then lines that end after each field, with their CRC made again.
    const std::string content = line.substr(1, line.find('*') - 1);
    std::vector<std::string> lines = {line};
    for (std::size_t comma = content.find(';'); comma != std::string::npos; comma = content.find(',', comma + 1))
        lines.push_back(AsciiLine(content.substr(0, comma)));
    for (const std::string &text : lines) {
        ASCIItoIOMessageClass fieldByField;
        auto expected = test::NewMessage();
        // The field walk's result, failure included, sets the expectation. The records are
        // compared only when IsDecoded holds for it.
        const int expectedResult = fieldByField.Convert(text.data(), text.size(), expected.get());
        for (int pass = 0; pass < 2; ++pass) {
            auto read = test::NewMessage();
            // Reset runs before each line, but the same object is used for every line and pass.
            learnt.Reset();
            EXPECT_EQ(learnt.Convert(text.data(), text.size(), read.get()), expectedResult) << text;
            if (IsDecoded(expectedResult)) ExpectSame(*read, *expected, text);
        }
    }
}

TEST_F(FixedRuns, ARecordReadAgainHoldsOnlyTheNewMessage) {
    Body flat;
    // FLAT is a, then INNER with its three padding bytes, then b.
    flat.U32(1).U8(2).U8(0xEE).U8(0xEE).U8(0xEE).U32(3).U8(4).U8(5).U16(6).F64(7.125);
    // clang-format off
    const std::vector<std::vector<std::uint8_t>> frames = {
        FrameOf(PaddedBody(3, 4)), LongFrame({161}, flat.Bytes), LongFrame({162}, Body().U32(8).Bytes),
        LongFrame({161}, flat.Bytes), FrameOf(PaddedBody(0, 0)), LongFrame({161}, flat.Bytes),
        FrameOf(PaddedBody(1, 2)), LongFrame({162}, Body().U32(9).Bytes)};
    BinarytoIOMessageClass learnt;
    auto record = test::NewMessage();
    // Ids 160, 161 and 162 interleave, with 160 at different counts. The whole list runs twice, so
    // each id comes back after the others.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            BinarytoIOMessageClass fieldByField;
            auto expected = test::NewMessage();
            ASSERT_EQ(fieldByField.Convert(frames[i].data(), frames[i].size(), expected.get()), ResultSuccess) << i;
            ClearFilledMessage(*record);
            ASSERT_EQ(learnt.Convert(frames[i].data(), frames[i].size(), record.get()), ResultSuccess) << i;
            ExpectSame(*record, *expected, "frame " + std::to_string(i) + " of pass " + std::to_string(pass));
        }
    }
    // clang-format on
}

TEST_F(FixedRuns, ShortBodiesFailAsTheFieldWalkFails) {
    BinarytoIOMessageClass learnt;
    const auto full = PaddedBody(3, 4);
    const auto fullFrame = FrameOf(full);
    auto record = test::NewMessage();
    ASSERT_EQ(learnt.Convert(fullFrame.data(), fullFrame.size(), record.get()), ResultSuccess);
    // Bodies cut by 1 up to all but one byte must fail. The learnt reader must leave its record as
    // the field walk left its own.
    for (std::size_t cut = 1; cut < full.size(); ++cut) {
        const auto frame =
            FrameOf(std::vector<std::uint8_t>(full.begin(), full.end() - static_cast<std::ptrdiff_t>(cut)));
        BinarytoIOMessageClass fieldByField;
        auto expected = test::NewMessage();
        const int result = fieldByField.Convert(frame.data(), frame.size(), expected.get());
        // Cleared before each read because the record first held the full body.
        ClearMessage(*record);
        EXPECT_EQ(learnt.Convert(frame.data(), frame.size(), record.get()), result) << cut;
        EXPECT_EQ(result, ResultFailure) << cut;
        ExpectSame(*record, *expected, "cut " + std::to_string(cut));
    }
}

TEST_F(FixedRuns, WritesThatDoNotFitFailWithoutPassingTheBuffer) {
    const auto frame = FrameOf(PaddedBody(3, 4));
    BinarytoIOMessageClass reader;
    auto record = test::NewMessage();
    ASSERT_EQ(reader.Convert(frame.data(), frame.size(), record.get()), ResultSuccess);
    IOMessagetoBinaryClass writer;
    // The loop below calls Convert directly, without going through Frame.
    SetMessageFormat(&record->MessageIDWord, FormatBinary);
    ASSERT_EQ(Frame(writer, *record).size(), frame.size());
    for (std::size_t capacity = 0; capacity < frame.size(); ++capacity) {
        // Eight guard bytes of 0x5C lie past the capacity. For every capacity short of the frame,
        // a failed write must leave every byte from capacity on untouched.
        std::vector<std::uint8_t> out(capacity + 8, 0x5C);
        writer.Reset();
        EXPECT_EQ(writer.Convert(record.get(), out.data(), capacity), ResultFailure) << capacity;
        for (std::size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5C) << capacity;
    }
}

TEST(SmallArraySizes, ACountAboveASmallArraySizeFails) {
    // The count of a variable array of at most 5 values, given as 7 with seven values.
    const auto definitions = test::CodecDefinitions();
    ASCIItoIOMessageClass reader;
    auto record = test::NewMessage();
    const std::string header = "COM1,3,81.0,FINESTEERING,1687,419192.035,004c0000,0000,3681;";
    // Builds a whole ALLTYPES line around the small array's values, count first, with fixed fields
    // before and after.
    auto line = [&](const std::string &values) {
        return AsciiLine("ALLTYPESA," + header +
                         "7,-2,65000,-2,4000000000,-5,004c0020,1.500,-2.250000,TRUE,BLUE,\"ABCDEFG\",\"hello\",1.005,"
                         "200,9a,250,0,12.500,1000000000.0,1,2,3," +
                         values + ",ABCDEF12,deadbeef,A\\\\\\x0a,2,5,1,0,20000000.125,6,0,0,-3.500,9,GREEN");
    };
    // Five values within the size are read. Seven fail even though all seven are given, because
    // the count exceeds the size.
    const std::string five = line("5,1,2,3,4,5");
    EXPECT_EQ(reader.Convert(five.data(), five.size(), record.get()), ResultSuccess);
    const std::string seven = line("7,1,2,3,4,5,6,7");
    EXPECT_EQ(reader.Convert(seven.data(), seven.size(), record.get()), ResultFailure);
}

}  // namespace
}  // namespace melvane
