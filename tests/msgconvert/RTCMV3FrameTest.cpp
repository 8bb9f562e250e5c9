// RTCM v3 frames built here, with the installed definitions: observables with any number of
// satellites, station messages 1005 and 1006, the largest frame in both carrier forms, and
// the frames the decoder must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "msgconvert/ASCIItoIOMessage.h"
#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/CRC24.h"
#include "msgconvert/IOMessagetoRTCMV3.h"
#include "msgconvert/RTCMV3MessageHeader.h"
#include "msgconvert/RTCMV3toIOMessage.h"
#include "tests/msgconvert/CorrectionTestSupport.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane {
namespace {

using test::BitWriter;

// Messages 1001 to 1004 with count satellites, each field a value derived from its satellite.
BitWriter Observables(std::uint32_t number, std::uint32_t count) {
    BitWriter m;
    m.Put(number, 12).Put(2003, 12).Put(419192035, 30).Put(number != 1004, 1).Put(count & 31, 5).Put(0, 1).Put(5, 3);
    for (std::uint32_t k = 0; k < count; ++k) {
        m.Put(k % 64, 6).Put(k % 2, 1).Put(1000000 + k, 24).Signed(-300000 + static_cast<int>(k), 20).Put(k % 128, 7);
        if (number == 1002 || number == 1004) m.Put(70 + k % 10, 8).Put(180 + k % 20, 8);
        if (number == 1003 || number == 1004)
            m.Put(k % 4, 2)
                .Signed(-8000 + static_cast<int>(k), 14)
                .Signed(250000 - static_cast<int>(k), 20)
                .Put(k % 100, 7);
        if (number == 1004) m.Put(150 + k % 30, 8);
    }
    return m;
}

BitWriter Station(std::uint32_t number) {
    BitWriter m;
    m.Put(number, 12).Put(4095, 12).Put(63, 6).Put(1, 1).Put(0, 1).Put(1, 1).Put(0, 1);
    m.Signed(-11234567890, 38).Put(1, 1).Put(0, 1).Signed(-45678901234, 38).Put(2, 2).Signed(37654321098, 38);
    if (number == 1006) m.Put(54321, 16);
    return m;
}

using RTCMV3Frames = test::CodecSuite<RTCMV3toIOMessageClass, IOMessagetoRTCMV3Class, MaxRTCMV3FrameLength>;

TEST_F(RTCMV3Frames, ObservablesOfAnyCountDecodeAndEncodeBack) {
    const struct {
        std::uint32_t Number, DecodedId, Count, RecordBytes;
    } cases[] = {
        // 1004 with two satellites: 314 bits in 40 bytes; 1001 with two and 1002 with one
        // leave 4 and 6 bits of padding, which a single-precision count gets wrong.
        {1004, 769, 2, 48}, {1001, 771, 2, 20},   {1002, 773, 1, 28},   {1003, 775, 3, 36},  {1004, 769, 0, 48},
        {1001, 771, 1, 20}, {1001, 771, 140, 20}, {1002, 773, 109, 28}, {1003, 775, 80, 36}, {1004, 769, 64, 48},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.Number) + " with " + std::to_string(c.Count) + " satellites");
        const auto frame = test::RTCMV3Frame(Observables(c.Number, c.Count));
        ASSERT_LE(frame.size(), MaxRTCMV3FrameLength);
        ASSERT_EQ(Decode(frame), ResultSuccess);
        EXPECT_EQ(Record->MessageIDWord, c.DecodedId);
        EXPECT_EQ(Record->SourceFormat, SourceRTCMV3);
        EXPECT_EQ(test::U32At(*Record, 28), c.Count);
        EXPECT_EQ(Record->MessageLength, 32 + c.Count * c.RecordBytes);
        EXPECT_EQ(test::U32At(*Record, 0), c.Number);
        EXPECT_EQ(test::U32At(*Record, 8), 419192035u);
        if (c.Count > 1) {
            const std::size_t second = 32 + c.RecordBytes;
            EXPECT_EQ(test::U32At(*Record, second), 1u);
            EXPECT_EQ(test::U32At(*Record, second + 8), 1000001u);
            EXPECT_EQ(test::I32At(*Record, second + 12), -299999);
            if (c.Number == 1003) {
                EXPECT_EQ(test::I32At(*Record, second + 24), -7999);
            }
            if (c.Number == 1004) {
                EXPECT_EQ(test::I32At(*Record, second + 32), -7999);
            }
        }
        EXPECT_EQ(Encode(), frame);
    }
}

TEST_F(RTCMV3Frames, StationMessages) {
    for (std::uint32_t number : {1005u, 1006u}) {
        SCOPED_TRACE(number);
        const auto frame = test::RTCMV3Frame(Station(number));
        ASSERT_EQ(Decode(frame), ResultSuccess);
        EXPECT_EQ(Record->MessageIDWord, number == 1005 ? 764u : 767u);
        EXPECT_EQ(test::U32At(*Record, 4), 4095u);
        EXPECT_EQ(test::U32At(*Record, 8), 63u);
        EXPECT_EQ(test::F64At(*Record, 28), -11234567890.0);
        EXPECT_EQ(test::F64At(*Record, 44), -45678901234.0);
        EXPECT_EQ(test::U32At(*Record, 52), 2u);
        EXPECT_EQ(test::F64At(*Record, 56), 37654321098.0);
        if (number == 1006) {
            EXPECT_EQ(test::U32At(*Record, 64), 54321u);
        }
        EXPECT_EQ(Record->MessageLength, number == 1005 ? 64u : 68u);
        EXPECT_EQ(Encode(), frame);
        // The carrier id encodes as well as the decoded one.
        Record->MessageIDWord = number == 1005 ? 765 : 768;
        EXPECT_EQ(Encode(), frame);
    }
}

TEST_F(RTCMV3Frames, RefusedFrames) {
    const auto good = test::RTCMV3Frame(Observables(1004, 2));
    auto crc = good;
    crc[good.size() - 1] ^= 0x01;
    auto preamble = good;
    preamble[0] = 0xD2;
    BitWriter unknown;
    unknown.Put(1012, 12).Put(0, 52);
    // 8 bits over after the records are not padding: the frame is not of its layout.
    BitWriter extra = Observables(1004, 2);
    extra.Pad().Put(0, 8);
    BitWriter numberOnly;
    numberOnly.Put(1001, 12).Pad();
    BitWriter tooShort;
    tooShort.Put(1005, 12).Put(0, 100);
    const struct {
        const char *What;
        std::vector<std::uint8_t> Frame;
        std::size_t Available;  // bytes given to the decoder; 0: the whole frame
        int Result;
        bool IdCleared;
    } cases[] = {
        {"CRC byte changed", crc, 0, ResultChecksum, false},
        {"no preamble", preamble, 0, ResultFailure, true},
        {"frame longer than the bytes given", good, good.size() - 1, ResultFailure, true},
        {"header only", good, 2, ResultFailure, true},
        {"message number not in the table", test::RTCMV3Frame(unknown), 0, ResultFailure, false},
        {"a byte over after the records", test::RTCMV3Frame(extra), 0, ResultFailure, false},
        {"message number alone", test::RTCMV3Frame(numberOnly), 0, ResultFailure, false},
        {"1005 missing its last fields", test::RTCMV3Frame(tooShort), 0, ResultFailure, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Decode(c.Frame, c.Available), c.Result) << c.What;
        if (c.IdCleared) {
            EXPECT_EQ(Record->MessageIDWord, 0u) << c.What;
        }
    }
    // A message length of 1024 cannot be held: a frame of 1030 bytes is never valid.
    RTCMV3MessageHeaderClass header;
    header.SetMessageLength(1030);
    EXPECT_FALSE(header.IsLengthValid());
    header.SetMessageLength(1029);
    EXPECT_TRUE(header.IsValid());
    EXPECT_EQ(header.GetMessageLength(), 1023u);
}

TEST_F(RTCMV3Frames, EncoderRefusals) {
    ASSERT_EQ(Decode(test::RTCMV3Frame(Observables(1002, 3))), ResultSuccess);
    std::vector<std::uint8_t> out(MaxRTCMV3FrameLength);
    EXPECT_EQ(TheEncoder.Convert(Record.get(), out.data(), 30), ResultFailure) << "no room for the frame";
    // A count above the array's room is refused whole, not by its low byte.
    test::PutU32(*Record, 28, 256 + 3);
    EXPECT_EQ(TheEncoder.Convert(Record.get(), out.data(), out.size()), ResultFailure);
    test::PutU32(*Record, 28, 3);
    Record->MessageLength -= 4;  // the body ends inside the last field
    EXPECT_EQ(TheEncoder.Convert(Record.get(), out.data(), out.size()), ResultFailure);
    Record->MessageIDWord = 42;
    EXPECT_EQ(TheEncoder.Convert(Record.get(), out.data(), out.size()), ResultFailure) << "not an RTCM v3 id";
    Record->MessageIDWord = 9999;
    EXPECT_EQ(TheEncoder.Convert(Record.get(), out.data(), out.size()), ResultNotDefined);
}

TEST_F(RTCMV3Frames, TheLargestFrameTravelsInBothCarrierForms) {
    const auto frame = test::RTCMV3Frame(Observables(1001, 140));
    ASSERT_EQ(frame.size(), MaxRTCMV3FrameLength);
    BinarytoIOMessageClass binary;
    ASCIItoIOMessageClass ascii;
    const auto log = test::BinaryCarrier(772, frame);
    ClearMessage(*Record);
    ASSERT_EQ(binary.Convert(log.data(), log.size(), Record.get()), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 771u);
    EXPECT_EQ(test::U32At(*Record, 28), 140u);
    const std::string line = test::AsciiCarrier("RTCM1001", frame);
    ClearMessage(*Record);
    ASSERT_EQ(ascii.Convert(line.data(), line.size(), Record.get()), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 771u);
    EXPECT_EQ(test::U32At(*Record, 28), 140u);

    // One byte more than the largest frame is not taken as one; the line is then read field
    // by field, which its hexadecimal text does not fit.
    auto longer = frame;
    longer.push_back(0);
    const std::string tooLong = test::AsciiCarrier("RTCM1001", longer);
    ClearMessage(*Record);
    EXPECT_FALSE(IsDecoded(ascii.Convert(tooLong.data(), tooLong.size(), Record.get())));
}

}  // namespace
}  // namespace melvane
