// Raw GPS subframes built here from chosen parameters (with a bit packer of the test's own),
// decoded and checked field by field, and the record's weeks, epoch and key around them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "rinex/GnssTime.h"
#include "rinex/Rinexephem.h"
#include "tests/rinex/NavTestSupport.h"

using namespace melvane;
using melvane::test::PackBits;
using melvane::test::TestMessage;

namespace {

// Angles broadcast in semicircles are expected in radians, so expectations multiply by this after
// the power-of-two scale.
constexpr double Pi = 3.141592653589793;

// Raw, unscaled field values of one ephemeris. Af0 is -2^21, the lowest 22-bit value. SqrtA
// exceeds 2^31, so it decodes as expected only if read unsigned.
struct Parameters {
    // The count is in 6 s units: 85871 × 6 = 515226.
    unsigned TowCount = 85871;  // 515226 s
    unsigned Week10 = 538, Codes = 1, Ura = 3, Health = 42, Iodc = 677, L2P = 1;
    int Tgd = -11, Af2 = -3, Af1 = -720, Af0 = -(1 << 21);
    unsigned Toc = 32400;  // x 16 s = 518400
    unsigned Iode = 165;
    int Crs = -2000, DeltaN = 12345, M0 = -123456789, Cuc = -1234, Cus = 4321;
    std::uint32_t E = 87654321u, SqrtA = 2702180000u;
    unsigned Toe = 32400, Fit = 1;
    int Cic = -77, Omega0 = 1234567890, Cis = 99, I0 = -1000000000, Crc = 8100, Omega = -2000000000;
    int OmegaDot = -8000000, Idot = -4000;
    // Subframe IDs written into S1, S2 and S3; SubframesOutOfOrderAreRefused swaps the last two.
    unsigned Id1 = 1, Id2 = 2, Id3 = 3;
};

struct Subframes {
    // Zero-initialized, so every bit that Build does not pack stays 0.
    std::uint8_t S1[30]{}, S2[30]{}, S3[30]{};
};

// Packs each parameter into its subframe at a fixed bit offset and width; within a subframe no two
// fields overlap.
Subframes Build(const Parameters &p) {
    Subframes s;
    for (std::uint8_t *sf : {s.S1, s.S2, s.S3}) PackBits(sf, 0, 8, 0x8B);  // preamble
    // Consecutive subframes carry consecutive TOW counts; the decoded transmission time is S1's
    // count times 6.
    PackBits(s.S1, 24, 17, p.TowCount);
    PackBits(s.S2, 24, 17, p.TowCount + 1);
    PackBits(s.S3, 24, 17, p.TowCount + 2);
    PackBits(s.S1, 43, 3, p.Id1);
    PackBits(s.S2, 43, 3, p.Id2);
    PackBits(s.S3, 43, 3, p.Id3);
    PackBits(s.S1, 48, 10, p.Week10);
    PackBits(s.S1, 58, 2, p.Codes);
    PackBits(s.S1, 60, 4, p.Ura);
    PackBits(s.S1, 64, 6, p.Health);
    // The 10-bit IODC is split: its top 2 bits go here (677 >> 8 = 2) and its low 8 bits go at bit
    // 168 (677 & 0xFF = 165).
    PackBits(s.S1, 70, 2, p.Iodc >> 8);
    PackBits(s.S1, 72, 1, p.L2P);
    // Negative values are passed as ints and cut to the field width; the expectations hold only if
    // each such field is sign-extended on decoding.
    PackBits(s.S1, 160, 8, p.Tgd);
    PackBits(s.S1, 168, 8, p.Iodc & 0xFF);
    PackBits(s.S1, 176, 16, p.Toc);
    PackBits(s.S1, 192, 8, p.Af2);
    PackBits(s.S1, 200, 16, p.Af1);
    PackBits(s.S1, 216, 22, p.Af0);
    // IODE goes into subframe 2 here and into subframe 3 at bit 216, 165 both times, which also
    // equals IODC's low byte.
    PackBits(s.S2, 48, 8, p.Iode);
    PackBits(s.S2, 56, 16, p.Crs);
    PackBits(s.S2, 72, 16, p.DeltaN);
    PackBits(s.S2, 88, 32, p.M0);
    PackBits(s.S2, 120, 16, p.Cuc);
    PackBits(s.S2, 136, 32, p.E);
    PackBits(s.S2, 168, 16, p.Cus);
    PackBits(s.S2, 184, 32, p.SqrtA);
    PackBits(s.S2, 216, 16, p.Toe);
    PackBits(s.S2, 232, 1, p.Fit);
    PackBits(s.S3, 48, 16, p.Cic);
    PackBits(s.S3, 64, 32, p.Omega0);
    PackBits(s.S3, 96, 16, p.Cis);
    PackBits(s.S3, 112, 32, p.I0);
    PackBits(s.S3, 144, 16, p.Crc);
    PackBits(s.S3, 160, 32, p.Omega);
    PackBits(s.S3, 192, 24, p.OmegaDot);
    PackBits(s.S3, 216, 8, p.Iode);
    PackBits(s.S3, 224, 14, p.Idot);
    return s;
}

// Wraps the built subframes in a raw ephemeris log; headerWeek sets the log's own time, refWeek
// and refSeconds the reference carried in the body.
TestMessage RawMessage(const Parameters &p, std::uint32_t prn, std::uint32_t headerWeek, std::uint32_t refWeek,
                       std::uint32_t refSeconds) {
    const Subframes s = Build(p);
    TestMessage m(41, RawEphemerisBodySize);
    // The header time is fixed at 515220000 ms, that is 515220 s into headerWeek; the body holds
    // PRN at 0, reference week at 4 and reference seconds at 8.
    m.Time(headerWeek, 515220000).U32(0, prn).U32(4, refWeek).U32(8, refSeconds);
    // The three 30-byte subframes follow back to back from byte 12.
    m.Bytes(12, s.S1, 30).Bytes(42, s.S2, 30).Bytes(72, s.S3, 30);
    return m;
}

TEST(GpsSubframes, EveryFieldWithItsScale) {
    const Parameters p;
    const Subframes s = Build(p);
    const auto e = DecodeGpsSubframes(s.S1, s.S2, s.S3);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->TransmissionTime, 515226.0);
    EXPECT_EQ(e->Week10, 538u);
    EXPECT_EQ(e->CodesOnL2, 1u);
    EXPECT_EQ(e->UraIndex, 3u);
    EXPECT_EQ(e->Health, 42u);  // all six bits
    EXPECT_EQ(e->Iodc, 677u);
    EXPECT_EQ(e->L2PDataFlag, 1u);
    // Values are compared exactly: power-of-two scales are exact in double, and each Pi-scaled
    // expectation is the integer times the scale times Pi.
    EXPECT_EQ(e->Tgd, -11.0 * std::ldexp(1.0, -31));
    EXPECT_EQ(e->Toc, 518400.0);
    EXPECT_EQ(e->Af2, -3.0 * std::ldexp(1.0, -55));
    EXPECT_EQ(e->Af1, -720.0 * std::ldexp(1.0, -43));
    EXPECT_EQ(e->Af0, -0.0009765625);  // the most negative 22-bit value
    EXPECT_EQ(e->Iode, 165u);
    // -2000 × 2^-5 = -62.5; Crc's 8100 gives 253.125 the same way.
    EXPECT_EQ(e->Crs, -62.5);
    EXPECT_EQ(e->DeltaN, 12345.0 * std::ldexp(1.0, -43) * Pi);
    EXPECT_EQ(e->M0, -123456789.0 * std::ldexp(1.0, -31) * Pi);
    EXPECT_EQ(e->Cuc, -1234.0 * std::ldexp(1.0, -29));
    EXPECT_EQ(e->Eccentricity, 87654321.0 * std::ldexp(1.0, -33));
    EXPECT_EQ(e->Cus, 4321.0 * std::ldexp(1.0, -29));
    EXPECT_EQ(e->SqrtA, 2702180000.0 * std::ldexp(1.0, -19));
    EXPECT_EQ(e->Toe, 518400.0);
    EXPECT_EQ(e->FitFlag, 1u);
    EXPECT_EQ(e->Cic, -77.0 * std::ldexp(1.0, -29));
    EXPECT_EQ(e->Omega0, 1234567890.0 * std::ldexp(1.0, -31) * Pi);
    EXPECT_EQ(e->Cis, 99.0 * std::ldexp(1.0, -29));
    EXPECT_EQ(e->I0, -1000000000.0 * std::ldexp(1.0, -31) * Pi);
    EXPECT_EQ(e->Crc, 253.125);
    EXPECT_EQ(e->Omega, -2000000000.0 * std::ldexp(1.0, -31) * Pi);
    EXPECT_EQ(e->OmegaDot, -8000000.0 * std::ldexp(1.0, -43) * Pi);
    EXPECT_EQ(e->Idot, -4000.0 * std::ldexp(1.0, -43) * Pi);
}

TEST(GpsSubframes, SubframesOutOfOrderAreRefused) {
    Parameters p;
    p.Id2 = 3;
    p.Id3 = 2;
    const Subframes s = Build(p);
    EXPECT_FALSE(DecodeGpsSubframes(s.S1, s.S2, s.S3));
    // All-zero subframes carry neither the preamble nor any subframe ID, and are refused as well.
    const Subframes zero{};
    EXPECT_FALSE(DecodeGpsSubframes(zero.S1, zero.S2, zero.S3));
}

TEST(GpsSubframes, RecordFromRawMessage) {
    // Reference 1562 518400 matches toe and toc (32400 × 16); the rollover count is 0.
    const auto r = ReadRawGpsEphemeris(*RawMessage(Parameters{}, 11, 1562, 1562, 518400), 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Prn, 11);
    EXPECT_EQ(r->Week, 1562.0);
    EXPECT_EQ(r->Epoch, GpsCalendarSeconds(1562, 518400));  // toc: 2009-12-19 00:00:00
    EXPECT_EQ(r->Key, (EphemerisKey{1562, 518400}));
    EXPECT_EQ(r->SvAccuracy, 5.7);  // URA index 3 in metres
    EXPECT_EQ(r->SvHealth, 42.0);
    EXPECT_EQ(r->FitInterval, 6.0);  // flag 1, IODC 677
    EXPECT_EQ(r->TransmissionTime, 515226.0);
    EXPECT_EQ(r->CodesOnL2, 1.0);
    EXPECT_EQ(r->L2PDataFlag, 1.0);
    EXPECT_EQ(r->Iode, 165.0);
    EXPECT_EQ(r->Iodc, 677.0);
}

TEST(GpsSubframes, WeeksEpochAndKey) {
    // Each case gives the 10-bit week, log header week, reference week, rollover count and TOW,
    // toe and toc counts, then the expected record week, toc's epoch week, key week and
    // transmission time.
    const struct {
        const char *What;
        unsigned Week10;
        std::uint32_t HeaderWeek, RefWeek;
        int Rollover;
        unsigned TowCount, Toe, Toc;
        double Week;
        std::int64_t EpochWeek;
        std::uint32_t KeyWeek;
        double Sent;
    } cases[] = {
        {"header week resolves the 10-bit week", 52, 2100, 2100, 0, 85871, 32400, 32400, 2100, 2100, 2100, 515226},
        {"no rollover needed", 1000, 1000, 1000, 0, 85871, 32400, 32400, 1000, 1000, 1000, 515226},
        {"a rollover count adds 1024 weeks", 1000, 1000, 1000, 1, 85871, 32400, 32400, 2024, 2024, 2024, 515226},
        {"a log without a time keeps the broadcast week", 538, 0, 1562, 0, 85871, 32400, 32400, 538, 538, 1562, 515226},
        // Sent at the end of week 1561 for toe and toc early in week 1562: the transmission
        // time is given in toe's week, below 0.
        {"toe in the next week", 537, 1561, 1562, 0, 100799, 450, 450, 1562, 1562, 1562, -6},
        // toc of the week before toe's.
        {"toc before the week of toe", 538, 1562, 1562, 0, 0, 450, 37770, 1562, 1561, 1562, 0},
    };
    // In "toe in the next week", 100799 × 6 = 604794 s of week 1561 (537 is 1561 − 1024) and toe
    // is 450 × 16 = 7200 s, so the week becomes 1562 and the time 604794 − 604800 = −6. In "toc
    // before the week of toe", toc is 37770 × 16 = 604320 s, late in the week before toe's 7200 s,
    // so the epoch takes week 1561 while the key keeps 1562.
    for (const auto &c : cases) {
        Parameters p;
        p.Week10 = c.Week10;
        p.TowCount = c.TowCount;
        p.Toe = c.Toe;
        p.Toc = c.Toc;
        // Reference seconds are toe × 16, so each case's reference time matches its toe.
        const auto r = ReadRawGpsEphemeris(*RawMessage(p, 3, c.HeaderWeek, c.RefWeek, c.Toe * 16), c.Rollover);
        ASSERT_TRUE(r) << c.What;
        EXPECT_EQ(r->Week, c.Week) << c.What;
        EXPECT_EQ(r->Epoch, GpsCalendarSeconds(c.EpochWeek, c.Toc * 16)) << c.What;
        EXPECT_EQ(r->Key.Week, c.KeyWeek) << c.What;
        EXPECT_EQ(r->TransmissionTime, c.Sent) << c.What;
    }
}

TEST(GpsSubframes, ShortBodyIsRefused) {
    TestMessage m = RawMessage(Parameters{}, 11, 1562, 1562, 518400);
    // One byte short of RawEphemerisBodySize is refused even though the data bytes remain in the
    // buffer.
    m.Length(RawEphemerisBodySize - 1);
    EXPECT_FALSE(ReadRawGpsEphemeris(*m, 0));
}

}  // namespace
