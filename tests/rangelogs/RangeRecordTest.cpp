// The RANGE record as the transcoders and the RINEX writers read it.
#include <gtest/gtest.h>

#include <array>

#include "RangeTestSupport.h"
#include "rangelogs/RangeRecord.h"

namespace melvane {
namespace {

// Every field gets a value whose bytes differ, so a swapped byte order or a field at the wrong
// offset breaks the comparison with the fixed image. Reading that image back must give the same
// record.
TEST(RangeRecord, FieldsSitAtTheirOffsets) {
    RangeRecord record;
    record.Prn = 0x0102;
    record.GlonassFrequency = 0x0304;
    record.Pseudorange = 1.0;         // 3FF0000000000000
    record.PseudorangeStdDev = 2.0f;  // 40000000
    record.Adr = -2.0;                // C000000000000000
    record.AdrStdDev = 0.5f;          // 3F000000
    record.Doppler = -1.0f;           // BF800000
    record.CNo = 4.0f;                // 40800000
    record.LockTime = 8.0f;           // 41000000
    record.TrackingStatus = 0x0A0B0C0D;
    std::array<std::uint8_t, RangeRecordSize> bytes{};
    WriteRangeRecord(record, bytes);
    const std::array<std::uint8_t, RangeRecordSize> expected = {
        0x02, 0x01, 0x04, 0x03, 0, 0, 0,    0,    0, 0, 0xF0, 0x3F, 0, 0, 0, 0x40, 0,    0,    0,    0,   0, 0, 0, 0xC0,
        0,    0,    0,    0x3F, 0, 0, 0x80, 0xBF, 0, 0, 0x80, 0x40, 0, 0, 0, 0x41, 0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(ReadRangeRecord(bytes), record);
}

// CountRangeRecords and RangeRecordAt must refuse anything outside the body. That means an index
// past the count, a body one byte short of its last record, and a body without a whole count.
TEST(RangeRecord, BodyAccessStaysInsideTheBody) {
    RangeRecord record;
    record.Prn = 7;
    const std::vector<std::uint8_t> body = test::RangeBody({record, record});
    EXPECT_EQ(CountRangeRecords(body), 2u);
    EXPECT_EQ(RangeRecordAt(body, 1)->Prn, 7);
    EXPECT_FALSE(RangeRecordAt(body, 2).has_value());
    EXPECT_FALSE(CountRangeRecords(std::span(body).first(body.size() - 1)).has_value()) << "second record cut";
    EXPECT_FALSE(CountRangeRecords(std::span(body).first(3)).has_value());
    EXPECT_EQ(CountRangeRecords(test::RangeBody({})), 0u);
    // Bytes past the counted records are accepted: the two-record body padded with zeros to 200
    // bytes still counts two records.
    std::vector<std::uint8_t> padded = body;
    padded.resize(200, 0);  // a message record's data area is larger than its body
    EXPECT_EQ(CountRangeRecords(padded), 2u);
}

// Make places the system at bit 16 and the signal type at bit 21, with the grouping flag at bit
// 20. IsL1Record is false for GLONASS signal type 5 but true for Galileo signal type 12, whose two
// lowest bits are clear.
TEST(RangeRecord, TrackingStatusFields) {
    const std::uint32_t word = ChannelStatus::Make(RangeSystemGlonass, 5) | ChannelStatus::GroupingFlag;
    EXPECT_EQ(word, (1u << 16) | (5u << 21) | (1u << 20));
    EXPECT_EQ(ChannelStatus::SatelliteSystem(word), 1u);
    EXPECT_EQ(ChannelStatus::SignalType(word), 5u);
    EXPECT_FALSE(ChannelStatus::IsL1Record(word));
    EXPECT_TRUE(ChannelStatus::IsL1Record(ChannelStatus::Make(RangeSystemGalileo, 12)));
}

}  // namespace
}  // namespace melvane
