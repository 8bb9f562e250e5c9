// The dispatch through the real definition tables and binary codecs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "RangeCmp3Encoder.h"
#include "RangeTestSupport.h"
#include "msgconvert/BinarytoIOMessage.h"
#include "rangelogs/Format.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane {
namespace {

// Fixture that runs the dispatch against the installed definition tables and the real binary
// reader, so the range ids come from names in those tables.
class RangeLogsWithDefinitions : public testing::Test {
protected:
    void SetUp() override {
        Definitions = test::DefinitionsFixture::Installed();
        Form = std::make_unique<TFormatForm>();
        ClearMessage(*Message);
    }

    // The frame read as the dispatcher reads it.
    void Read(std::span<const std::uint8_t> frame) {
        // Cleared first so that fields left by an earlier frame cannot carry into this one.
        ClearMessage(*Message);
        BinarytoIOMessageClass reader;
        // An ASSERT inside this helper returns only from the helper, and the calling test goes on.
        ASSERT_EQ(reader.Convert(frame.data(), frame.size(), Message.get()), ResultSuccess);
    }
    // The data area up to MessageLength: the frame's body without its 28-byte header and CRC.
    std::vector<std::uint8_t> Body() const { return {Message->Data, Message->Data + Message->MessageLength}; }

    // Collects every long frame of the given id from all files in the captures folder. It returns
    // an empty list when no folder is set, which the tests treat as a reason to skip.
    std::vector<std::vector<std::uint8_t>> FramesOf(std::uint16_t id) {
        std::vector<std::vector<std::uint8_t>> frames;
        const auto folder = test::CapturesFolder();
        if (!folder) return frames;
        for (const auto &entry : std::filesystem::directory_iterator(*folder))
            for (auto &frame : test::LongFramesIn(entry.path().string()))
                if (test::U16At(frame, 4) == id) frames.push_back(std::move(frame));
        return frames;
    }

    std::unique_ptr<test::DefinitionsFixture> Definitions;
    std::unique_ptr<TFormatForm> Form;
    std::unique_ptr<IOMessage> Message = std::make_unique<IOMessage>();
};

TEST_F(RangeLogsWithDefinitions, RangeLogsAreFoundByName) {
    // Id 42 is no range log, but the call still looks the names up. The tables must give RANGE 43,
    // RANGECMP 140 and a RANGECMP3 id that is nonzero and distinct.
    Read(test::BuildFrame(test::DistinctHeader(42), std::vector<std::uint8_t>(72, 0)));
    Form->Settings.RinexOutput = true;
    Form->ConvertRangeLog(*Message);
    EXPECT_EQ(Form->RangeId, 43u);
    EXPECT_EQ(Form->RangeCmpId, 140u);
    EXPECT_NE(Form->RangeCmp3Id, 0u);
    EXPECT_NE(Form->RangeCmp3Id, Form->RangeCmpId);
}

TEST_F(RangeLogsWithDefinitions, RealRangeCmpBecomesTheRangeOfTheFrameTranscoder) {
    // With RINEX output, every captured RANGECMP frame must become a RANGE message whose records
    // match what ExpandRangeCmp builds from the same frame.
    const auto frames = FramesOf(140);
    if (frames.empty()) GTEST_SKIP() << "real captures not found at " << MELVANE_FIXTURES_DIR;
    Form->Settings.RinexOutput = true;
    std::vector<std::uint8_t> expected;
    for (const auto &frame : frames) {
        Read(frame);
        // Copied before the conversion so the time and sequence fields can be checked as carried
        // over.
        const IOMessage before = *Message;
        ASSERT_EQ(Form->ConvertRangeLog(*Message), RangeLogResult::Transcoded);
        ASSERT_TRUE(Form->ExpandRangeCmp(frame, expected));
        EXPECT_EQ(GetMessageID(Message->MessageIDWord), 43u);
        // The record's data area keeps room for the definition's largest array.
        const std::vector<std::uint8_t> body = Body();
        // The expected frame holds a 28-byte header and a 4-byte CRC, 32 bytes that are not in the
        // body. The body may be longer than the records.
        ASSERT_GE(body.size(), expected.size() - 32);
        // Only the expected body, bytes 28 up to the CRC, is compared with the start of the data
        // area.
        EXPECT_TRUE(std::equal(expected.begin() + 28, expected.end() - 4, body.begin()));
        EXPECT_EQ(Message->Week, before.Week);
        EXPECT_EQ(Message->Milliseconds, before.Milliseconds);
        EXPECT_EQ(Message->Sequence, before.Sequence);
    }
    // No frame in the whole run may be counted as a failure.
    EXPECT_EQ(Form->FailureCount, 0u);
}

TEST_F(RangeLogsWithDefinitions, RealRangeBecomesTheRangeCmpOfTheFrameTranscoder) {
    // The reverse direction: with compression on, captured RANGE frames must become RANGECMP
    // identical to what CompressRange gives.
    const auto frames = FramesOf(43);
    if (frames.empty()) GTEST_SKIP() << "real captures not found at " << MELVANE_FIXTURES_DIR;
    Form->Settings.CompressChecked = true;
    std::vector<std::uint8_t> expected;
    for (const auto &frame : frames) {
        Read(frame);
        ASSERT_EQ(Form->ConvertRangeLog(*Message), RangeLogResult::Transcoded);
        ASSERT_TRUE(Form->CompressRange(frame, expected));
        EXPECT_EQ(GetMessageID(Message->MessageIDWord), 140u);
        // The record's data area keeps room for the definition's largest array.
        const std::vector<std::uint8_t> body = Body();
        ASSERT_GE(body.size(), expected.size() - 32);
        EXPECT_TRUE(std::equal(expected.begin() + 28, expected.end() - 4, body.begin()));
    }
    EXPECT_EQ(Form->FailureCount, 0u);
}

TEST_F(RangeLogsWithDefinitions, RangeCmp3BecomesRangeForRinex) {
    Form->Settings.RinexOutput = true;
    // The cleared message gives no id to build a RANGECMP3 frame with, so this first call serves
    // only to fill the ids.
    Form->ConvertRangeLog(*Message);  // looks the ids up
    ASSERT_NE(Form->RangeCmp3Id, 0u);
    test::Cmp3SatelliteSpec satellite;
    satellite.Prn = 5;
    // Signal bits 0 and 4 give PRN 5 two cells. The bit-4 cell's pseudorange is 22,000,004 m.
    for (const int bit : {0, 4}) {
        test::Cmp3CellSpec cell;
        cell.SignalBit = bit;
        cell.Pseudorange = 22000000.0 + bit;
        cell.PhaseRange = 22000003.0;
        cell.RangeRate = -150.0;
        satellite.Cells.push_back(cell);
    }
    const auto body =
        test::EncodeRangeCmp3Body({{test::Cmp3Sys::Gps, {satellite}}, {test::Cmp3Sys::Galileo, {satellite}}});
    Read(test::BuildFrame(test::DistinctHeader(static_cast<std::uint16_t>(Form->RangeCmp3Id)), body));
    ASSERT_EQ(Form->ConvertRangeLog(*Message), RangeLogResult::Transcoded);
    EXPECT_EQ(GetMessageID(Message->MessageIDWord), 43u);
    const auto records = CountRangeRecords(Body());
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(*records, 4u) << "GPS L1CA and L2Y, Galileo E1C and AltBOC";
    // Records come out system by system and cell by cell, so index 3 is the Galileo bit-4 cell. It
    // has signal type 20 and a pseudorange within the 0.0005 m step of 22,000,004 m.
    const RangeRecord last = *RangeRecordAt(Body(), 3);
    EXPECT_EQ(ChannelStatus::SatelliteSystem(last.TrackingStatus), RangeSystemGalileo);
    EXPECT_EQ(ChannelStatus::SignalType(last.TrackingStatus), 20u);
    EXPECT_NEAR(last.Pseudorange, 22000004.0, 0.0005);
}

}  // namespace
}  // namespace melvane
