// RANGECMP3 cells, system blocks and whole messages to RANGE.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "RangeCmp3Encoder.h"
#include "RangeTestSupport.h"
#include "rangelogs/Format.h"

namespace melvane {
namespace {

using test::BitWriter;
using test::Cmp3BlockSpec;
using test::Cmp3CellSpec;
using test::Cmp3SatelliteSpec;
using test::Cmp3Sys;

// Speed of light in metres per second, used to turn ranges into cycles and rates into Doppler.
constexpr double C = 299792458.0;
// A decoded status may set no bit outside this mask: bits 10, 11, 16 to 18, 20 and 21 to 25.
constexpr std::uint32_t KnownStatusBits = (1u << 10) | (1u << 11) | (7u << 16) | (1u << 20) | (31u << 21);

// The raw fields of one cell, as they stand in the stream.
struct RawCell {
    bool Parity = true;
    bool Spare = false;
    // Raw code at 0.05 dB-Hz per step, so 900 decodes to 45.
    std::uint32_t CNo = 900;
    // These codes are copied into the record as float values without scaling.
    unsigned LockTime = 9, AdrStdDev = 3, PseudorangeStdDev = 0;
    // Steps are 0.0005 m, so 40,000,000,000 is 20,000,000 m. An offset is read as a 20-bit
    // two's-complement value added to the reference.
    std::uint64_t Pseudorange = 0;  // 37 bits (reference) or 20 (offset)
    // Steps are 0.0001 m, added to the pseudorange to form the phase range.
    std::int64_t Phase = 0;         // 23 bits
    // Steps are 0.0001 m/s. An offset is added to the stored reference rate.
    std::int64_t Rate = 0;          // 26 bits (reference) or 14 (offset)
};

// Writes one cell's fields in stream order. A reference cell takes 1+1+11+4+4+4+37+23+26 = 111
// bits; an offset cell's 20- and 14-bit fields make it 82.
void PutCell(BitWriter &writer, const RawCell &cell, bool reference) {
    writer.Put(cell.Parity, 1);
    writer.Put(cell.Spare, 1);
    writer.Put(cell.CNo, 11);
    writer.Put(cell.LockTime, 4);
    writer.Put(cell.AdrStdDev, 4);
    writer.Put(cell.PseudorangeStdDev, 4);
    writer.Put(cell.Pseudorange, reference ? 37 : 20);
    writer.PutSigned(cell.Phase, 23);
    writer.PutSigned(cell.Rate, reference ? 26 : 14);
}

class RangeCmp3Decode : public testing::Test {
protected:
    // RangeId is preset so decoding never needs a name lookup.
    RangeCmp3Decode() : Form(std::make_unique<test::FakeRangeLogServices>()) { Form.RangeId = test::RangeIdForTest; }

    void Bind(const BitWriter &writer) {
        // The bytes are kept in the fixture so they outlive the call while the cursor reads them.
        Body = writer.Bytes();
        Form.Cursor.Reset(Body);
    }
    // Bits consumed so far: whole bytes times 8 plus the bit within the current byte.
    std::int64_t Position() const { return std::int64_t{Form.Cursor.BitCursorByte} * 8 + Form.Cursor.BitCursorBit; }

    // Decodes one cell as signal column 0 of the PRN. It checks that exactly the cell's width was
    // consumed and that the cursor did not overrun.
    RangeRecord DecodeCell(const RawCell &cell, bool reference, const std::string &system = "GPS",
                           const std::string &signal = "L1CA", std::uint16_t prn = 5) {
        BitWriter writer;
        PutCell(writer, cell, reference);
        Bind(writer);
        const RangeRecord record = Form.DecodeSatelliteObservations(prn, reference, 0, signal, system);
        EXPECT_EQ(Position(), reference ? 111 : 82);
        EXPECT_FALSE(Form.Cursor.Overrun);
        return record;
    }

    // A RANGECMP3 frame of the blocks, expanded; the RANGE records, or nothing when refused.
    std::optional<std::vector<RangeRecord>> Expand(const std::vector<std::uint8_t> &body) {
        Frame = test::BuildFrame(test::DistinctHeader(test::RangeCmp3IdForTest), body);
        // A refused frame must leave the output image empty.
        if (!Form.ExpandRangeCmp3(Frame, Image)) {
            EXPECT_TRUE(Image.empty());
            return std::nullopt;
        }
        EXPECT_TRUE(test::FrameCrcHolds(Image));
        return test::RangeRecordsOf(Image);
    }

    TFormatForm Form;
    std::vector<std::uint8_t> Body;
    std::vector<std::uint8_t> Frame;
    std::vector<std::uint8_t> Image;
};

// Each field at its extreme. The pseudorange (2^37 - 1) * 0.0005 gives 68,719,476.7355 m, and the
// phase -(2^22) * 0.0001 gives -419.4304 m.
TEST_F(RangeCmp3Decode, ReferenceCellFieldsAtTheirLimits) {
    RawCell cell;
    cell.Pseudorange = (std::uint64_t{1} << 37) - 1;
    cell.Phase = -(1 << 22);
    cell.Rate = -(1 << 25);
    cell.CNo = 2047;
    RangeRecord record = DecodeCell(cell, true);
    EXPECT_DOUBLE_EQ(record.Pseudorange, 68719476.7355);
    // A reference cell stores its pseudorange and rate as the base for the offset cells that
    // follow.
    EXPECT_EQ(Form.RefPseudorange, record.Pseudorange);
    EXPECT_TRUE(record.TrackingStatus & ChannelStatus::PhaseLockFlag) << "68,719,476.7355 is within the limit";
    // ADR is the phase range, pseudorange plus phase, times -f / C at 1575.42 MHz.
    EXPECT_NEAR(record.Adr, (68719476.7355 - 419.4304) * -1575.42e6 / C, 1e-6);
    // The rate -(2^25) * 0.0001 gives -3355.4432 m/s, stored as a float. Doppler takes the
    // opposite sign, scaled by f / C.
    EXPECT_EQ(Form.RefRangeRate, static_cast<float>(-3355.4432));
    EXPECT_FLOAT_EQ(record.Doppler, static_cast<float>(3355.4432 * 1575.42e6 / C));
    // 2047 * 0.05 = 102.35 dB-Hz.
    EXPECT_EQ(record.CNo, 102.35f);

    cell.Phase = -1;
    cell.Rate = (1 << 24) + 1;  // rounds to the float 16,777,216 before scaling
    cell.Pseudorange = 0;
    record = DecodeCell(cell, true);
    // Phase -1 adds -0.0001 m to a zero pseudorange.
    EXPECT_NEAR(record.Adr, -0.0001 * -1575.42e6 / C, 1e-12);
    EXPECT_EQ(Form.RefRangeRate, static_cast<float>(16777216.0 * 0.0001));
    EXPECT_EQ(record.Pseudorange, 0.0);
    EXPECT_TRUE(record.TrackingStatus & ChannelStatus::PhaseLockFlag) << "0 m is a valid pseudorange";
}

// Signed offsets are added to the reference. 2^20 - 1 is -1 step, or -0.0005 m, and 2^19 is
// -524,288 steps, or -262.144 m. A rate of -(2^13) is -0.8192 m/s, and 2000 and 100 give +1 m and
// +0.01 m/s.
TEST_F(RangeCmp3Decode, OffsetCellsBuildOnTheReference) {
    const struct {
        const char *What;
        std::uint64_t PseudorangeOffset;
        std::int64_t RateOffset;
        double Pseudorange;
        float RangeRate;
    } cases[] = {
        {"20 one-bits", (1u << 20) - 1, 0, 1000.0 - 0.0005, 10.0f},
        {"sign bit alone", 1u << 19, 0, 1000.0 - 262.144, 10.0f},
        {"rate sign bit alone", 0, -(1 << 13), 1000.0, static_cast<float>(-0.8192) + 10.0f},
        {"positive offsets", 2000, 100, 1001.0, static_cast<float>(0.01) + 10.0f},
    };
    for (const auto &c : cases) {
        Form.RefPseudorange = 1000.0;
        Form.RefRangeRate = 10.0f;
        RawCell cell;
        cell.Pseudorange = c.PseudorangeOffset;
        cell.Rate = c.RateOffset;
        // 5000 * 0.0001 = +0.5 m, hence the +0.5 in the expected ADR.
        cell.Phase = 5000;
        const RangeRecord record = DecodeCell(cell, false);
        EXPECT_DOUBLE_EQ(record.Pseudorange, c.Pseudorange) << c.What;
        EXPECT_NEAR(record.Adr, (c.Pseudorange + 0.5) * -1575.42e6 / C, 1e-9) << c.What;
        EXPECT_FLOAT_EQ(record.Doppler, static_cast<float>(-static_cast<double>(c.RangeRate) * 1575.42e6 / C))
            << c.What;
        EXPECT_EQ(Form.RefPseudorange, 1000.0) << "an offset cell leaves the reference alone";
        EXPECT_EQ(Form.RefRangeRate, 10.0f);
    }
    // The phase-lock limit is 68,719,476.74 m, a little above the largest 37-bit pseudorange.
    for (const auto &[offset, locked] : {std::pair{8u, true}, std::pair{10u, false}}) {
        // Offsets 8 and 10 give 68,719,476.7395 m and 68,719,476.7405 m, on either side of the
        // limit.
        Form.RefPseudorange = 68719476.7355;
        RawCell cell;
        cell.Pseudorange = offset;
        const RangeRecord record = DecodeCell(cell, false);
        EXPECT_EQ((record.TrackingStatus & ChannelStatus::PhaseLockFlag) != 0, locked) << record.Pseudorange;
    }
    // An offset below a zero reference gives a negative pseudorange, which clears phase lock.
    Form.RefPseudorange = 0.0;
    RawCell below;
    below.Pseudorange = (1u << 20) - 1;  // -0.0005 m
    const RangeRecord record = DecodeCell(below, false);
    EXPECT_EQ(record.Pseudorange, -0.0005);
    EXPECT_FALSE(record.TrackingStatus & ChannelStatus::PhaseLockFlag);
}

// Lock time and both standard deviations enter as raw codes; CNo 901 gives 901 * 0.05. A clear
// parity bit clears the parity flag.
TEST_F(RangeCmp3Decode, LeadingFieldsGoInAsCodes) {
    RawCell cell;
    cell.LockTime = 9;
    cell.AdrStdDev = 15;
    cell.PseudorangeStdDev = 0;
    cell.CNo = 901;
    cell.Parity = false;
    RangeRecord record = DecodeCell(cell, true);
    EXPECT_EQ(record.LockTime, 9.0f);
    EXPECT_EQ(record.AdrStdDev, 15.0f);
    EXPECT_EQ(record.PseudorangeStdDev, 0.0f);
    EXPECT_EQ(record.CNo, static_cast<float>(901 * 0.05));
    EXPECT_FALSE(record.TrackingStatus & ChannelStatus::ParityFlag);

    cell.Spare = true;
    // The whole record must compare equal with the spare bit set.
    EXPECT_EQ(DecodeCell(cell, true), record) << "the spare flag changes nothing";
    cell.Parity = true;
    EXPECT_TRUE(DecodeCell(cell, true).TrackingStatus & ChannelStatus::ParityFlag);
}

// Each system and signal name maps to a system code, a signal type and a RANGE PRN. For example,
// GLONASS 1 becomes 38, SBAS 1 becomes 120 and 54 becomes 183, and QZSS 1 becomes 193. IRNSS gives
// code 0 and type 0 with its PRN kept.
TEST_F(RangeCmp3Decode, SatelliteNumbersAndStatusBySystemAndSignal) {
    const struct {
        const char *System;
        const char *Signal;
        std::uint16_t Prn;
        std::uint16_t RangePrn;
        std::uint32_t SystemCode;
        std::uint32_t SignalType;
    } cases[] = {
        {"GPS", "L1CA", 5, 5, 0, 0},       {"GPS", "L2Y", 5, 5, 0, 9},        {"GPS", "L5Q", 5, 5, 0, 14},
        {"GPS", "L2C", 5, 5, 0, 17},       {"GLONASS", "L1CA", 1, 38, 1, 0},  {"GLONASS", "L2CA", 24, 61, 1, 1},
        {"GLONASS", "L2P", 3, 40, 1, 5},   {"SBAS", "L1CA", 53, 172, 2, 0},   {"SBAS", "L5I", 54, 183, 2, 6},
        {"SBAS", "L1CA", 64, 193, 2, 0},   {"SBAS", "L1CA", 1, 120, 2, 0},    {"GALILEO", "E1C", 11, 11, 3, 2},
        {"GALILEO", "E5A", 11, 11, 3, 12}, {"GALILEO", "E5B", 11, 11, 3, 17}, {"GALILEO", "ALTBOC", 11, 11, 3, 20},
        {"BEIDOU", "B1", 7, 7, 4, 0},      {"BEIDOU", "B1GEO", 7, 7, 4, 4},   {"BEIDOU", "B2", 7, 7, 4, 1},
        {"BEIDOU", "B2GEO", 7, 7, 4, 5},   {"QZSS", "L1CA", 1, 193, 5, 0},    {"QZSS", "L2C", 2, 194, 5, 17},
        {"QZSS", "L5Q", 2, 194, 5, 14},    {"IRNSS", "L5", 9, 9, 0, 0},
    };
    RawCell cell;
    cell.Pseudorange = 40000000000;
    for (const auto &c : cases) {
        for (const int signals : {1, 3}) {
            // The grouping flag must be set exactly when the satellite has more than one signal.
            Form.SatelliteSignalCount = signals;
            const RangeRecord record = DecodeCell(cell, true, c.System, c.Signal, c.Prn);
            const std::uint32_t status = record.TrackingStatus;
            SCOPED_TRACE(testing::Message() << c.System << " " << c.Signal << " PRN " << c.Prn);
            EXPECT_EQ(record.Prn, c.RangePrn);
            EXPECT_EQ(ChannelStatus::SatelliteSystem(status), c.SystemCode);
            EXPECT_EQ(ChannelStatus::SignalType(status), c.SignalType);
            EXPECT_EQ((status & ChannelStatus::GroupingFlag) != 0, signals > 1);
            EXPECT_EQ(status & ~KnownStatusBits, 0u);
            // A single cell reads no satellite header, so no frequency number is available.
            EXPECT_EQ(record.GlonassFrequency, 0);
        }
    }
}

TEST_F(RangeCmp3Decode, SystemBlockTakesHeadersAndCellsInPrnOrder) {
    // CellSignals names each PRN's signal columns, with "NOSIGNAL" marking an empty column. Each
    // satellite takes a 4-bit header, then its first cell as the reference and any further cells
    // as offsets; PRN 9 has a header only.
    Form.CellSignals = {{3, {"L1CA", "NOSIGNAL"}}, {7, {"L1CA", "L2Y"}}, {9, {"NOSIGNAL", "NOSIGNAL"}}};
    BitWriter writer;
    RawCell reference3;
    reference3.Pseudorange = 40000000000;  // 20,000 km
    RawCell reference7;
    reference7.Pseudorange = 44000000000;
    RawCell offset7;
    offset7.Pseudorange = 2000;  // +1 m
    writer.Put(0, 4);
    PutCell(writer, reference3, true);
    writer.Put(0, 4);
    PutCell(writer, reference7, true);
    PutCell(writer, offset7, false);
    writer.Put(0, 4);     // PRN 9: header only
    writer.Put(0xFF, 8);  // the next block
    Bind(writer);
    // The first 32 bytes stand for the header and count; records are appended after them.
    std::vector<std::uint8_t> image(32, 0);
    Form.RangeRecordCount = 0;
    ASSERT_TRUE(Form.DecodeSystemObservations(image, "GPS"));
    // 4 + 111 + 4 + 111 + 82 + 4 = 316 bits, stopping before the next block's byte.
    EXPECT_EQ(Position(), 4 + 111 + 4 + 111 + 82 + 4);
    EXPECT_EQ(Form.RangeRecordCount, 3);
    ASSERT_EQ(image.size(), 32 + 3 * 44u);
    const auto record = [&](std::size_t i) {
        return ReadRangeRecord(std::span<const std::uint8_t>(image).subspan(32 + 44 * i).first<44>());
    };
    EXPECT_EQ(record(0).Prn, 3);
    // 40,000,000,000 * 0.0005 = 20,000,000 m. PRN 7's reference is 22,000,000 m, and its offset of
    // 2000 steps adds 1 m.
    EXPECT_EQ(record(0).Pseudorange, 20000000.0);
    EXPECT_FALSE(record(0).TrackingStatus & ChannelStatus::GroupingFlag);
    EXPECT_EQ(record(1).Prn, 7);
    EXPECT_EQ(record(1).Pseudorange, 22000000.0);
    EXPECT_TRUE(record(1).TrackingStatus & ChannelStatus::GroupingFlag);
    EXPECT_EQ(record(2).Prn, 7);
    EXPECT_EQ(record(2).Pseudorange, 22000001.0);
    EXPECT_EQ(ChannelStatus::SignalType(record(2).TrackingStatus), 9u);
    EXPECT_TRUE(record(2).TrackingStatus & ChannelStatus::GroupingFlag);
}

TEST_F(RangeCmp3Decode, GlonassHeadersCarryTheFrequency) {
    // A GLONASS header carries a 5-bit frequency number after its 4 bits. The L2P cell is the
    // satellite's only cell, so it is read as the reference.
    Form.CellSignals = {{1, {"NOSIGNAL", "L2P"}}};
    BitWriter writer;
    writer.Put(0, 4);
    writer.Put(20, 5);
    RawCell cell;
    cell.Pseudorange = 40000000000;
    PutCell(writer, cell, true);
    Bind(writer);
    std::vector<std::uint8_t> image(32, 0);
    ASSERT_TRUE(Form.DecodeSystemObservations(image, "GLONASS"));
    EXPECT_EQ(Position(), 9 + 111) << "the L2P cell is the reference";
    const RangeRecord record = ReadRangeRecord(std::span<const std::uint8_t>(image).subspan(32).first<44>());
    EXPECT_EQ(record.Prn, 38);
    EXPECT_EQ(record.GlonassFrequency, 20);
    // ADR uses L2 at 1246 MHz + (20 - 7) * 437.5 kHz.
    EXPECT_NEAR(record.Adr, 20000000.0 * -(1246e6 + 13 * 437500.0) / C, 1e-6);
}

TEST_F(RangeCmp3Decode, SkippedSatelliteTakesItsHeaderAndGivesNoRecord) {
    // Header value 1 skips PRN 2. Neither of its cells is in the stream, so PRN 4's header follows
    // directly.
    Form.CellSignals = {{2, {"L1CA", "L2Y"}}, {4, {"L1CA"}}};
    BitWriter writer;
    writer.Put(1, 4);  // skip flag set
    writer.Put(0, 4);
    RawCell cell;
    cell.Pseudorange = 40000000000;
    PutCell(writer, cell, true);
    Bind(writer);
    std::vector<std::uint8_t> image(32, 0);
    Form.RangeRecordCount = 0;
    ASSERT_TRUE(Form.DecodeSystemObservations(image, "GPS"));
    EXPECT_EQ(Position(), 4 + 4 + 111);
    EXPECT_EQ(Form.RangeRecordCount, 1);
    EXPECT_EQ(ReadRangeRecord(std::span<const std::uint8_t>(image).subspan(32).first<44>()).Prn, 4);
}

TEST_F(RangeCmp3Decode, EmptyBlockReadsNothing) {
    // With no satellites the block reads no bits and appends nothing.
    Form.CellSignals.clear();
    BitWriter writer;
    writer.Put(0xFF, 8);
    Bind(writer);
    std::vector<std::uint8_t> image(32, 0);
    ASSERT_TRUE(Form.DecodeSystemObservations(image, "GPS"));
    EXPECT_EQ(Position(), 0);
    EXPECT_EQ(image.size(), 32u);
}

// Observations for the encoder: several signals per satellite, values that fit every field.
Cmp3SatelliteSpec Satellite(int prn, std::vector<int> signalBits, unsigned glonassFrequency = 0, bool skip = false) {
    Cmp3SatelliteSpec satellite;
    satellite.Prn = prn;
    satellite.Skip = skip;
    satellite.GlonassFrequency = glonassFrequency;
    for (const int bit : signalBits) {
        Cmp3CellSpec cell;
        cell.SignalBit = bit;
        // Values vary with PRN and bit so that swapped cells show up. The "% 16" keeps each 4-bit
        // code in range.
        cell.Parity = (prn + bit) % 3 != 0;
        cell.CNo = 38.0 + prn * 0.25 + bit;
        cell.LockTimeCode = static_cast<unsigned>(prn + bit) % 16;
        cell.AdrStdDevCode = static_cast<unsigned>(bit) % 16;
        cell.PseudorangeStdDevCode = static_cast<unsigned>(prn) % 16;
        cell.Pseudorange = 20000000.0 + prn * 123456.789 + bit * 1.2345;
        cell.PhaseRange = cell.Pseudorange + 150.25 - bit * 3.75;
        cell.RangeRate = -2500.0 + prn * 81.5 + bit * 0.0123;
        satellite.Cells.push_back(cell);
    }
    return satellite;
}

// One record the decoder should write. Grouped is set when the satellite has more than one named
// cell.
struct ExpectedRecord {
    Cmp3Sys System;
    int Prn;
    unsigned GlonassFrequency;
    Cmp3CellSpec Cell;
    bool Grouped;
};

// What the decoder must write for the blocks: named cells of satellites not skipped, block
// after block, satellites by PRN, cells by signal bit.
std::vector<ExpectedRecord> ExpectedRecords(const std::vector<Cmp3BlockSpec> &blocks) {
    std::vector<ExpectedRecord> expected;
    // Systems are taken in this fixed order, whatever the order of the blocks in the list.
    for (const Cmp3Sys system :
         {Cmp3Sys::Gps, Cmp3Sys::Glonass, Cmp3Sys::Sbas, Cmp3Sys::Galileo, Cmp3Sys::Beidou, Cmp3Sys::Qzss}) {
        for (const auto &block : blocks) {
            if (block.System != system) continue;
            for (const auto &satellite : block.Satellites) {
                if (satellite.Skip) continue;
                std::vector<Cmp3CellSpec> named;
                // Cells are ordered by signal bit and only named signals count. An unnamed cell
                // gives no record and does not make its satellite grouped.
                for (int bit = 0; bit < 16; ++bit)
                    for (const auto &cell : satellite.Cells)
                        if (cell.SignalBit == bit && !test::SignalNameOf(system, bit).empty()) named.push_back(cell);
                for (const auto &cell : named)
                    expected.push_back({system, satellite.Prn, satellite.GlonassFrequency, cell, named.size() > 1});
            }
        }
    }
    return expected;
}

// Compares the records one by one. Pseudorange must be within one 0.0005 m step and CNo within
// just over half a 0.05 step; ADR and Doppler are checked against -value * Hz / C.
void ExpectRecords(const std::vector<RangeRecord> &records, const std::vector<ExpectedRecord> &expected) {
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RangeRecord &record = records[i];
        const ExpectedRecord &want = expected[i];
        const double hz = test::CarrierHzOf(want.System, want.Cell.SignalBit, want.GlonassFrequency);
        SCOPED_TRACE(testing::Message() << "record " << i << ": " << test::SystemNameOf(want.System) << " PRN "
                                        << want.Prn << " " << test::SignalNameOf(want.System, want.Cell.SignalBit));
        EXPECT_EQ(record.Prn, test::RangePrnOf(want.System, want.Prn));
        EXPECT_EQ(record.GlonassFrequency, want.System == Cmp3Sys::Glonass ? want.GlonassFrequency : 0u);
        EXPECT_NEAR(record.Pseudorange, want.Cell.Pseudorange, 0.0005);
        EXPECT_NEAR(record.Adr, -want.Cell.PhaseRange * hz / C, 0.002);
        EXPECT_NEAR(record.Doppler, -want.Cell.RangeRate * hz / C, 0.01);
        EXPECT_NEAR(record.CNo, want.Cell.CNo, 0.026);
        EXPECT_EQ(record.LockTime, static_cast<float>(want.Cell.LockTimeCode));
        EXPECT_EQ(record.AdrStdDev, static_cast<float>(want.Cell.AdrStdDevCode));
        EXPECT_EQ(record.PseudorangeStdDev, static_cast<float>(want.Cell.PseudorangeStdDevCode));
        // Phase lock is always expected, since every generated pseudorange lies within the limit.
        // Parity and grouping follow the specification.
        std::uint32_t status =
            ChannelStatus::Make(test::SystemCodeOf(want.System), test::SignalTypeOf(want.System, want.Cell.SignalBit)) |
            ChannelStatus::PhaseLockFlag;
        if (want.Cell.Parity) status |= ChannelStatus::ParityFlag;
        if (want.Grouped) status |= ChannelStatus::GroupingFlag;
        EXPECT_EQ(record.TrackingStatus, status);
    }
}

// Blocks for all six systems, with several signals per satellite and GLONASS frequency numbers 0
// and 20.
std::vector<Cmp3BlockSpec> AllSystems() {
    return {
        {Cmp3Sys::Gps, {Satellite(2, {0, 4, 7}), Satellite(17, {0, 5}), Satellite(32, {0})}},
        {Cmp3Sys::Glonass, {Satellite(1, {0, 3}, 0), Satellite(24, {0, 4}, 20)}},
        {Cmp3Sys::Sbas, {Satellite(1, {0, 2}), Satellite(60, {0})}},
        {Cmp3Sys::Galileo, {Satellite(11, {0, 2, 3, 4}), Satellite(36, {2, 3})}},
        {Cmp3Sys::Beidou, {Satellite(3, {0, 3}), Satellite(59, {2, 4})}},
        {Cmp3Sys::Qzss, {Satellite(1, {0, 3, 4})}},
    };
}

TEST_F(RangeCmp3Decode, RoundTripAcrossAllSixSystems) {
    const auto blocks = AllSystems();
    const auto records = Expand(test::EncodeRangeCmp3Body(blocks));
    ASSERT_TRUE(records.has_value());
    ExpectRecords(*records, ExpectedRecords(blocks));
    // The RANGE id is expected at byte 4 and the fake's checksum at byte 24. The length at byte 8
    // must be 4 + 44 * 26 = 1148; the remaining header bytes are copied from the input frame.
    EXPECT_EQ(records->size(), 26u);
    EXPECT_EQ(test::U16At(Image, 4), test::RangeIdForTest);
    EXPECT_EQ(test::U16At(Image, 24), 0xABCD) << "RANGE definition checksum, low 16 bits";
    EXPECT_EQ(test::U16At(Image, 8), 4 + 44 * 26);
    for (const std::size_t offset :
         {6u, 7u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 26u, 27u})
        EXPECT_EQ(Image[offset], Frame[offset]) << "header byte " << offset << " passes through";
}

TEST_F(RangeCmp3Decode, EachSystemAloneStartsAtTheFirstStreamBit) {
    // Each block alone must decode from the first bit of the stream.
    for (const auto &block : AllSystems()) {
        const auto records = Expand(test::EncodeRangeCmp3Body({block}));
        ASSERT_TRUE(records.has_value()) << test::SystemNameOf(block.System);
        ExpectRecords(*records, ExpectedRecords({block}));
    }
}

TEST_F(RangeCmp3Decode, NoSystemGivesAnEmptyRange) {
    // Mask bits 3 and 4 (0x18) must be ignored. An empty RANGE is a 28-byte header, a 4-byte count
    // and a 4-byte CRC, 36 bytes in all.
    for (const std::uint8_t ignoredBits : {std::uint8_t{0x00}, std::uint8_t{0x18}}) {
        const auto records = Expand(test::EncodeRangeCmp3Body({}, ignoredBits));
        ASSERT_TRUE(records.has_value());
        EXPECT_TRUE(records->empty());
        EXPECT_EQ(Image.size(), 36u);
        EXPECT_EQ(test::U16At(Image, 8), 4);
    }
    // Bits 3 and 4 of the system mask change nothing in a message with systems either.
    const auto blocks = AllSystems();
    const auto records = Expand(test::EncodeRangeCmp3Body(blocks, 0x18));
    ASSERT_TRUE(records.has_value());
    ExpectRecords(*records, ExpectedRecords(blocks));
}

TEST_F(RangeCmp3Decode, SkippedSatellitesGiveNoRecordAndKeepTheStreamInStep) {
    // The skipped satellites sit in GPS and GLONASS between satellites that are kept, so any
    // misread header would shift the later cells.
    const std::vector<Cmp3BlockSpec> blocks = {
        {Cmp3Sys::Gps, {Satellite(2, {0, 4}), Satellite(5, {0, 4}, 0, true), Satellite(9, {0})}},
        {Cmp3Sys::Glonass, {Satellite(3, {0, 3}, 4, true), Satellite(8, {3}, 11)}},
        {Cmp3Sys::Galileo, {Satellite(12, {0, 2})}},
    };
    const auto records = Expand(test::EncodeRangeCmp3Body(blocks));
    ASSERT_TRUE(records.has_value());
    ExpectRecords(*records, ExpectedRecords(blocks));
    // The count at byte 28 must equal the records written, not the satellites in the blocks.
    EXPECT_EQ(test::U32At(Image, 28), 6u) << "the count is the records written";
}

TEST_F(RangeCmp3Decode, CellsOfUnnamedSignalsAreReadAndDropped) {
    Cmp3BlockSpec gps{Cmp3Sys::Gps, {Satellite(4, {1, 4, 9}), Satellite(6, {2}), Satellite(8, {0, 5})}};
    // The extra column has no cells, and it must not shift the reading of the other columns.
    gps.ExtraSignalBits = 1u << 7;  // a signal column without cells
    const std::vector<Cmp3BlockSpec> blocks = {
        gps, {Cmp3Sys::Beidou, {Satellite(30, {1, 0})}}, {Cmp3Sys::Qzss, {Satellite(2, {0, 4})}}};
    const auto records = Expand(test::EncodeRangeCmp3Body(blocks));
    ASSERT_TRUE(records.has_value());
    // PRN 4's L2Y cell is rebuilt from the reference carried by an unnamed signal.
    ExpectRecords(*records, ExpectedRecords(blocks));
    EXPECT_EQ(records->size(), 1u + 2u + 1u + 2u);
}

// Four systems with 64 satellites and 4 + 4 + 4 + 3 signals give 960 records, or 4 + 960 * 44 =
// 42,244 bytes. GLONASS adds 3 per satellite, making 1,152 records, or 50,692 bytes, which is over
// 46,080.
TEST_F(RangeCmp3Decode, RefusesAMessageWhoseRangeWouldNotFitARecord) {
    const struct {
        Cmp3Sys System;
        std::vector<int> SignalBits;
    } fullSky[] = {{Cmp3Sys::Gps, {0, 4, 5, 7}},
                   {Cmp3Sys::Galileo, {0, 2, 3, 4}},
                   {Cmp3Sys::Beidou, {0, 2, 3, 4}},
                   {Cmp3Sys::Qzss, {0, 3, 4}},
                   {Cmp3Sys::Glonass, {0, 3, 4}}};
    std::vector<Cmp3BlockSpec> blocks;
    for (const auto &system : fullSky) {
        blocks.push_back({system.System, {}});
        for (int prn = 1; prn <= 64; ++prn) blocks.back().Satellites.push_back(Satellite(prn, system.SignalBits, 7));
    }
    // Every block but the last, GLONASS.
    const std::vector<Cmp3BlockSpec> fitting(blocks.begin(), blocks.end() - 1);
    const auto fits = Expand(test::EncodeRangeCmp3Body(fitting));
    ASSERT_TRUE(fits.has_value());
    EXPECT_EQ(fits->size(), 64u * 15) << "42,244 bytes of RANGE body";
    EXPECT_FALSE(Expand(test::EncodeRangeCmp3Body(blocks)).has_value()) << "1,152 records need more than 46,080 bytes";
}

TEST_F(RangeCmp3Decode, RefusesEveryTruncationCleanly) {
    const std::vector<std::uint8_t> body = test::EncodeRangeCmp3Body(AllSystems());
    ASSERT_TRUE(Expand(body).has_value());
    // Every proper prefix of a valid body, down to zero bytes, must be refused with an empty
    // image.
    for (std::size_t length = 0; length < body.size(); ++length) {
        const std::vector<std::uint8_t> cut(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(Expand(cut).has_value()) << "body cut to " << length << " bytes";
    }
}

TEST_F(RangeCmp3Decode, RefusesFramesThatPromiseMoreThanTheyHold) {
    const std::vector<std::uint8_t> frame =
        test::BuildFrame(test::DistinctHeader(test::RangeCmp3IdForTest), test::EncodeRangeCmp3Body(AllSystems()));
    // Sizes 0, 27 and 28 leave no room for both header and body; the last two sizes cut into the
    // CRC and the end of the body.
    for (std::size_t size : {std::size_t{0}, std::size_t{27}, std::size_t{28}, frame.size() - 5, frame.size() - 1}) {
        EXPECT_FALSE(Form.ExpandRangeCmp3(std::span(frame).first(size), Image)) << size << " bytes";
        EXPECT_TRUE(Image.empty());
    }
    std::vector<std::uint8_t> wrongSync = frame;
    // Byte 2 is changed in the sync bytes.
    wrongSync[2] = 0x13;
    EXPECT_FALSE(Form.ExpandRangeCmp3(wrongSync, Image));
    std::vector<std::uint8_t> wrongHeaderLength = frame;
    // Byte 3, the header length, is set to 12.
    wrongHeaderLength[3] = 12;
    EXPECT_FALSE(Form.ExpandRangeCmp3(wrongHeaderLength, Image));
    // The system mask announces a QZSS block that the body does not hold.
    std::vector<std::uint8_t> body = test::EncodeRangeCmp3Body({{Cmp3Sys::Gps, {Satellite(2, {0, 4})}}});
    ASSERT_TRUE(Expand(body).has_value());
    // Body byte 4 holds the mask bit set here.
    body[4] |= 0x80;
    EXPECT_FALSE(Expand(body).has_value());
}

}  // namespace
}  // namespace melvane
