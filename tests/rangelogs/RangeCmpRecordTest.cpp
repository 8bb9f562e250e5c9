// Packing RANGE records into RANGECMP records and back.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "rangelogs/Carrier.h"
#include "rangelogs/RangeCmpRecord.h"

namespace melvane {
namespace {

// Quiet NaN, used to show what each saturating field makes of a non-number.
constexpr float NaNf = std::numeric_limits<float>::quiet_NaN();

// The packed record seen as six 32-bit words, with W[0] first.
struct Words {
    std::array<std::uint32_t, 6> W{};
};

// Bytes 4w..4w+3 become word w, least significant byte first, so byte 4w holds bits 0-7 of the
// word.
Words Pack(const RangeRecord &record) {
    std::array<std::uint8_t, RangeCmpRecordSize> bytes{};
    PackRangeCmpRecord(record, bytes);
    Words words;
    for (std::size_t w = 0; w < 6; ++w)
        for (std::size_t b = 4; b-- > 0;) words.W[w] = (words.W[w] << 8) | bytes[4 * w + b];
    return words;
}

RangeRecord RoundTrip(const RangeRecord &record) {
    std::array<std::uint8_t, RangeCmpRecordSize> bytes{};
    PackRangeCmpRecord(record, bytes);
    return UnpackRangeCmpRecord(bytes);
}

// Inverse of Pack's byte order. It lets tests feed hand-built field values, such as a lone sign
// bit, straight to the unpacker.
RangeRecord Unpack(const std::array<std::uint32_t, 6> &words) {
    std::array<std::uint8_t, RangeCmpRecordSize> bytes{};
    for (std::size_t w = 0; w < 6; ++w)
        for (std::size_t b = 0; b < 4; ++b) bytes[4 * w + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
    return UnpackRangeCmpRecord(bytes);
}

// A phase-locked GPS L1 record whose ADR equals minus the range over the L1 wavelength, so the
// packer sees a range-consistent phase. Tests change one field at a time from this record.
RangeRecord GpsL1(double pseudorange = 20000000.0) {
    RangeRecord record;
    record.Prn = 17;
    record.Pseudorange = pseudorange;
    record.PseudorangeStdDev = 0.05f;
    record.Adr = -pseudorange / RangeCarrier::L1Wavelength;
    record.AdrStdDev = 6.0f / 512;
    record.Doppler = -1234.567f;
    record.CNo = 45.0f;
    record.LockTime = 100.5f;
    record.TrackingStatus = ChannelStatus::Make(RangeSystemGps, 0) | ChannelStatus::PhaseLockFlag;
    return record;
}

// Layout shown by this example. W1 bits 0-27 hold Doppler in 1/256 Hz, and W1 bits 28-31 plus all
// of W2 hold the 36-bit pseudorange in 1/128 m. W4 holds the two std-dev codes, the PRN and the
// low 16 lock-time bits in 1/32 s. W5 holds the top 5 lock-time bits, CNo minus 20 and the GLONASS
// frequency.
TEST(RangeCmpRecord, PacksTheWorkedExampleIntoItsBitFields) {
    RangeRecord record = GpsL1();
    record.GlonassFrequency = 9;
    const Words words = Pack(record);

    EXPECT_EQ(words.W[0], record.TrackingStatus);
    EXPECT_EQ(words.W[1] >> 28, 0u) << "low nibble of 2,560,000,000 / 128 m";
    // 20,000,000 m × 128 = 2,560,000,000; once its low nibble is taken off, 2,560,000,000 / 16
    // fills W2.
    EXPECT_EQ(words.W[2], 160000000u);
    // -1234.567 × 256 = -316049.152, which is stored as -316049 in 28-bit two's complement; that
    // decodes to -1234.56640625 below.
    EXPECT_EQ(words.W[1] & 0x0FFFFFFFu, static_cast<std::uint32_t>(-316049) & 0x0FFFFFFFu);
    EXPECT_EQ(words.W[4] & 0xFu, 0u) << "0.050 m";
    EXPECT_EQ((words.W[4] >> 4) & 0xFu, 5u) << "6/512 cycle";
    EXPECT_EQ((words.W[4] >> 8) & 0xFFu, 17u);
    // 100.5 s × 32 = 3216 counts.
    EXPECT_EQ(words.W[4] >> 16, 3216u) << "100.5 s";
    EXPECT_EQ(words.W[5] & 0x1Fu, 0u);
    EXPECT_EQ((words.W[5] >> 5) & 0x1Fu, 25u) << "45 dB-Hz";
    EXPECT_EQ((words.W[5] >> 10) & 0x3Fu, 9u);
    EXPECT_EQ(words.W[5] >> 16, 0u) << "reserved";

    const RangeRecord back = RoundTrip(record);
    EXPECT_EQ(back.Prn, 17);
    EXPECT_EQ(back.GlonassFrequency, 9);
    EXPECT_EQ(back.Pseudorange, 20000000.0);
    EXPECT_EQ(back.PseudorangeStdDev, 0.05f);
    EXPECT_EQ(back.AdrStdDev, 6.0f / 512);
    EXPECT_EQ(back.Doppler, -1234.56640625f);
    EXPECT_EQ(back.CNo, 45.0f);
    EXPECT_EQ(back.LockTime, 100.5f);
    EXPECT_EQ(back.TrackingStatus, record.TrackingStatus);
}

// W3 / 256 = 12,340,511.75 cycles, and -105,100,000.25 − 12,340,511.75 = −14 × 8,388,608. So the
// field keeps the ADR less whole rollovers, and the round trip puts them back. ComputeADRRollover
// estimates a non-integer count close to that −14.
TEST(RangeCmpRecord, RemovesAndRestoresAdrRolloversOfTheWorkedExample) {
    RangeRecord record = GpsL1();
    record.Adr = -105100000.25;
    EXPECT_EQ(Pack(record).W[3], 3159171008u);
    EXPECT_EQ(RoundTrip(record).Adr, -105100000.25);

    const auto rollover = ComputeADRRollover(RangeSystemGps, 0, 0, -20000000.0, 12340511.75);
    ASSERT_TRUE(rollover.has_value());
    EXPECT_NEAR(*rollover, -14.00008, 1e-5);
}

struct SaturationCase {
    const char *What;
    float Value;
    float Expanded;
};

// The field holds whole dB-Hz minus 20, so values truncate. Anything below 20, negative or NaN
// becomes 20, and anything from 52 up becomes 51.
TEST(RangeCmpRecord, CNoSaturatesTo20Through51) {
    const SaturationCase cases[] = {
        {"45.0", 45.0f, 45.0f},        {"45.7 truncates", 45.7f, 45.0f},
        {"20", 20.0f, 20.0f},          {"19 low end", 19.0f, 20.0f},
        {"negative", -3.0f, 20.0f},    {"51.9", 51.9f, 51.0f},
        {"52 high end", 52.0f, 51.0f}, {"99", 99.0f, 51.0f},
        {"NaN", NaNf, 20.0f},
    };
    for (const auto &c : cases) {
        RangeRecord record = GpsL1();
        record.CNo = c.Value;
        EXPECT_EQ(RoundTrip(record).CNo, c.Expanded) << c.What;
    }
}

// Lock time is 21 bits of 1/32 s, 16 of them in W4 and 5 in W5. Negative and NaN give 0, and
// anything past 2097151/32 s gives that largest code.
TEST(RangeCmpRecord, LockTimeSaturatesAtTheLargestCode) {
    constexpr float largest = 2097151.0f / 32;  // 65,535.96875 s
    const SaturationCase cases[] = {
        {"100.5", 100.5f, 100.5f},      {"zero", 0.0f, 0.0f},
        {"negative", -1.0f, 0.0f},      {"2048 s uses bits of word 5", 2048.0f, 2048.0f},
        {"largest", largest, largest},  {"65536 s", 65536.0f, largest},
        {"far above", 1.0e7f, largest}, {"NaN", NaNf, 0.0f},
    };
    for (const auto &c : cases) {
        RangeRecord record = GpsL1();
        record.LockTime = c.Value;
        EXPECT_EQ(RoundTrip(record).LockTime, c.Expanded) << c.What;
    }
    // 2048 s is 65536 counts, so the W4 part is 0 and the lowest W5 bit is 1.
    RangeRecord record = GpsL1();
    record.LockTime = 2048.0f;
    EXPECT_EQ(Pack(record).W[4] >> 16, 0u);
    EXPECT_EQ(Pack(record).W[5] & 0x1Fu, 1u);
}

// 28 signed bits of 1/256 Hz span −2^27/256 = −524288 to (2^27 − 1)/256 = 524287.99609375 Hz.
// Values beyond that clamp, and NaN becomes 0.
TEST(RangeCmpRecord, DopplerSaturatesAtTheEndsOf28Bits) {
    const SaturationCase cases[] = {
        {"-1234.567", -1234.567f, -1234.56640625f}, {"largest", 524287.99609375f, 524287.99609375f},
        {"above", 600000.0f, 524287.99609375f},     {"smallest", -524288.0f, -524288.0f},
        {"below", -600000.0f, -524288.0f},          {"NaN", NaNf, 0.0f},
    };
    for (const auto &c : cases) {
        RangeRecord record = GpsL1();
        record.Doppler = c.Value;
        EXPECT_EQ(RoundTrip(record).Doppler, c.Expanded) << c.What;
    }
    // The raw sign bit alone is the most negative value; the word just below it is the largest.
    EXPECT_EQ(Unpack({0, 1u << 27, 0, 0, 0, 0}).Doppler, -524288.0f);
    EXPECT_EQ(Unpack({0, (1u << 27) - 1, 0, 0, 0, 0}).Doppler, static_cast<float>(524287.99609375));
}

TEST(RangeCmpRecord, PseudorangeStdDevTakesTheFirstCoveringCode) {
    const struct {
        float Value;
        std::uint32_t Code;
        float Expanded;  // the code's standard deviation, m
    } cases[] = {{0.050f, 0, 0.050f},  {0.06f, 1, 0.075f}, {0.0f, 0, 0.050f},    {-1.0f, 0, 0.050f},
                 {2.375f, 9, 2.375f},  {2.0f, 9, 2.375f},  {152.0f, 15, 152.0f}, {152.5f, 15, 152.0f},
                 {1.0e9f, 15, 152.0f}, {NaNf, 15, 152.0f}, {0.3f, 5, 0.380f},    {20.0f, 13, 38.0f}};
    for (const auto &c : cases) {
        EXPECT_EQ(PseudorangeStdDevCode(c.Value), c.Code) << c.Value;
        RangeRecord record = GpsL1();
        record.PseudorangeStdDev = c.Value;
        EXPECT_EQ(RoundTrip(record).PseudorangeStdDev, c.Expanded) << c.Value;
    }
    EXPECT_EQ(Unpack({0, 0, 0, 0, 9, 0}).PseudorangeStdDev, 2.375f);
}

// The cases fit code = round(value × 512) − 1 held to 0..15: 6/512 → 5, 5.4/512 → 4, 5.5/512 → 5
// and NaN → 15. Unpacking then gives (code + 1)/512.
TEST(RangeCmpRecord, AdrStdDevRoundsToMultiplesOf1Over512) {
    const struct {
        float Value;
        std::uint32_t Code;
    } cases[] = {{0.5f, 15},      {0.0f, 0},       {6.0f / 512, 5}, {1.0f / 512, 0}, {16.0f / 512, 15},
                 {5.4f / 512, 4}, {5.5f / 512, 5}, {-1.0f, 0},      {NaNf, 15}};
    for (const auto &c : cases) EXPECT_EQ(AdrStdDevCode(c.Value), c.Code) << c.Value;
    EXPECT_EQ(Unpack({0, 0, 0, 0, 0x00, 0}).AdrStdDev, 1.0f / 512);
    EXPECT_EQ(Unpack({0, 0, 0, 0, 0xF0, 0}).AdrStdDev, 0.03125f);
}

// 36 unsigned bits in 1/128 m, so the top is (2^36 − 1)/128. Negative and NaN become 0. Fractions
// truncate, so the extra 0.007 m, less than one 0.0078125 step, is dropped.
TEST(RangeCmpRecord, PseudorangeStaysWithin36UnsignedBits) {
    const struct {
        const char *What;
        double Value;
        double Expanded;
    } cases[] = {
        {"negative", -5.0, 0.0},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 0.0},
        {"largest", 68719476735.0 / 128, 68719476735.0 / 128},
        {"above the field", 1.0e9, 68719476735.0 / 128},
        {"truncated to 1/128 m", 21000000.0078125 + 0.007, 21000000.0078125},
    };
    for (const auto &c : cases) {
        RangeRecord record = GpsL1();
        record.Pseudorange = c.Value;
        EXPECT_EQ(RoundTrip(record).Pseudorange, c.Expanded) << c.What;
    }
}

struct CarrierCase {
    const char *What;
    std::uint32_t System;
    std::uint32_t SignalType;
    std::uint16_t GlonassFrequency;
    double Pseudorange;
};

// Every pair with a wavelength, at ordinary, geostationary and extreme pseudoranges: the
// rollovers come back for all of them, including counts beyond a 32-bit shift.
TEST(RangeCmpRecord, AccumulatedDopplerRangeSurvivesEveryCarrier) {
    // Offsets up to 4,000,000 cycles move the ADR away from −range/wavelength. The round trip must
    // still land within 1/256 cycle, the ADR field's step.
    const CarrierCase cases[] = {
        {"GPS L1", 0, 0, 0, 21000000.0},           {"GPS L2P", 0, 5, 0, 22000000.0},
        {"GPS L2Y", 0, 9, 0, 23000000.0},          {"GPS L2C", 0, 17, 0, 24000000.0},
        {"GPS L5", 0, 14, 0, 25000000.0},          {"GLONASS L1 k=-7", 1, 0, 0, 19500000.0},
        {"GLONASS L1 k=+6", 1, 0, 13, 21000000.0}, {"GLONASS L2", 1, 1, 3, 22000000.0},
        {"GLONASS L2P", 1, 5, 12, 23000000.0},     {"SBAS L1 (GEO)", 2, 0, 0, 38000000.0},
        {"SBAS L5 (GEO)", 2, 6, 0, 39000000.0},    {"Galileo E1B", 3, 1, 0, 24000000.0},
        {"Galileo E1C", 3, 2, 0, 25000000.0},      {"Galileo E5a", 3, 12, 0, 26000000.0},
        {"Galileo E5b", 3, 17, 0, 27000000.0},     {"Galileo AltBOC", 3, 20, 0, 28000000.0},
        {"BeiDou B1", 4, 0, 0, 22000000.0},        {"BeiDou B2", 4, 1, 0, 23000000.0},
        {"BeiDou B1 GEO", 4, 4, 0, 37500000.0},    {"BeiDou B2 GEO", 4, 5, 0, 40500000.0},
        {"QZSS L1", 5, 0, 0, 33600000.0},          {"QZSS L5", 5, 14, 0, 36000000.0},
        {"QZSS L2C", 5, 17, 0, 39000000.0},        {"far beyond any orbit", 0, 0, 0, 500000000.0},
    };
    for (const auto &c : cases) {
        // Every listed pair must have a wavelength, because the result is dereferenced directly.
        const double wavelength = *RangeCmpWavelength(c.System, c.SignalType, c.GlonassFrequency);
        for (const double offset : {0.0, 1234.5678, -3000000.25, 4000000.0}) {
            RangeRecord record = GpsL1(c.Pseudorange);
            record.TrackingStatus = ChannelStatus::Make(c.System, c.SignalType);
            record.GlonassFrequency = c.GlonassFrequency;
            record.Adr = -c.Pseudorange / wavelength + offset;
            const RangeRecord back = RoundTrip(record);
            EXPECT_NEAR(back.Pseudorange, c.Pseudorange, 1.0 / 128) << c.What;
            EXPECT_NEAR(back.Adr, record.Adr, 1.0 / 256) << c.What << " offset " << offset;
        }
    }
}

// Systems 6 and 7, GPS signal type 3 and SBAS signal type 1 have no wavelength here. The ADR is
// then stored as plain 1/256-cycle counts: 123456.25 × 256 = 123456 × 256 + 64.
TEST(RangeCmpRecord, PairWithoutWavelengthKeepsItsRangeWithoutRollovers) {
    for (const std::uint32_t status :
         {ChannelStatus::Make(6, 0), ChannelStatus::Make(7, 3), ChannelStatus::Make(RangeSystemGps, 3),
          ChannelStatus::Make(RangeSystemSbas, 1)}) {
        RangeRecord record = GpsL1();
        record.TrackingStatus = status;
        record.Adr = 123456.25;
        EXPECT_EQ(Pack(record).W[3], 123456u * 256 + 64);
        EXPECT_EQ(RoundTrip(record).Adr, 123456.25);
        EXPECT_FALSE(ComputeADRRollover(ChannelStatus::SatelliteSystem(status), ChannelStatus::SignalType(status), 0,
                                        -20000000.0, 0.0)
                         .has_value());
        // A negative range comes back as the raw 32-bit field: no estimate to undo the wrap.
        record.Adr = -2.5;
        // The 32-bit field of 1/256 cycles spans 2^32 / 256 = 16,777,216 cycles, so −2.5 reads
        // back as 16,777,216 − 2.5.
        EXPECT_EQ(RoundTrip(record).Adr, 16777216.0 - 2.5);
    }
}

}  // namespace
}  // namespace melvane
