// The RTCM v2 word stream as it arrives in log bodies: 30-bit words (24 data bits and 6
// parity bits) carried 6 bits a byte ("6-of-8": bits 0 to 5 with bit 6 set, bit 7 clear).
// The parser finds a message's preamble word and gathers its words; the generator makes
// such words from a message image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace melvane {

constexpr std::uint32_t RTCMPreamble = 0x66;

// The fields of a message's two header words.
class RTCMMessageHeader {
public:
    RTCMMessageHeader() { Reset(); }
    virtual ~RTCMMessageHeader() = default;
    void Reset() { MessageType = StationID = ZCount = Sequence = Length = Health = 0; }

    std::uint32_t MessageType;
    std::uint32_t StationID;
    std::uint32_t ZCount;
    std::uint32_t Sequence;
    std::uint32_t Length;  // data words after the header words
    std::uint32_t Health;
};

// A ring of 4096 bits and the words of the message being gathered, 3 bytes each.
class RTCMDataQueue {
public:
    static constexpr std::int32_t RingBits = 4096;

    RTCMDataQueue() { Clear(); }
    virtual ~RTCMDataQueue() = default;
    void Clear();
    std::int32_t Available() const { return WriteBit >= ReadBit ? WriteBit - ReadBit : WriteBit - ReadBit + RingBits; }
    void PutBit(std::uint32_t bit, std::uint32_t source);
    std::uint32_t TakeBits(int count);
    // The input byte the ring bit came from; the bit has been put.
    std::uint32_t SourceOf(std::int32_t bit) const { return Ring->BitSource[bit]; }

    std::int32_t WriteBit;
    std::int32_t ReadBit;
    std::uint8_t MessageWords[100];

private:
    struct Bits {
        std::uint8_t BitRing[RingBits / 8];
        // The input byte each ring bit came from.
        std::uint32_t BitSource[RingBits];
    };
    // Made with the first bit put: every log reader holds a queue, and few sources carry
    // RTCM v2 at all; clearing the 16 kB of every reader's ring at start cost four fresh pages
    // each.
    std::unique_ptr<Bits> Ring;
};

class IO_RTCMMessageParserClass {
public:
    IO_RTCMMessageParserClass();
    virtual ~IO_RTCMMessageParserClass() = default;

    // Hunting again; the ring, Window and Header stay.
    void Reset();
    // Nothing kept from earlier input: the ring, Window and the state start empty.
    void Restart();
    // Takes the 6-of-8 bytes that fit into the ring; other bytes are skipped.
    void AddData(const std::uint8_t *bytes, std::size_t count);
    // 5: a message is complete in MessageWords and Header. Otherwise, once the bits run out,
    // the last event: 6 a preamble or word taken (or nothing happened), 1 a rejected word.
    int Parse();
    // After Parse gave 5: the input bytes given since Restart, up to and including the one that
    // holds the message's last bit.
    std::size_t ConsumedBytes() const { return Consumed; }
    // The bytes of the complete message's words in MessageWords.
    std::size_t MessageBytes() const { return 3 * (static_cast<std::size_t>(Header.Length) + 2); }

    std::int32_t State = 0;
    std::uint32_t Mode = 0;
    std::uint8_t Synced = 0;
    std::uint32_t WordCount = 0;
    std::int32_t PreambleBit = 0;
    std::uint32_t Window = 0;
    std::uint32_t BitsNeeded = 30;
    RTCMMessageHeader Header;
    RTCMDataQueue Queue;

private:
    void StoreWord(std::uint32_t index, std::uint32_t data);
    std::uint32_t InputCount = 0;
    std::size_t Consumed = 0;
};

// Turns a message image (3 bytes a word) into parity-protected words in the 6-of-8 form.
class RTCMMessageGeneratorClass {
public:
    virtual ~RTCMMessageGeneratorClass() = default;
    // 1 written, outLength bytes; 0 refused: Mode above 2, an image that is not whole words,
    // or more bytes than room.
    int Generate(const std::uint8_t *bytes, std::size_t count, std::uint8_t *out, std::size_t room,
                 std::size_t &outLength);
    // The bytes Generate writes for count image bytes.
    std::size_t OutputSize(std::size_t count) const { return count / 3 * 5 + (Mode == 0 ? 2 : 0); }

    std::int32_t Mode = 0;       // 0: CR LF after the words; 1 and 2: nothing after them
    std::uint32_t LastWord = 0;  // its D29 and D30 start the next word's parity
};

// The message types the parser takes a preamble word of.
bool IsSupportedRTCMType(std::uint32_t type);

}  // namespace melvane
