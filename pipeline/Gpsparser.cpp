#include "pipeline/Gpsparser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <tuple>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "msgconvert/CRC32.h"

namespace melvane {
namespace {

constexpr std::uint8_t SyncByte1 = 0xAA;
constexpr std::uint8_t SyncByte2 = 0x44;
constexpr std::uint8_t Vorn3Sync = 0x11;
constexpr std::uint8_t LongSync = 0x12;
constexpr std::uint8_t ShortSync = 0x13;
constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t LF = 0x0A;
constexpr std::uint16_t CrcLength = 4;
constexpr std::uint8_t NotHex = 255;

// The largest frame the framer can hold must fit its 16-bit candidate length.
static_assert(TGPSParser::LongHeaderLength + TGPSParser::MaxMessageLength + CrcLength <=
              std::numeric_limits<std::uint16_t>::max());

const std::array<std::uint32_t, 256> &CrcTable = CRC32ByteTable;

// The CRC step is linear over GF(2): running k zero bytes through it maps the state through
// a fixed linear operator, held here as four 256-entry tables, one per byte of the state.
// With it the CRC of any range follows from the CRCs of two prefixes of the stream.
using ZeroBytesOperator = std::array<std::array<std::uint32_t, 256>, 4>;

std::uint32_t Apply(const ZeroBytesOperator &op, std::uint32_t v) {
    return op[0][v & 0xFFu] ^ op[1][(v >> 8) & 0xFFu] ^ op[2][(v >> 16) & 0xFFu] ^ op[3][v >> 24];
}

// Element j runs 2^j zero bytes; every range the framer checks lies inside one candidate,
// whose length is 16-bit.
using ZeroBytesOperators = std::array<ZeroBytesOperator, 16>;

const ZeroBytesOperators &PowersOfTwoZeroBytes() {
    static const auto ops = [] {
        auto result = std::make_unique<ZeroBytesOperators>();
        ZeroBytesOperators &op = *result;
        for (std::uint32_t k = 0; k < 4; ++k) {
            for (std::uint32_t b = 0; b < 256; ++b) {
                const std::uint32_t v = b << (8 * k);
                op[0][k][b] = (v >> 8) ^ CrcTable[v & 0xFFu];
            }
        }
        for (std::size_t j = 1; j < op.size(); ++j)
            for (std::size_t k = 0; k < 4; ++k)
                for (std::uint32_t b = 0; b < 256; ++b) op[j][k][b] = Apply(op[j - 1], Apply(op[j - 1], b << (8 * k)));
        return result;
    }();
    return *ops;
}

static_assert(std::numeric_limits<std::uint16_t>::max() < (1u << std::tuple_size_v<ZeroBytesOperators>));

// The CRC state reached from crc through count zero bytes.
std::uint32_t AfterZeroBytes(std::uint32_t crc, std::size_t count) {
    const ZeroBytesOperators &ops = PowersOfTwoZeroBytes();
    for (std::size_t j = 0; count != 0; ++j, count >>= 1)
        if (count & 1u) crc = Apply(ops[j], crc);
    return crc;
}

// The bytes that Hunt does not turn away at once.
constexpr bool StartsFrame(std::uint8_t b) {
    return b == '#' || b == '%' || b == '$' || b == '<' || b == '[' || b == SyncByte1;
}

constexpr std::array<bool, 256> FrameStarts = [] {
    std::array<bool, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b) table[b] = StartsFrame(static_cast<std::uint8_t>(b));
    return table;
}();

constexpr bool IsLineCharacter(std::uint8_t b) { return (b >= 0x20 && b <= 0x7E) || b == CR; }

// True when the byte after a start byte rejects the candidate at once, leaving the start byte
// unknown and nothing else decided: AA not followed by 44, a line's or response's first
// character followed by a byte that neither continues nor ends a line.
constexpr bool RejectsAtOnce(std::uint8_t start, std::uint8_t next) {
    return start == SyncByte1 ? next != SyncByte2 : !IsLineCharacter(next) && next != LF;
}

// Number of leading bytes of the piece that are unknown whatever follows the piece: bytes that
// start no frame, and start bytes that the next byte rejects (noise holds many). Text and
// noise hold few other starts, so the search looks at sixteen bytes at a time where the
// processor has the instructions.
std::size_t UnframedLength(std::span<const std::uint8_t> piece) {
    const std::uint8_t *p = piece.data();
    const std::size_t n = piece.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const auto all = [](char c) { return _mm_set1_epi8(c); };
    const __m128i hash = all('#'), percent = all('%'), dollar = all('$'), angle = all('<'), bracket = all('['),
                  sync1 = all(static_cast<char>(SyncByte1)), sync2 = all(SyncByte2), cr = all(CR), lf = all(LF),
                  belowSpace = all(0x1F), del = all(0x7F);
    // Sixteen bytes and the byte after each, so each start byte's next byte lies in the piece.
    for (; i + 17 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 1));
        const __m128i textStart =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, hash), _mm_cmpeq_epi8(v, percent)),
                         _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dollar), _mm_cmpeq_epi8(v, angle)),
                                      _mm_cmpeq_epi8(v, bracket)));
        // 0x20 .. 0x7E are the bytes above 0x1F and below 0x7F taken as signed.
        const __m128i lineGoesOn =
            _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi8(next, belowSpace), _mm_cmplt_epi8(next, del)),
                         _mm_or_si128(_mm_cmpeq_epi8(next, cr), _mm_cmpeq_epi8(next, lf)));
        const __m128i live = _mm_or_si128(_mm_and_si128(textStart, lineGoesOn),
                                          _mm_and_si128(_mm_cmpeq_epi8(v, sync1), _mm_cmpeq_epi8(next, sync2)));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(live)); mask != 0)
            return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    for (; i < n; ++i)
        if (FrameStarts[p[i]] && (i + 1 == n || !RejectsAtOnce(p[i], p[i + 1]))) return i;
    return n;
}

// Bytes that neither end nor break a line of the given kind.
bool ContinuesLine(std::uint8_t b, bool abbreviated) {
    return IsLineCharacter(b) && !(abbreviated && (b == '>' || b == ']'));
}

// True when one of the eight bytes is below 0x20 or above 0x7E.
bool HasNonPrintable(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const std::uint64_t below = (word - ones * 0x20) & ~word & highs;
    const std::uint64_t above = ((word + ones * (0x7F - 0x7E)) | word) & highs;
    return (below | above) != 0;
}

// Number of leading bytes of the piece that continue a line of the given kind.
std::size_t LineRunLength(std::span<const std::uint8_t> piece, bool abbreviated) {
    const std::uint8_t *p = piece.data();
    const std::size_t n = piece.size();
    std::size_t i = 0;
    if (abbreviated) {
        while (i < n && ContinuesLine(p[i], true)) ++i;
    } else {
        // Printable text eight bytes at a time; a word holding anything else (the CR at a
        // line's end among them) is looked at byte by byte.
        for (;;) {
            while (i + 8 <= n) {
                std::uint64_t word;
                std::memcpy(&word, p + i, sizeof word);
                if (HasNonPrintable(word)) break;
                i += 8;
            }
            const std::size_t stop = std::min(i + 8, n);
            while (i < stop && IsLineCharacter(p[i])) ++i;
            if (i < stop || i == n) break;
        }
    }
    return i;
}

std::uint8_t XorOf(std::span<const std::uint8_t> piece) {
    std::uint64_t wide = 0;
    std::size_t i = 0;
    for (; i + 8 <= piece.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, piece.data() + i, sizeof word);
        wide ^= word;
    }
    wide ^= wide >> 32;
    wide ^= wide >> 16;
    wide ^= wide >> 8;
    auto x = static_cast<std::uint8_t>(wide);
    for (; i < piece.size(); ++i) x ^= piece[i];
    return x;
}

}  // namespace

TGPSParser::TGPSParser(TraceSettingStore *settings)
    : RegistryKey("SOFTWARE\\Quarlen Inc.\\GPSParser"), Trace(settings) {
    Trace.LoadSetting(RegistryKey);
    Reset();
    StopParsing = false;
    RunningCRC = 0;
}

TGPSParser::~TGPSParser() = default;

std::uint8_t TGPSParser::NibbleToByte(std::uint8_t c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return NotHex;
}

std::uint32_t TGPSParser::CalculateCharacterCRC32(std::uint8_t byte, std::uint32_t crc) {
    return CRC32::UpdateByte(byte, crc);
}

std::uint32_t TGPSParser::CalculateBlockCRC32(const std::uint8_t *bytes, std::size_t length, std::uint32_t start) {
    if (bytes == nullptr) return start;
    return CRC32::CalculateBlockCRC32(length, start, bytes);
}

void TGPSParser::Reset() {
    State = FramingState::Hunt;
    CandidateLength = 0;
    RunningCRC = 0;
    Ring.Consume(Ring.GetCount());
    // A new source: nothing learnt about the old one applies.
    RingStart = 0;
    AsciiRun = {};
    AbbreviatedRun = {};
    UnframedFrom = 0;
    UnframedTo = 0;
    PrefixStart = 0;
    Prefix.clear();
    CheckedTo = 0;
}

void TGPSParser::ResetStats() {
    FAbbreviatedMsgs = 0;
    FAsciiMsgs = 0;
    FBinaryMsgs = 0;
    FErrors = 0;
    FUnknownBytes = 0;
}

bool TGPSParser::Parse(const std::uint8_t *data, std::size_t length) {
    if (data == nullptr) return false;
    Ring.Write(data, length);
    return Examine();
}

void TGPSParser::Flush() {
    for (;;) {
        Examine();
        if (StopParsing || Ring.GetCount() == 0) return;
        // Whatever is left is an open candidate that can never be completed now.
        DeclareUnknown();
    }
}

bool TGPSParser::Examine() {
    DataDelivered = false;
    for (;;) {
        if (CandidateLength >= Ring.GetCount()) return DataDelivered;
        if (StopParsing) return false;
        if (State == FramingState::Hunt && CandidateLength == 0) {
            // Bytes that start no frame, or whose candidate the next byte rejects, are unknown
            // whatever follows them: they leave together, without the state machine.
            if (const std::size_t run = UnframedRunLength(0); run != 0) {
                HandleUnknownBytes(UnknownBytesOneByOne() ? 1 : run);
                continue;
            }
        }
        // Bytes that need no action are passed over at once: no event can fire among them,
        // so this changes nothing but the time taken. Hunt, the commonest state, has none.
        const std::size_t quietEnd = State == FramingState::Hunt ? CandidateLength : QuietRunEnd();
        if (quietEnd > CandidateLength) {
            CandidateLength = static_cast<std::uint16_t>(quietEnd);
        } else {
            const std::uint8_t b = Ring.At(CandidateLength);
            ++CandidateLength;
            HandleByte(b);
        }
        // Any candidate that reaches the limit unfinished: a text line without its end, or a
        // binary frame whose header and body passed the length test but whose CRC does not fit.
        if (CandidateLength == MaxMessageLength) {
            Trace("Message too big\n");
            DeclareUnknown();
        }
    }
}

std::size_t TGPSParser::QuietRunEnd() {
    std::size_t end = CandidateLength;
    switch (State) {
    case FramingState::Hunt:
    case FramingState::BinarySync2:
    case FramingState::BinarySync3: break;
    // Header and body bytes matter only once the last of them is in: the lengths are read
    // from the header, and the check runs over the whole frame.
    case FramingState::Vorn4LongHeader:
    case FramingState::Vorn4ShortHeader: end = HeaderLength - 1u; break;
    case FramingState::Vorn3Header: end = Vorn3HeaderLength - 1u; break;
    case FramingState::Vorn4Body: end = static_cast<std::size_t>(HeaderLength) + BodyLength + CrcLength - 1u; break;
    case FramingState::Vorn3Body: end = BodyLength - 1u; break;
    case FramingState::Abbreviated:
    case FramingState::Vorn3Ascii:
    case FramingState::Vorn4Ascii: {
        // Every later candidate of the same kind that starts inside a known run skips it.
        const bool abbreviated = State == FramingState::Abbreviated;
        LineRun &run = abbreviated ? AbbreviatedRun : AsciiRun;
        const std::uint64_t next = RingStart + CandidateLength;
        if (next < run.From || next > run.To) run = {next, next};
        // The length limit is tested after each byte, so a skip must stop on it.
        const std::uint64_t limit = RingStart + std::min<std::size_t>(Ring.GetCount(), MaxMessageLength);
        if (run.To < limit) {
            const auto from = static_cast<std::size_t>(run.To - RingStart);
            const auto count = static_cast<std::size_t>(limit - run.To);
            if (count == 1) {
                // Hostile input lengthens a known run one byte per candidate: no scan set-up.
                if (ContinuesLine(Ring.At(from), abbreviated)) ++run.To;
            } else {
                const auto pieces = Ring.Contiguous(from, count);
                std::size_t n = LineRunLength(pieces.First, abbreviated);
                if (n == pieces.First.size()) n += LineRunLength(pieces.Second, abbreviated);
                run.To += n;
            }
        }
        end = static_cast<std::size_t>(std::min(run.To, limit) - RingStart);
        break;
    }
    }
    // The length limit is tested after each step, so no skip may pass it.
    return std::min({end, Ring.GetCount(), static_cast<std::size_t>(MaxMessageLength)});
}

std::size_t TGPSParser::UnframedRunLength(std::size_t from) {
    if (from >= Ring.GetCount()) return 0;
    const std::uint64_t start = RingStart + from;
    // A handler that takes one byte per event gets the next byte of a run already searched.
    if (start < UnframedFrom || start >= UnframedTo) {
        const auto pieces = Ring.Contiguous(from, Ring.GetCount() - from);
        std::size_t n = UnframedLength(pieces.First);
        if (n == pieces.First.size()) n += UnframedLength(pieces.Second);
        UnframedFrom = start;
        UnframedTo = start + n;
    }
    return static_cast<std::size_t>(UnframedTo - start);
}

void TGPSParser::HandleByte(std::uint8_t b) {
    switch (State) {
    case FramingState::Hunt:
        if (b == '#' || b == '%') {
            State = FramingState::Vorn4Ascii;
        } else if (b == '$') {
            State = FramingState::Vorn3Ascii;
        } else if (b == '<' || b == '[') {
            State = FramingState::Abbreviated;
        } else if (b == SyncByte1) {
            State = FramingState::BinarySync2;
        } else {
            DeclareUnknown();
        }
        break;

    case FramingState::Abbreviated:
        if (b == LF || b == '>' || b == ']') {
            ++FAbbreviatedMsgs;
            Deliver(OnAbbreviatedData, true);
        } else if (!IsLineCharacter(b)) {
            DeclareUnknown();
        }
        break;

    case FramingState::Vorn3Ascii:
        if (b == LF) {
            if (ValidateVorn3AsciiCRC()) {
                ++FAsciiMsgs;
                Deliver(OnVorn3AsciiData, true);
            } else {
                FailedCheck();
            }
        } else if (!IsLineCharacter(b)) {
            DeclareUnknown();
        }
        break;

    case FramingState::Vorn4Ascii:
        if (b == LF) {
            if (ValidateVorn4AsciiCRC()) {
                ++FAsciiMsgs;
                Deliver(OnVorn4AsciiData, true);
            } else {
                FailedCheck();
            }
        } else if (!IsLineCharacter(b)) {
            DeclareUnknown();
        }
        break;

    case FramingState::BinarySync2:
        if (b == SyncByte2) {
            State = FramingState::BinarySync3;
        } else {
            DeclareUnknown();
        }
        break;

    case FramingState::BinarySync3:
        if (b == LongSync) {
            State = FramingState::Vorn4LongHeader;
            HeaderLength = LongHeaderLength;
        } else if (b == ShortSync) {
            State = FramingState::Vorn4ShortHeader;
            HeaderLength = ShortHeaderLength;
        } else if (b == Vorn3Sync) {
            State = FramingState::Vorn3Header;
        } else {
            DeclareUnknown();
        }
        break;

    case FramingState::Vorn4LongHeader:
    case FramingState::Vorn4ShortHeader:
        if (CandidateLength == HeaderLength) {
            if (State == FramingState::Vorn4LongHeader) {
                BodyLength = static_cast<std::uint16_t>(Ring.At(8) | (Ring.At(9) << 8));
            } else {
                BodyLength = Ring.At(3);
            }
            State = FramingState::Vorn4Body;
            // The limit holds the header and the body; the CRC after them must fit as well,
            // or the frame meets the candidate limit before it ends.
            const std::uint32_t announced = static_cast<std::uint32_t>(HeaderLength) + BodyLength;
            if (announced > MaxMessageLength) SizeRejection("Vorn4", announced);
        }
        break;

    case FramingState::Vorn4Body:
        if (CandidateLength == HeaderLength + BodyLength + CrcLength) {
            // The CRC over a frame including its own stored CRC is zero exactly when it matches.
            RunningCRC = CandidateCrc(0, CandidateLength);
            if (RunningCRC == 0) {
                ++FBinaryMsgs;
                Deliver(OnVorn4BinaryData, false);
            } else {
                FailedCheck();
            }
        }
        break;

    case FramingState::Vorn3Header:
        if (CandidateLength == Vorn3HeaderLength) {
            const std::uint32_t frameLength =
                static_cast<std::uint32_t>(Ring.At(8)) | static_cast<std::uint32_t>(Ring.At(9)) << 8 |
                static_cast<std::uint32_t>(Ring.At(10)) << 16 | static_cast<std::uint32_t>(Ring.At(11)) << 24;
            if (frameLength < Vorn3HeaderLength) {
                Trace("Vorn3 binary message too short: " + std::to_string(frameLength) + " bytes\n");
                DeclareUnknown();
            } else if (frameLength > MaxMessageLength) {
                SizeRejection("Vorn3", frameLength);
            } else {
                BodyLength = static_cast<std::uint16_t>(frameLength);
                State = FramingState::Vorn3Body;
                // A header-only frame ends here; it must not swallow the next frame's first byte.
                if (frameLength == Vorn3HeaderLength) FinishVorn3Frame();
            }
        }
        break;

    case FramingState::Vorn3Body:
        if (CandidateLength == BodyLength) FinishVorn3Frame();
        break;
    }
}

void TGPSParser::FinishVorn3Frame() {
    // The XOR of the whole frame, its checksum byte included, is zero when it matches.
    if (CandidateXor(0, CandidateLength) == 0) {
        ++FBinaryMsgs;
        Deliver(OnVorn3BinaryData, false);
    } else {
        FailedCheck();
    }
}

std::vector<std::uint8_t> &TGPSParser::TakeCandidate(std::size_t count, std::size_t extra) {
    if (EventBuffers.size() <= EventDepth) EventBuffers.emplace_back();
    std::vector<std::uint8_t> &data = EventBuffers[EventDepth];
    data.resize(count + extra);
    Ring.Peek(data.data(), count);
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(count), data.end(), std::uint8_t{0});
    return data;
}

void TGPSParser::Raise(const TGPSBinaryDataEvent &event, std::vector<std::uint8_t> &data) {
    ++EventDepth;
    try {
        event(*this, data);
    } catch (...) {
        --EventDepth;
        throw;
    }
    --EventDepth;
}

// The frame leaves the ring before the handler runs, so a handler may Reset the parser.
void TGPSParser::Deliver(const TGPSBinaryDataEvent &event, bool textLine) {
    std::vector<std::uint8_t> *data = nullptr;
    if (event) data = &TakeCandidate(CandidateLength, textLine ? 1 : 0);
    DropFromRing(CandidateLength);
    State = FramingState::Hunt;
    CandidateLength = 0;
    if (event) {
        DataDelivered = true;
        Raise(event, *data);
    }
}

void TGPSParser::HandleUnknownBytes(std::size_t n) {
    if (n > Ring.GetCount()) n = Ring.GetCount();
    if (n == 0) return;
    FUnknownBytes += static_cast<std::uint32_t>(n);
    const TGPSBinaryDataEvent &event = OnUnknownRun ? OnUnknownRun : OnUnknownData;
    std::vector<std::uint8_t> *data = nullptr;
    if (event) data = &TakeCandidate(n, 0);
    DropFromRing(n);
    if (event) Raise(event, *data);
}

void TGPSParser::DropFromRing(std::size_t n) {
    n = std::min(n, Ring.GetCount());
    Ring.Consume(n);
    RingStart += n;
}

// The byte declared is always the candidate's first; the rest is examined again from Hunt,
// so a frame that starts inside a rejected candidate is still found.
void TGPSParser::DeclareUnknown() {
    State = FramingState::Hunt;
    CandidateLength = 0;
    // The bytes after it that are unknown whatever follows would be declared next, one by one:
    // where no handler takes single bytes, they go with it.
    HandleUnknownBytes(UnknownBytesOneByOne() ? 1 : 1 + UnframedRunLength(1));
}

void TGPSParser::FailedCheck() {
    ++FErrors;
    Trace("      CRC Error\n");
    if (OnCRCError) OnCRCError(*this);
    DeclareUnknown();
}

void TGPSParser::SizeRejection(const char *generation, std::uint32_t length) {
    Trace(std::string(generation) + " binary message too big: " + std::to_string(length) + " bytes vs " +
          std::to_string(MaxMessageLength) + "\n");
    DeclareUnknown();
}

bool TGPSParser::ValidateVorn4AsciiCRC() {
    // Layout at the end of the line: "*", eight hex digits, CR, LF.
    const std::size_t n = CandidateLength;
    if (n < 12) return false;
    const std::size_t k = n - 11;
    // Without these two tests a line whose CRC happens to be 0 would pass with any eight
    // characters in place of its digits.
    if (Ring.At(k) != '*') return false;
    std::uint32_t stored = 0;
    for (std::size_t i = k + 1; i <= k + 8; ++i) {
        const std::uint8_t nibble = NibbleToByte(Ring.At(i));
        if (nibble == NotHex) return false;
        stored = stored << 4 | nibble;
    }
    return CandidateCrc(1, k) == stored;
}

bool TGPSParser::ValidateVorn3AsciiCRC() {
    // Layout at the end of the sentence: "*", two hex digits, CR, LF.
    const std::size_t n = CandidateLength;
    if (n <= 5) return false;
    if (Ring.At(n - 5) != '*') return false;
    const std::uint8_t high = NibbleToByte(Ring.At(n - 4));
    const std::uint8_t low = NibbleToByte(Ring.At(n - 3));
    if (high == NotHex || low == NotHex) return false;
    return static_cast<std::uint8_t>(high << 4 | low) == CandidateXor(1, n - 5);
}

void TGPSParser::ExtendPrefix(std::uint64_t end) {
    if (Prefix.empty() || PrefixStart + Prefix.size() - 1 < RingStart) {
        // The bytes after the last known sum have left the ring: start again at the ring.
        PrefixStart = RingStart;
        Prefix.assign(1, PrefixSums{0, 0});
    } else if (const std::uint64_t dropped = RingStart - PrefixStart; dropped > 4096 && 2 * dropped > Prefix.size()) {
        // Range checks use only differences of sums, so the sums after the cut stay valid.
        Prefix.erase(Prefix.begin(), Prefix.begin() + static_cast<std::ptrdiff_t>(dropped));
        PrefixStart = RingStart;
    }
    const std::uint64_t known = PrefixStart + Prefix.size() - 1;
    if (end <= known) return;
    PrefixSums sums = Prefix.back();
    const auto pieces =
        Ring.Contiguous(static_cast<std::size_t>(known - RingStart), static_cast<std::size_t>(end - known));
    for (const auto piece : {pieces.First, pieces.Second}) {
        for (const std::uint8_t b : piece) {
            sums = {CalculateCharacterCRC32(b, sums.Crc), static_cast<std::uint8_t>(sums.Xor ^ b)};
            Prefix.push_back(sums);
        }
    }
}

bool TGPSParser::FirstCheckOf(std::size_t from, std::size_t to) {
    const bool first = RingStart + from >= CheckedTo;
    CheckedTo = std::max<std::uint64_t>(CheckedTo, RingStart + to);
    return first;
}

std::uint32_t TGPSParser::CandidateCrc(std::size_t from, std::size_t to) {
    if (FirstCheckOf(from, to)) {
        const auto pieces = Ring.Contiguous(from, to - from);
        return CRC32::CalculateBlockCRC32(pieces.Second.size(),
                                          CRC32::CalculateBlockCRC32(pieces.First.size(), 0, pieces.First.data()),
                                          pieces.Second.data());
    }
    ExtendPrefix(RingStart + to);
    const std::uint32_t before = Prefix[static_cast<std::size_t>(RingStart + from - PrefixStart)].Crc;
    const std::uint32_t after = Prefix[static_cast<std::size_t>(RingStart + to - PrefixStart)].Crc;
    // Running a state through a range equals running it through as many zero bytes, XOR the
    // range's own CRC from 0.
    return after ^ AfterZeroBytes(before, to - from);
}

std::uint8_t TGPSParser::CandidateXor(std::size_t from, std::size_t to) {
    if (FirstCheckOf(from, to)) {
        const auto pieces = Ring.Contiguous(from, to - from);
        return static_cast<std::uint8_t>(XorOf(pieces.First) ^ XorOf(pieces.Second));
    }
    ExtendPrefix(RingStart + to);
    return static_cast<std::uint8_t>(Prefix[static_cast<std::size_t>(RingStart + from - PrefixStart)].Xor ^
                                     Prefix[static_cast<std::size_t>(RingStart + to - PrefixStart)].Xor);
}

}  // namespace melvane
