// RTCA frames built here, with the installed definitions: the worked examples of each type and
// variant, scaled and split fields, fill, and the frames the decoder refuses. Decoded records
// encode back byte for byte under their carrier ids.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "msgconvert/CRC24.h"
#include "msgconvert/IOMessagetoRTCA.h"
#include "msgconvert/RTCAtoIOMessage.h"
#include "tests/msgconvert/CorrectionTestSupport.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane {
namespace {

using test::BitWriter;

// A value of a 35-bit field as the frame holds it: a quotient of 2^31 in 3 bits, then the
// signed remainder in 32.
BitWriter &Split31(BitWriter &w, std::int64_t raw) {
    const std::int64_t high = raw / 2147483648LL;
    const std::int64_t low = raw % 2147483648LL;
    return w.Signed(high, 3).Signed(low, 32);
}

// Type 4 data: z-count and acceleration, then records, least significant bit first.
std::vector<std::uint8_t> Type4Data(int records) {
    BitWriter w(true);
    w.Put(100, 13).Put(5, 3);
    for (int k = 0; k < records; ++k)
        w.Put(10 + k, 6).Signed(-1000 - k, 16).Put(200 + k, 8).Signed(-2000 + k, 12).Put(7 + k, 6);
    return w.Data();
}

using RTCAFrames = test::CodecSuite<RTCAtoIOMessageClass, IOMessagetoRTCAClass, 300>;

TEST_F(RTCAFrames, Type4CorrectionsWithScaledFields) {
    const auto frame = test::RTCAFrame(4, 0x030201, Type4Data(2));
    ASSERT_EQ(frame.size(), 23u) << "16 + 96 bits of data: 14 bytes";
    ASSERT_EQ(Decode(frame), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 196u);
    EXPECT_EQ(Record->SourceFormat, SourceRTCA);
    EXPECT_EQ(Record->RTCAStationID, 0x030201u);
    // The decoded layout starts with the header's fields, least significant bit first here.
    EXPECT_EQ(test::U32At(*Record, 0), 0x99u);
    EXPECT_EQ(test::U32At(*Record, 4), 0x030201u);
    EXPECT_EQ(test::U32At(*Record, 8), 0u);
    EXPECT_EQ(test::U32At(*Record, 12), 1u);
    EXPECT_EQ(test::U32At(*Record, 16), 23u);
    EXPECT_DOUBLE_EQ(test::F64At(*Record, 20), 20.0) << "13 bits of 100 in units of 0.2";
    EXPECT_EQ(test::U32At(*Record, 28), 5u);
    EXPECT_EQ(test::U32At(*Record, 32), 2u);
    const std::size_t second = 36 + 32;
    EXPECT_EQ(test::U32At(*Record, second), 11u);
    EXPECT_DOUBLE_EQ(test::F64At(*Record, second + 4), -1001 * 0.02);
    EXPECT_EQ(test::U32At(*Record, second + 12), 201u);
    EXPECT_DOUBLE_EQ(test::F64At(*Record, second + 16), -1999 * 0.002);
    EXPECT_DOUBLE_EQ(test::F64At(*Record, second + 24), 8 * 0.2);
    EXPECT_EQ(Record->MessageLength, 36u + 2 * 32);
    // The decoder's record goes out under the carrier id by its own layout, the station
    // bytes as they came.
    EXPECT_EQ(Encode(10), frame);
    EXPECT_EQ(Encode(196), frame);
}

TEST_F(RTCAFrames, Type7Variants) {
    // Variant 0: the reference station, three 35-bit coordinates in units of 1 mm.
    BitWriter v0;
    v0.Put('N', 8).Put(0, 3);
    Split31(v0, 1234567891);
    Split31(v0, -4567890123);
    Split31(v0, 4294967295);
    v0.Put(9, 4);
    const auto ref = test::RTCAFrame(7, 77, v0.Data());
    ASSERT_EQ(Decode(ref), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 80u);
    EXPECT_DOUBLE_EQ(test::F64At(*Record, 28), 1234567.891);
    EXPECT_DOUBLE_EQ(test::F64At(*Record, 36), -4567890.123);
    EXPECT_DOUBLE_EQ(test::F64At(*Record, 44), 4294967.295);
    EXPECT_EQ(test::U32At(*Record, 52), 9u);
    EXPECT_EQ(Encode(11), ref);

    // Variant 1 with no records: 68 bits and 4 fill bits in nine data bytes.
    BitWriter v1;
    v1.Put('N', 8).Put(1, 3).Signed(-123456, 32).Put(8191, 13).Put(4095, 12).Put(0, 4);
    const auto empty = test::RTCAFrame(7, 77, v1.Data());
    ASSERT_EQ(empty.size(), 18u);
    ASSERT_EQ(Decode(empty), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 79u);
    EXPECT_EQ(TheDecoder.FillBits, 4u);
    EXPECT_EQ(test::I32At(*Record, 28), -123456);
    EXPECT_DOUBLE_EQ(test::F64At(*Record, 32), 819.1);
    EXPECT_EQ(test::U32At(*Record, 44), 0u) << "no records";
    EXPECT_EQ(Encode(6), empty) << "8 whole bytes and a half byte: 9 data bytes";

    // Variant 1 with two records (252 bits: a half byte again).
    BitWriter v1r;
    v1r.Put('N', 8).Put(1, 3).Signed(-1, 32).Put(10, 13).Put(1, 12);
    for (int k = 0; k < 2; ++k)
        v1r.Put(5 + k, 7)
            .Put(1, 2)
            .Put(2, 2)
            .Put(33554431 - k, 25)
            .Signed(-1024 + k, 11)
            .Signed(524287 - k, 20)
            .Signed(-65536 + k, 17)
            .Put(1, 1)
            .Put(127 - k, 7);
    const auto observations = test::RTCAFrame(7, 77, v1r.Data());
    ASSERT_EQ(Decode(observations), ResultSuccess);
    EXPECT_EQ(TheDecoder.FillBits, 4u);
    EXPECT_EQ(test::U32At(*Record, 44), 2u);
    const std::size_t first = 48;
    EXPECT_DOUBLE_EQ(test::F64At(*Record, first + 12), 33554431 * 0.2);
    EXPECT_DOUBLE_EQ(test::F64At(*Record, first + 20), -1024 * 0.25);
    EXPECT_EQ(Encode(6), observations);

    // Variant 2: bytes of ephemeris after the fixed fields, as many as the frame holds.
    BitWriter v2;
    v2.Put('N', 8).Put(2, 3).Put(1023, 10).Put(1048575, 20).Put(3, 6).Put(1, 1);
    v2.Put(0xDE, 8).Put(0xAD, 8).Put(0xBE, 8).Put(0xEF, 8).Put(0x42, 8);
    const auto ephemeris = test::RTCAFrame(7, 77, v2.Data());
    ASSERT_EQ(Decode(ephemeris), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 348u);
    EXPECT_EQ(test::U32At(*Record, 44), 5u);
    EXPECT_EQ(Record->Data[48], 0xDE);
    EXPECT_EQ(Record->Data[52], 0x42);
    EXPECT_EQ(Encode(347), ephemeris);
}

TEST_F(RTCAFrames, RefusedFrames) {
    const auto good = test::RTCAFrame(4, 1, Type4Data(2));
    BitWriter notN;
    notN.Put('M', 8).Put(0, 3).Put(0, 109);
    auto extra = Type4Data(2);
    extra.push_back(0);  // a byte that is neither a record nor fill
    auto badSync = good;
    badSync[0] = 0x98;
    const struct {
        const char *What;
        std::vector<std::uint8_t> Frame;
        std::size_t Available;
        int Result;
    } cases[] = {
        {"CRC stored most significant byte first", test::RTCAFrame(4, 1, Type4Data(2), true), 0, ResultChecksum},
        {"type 7 without 'N'", test::RTCAFrame(7, 1, notN.Data()), 0, ResultFailure},
        {"type 7 of variant 3", test::RTCAFrame(7, 1, BitWriter().Put('N', 8).Put(3, 3).Put(0, 13).Data()), 0,
         ResultFailure},
        {"type 7 without data", test::RTCAFrame(7, 1, {}), 0, ResultFailure},
        {"type 5", test::RTCAFrame(5, 1, {1, 2, 3}), 0, ResultFailure},
        {"bits over after the records", test::RTCAFrame(4, 1, extra), 0, ResultFailure},
        {"no sync", badSync, 0, ResultFailure},
        {"frame longer than the bytes given", good, good.size() - 1, ResultFailure},
        {"header cut short", good, 5, ResultFailure},
    };
    for (const auto &c : cases) EXPECT_EQ(Decode(c.Frame, c.Available), c.Result) << c.What;

    // A frame without data decodes to nothing.
    ASSERT_EQ(Decode(test::RTCAFrame(4, 1, {})), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 196u);
    EXPECT_EQ(Record->MessageLength, 0u);
}

TEST_F(RTCAFrames, EncoderOfCarrierRecords) {
    // A carrier record filled field by field (not by the decoder) goes out by the carrier's
    // layout, after the header.
    ClearMessage(*Record);
    Record->RTCAStationID = 0xABCDEF;
    test::PutF64(*Record, 0, 20.2);
    test::PutU32(*Record, 8, 3);
    test::PutU32(*Record, 12, 0);
    Record->MessageLength = 16;
    const auto frame = Encode(10);
    ASSERT_EQ(frame, test::RTCAFrame(4, 0xABCDEF, BitWriter(true).Put(101, 13).Put(3, 3).Data()));
    // Not an RTCA id; the largest frame of 255 bytes, and a count beyond the array's room.
    Record->MessageIDWord = 42;
    std::vector<std::uint8_t> out(300);
    EXPECT_EQ(TheEncoder.Convert(Record.get(), out.data(), out.size()), ResultFailure);
    ClearMessage(*Record);
    test::PutU32(*Record, 24, 240);
    Record->MessageLength = 28 + 240;
    Record->MessageIDWord = 347;
    ASSERT_EQ(TheEncoder.Convert(Record.get(), out.data(), out.size()), ResultSuccess);
    EXPECT_EQ(TheEncoder.OutputLength, 255);
    EXPECT_EQ(out[5], 255);
    EXPECT_EQ(TheEncoder.Convert(Record.get(), out.data(), 100), ResultFailure) << "no room";
    test::PutU32(*Record, 24, 241);
    EXPECT_EQ(TheEncoder.Convert(Record.get(), out.data(), out.size()), ResultFailure);
}

}  // namespace
}  // namespace melvane
