// Correction frames through the dispatcher with the real definition tables: a hidden decoded
// record goes out as its carrier log with the frame encoded again, a visible one with its
// fields; what a carrier body holds after its frame goes to the unknown bytes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pipeline/Msgeventhandlers.h"
#include "tests/msgconvert/CorrectionTestSupport.h"
#include "tests/pipeline/DispatchFixture.h"

namespace melvane {
namespace {

using test::BitWriter;

std::string AsText(const std::vector<std::uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

class CorrectionDispatch : public test::DispatchFixture {
protected:
    void Feed(const std::vector<std::uint8_t> &bytes, OutputKind output) {
        Form->Context.Output = output;
        Form->Parser().Parse(bytes.data(), bytes.size());
        Form->Parser().Flush();
        Form->FlushOutput();
    }
};

TEST_F(CorrectionDispatch, HiddenRecordsGoOutAsTheirCarrierLogs) {
    // An RTCM v2 type 3 frame decodes as the hidden 114 and is written as 117 (RTCM3); the
    // writer's first frame of the run starts the parity chain and the port's sequence at 0.
    BitWriter xyz;
    xyz.Signed(-1, 32).Signed(2, 32).Signed(3, 32);
    const auto rtcm = test::RTCMStream(3, 55, 100, 0, 0, xyz);
    Feed(test::BinaryCarrier(117, rtcm), OutputKind::Ascii);
    const std::string line = test::ReadFileText(OutputPath);
    EXPECT_EQ(line.rfind("#RTCM3A,COM1,", 0), 0u) << line;
    EXPECT_NE(line.find(";" + test::Hex(rtcm) + "*"), std::string::npos) << line;
    EXPECT_EQ(ReadNames, std::vector<std::string>{"RTCM3B"});
    EXPECT_EQ(WrittenNames, std::vector<std::string>{"RTCM3A"});

    // An RTCA type 4 frame decodes as the hidden 196 and goes out as RTCA1 (10), by the
    // decoded layout, the same frame.
    BitWriter rtca(true);
    rtca.Put(50, 13).Put(1, 3).Put(3, 6).Signed(-5, 16).Put(9, 8).Signed(7, 12).Put(2, 6);
    const auto frame = test::RTCAFrame(4, 0x123456, rtca.Data());
    ReadNames.clear();
    WrittenNames.clear();
    ASSERT_EQ(::ftruncate(Output, 0), 0);
    ASSERT_EQ(::lseek(Output, 0, SEEK_SET), 0);
    Feed(test::BinaryCarrier(10, frame), OutputKind::Binary);
    const std::string written = test::ReadFileText(OutputPath);
    ASSERT_EQ(written.size(), 28 + frame.size() + 4);
    EXPECT_EQ(written.substr(28, frame.size()), AsText(frame));
    EXPECT_EQ(static_cast<unsigned char>(written[4]), 10);
    EXPECT_EQ(WrittenNames, std::vector<std::string>{"RTCA1B"});
    EXPECT_EQ(Counters.UnknownLogs, 0);
}

TEST_F(CorrectionDispatch, VisibleRecordsGoOutWithTheirFields) {
    BitWriter v3;
    v3.Put(1005, 12).Put(7, 12).Put(0, 128);
    Feed(test::BinaryCarrier(765, test::RTCMV3Frame(v3)), OutputKind::Ascii);
    const std::string line = test::ReadFileText(OutputPath);
    EXPECT_EQ(line.rfind("#RTCMDATA1005A,COM1,", 0), 0u) << line;
    EXPECT_NE(line.find(";1005,7,0,"), std::string::npos) << line;
    EXPECT_EQ(ReadNames, std::vector<std::string>{"RTCMDATA1005B"});
    EXPECT_EQ(Counters.AsciiWritten, 1);
}

TEST_F(CorrectionDispatch, BytesAfterTheFrameOfACarrierBodyAreUnknown) {
    BitWriter xyz;
    xyz.Signed(1, 32).Signed(2, 32).Signed(3, 32);
    auto body = test::RTCMStream(3, 1, 0, 0, 0, xyz);
    const std::vector<std::uint8_t> after = {0x41, 0x42, 0x43};
    body.insert(body.end(), after.begin(), after.end());
    Feed(test::BinaryCarrier(117, body), OutputKind::Ascii);
    EXPECT_EQ(Counters.BinaryRead, 1);
    EXPECT_EQ(Counters.AsciiWritten, 1);
    EXPECT_EQ(Counters.UnknownBytesTotal, 3);
    EXPECT_EQ(test::ReadFileText(UnknownPath), AsText(after));
}

TEST_F(CorrectionDispatch, WhichIdsAreMappedToTheirTwins) {
    const struct {
        std::uint32_t Word, Expected;
    } cases[] = {
        {114, 117},            // hidden RTCM v2
        {110, 107},            // hidden RTCM v2, first of three type 1 entries
        {196, 10},             // hidden RTCA
        {348, 347},            // hidden RTCA
        {0x20006E, 0x20006E},  // format bits set: no table entry has that id
        {104, 104},            // CMR: no twins
        {771, 771},            // RTCM v3: no twins
        {661, 661},            // visible RTCM v2
        {117, 117},            // a carrier
        {42, 42},
    };
    auto record = test::NewMessage();
    for (const auto &c : cases) {
        record->MessageIDWord = c.Word;
        Form->NormalizeCorrectionId(*record);
        EXPECT_EQ(record->MessageIDWord, c.Expected) << c.Word;
    }
}

}  // namespace
}  // namespace melvane
