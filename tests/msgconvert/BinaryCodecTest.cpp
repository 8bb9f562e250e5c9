/*
 * Tests the binary codec pair. The reader turns receiver frames (28-byte long headers, short
 * headers, and frames nested in another frame's body) into an IOMessage, and the writer builds
 * frames from a record. The fixture resets the definitions in SetUp and shares one Record. Read
 * clears it and resets the reader, and Write stamps the binary format and cuts its output to
 * OutputLength, or to nothing on failure. The ALLTYPES body is the round-trip baseline. Other
 * tests change header bytes, port codes and lengths to bring out each result code, and check that
 * the writer never writes past its capacity.
 */
#include <gtest/gtest.h>

#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/IOMessagetoBinary.h"
#include "common/scaf/Scaf.h"
#include "database/MessageDef.h"
#include "tests/msgconvert/CodecDefinitions.h"

namespace melvane {
namespace {

// XOR of every byte. A frame whose checksum byte balances the rest gives 0.
std::uint8_t ChecksumXor(const std::vector<std::uint8_t> &bytes) {
    std::uint8_t x = 0;
    for (auto b : bytes) x = static_cast<std::uint8_t>(x ^ b);
    return x;
}

using test::Body;
using test::LongFrame;
using test::LongHeaderFields;

// The ALLTYPES body as the receiver lays it out: each field on its own alignment, strings
// padded to four bytes, arrays holding only their count of elements.
std::vector<std::uint8_t> AllTypesBody() {
    // Frame offsets differ from record offsets. "hello" and its NUL take six bytes, padded to
    // eight, so the next field is at 56 in the frame but at 68 in the record, which keeps 20 bytes
    // for the string.
    Body b;
    // The U8 0xFE is the signed byte -2, and Pad(4) moves the first 32-bit field from offset 6 to
    // 8.
    b.U8(7).U8(0xFE).U16(65000).U16(0xFFFE).Pad(4).U32(4000000000u).U32(0xFFFFFFFB).U32(0x004c0020);
    b.F32(1.5f).F64(-2.25).U32(1).U32(5);
    b.Text("ABCDEFG").U8(0);
    b.Text("hello").U8(0).Pad(4);
    b.U32(1005).U8(200).U8(0x9A).U8(250).U8(0);
    b.F32(12.5f).F64(1e9).U16(1).U16(2).U16(3).Pad(4);
    // Count 2 of a variable array, then only its two elements. The frame holds no room for the
    // rest.
    b.U32(2).U32(0xFFFFFFFF).U32(7);
    b.U32(0xABCDEF12).U8(0xDE).U8(0xAD).U8(0xBE).U8(0xEF).U8('A').U8('\\').U8('\n').Pad(4);
    b.U32(2).U16(5).U8(1).U8(0).F64(20000000.125).U16(6).U8(0).U8(0).F64(-3.5);
    b.Pad(4).U32(9).U32(1);
    return b.Bytes;
}

// Shares one reader, writer and record across the Read and Write helpers, and Definitions holds
// the message tables the codecs look up.
class BinaryCodec : public testing::Test {
protected:
    void SetUp() override { Definitions = test::CodecDefinitions(); }
    std::unique_ptr<test::DefinitionsFixture> Definitions;
    BinarytoIOMessageClass Reader;
    IOMessagetoBinaryClass Writer;
    std::unique_ptr<IOMessage> Record = test::NewMessage();

    int Read(const std::vector<std::uint8_t> &frame) {
        ClearMessage(*Record);
        Reader.Reset();
        return Reader.Convert(frame.data(), frame.size(), Record.get());
    }
    // Resizing to zero on failure lets tests compare with an empty vector or ignore the frame.
    std::vector<std::uint8_t> Write(int *result = nullptr, std::size_t capacity = 60000) {
        std::vector<std::uint8_t> out(capacity);
        Writer.Reset();
        SetMessageFormat(&Record->MessageIDWord, FormatBinary);
        const int r = Writer.Convert(Record.get(), out.data(), out.size());
        if (result != nullptr) *result = r;
        out.resize(r == ResultSuccess ? static_cast<std::size_t>(Writer.OutputLength) : 0);
        return out;
    }
};

TEST_F(BinaryCodec, ReadsEveryFieldKindAndWritesTheSameFrame) {
    LongHeaderFields h;
    h.Id = 100;
    h.Sequence = 3;
    h.Idle = 162;
    h.ReceiverStatus = 0x004c0000;
    h.Version = 3681;
    const auto frame = LongFrame(h, AllTypesBody());
    ASSERT_EQ(Read(frame), ResultSuccess);
    // The default port byte gives port 1. Time status 180, week 1687 and the milliseconds come
    // from LongHeaderFields.
    EXPECT_EQ(Record->Port, 1u);
    EXPECT_EQ(Record->Sequence, 3);
    EXPECT_EQ(Record->IdleTime, 162);
    EXPECT_EQ(Record->TimeStatus, 180u);
    EXPECT_EQ(Record->Week, 1687u);
    EXPECT_EQ(Record->Milliseconds, 419192035u);
    EXPECT_EQ(Record->SoftwareVersion, 3681u);
    // The string keeps its room of 20 bytes in the record, whatever the frame took.
    EXPECT_STREQ(reinterpret_cast<const char *>(Record->Data + 48), "hello");
    EXPECT_EQ(ReadU32(Record->Data + 68), 1005u);
    // The variable array keeps room for its five elements.
    EXPECT_EQ(ReadU32(Record->Data + 96), 2u);
    // 96 + 4 + 5 × 4 = 120: the count, then room for five elements, then the next field.
    EXPECT_EQ(ReadU32(Record->Data + 120), 0xABCDEF12u);
    EXPECT_EQ(Write(), frame);
    // One conversion each way, so each GoodCount is 1.
    EXPECT_EQ(Reader.GoodCount, 1u);
    EXPECT_EQ(Writer.GoodCount, 1u);
}

TEST_F(BinaryCodec, ResultCodesOfTheReader) {
    const auto body = Body().U32(1).Bytes;
    struct Case {
        const char *Name;
        std::vector<std::uint8_t> Frame;
        int Result;
    };
    std::vector<Case> cases;
    {
        LongHeaderFields h;
        h.Id = 115;
        h.Type = 0x80;  // a response: nothing else is looked at
        auto f = LongFrame(h, body);
        // A bad sync byte and a flipped CRC are both ignored for a response.
        f[0] = 0;
        f.back() ^= 1;
        cases.push_back({"response", f, ResultResponse});
    }
    {
        LongHeaderFields h;
        h.Id = 115;
        auto f = LongFrame(h, body);
        // One flipped header byte is enough to make the CRC disagree.
        f[10] ^= 1;
        cases.push_back({"crc", f, ResultChecksum});
    }
    {
        LongHeaderFields h;
        h.Id = 102;
        cases.push_back({"unsupported", LongFrame(h, body), ResultNotSupported});
        h.Id = 999;
        cases.push_back({"undefined", LongFrame(h, body), ResultNotDefined});
        h.Id = 107;
        cases.push_back({"correction carrier whose body holds no frame", LongFrame(h, body), ResultFailure});
        h.Id = 115;
        // Port byte 0x05 is code 0 and 0x80 is code 4. Both fail; 0x20 is restored below.
        h.Port = 0x05;
        cases.push_back({"port code 0", LongFrame(h, body), ResultFailure});
        h.Port = 0x80;
        cases.push_back({"port code 4", LongFrame(h, body), ResultFailure});
        h.Port = 0x20;
        cases.push_back({"body longer than the fields", LongFrame(h, Body().U32(1).U8(1).Bytes), ResultFailure});
        cases.push_back({"body shorter than a field", LongFrame(h, Body().U16(1).Bytes), ResultFailure});
        auto f = LongFrame(h, body);
        // The header length byte at offset 3 no longer says 28.
        f[3] = 27;
        cases.push_back({"header length byte", f, ResultFailure});
        auto cut = LongFrame(h, body);
        cut.pop_back();
        cases.push_back({"frame cut before its CRC ends", cut, ResultFailure});
        cases.push_back({"a few bytes", {0xAA, 0x44, 0x12}, ResultFailure});
        cases.push_back({"nothing", {}, ResultFailure});
        h.Id = 110;
        // Id 110 has no fields: an empty body passes and four bytes fail.
        cases.push_back({"no fields, empty body", LongFrame(h, {}), ResultSuccess});
        cases.push_back({"no fields, a body", LongFrame(h, body), ResultFailure});
    }
    for (const auto &c : cases) EXPECT_EQ(Read(c.Frame), c.Result) << c.Name;
}

TEST_F(BinaryCodec, PortBytes) {
    const struct {
        std::uint8_t Byte;
        std::uint32_t Port, Virtual;
    } cases[] = {{0x25, 1, 5}, {0x10, 6, 0}, {0x0C, 6, 0}, {0xE0, 7, 0}, {0xA3, 5, 3}, {0x48, 2, 8}};
    for (const auto &c : cases) {
        LongHeaderFields h;
        h.Id = 115;
        h.Port = c.Byte;
        ASSERT_EQ(Read(LongFrame(h, Body().U32(1).Bytes)), ResultSuccess) << int(c.Byte);
        EXPECT_EQ(Record->Port, c.Port) << int(c.Byte);
        EXPECT_EQ(Record->VirtualPort, c.Virtual) << int(c.Byte);
    }
    // Writing: codes of 8 and more go out as code 5; code 6 has no byte; virtual ports stop at 31.
    const struct {
        std::uint32_t Port, Virtual;
        int Result;
        std::uint8_t Byte;
    } writes[] = {{16, 2, ResultSuccess, 0xA2}, {2, 2, ResultSuccess, 0x42}, {9, 3, ResultSuccess, 0xA3},
                  {7, 0, ResultSuccess, 0xE0},  {6, 0, ResultFailure, 0},    {1, 32, ResultFailure, 0},
                  {4, 0, ResultFailure, 0}};
    for (const auto &w : writes) {
        ClearMessage(*Record);
        Record->MessageIDWord = 115;
        Record->MessageLength = 4;
        Record->Port = w.Port;
        Record->VirtualPort = w.Virtual;
        int result;
        const auto frame = Write(&result);
        EXPECT_EQ(result, w.Result) << w.Port << "_" << w.Virtual;
        if (result == ResultSuccess) {
            // Byte 7 of the long header is the port byte.
            EXPECT_EQ(frame[7], w.Byte) << w.Port << "_" << w.Virtual;
        }
    }
    // The definition is asked before the port: an id the tables lack says so, whatever its
    // virtual port; a short header carries no port, so its virtual port does not matter.
    ClearMessage(*Record);
    Record->MessageIDWord = 9999;
    Record->MessageLength = 4;
    Record->Port = 1;
    Record->VirtualPort = 40;
    int result;
    Write(&result);
    EXPECT_EQ(result, ResultNotDefined);
    Record->MessageIDWord = 115;
    // Switching to a short header makes virtual port 40 irrelevant.
    Record->Flags = 1;
    Write(&result);
    EXPECT_EQ(result, ResultSuccess);
}

TEST_F(BinaryCodec, ShortHeaders) {
    const auto frame = test::ShortFrame(101, 1687, 1234, Body().U32(77).Bytes);
    ASSERT_EQ(Read(frame), ResultSuccess);
    EXPECT_EQ(Record->Flags, 1u);
    EXPECT_EQ(Record->Port, 1u);
    // The short frame sets Flags and reads as port 1 with time status 20, and the id word gets
    // 0x20000 added.
    EXPECT_EQ(Record->TimeStatus, 20u);
    EXPECT_EQ(Record->MessageIDWord, 101u + 0x20000u);
    EXPECT_EQ(Write(), frame);
    // A carrier id with a short header is not a correction frame: its body is read as usual.
    EXPECT_EQ(Read(test::ShortFrame(107, 1, 2, Body().U32(5).Bytes)), ResultSuccess);
    // Any style is written short when the record came short; a body too long for the length
    // byte is refused.
    ClearMessage(*Record);
    Record->MessageIDWord = 115;
    Record->Flags = 1;
    Record->MessageLength = 4;
    WriteU32(Record->Data, 9);
    const auto shortOut = Write();
    // A 12-byte short header, 4 body bytes and a 4-byte CRC.
    ASSERT_EQ(shortOut.size(), 12u + 4 + 4);
    // Byte 2 is 0x13 in the short header.
    EXPECT_EQ(shortOut[2], 0x13);
    Record->MessageIDWord = 115 | (0x80u << 16);
    // 256 bytes is one more than the length byte can hold.
    Record->MessageLength = 256;
    int result;
    Write(&result);
    EXPECT_EQ(result, ResultFailure);
}

TEST_F(BinaryCodec, VariableArraysStringsAndClassArraysKeepTheirRoom) {
    LongHeaderFields h;
    h.Id = 100;
    ASSERT_EQ(Read(LongFrame(h, AllTypesBody())), ResultSuccess);
    // OBS records are 12 bytes apart, and the array keeps room for four.
    EXPECT_EQ(ReadU32(Record->Data + 132), 2u);
    EXPECT_EQ(ReadU16(Record->Data + 136), 5u);
    EXPECT_EQ(ReadU16(Record->Data + 136 + 12), 6u);
    EXPECT_EQ(ReadU32(Record->Data + 136 + 48), 9u);
    EXPECT_EQ(Record->MessageLength, 136u + 48 + 8);
}

TEST_F(BinaryCodec, WalkFailuresAreFailures) {
    ClearMessage(*Record);
    Record->MessageIDWord = 100;
    // 192 is the full ALLTYPES record length, as computed in the test above.
    Record->MessageLength = 192;
    Record->Port = 1;
    // Six elements against room for five.
    WriteU32(Record->Data + 96, 6);  // more elements than the array holds
    int result;
    Write(&result);
    EXPECT_EQ(result, ResultFailure);
    EXPECT_EQ(Writer.GoodCount, 0u);
    EXPECT_EQ(Writer.ErrorCount, 1u);
    // A string without its NUL in its room cannot be written.
    WriteU32(Record->Data + 96, 0);
    // All 20 bytes of the string room are filled, leaving no NUL to end the string.
    std::memset(Record->Data + 48, 'x', 20);
    Write(&result);
    EXPECT_EQ(result, ResultFailure);
}

TEST_F(BinaryCodec, OutputCapacityIsNeverExceeded) {
    LongHeaderFields h;
    h.Id = 100;
    const auto frame = LongFrame(h, AllTypesBody());
    ASSERT_EQ(Read(frame), ResultSuccess);
    for (std::size_t capacity = 0; capacity < frame.size(); ++capacity) {
        // Eight 0x5C sentinels past capacity show any write beyond it.
        std::vector<std::uint8_t> out(capacity + 8, 0x5C);
        Writer.Reset();
        EXPECT_EQ(Writer.Convert(Record.get(), out.data(), capacity), ResultFailure) << capacity;
        for (std::size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5C) << capacity;
    }
    std::vector<std::uint8_t> exact(frame.size());
    // Exactly the frame's size is enough.
    EXPECT_EQ(Writer.Convert(Record.get(), exact.data(), exact.size()), ResultSuccess);
    EXPECT_EQ(exact, frame);
}

TEST_F(BinaryCodec, DefinitionChecksumOfMessage26ComparesSixteenBits) {
    // A checksum wider than the header's 16-bit field: only its low half can match.
    ASSERT_EQ(MessageDef::Instance()->IsDefined(26), 2);
    // The stored checksum has a high half set, and the header's Reserved field carries only its
    // low 16 bits, 0x1234.
    MessageDef::Instance()->GetRecord(26)->MessageCRC = 0x5A5A1234;
    LongHeaderFields h;
    h.Id = 26;
    h.Reserved = 0x1234;
    const auto frame = LongFrame(h, Body().U32(1).Bytes);
    Reader.Reset();
    // Set after Reset, since the final Convert below shows that a plain Reset leaves this check
    // off.
    Reader.CheckMessageCRC = 1;
    ClearMessage(*Record);
    EXPECT_EQ(Reader.Convert(frame.data(), frame.size(), Record.get()), ResultSuccess);
    h.Reserved = 0x1235;
    const auto wrong = LongFrame(h, Body().U32(1).Bytes);
    Reader.Reset();
    Reader.CheckMessageCRC = 1;
    EXPECT_EQ(Reader.Convert(wrong.data(), wrong.size(), Record.get()), ResultFailure);
    Reader.Reset();
    EXPECT_EQ(Reader.Convert(wrong.data(), wrong.size(), Record.get()), ResultSuccess);
}

TEST_F(BinaryCodec, NestedFramesCarryAnInvertedCRC) {
    LongHeaderFields inner;
    inner.Id = 112;
    inner.Port = 0x20;
    inner.Week = 1687;
    inner.Milliseconds = 419192035;
    inner.TimeStatus = 180;
    // The true argument makes LongFrame invert the inner frame's CRC.
    const auto nested = LongFrame(inner, Body().U32(41).U32(42).U32(1).U32(43).Bytes, true);
    LongHeaderFields outer = inner;
    outer.Id = 104;
    const auto frame = LongFrame(outer, Body().U32(5).Raw(nested).Bytes);
    ASSERT_EQ(Read(frame), ResultSuccess);
    EXPECT_EQ(ReadU32(Record->Data), 5u);
    EXPECT_EQ(ReadU32(Record->Data + 4) & 0xFFFF, 112u);  // OPTIONAL, four fields
    // 16 is the nested body length: four 32-bit fields.
    EXPECT_EQ(ReadU32(Record->Data + 8), 16u);
    EXPECT_EQ(ReadU32(Record->Data + 12), 41u);
    EXPECT_EQ(Write(), frame);
    // The same inner frame with a plain CRC does not pass inside another.
    const auto plain = LongFrame(inner, Body().U32(41).U32(42).U32(1).U32(43).Bytes);
    EXPECT_EQ(Read(LongFrame(outer, Body().U32(5).Raw(plain).Bytes)), ResultFailure);
    // Nor may the inner frame run past the outer body.
    auto cut = nested;
    // Without its last two bytes, the nested frame claims more than the outer body holds.
    cut.resize(cut.size() - 2);
    EXPECT_EQ(Read(LongFrame(outer, Body().U32(5).Raw(cut).Bytes)), ResultFailure);
}

TEST_F(BinaryCodec, WriterRefusals) {
    ClearMessage(*Record);
    Record->Port = 1;
    Record->MessageLength = 4;
    const struct {
        std::uint32_t Word;
        int Result;
        // 107 carries RTCM v2 frames; its encoder refuses this record, whose body is then written
        // field by field.
    } cases[] = {{999, ResultNotDefined}, {102, ResultNotSupported}, {107, ResultSuccess}, {115, ResultSuccess}};
    for (const auto &c : cases) {
        Record->MessageIDWord = c.Word;
        int result;
        Write(&result);
        EXPECT_EQ(result, c.Result) << c.Word;
    }
    Record->MessageIDWord = 115;
    SetMessageFormat(&Record->MessageIDWord, FormatAscii);
    std::uint8_t out[64];
    // A record stamped with the ASCII format makes the binary writer throw instead of returning a
    // code.
    EXPECT_THROW(Writer.Convert(Record.get(), out, sizeof out), ScafException);
    // A response is copied as it is, with a CRC.
    ClearMessage(*Record);
    Record->MessageIDWord = 115 | (0x80u << 16);
    Record->MessageTypeByte = 0x80;
    Record->Port = 1;
    Record->MessageLength = 3;
    std::memcpy(Record->Data, "OK!", 3);
    const auto frame = Write();
    // A 28-byte header, the three copied bytes and a 4-byte CRC.
    ASSERT_EQ(frame.size(), 28u + 3 + 4);
    EXPECT_EQ(std::memcmp(frame.data() + 28, "OK!", 3), 0);
    // Byte 6 is the type byte, kept as 0x80.
    EXPECT_EQ(frame[6], 0x80);
    // Running CRC32 over the frame together with its trailing CRC gives 0, which shows the CRC
    // matches.
    EXPECT_EQ(CRC32::CalculateBlockCRC32(frame.size(), 0, frame.data()), 0u);
}

TEST_F(BinaryCodec, OlderGenerationFramesGetAnXorChecksum) {
    ClearMessage(*Record);
    Record->MessageIDWord = 111;
    Record->MessageLength = 4;
    WriteU32(Record->Data, 0x01020304);
    const auto frame = Write();
    ASSERT_EQ(frame.size(), 16u);
    // Byte 2 is 0x11 in this frame form, and the word at offset 8 holds 16, the frame's size.
    EXPECT_EQ(frame[2], 0x11);
    EXPECT_EQ(ReadU32(frame.data() + 4), 0u);
    EXPECT_EQ(ReadU32(frame.data() + 8), 16u);
    // A checksum byte inside the frame balances the rest, so the XOR of all 16 bytes is 0.
    EXPECT_EQ(ChecksumXor(frame), 0);
}

TEST_F(BinaryCodec, TypeByteOneMarksTheUnderscoreOneVariant) {
    ClearMessage(*Record);
    Record->MessageIDWord = 115;
    Record->MessageTypeByte = 1;
    Record->Port = 1;
    Record->MessageLength = 4;
    const auto frame = Write();
    ASSERT_FALSE(frame.empty());
    // The type byte at offset 6 carries the 1 that marks the "_1" variant.
    EXPECT_EQ(frame[6], 1);
}

}  // namespace
}  // namespace melvane
