// TGPSParser cuts a byte stream, fed in blocks of any size, into the receiver's frames:
// "#"/"%" logs, "$" sentences, "<"/"[" responses and prompts, and AA 44 12 / 13 / 11
// binary frames. Each checked frame is copied into the framer's event buffer, which the
// handler may use until it returns; bytes that belong to no frame are reported one byte per
// event, or in runs to a handler that takes them so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "msgconvert/IOMessage.h"
#include "pipeline/Circbuffer.h"
#include "pipeline/Gpstrace.h"

namespace melvane {

class TGPSParser;

// Data holds the line from its first character through the one that ended it, then a NUL;
// Data.size() counts the NUL. Data is the framer's buffer, reused from one event to the
// next: it lives until the handler returns (a handler keeps what it needs by copying).
using TGPSAsciiDataEvent = std::function<void(TGPSParser &Sender, std::vector<std::uint8_t> &Data)>;
// Data holds the whole frame (or the unknown bytes, without terminator); the same lifetime.
using TGPSBinaryDataEvent = std::function<void(TGPSParser &Sender, std::vector<std::uint8_t> &Data)>;
using TNotifyEvent = std::function<void(TGPSParser &Sender)>;

enum class FramingState : std::uint32_t {
    Hunt = 0,
    Abbreviated = 1,
    Vorn3Ascii = 2,
    Vorn4Ascii = 3,
    BinarySync2 = 4,
    BinarySync3 = 5,
    Vorn4LongHeader = 6,
    Vorn4ShortHeader = 7,
    Vorn4Body = 8,
    Vorn3Header = 9,
    Vorn3Body = 10,
};

class TGPSParser {
public:
    // Largest candidate the framer holds: a text line, or a binary frame's header and body
    // (whose header announcing more is refused) with its CRC.
    static constexpr std::uint32_t MaxMessageLength = static_cast<std::uint32_t>(MaxMessageData);
    static constexpr std::uint16_t LongHeaderLength = 28;
    static constexpr std::uint16_t ShortHeaderLength = 12;
    static constexpr std::uint16_t Vorn3HeaderLength = 12;

    // The settings store holds the trace switch; it is not owned and must outlive the parser.
    explicit TGPSParser(TraceSettingStore *settings = nullptr);
    ~TGPSParser();
    TGPSParser(const TGPSParser &) = delete;
    TGPSParser &operator=(const TGPSParser &) = delete;

    // Appends the block and frames every undecided byte. True when a data event was
    // delivered and the block was used up; false when StopParsing ended the call, when
    // nothing was delivered, or when data is null (then nothing happens).
    bool Parse(const std::uint8_t *data, std::size_t length);
    // End of source: no more bytes will come, so every candidate still open is rejected
    // (one unknown byte each) and the rest re-examined until the ring is empty or
    // StopParsing is set. Frames inside an unfinished candidate are still delivered.
    void Flush();
    // Back to Hunt with an empty ring; counters and StopParsing are untouched.
    void Reset();
    void ResetStats();
    void SetBuffSize(std::uint16_t value) { FBufferSize = value; }

    std::uint16_t BufferSize() const { return FBufferSize; }
    std::uint32_t AbbreviatedMsgs() const { return FAbbreviatedMsgs; }
    std::uint32_t AsciiMsgs() const { return FAsciiMsgs; }
    std::uint32_t BinaryMsgs() const { return FBinaryMsgs; }
    std::uint32_t Errors() const { return FErrors; }
    std::uint32_t UnknownBytes() const { return FUnknownBytes; }
    // Bytes received and not yet decided.
    std::size_t PendingBytes() const { return Ring.GetCount(); }
    const GPSTrace &GetTrace() const { return Trace; }

    static std::uint8_t NibbleToByte(std::uint8_t c);
    static std::uint32_t CalculateCharacterCRC32(std::uint8_t byte, std::uint32_t crc);
    static std::uint32_t CalculateBlockCRC32(const std::uint8_t *bytes, std::size_t length, std::uint32_t start);

    TNotifyEvent OnCRCError;
    TGPSAsciiDataEvent OnAbbreviatedData;
    TGPSAsciiDataEvent OnVorn3AsciiData;
    TGPSAsciiDataEvent OnVorn4AsciiData;
    TGPSBinaryDataEvent OnVorn3BinaryData;
    TGPSBinaryDataEvent OnVorn4BinaryData;
    TGPSBinaryDataEvent OnUnknownData;
    // When set, unknown bytes come here instead, as many together as lie side by side, so
    // that a stretch of bytes that start no frame costs one event. A stop asked for in it
    // takes effect after the bytes it was handed.
    TGPSBinaryDataEvent OnUnknownRun;

    // While set, Parse examines no byte; set by whoever wants the current Parse to stop.
    bool StopParsing = false;

private:
    // Runs the state machine over the undecided bytes; false when StopParsing ended it.
    bool Examine();
    // End (ring index) of the bytes from CandidateLength on that need no action in the
    // current state; they only lengthen the candidate and are passed over in one step.
    std::size_t QuietRunEnd();
    // Number of bytes from ring index from on that are unknown whatever comes after them (in
    // Hunt): bytes that start no frame, and start bytes that the next byte rejects.
    std::size_t UnframedRunLength(std::size_t from);
    // A handler takes unknown bytes one per event (OnUnknownData without OnUnknownRun).
    bool UnknownBytesOneByOne() const { return OnUnknownData && !OnUnknownRun; }
    void HandleByte(std::uint8_t b);
    void HandleUnknownBytes(std::size_t n);
    void DropFromRing(std::size_t n);
    void DeclareUnknown();
    void FailedCheck();
    void FinishVorn3Frame();
    void SizeRejection(const char *generation, std::uint32_t length);
    // Text lines get a NUL after their last character.
    void Deliver(const TGPSBinaryDataEvent &event, bool textLine);
    // The first count ring bytes, and extra zero bytes, in the event buffer of this depth.
    std::vector<std::uint8_t> &TakeCandidate(std::size_t count, std::size_t extra);
    void Raise(const TGPSBinaryDataEvent &event, std::vector<std::uint8_t> &data);
    bool ValidateVorn4AsciiCRC();
    bool ValidateVorn3AsciiCRC();
    // CRC-32 (from 0) and XOR of the candidate's bytes at ring indexes from .. to - 1.
    // A range that no earlier check touched is summed directly; prefix sums are built only
    // for ranges that overlap one already checked, as re-examination of a rejected candidate
    // does, so every byte is summed directly at most once and prefixed at most once.
    std::uint32_t CandidateCrc(std::size_t from, std::size_t to);
    std::uint8_t CandidateXor(std::size_t from, std::size_t to);
    // True when no earlier check reached into the range; records that it was checked.
    bool FirstCheckOf(std::size_t from, std::size_t to);
    // Makes Prefix cover the stream up to (not including) the given position.
    void ExtendPrefix(std::uint64_t end);

    FramingState State = FramingState::Hunt;
    // The candidate frame starts at the ring's read position; this many of its bytes are examined.
    std::uint16_t CandidateLength = 0;
    // Current generation: body length. Older generation: the header's whole frame length.
    std::uint16_t BodyLength = 0;
    std::uint16_t HeaderLength = 0;
    CircularBuffer Ring;
    std::uint32_t FAbbreviatedMsgs = 0;
    std::uint32_t FAsciiMsgs = 0;
    std::uint32_t FBinaryMsgs = 0;
    std::uint32_t FErrors = 0;
    std::uint32_t FUnknownBytes = 0;
    std::uint16_t FBufferSize = 10240;
    // CRC-32 residue of the last binary frame checked.
    std::uint32_t RunningCRC = 0;
    std::string RegistryKey;
    GPSTrace Trace;
    bool DataDelivered = false;
    // Handed to the data events, one per depth of events raised from inside handlers; their
    // capacity is kept, so delivery allocates nothing once warmed up.
    std::deque<std::vector<std::uint8_t>> EventBuffers;
    std::size_t EventDepth = 0;

    // A rejected candidate loses only its first byte and the rest is examined again, so
    // without memory hostile input (a long run of "#", fake headers announcing long bodies)
    // would be rescanned once per byte. What is learnt about the stream is kept by stream
    // position (bytes since the last Reset) and outlives the candidate that learnt it.

    // Stream position of ring index 0.
    std::uint64_t RingStart = 0;
    // Stream positions From .. To - 1 hold bytes that continue a line of one kind.
    struct LineRun {
        std::uint64_t From = 0;
        std::uint64_t To = 0;
    };
    LineRun AsciiRun;        // "#", "%" and "$" lines: printable or CR
    LineRun AbbreviatedRun;  // "<" and "[" texts: the same, less ">" and "]"
    // Stream positions UnframedFrom .. UnframedTo - 1 hold bytes that are unknown whatever
    // follows them (UnframedRunLength).
    std::uint64_t UnframedFrom = 0;
    std::uint64_t UnframedTo = 0;
    // CRC-32 (from 0) and XOR of the stream from PrefixStart up to each position, so the
    // check of any range costs the same however often it is asked for.
    struct PrefixSums {
        std::uint32_t Crc;
        std::uint8_t Xor;
    };
    std::uint64_t PrefixStart = 0;
    std::vector<PrefixSums> Prefix;  // Prefix[i] covers PrefixStart .. PrefixStart + i - 1
    // Stream position up to which some check has summed bytes.
    std::uint64_t CheckedTo = 0;
};

}  // namespace melvane
