// The RTCM v2 word stream: word parity, the 6-of-8 byte form, the stream parser and the word
// generator; and the CRC-24 of the other correction frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "msgconvert/CRC24.h"
#include "msgconvert/IO_RTCMMessageParser.h"
#include "msgconvert/RTCMParity.h"
#include "tests/msgconvert/CorrectionTestSupport.h"

namespace melvane {
namespace {

// ---------------------------------------------------------------- an independent encoding

// The parity equations written out bit by bit: which of d1 to d24 enter D25 to D30, and
// whether D29* (else D30*) does.
struct Equation {
    bool UsesD29;
    std::vector<int> Bits;
};
const Equation ParityEquations[6] = {
    {true, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}},
    {false, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}},
    {true, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}},
    {false, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}},
    {false, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}},
    {true, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}},
};

std::uint32_t ReferenceWord(std::uint32_t data, unsigned d29, unsigned d30) {
    std::uint32_t parity = 0;
    for (const Equation &e : ParityEquations) {
        unsigned bit = e.UsesD29 ? d29 : d30;
        for (int d : e.Bits) bit ^= (data >> (24 - d)) & 1u;
        parity = (parity << 1) | bit;
    }
    return ((d30 ? data ^ 0xFFFFFFu : data) << 6) | parity;
}

// The 30-bit words of 24-bit data words, the first after a word ending in d29, d30.
std::vector<std::uint32_t> ReferenceWords(const std::vector<std::uint32_t> &data, unsigned d29 = 0, unsigned d30 = 0) {
    std::vector<std::uint32_t> words;
    for (std::uint32_t d : data) {
        words.push_back(ReferenceWord(d, d29, d30));
        d29 = (words.back() >> 1) & 1u;
        d30 = words.back() & 1u;
    }
    return words;
}

// Their 6-of-8 bytes.
std::vector<std::uint8_t> ReferenceStream(const std::vector<std::uint32_t> &data, unsigned d29 = 0, unsigned d30 = 0) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t word : ReferenceWords(data, d29, d30)) {
        for (int k = 0; k < 5; ++k) {
            const std::uint32_t six = (word >> (24 - 6 * k)) & 0x3Fu;
            std::uint32_t reversed = 0;
            for (int b = 0; b < 6; ++b) reversed |= ((six >> b) & 1u) << (5 - b);
            bytes.push_back(static_cast<std::uint8_t>(0x40u | reversed));
        }
    }
    return bytes;
}

// Header words of a message: preamble, type and station; Z-count, sequence, length, health.
std::vector<std::uint32_t> Message(std::uint32_t type, std::uint32_t station, std::uint32_t zcount,
                                   std::uint32_t sequence, const std::vector<std::uint32_t> &data,
                                   std::uint32_t health = 0) {
    std::vector<std::uint32_t> words = {
        (RTCMPreamble << 16) | (type << 10) | station,
        (zcount << 11) | (sequence << 8) | (static_cast<std::uint32_t>(data.size()) << 3) | health};
    words.insert(words.end(), data.begin(), data.end());
    return words;
}

std::vector<std::uint8_t> Image(const std::vector<std::uint32_t> &words) {
    std::vector<std::uint8_t> image;
    for (std::uint32_t w : words) {
        image.push_back(static_cast<std::uint8_t>(w >> 16));
        image.push_back(static_cast<std::uint8_t>(w >> 8));
        image.push_back(static_cast<std::uint8_t>(w));
    }
    return image;
}

// ---------------------------------------------------------------- CRC-24 and parity

TEST(CorrectionCRC24, KnownValues) {
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(CRC24::CalculateBitsCRC24(abc, 0, RTCMV3Polynomial), 0u);
    EXPECT_EQ(CRC24::CalculateBitsCRC24(abc, 24, RTCMV3Polynomial), 0x9FF359u);
    EXPECT_EQ(CRC24::CalculateBlockCRC24(0, abc, 0), 0u);
    EXPECT_EQ(CRC24::CalculateBlockCRC24(3, abc, 0), 0xEC027Du);
    // A message followed by its CRC-24Q, most significant byte first, checks to 0.
    std::vector<std::uint8_t> framed = {0xD3, 0x00, 0x02, 0x3E, 0xD0};
    const std::uint32_t crc = CRC24::CalculateBitsCRC24(framed.data(), 8 * framed.size(), RTCMV3Polynomial);
    framed.insert(framed.end(), {static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 8),
                                 static_cast<std::uint8_t>(crc)});
    EXPECT_EQ(CRC24::CalculateBitsCRC24(framed.data(), 8 * framed.size(), RTCMV3Polynomial), 0u);
}

TEST(RTCMWordParity, MatchesTheEquationsAndCatchesEveryFlippedBit) {
    const std::uint32_t samples[] = {0x000000, 0xFFFFFF, 0x660000, 0x66042A, 0x123456, 0xABCDEF, 0x800001, 0x5A5A5A};
    for (std::uint32_t data : samples) {
        for (unsigned previous = 0; previous < 4; ++previous) {
            const unsigned d29 = previous >> 1, d30 = previous & 1u;
            const std::uint32_t word = EncodeRTCMWord(data, d29, d30);
            ASSERT_EQ(word, ReferenceWord(data, d29, d30)) << std::hex << data << " after " << previous;
            std::uint32_t decoded = 0;
            const std::uint32_t window = word | (d29 << 31) | (d30 << 30);
            ASSERT_TRUE(CheckRTCMWord(window, decoded));
            EXPECT_EQ(decoded, data);
            for (int bit = 0; bit < 30; ++bit)
                EXPECT_FALSE(CheckRTCMWord(window ^ (1u << bit), decoded))
                    << "bit " << bit << " of " << std::hex << data;
        }
    }
    // All ones after D29* = D30* = 0: only D29 and D30 come out 1.
    EXPECT_EQ(EncodeRTCMWord(0xFFFFFF, 0, 0), (0xFFFFFFu << 6) | 0x3u);
    // After a D30 of 1 the data bits go out complemented.
    EXPECT_EQ(EncodeRTCMWord(0x660000, 0, 1) >> 6, 0x99FFFFu);
}

// ---------------------------------------------------------------- generator

TEST(RTCMGenerator, WritesTheWordsInTheSixOfEightFormAndKeepsTheParityChain) {
    const auto words = Message(1, 100, 1234, 3, {0x123456, 0x654321});
    const auto image = Image(words);
    RTCMMessageGeneratorClass generator;
    generator.Mode = 2;
    std::vector<std::uint8_t> out(64);
    std::size_t length = 0;
    ASSERT_EQ(generator.Generate(image.data(), image.size(), out.data(), out.size(), length), 1);
    out.resize(length);
    EXPECT_EQ(out, ReferenceStream(words));
    EXPECT_EQ(length, 10u + 5 * 2) << "2 + N words take 10 + 5N bytes";

    // The next message continues from the last word's D29 and D30.
    const auto again = Message(3, 100, 1235, 4, {0xFFFFFF, 0, 0xFFFFFF});
    const std::uint32_t last = ReferenceWords(words).back();
    EXPECT_EQ(generator.LastWord, last);
    const auto image2 = Image(again);
    std::vector<std::uint8_t> out2(64);
    ASSERT_EQ(generator.Generate(image2.data(), image2.size(), out2.data(), out2.size(), length), 1);
    out2.resize(length);
    EXPECT_EQ(out2, ReferenceStream(again, (last >> 1) & 1u, last & 1u));

    // Mode 0 ends with CR LF; above 2 it refuses, as it does an image of part of a word or
    // too little room.
    generator.Mode = 0;
    ASSERT_EQ(generator.Generate(image.data(), image.size(), out.data(), 64, length), 1);
    EXPECT_EQ(length, 22u);
    EXPECT_EQ(out[20], '\r');
    EXPECT_EQ(out[21], '\n');
    generator.Mode = 3;
    EXPECT_EQ(generator.Generate(image.data(), image.size(), out.data(), 64, length), 0);
    generator.Mode = 2;
    EXPECT_EQ(generator.Generate(image.data(), image.size() - 1, out.data(), 64, length), 0);
    EXPECT_EQ(generator.Generate(image.data(), image.size(), out.data(), 19, length), 0);
}

// ---------------------------------------------------------------- parser

class RTCMParser : public testing::Test {
protected:
    int ParseBytes(const std::vector<std::uint8_t> &bytes) {
        Parser.Restart();
        Parser.AddData(bytes.data(), bytes.size());
        return Parser.Parse();
    }
    std::vector<std::uint32_t> Words() const {
        std::vector<std::uint32_t> words;
        for (std::size_t i = 0; i < Parser.MessageBytes(); i += 3) {
            const std::uint8_t *w = Parser.Queue.MessageWords + i;
            words.push_back((static_cast<std::uint32_t>(w[0]) << 16) | (static_cast<std::uint32_t>(w[1]) << 8) | w[2]);
        }
        return words;
    }
    IO_RTCMMessageParserClass Parser;
};

TEST_F(RTCMParser, StreamBytesGiveSixBitsLowBitFirst) {
    const std::uint8_t bytes[] = {0x59, 0x3F, 0xD9, 0x40};
    Parser.AddData(bytes, sizeof bytes);
    ASSERT_EQ(Parser.Queue.Available(), 12) << "0x3F and 0xD9 are not stream bytes";
    EXPECT_EQ(Parser.Queue.TakeBits(6), 0b100110u);
    EXPECT_EQ(Parser.Queue.TakeBits(6), 0u);
}

TEST_F(RTCMParser, AssemblesAMessageWithItsHeader) {
    const auto words = Message(9, 513, 4321, 5, {0xABCDEF, 0x123456, 0x0F0F0F}, 6);
    ASSERT_EQ(ParseBytes(ReferenceStream(words)), 5);
    EXPECT_EQ(Words(), words);
    EXPECT_EQ(Parser.Header.MessageType, 9u);
    EXPECT_EQ(Parser.Header.StationID, 513u);
    EXPECT_EQ(Parser.Header.ZCount, 4321u);
    EXPECT_EQ(Parser.Header.Sequence, 5u);
    EXPECT_EQ(Parser.Header.Length, 3u);
    EXPECT_EQ(Parser.Header.Health, 6u);
    EXPECT_EQ(Parser.ConsumedBytes(), 25u);
}

TEST_F(RTCMParser, EdgeCasesOfTheStream) {
    // A header word of length 0 completes the message after 10 bytes.
    EXPECT_EQ(ParseBytes(ReferenceStream(Message(3, 1, 2, 0, {}))), 5);
    EXPECT_EQ(Parser.MessageBytes(), 6u);

    // After a word whose D30 is 1 the preamble goes out complemented (0x99); all four trial
    // D29*/D30* find it.
    std::vector<std::uint8_t> complemented = ReferenceStream(Message(1, 7, 8, 1, {0x111111}), 0, 1);
    EXPECT_EQ(ParseBytes(complemented), 5);
    EXPECT_EQ(Parser.Header.StationID, 7u);

    // Leading junk bits before the preamble word are slid over one bit at a time.
    auto shifted = ReferenceStream(Message(1, 7, 8, 1, {0x222222}));
    shifted.insert(shifted.begin(), {0x55, 0x6A, 0x41});
    EXPECT_EQ(ParseBytes(shifted), 5);
    EXPECT_EQ(Words()[2], 0x222222u);

    // Type 17 is not a message start.
    EXPECT_EQ(ParseBytes(ReferenceStream(Message(17, 1, 2, 0, {0x333333}))), 1);
}

TEST_F(RTCMParser, TwoMessagesInOneInput) {
    const auto first = Message(3, 10, 20, 1, {0x010203, 0x040506, 0x070809});
    const auto second = Message(16, 10, 21, 2, {0x414243});
    // The second message's words continue the first's parity chain.
    auto both = first;
    both.insert(both.end(), second.begin(), second.end());
    const auto bytes = ReferenceStream(both);
    ASSERT_EQ(ParseBytes(bytes), 5);
    EXPECT_EQ(Words(), first);
    EXPECT_EQ(Parser.ConsumedBytes(), 25u);
    ASSERT_EQ(Parser.Parse(), 5) << "the second stays in the ring for the next call";
    EXPECT_EQ(Words(), second);
}

TEST_F(RTCMParser, ACorruptedWordDropsTheMessageAndTheSearchGoesOn) {
    const auto bad = Message(3, 10, 20, 1, {0x010203, 0x040506, 0x070809});
    const auto good = Message(3, 11, 21, 2, {0x0A0B0C, 0x0D0E0F, 0x101112});
    auto both = bad;
    both.insert(both.end(), good.begin(), good.end());
    auto bytes = ReferenceStream(both);
    bytes[12] ^= 0x01;  // a bit of the first data word
    ASSERT_EQ(ParseBytes(bytes), 5) << "the later message still completes";
    EXPECT_EQ(Words(), good);

    bytes.resize(25);
    EXPECT_EQ(ParseBytes(bytes), 1) << "without a later message the failure is reported";
}

}  // namespace
}  // namespace melvane
