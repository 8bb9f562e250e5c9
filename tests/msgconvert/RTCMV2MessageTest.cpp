// RTCM v2 messages with the installed definitions: frames built here with correct parity
// decode to the values they were built from and encode back byte for byte; the worked
// examples of the message layouts; sequence numbers, fill and refusals of the encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "msgconvert/CorrectionConverters.h"
#include "msgconvert/RTCMParity.h"
#include "tests/msgconvert/CorrectionTestSupport.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane {
namespace {

using test::BitWriter;

class RTCMV2Messages : public test::InstalledDefinitionsSuite {
protected:
    void SetUp() override { Record = test::NewMessage(); }

    int Decode(const std::vector<std::uint8_t> &stream) {
        ClearMessage(*Record);
        Record->Port = 1;
        return Decoders.Convert(CorrectionKind::RTCM, stream.data(), stream.size(), Record.get());
    }
    // The frame the writers make of the record under the given id.
    std::vector<std::uint8_t> Encode(std::uint32_t id, std::uint32_t sequence = 0) {
        Record->MessageIDWord = id;
        Encoders.RTCMEncoder.SequenceCounters[Record->Port] = sequence;
        Encoders.RTCMGenerator.LastWord = 0;
        std::vector<std::uint8_t> out(200);
        std::size_t length = 0;
        LastResult = Encoders.Convert(CorrectionKind::RTCM, Record.get(), out.data(), out.size(), length);
        out.resize(length);
        return out;
    }

    std::unique_ptr<IOMessage> Record;
    CorrectionDecoders Decoders;
    CorrectionEncoders Encoders;
    int LastResult = 0;
};

struct RoundTrip {
    const char *What;
    std::uint32_t Type;
    BitWriter Data;
    std::uint32_t DecodedId;
    std::uint32_t CarrierId;  // the id the writers encode under
    std::size_t Length;       // of the decoded record
};

std::vector<RoundTrip> RoundTrips() {
    std::vector<RoundTrip> cases;
    auto add = [&](const char *what, std::uint32_t type, BitWriter data, std::uint32_t decoded, std::uint32_t carrier,
                   std::size_t length) {
        cases.push_back({what, type, std::move(data), decoded, carrier, length});
    };
    BitWriter w;
    // 1 and 9: corrections; one satellite leaves 8 fill bits, two leave 16.
    w = BitWriter();
    w.Put(1, 1).Put(2, 2).Put(17, 5).Signed(-1234, 16).Signed(-5, 8).Put(77, 8).Put(0xAA, 8);
    add("type 1, one satellite", 1, w, 110, 107, 28 + 24);
    w = BitWriter();
    w.Put(0, 1).Put(1, 2).Put(3, 5).Signed(32000, 16).Signed(100, 8).Put(1, 8);
    w.Put(1, 1).Put(3, 2).Put(31, 5).Signed(-32768, 16).Signed(-128, 8).Put(255, 8).Put(0xAAAA, 16);
    add("type 9, two satellites", 9, w, 276, 275, 28 + 2 * 24);
    w = BitWriter();
    w.Signed(123456789, 32).Signed(-98765432, 32).Signed(45678901, 32);
    add("type 3", 3, w, 114, 117, 36);
    // 15: three records of 36 bits, then 1010 in the last byte and a fill byte.
    w = BitWriter();
    for (int k = 0; k < 3; ++k) w.Put(k, 2).Put(1, 1).Put(5 + k, 5).Put(1000 + k, 14).Signed(-100 * k, 14);
    w.Put(0b1010, 4).Put(0xAA, 8);
    add("type 15, fill after half a byte", 15, w, 308, 307, 28 + 3 * 20);
    w = BitWriter();
    for (char c : std::string("HELLO WORLD!")) w.Put(static_cast<std::uint8_t>(c), 8);
    add("type 16", 16, w, 130, 129, 28 + 12);
    w = BitWriter();
    w.Put(1, 2).Put(0, 2).Put(123456, 20);
    for (int k = 0; k < 3; ++k)
        w.Put(0, 1).Put(1, 1).Put(0, 1).Put(10 + k, 5).Put(3, 3).Put(k, 5).Signed(-1000000 * k, 32);
    add("type 18, three satellites", 18, w, 122, 108, 40 + 3 * 28);
    w = BitWriter();
    w.Put(0, 2)
        .Put(0, 2)
        .Put(654321, 20)
        .Put(1, 1)
        .Put(1, 1)
        .Put(1, 1)
        .Put(21, 5)
        .Put(15, 4)
        .Put(7, 4)
        .Put(0xF0000001u, 32);
    add("type 19", 19, w, 121, 109, 40 + 28);
    w = BitWriter();
    w.Put(2, 2).Put(0, 2).Put(1, 20).Put(0, 1).Put(0, 1).Put(1, 1).Put(2, 5).Put(4, 3).Put(9, 5).Put(200, 8).Signed(
        -8000000, 24);
    add("type 20", 20, w, 111, 120, 40 + 32);
    w = BitWriter();
    w.Put(0, 2)
        .Put(0, 2)
        .Put(99, 20)
        .Put(1, 1)
        .Put(0, 1)
        .Put(0, 1)
        .Put(3, 5)
        .Put(1, 1)
        .Put(5, 3)
        .Put(0, 1)
        .Put(2, 3)
        .Put(44, 8)
        .Signed(-30000, 16)
        .Signed(-3, 8);
    add("type 21", 21, w, 112, 119, 40 + 44);
    w = BitWriter();
    w.Signed(-1, 8)
        .Signed(2, 8)
        .Signed(-128, 8)
        .Put(0, 5)
        .Put(1, 1)
        .Put(262143, 18)
        .Signed(4, 8)
        .Signed(-5, 8)
        .Signed(6, 8);
    add("type 22", 22, w, 113, 118, 60);
    // 59 'N': two records of 58 bits leave 1010 in the last byte.
    w = BitWriter();
    w.Put('N', 8).Signed(-7, 32).Signed(-16, 5).Put(5, 3);
    w.Put(12, 6).Put(2, 2).Put(0x3FFFFFF, 26).Signed(-1, 24).Put(13, 6).Put(1, 2).Put(12345, 26).Signed(8388607, 24);
    w.Put(0b1010, 4);
    add("type 59 N, two records", 59, w, 115, 116, 44 + 2 * 16);
    w = BitWriter();
    w.Put('A', 8).Put(1, 8).Put(2, 8).Put(3, 5).Put(1, 1).Put(2, 2).Put(0xDEADBEEFu, 32);
    w.Put(200, 8).Put(9, 4).Put(1, 1).Put(0, 1).Signed(-512, 10).Signed(1023, 11).Signed(511, 10).Signed(-1024, 11);
    add("type 59 A", 59, w, 661, 661, 52 + 4 + 32);
    // 23: the texts carry their counts; 0xAA fills the last word.
    w = BitWriter();
    w.Put(0, 1).Put(1, 1).Put(1, 1).Put(4, 5);
    for (char c : std::string("ANT1")) w.Put(static_cast<std::uint8_t>(c), 8);
    w.Put(3, 8).Put(0, 3).Put(7, 5);
    for (char c : std::string("SN12345")) w.Put(static_cast<std::uint8_t>(c), 8);
    w.Put(0xAA, 8);
    add("type 23", 23, w, 666, 666, 115);
    w = BitWriter();
    w.Signed(112345678901, 38)
        .Put(1, 2)
        .Signed(-45678901234, 38)
        .Put(0, 2)
        .Signed(37654321098, 38)
        .Put(1, 1)
        .Put(1, 1)
        .Put(123456, 18)
        .Put(0, 6);
    add("type 24", 24, w, 668, 668, 72);
    return cases;
}

TEST_F(RTCMV2Messages, BuiltFramesDecodeAndEncodeBackByteForByte) {
    for (const RoundTrip &c : RoundTrips()) {
        SCOPED_TRACE(c.What);
        const auto stream = test::RTCMStream(c.Type, 321, 4567, 5, 2, c.Data);
        ASSERT_EQ(Decode(stream), ResultSuccess);
        EXPECT_EQ(Record->MessageIDWord, c.DecodedId);
        EXPECT_EQ(Record->SourceFormat, SourceRTCM);
        EXPECT_EQ(Record->StationID, 321u);
        EXPECT_EQ(Record->MessageLength, c.Length);
        // The header fields are the first six.
        EXPECT_EQ(test::U32At(*Record, 0), c.Type);
        EXPECT_EQ(test::U32At(*Record, 4), 321u);
        EXPECT_EQ(test::U32At(*Record, 8), 4567u);
        EXPECT_EQ(test::U32At(*Record, 12), 5u);
        EXPECT_EQ(test::U32At(*Record, 16), c.Data.BitCount() / 24);
        EXPECT_EQ(test::U32At(*Record, 20), 2u);
        EXPECT_EQ(Encode(c.CarrierId, 5), stream);
        EXPECT_EQ(LastResult, ResultSuccess);
    }
}

const BitWriter &DataOf(const std::vector<RoundTrip> &cases, const std::string &what) {
    for (const RoundTrip &c : cases)
        if (c.What == what) return c.Data;
    throw std::logic_error("no case " + what);
}

TEST_F(RTCMV2Messages, DecodedValuesOfTheWorkedExamples) {
    const auto cases = RoundTrips();
    // Type 1 with header length 2: one record and 8 fill bits.
    ASSERT_EQ(Decode(test::RTCMStream(1, 1, 0, 0, 0, DataOf(cases, "type 1, one satellite"))), ResultSuccess);
    EXPECT_EQ(Decoders.RTCMDecoder.FillBits, 8u);
    EXPECT_EQ(test::U32At(*Record, 24), 1u);
    const std::uint32_t first[] = {1, 2, 17};
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(test::U32At(*Record, 28 + 4 * k), first[k]);
    EXPECT_EQ(test::I32At(*Record, 40), -1234);
    EXPECT_EQ(test::I32At(*Record, 44), -5);
    EXPECT_EQ(test::U32At(*Record, 48), 77u);

    // Type 59 'N' with two records: 4 fill bits.
    ASSERT_EQ(Decode(test::RTCMStream(59, 1, 0, 0, 0, DataOf(cases, "type 59 N, two records"))), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 115u);
    EXPECT_EQ(Decoders.RTCMDecoder.FillBits, 4u);
    EXPECT_EQ(test::U32At(*Record, 40), 2u);
    EXPECT_EQ(test::I32At(*Record, 28), -7);
    EXPECT_EQ(test::I32At(*Record, 32), -16);
    EXPECT_EQ(test::I32At(*Record, 44 + 12), -1);
    EXPECT_EQ(test::I32At(*Record, 44 + 16 + 12), 8388607);

    // Type 23: each text's count from the frame, the rest of its room filled with 65.
    ASSERT_EQ(Decode(test::RTCMStream(23, 1, 0, 0, 0, DataOf(cases, "type 23"))), ResultSuccess);
    EXPECT_EQ(test::U32At(*Record, 36), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(Record->Data + 40), 4), "ANT1");
    EXPECT_EQ(Record->Data[44], 65);
    EXPECT_EQ(Record->Data[70], 65);
    EXPECT_EQ(test::U32At(*Record, 72), 3u);
    EXPECT_EQ(test::U32At(*Record, 80), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(Record->Data + 84), 7), "SN12345");

    // Type 24: fields of 38 bits as whole numbers.
    ASSERT_EQ(Decode(test::RTCMStream(24, 1, 0, 0, 0, DataOf(cases, "type 24"))), ResultSuccess);
    EXPECT_EQ(test::F64At(*Record, 24), 112345678901.0);
    EXPECT_EQ(test::F64At(*Record, 36), -45678901234.0);
    EXPECT_EQ(test::F64At(*Record, 48), 37654321098.0);
}

TEST_F(RTCMV2Messages, RefusedFrames) {
    BitWriter halfRecord;
    halfRecord.Put(0, 24);
    for (int k = 0; k < 3; ++k) halfRecord.Put(0, 24);
    EXPECT_EQ(Decode(test::RTCMStream(18, 1, 0, 0, 0, halfRecord)), ResultFailure) << "1.5 records of type 18";

    BitWriter word;
    word.Put(0x123456, 24);
    EXPECT_EQ(Decode(test::RTCMStream(2, 1, 0, 0, 0, word)), ResultFailure) << "no layout for type 2";

    BitWriter other;
    other.Put('X', 8).Put(0, 40);
    EXPECT_EQ(Decode(test::RTCMStream(59, 1, 0, 0, 0, other)), ResultFailure) << "type 59 of neither variant";

    BitWriter shortXYZ;
    shortXYZ.Put(0, 48);
    EXPECT_EQ(Decode(test::RTCMStream(3, 1, 0, 0, 0, shortXYZ)), ResultFailure)
        << "type 3 without its third coordinate";
}

TEST_F(RTCMV2Messages, EncoderFillTypeSequenceAndRefusals) {
    // One satellite of type 1: 11 bytes, one fill byte 0xAA, two data words.
    ClearMessage(*Record);
    Record->Port = 1;
    test::PutU32(*Record, 0, 9);  // the type comes from the table, not from the record
    test::PutU32(*Record, 24, 1);
    test::PutU32(*Record, 36, 3);
    Record->MessageLength = 52;
    Record->MessageIDWord = 107;
    std::uint8_t image[RTCMImageSize];
    IOMessagetoRTCMClass &encoder = Encoders.RTCMEncoder;
    ASSERT_EQ(encoder.Convert(Record.get(), image, sizeof image), ResultSuccess);
    EXPECT_EQ(encoder.OutputLength, 12);
    EXPECT_EQ(image[0], 0x66);
    EXPECT_EQ(image[11], 0xAA);
    EXPECT_EQ(encoder.Header.MessageType, 1u);
    EXPECT_EQ(encoder.Header.Length, 2u);
    EXPECT_EQ(image[1] >> 2, 1) << "type 1 in the image";

    // Type 3 for id 117; the sequence counts per port: 0, 1 on port 1, then 0 on port 2.
    ClearMessage(*Record);
    Record->MessageIDWord = 117;
    Record->MessageLength = 36;
    encoder.SequenceCounters[1] = 0;
    encoder.SequenceCounters[2] = 0;
    const std::uint32_t ports[] = {1, 1, 2};
    const std::uint32_t expected[] = {0, 1, 0};
    for (int k = 0; k < 3; ++k) {
        Record->Port = ports[k];
        ASSERT_EQ(encoder.Convert(Record.get(), image, sizeof image), ResultSuccess);
        EXPECT_EQ(encoder.Header.MessageType, 3u);
        EXPECT_EQ(encoder.Header.Sequence, expected[k]) << k;
        EXPECT_EQ(image[4] & 7, static_cast<int>(expected[k])) << "sequence in the image";
    }

    // Refusals: an id no layout has, a port beyond the counters, a body that ends inside a
    // field (the sequence does not advance), and an image longer than 31 data words.
    Record->Port = 1;
    Record->MessageIDWord = 42;
    EXPECT_EQ(encoder.Convert(Record.get(), image, sizeof image), ResultNotDefined);
    Record->MessageIDWord = 117;
    Record->Port = RTCMPortCount;
    EXPECT_EQ(encoder.Convert(Record.get(), image, sizeof image), ResultFailure);
    Record->Port = 1;
    Record->MessageLength = 34;
    const std::uint32_t before = encoder.SequenceCounters[1];
    EXPECT_EQ(encoder.Convert(Record.get(), image, sizeof image), ResultFailure);
    EXPECT_EQ(encoder.SequenceCounters[1], before);
    ClearMessage(*Record);
    Record->Port = 1;
    Record->MessageIDWord = 129;
    test::PutU32(*Record, 24, 93);
    Record->MessageLength = 28 + 93;
    EXPECT_EQ(encoder.Convert(Record.get(), image, sizeof image), ResultSuccess) << "93 characters fill 31 words";
    Record->MessageIDWord = 107;
    test::PutU32(*Record, 24, 18);
    Record->MessageLength = 28 + 18 * 24;
    EXPECT_EQ(encoder.Convert(Record.get(), image, sizeof image), ResultSuccess) << "18 satellites fit";
    // A count above the array's room is refused whole, not by its low byte (300 would be 44).
    test::PutU32(*Record, 24, 300);
    EXPECT_EQ(encoder.Convert(Record.get(), image, sizeof image), ResultFailure);
}

}  // namespace
}  // namespace melvane
