// The field walk shared by the correction converters, over definitions written for the test:
// descriptors of arrays and records, the forms values are kept and written in, counts beyond
// an array's room, the antenna message's optional part, and definitions the walk refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/memfunc/Memfunc.h"
#include "common/scaf/Scaf.h"
#include "msgconvert/CorrectionConverters.h"
#include "msgconvert/CRC24.h"
#include "tests/msgconvert/CorrectionTestSupport.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane {
namespace {

using test::BitWriter;

// The six header fields every RTCM v2 record begins with.
const std::string Header = R"(  field type u32 "%lu"
  field station u32 "%lu"
  field z u32 "%lu"
  field seq u32 "%lu"
  field words u32 "%lu"
  field health u32 "%lu"
)";

std::string WalkDefinitions() {
    return R"(
class SIGNED16 "A type 1 record with a 16-bit correction"
  field scale u32 "%lu"
  field udre  u32 "%lu"
  field prn   u32 "%lu"
  field prc   i16 "%hd"
  field rrc   i32 "%ld"
  field iod   u32 "%lu"
class BYTE "One byte"
  field value u8 "%d"
log 110 SIGNEDRECORD "Type 1, room for two records"
)" + Header +
           R"(  array corrections[2] SIGNED16
log 107 MANYRECORDS "Type 1 with room for 60 records"
)" + Header +
           R"(  array corrections[60] SIGNED16
log 117 ROUNDING "Type 3 kept as doubles and a u16"
)" + Header +
           R"(  field x f64 "%.1lf"
  field y f64 "%.1lf"
  field zz u16 "%hu"
log 122 FIXEDARRAY "Type 18, an array in the fixed part"
)" + Header +
           R"(  field pairs u8[<=3] "%d"
  field time u32 "%lu"
log 130 SHORTTEXT "Type 16 with room for 5 characters"
)" + Header +
           R"(  field text u8[<=5] "%d"
log 712 TRAILER "CMR 148, a field after the records"
  field stx u8 "%d"
  field status u8 "%d"
  field kind u8 "%d"
  field length u8 "%d"
  field a u32 "%lu"
  field b u32 "%lu"
  field c u32 "%lu"
  array bytes[4] BYTE
  field trailer u32 "%lu"
log 114 UNKNOWNROOT "Type 3 with a root it cannot store"
)" + Header +
           R"(  field x ulong "%lu"
log 668 NARROW "Type 24 with a 38-bit field in 32 bits"
)" + Header +
           R"(  field x i32 "%ld"
log 764 PLAINTYPES "RTCM 1005 with a plain field type"
  field number u32 "%lu"
log 666 ANTENNA "The antenna message's optional part"
)" + Header +
           R"(  field spare u32 "%lu"
  field setup_flag u32 "%lu"
  field serial_flag u32 "%lu"
  field descriptor u8[<=31] "%d"
  field setup_id u32 "%lu"
  field present u32 "%lu"
  field more u32 "%lu"
  field serial u8[<=31] "%d"
  field tail u32 "%lu"
)";
}

// The words of an RTCM v2 message as the parser leaves them: preamble, header, data (whole
// words).
std::vector<std::uint8_t> Words(std::uint32_t type, const BitWriter &data) {
    BitWriter m;
    m.Put(0x66, 8)
        .Put(type, 6)
        .Put(1, 10)
        .Put(0, 13)
        .Put(0, 3)
        .Put(data.BitCount() / 24, 5)
        .Put(0, 3)
        .Bytes(data.Data());
    return m.Data();
}

class CorrectionWalk : public testing::Test {
protected:
    static void SetUpTestSuite() { Definitions = test::DefinitionsFixture::FromText(WalkDefinitions()).release(); }
    static void TearDownTestSuite() {
        delete Definitions;
        Definitions = nullptr;
    }
    void SetUp() override { Record = test::NewMessage(); }

    int DecodeRTCM(std::uint32_t type, const BitWriter &data) {
        const auto words = Words(type, data);
        RTCMMessageHeader header;
        header.MessageType = type;
        header.Length = static_cast<std::uint32_t>(data.BitCount() / 24);
        ClearMessage(*Record);
        return Decoders.RTCMDecoder.Convert(words.data(), words.size(), Record.get(), header);
    }
    std::vector<std::uint8_t> EncodeRTCM() {
        std::uint8_t image[RTCMImageSize];
        if (Encoders.RTCMEncoder.Convert(Record.get(), image, sizeof image) != ResultSuccess) return {};
        return {image, image + Encoders.RTCMEncoder.OutputLength};
    }

    static test::DefinitionsFixture *Definitions;
    std::unique_ptr<IOMessage> Record;
    CorrectionDecoders Decoders;
    CorrectionEncoders Encoders;
};

test::DefinitionsFixture *CorrectionWalk::Definitions = nullptr;

TEST_F(CorrectionWalk, AnArrayTakesOneDescriptorForAllItsElements) {
    // Type 18's fixed part: the 2-bit count and 2-bit elements of the array, then the 20-bit
    // time: its descriptor comes right after the array's.
    BitWriter data;
    data.Put(2, 2).Put(3, 2).Put(1, 2).Put(987654, 20).Put(0b101010, 6).Put(0xAAAA, 16);
    ASSERT_EQ(DecodeRTCM(18, data), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 122u);
    EXPECT_EQ(test::U32At(*Record, 24), 2u);
    EXPECT_EQ(Record->Data[28], 3);
    EXPECT_EQ(Record->Data[29], 1);
    EXPECT_EQ(Record->Data[30], 65) << "the room of the missing element";
    EXPECT_EQ(test::U32At(*Record, 32), 987654u);
    // The encoder writes the count such an array's decoder reads.
    EXPECT_EQ(EncodeRTCM(), Words(18, data));
}

TEST_F(CorrectionWalk, RecordsAndTheFieldsAfterThem) {
    // Two records of one byte, then a field whose descriptor the table lacks: it reads as 0.
    std::vector<std::uint8_t> frame = {0x02, 0x00, 0x94, 5, 9, 1, 2, 0x7E, 0x7F};
    unsigned sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) sum += frame[i];
    frame.push_back(static_cast<std::uint8_t>(sum));
    frame.push_back(0x03);
    ASSERT_EQ(Decoders.CMRDecoder.Convert(frame.data(), frame.size(), Record.get()), ResultSuccess);
    EXPECT_EQ(test::U32At(*Record, 16), 2u);
    EXPECT_EQ(Record->Data[20], 0x7E);
    EXPECT_EQ(Record->Data[21], 0x7F);
    EXPECT_EQ(test::U32At(*Record, 24), 0u);
    EXPECT_EQ(Record->MessageLength, 28u);
}

TEST_F(CorrectionWalk, FormsOfTheValues) {
    // A 16-bit signed -1 under a 16-bit root is 0xFFFF; the 8-bit -1 after it, under a 32-bit
    // root, is 0xFFFFFFFF.
    BitWriter one;
    one.Put(1, 1).Put(0, 2).Put(3, 5).Signed(-1, 16).Signed(-1, 8).Put(9, 8).Put(0xAA, 8);
    ASSERT_EQ(DecodeRTCM(1, one), ResultSuccess);
    EXPECT_EQ(Record->Data[40], 0xFF);
    EXPECT_EQ(Record->Data[41], 0xFF);
    EXPECT_EQ(Record->Data[42], 0x00);
    EXPECT_EQ(test::U32At(*Record, 44), 0xFFFFFFFFu);

    // Doubles are rounded half away from zero; integers go out as they are.
    ClearMessage(*Record);
    Record->MessageIDWord = 117;
    Record->Port = 1;
    test::PutF64(*Record, 24, 2.5);
    test::PutF64(*Record, 32, -2.5);
    WriteU16(Record->Data + 40, 7);
    Record->MessageLength = 42;
    const auto image = EncodeRTCM();
    ASSERT_EQ(image.size(), 18u);
    EXPECT_EQ(GetBitsSigned(image.data(), 48, 32), 3);
    EXPECT_EQ(GetBitsSigned(image.data(), 80, 32), -3);
    EXPECT_EQ(GetBitsSigned(image.data(), 112, 32), 7);
}

TEST_F(CorrectionWalk, ACountBeyondTheArraysRoomIsRefused) {
    BitWriter three;
    for (int k = 0; k < 3; ++k) three.Put(0, 1).Put(0, 2).Put(k, 5).Signed(k, 16).Signed(k, 8).Put(k, 8);
    EXPECT_EQ(DecodeRTCM(1, three), ResultFailure) << "3 records, room for 2";
    BitWriter text;
    for (char c : std::string("HELLO WORLD!")) text.Put(static_cast<std::uint8_t>(c), 8);
    EXPECT_EQ(DecodeRTCM(16, text), ResultFailure) << "12 characters, room for 5";
    BitWriter five;
    for (char c : std::string("HELLO\0", 6)) five.Put(static_cast<std::uint8_t>(c), 8);
    EXPECT_EQ(DecodeRTCM(16, five), ResultFailure) << "6 characters, room for 5";
    BitWriter fits;
    for (char c : std::string("HEL")) fits.Put(static_cast<std::uint8_t>(c), 8);
    EXPECT_EQ(DecodeRTCM(16, fits), ResultSuccess);
}

TEST_F(CorrectionWalk, AnImageLongerThan31WordsIsRefusedWithinItsRoom) {
    // 60 records of 40 bits need 300 bytes; the image has room for 176.
    ClearMessage(*Record);
    Record->MessageIDWord = 107;
    Record->Port = 1;
    test::PutU32(*Record, 24, 60);
    Record->MessageLength = 28 + 60 * 24;
    EXPECT_TRUE(EncodeRTCM().empty());
    // 30 records (150 bytes) fit the room and are refused for their 50 words.
    test::PutU32(*Record, 24, 30);
    Record->MessageLength = 28 + 30 * 24;
    EXPECT_TRUE(EncodeRTCM().empty());
    test::PutU32(*Record, 24, 18);
    Record->MessageLength = 28 + 18 * 24;
    EXPECT_EQ(EncodeRTCM().size(), 96u);
}

TEST_F(CorrectionWalk, TheAntennaMessagesOptionalPart) {
    auto antenna = [](std::uint32_t present) {
        BitWriter w;
        w.Put(0, 1).Put(1, 1).Put(1, 1).Put(2, 5).Put('A', 8).Put('B', 8).Put(4, 8).Put(present, 3).Put(17, 5);
        w.Put(3, 8).Put('X', 8).Put('Y', 8).Put('Z', 8);
        while (w.BitCount() % 24 != 0) w.Put(1, 1);
        return w;
    };
    // With parameter 12 set the serial array and the fields after it are read.
    ASSERT_EQ(DecodeRTCM(23, antenna(1)), ResultSuccess);
    EXPECT_EQ(test::U32At(*Record, 76), 1u);
    EXPECT_EQ(test::U32At(*Record, 84), 3u);
    EXPECT_EQ(Record->Data[88], 'X');
    EXPECT_EQ(Record->MessageLength, 124u);
    // With it clear they are not in the frame: zero, and nothing of the frame read for them.
    ASSERT_EQ(DecodeRTCM(23, antenna(0)), ResultSuccess);
    EXPECT_EQ(test::U32At(*Record, 80), 17u);
    EXPECT_EQ(test::U32At(*Record, 84), 0u);
    EXPECT_EQ(Record->Data[88], 0);
    EXPECT_EQ(test::U32At(*Record, 120), 0u);
    EXPECT_EQ(Record->MessageLength, 124u);
}

TEST_F(CorrectionWalk, DefinitionFaultsAreAssertions) {
    BitWriter xyz;
    xyz.Put(1, 32).Put(2, 32).Put(3, 32);
    EXPECT_THROW(DecodeRTCM(3, xyz), ScafException) << "a root type the walk does not store";
    BitWriter wide;
    wide.Put(0, 48).Put(0, 48).Put(0, 48);
    EXPECT_THROW(DecodeRTCM(24, wide), ScafException) << "38 bits into a 32-bit field";
    // An RTCM v3 field whose type has no width.
    BitWriter v3;
    v3.Put(0xD3, 8).Put(0, 6).Put(19, 10).Put(1005, 12).Put(0, 140);
    auto frame = v3.Data();
    const std::uint32_t crc = CRC24::CalculateBitsCRC24(frame.data(), 8 * frame.size(), RTCMV3Polynomial);
    for (int shift = 16; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(crc >> shift));
    EXPECT_THROW(Decoders.RTCMV3Decoder.Convert(frame.data(), frame.size(), Record.get()), ScafException);
}

}  // namespace
}  // namespace melvane
