// Correction frames in carrier logs, through the log readers and writers: each kind in binary
// and ASCII logs, the RTCM v2 stream started afresh for each log body, the line read field
// by field when its text is no frame, and carrier records written with their frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "msgconvert/ASCIItoIOMessage.h"
#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/IOMessagetoASCII.h"
#include "msgconvert/IOMessagetoBinary.h"
#include "tests/msgconvert/CorrectionTestSupport.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane {
namespace {

using test::BitWriter;
using test::Body;

struct CarrierCase {
    const char *Name;  // the carrier log's name
    std::uint16_t Id;
    std::vector<std::uint8_t> Frame;
    std::uint32_t DecodedId;
    std::uint32_t SourceFormat;
};

std::vector<CarrierCase> CarrierCases() {
    BitWriter rtcm;
    rtcm.Signed(-1, 32).Signed(2, 32).Signed(3, 32);
    BitWriter v3;
    v3.Put(1005, 12).Put(7, 12).Put(0, 128);
    BitWriter cmr;
    cmr.Put(3, 3).Put(1, 5).Put(2, 3).Put(0, 37).Put('A', 8).Put('B', 8).Put('C', 8).Put('D', 8);
    BitWriter rtca(true);
    rtca.Put(50, 13).Put(1, 3).Put(3, 6).Signed(-5, 16).Put(9, 8).Signed(7, 12).Put(2, 6);
    return {
        {"RTCM3", 117, test::RTCMStream(3, 55, 100, 0, 0, rtcm), 114, SourceRTCM},
        {"RTCM1005", 765, test::RTCMV3Frame(v3), 764, SourceRTCMV3},
        {"CMRDESC", 310, test::CMRFrame(0x93, cmr.Data()), 310, SourceCMR},
        {"RTCA1", 10, test::RTCAFrame(4, 0x123456, rtca.Data()), 196, SourceRTCA},
    };
}

class CorrectionCarriers : public test::InstalledDefinitionsSuite {
protected:
    void SetUp() override {
        Record = test::NewMessage();
        Again = test::NewMessage();
    }

    int ReadBinary(const std::vector<std::uint8_t> &frame, IOMessage &record) {
        ClearMessage(record);
        Binary.Reset();
        return Binary.Convert(frame.data(), frame.size(), &record);
    }
    int ReadAscii(const std::string &line, IOMessage &record) {
        ClearMessage(record);
        Ascii.Reset();
        return Ascii.Convert(line.data(), line.size(), &record);
    }
    std::vector<std::uint8_t> WriteBinary(IOMessage &record) {
        SetMessageFormat(&record.MessageIDWord, FormatBinary);
        std::vector<std::uint8_t> out(4096);
        BinaryWriter.Reset();
        if (BinaryWriter.Convert(&record, out.data(), out.size()) != ResultSuccess) return {};
        out.resize(static_cast<std::size_t>(BinaryWriter.OutputLength));
        return out;
    }
    std::string WriteAscii(IOMessage &record) {
        SetMessageFormat(&record.MessageIDWord, FormatAscii);
        std::string out(8192, '\0');
        AsciiWriter.Reset();
        if (AsciiWriter.Convert(&record, out.data(), out.size()) != ResultSuccess) return {};
        out.resize(static_cast<std::size_t>(AsciiWriter.OutputLength));
        return out;
    }

    std::unique_ptr<IOMessage> Record, Again;
    BinarytoIOMessageClass Binary;
    ASCIItoIOMessageClass Ascii;
    IOMessagetoBinaryClass BinaryWriter;
    IOMessagetoASCIIClass AsciiWriter;
};

TEST_F(CorrectionCarriers, EachKindDecodesFromBinaryAndAsciiLogs) {
    for (const CarrierCase &c : CarrierCases()) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(ReadBinary(test::BinaryCarrier(c.Id, c.Frame), *Record), ResultSuccess);
        EXPECT_EQ(Record->MessageIDWord, c.DecodedId);
        EXPECT_EQ(Record->SourceFormat, c.SourceFormat);
        // The log's header fields stay; the decoder's port is the virtual port 0.
        EXPECT_EQ(Record->Port, 1u);
        EXPECT_EQ(Record->VirtualPort, 0u);
        EXPECT_EQ(Record->Week, 1687u);
        EXPECT_EQ(Record->Milliseconds, 419192035u);
        EXPECT_EQ(Binary.GoodCount, 1u);

        ASSERT_EQ(ReadAscii(test::AsciiCarrier(c.Name, c.Frame), *Again), ResultSuccess);
        EXPECT_EQ(Again->MessageIDWord, c.DecodedId);
        EXPECT_EQ(Again->Week, 1687u);
        ASSERT_EQ(Again->MessageLength, Record->MessageLength);
        EXPECT_EQ(std::memcmp(Again->Data, Record->Data, Record->MessageLength), 0);
        Binary.ResetStats();
    }
    // A carrier frame that fails its own check fails the log.
    auto spoiled = CarrierCases()[3].Frame;
    spoiled[7] ^= 0x10;
    EXPECT_EQ(ReadBinary(test::BinaryCarrier(10, spoiled), *Record), ResultChecksum);
    EXPECT_EQ(Binary.ErrorCount, 1u);
}

TEST_F(CorrectionCarriers, EachLogBodyStartsTheRTCMStreamAfresh) {
    BitWriter xyz;
    xyz.Signed(1, 32).Signed(2, 32).Signed(3, 32);
    const auto first = test::RTCMStream(3, 1, 0, 0, 0, xyz);
    const auto second = test::RTCMStream(3, 2, 0, 1, 0, xyz);
    // A body with two messages: the first is decoded, the second's bytes are left over.
    auto both = first;
    both.insert(both.end(), second.begin(), second.end());
    ASSERT_EQ(ReadBinary(test::BinaryCarrier(117, both), *Record), ResultSuccess);
    EXPECT_EQ(Record->StationID, 1u);
    EXPECT_EQ(Binary.Corrections.UnusedBytes, second);
    // The next log gets nothing of it: half a message does not complete one.
    const std::vector<std::uint8_t> tail(second.begin() + 10, second.end());
    EXPECT_EQ(ReadBinary(test::BinaryCarrier(117, tail), *Record), ResultFailure);
    EXPECT_TRUE(Binary.Corrections.UnusedBytes.empty());
    // The same in ASCII lines.
    ASSERT_EQ(ReadAscii(test::AsciiCarrier("RTCM3", both), *Record), ResultSuccess);
    EXPECT_EQ(Ascii.Corrections.UnusedBytes, second);
    Ascii.Reset();
    EXPECT_TRUE(Ascii.Corrections.UnusedBytes.empty()) << "taken or dropped before the next log";
}

TEST_F(CorrectionCarriers, CarrierRecordsAreWrittenWithTheirFrames) {
    for (const CarrierCase &c : CarrierCases()) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(ReadBinary(test::BinaryCarrier(c.Id, c.Frame), *Record), ResultSuccess);
        // Under the carrier id (the dispatcher's twin, or the same id) the frame is the body.
        Record->MessageIDWord = c.Id;
        Record->Sequence = 0;
        Record->TimeStatus = 180;
        const auto binary = WriteBinary(*Record);
        ASSERT_EQ(binary.size(), 28 + c.Frame.size() + 4);
        EXPECT_TRUE(std::equal(c.Frame.begin(), c.Frame.end(), binary.begin() + 28)) << "frame not the body";
        ASSERT_EQ(ReadBinary(binary, *Again), ResultSuccess);
        EXPECT_EQ(Again->MessageIDWord, c.DecodedId);

        Record->MessageIDWord = c.Id;
        const std::string line = WriteAscii(*Record);
        EXPECT_NE(line.find(";" + test::Hex(c.Frame) + "*"), std::string::npos) << line;
        ASSERT_EQ(ReadAscii(line, *Again), ResultSuccess) << line;
        EXPECT_EQ(Again->MessageIDWord, c.DecodedId);
        ASSERT_EQ(Again->MessageLength, Record->MessageLength);
        EXPECT_EQ(std::memcmp(Again->Data, Record->Data, Record->MessageLength), 0);
    }
}

TEST_F(CorrectionCarriers, RTCMFramesUnderTheSharedAsciiNames) {
    // Types 18 and 19 are written under one name, 20 and 21 under another; both read back.
    BitWriter obs;
    obs.Put(0, 2).Put(0, 2).Put(77, 20).Put(0, 1).Put(1, 1).Put(0, 1).Put(5, 5).Put(2, 4).Put(1, 4).Put(1234567, 32);
    const auto stream = test::RTCMStream(19, 9, 0, 0, 0, obs);
    ASSERT_EQ(ReadBinary(test::BinaryCarrier(109, stream), *Record), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 121u);
    Record->MessageIDWord = 109;
    Record->TimeStatus = 180;
    const std::string line = WriteAscii(*Record);
    EXPECT_EQ(line.rfind("#RTCM1819A,", 0), 0u) << line;
    ASSERT_EQ(ReadAscii(line, *Again), ResultSuccess);
    EXPECT_EQ(Again->MessageIDWord, 121u);
    EXPECT_EQ(test::U32At(*Again, 36 + 4 + 24), 1234567u);
}

TEST_F(CorrectionCarriers, AShortCarrierLogIsNoCorrectionFrameEitherWay) {
    // Read field by field, as every short frame is; written back the same way.
    Body body;
    for (std::uint32_t v : {3u, 55u, 100u, 0u, 4u, 0u}) body.U32(v);
    body.U32(static_cast<std::uint32_t>(-1)).U32(2).U32(3);
    const auto frame = test::ShortFrame(117, 1687, 1234, body.Bytes);
    ASSERT_EQ(ReadBinary(frame, *Record), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 117u + 0x20000u);
    EXPECT_EQ(Record->SourceFormat, SourceLog);
    EXPECT_EQ(WriteBinary(*Record), frame);
}

TEST(CorrectionCarrierFallback, ALineWhoseTextIsNoFrameIsReadFieldByField) {
    // Carriers whose own definition can read such text: the record keeps what the header set.
    const auto definitions = test::DefinitionsFixture::FromText(std::string(test::CodecDefinitionText()) + R"(
log 10 RTCAX "An RTCA carrier"
  field v f64 "%.0lf"
)");
    ASCIItoIOMessageClass ascii;
    auto record = test::NewMessage();
    // Hexadecimal digits of an RTCA header claiming 9 bytes, 6 given: the decoder refuses it.
    const std::string line = test::AsciiLine("RTCAXA,COM1_3,0,0.0,FINE,1,1.0,0,0,0;990102030409");
    ASSERT_EQ(ascii.Convert(line.data(), line.size(), record.get()), ResultSuccess);
    EXPECT_EQ(GetMessageID(record->MessageIDWord), 10u);
    EXPECT_EQ(GetMessageFormat(record->MessageIDWord), FormatAscii);
    EXPECT_EQ(record->SourceFormat, SourceLog);
    EXPECT_EQ(record->VirtualPort, 3u);
    EXPECT_EQ(test::F64At(*record, 0), 990102030409.0);
    EXPECT_EQ(record->MessageLength, 8u);
    // Hexadecimal bytes that are no RTCM v2 stream.
    const std::string rtcm = test::AsciiLine("RTCMXA,COM1,0,0.0,FINE,1,1.0,0,0,0;12");
    ClearMessage(*record);
    ASSERT_EQ(ascii.Convert(rtcm.data(), rtcm.size(), record.get()), ResultSuccess);
    EXPECT_EQ(GetMessageID(record->MessageIDWord), 107u);
    EXPECT_EQ(test::U32At(*record, 0), 12u);
}

}  // namespace
}  // namespace melvane
