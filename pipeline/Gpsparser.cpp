#include "pipeline/Gpsparser.h"

#include <array>
#include <limits>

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

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr auto CrcTable = MakeCrcTable();

bool IsLineCharacter(std::uint8_t b) { return (b >= 0x20 && b <= 0x7E) || b == CR; }

bool IsTextState(FramingState state) {
    return state == FramingState::Abbreviated || state == FramingState::Vorn3Ascii ||
           state == FramingState::Vorn4Ascii;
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
    return (crc >> 8) ^ CrcTable[(crc ^ byte) & 0xFFu];
}

std::uint32_t TGPSParser::CalculateBlockCRC32(const std::uint8_t *bytes, std::size_t length, std::uint32_t start) {
    if (bytes == nullptr) return start;
    for (std::size_t i = 0; i < length; ++i) start = CalculateCharacterCRC32(bytes[i], start);
    return start;
}

void TGPSParser::Reset() {
    State = FramingState::Hunt;
    CandidateLength = 0;
    RunningCRC = 0;
    RunningChecksum = 0;
    Ring.Consume(Ring.GetCount());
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
        const std::uint8_t b = Ring.At(CandidateLength);
        ++CandidateLength;
        HandleByte(b);
        // Binary frames are bounded by their header's length test; only text lines need this.
        if (IsTextState(State) && CandidateLength == MaxMessageLength) {
            Trace("Message too big\n");
            DeclareUnknown();
        }
    }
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
            RunningCRC = CalculateCharacterCRC32(b, 0);
            RunningChecksum = b;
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
            RunningCRC = CalculateCharacterCRC32(b, RunningCRC);
            RunningChecksum ^= b;
        } else {
            DeclareUnknown();
        }
        break;

    case FramingState::BinarySync3:
        RunningCRC = CalculateCharacterCRC32(b, RunningCRC);
        RunningChecksum ^= b;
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
        RunningCRC = CalculateCharacterCRC32(b, RunningCRC);
        if (CandidateLength == HeaderLength) {
            if (State == FramingState::Vorn4LongHeader) {
                BodyLength = static_cast<std::uint16_t>(Ring.At(8) | (Ring.At(9) << 8));
            } else {
                BodyLength = Ring.At(3);
            }
            State = FramingState::Vorn4Body;
            if (BodyLength > MaxMessageLength) SizeRejection("Vorn4", BodyLength);
        }
        break;

    case FramingState::Vorn4Body:
        RunningCRC = CalculateCharacterCRC32(b, RunningCRC);
        if (CandidateLength == HeaderLength + BodyLength + CrcLength) {
            // The CRC over a frame including its own stored CRC is zero exactly when it matches.
            if (RunningCRC == 0) {
                ++FBinaryMsgs;
                Deliver(OnVorn4BinaryData, false);
            } else {
                FailedCheck();
            }
        }
        break;

    case FramingState::Vorn3Header:
        RunningChecksum ^= b;
        if (CandidateLength == Vorn3HeaderLength) {
            const std::uint32_t frameLength = static_cast<std::uint32_t>(Ring.At(8)) |
                                              static_cast<std::uint32_t>(Ring.At(9)) << 8 |
                                              static_cast<std::uint32_t>(Ring.At(10)) << 16 |
                                              static_cast<std::uint32_t>(Ring.At(11)) << 24;
            if (frameLength < Vorn3HeaderLength) {
                Trace("Vorn3 binary message too short: " + std::to_string(frameLength) + " bytes\n");
                DeclareUnknown();
            } else if (frameLength - Vorn3HeaderLength > MaxMessageLength) {
                SizeRejection("Vorn3", frameLength - Vorn3HeaderLength);
            } else {
                BodyLength = static_cast<std::uint16_t>(frameLength);
                State = FramingState::Vorn3Body;
                // A header-only frame ends here; it must not swallow the next frame's first byte.
                if (frameLength == Vorn3HeaderLength) FinishVorn3Frame();
            }
        }
        break;

    case FramingState::Vorn3Body:
        RunningChecksum ^= b;
        if (CandidateLength == BodyLength) FinishVorn3Frame();
        break;
    }
}

void TGPSParser::FinishVorn3Frame() {
    // The XOR of the whole frame, its checksum byte included, is zero when it matches.
    if (RunningChecksum == 0) {
        ++FBinaryMsgs;
        Deliver(OnVorn3BinaryData, false);
    } else {
        FailedCheck();
    }
}

std::vector<std::uint8_t> TGPSParser::TakeCandidate(std::size_t extra) {
    std::vector<std::uint8_t> data(CandidateLength + extra, 0);
    Ring.Peek(data.data(), CandidateLength);
    return data;
}

// The frame leaves the ring before the handler runs, so a handler may Reset the parser.
void TGPSParser::Deliver(const TGPSBinaryDataEvent &event, bool textLine) {
    std::vector<std::uint8_t> data;
    if (event) data = TakeCandidate(textLine ? 1 : 0);
    Ring.Consume(CandidateLength);
    State = FramingState::Hunt;
    CandidateLength = 0;
    if (event) {
        DataDelivered = true;
        event(*this, std::move(data));
    }
}

void TGPSParser::HandleUnknownBytes(std::size_t n) {
    if (n > Ring.GetCount()) n = Ring.GetCount();
    if (n == 0) return;
    FUnknownBytes += static_cast<std::uint32_t>(n);
    std::vector<std::uint8_t> data;
    if (OnUnknownData) {
        data.resize(n);
        Ring.Peek(data.data(), n);
    }
    Ring.Consume(n);
    if (OnUnknownData) OnUnknownData(*this, std::move(data));
}

// The byte declared is always the candidate's first; the rest is examined again from Hunt,
// so a frame that starts inside a rejected candidate is still found.
void TGPSParser::DeclareUnknown() {
    State = FramingState::Hunt;
    CandidateLength = 0;
    HandleUnknownBytes(1);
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

bool TGPSParser::ValidateVorn4AsciiCRC() const {
    // Layout at the end of the line: "*", eight hex digits, CR, LF.
    const std::size_t n = CandidateLength;
    if (n < 12) return false;
    const std::size_t k = n - 11;
    std::uint32_t crc = 0;
    for (std::size_t i = 1; i < k; ++i) crc = CalculateCharacterCRC32(Ring.At(i), crc);
    // Without these two tests a line whose CRC happens to be 0 would pass with any eight
    // characters in place of its digits.
    if (Ring.At(k) != '*') return false;
    std::uint32_t stored = 0;
    for (std::size_t i = k + 1; i <= k + 8; ++i) {
        const std::uint8_t nibble = NibbleToByte(Ring.At(i));
        if (nibble == NotHex) return false;
        stored = stored << 4 | nibble;
    }
    return crc == stored;
}

bool TGPSParser::ValidateVorn3AsciiCRC() const {
    // Layout at the end of the sentence: "*", two hex digits, CR, LF.
    const std::size_t n = CandidateLength;
    if (n <= 5) return false;
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i + 6 <= n; ++i) sum ^= Ring.At(i);
    if (Ring.At(n - 5) != '*') return false;
    const std::uint8_t high = NibbleToByte(Ring.At(n - 4));
    const std::uint8_t low = NibbleToByte(Ring.At(n - 3));
    if (high == NotHex || low == NotHex) return false;
    return static_cast<std::uint8_t>(high << 4 | low) == sum;
}

}  // namespace melvane
