/*
 * Checks the frame helpers at the byte level: first the block CRC and the XOR checksums, then
 * three header kinds. Each header is read from a byte image built by hand with WriteU16 and
 * WriteU32. SetHeader accepts images that IsValid then rejects, so the two are tested separately.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "msgconvert/BinaryMessageHeader.h"
#include "msgconvert/CRC32.h"
#include "msgconvert/Checksum.h"

namespace melvane {
namespace {

// The CRC starts from the value passed in and its result is not inverted. Appending the CRC of
// "abc" with WriteU32 therefore gives a CRC of zero over all seven bytes, and a zero length
// returns the start value unchanged.
TEST(CRC32, NoInversionOfStartOrResult) {
    const std::uint8_t abc[7] = {'a', 'b', 'c'};
    EXPECT_EQ(CRC32::CalculateBlockCRC32(3, 0, abc), 0xCA6598D0u);
    std::uint8_t frame[7];
    std::memcpy(frame, abc, 3);
    WriteU32(frame + 3, 0xCA6598D0u);
    EXPECT_EQ(CRC32::CalculateBlockCRC32(7, 0, frame), 0u);
    EXPECT_EQ(CRC32::CalculateBlockCRC32(0, 0x1234, abc), 0x1234u);
    // Running on from a start value is the same as one pass.
    EXPECT_EQ(CRC32::CalculateBlockCRC32(2, CRC32::CalculateBlockCRC32(1, 0, abc), abc + 1), 0xCA6598D0u);
}

TEST(Checksum, XorOfBlocksAndSentences) {
    const std::uint8_t abc[] = {0x61, 0x62, 0x63};
    // 0x61 ^ 0x62 is 0x03, and 0x03 ^ 0x63 is 0x60. An empty block gives 0.
    EXPECT_EQ(ChecksumClass::CalculateBlockChecksum(abc, 3), 0x60);
    EXPECT_EQ(ChecksumClass::CalculateBlockChecksum(abc, 0), 0);
    // Sentence sums skip one leading '$' and stop at '*'. A text with no '*' sums to 0, and in
    // "$$a*" the second '$' (0x24) is summed with 'a'.
    const struct {
        const char *Text;
        std::uint8_t Sum;
    } cases[] = {{"$abc*60", 0x60}, {"abc*", 0x60}, {"abc", 0}, {"$*", 0}, {"$$a*", 0x24 ^ 0x61}};
    for (const auto &c : cases)
        EXPECT_EQ(ChecksumClass::CalculateSentenceChecksum(c.Text, std::strlen(c.Text)), c.Sum) << c.Text;
    // The length bounds the search: the '*' past it is not seen.
    EXPECT_EQ(ChecksumClass::CalculateSentenceChecksum("abc*", 3), 0);
}

// A long header has sync bytes 0xAA 0x44 0x12, its header length at byte 3 and the body length as
// a u16 at byte 8. A body of up to 46080 bytes is valid and one more is not; a wrong header length
// or third sync byte is refused.
TEST(FrameHeaders, LongHeaderValidity) {
    std::uint8_t image[28] = {0xAA, 0x44, 0x12, 28};
    BinaryMessageHeaderClass h;
    const struct {
        std::uint8_t Sync3, HeaderLength;
        std::uint16_t Body;
        bool Valid;
    } cases[] = {{0x12, 28, 0, true},
                 {0x12, 28, 46080, true},
                 {0x12, 28, 46081, false},
                 {0x12, 27, 10, false},
                 {0x13, 28, 10, false}};
    for (const auto &c : cases) {
        image[2] = c.Sync3;
        image[3] = c.HeaderLength;
        WriteU16(image + 8, c.Body);
        // SetHeader succeeds for every case here, the invalid ones included. It fails only when
        // the buffer is too short, as with 27 bytes further on.
        ASSERT_TRUE(h.SetHeader(image, sizeof image));
        EXPECT_EQ(h.IsValid(), c.Valid) << int(c.Sync3) << " " << int(c.HeaderLength) << " " << c.Body;
    }
    WriteU16(image + 8, 100);
    image[2] = 0x12;
    image[3] = 28;
    ASSERT_TRUE(h.SetHeader(image, sizeof image));
    EXPECT_EQ(h.GetMessageLength(), 100u);
    // The total is header, body and the four CRC bytes: 28 + 100 + 4 = 132.
    EXPECT_EQ(h.GetTotalLength(), 132u);
    EXPECT_EQ(h.GetHeaderLength(), 28u);
    EXPECT_FALSE(h.SetHeader(image, 27));
    // Byte 7 is the port, and IsPortValid refuses only values 9 to 31.
    for (int port = 0; port < 256; ++port) {
        image[7] = static_cast<std::uint8_t>(port);
        h.SetHeader(image, sizeof image);
        EXPECT_EQ(h.IsPortValid(), port <= 8 || port >= 32) << port;
    }
}

// The short header has third sync byte 0x13 and its body length at byte 3, so the total is 12 +
// 200 + 4 = 216. SetWeek stores a u16 at byte 6 and SetMilliseconds a u32 at byte 8.
TEST(FrameHeaders, ShortAndOlderHeaders) {
    CompressedBinaryHeaderClass s;
    const std::uint8_t shortImage[12] = {0xAA, 0x44, 0x13, 200};
    ASSERT_TRUE(s.SetHeader(shortImage, 12));
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ(s.GetTotalLength(), 216u);
    s.Reset();
    s.SetWeek(1687);
    s.SetMilliseconds(419192035);
    EXPECT_EQ(ReadU16(s.GetHeader() + 6), 1687);
    EXPECT_EQ(ReadU32(s.GetHeader() + 8), 419192035u);

    // The older header (sync 0x11) keeps at byte 8 the length of the whole frame including its
    // 12-byte header. So 11 is too short, and 12 plus 46080 is the largest valid value.
    Vorn3BinaryMessageHeaderClass v;
    std::uint8_t old[12] = {0xAA, 0x44, 0x11};
    const struct {
        std::uint32_t FrameLength;
        bool Valid;
    } cases[] = {{11, false}, {12, true}, {12 + 46080, true}, {12 + 46081, false}};
    for (const auto &c : cases) {
        WriteU32(old + 8, c.FrameLength);
        v.SetHeader(old, 12);
        EXPECT_EQ(v.IsValid(), c.Valid) << c.FrameLength;
    }
    // With time the header is 24 bytes, and byte 8 holds header plus body: 24 + 40 = 64. A stored
    // 20 is below the header's own length, so that header is invalid.
    Vorn3BinaryMessageHeaderWithTimeClass t;
    t.SetMessageLength(40);
    EXPECT_EQ(t.GetHeaderLength(), 24u);
    EXPECT_EQ(t.GetMessageLength(), 40u);
    EXPECT_EQ(ReadU32(t.GetHeader() + 8), 64u);
    EXPECT_TRUE(t.IsValid());
    std::uint8_t tooShort[30] = {0xAA, 0x44, 0x11};
    WriteU32(tooShort + 8, 20);
    t.SetHeader(tooShort, sizeof tooShort);
    EXPECT_FALSE(t.IsValid());
}

}  // namespace
}  // namespace melvane
