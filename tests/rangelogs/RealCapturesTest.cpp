// Range logs of real receiver captures through the transcoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "RangeTestSupport.h"
#include "rangelogs/Carrier.h"
#include "rangelogs/Format.h"
#include "rangelogs/RangeCmpRecord.h"

namespace melvane {
namespace {

class RealCaptures : public testing::Test {
protected:
    // Same form set-up as the frame tests: a fresh fake store with the test RANGE and RANGECMP
    // ids.
    RealCaptures() : Form(std::make_unique<test::FakeRangeLogServices>()) {
        Form.RangeId = test::RangeIdForTest;
        Form.RangeCmpId = test::RangeCmpIdForTest;
    }

    // Skips when there are no captures. Otherwise it scans every regular file in the folder and
    // keeps RANGE and RANGECMP frames in file order, dropping other logs. Since the two ids
    // differ, a frame is moved into at most one list.
    void SetUp() override {
        const auto folder = test::CapturesFolder();
        if (!folder) GTEST_SKIP() << "real captures not found at " << MELVANE_FIXTURES_DIR;
        for (const auto &entry : std::filesystem::directory_iterator(*folder)) {
            if (!entry.is_regular_file()) continue;
            for (auto &frame : test::LongFramesIn(entry.path().string())) {
                const std::uint16_t id = test::U16At(frame, 4);
                if (id == test::RangeIdForTest) RangeFrames.push_back(std::move(frame));
                if (id == test::RangeCmpIdForTest) RangeCmpFrames.push_back(std::move(frame));
            }
        }
    }

    TFormatForm Form;
    std::vector<std::vector<std::uint8_t>> RangeFrames;
    std::vector<std::vector<std::uint8_t>> RangeCmpFrames;
};

// The record count read at offset 28 of the RANGECMP body must reappear in the RANGE body, with a
// length of 4 + 44 bytes per record and a CRC that holds.
TEST_F(RealCaptures, EveryRangeCmpExpandsToAValidRange) {
    ASSERT_FALSE(RangeCmpFrames.empty()) << "the captures hold RANGECMP logs";
    std::vector<std::uint8_t> range;
    for (const auto &frame : RangeCmpFrames) {
        ASSERT_TRUE(Form.ExpandRangeCmp(frame, range));
        const std::uint32_t count = test::U32At(frame, 28);
        EXPECT_TRUE(test::FrameCrcHolds(range));
        EXPECT_EQ(test::U16At(range, 4), test::RangeIdForTest);
        EXPECT_EQ(test::U32At(range, 28), count);
        EXPECT_EQ(test::U16At(range, 8), 4 + 44 * count);
    }
}

// Each RANGE record goes through compression and expansion, then is compared field by field
// against what the compressed fields can hold.
TEST_F(RealCaptures, EveryRangeCompressesAndExpandsWithinTheResolutions) {
    ASSERT_FALSE(RangeFrames.empty()) << "the captures hold RANGE logs";
    std::vector<std::uint8_t> compressed, expanded;
    std::size_t records = 0;
    std::size_t shifted = 0;
    for (const auto &frame : RangeFrames) {
        ASSERT_TRUE(Form.CompressRange(frame, compressed));
        ASSERT_TRUE(test::FrameCrcHolds(compressed));
        ASSERT_TRUE(Form.ExpandRangeCmp(compressed, expanded));
        const auto original = test::RangeRecordsOf(frame);
        const auto back = test::RangeRecordsOf(expanded);
        ASSERT_EQ(back.size(), original.size());
        for (std::size_t i = 0; i < back.size(); ++i, ++records) {
            const RangeRecord &a = original[i];
            const RangeRecord &b = back[i];
            SCOPED_TRACE(testing::Message() << "PRN " << a.Prn << " status " << std::hex << a.TrackingStatus);
            EXPECT_EQ(b.Prn, a.Prn);
            EXPECT_EQ(b.GlonassFrequency, a.GlonassFrequency);
            EXPECT_EQ(b.TrackingStatus, a.TrackingStatus);
            EXPECT_NEAR(b.Pseudorange, a.Pseudorange, 1.0 / 128);
            // RANGECMP keeps the range modulo rollovers and restores them from the pseudorange:
            // a range further than half a rollover from it comes back whole rollovers away.
            const double rollovers = std::round((b.Adr - a.Adr) / AdrRolloverCycles);
            // rollovers counts whole rollovers between the two ADRs. A difference near one
            // rollover rounds to 1 and is taken off before the 1/256 comparison.
            EXPECT_NEAR(b.Adr - rollovers * AdrRolloverCycles, a.Adr, 1.0 / 256);
            const double wavelength =
                *RangeCmpWavelength(ChannelStatus::SatelliteSystem(a.TrackingStatus),
                                    ChannelStatus::SignalType(a.TrackingStatus), a.GlonassFrequency);
            // ADR runs opposite to the pseudorange, so this sum is how far, in cycles, the ADR
            // lies from the pseudorange converted with the record's wavelength.
            const double distance = std::abs(a.Adr + a.Pseudorange / wavelength);
            // Only a range further than half a rollover from the pseudorange may come back shifted.
            if (distance < AdrRolloverCycles / 2 - 1.0) {
                EXPECT_EQ(rollovers, 0.0);
            }
            // The 1-cycle margin in both checks leaves room for rounding near the half-rollover
            // boundary.
            if (rollovers != 0.0) {
                EXPECT_GT(distance, AdrRolloverCycles / 2 - 1.0);
            }
            shifted += rollovers != 0.0;
            // One capture holds a Doppler of 2.25e11 Hz: it saturates at the end of the field.
            EXPECT_NEAR(b.Doppler, std::clamp(a.Doppler, -524288.0f, 524287.99609375f), 1.0 / 256);
            // C/No is compared within 1 after clamping to 20–51, and lock time within 1/32 after
            // capping. The expanded pseudorange deviation may not fall below the smaller of the
            // original and 152.
            EXPECT_NEAR(b.CNo, std::clamp(a.CNo, 20.0f, 51.0f), 1.0);
            EXPECT_NEAR(b.LockTime, std::min(a.LockTime, 65535.96875f), 1.0 / 32);
            EXPECT_GE(b.PseudorangeStdDev, std::min(a.PseudorangeStdDev, 152.0f));
            // ADR deviation is clamped to 1/512–16/512 and may differ by half a 1/512 step plus a
            // small float margin.
            EXPECT_NEAR(b.AdrStdDev, std::clamp(a.AdrStdDev, 1.0f / 512, 16.0f / 512), 0.5 / 512 + 1e-7);
        }
    }
    EXPECT_GT(records, 0u);
    // The shifted count is printed for information only; no expectation rests on it.
    std::printf("%zu of %zu ranges came back whole rollovers away\n", shifted, records);
}

// After one expansion the values lie on the RANGECMP grid, so a second compress and expand must
// give exactly the same records.
TEST_F(RealCaptures, ExpandedRangeCmpCompressesAndExpandsToTheSameValues) {
    ASSERT_FALSE(RangeCmpFrames.empty()) << "the captures hold RANGECMP logs";
    std::vector<std::uint8_t> first, compressed, second;
    for (const auto &frame : RangeCmpFrames) {
        ASSERT_TRUE(Form.ExpandRangeCmp(frame, first));
        ASSERT_TRUE(Form.CompressRange(first, compressed));
        ASSERT_TRUE(Form.ExpandRangeCmp(compressed, second));
        EXPECT_EQ(test::RangeRecordsOf(second), test::RangeRecordsOf(first));
    }
}

}  // namespace
}  // namespace melvane
