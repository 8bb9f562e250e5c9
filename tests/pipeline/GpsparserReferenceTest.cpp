// The framer against the plain reference framer: hostile, random and real input, fed in
// blocks of many sizes, with handlers that stop the parse and resets between blocks. Every
// event, trace text, Parse result, counter and undecided byte count must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "ParserTestSupport.h"
#include "ReferenceFramer.h"
#include "platform/DebugOutput.h"
#include "tests/support/Captures.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t Max = TGPSParser::MaxMessageLength;
constexpr std::size_t Never = static_cast<std::size_t>(-1);

struct Plan {
    std::vector<std::size_t> Blocks;  // block sizes, used in turn; {0} feeds the input at once
    std::size_t StopEvery = 0;        // a handler sets StopParsing on every n-th data or unknown event
    std::size_t ResetAfter = Never;   // Reset after this block
};

using Snapshot = std::array<std::size_t, 7>;

struct Outcome {
    std::vector<Event> Events;
    std::vector<std::string> Traces;
    // After each Parse, Reset and the final Flush: result, the five counters, undecided bytes.
    std::vector<Snapshot> Steps;
};

template <class Framer>
Snapshot Take(const Framer &f, bool result) {
    return {result, f.AbbreviatedMsgs(), f.AsciiMsgs(), f.BinaryMsgs(), f.Errors(), f.UnknownBytes(), f.PendingBytes()};
}

// With unknownInRuns the framer hands unknown bytes over in runs (OnUnknownRun), recorded
// as unknown events of any length.
template <class Framer>
void FeedByPlan(Framer &framer, Outcome &out, const Bytes &input, const Plan &plan, bool unknownInRuns = false) {
    Recorder rec;
    rec.Attach(framer);
    if constexpr (std::is_same_v<Framer, TGPSParser>) {
        if (unknownInRuns) {
            framer.OnUnknownData = [](Framer &, Bytes) { ADD_FAILURE() << "a byte went to the one-byte event"; };
            framer.OnUnknownRun = [&rec](Framer &, Bytes data) {
                EXPECT_FALSE(data.empty());
                rec.Events.push_back({Kind::Unknown, std::move(data)});
            };
        }
    }
    std::size_t events = 0;
    if (plan.StopEvery != 0) {
        for (auto *handler : {&framer.OnVorn4AsciiData, &framer.OnVorn3AsciiData, &framer.OnAbbreviatedData,
                              &framer.OnVorn4BinaryData, &framer.OnVorn3BinaryData, &framer.OnUnknownData}) {
            *handler = [inner = *handler, &events, every = plan.StopEvery](Framer &sender, Bytes data) {
                inner(sender, data);
                if (++events % every == 0) sender.StopParsing = true;
            };
        }
    }
    static const std::uint8_t none = 0;
    // As the feeder does: after a stop, clear the flag and go on with what is undecided.
    auto resume = [&] {
        while (framer.StopParsing) {
            framer.StopParsing = false;
            out.Steps.push_back(Take(framer, framer.Parse(&none, 0)));
        }
    };
    std::size_t pos = 0;
    for (std::size_t k = 0; pos < input.size(); ++k) {
        const std::size_t block = plan.Blocks[k % plan.Blocks.size()];
        const std::size_t n = block == 0 ? input.size() - pos : std::min(block, input.size() - pos);
        out.Steps.push_back(Take(framer, framer.Parse(input.data() + pos, n)));
        resume();
        if (k == plan.ResetAfter) {
            framer.Reset();
            out.Steps.push_back(Take(framer, false));
        }
        pos += n;
    }
    framer.Flush();
    while (framer.StopParsing) {
        framer.StopParsing = false;
        framer.Flush();
    }
    out.Steps.push_back(Take(framer, false));
    out.Events = std::move(rec.Events);
}

class TraceOn : public TraceSettingStore {
public:
    std::optional<std::uint32_t> ReadDword(const std::string &, const std::string &) override { return 1; }
    void WriteDword(const std::string &, const std::string &, std::uint32_t) override {}
};

Outcome RunFramer(const Bytes &input, const Plan &plan) {
    Outcome out;
    SetDebugOutputHook([&out](const std::string &text) { out.Traces.push_back(text); });
    {
        TraceOn store;
        TGPSParser parser(&store);
        FeedByPlan(parser, out, input, plan);
    }
    SetDebugOutputHook({});
    return out;
}

Outcome RunReference(const Bytes &input, const Plan &plan) {
    Outcome out;
    ReferenceFramer reference;
    FeedByPlan(reference, out, input, plan);
    out.Traces = reference.TraceTexts;
    return out;
}

void ExpectSameAsReference(const Bytes &input, const Plan &plan) {
    const Outcome expected = RunReference(input, plan);
    const Outcome actual = RunFramer(input, plan);
    const auto mismatch =
        std::mismatch(actual.Events.begin(), actual.Events.end(), expected.Events.begin(), expected.Events.end());
    if (mismatch.first != actual.Events.end() || mismatch.second != expected.Events.end()) {
        ADD_FAILURE() << "first different event is number " << (mismatch.first - actual.Events.begin()) << " of "
                      << actual.Events.size() << " (reference: " << expected.Events.size() << ")";
        if (mismatch.first != actual.Events.end()) ADD_FAILURE() << "framer:    " << *mismatch.first;
        if (mismatch.second != expected.Events.end()) ADD_FAILURE() << "reference: " << *mismatch.second;
    }
    EXPECT_EQ(actual.Traces, expected.Traces);
    EXPECT_EQ(actual.Steps, expected.Steps);
}

const std::vector<Plan> &Plans() {
    static const std::vector<Plan> plans = {
        {{0}}, {{1}}, {{7, 1, 300, 2, 64}, 3}, {{4096}, 0, 1}, {{13, 1000}, 17, 2},
    };
    return plans;
}

std::string PlanName(const Plan &p) {
    std::string name = "blocks";
    for (auto b : p.Blocks) name += " " + std::to_string(b);
    if (p.StopEvery != 0) name += ", stop every " + std::to_string(p.StopEvery);
    if (p.ResetAfter != Never) name += ", reset after block " + std::to_string(p.ResetAfter);
    return name;
}

// --- Input makers ---

std::uint8_t Pick(std::mt19937 &rng, std::string_view from) {
    return static_cast<std::uint8_t>(from[rng() % from.size()]);
}

// Bytes that start, continue, end or break candidates.
constexpr char AlphabetBytes[] = "#%$<[>]*\r\n\t 0AfZ,;\xAA\x44\x12\x13\x11\x00\x7F\x80\xFF";
const std::string_view Alphabet(AlphabetBytes, sizeof AlphabetBytes - 1);

Bytes Pattern(std::mt19937 &rng, std::size_t n) {
    Bytes b(n);
    for (auto &c : b) c = Pick(rng, Alphabet);
    return b;
}

// Printable text that may hold sync characters and "*" of its own.
std::string Text(std::mt19937 &rng, std::size_t n) {
    static const std::string_view chars = "ABCxyz0189,.;*#%$<[ ";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(Pick(rng, chars));
    return s;
}

Bytes RandomBody(std::mt19937 &rng, std::size_t n) {
    Bytes b(n);
    for (auto &c : b) c = rng() % 4 == 0 ? Pick(rng, Alphabet) : static_cast<std::uint8_t>(rng());
    return b;
}

Bytes FakeLongHeader(std::uint16_t bodyLength) {
    Bytes h = LongFrame(1, {}, false);
    PutLE(h, 8, bodyLength, 2);
    return h;
}

Bytes Append(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Pieces of every kind, good, damaged, cut short, nested and repeated.
Bytes Soup(std::mt19937 &rng, std::size_t size) {
    Bytes out;
    auto put = [&out](const Bytes &b) { out.insert(out.end(), b.begin(), b.end()); };
    auto anyFrame = [&rng]() -> Bytes {
        switch (rng() % 3) {
        case 0: return LongFrame(static_cast<std::uint16_t>(rng() % 1000), RandomBody(rng, rng() % 200));
        case 1: return ShortFrame(static_cast<std::uint16_t>(rng() % 1000), RandomBody(rng, rng() % 60));
        default: return OlderFrame(static_cast<std::uint32_t>(rng() % 100), RandomBody(rng, rng() % 150));
        }
    };
    while (out.size() < size) {
        switch (rng() % 16) {
        case 0:
        case 1: put(anyFrame()); break;
        case 2: put(ToBytes(AsciiLog((rng() % 2 ? "#" : "%") + Text(rng, rng() % 120)))); break;
        case 3: put(ToBytes(Sentence("$" + Text(rng, rng() % 80)))); break;
        case 4: {
            static const char *const ends[] = {"\r\n", ">", "]", "\n"};
            put(ToBytes((rng() % 2 ? "<" : "[") + Text(rng, rng() % 60) + ends[rng() % 4]));
            break;
        }
        case 5: {  // one byte changed
            Bytes f = rng() % 2 ? anyFrame() : ToBytes(AsciiLog("#" + Text(rng, 1 + rng() % 60)));
            f[rng() % f.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
            put(f);
            break;
        }
        case 6: {  // cut short
            const Bytes f = anyFrame();
            put(Bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(rng() % f.size())));
            break;
        }
        case 7: put(Bytes(1 + rng() % 60, Pick(rng, "#%$<["))); break;
        case 8: put(FakeLongHeader(static_cast<std::uint16_t>(rng() % 3000))); break;
        case 9: {
            static const std::uint8_t thirds[] = {0x11, 0x12, 0x13};
            const std::uint8_t third = thirds[rng() % 3];
            for (std::size_t i = 1 + rng() % 20; i > 0; --i) put({0xAA, 0x44, third});
            break;
        }
        case 10: put(Pattern(rng, 1 + rng() % 40)); break;
        case 11:  // a good line after candidates that share its end
            put(Append(Bytes(1 + rng() % 20, Pick(rng, "#%")), ToBytes(AsciiLog("#" + Text(rng, rng() % 80)))));
            break;
        case 12: put(Append(Bytes(1 + rng() % 20, '$'), ToBytes(Sentence("$" + Text(rng, rng() % 40))))); break;
        case 13: {  // good frames inside the body a fake header announces
            Bytes inner;
            for (std::size_t i = 1 + rng() % 4; i > 0; --i) inner = Append(inner, anyFrame());
            put(Append(FakeLongHeader(static_cast<std::uint16_t>(inner.size() + rng() % 64)), inner));
            break;
        }
        case 14: {  // a good frame after fake sync bytes that share its bytes
            put(Bytes(1 + rng() % 5, 0xAA));
            put(anyFrame());
            break;
        }
        default: put(RandomBody(rng, 1 + rng() % 100)); break;
        }
    }
    return out;
}

// --- Tests ---

TEST(GpsparserReference, SameAsReferenceOnMixedPieces) {
    for (std::uint32_t seed = 1; seed <= 120; ++seed) {
        std::mt19937 rng(seed);
        const Bytes input = Soup(rng, 500 + rng() % 4000);
        const Plan &plan = Plans()[seed % Plans().size()];
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(input.size()) + " bytes, " +
                     PlanName(plan));
        ExpectSameAsReference(input, plan);
        if (HasFailure()) return;
    }
}

TEST(GpsparserReference, SameAsReferenceOnBytesFromASmallAlphabet) {
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        const Bytes input = Pattern(rng, 100 + rng() % 3000);
        const Plan &plan = Plans()[seed % Plans().size()];
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + PlanName(plan));
        ExpectSameAsReference(input, plan);
        if (HasFailure()) return;
    }
}

// Input that made the plain framer rescan: each case is small enough for the reference.
TEST(GpsparserReference, SameAsReferenceOnHostileRuns) {
    const std::string line = "BESTPOSA,COM1,0,58.5;SOL_COMPUTED,SINGLE,51.1,-114.0";
    Bytes fakeHeaders;
    for (int i = 0; i < 500; ++i) fakeHeaders = Append(fakeHeaders, {0xAA, 0x44, 0x12});
    Bytes fakeBodies;  // each fake header announces a body that ends inside the input
    for (int i = 0; i < 60; ++i)
        fakeBodies = Append(fakeBodies, FakeLongHeader(static_cast<std::uint16_t>(500 + 37 * i)));
    fakeBodies = Append(fakeBodies, Bytes(3000, 0x01));
    Bytes olderHeaders;
    for (int i = 0; i < 200; ++i)
        olderHeaders = Append(olderHeaders, OlderFrame(3, Bytes(static_cast<std::size_t>(i), 0x02)));
    for (std::size_t i = 3; i < olderHeaders.size(); i += 29) olderHeaders[i] ^= 0x5A;

    const struct {
        const char *Name;
        Bytes Input;
    } cases[] = {
        {"sync characters without end",
         ToBytes(std::string(1000, '#') + std::string(700, '<') + std::string(300, '$'))},
        {"sync characters with a bad end",
         ToBytes(std::string(1000, '%') + "*01234567\r\n" + std::string(700, '[') + "\t")},
        {"sync characters before a good line", ToBytes(std::string(1000, '#') + AsciiLog("#" + line))},
        {"sync characters before a good sentence", ToBytes(std::string(1000, '$') + Sentence("$" + line))},
        {"alternating kinds", ToBytes([] {
             std::string s;
             for (int i = 0; i < 300; ++i) s += "#<$[%";
             return s + ">\r\n" + AsciiLog("#" + std::string(40, 'x'));
         }())},
        {"repeated AA 44 12", fakeHeaders},
        {"fake headers with long bodies", fakeBodies},
        {"older frames with damaged checksums", olderHeaders},
    };
    for (const auto &tc : cases) {
        for (const Plan &plan : Plans()) {
            SCOPED_TRACE(std::string(tc.Name) + ", " + PlanName(plan));
            ExpectSameAsReference(tc.Input, plan);
        }
    }
}

// Good frames and lines of many lengths, found only after the candidates that enclose or
// precede them were rejected, so their checks cover ranges that start inside what was
// already examined.
TEST(GpsparserReference, SameAsReferenceOnGoodFramesInsideRejectedCandidates) {
    std::mt19937 rng(5);
    Bytes input;
    // Max - 32: the longest body whose frame, CRC included, fits the candidate limit.
    for (std::size_t length :
         std::initializer_list<std::size_t>{1, 70, 255, 1100, 2900, 7000, 17000, 33000, Max - 32}) {
        const Bytes frame = LongFrame(7, RandomBody(rng, length));
        const Bytes sentence = ToBytes(Sentence("$" + Text(rng, std::min<std::size_t>(length, Max - 20))));
        input = Append(
            input, Append(FakeLongHeader(static_cast<std::uint16_t>(std::min<std::size_t>(length + 40, Max))), frame));
        input = Append(input, ToBytes("#%" + AsciiLog("#" + Text(rng, std::min<std::size_t>(length, Max - 20)))));
        input = Append(input, Append(ToBytes("$$"), sentence));
        input = Append(input, Append({0xAA, 0x44, 0x11}, ShortFrame(3, RandomBody(rng, length % 256))));
    }
    for (const Plan &plan : {Plan{{0}}, Plan{{4093}, 2}}) {
        SCOPED_TRACE(PlanName(plan));
        ExpectSameAsReference(input, plan);
        // Every good frame and line is found.
        const Outcome out = RunFramer(input, plan);
        EXPECT_EQ(out.Steps.back()[3], 18u);
        EXPECT_EQ(out.Steps.back()[2], 18u);
    }
}

// Lines that reach the 46080-byte limit, with several candidates sharing the same run.
TEST(GpsparserReference, SameAsReferenceAtTheLineLimit) {
    const std::string fill(Max, 'A');
    const struct {
        const char *Name;
        std::string Input;
    } cases[] = {
        {"no end at all", "##%$<[" + fill},
        {"LF as the last byte allowed", "##" + fill.substr(0, Max - 3) + "\n" + "xyz"},
        {"LF one byte after the limit", "##" + fill.substr(0, Max - 2) + "\n"},
        {"angle as the last byte allowed", "<<[" + fill.substr(0, Max - 4) + ">" + "<OK\r\n"},
        {"tab as the last byte allowed", "#" + fill.substr(0, Max - 2) + "\t#"},
        {"good line just inside the limit", "#" + AsciiLog("#" + fill.substr(0, Max - 13))},
        {"response after a long line", "%" + fill.substr(0, Max - 100) + "<" + fill.substr(0, 200) + ">"},
    };
    const std::vector<Plan> plans = {{{0}}, {{997}, 5}, {{1}}};
    for (const auto &tc : cases) {
        for (const Plan &plan : plans) {
            SCOPED_TRACE(std::string(tc.Name) + ", " + PlanName(plan));
            ExpectSameAsReference(ToBytes(tc.Input), plan);
        }
    }
}

// Good frames and lines of every kind back to back, fed in blocks whose sizes make the
// ring wrap inside frames, lines and the ranges their checks cover; then the same with a
// damaged byte in each, so re-examination checks ranges that overlap those checked before.
TEST(GpsparserReference, SameAsReferenceWhenChecksSpanTheRingsWrap) {
    std::mt19937 rng(11);
    Bytes good;
    for (int i = 0; i < 40; ++i) {
        good = Append(good, LongFrame(static_cast<std::uint16_t>(i), RandomBody(rng, 50 + rng() % 900)));
        good = Append(good, ToBytes(AsciiLog("#" + Text(rng, 20 + rng() % 300))));
        good = Append(good, ToBytes(Sentence("$" + Text(rng, 10 + rng() % 70))));
        good = Append(good, OlderFrame(3, RandomBody(rng, rng() % 400)));
        good = Append(good, ShortFrame(5, RandomBody(rng, rng() % 200)));
        good = Append(good, ToBytes("<OK\r\n"));
    }
    Bytes damaged = good;
    for (std::size_t i = 17; i < damaged.size(); i += 211) damaged[i] ^= 0x20;
    const std::vector<Plan> plans = {{{509}}, {{1499, 3}}, {{2048, 777}, 9}, {{10240}}};
    for (const Plan &plan : plans) {
        SCOPED_TRACE(PlanName(plan));
        ExpectSameAsReference(good, plan);
        ExpectSameAsReference(damaged, plan);
        // Nothing is lost in the good stream, wherever the ring wraps.
        const Snapshot last = RunFramer(good, plan).Steps.back();
        EXPECT_EQ(last[5], 0u);
        EXPECT_EQ(last[2], 80u);
        EXPECT_EQ(last[3], 120u);
        EXPECT_EQ(last[1], 40u);
    }
}

// Long stretches that start no frame (noise, RINEX text) with a sync byte, a sync pair, a
// false header or a frame here and there: the stretches are passed over in one step, and
// what follows them must be framed as the reference frames it.
Bytes Frameless(std::mt19937 &rng, std::size_t size, bool text, std::size_t gap) {
    static const std::string_view lineChars = "0123456789 .-GREC>\r\nABSX";
    Bytes out;
    while (out.size() < size) {
        const std::size_t run = rng() % (2 * gap);
        for (std::size_t i = 0; i < run; ++i) {
            std::uint8_t c = text ? Pick(rng, lineChars) : static_cast<std::uint8_t>(rng());
            if (!text && (c == '#' || c == '%' || c == '$' || c == '<' || c == '[' || c == 0xAA)) c ^= 0x01;
            out.push_back(c);
        }
        switch (rng() % 8) {
        case 0: out.push_back(Pick(rng, "#%$<[\xAA")); break;
        case 1: out = Append(out, {0xAA, 0x44}); break;
        case 2: out = Append(out, {0xAA, 0x44, Pick(rng, "\x11\x12\x13")}); break;
        case 3: out = Append(out, ToBytes("# / TYPES OF OBSERV\n")); break;
        case 4: out = Append(out, FakeLongHeader(static_cast<std::uint16_t>(rng() % 400))); break;
        case 5:
            out = Append(out, LongFrame(static_cast<std::uint16_t>(rng() % 1000), RandomBody(rng, rng() % 100)));
            break;
        case 6: out = Append(out, ToBytes(AsciiLog("#" + Text(rng, rng() % 60)))); break;
        default: out = Append(out, ToBytes(Sentence("$" + Text(rng, rng() % 40)))); break;
        }
    }
    return out;
}

struct FramelessCase {
    const char *Name;
    bool TextRuns;
    std::size_t Size;
    std::size_t Gap;  // mean length of a stretch between sync bytes
};

const FramelessCase FramelessCases[] = {
    {"noise, sync bytes far apart", false, 200000, 5000},
    {"noise, sync bytes close together", false, 30000, 20},
    {"RINEX-like text, sync bytes far apart", true, 200000, 5000},
    {"RINEX-like text, a sync byte every few bytes", true, 30000, 3},
};

TEST(GpsparserReference, SameAsReferenceOnLongFramelessRuns) {
    std::uint32_t seed = 0;
    for (const FramelessCase &c : FramelessCases) {
        std::mt19937 rng(++seed);
        const Bytes input = Frameless(rng, c.Size, c.TextRuns, c.Gap);
        for (const Plan &plan : Plans()) {
            SCOPED_TRACE(std::string(c.Name) + ", " + PlanName(plan));
            ExpectSameAsReference(input, plan);
        }
    }
}

// A handler that takes unknown bytes in runs gets every byte the reference reports, in the
// same order among the same frames, with the same counters, and a stretch that starts no
// frame costs it one event, not one per byte.
TEST(GpsparserReference, RunsOfUnknownBytesAreTheReferencesBytes) {
    // Adjacent unknown events become one, so that one byte per event and runs compare.
    const auto merged = [](const std::vector<Event> &events) {
        std::vector<Event> out;
        for (const Event &e : events) {
            if (e.What == Kind::Unknown && !out.empty() && out.back().What == Kind::Unknown)
                out.back().Data.insert(out.back().Data.end(), e.Data.begin(), e.Data.end());
            else
                out.push_back(e);
        }
        return out;
    };
    std::uint32_t seed = 100;
    for (const FramelessCase &c : FramelessCases) {
        std::mt19937 rng(++seed);
        const Bytes input = Frameless(rng, c.Size, c.TextRuns, c.Gap);
        for (const Plan &plan : {Plan{{0}}, Plan{{10240}}, Plan{{7, 1, 300, 2, 64}}, Plan{{4096}, 0, 1}}) {
            SCOPED_TRACE(std::string(c.Name) + ", " + PlanName(plan));
            const Outcome expected = RunReference(input, plan);
            Outcome actual;
            {
                TGPSParser parser;
                FeedByPlan(parser, actual, input, plan, true);
            }
            EXPECT_EQ(actual.Steps, expected.Steps);
            const auto runEvents = static_cast<std::size_t>(std::count_if(
                actual.Events.begin(), actual.Events.end(), [](const Event &e) { return e.What == Kind::Unknown; }));
            const std::vector<Event> got = merged(actual.Events), want = merged(expected.Events);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "event " << i;
            // Each stretch, cut by the blocks it arrives in, is one event; each sync byte that
            // starts no frame is one more. Even stretches of a few bytes average several a time.
            const std::size_t unknown = expected.Steps.back()[5];
            EXPECT_LT(4 * runEvents, unknown) << runEvents << " events for " << unknown << " unknown bytes";
        }
    }
}

TEST(GpsparserReference, SameAsReferenceOnRealCaptures) {
    const std::vector<fs::path> files = test::CaptureFiles();
    if (files.empty()) GTEST_SKIP() << test::NoCapturesText();
    for (const auto &file : files) {
        std::ifstream in(file, std::ios::binary);
        const Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (const Plan &plan : {Plan{{10240}}, Plan{{7, 1021, 3}, 5, 3}}) {
            SCOPED_TRACE(file.filename().string() + ", " + PlanName(plan));
            ExpectSameAsReference(data, plan);
        }
    }
}

}  // namespace
}  // namespace melvane::test
