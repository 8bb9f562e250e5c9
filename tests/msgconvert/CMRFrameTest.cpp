// CMR frames built here, with the installed definitions: observables with and without their
// second-frequency fields, the generic type 148, checksum and header refusals, and what the
// encoder writes (status 0, type 147 but for id 717).
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "msgconvert/CMRtoIOMessage.h"
#include "msgconvert/IOMessagetoCMR.h"
#include "tests/msgconvert/CorrectionTestSupport.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane {
namespace {

using test::BitWriter;

// Observables: the satellites whose flag is set carry the second-frequency fields.
std::vector<std::uint8_t> Observables(const std::vector<bool> &secondFrequency, std::uint32_t count = 0) {
    // Builds the data bytes of a CMR type 0 frame. The header fields take 48 bits, six bytes. A
    // count of 0 writes the number of satellites given; a nonzero count is written as it stands,
    // even when fewer satellites follow.
    BitWriter w;
    w.Put(3, 3)
        .Put(17, 5)
        .Put(0, 3)
        .Put(count ? count : secondFrequency.size(), 5)
        .Put(123456, 18)
        .Put(2, 2)
        .Signed(-100, 12);
    // k numbers the satellites from 0. The ids run 5, 6, 7 and the fields that add k differ per
    // satellite, so the checks below can tell one satellite from another.
    std::uint32_t k = 0;
    for (bool l2 : secondFrequency) {
        // The first part of each satellite takes 5+1+1+1+24+20+4+8 = 64 bits, eight bytes. The
        // third flag is the one that says whether the second-frequency part follows.
        w.Put(5 + k, 5)
            .Put(1, 1)
            .Put(1, 1)
            .Put(l2, 1)
            .Put(8000000 + k, 24)
            .Signed(-400000 - static_cast<int>(k), 20)
            .Put(9, 4)
            .Put(200 + k, 8);
        // The second-frequency part adds 56 bits, seven bytes, so such a satellite takes 15 bytes.
        // With two of them the data is 6 + 30 = 36 bytes.
        if (l2)
            w.Put(1, 1)
                .Put(1, 1)
                .Put(1, 1)
                .Put(0, 1)
                .Put(0, 1)
                .Put(5, 3)
                .Signed(-30000, 16)
                .Signed(500000, 20)
                .Put(3, 4)
                .Put(k, 8);
        ++k;
    }
    return w.Data();
}

using CMRFrames = test::CodecSuite<CMRtoIOMessageClass, IOMessagetoCMRClass, MaxCMRFrameLength>;

// Record offset of the first satellite. The header fields and the satellite count at offset 32
// come before it.
constexpr std::size_t FirstSatellite = 36;
// Each satellite takes 72 record bytes, eighteen four-byte fields, whether or not its
// second-frequency bits were present. For example, the value -30000 sits at offset 56 within a
// satellite.
constexpr std::size_t SatelliteBytes = 72;

TEST_F(CMRFrames, ObservablesWithAndWithoutSecondFrequency) {
    const auto both = test::CMRFrame(0x93, Observables({true, true}));
    ASSERT_EQ(both.size(), 42u) << "6 + 2 x 15 data bytes";
    ASSERT_EQ(Decode(both), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 104u);
    EXPECT_EQ(Record->SourceFormat, SourceCMR);
    // Data[3] is frame byte 3, the length byte, which holds the 36 data bytes.
    EXPECT_EQ(Record->Data[3], 36) << "the header bytes are the first fields";
    EXPECT_EQ(test::U32At(*Record, 32), 2u);
    EXPECT_EQ(test::I32At(*Record, 28), -100);
    const std::size_t second = FirstSatellite + SatelliteBytes;
    // Satellite k = 1 carries id 6 and -400000 - 1 in its 20-bit field, and its last field holds k
    // = 1.
    EXPECT_EQ(test::U32At(*Record, second), 6u);
    EXPECT_EQ(test::I32At(*Record, second + 20), -400001);
    EXPECT_EQ(test::I32At(*Record, second + 56), -30000);
    EXPECT_EQ(test::U32At(*Record, second + 68), 1u);
    // Ids 103 and 104 both encode to the bytes that were decoded.
    EXPECT_EQ(Encode(103), both);
    EXPECT_EQ(Encode(104), both);

    // A satellite without second-frequency data takes 64 bits; those fields read 0.
    const auto mixed = test::CMRFrame(0x93, Observables({false, true, false}));
    ASSERT_EQ(mixed.size(), 6u + 6 + 8 + 15 + 8);
    ASSERT_EQ(Decode(mixed), ResultSuccess);
    EXPECT_EQ(test::U32At(*Record, 32), 3u);
    // Offset 12 in a satellite holds the flag saying whether second-frequency bits follow. The
    // first satellite had none.
    EXPECT_EQ(test::U32At(*Record, FirstSatellite + 12), 0u);
    EXPECT_EQ(test::I32At(*Record, FirstSatellite + 56), 0);
    EXPECT_EQ(test::I32At(*Record, second + 56), -30000);
    // The third satellite, id 7, starts 72 record bytes past the second, though it took only eight
    // frame bytes.
    EXPECT_EQ(test::U32At(*Record, second + SatelliteBytes), 7u);
    EXPECT_EQ(Encode(103), mixed);

    // The status byte is not kept: the encoder writes 0.
    const auto status = test::CMRFrame(0x93, Observables({true}), 0x5A);
    ASSERT_EQ(Decode(status), ResultSuccess);
    EXPECT_EQ(Encode(103), test::CMRFrame(0x93, Observables({true})));
}

TEST_F(CMRFrames, ReferenceAndGenericFrames) {
    // Reference coordinates (CMR type 1): 34-bit coordinates.
    BitWriter coords;
    // The same six-byte header, with CMR type 1 in bits 8 to 10. Each of the three coordinates is
    // a signed 34-bit value followed by a signed 14-bit one.
    coords.Put(3, 3).Put(17, 5).Put(1, 3).Put(0b10101, 5).Put(1000, 18).Put(1, 2).Put(7, 12);
    // 8589934591 is 2^33 - 1 and 8191 is 2^13 - 1, the largest values these signed widths hold.
    // The check at offset 60 shows the full-width positive value read back exactly.
    coords.Signed(-1234567890, 34)
        .Signed(-8000, 14)
        .Signed(8589934591, 34)
        .Signed(8191, 14)
        .Signed(0, 34)
        .Signed(-1, 14);
    // These last eight bits bring the data to 200 bits, 25 bytes.
    coords.Put(15, 4).Put(1, 4);
    const auto reference = test::CMRFrame(0x93, coords.Data());
    ASSERT_EQ(Decode(reference), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 106u);
    // Coordinates are kept as doubles 12 bytes apart in the record, the first at offset 48.
    EXPECT_EQ(test::F64At(*Record, 48), -1234567890.0);
    EXPECT_EQ(test::F64At(*Record, 60), 8589934591.0);
    EXPECT_EQ(Encode(105), reference);

    // Description (CMR type 2) decodes under the carrier's own id.
    BitWriter description;
    description.Put(3, 3)
        .Put(17, 5)
        .Put(2, 3)
        .Put(0, 5)
        .Put(1000, 18)
        .Put(1, 2)
        .Put(7, 12)
        .Put('B', 8)
        .Put('A', 8)
        .Put('S', 8)
        .Put('E', 8);
    const auto named = test::CMRFrame(0x93, description.Data());
    ASSERT_EQ(Decode(named), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 310u);
    EXPECT_EQ(Encode(310), named) << "type byte 147, length the data bytes";

    // Type 148: whatever bits 40 to 42 hold. Without a count byte (data byte 2 not 0) the
    // records are what the length holds; with one, data byte 3 counts them.
    const std::vector<std::uint8_t> data = {9, 1, 2, 0xFF, 0xAA, 0x55};
    const auto generic = test::CMRFrame(0x94, data);
    ASSERT_EQ(Decode(generic), ResultSuccess);
    EXPECT_EQ(Record->MessageIDWord, 712u);
    // Data bytes from index 3 onward land at record offset 20. Here the count is the three bytes
    // left after index 2: 0xFF, 0xAA and 0x55.
    EXPECT_EQ(test::U32At(*Record, 16), 3u);
    EXPECT_EQ(Record->Data[20], 0xFF);
    EXPECT_EQ(Record->Data[22], 0x55);
    EXPECT_EQ(Encode(717), generic) << "717 writes type 148";
    EXPECT_EQ(Encode(712)[2], 147) << "every other id writes type 147";
    const auto counted = test::CMRFrame(0x94, {9, 1, 0, 2, 0xAA, 0x55});
    ASSERT_EQ(Decode(counted), ResultSuccess);
    // Byte 2 is 0, so byte 3 counts two records. Byte 3 itself sits at offset 20, which puts 0xAA
    // at 21.
    EXPECT_EQ(test::U32At(*Record, 16), 2u);
    EXPECT_EQ(Record->Data[21], 0xAA);
}

TEST_F(CMRFrames, RefusedFramesAndRecords) {
    const auto good = test::CMRFrame(0x93, Observables({true, false}));
    auto checksum = good;
    // Only the checksum byte, second from the end, changes, so the decoder reports a checksum
    // result rather than a plain failure.
    checksum[good.size() - 2] = static_cast<std::uint8_t>(checksum[good.size() - 2] + 1);
    auto etx = good;
    // Only the last byte changes; the cases below expect this frame still to decode.
    etx[good.size() - 1] = 0x7F;
    auto stx = good;
    stx[0] = 0x03;
    auto type = good;
    // 0x95 is type byte 149, outside the 147 and 148 written by these tests.
    type[2] = 0x95;
    const struct {
        const char *What;
        std::vector<std::uint8_t> Frame;
        std::size_t Available;
        int Result;
    } cases[] = {
        {"checksum off by one", checksum, 0, ResultChecksum},
        {"wrong ETX", etx, 0, ResultSuccess},
        {"no STX", stx, 0, ResultFailure},
        {"type byte 149", type, 0, ResultFailure},
        {"CMR type 3", test::CMRFrame(0x93, BitWriter().Put(0, 8).Put(3, 3).Put(0, 13).Data()), 0, ResultFailure},
        {"more satellites counted than present", test::CMRFrame(0x93, Observables({true, false}, 3)), 0, ResultFailure},
        {"frame longer than the bytes given", good, good.size() - 3, ResultFailure},
        {"header cut short", good, 3, ResultFailure},
    };
    // Available 0 hands over the whole frame; a nonzero value gives the decoder just that many
    // bytes. So both the frame cut three bytes short and the three-byte header fail.
    for (const auto &c : cases) EXPECT_EQ(Decode(c.Frame, c.Available), c.Result) << c.What;

    // 31 satellites with second-frequency data need 471 data bytes; the length byte holds 255.
    ASSERT_EQ(Decode(test::CMRFrame(0x93, Observables({true}))), ResultSuccess);
    test::PutU32(*Record, 32, 31);
    // Copies the decoded satellite into slots 1 to 30, so the record holds 31 satellites.
    for (std::size_t k = 1; k < 31; ++k)
        std::memcpy(Record->Data + FirstSatellite + k * SatelliteBytes, Record->Data + FirstSatellite, SatelliteBytes);
    // The length must cover the header and every satellite: 36 + 31 x 72 = 2268 bytes.
    Record->MessageLength = FirstSatellite + 31 * SatelliteBytes;
    EXPECT_TRUE(Encode(103).empty());
    test::PutU32(*Record, 32, 16);
    Record->MessageLength = FirstSatellite + 16 * SatelliteBytes;
    // 16 satellites need 6 + 240 = 246 data bytes, which fit the length byte, so the frame is 4 +
    // 246 + 2 = 252 bytes.
    EXPECT_EQ(Encode(103).size(), 4u + 6 + 16 * 15 + 2);
    test::PutU32(*Record, 32, 17);
    Record->MessageLength = FirstSatellite + 17 * SatelliteBytes;
    EXPECT_TRUE(Encode(103).empty()) << "17 satellites: 261 data bytes";
}

}  // namespace
}  // namespace melvane
