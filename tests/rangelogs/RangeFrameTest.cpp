// RANGE and RANGECMP frames through CompressRange and ExpandRangeCmp.
#include <gtest/gtest.h>

#include <memory>

#include "RangeTestSupport.h"
#include "rangelogs/Carrier.h"
#include "rangelogs/Format.h"
#include "rangelogs/RangeCmpRecord.h"

namespace melvane {
namespace {

// Builds one observation on PRN 12 for the given system and signal type, with phase lock and
// parity flags set in the tracking status. The RangeCmpWavelength result is dereferenced, so
// callers must pass a system and signal type it knows. Its frequency argument 7 is not stored in
// the record, whose GlonassFrequency stays at its default.
RangeRecord Observation(std::uint32_t system, std::uint32_t signalType, double pseudorange) {
    RangeRecord record;
    record.Prn = 12;
    record.Pseudorange = pseudorange;
    record.PseudorangeStdDev = 0.1f;
    // ADR is the pseudorange in cycles with its sign turned, plus 17.125 cycles. That keeps it
    // well within half a rollover of the pseudorange, so it comes back without a rollover shift.
    // 17.125 is a whole number of 1/256 steps.
    record.Adr = -pseudorange / *RangeCmpWavelength(system, signalType, 7) + 17.125;
    record.AdrStdDev = 0.01f;
    record.Doppler = 1500.25f;
    record.CNo = 44.0f;
    record.LockTime = 321.5f;
    record.TrackingStatus =
        ChannelStatus::Make(system, signalType) | ChannelStatus::PhaseLockFlag | ChannelStatus::ParityFlag;
    return record;
}

class RangeFrames : public testing::Test {
protected:
    // Each test gets a form over a fresh fake definition store. Its RANGE and RANGECMP ids are set
    // to the ones the fake and the frame builders use, and Target is the shared output buffer.
    RangeFrames() : Form(std::make_unique<test::FakeRangeLogServices>()) {
        Form.RangeId = test::RangeIdForTest;
        Form.RangeCmpId = test::RangeCmpIdForTest;
    }
    TFormatForm Form;
    std::vector<std::uint8_t> Target;
};

// An empty body is only the 4-byte record count, so each image is 28 header bytes, 4 body bytes
// and a 4-byte CRC: 36 in all.
TEST_F(RangeFrames, EmptyBodiesGiveThirtySixByteImages) {
    const auto range = test::BuildFrame(test::DistinctHeader(test::RangeIdForTest), test::RangeBody({}));
    ASSERT_TRUE(Form.CompressRange(range, Target));
    EXPECT_EQ(Target.size(), 36u);
    EXPECT_EQ(test::U16At(Target, 4), test::RangeCmpIdForTest);
    EXPECT_EQ(test::U16At(Target, 8), 4);
    // The reserved field must carry the low 16 bits of the fake's CRC for the target log. That is
    // 0x2222BCDE for RANGECMP here, and 0x1111ABCD for RANGE on expansion below.
    EXPECT_EQ(test::U16At(Target, 24), 0xBCDE);
    EXPECT_EQ(test::U32At(Target, 28), 0u);
    EXPECT_TRUE(test::FrameCrcHolds(Target));

    const auto rangeCmp = test::BuildFrame(test::DistinctHeader(test::RangeCmpIdForTest), test::RangeCmpBody({}));
    ASSERT_TRUE(Form.ExpandRangeCmp(rangeCmp, Target));
    EXPECT_EQ(Target.size(), 36u);
    EXPECT_EQ(test::U16At(Target, 4), test::RangeIdForTest);
    EXPECT_EQ(test::U16At(Target, 24), 0xABCD);
    EXPECT_TRUE(test::FrameCrcHolds(Target));
}

// Three records of different systems compress to 3 × 24 body bytes after the count. The header
// loop skips the id (bytes 4–5), the length (8–9) and the reserved field (24–25); every other
// header byte must pass through untouched.
TEST_F(RangeFrames, OnlyIdLengthAndReservedChangeInTheHeader) {
    const std::vector<RangeRecord> records = {Observation(0, 0, 21000000.0), Observation(1, 5, 20000000.0),
                                              Observation(3, 12, 26000000.0)};
    const auto range = test::BuildFrame(test::DistinctHeader(test::RangeIdForTest), test::RangeBody(records));
    ASSERT_TRUE(Form.CompressRange(range, Target));
    EXPECT_EQ(Target.size(), 28 + 4 + 3 * 24 + 4u);
    EXPECT_EQ(test::U16At(Target, 8), 4 + 3 * 24);
    for (std::size_t offset = 0; offset < 28; ++offset) {
        if (offset == 4 || offset == 5 || offset == 8 || offset == 9 || offset == 24 || offset == 25) continue;
        EXPECT_EQ(Target[offset], range[offset]) << "header byte " << offset;
    }
    // The compressed image is copied first, so ExpandRangeCmp reads from a buffer other than the
    // Target it writes.
    const std::vector<std::uint8_t> compressed = Target;
    ASSERT_TRUE(Form.ExpandRangeCmp(compressed, Target));
    // After expansion the length is back to 4 + 3 × 44, so bytes 6 to 23 match the original. Only
    // the id and the bytes from 24 on are left out of the comparison.
    EXPECT_EQ(std::vector<std::uint8_t>(Target.begin(), Target.begin() + 4),
              std::vector<std::uint8_t>(range.begin(), range.begin() + 4));
    EXPECT_EQ(std::vector<std::uint8_t>(Target.begin() + 6, Target.begin() + 24),
              std::vector<std::uint8_t>(range.begin() + 6, range.begin() + 24));
    const auto back = test::RangeRecordsOf(Target);
    ASSERT_EQ(back.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The tolerances are the RANGECMP resolutions: 1/256 cycle for ADR and 1/128 m for
        // pseudorange.
        EXPECT_NEAR(back[i].Adr, records[i].Adr, 1.0 / 256);
        EXPECT_NEAR(back[i].Pseudorange, records[i].Pseudorange, 1.0 / 128);
        EXPECT_EQ(back[i].TrackingStatus, records[i].TrackingStatus);
    }
}

TEST_F(RangeFrames, AviationExpansionUsesTheSameWavelengths) {
    // Galileo E5a: its signal type's two lowest bits are clear, yet it is not an L1 signal.
    const auto rangeCmp =
        test::BuildFrame(test::DistinctHeader(test::RangeCmpIdForTest),
                         test::RangeCmpBody({Observation(3, 12, 26000000.0), Observation(0, 9, 22000000.0)}));
    std::vector<std::uint8_t> standard;
    ASSERT_TRUE(Form.ExpandRangeCmp(rangeCmp, standard));
    // The aviation expansion must give the standard image byte for byte, including the ADR of the
    // Galileo signal type 12 record.
    ASSERT_TRUE(Form.ExpandRangeCmpAviation(rangeCmp, Target));
    EXPECT_EQ(Target, standard);
    EXPECT_NEAR(test::RangeRecordsOf(Target)[0].Adr, Observation(3, 12, 26000000.0).Adr, 1.0 / 256);
}

// Each malformed body must make both transcoders fail and leave Target empty, even though Target
// held five bytes before the call.
TEST_F(RangeFrames, RefusesBodiesThatDisagreeWithTheirCount) {
    const std::vector<RangeRecord> two = {Observation(0, 0, 21000000.0), Observation(0, 9, 21000000.0)};
    const auto withCount = [](std::vector<std::uint8_t> body, std::uint32_t count) {
        for (std::size_t i = 0; i < 4; ++i) body[i] = static_cast<std::uint8_t>(count >> (8 * i));
        return body;
    };
    const auto cut = [](std::vector<std::uint8_t> body, std::size_t size) {
        body.resize(size);
        return body;
    };
    // The cases cover a count above, below and far above the records present. They also cover a
    // body cut inside its second record (one whole record plus 20 bytes of RANGE, or plus 10 of
    // RANGECMP) and a body too short to hold the count.
    const struct {
        const char *What;
        std::vector<std::uint8_t> RangeBody;
        std::vector<std::uint8_t> RangeCmpBody;
    } cases[] = {
        {"count above the records", withCount(test::RangeBody(two), 3), withCount(test::RangeCmpBody(two), 3)},
        {"count below the records", withCount(test::RangeBody(two), 1), withCount(test::RangeCmpBody(two), 1)},
        {"huge count", withCount(test::RangeBody(two), 0xFFFFFFFFu), withCount(test::RangeCmpBody(two), 0xFFFFFFFFu)},
        {"a partial record", cut(test::RangeBody(two), 4 + 44 + 20), cut(test::RangeCmpBody(two), 4 + 24 + 10)},
        {"no count", cut(test::RangeBody(two), 3), cut(test::RangeCmpBody(two), 3)},
    };
    for (const auto &c : cases) {
        Target.assign(5, 0xEE);
        // Frames built with the default header carry the RANGE id even around RANGECMP bodies. The
        // last test shows ExpandRangeCmp accepts such a frame, so these failures come from the
        // bodies.
        EXPECT_FALSE(Form.CompressRange(test::BuildFrame({}, c.RangeBody), Target)) << c.What;
        EXPECT_TRUE(Target.empty());
        EXPECT_FALSE(Form.ExpandRangeCmp(test::BuildFrame({}, c.RangeCmpBody), Target)) << c.What;
        EXPECT_TRUE(Target.empty());
    }
    const auto good = test::BuildFrame({}, test::RangeBody(two));
    // A good frame cut to nothing, inside its header, just before its CRC or inside its CRC must
    // also be refused.
    for (const std::size_t size : {std::size_t{0}, std::size_t{20}, good.size() - 4, good.size() - 1}) {
        EXPECT_FALSE(Form.CompressRange(std::span(good).first(size), Target)) << "frame cut to " << size;
    }
}

// 1047 records expand to a body of 4 + 44 × 1047 = 46072 bytes, which still fits. A 1048th record
// needs 46116 bytes, and the expansion must then fail with Target emptied.
TEST_F(RangeFrames, ExpansionThatWouldOverflowAMessageRecordIsRefused) {
    std::vector<RangeRecord> records(1047, Observation(0, 0, 21000000.0));
    ASSERT_TRUE(Form.ExpandRangeCmp(test::BuildFrame({}, test::RangeCmpBody(records)), Target));
    EXPECT_EQ(test::U16At(Target, 8), 4 + 44 * 1047);
    EXPECT_TRUE(test::FrameCrcHolds(Target));

    records.push_back(records.front());
    EXPECT_FALSE(Form.ExpandRangeCmp(test::BuildFrame({}, test::RangeCmpBody(records)), Target));
    EXPECT_TRUE(Target.empty());
}

}  // namespace
}  // namespace melvane
