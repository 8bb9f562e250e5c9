// The framer in its first, plain form: every candidate is examined byte by byte, and a
// rejected one is examined again from its second byte, which makes it quadratic on hostile
// input. Slow but easy to check by eye; the framer must give exactly the same events,
// counters, traces and results.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/Gpsparser.h"

namespace melvane::test {

// Frames a byte stream into message events, with a rejected candidate giving up only its first
// byte. Each candidate starts at Ring[0] and is walked byte by byte through HandleByte, so after
// that byte is dropped the rest is examined again from the start.
class ReferenceFramer {
public:
    using DataEvent = std::function<void(ReferenceFramer &Sender, std::vector<std::uint8_t> Data)>;

    // A handler left empty still lets the message be counted and removed, but its bytes are
    // dropped and Parse does not report a delivery.
    DataEvent OnAbbreviatedData, OnVorn3AsciiData, OnVorn4AsciiData, OnVorn3BinaryData, OnVorn4BinaryData,
        OnUnknownData;
    std::function<void(ReferenceFramer &Sender)> OnCRCError;
    // When set, Examine stops before the next byte and keeps its place in the candidate, so
    // clearing it and parsing again resumes where it stopped.
    bool StopParsing = false;
    // Every diagnostic text, in order.
    std::vector<std::string> TraceTexts;

    // Returns true only if a handler received a frame during this call; null data returns false
    // with nothing buffered.
    bool Parse(const std::uint8_t *data, std::size_t length) {
        if (data == nullptr) return false;
        Ring.insert(Ring.end(), data, data + length);
        return Examine();
    }

    // A candidate still open at the end is given up one byte at a time: its first byte goes to
    // OnUnknownData, and the rest is examined again until the buffer is empty or StopParsing is
    // set.
    void Flush() {
        for (;;) {
            Examine();
            if (StopParsing || Ring.empty()) return;
            DeclareUnknown();
        }
    }

    // Counters, TraceTexts and StopParsing are kept, so totals span a Reset.
    void Reset() {
        State = FramingState::Hunt;
        CandidateLength = 0;
        RunningCRC = 0;
        RunningChecksum = 0;
        Ring.clear();
    }

    std::uint32_t AbbreviatedMsgs() const { return FAbbreviatedMsgs; }
    std::uint32_t AsciiMsgs() const { return FAsciiMsgs; }
    std::uint32_t BinaryMsgs() const { return FBinaryMsgs; }
    std::uint32_t Errors() const { return FErrors; }
    std::uint32_t UnknownBytes() const { return FUnknownBytes; }
    // Counts the open candidate's bytes as well as those not yet reached.
    std::size_t PendingBytes() const { return Ring.size(); }

private:
    // A candidate that reaches this many bytes without completing is abandoned.
    static constexpr std::uint32_t Max = TGPSParser::MaxMessageLength;

    // Line feed is not included here because each text state checks it first as the end of a line.
    static bool IsLineCharacter(std::uint8_t b) { return (b >= 0x20 && b <= 0x7E) || b == '\r'; }
    static std::uint32_t Step(std::uint8_t b, std::uint32_t crc) { return TGPSParser::CalculateCharacterCRC32(b, crc); }

    // CandidateLength is both the position of the next byte in Ring and the size of the open
    // candidate. Delivering or rejecting resets it to 0, so scanning restarts at the new front of
    // Ring.
    bool Examine() {
        DataDelivered = false;
        for (;;) {
            if (CandidateLength >= Ring.size()) return DataDelivered;
            if (StopParsing) return false;
            const std::uint8_t b = Ring[CandidateLength];
            ++CandidateLength;
            HandleByte(b);
            if (CandidateLength == Max) {
                TraceTexts.push_back("Message too big\n");
                DeclareUnknown();
            }
        }
    }

    void HandleByte(std::uint8_t b) {
        switch (State) {
        case FramingState::Hunt:
            // Any other byte is not a sync byte. It is dropped as unknown, and the next byte
            // becomes a new candidate.
            if (b == '#' || b == '%') {
                State = FramingState::Vorn4Ascii;
            } else if (b == '$') {
                State = FramingState::Vorn3Ascii;
            } else if (b == '<' || b == '[') {
                State = FramingState::Abbreviated;
            } else if (b == 0xAA) {
                State = FramingState::BinarySync2;
                RunningCRC = Step(b, 0);
                RunningChecksum = b;
            } else {
                DeclareUnknown();
            }
            break;
        case FramingState::Abbreviated:
            if (b == '\n' || b == '>' || b == ']') {
                ++FAbbreviatedMsgs;
                Deliver(OnAbbreviatedData, true);
            } else if (!IsLineCharacter(b)) {
                DeclareUnknown();
            }
            break;
        case FramingState::Vorn3Ascii:
        case FramingState::Vorn4Ascii:
            if (b == '\n') {
                const bool vorn4 = State == FramingState::Vorn4Ascii;
                if (vorn4 ? ValidateVorn4Ascii() : ValidateVorn3Ascii()) {
                    ++FAsciiMsgs;
                    Deliver(vorn4 ? OnVorn4AsciiData : OnVorn3AsciiData, true);
                } else {
                    // A line whose check fails gives up only its first byte, so a sync character
                    // inside it can still start a frame.
                    FailedCheck();
                }
            } else if (!IsLineCharacter(b)) {
                DeclareUnknown();
            }
            break;
        case FramingState::BinarySync2:
            if (b == 0x44) {
                State = FramingState::BinarySync3;
                RunningCRC = Step(b, RunningCRC);
                RunningChecksum ^= b;
            } else {
                DeclareUnknown();
            }
            break;
        case FramingState::BinarySync3:
            // From the third byte on, both running values cover every byte, so whichever binary
            // kind is chosen already has its first three bytes folded in.
            RunningCRC = Step(b, RunningCRC);
            RunningChecksum ^= b;
            if (b == 0x12) {
                State = FramingState::Vorn4LongHeader;
                HeaderLength = 28;
            } else if (b == 0x13) {
                State = FramingState::Vorn4ShortHeader;
                HeaderLength = 12;
            } else if (b == 0x11) {
                State = FramingState::Vorn3Header;
            } else {
                DeclareUnknown();
            }
            break;
        case FramingState::Vorn4LongHeader:
        case FramingState::Vorn4ShortHeader:
            RunningCRC = Step(b, RunningCRC);
            // HeaderLength counts from the first sync byte. For example, with a long header whose
            // bytes 8 and 9 are 0x10 and 0x01, the body is 272 bytes and the frame ends at 28 +
            // 272 + 4 = 304.
            if (CandidateLength == HeaderLength) {
                BodyLength = State == FramingState::Vorn4LongHeader ? static_cast<std::uint32_t>(Ring[8] | Ring[9] << 8)
                                                                    : Ring[3];
                State = FramingState::Vorn4Body;
                if (HeaderLength + BodyLength > Max) {
                    TraceTexts.push_back("Vorn4 binary message too big: " + std::to_string(HeaderLength + BodyLength) +
                                         " bytes vs 46080\n");
                    DeclareUnknown();
                }
            }
            break;
        case FramingState::Vorn4Body:
            RunningCRC = Step(b, RunningCRC);
            if (CandidateLength == HeaderLength + BodyLength + 4) {
                // The running value covers the header, the body and the 4 trailing check bytes,
                // and the frame is accepted only when it comes out zero.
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
            // Bytes 8 to 11 hold the length of the whole frame, header included, as a
            // little-endian number. For example, 0x20 0 0 0 gives a 32-byte frame, which ends when
            // CandidateLength reaches 32.
            if (CandidateLength == 12) {
                const std::uint32_t frameLength =
                    static_cast<std::uint32_t>(Ring[8]) | static_cast<std::uint32_t>(Ring[9]) << 8 |
                    static_cast<std::uint32_t>(Ring[10]) << 16 | static_cast<std::uint32_t>(Ring[11]) << 24;
                if (frameLength < 12) {
                    TraceTexts.push_back("Vorn3 binary message too short: " + std::to_string(frameLength) + " bytes\n");
                    DeclareUnknown();
                } else if (frameLength > Max) {
                    TraceTexts.push_back("Vorn3 binary message too big: " + std::to_string(frameLength) +
                                         " bytes vs 46080\n");
                    DeclareUnknown();
                } else {
                    BodyLength = frameLength;
                    State = FramingState::Vorn3Body;
                    // A frame made only of its header has no bytes left to wait for, so it is
                    // checked here.
                    if (frameLength == 12) FinishVorn3Frame();
                }
            }
            break;
        case FramingState::Vorn3Body:
            RunningChecksum ^= b;
            if (CandidateLength == BodyLength) FinishVorn3Frame();
            break;
        }
    }

    void FinishVorn3Frame() {
        // The XOR of every byte of the frame must come out zero.
        if (RunningChecksum == 0) {
            ++FBinaryMsgs;
            Deliver(OnVorn3BinaryData, false);
        } else {
            FailedCheck();
        }
    }

    // State is back to Hunt before the handler runs, so the handler sees the frame already
    // removed. Text lines get a trailing 0 byte that the binary frames do not.
    void Deliver(const DataEvent &event, bool textLine) {
        std::vector<std::uint8_t> data(Ring.begin(), Ring.begin() + static_cast<std::ptrdiff_t>(CandidateLength));
        if (textLine) data.push_back(0);
        Ring.erase(Ring.begin(), Ring.begin() + static_cast<std::ptrdiff_t>(CandidateLength));
        State = FramingState::Hunt;
        CandidateLength = 0;
        if (event) {
            DataDelivered = true;
            event(*this, std::move(data));
        }
    }

    void DeclareUnknown() {
        State = FramingState::Hunt;
        CandidateLength = 0;
        // With an empty Ring there is nothing to report, and the unknown count stays as it is.
        if (Ring.empty()) return;
        ++FUnknownBytes;
        const std::vector<std::uint8_t> data{Ring.front()};
        Ring.pop_front();
        if (OnUnknownData) OnUnknownData(*this, data);
    }

    void FailedCheck() {
        ++FErrors;
        TraceTexts.push_back("      CRC Error\n");
        if (OnCRCError) OnCRCError(*this);
        DeclareUnknown();
    }

    bool ValidateVorn4Ascii() const {
        // The candidate ends with '*', 8 hex digits and two more bytes. For n = 20, k = 9: the CRC
        // covers bytes 1 to 8, '*' is at 9, the digits are at 10 to 17, and bytes 18 and 19 are
        // not checked.
        const std::size_t n = CandidateLength;
        if (n < 12) return false;
        const std::size_t k = n - 11;
        std::uint32_t crc = 0;
        for (std::size_t i = 1; i < k; ++i) crc = Step(Ring[i], crc);
        if (Ring[k] != '*') return false;
        std::uint32_t stored = 0;
        for (std::size_t i = k + 1; i <= k + 8; ++i) {
            const std::uint8_t nibble = TGPSParser::NibbleToByte(Ring[i]);
            // A 255 from NibbleToByte rejects the line.
            if (nibble == 255) return false;
            stored = stored << 4 | nibble;
        }
        return crc == stored;
    }

    bool ValidateVorn3Ascii() const {
        const std::size_t n = CandidateLength;
        if (n <= 5) return false;
        std::uint8_t sum = 0;
        // The XOR skips the sync byte and stops before '*'. For n = 10, it covers bytes 1 to 4,
        // with '*' at 5, the digits at 6 and 7, and two bytes after them.
        for (std::size_t i = 1; i + 6 <= n; ++i) sum ^= Ring[i];
        if (Ring[n - 5] != '*') return false;
        const std::uint8_t high = TGPSParser::NibbleToByte(Ring[n - 4]);
        const std::uint8_t low = TGPSParser::NibbleToByte(Ring[n - 3]);
        if (high == 255 || low == 255) return false;
        return static_cast<std::uint8_t>(high << 4 | low) == sum;
    }

    FramingState State = FramingState::Hunt;
    // The number of bytes from Ring's front that belong to the open candidate.
    std::size_t CandidateLength = 0;
    // For the first binary kind this is the body length. For Vorn3 it is the whole frame length,
    // header included.
    std::uint32_t BodyLength = 0;
    std::uint32_t HeaderLength = 0;
    // Holds every byte not yet delivered or dropped. The open candidate always begins at its
    // front.
    std::deque<std::uint8_t> Ring;
    std::uint32_t RunningCRC = 0;
    // Only the Vorn3 binary check reads this value.
    std::uint8_t RunningChecksum = 0;
    std::uint32_t FAbbreviatedMsgs = 0, FAsciiMsgs = 0, FBinaryMsgs = 0, FErrors = 0, FUnknownBytes = 0;
    // Set by Deliver when a handler is called, and returned by Examine.
    bool DataDelivered = false;
};

}  // namespace melvane::test
