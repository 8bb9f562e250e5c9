/*
 * Tests the framing of TGPSParser, which splits a byte stream into binary frames, text lines and
 * unknown bytes and reports each one to handlers. The table-driven test feeds every case in
 * several block sizes. A Recorder attached to the parser collects the events, and the test checks
 * them against the expected list, the count of undecided bytes and the parser's counters. Further
 * tests cover what Parse returns, StopParsing and Reset (including calls made from inside a
 * handler), a handler that throws, Flush at the end of a source, and trace output controlled by a
 * setting store. The last tests check the hex-digit and CRC-32 helpers directly.
 */
#include "pipeline/Gpsparser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ParserTestSupport.h"
#include "platform/DebugOutput.h"

namespace melvane::test {
namespace {

// Short name for the candidate size limit, used below to build inputs exactly at, just under and
// just over the boundary.
constexpr std::uint32_t Max = TGPSParser::MaxMessageLength;

// These are the bytes the tests treat as able to open a candidate: the five text markers and the
// 0xAA binary sync byte. Inert relies on this set to decide whether a rejected input will come
// back as nothing but unknown bytes.
bool StartsCandidate(std::uint8_t b) { return b == '#' || b == '%' || b == '$' || b == '<' || b == '[' || b == 0xAA; }

// Builds the expected event list; Unknown expands to one event per byte, as the framer reports them.
struct Expect {
    // Events in the order the parser is expected to raise them.
    std::vector<Event> E;
    // The comma operator appends the event and still returns *this, so calls can be chained.
    Expect &Frame(Kind k, const Bytes &b) { return E.push_back({k, b}), *this; }
    // Text events carry the line followed by a zero byte, so the expected bytes get one appended;
    // "<OK\r\n" becomes 6 bytes.
    Expect &Text(Kind k, const std::string &s) {
        Bytes b = ToBytes(s);
        b.push_back(0);
        return Frame(k, b);
    }
    Expect &Unknown(const Bytes &b) {
        for (auto c : b) E.push_back({Kind::Unknown, {c}});
        return *this;
    }
    Expect &Unknown(const std::string &s) { return Unknown(ToBytes(s)); }
    // A CRC error event carries no bytes; the rejected bytes follow as separate Unknown events.
    Expect &Crc() { return Frame(Kind::CRCError, {}); }
};

// After a rejection the framer re-examines every byte but the first; these cases expect all of
// them to be unknown, which only holds when none of them starts a candidate.
Bytes Inert(Bytes b) {
    // The scan starts at index 1 because byte 0 is reported unknown regardless of its value.
    // Throwing logic_error makes a badly built case fail while the table is built, not as a
    // confusing event mismatch.
    for (std::size_t i = 1; i < b.size(); ++i)
        if (StartsCandidate(b[i])) throw std::logic_error("test input is not inert at byte " + std::to_string(i));
    return b;
}

// Values cycle through 0x01..0x1E, so n = 32 gives 1..30 and then 1, 2. With the default start,
// none of these bytes is a candidate start, which keeps filler inert.
Bytes Filler(std::size_t n, std::uint8_t first = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i % 30);  // 0x01..0x1E
    return b;
}

// Appends four fixed bytes as the trailing check after the frame, then runs the whole frame
// through Inert. Cases using it can therefore expect one CRC error followed by every byte as
// unknown.
Bytes LongFrameWithBadCrc(std::uint16_t id, const Bytes &body) {
    Bytes f = LongFrame(id, body, false);
    const Bytes wrong{0x01, 0x02, 0x03, 0x04};
    f.insert(f.end(), wrong.begin(), wrong.end());
    return Inert(f);
}

// One table row. Name also becomes the gtest parameter name, so it must contain only letters,
// digits and underscores.
struct FramingCase {
    std::string Name;
    Bytes Input;
    std::vector<Event> Expected;
    std::size_t Pending = 0;  // bytes still undecided after the input
};

// Lets gtest print a failing case as its name and length instead of dumping the whole byte vector.
void PrintTo(const FramingCase &c, std::ostream *os) { *os << c.Name << " (" << c.Input.size() << " bytes)"; }

// Log body without its checksum suffix; AsciiLog adds one. The wrong-CRC case below appends
// "*00000000\r\n" by hand to this same text instead.
const std::string GoodLog =
    "#BESTPOSA,COM1,0,58.5,FINESTEERING,1765,302400.000,00000000,0000,1234;SOL_COMPUTED,SINGLE,"
    "51.11636418333,-114.03820440937,1064.9520,-16.2712,WGS84,1.6961,1.3636,3.6449,\"\",0.000,0.000,8,8,0,0,0,06,0,03";
// Sentence body without its checksum; Sentence supplies the "*hh\r\n" ending.
const std::string GoodSentence = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

std::vector<FramingCase> Cases() {
    std::vector<FramingCase> c;
    // Copies only the event vector out of the Expect builder; pending defaults to 0 because most
    // inputs end on a decided byte.
    auto add = [&c](std::string name, Bytes input, const Expect &e, std::size_t pending = 0) {
        c.push_back({std::move(name), std::move(input), e.E, pending});
    };

    // Binary frames of the three generations.
    {
        const Bytes f = LongFrame(42, Filler(72));
        add("LongFrame", f, Expect().Frame(Kind::Vorn4Binary, f));
        const Bytes empty = LongFrame(5, {});
        add("LongFrameEmptyBody", empty, Expect().Frame(Kind::Vorn4Binary, empty));
        const Bytes s = ShortFrame(140, Filler(8));
        add("ShortFrame", s, Expect().Frame(Kind::Vorn4Binary, s));
        const Bytes s255 = ShortFrame(140, Filler(255));
        add("ShortFrameLargestBody", s255, Expect().Frame(Kind::Vorn4Binary, s255));
        const Bytes o = OlderFrame(14, Filler(96));
        add("OlderFrame", o, Expect().Frame(Kind::Vorn3Binary, o));
        const Bytes headerOnly = OlderFrame(7, {});
        add("OlderHeaderOnlyFrameKeepsNextFrameIntact", Cat({headerOnly, f}),
            Expect().Frame(Kind::Vorn3Binary, headerOnly).Frame(Kind::Vorn4Binary, f));
        // Sets the 4-byte length at offset 8 to 8, which is below the 12-byte older header. No CRC
        // event is expected, so the length is rejected before any checksum test.
        Bytes tooShort = OlderFrame(1, {});
        PutLE(tooShort, 8, 8, 4);
        tooShort[3] = 0;
        add("OlderFrameLengthBelowHeader", Inert(tooShort), Expect().Unknown(tooShort));
        Bytes highLength = OlderFrame(1, Filler(4));
        PutLE(highLength, 8, 0x10000u + 16u, 4);  // only a 16-bit read would see 16
        highLength[3] = 0x05;
        // The frame is refused on its length alone: the expected output has no CRC event.
        add("OlderFrameLengthAbove16Bits", Inert(highLength), Expect().Unknown(highLength));
    }

    // Failed checks: one CRC error, the first byte unknown, the rest examined again.
    {
        const Bytes bad = LongFrameWithBadCrc(42, Filler(40));
        // The bad frame gives exactly one CRC error, and then every byte, including the first, is
        // reported unknown.
        add("LongFrameBadCrc", bad, Expect().Crc().Unknown(bad));
        Bytes shortBad = ShortFrame(140, Filler(8));
        const Bytes wrongCrc{0x01, 0x02, 0x03, 0x04};
        // Overwrites the last four bytes, the short frame's trailing check, so only the check
        // fails.
        std::copy(wrongCrc.begin(), wrongCrc.end(), shortBad.end() - 4);
        add("ShortFrameBadCrc", Inert(shortBad), Expect().Crc().Unknown(shortBad));
        Bytes olderBad = OlderFrame(14, Filler(20));
        // Flipping one bit of byte 3 is enough to make the older frame's header checksum fail.
        olderBad[3] = static_cast<std::uint8_t>(olderBad[3] ^ 0x40);
        add("OlderFrameBadChecksum", Inert(olderBad), Expect().Crc().Unknown(olderBad));

        // A real frame inside a rejected candidate is still found.
        const Bytes inner = LongFrame(42, Filler(16));
        const Bytes lead = Filler(9), trail = Filler(11);
        // The older body is 9 filler bytes, the inner long frame, then 11 filler bytes. Corrupting
        // byte 3 makes the outer frame fail, and scanning resumes inside it.
        Bytes outer = OlderFrame(9, Cat({lead, inner, trail}));
        outer[3] = static_cast<std::uint8_t>(outer[3] ^ 0x01);
        // The first 12 bytes are the older header. After the rejection, they and the lead filler
        // come out as unknown until the inner frame's sync is reached.
        const Bytes outerHead(outer.begin(), outer.begin() + 12);
        add("FrameInsideRejectedOlderFrame", outer,
            Expect().Crc().Unknown(Inert(outerHead)).Unknown(lead).Frame(Kind::Vorn4Binary, inner).Unknown(trail));
        // A lone 0xAA that fails to start a frame does not swallow the 0xAA that begins the next
        // real frame.
        add("FrameAfterFalseSync", Cat({{0xAA}, inner}), Expect().Unknown(Bytes{0xAA}).Frame(Kind::Vorn4Binary, inner));
        add("FrameAfterTwoFalseSyncBytes", Cat({{0xAA, 0x44}, inner}),
            Expect().Unknown(Bytes{0xAA, 0x44}).Frame(Kind::Vorn4Binary, inner));
        // Three sync-like bytes whose third byte is not recognised are all reported unknown, and
        // nothing stays pending.
        add("UnknownThirdSyncByte", {0xAA, 0x44, 0x14}, Expect().Unknown(Bytes{0xAA, 0x44, 0x14}));
        add("SyncThenText", Cat({{0xAA}, ToBytes("<OK\r\n")}),
            Expect().Unknown(Bytes{0xAA}).Text(Kind::Abbreviated, "<OK\r\n"));
    }

    // Text lines.
    {
        const std::string log = AsciiLog(GoodLog);
        add("LongAsciiLog", ToBytes(log), Expect().Text(Kind::Vorn4Ascii, log));
        std::string upper = log;
        // A log line ends in "*" plus 8 hex digits plus "\r\n". Indices size-10 through size-3 are
        // exactly those 8 digits, so upper-case hex must also be accepted.
        for (std::size_t i = upper.size() - 10; i < upper.size() - 2; ++i)
            upper[i] = static_cast<char>(std::toupper(upper[i]));
        add("LongAsciiLogUpperCaseDigits", ToBytes(upper), Expect().Text(Kind::Vorn4Ascii, upper));
        const std::string shortLog = AsciiLog("%RANGECMPA,1765,302400.000;1,00000000000000000000000000000000");
        add("ShortAsciiLog", ToBytes(shortLog), Expect().Text(Kind::Vorn4Ascii, shortLog));
        // The smallest accepted log is 12 bytes: '#', '*', 8 zero digits, CR and LF. An empty
        // content gives a CRC of 0, so "00000000" matches.
        add("SmallestAsciiLog", ToBytes("#*00000000\r\n"), Expect().Text(Kind::Vorn4Ascii, "#*00000000\r\n"));
        // At 11 bytes the line cannot hold '*' and 8 digits; it is still checked and rejected as a
        // CRC error.
        add("AsciiLogTooShortForCrc", ToBytes("#00000000\r\n"), Expect().Crc().Unknown("#00000000\r\n"));
        const std::string wrongCrc = GoodLog + "*00000000\r\n";
        add("AsciiLogWrongCrc", Inert(ToBytes(wrongCrc)), Expect().Crc().Unknown(wrongCrc));
        const std::string lfOnly = AsciiLog(GoodLog, "\n");
        // A line ending in LF alone fails the check; a log needs CR before LF.
        add("AsciiLogWithoutCR", Inert(ToBytes(lfOnly)), Expect().Crc().Unknown(lfOnly));
        add("AsciiLogDigitsNotHex", ToBytes("#*ZZZZZZZZ\r\n"), Expect().Crc().Unknown("#*ZZZZZZZZ\r\n"));
        add("AsciiLogNoStarBeforeDigits", ToBytes("#A00000000\r\n"), Expect().Crc().Unknown("#A00000000\r\n"));
        // A tab ends the candidate without a CRC error, so control characters reject a line before
        // any checksum is tried.
        add("TabInsideLine", ToBytes("#AB\tCD\r\n"), Expect().Unknown("#AB\tCD\r\n"));

        const std::string sentence = Sentence(GoodSentence);
        add("Sentence", ToBytes(sentence), Expect().Text(Kind::Vorn3Ascii, sentence));
        // The sentence sum is the XOR of the characters between '$' and '*', so a lone 'A' (0x41)
        // gives "41".
        add("SentenceOneCharacterName", ToBytes("$A*41\r\n"), Expect().Text(Kind::Vorn3Ascii, "$A*41\r\n"));
        // With nothing between '$' and '*', the XOR is zero, so "00" is valid.
        add("SentenceEmpty", ToBytes("$*00\r\n"), Expect().Text(Kind::Vorn3Ascii, "$*00\r\n"));
        add("SentenceTooShort", ToBytes("$*0\r\n"), Expect().Crc().Unknown("$*0\r\n"));
        add("SentenceOnlyDollar", ToBytes("$\n"), Expect().Crc().Unknown("$\n"));
        const std::string badSum = GoodSentence + "*00\r\n";
        add("SentenceWrongChecksum", Inert(ToBytes(badSum)), Expect().Crc().Unknown(badSum));
        add("SentenceDigitsNotHex", ToBytes("$A*4G\r\n"), Expect().Crc().Unknown("$A*4G\r\n"));
        // The explicit length 12 keeps the embedded NUL; the one-argument string constructor would
        // stop at it. A NUL makes the sentence unknown without a CRC error.
        add("SentenceWithNul", Inert(ToBytes(std::string("$GP\0GGA*00\r\n", 12))),
            Expect().Unknown(ToBytes(std::string("$GP\0GGA*00\r\n", 12))));

        add("Response", ToBytes("<OK\r\n"), Expect().Text(Kind::Abbreviated, "<OK\r\n"));
        // A '<' response also ends at '>', so the 'x' after it is a separate stray byte.
        add("ResponseEndingWithAngle", ToBytes("<COM1>x"), Expect().Text(Kind::Abbreviated, "<COM1>").Unknown("x"));
        add("Prompt", ToBytes("[COM1]"), Expect().Text(Kind::Abbreviated, "[COM1]"));
        // A prompt ends at ']', so the CR and LF after it are reported unknown.
        add("PromptFollowedByLineEnd", ToBytes("[COM1]\r\n"),
            Expect().Text(Kind::Abbreviated, "[COM1]").Unknown("\r\n"));
        // A byte of 0x80 or above is not allowed in text, so the whole line is unknown without a
        // CRC error.
        add("ResponseWithHighByte", ToBytes("<OK\x80\r\n"), Expect().Unknown("<OK\x80\r\n"));
        // No byte here starts a candidate, so every byte is reported unknown one by one.
        add("StrayBytes", ToBytes("Com1>\r\n"), Expect().Unknown("Com1>\r\n"));
        add("EmptyInput", {}, Expect());
    }

    // Everything in one stream.
    // clang-format off
    {
        const Bytes l = LongFrame(43, Filler(100)), s = ShortFrame(140, Filler(20)), o = OlderFrame(54, Filler(62));
        const std::string log = AsciiLog(GoodLog), sentence = Sentence(GoodSentence);
        // Stray bytes before, between and after frames must not disturb the frames around them,
        // and the closing 0x00 comes out as one unknown byte.
        add("MixedStream",
            Cat({ToBytes("xy"), l, ToBytes(log), ToBytes(sentence), ToBytes("<OK\r\n[COM1]"), s, ToBytes("Com1>"), o, {0x00}}),
            Expect()
                .Unknown("xy")
                .Frame(Kind::Vorn4Binary, l)
                .Text(Kind::Vorn4Ascii, log)
                .Text(Kind::Vorn3Ascii, sentence)
                .Text(Kind::Abbreviated, "<OK\r\n")
                .Text(Kind::Abbreviated, "[COM1]")
                .Frame(Kind::Vorn4Binary, s)
                .Unknown("Com1>")
                .Frame(Kind::Vorn3Binary, o)
                .Unknown(Bytes{0x00}));
    }
    // clang-format on

    // Undecided at the end of the input.
    {
        const Bytes l = LongFrame(43, Filler(100));
        // A frame missing its last byte raises no event, and all of its bytes stay pending.
        add("TruncatedFrameStaysPending", Bytes(l.begin(), l.end() - 1), Expect(), l.size() - 1);
        add("LineWithoutEndStaysPending", ToBytes("#BESTPOSA,COM1"), Expect(), 14);
    }

    // Size limits: a candidate holds at most 46080 bytes. A text line may be that long. A
    // binary header announcing more than 46080 bytes of header and body is refused at once;
    // one within the limit whose CRC does not fit meets the candidate limit instead.
    {
        // 1 '#' + (Max - 12) letters + 11 bytes of "*crc\r\n" = Max, the largest accepted line.
        const std::string longest = AsciiLog("#" + std::string(Max - 12, 'A'));
        add("AsciiLineOf46080Bytes", ToBytes(longest), Expect().Text(Kind::Vorn4Ascii, longest));
        // One byte longer, 46081 bytes, is rejected without a CRC check; each byte becomes
        // unknown.
        const std::string tooLong = AsciiLog("#" + std::string(Max - 11, 'A'));
        add("AsciiLineOf46081Bytes", Inert(ToBytes(tooLong)), Expect().Unknown(tooLong));
        // A response of Max + 3 bytes is over the limit and is reported as unknown bytes.
        const std::string longResponse = "<" + std::string(Max, 'B') + "\r\n";
        add("ResponseOver46080Bytes", ToBytes(longResponse), Expect().Unknown(longResponse));
        // "#" plus Max - 2 letters makes Max - 1 bytes, which is still under the limit and so
        // stays pending.
        add("LineOf46079BytesStaysPending", ToBytes("#" + std::string(Max - 2, 'A')), Expect(), Max - 1);

        // The 28-byte header, a body of Max - 32 bytes and the 4-byte CRC add up to exactly Max.
        const Bytes biggest = LongFrame(43, Bytes(Max - 32, 0x11));
        add("LongFrameOf46080Bytes", biggest, Expect().Frame(Kind::Vorn4Binary, biggest));
        // Header plus body fill Max exactly, so the CRC would be bytes 46081..46084. The candidate
        // limit rejects the frame without a CRC error.
        const Bytes crcDoesNotFit = LongFrame(43, Bytes(Max - 28, 0x11));
        add("LongFrameBody46052", Inert(crcDoesNotFit), Expect().Unknown(crcDoesNotFit));
        // A header announcing more than the limit is rejected on its own; no body follows.
        Bytes tooBig = LongFrame(43, Filler(8), false);
        // Setting the 2-byte length to 46053 makes header plus body 28 + 46053 = 46081, which is
        // rejected from the header alone.
        PutLE(tooBig, 8, Max - 28 + 1, 2);
        add("LongFrameBody46053", Inert(tooBig), Expect().Unknown(tooBig));
        const Bytes shortBiggest = ShortFrame(43, Bytes(255, 0x11));
        add("ShortFrameBody255", shortBiggest, Expect().Frame(Kind::Vorn4Binary, shortBiggest));
        // The 12-byte header plus a body of Max - 12 bytes gives exactly Max; the older frame has
        // no trailing check.
        const Bytes olderBiggest = OlderFrame(32, Bytes(Max - 12, 0x11));
        add("OlderFrameOf46080Bytes", olderBiggest, Expect().Frame(Kind::Vorn3Binary, olderBiggest));
        Bytes olderTooBig = OlderFrame(32, Filler(8));
        // The older length field counts the whole frame, header included, so Max + 1 is one byte
        // over the limit.
        PutLE(olderTooBig, 8, Max + 1, 4);
        olderTooBig[3] = 0;
        add("OlderFrameOf46081Bytes", Inert(olderTooBig), Expect().Unknown(olderTooBig));
    }
    return c;
}

class FramingTable : public ::testing::TestWithParam<FramingCase> {};

// The events must not depend on how the input is split into blocks.
TEST_P(FramingTable, SameEventsForEveryBlockSize) {
    const FramingCase &tc = GetParam();
    for (std::size_t blockSize : {0u, 1u, 2u, 3u, 5u, 7u, 64u, 4096u}) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        // A fresh parser for each block size keeps the counters and pending bytes from carrying
        // over between runs.
        TGPSParser parser;
        Recorder rec;
        rec.Attach(parser);
        Feed(parser, tc.Input, blockSize);

        ASSERT_EQ(rec.Events.size(), tc.Expected.size());
        for (std::size_t i = 0; i < tc.Expected.size(); ++i) ASSERT_EQ(rec.Events[i], tc.Expected[i]) << "event " << i;
        EXPECT_EQ(parser.PendingBytes(), tc.Pending);

        // The binary counter covers both binary kinds, and the text counter covers both text
        // kinds.
        EXPECT_EQ(parser.BinaryMsgs(), rec.Count(Kind::Vorn4Binary) + rec.Count(Kind::Vorn3Binary));
        EXPECT_EQ(parser.AsciiMsgs(), rec.Count(Kind::Vorn4Ascii) + rec.Count(Kind::Vorn3Ascii));
        EXPECT_EQ(parser.AbbreviatedMsgs(), rec.Count(Kind::Abbreviated));
        EXPECT_EQ(parser.Errors(), rec.Count(Kind::CRCError));
        EXPECT_EQ(parser.UnknownBytes(), rec.Count(Kind::Unknown));
    }
}

// Uses each case's Name as the test suffix, so a failure names the row.
INSTANTIATE_TEST_SUITE_P(Frames, FramingTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FramingCase> &p) { return p.param.Name; });

// --- Parse results, stopping and resetting ---

TEST(GpsparserParse, SplitFrameIsDeliveredOnceByTheCallWithItsLastByte) {
    const std::string log = AsciiLog(GoodLog);
    for (const Bytes &frame :
         {LongFrame(42, Filler(30)), ShortFrame(140, Filler(5)), OlderFrame(14, Filler(20)), ToBytes(log)}) {
        // Cutting at every byte position shows that Parse returns true only in the call that
        // completes and delivers the frame, and that exactly one event is raised.
        for (std::size_t cut = 1; cut < frame.size(); ++cut) {
            TGPSParser parser;
            Recorder rec;
            rec.Attach(parser);
            EXPECT_FALSE(parser.Parse(frame.data(), cut)) << "cut " << cut;
            EXPECT_TRUE(rec.Events.empty());
            EXPECT_TRUE(parser.Parse(frame.data() + cut, frame.size() - cut)) << "cut " << cut;
            ASSERT_EQ(rec.Events.size(), 1u);
        }
    }
}

// Unknown bytes and CRC errors do not make Parse return true; only a delivered data event does.
TEST(GpsparserParse, ResultOnlyCountsDeliveredDataEvents) {
    TGPSParser parser;
    Recorder rec;
    rec.Attach(parser);
    const Bytes stray = ToBytes("xyz");
    EXPECT_FALSE(parser.Parse(stray.data(), stray.size()));
    const Bytes bad = LongFrameWithBadCrc(42, Filler(4));
    EXPECT_FALSE(parser.Parse(bad.data(), bad.size()));
    const Bytes good = ShortFrame(1, Filler(4));
    EXPECT_TRUE(parser.Parse(good.data(), good.size()));
}

TEST(GpsparserParse, NullDataDoesNothing) {
    TGPSParser parser;
    Recorder rec;
    rec.Attach(parser);
    const Bytes part = ToBytes("#BEST");
    parser.Parse(part.data(), part.size());
    // Null data with a nonzero length returns false and leaves the 5 pending bytes untouched.
    EXPECT_FALSE(parser.Parse(nullptr, 100));
    EXPECT_EQ(parser.PendingBytes(), part.size());
    EXPECT_TRUE(rec.Events.empty());
}

TEST(GpsparserParse, StopParsingKeepsTheBlockForLater) {
    TGPSParser parser;
    Recorder rec;
    rec.Attach(parser);
    const Bytes frame = LongFrame(42, Filler(30));
    // While StopParsing is set, the whole block is kept as pending instead of being examined.
    parser.StopParsing = true;
    EXPECT_FALSE(parser.Parse(frame.data(), frame.size()));
    EXPECT_TRUE(rec.Events.empty());
    EXPECT_EQ(parser.PendingBytes(), frame.size());

    // An empty block examines what is still undecided.
    parser.StopParsing = false;
    // A zero-length block resumes the examination of pending bytes and returns true when that
    // delivers a frame.
    EXPECT_TRUE(parser.Parse(frame.data(), 0));
    ASSERT_EQ(rec.Events.size(), 1u);
    EXPECT_EQ(rec.Events[0], (Event{Kind::Vorn4Binary, frame}));
}

TEST(GpsparserParse, HandlerStopsParsingMidBlock) {
    TGPSParser parser;
    const Bytes first = LongFrame(1, Filler(10)), second = LongFrame(2, Filler(10));
    const Bytes both = Cat({first, second});
    std::vector<Bytes> seen;
    parser.OnVorn4BinaryData = [&](TGPSParser &sender, Bytes data) {
        seen.push_back(std::move(data));
        // Stopping from inside the handler leaves the second frame, all of its bytes, pending for
        // a later call.
        sender.StopParsing = true;
    };
    EXPECT_FALSE(parser.Parse(both.data(), both.size()));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(parser.PendingBytes(), second.size());

    parser.StopParsing = false;
    parser.Parse(both.data(), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], second);
}

TEST(GpsparserParse, HandlerResetDropsTheRestOfTheBlock) {
    TGPSParser parser;
    Recorder rec;
    rec.Attach(parser);
    parser.OnVorn4AsciiData = [&](TGPSParser &sender, Bytes data) {
        rec.Events.push_back({Kind::Vorn4Ascii, std::move(data)});
        sender.StopParsing = true;
        // Reset inside the handler drops the rest of the block. Parse still returns true because
        // one frame was delivered before the reset.
        sender.Reset();
    };
    const std::string log = AsciiLog(GoodLog);
    const Bytes block = Cat({ToBytes(log), LongFrame(3, Filler(10)), ToBytes("#unfinished")});
    EXPECT_TRUE(parser.Parse(block.data(), block.size()));
    ASSERT_EQ(rec.Events.size(), 1u);
    EXPECT_EQ(parser.PendingBytes(), 0u);

    parser.StopParsing = false;
    const Bytes next = ShortFrame(4, Filler(3));
    parser.Parse(next.data(), next.size());
    ASSERT_EQ(rec.Events.size(), 2u);
    EXPECT_EQ(rec.Events[1], (Event{Kind::Vorn4Binary, next}));
}

TEST(GpsparserParse, ThrowingHandlerLeavesTheParserUsable) {
    TGPSParser parser;
    std::vector<Bytes> seen;
    parser.OnVorn4BinaryData = [&](TGPSParser &, Bytes data) {
        seen.push_back(data);
        if (seen.size() == 1) throw std::runtime_error("handler failed");
    };
    const Bytes first = LongFrame(1, Filler(10)), second = LongFrame(2, Filler(10));
    const Bytes both = Cat({first, second});
    // The exception reaches the caller. The first frame counts as consumed and is not delivered
    // again, while the second frame waits as pending.
    EXPECT_THROW(parser.Parse(both.data(), both.size()), std::runtime_error);
    EXPECT_EQ(parser.PendingBytes(), second.size());
    EXPECT_TRUE(parser.Parse(both.data(), 0));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], second);
}

TEST(GpsparserParse, UnassignedEventsCountAndDropTheirFrames) {
    TGPSParser parser;
    std::vector<Bytes> binary;
    parser.OnVorn4BinaryData = [&](TGPSParser &, Bytes data) { binary.push_back(std::move(data)); };
    const Bytes older = OlderFrame(14, Filler(20));
    const Bytes block = Cat({older, ToBytes("<OK\r\n[COM1]")});
    // With no handler set for them, the older frame and the two abbreviated replies are still
    // counted and removed, but Parse returns false because none of them was delivered.
    EXPECT_FALSE(parser.Parse(block.data(), block.size()));
    EXPECT_EQ(parser.BinaryMsgs(), 1u);
    EXPECT_EQ(parser.AbbreviatedMsgs(), 2u);
    EXPECT_EQ(parser.PendingBytes(), 0u);

    const Bytes frame = LongFrame(42, Filler(8));
    EXPECT_TRUE(parser.Parse(frame.data(), frame.size()));
    ASSERT_EQ(binary.size(), 1u);
    EXPECT_EQ(binary[0], frame);
}

TEST(GpsparserParse, ResetDropsUndecidedBytesAndKeepsCounters) {
    TGPSParser parser;
    Recorder rec;
    rec.Attach(parser);
    const Bytes frame = LongFrame(42, Filler(40));
    const Bytes stray = ToBytes("zz");
    parser.Parse(stray.data(), stray.size());
    // 20 bytes of a 72-byte frame (28 + 40 + 4) are left undecided, and Reset then discards them.
    parser.Parse(frame.data(), 20);
    parser.Reset();
    EXPECT_EQ(parser.PendingBytes(), 0u);
    // Reset keeps the count of 2 unknown bytes from "zz".
    EXPECT_EQ(parser.UnknownBytes(), 2u);

    // The rest of the old frame is now stray bytes; a new frame is found after them.
    const Bytes block = Cat({Bytes(frame.begin() + 20, frame.end()), frame});
    parser.Parse(block.data(), block.size());
    EXPECT_EQ(rec.Count(Kind::Vorn4Binary), 1u);
    EXPECT_EQ(rec.Events.back(), (Event{Kind::Vorn4Binary, frame}));

    // ResetStats sets all five counters to zero.
    parser.ResetStats();
    EXPECT_EQ(
        parser.BinaryMsgs() + parser.AsciiMsgs() + parser.AbbreviatedMsgs() + parser.Errors() + parser.UnknownBytes(),
        0u);
}

TEST(GpsparserParse, BufferSizeIsStoredOnly) {
    TGPSParser parser;
    // The default is 10240. Setting 0 still lets a 72-byte frame parse, so the value does not
    // limit framing.
    EXPECT_EQ(parser.BufferSize(), 10240);
    parser.SetBuffSize(0);
    EXPECT_EQ(parser.BufferSize(), 0);
    Recorder rec;
    rec.Attach(parser);
    const Bytes frame = LongFrame(42, Filler(40));
    EXPECT_TRUE(parser.Parse(frame.data(), frame.size()));
}

// --- End of source ---

TEST(GpsparserFlush, ReportsUnfinishedBytesAndFindsFramesInsideThem) {
    const Bytes inner = ShortFrame(140, Filler(6));
    Bytes header = LongFrame(43, {}, false);
    PutLE(header, 8, 1000, 2);  // announces far more than the source holds
    // The header announces a 1000-byte body, but only 5 filler bytes, the inner frame and "#cut"
    // follow. Without Flush the input stays undecided.
    const Bytes prefix = Inert(Cat({header, Filler(5)}));
    const Bytes input = Cat({prefix, inner, ToBytes("#cut")});
    for (std::size_t blockSize : {0u, 1u, 7u}) {
        TGPSParser parser;
        Recorder rec;
        rec.Attach(parser);
        Feed(parser, input, blockSize);
        EXPECT_TRUE(rec.Events.empty());
        // Flush turns the undecided bytes into unknown bytes while still finding the frame inside
        // them. Concatenated must then equal the input, so no byte is lost or repeated.
        parser.Flush();
        const auto expected = Expect().Unknown(prefix).Frame(Kind::Vorn4Binary, inner).Unknown("#cut").E;
        EXPECT_EQ(rec.Events, expected) << "block size " << blockSize;
        EXPECT_EQ(parser.PendingBytes(), 0u);
        EXPECT_EQ(rec.Concatenated(), input);
    }
}

TEST(GpsparserFlush, DoesNothingWhileStopped) {
    TGPSParser parser;
    Recorder rec;
    rec.Attach(parser);
    const Bytes part = ToBytes("#BEST");
    parser.Parse(part.data(), part.size());
    parser.StopParsing = true;
    // While StopParsing is set, Flush leaves the 5 pending bytes as they are and raises nothing.
    parser.Flush();
    EXPECT_TRUE(rec.Events.empty());
    EXPECT_EQ(parser.PendingBytes(), part.size());
}

// --- Diagnostics ---

class FixedStore : public TraceSettingStore {
public:
    // Returns the same value for every key and ignores writes, so a test fixes the trace switch
    // with one number.
    explicit FixedStore(std::optional<std::uint32_t> value) : Value(value) {}
    std::optional<std::uint32_t> ReadDword(const std::string &, const std::string &) override { return Value; }
    void WriteDword(const std::string &, const std::string &, std::uint32_t) override {}
    std::optional<std::uint32_t> Value;
};

struct CaptureDebugOutput {
    std::vector<std::string> Lines;
    CaptureDebugOutput() {
        // Routes debug output into Lines for the lifetime of this object.
        SetDebugOutputHook([this](const std::string &text) { Lines.push_back(text); });
    }
    // Clears the hook so later output does not write into a destroyed vector.
    ~CaptureDebugOutput() { SetDebugOutputHook({}); }
};

TEST(GpsparserTrace, DiagnosticTextsWhenTheSwitchIsOn) {
    Bytes longTooBig = LongFrame(43, {}, false);
    PutLE(longTooBig, 8, Max - 28 + 1, 2);
    Bytes longestLength = LongFrame(43, {}, false);
    // A length field of 0xFFFF with the 28-byte header gives 65563 bytes, the value the message
    // reports.
    PutLE(longestLength, 8, 0xFFFF, 2);
    // Header and body within the limit, the CRC past it: the candidate limit ends it.
    const Bytes crcPastTheLimit = LongFrame(43, Bytes(Max - 28, 0x11), false);
    Bytes olderTooBig = OlderFrame(32, {});
    PutLE(olderTooBig, 8, Max + 1, 4);
    Bytes olderTooShort = OlderFrame(32, {});
    // A length of 3 is below the 12-byte older header; the message reports the raw field value.
    PutLE(olderTooShort, 8, 3, 4);
    const struct {
        const char *Name;
        Bytes Input;
        std::vector<std::string> Expected;
    } cases[] = {
        {"bad CRC", LongFrameWithBadCrc(1, Filler(3)), {"      CRC Error\n"}},
        {"bad sentence", ToBytes("$A*00\r\n"), {"      CRC Error\n"}},
        {"long line", ToBytes(std::string(1, '%') + std::string(Max, 'A')), {"Message too big\n"}},
        {"long body", longTooBig, {"Vorn4 binary message too big: 46081 bytes vs 46080\n"}},
        {"longest length field", longestLength, {"Vorn4 binary message too big: 65563 bytes vs 46080\n"}},
        {"long body whose CRC does not fit", crcPastTheLimit, {"Message too big\n"}},
        {"older body", olderTooBig, {"Vorn3 binary message too big: 46081 bytes vs 46080\n"}},
        {"older length", olderTooShort, {"Vorn3 binary message too short: 3 bytes\n"}},
        {"good frame", LongFrame(1, Filler(3)), {}},
    };
    for (const auto &tc : cases) {
        // A stored value of 1 switches tracing on, as the assertion below confirms.
        FixedStore on(1);
        CaptureDebugOutput capture;
        TGPSParser parser(&on);
        ASSERT_TRUE(parser.GetTrace().IsOn());
        parser.Parse(tc.Input.data(), tc.Input.size());
        EXPECT_EQ(capture.Lines, tc.Expected) << tc.Name;
    }
}

TEST(GpsparserTrace, SilentByDefault) {
    CaptureDebugOutput capture;
    std::vector<std::unique_ptr<TraceSettingStore>> stores;
    // No store, a stored 0 and a missing value must each leave tracing off. The error is still
    // counted; it just prints nothing.
    stores.push_back(nullptr);
    stores.push_back(std::make_unique<FixedStore>(0));
    stores.push_back(std::make_unique<FixedStore>(std::nullopt));
    for (const auto &store : stores) {
        TGPSParser parser(store.get());
        EXPECT_FALSE(parser.GetTrace().IsOn());
        const Bytes bad = LongFrameWithBadCrc(1, Filler(3));
        parser.Parse(bad.data(), bad.size());
        EXPECT_EQ(parser.Errors(), 1u);
    }
    EXPECT_TRUE(capture.Lines.empty());
}

// --- Checks ---

TEST(GpsparserChecks, NibbleToByte) {
    // Both upper- and lower-case hex letters map to 10..15.
    const std::string digits = "0123456789ABCDEFabcdef";
    const std::uint8_t values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(TGPSParser::NibbleToByte(static_cast<std::uint8_t>(digits[i])), values[i]) << digits[i];
    // These characters sit just outside each digit and letter range, so off-by-one range checks
    // would show here; each maps to 255.
    for (char c : std::string("/:@G`g *x\r"))
        EXPECT_EQ(TGPSParser::NibbleToByte(static_cast<std::uint8_t>(c)), 255) << c;
    EXPECT_EQ(TGPSParser::NibbleToByte(0), 255);
    EXPECT_EQ(TGPSParser::NibbleToByte(0xB0), 255);
}

TEST(GpsparserChecks, Crc32OfKnownBytesAndResidue) {
    Bytes abc = ToBytes("abc");
    // The CRC of "abc" must match a fixed value. After AppendCrc, the CRC over data plus its
    // appended CRC must be zero.
    EXPECT_EQ(TGPSParser::CalculateBlockCRC32(abc.data(), abc.size(), 0), 0xCA6598D0u);
    AppendCrc(abc);
    EXPECT_EQ(TGPSParser::CalculateBlockCRC32(abc.data(), abc.size(), 0), 0u);

    // A fixed seed of 7 makes the 1000 pseudo-random bytes the same on every run.
    std::mt19937 rng(7);
    Bytes data(1000);
    for (auto &b : data) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(TGPSParser::CalculateBlockCRC32(data.data(), data.size(), 0), BitwiseCrc32(data));
    std::uint32_t crc = 0;
    // Feeding one byte at a time, with the running value passed back in, must give the same result
    // as the block and bitwise versions.
    for (auto b : data) crc = TGPSParser::CalculateCharacterCRC32(b, crc);
    EXPECT_EQ(crc, BitwiseCrc32(data));
}

}  // namespace
}  // namespace melvane::test
