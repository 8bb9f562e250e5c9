/*
 * AddData unpacks 6-of-8 bytes into the queue's bit ring and records, for each bit, the input byte
 * it came from. Parse slides a 30-bit window through the ring until a word passes CheckRTCMWord,
 * carries the preamble and names a supported type. It then takes whole words, storing their 24
 * data bits in MessageWords until Length data words follow the two header words, and returns 5. A
 * parity failure while gathering rewinds the read position to one bit after the preamble word. The
 * generator chains parity across calls through LastWord.
 */
#include "msgconvert/IO_RTCMMessageParser.h"

#include <cstring>

#include "common/memfunc/Memfunc.h"
#include "common/scaf/Scaf.h"
#include "msgconvert/RTCMParity.h"

namespace melvane {
namespace {

const int ParserTraceKey = ScafRegisterToken("RTCMMessageParser_Trace");
const int ParserDebug1Key = ScafRegisterToken("RTCMMessageParser_Debug1");
const int ParserDebug2Key = ScafRegisterToken("RTCMMessageParser_Debug2");
const int GeneratorTraceKey = ScafRegisterToken("RTCMGenerator_Trace");

// 6-of-8 bytes: 01 in the top two bits.
bool IsStreamByte(std::uint8_t b) { return (b & 0xC0u) == 0x40u; }

}  // namespace

bool IsSupportedRTCMType(std::uint32_t type) {
    switch (type) {
    case 1:
    case 2:
    case 3:
    case 9:
    case 15:
    case 16:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 59: return true;
    default: return false;
    }
}

void RTCMDataQueue::Clear() {
    if (Ring) *Ring = Bits{};
    std::memset(MessageWords, 0, sizeof MessageWords);
    WriteBit = 0;
    ReadBit = 0;
}

void RTCMDataQueue::PutBit(std::uint32_t bit, std::uint32_t source) {
    if (!Ring) Ring = std::make_unique<Bits>();
    // Bits fill each ring byte from its top bit: WriteBit 13 sets mask 0x80 >> 5 = 0x04 in byte 1.
    const auto mask = static_cast<std::uint8_t>(0x80u >> (WriteBit % 8));
    std::uint8_t &b = Ring->BitRing[WriteBit / 8];
    b = static_cast<std::uint8_t>(bit ? (b | mask) : (b & ~mask));
    Ring->BitSource[WriteBit] = source;
    WriteBit = (WriteBit + 1) % RingBits;
}

std::uint32_t RTCMDataQueue::TakeBits(int count) {
    // Only bits put are taken (the caller asks Available first): the ring exists.
    std::uint32_t bits = 0;
    for (int i = 0; i < count; ++i) {
        bits = (bits << 1) | ((Ring->BitRing[ReadBit / 8] >> (7 - ReadBit % 8)) & 1u);
        ReadBit = (ReadBit + 1) % RingBits;
    }
    return bits;
}

IO_RTCMMessageParserClass::IO_RTCMMessageParserClass() {
    (void)ParserTraceKey;
    (void)ParserDebug1Key;
    (void)ParserDebug2Key;
    Restart();
}

void IO_RTCMMessageParserClass::Reset() {
    State = 0;
    WordCount = 0;
    Synced = 0;
}

void IO_RTCMMessageParserClass::Restart() {
    Mode = 0;
    Window = 0;
    BitsNeeded = 30;
    Queue.Clear();
    InputCount = 0;
    Consumed = 0;
    Reset();
}

void IO_RTCMMessageParserClass::AddData(const std::uint8_t *bytes, std::size_t count) {
    // Room is counted in whole bytes over the bits still unread. With 960 unread bits, 512 - 120 =
    // 392 bytes are taken and the rest of the input is not.
    const std::size_t room = RTCMDataQueue::RingBits / 8 - static_cast<std::size_t>(Queue.Available()) / 8;
    const std::size_t accepted = count < room ? count : room;
    for (std::size_t i = 0; i < accepted; ++i) {
        // Every accepted byte gets a number, skipped ones too, so Consumed counts raw input bytes.
        const std::uint32_t source = InputCount++;
        if (!IsStreamByte(bytes[i])) continue;
        // Equal positions mean an empty ring: unread bits are never overwritten.
        if (Queue.Available() + 6 >= RTCMDataQueue::RingBits) break;
        // Bit 0 of the byte is the first bit of the stream.
        const std::uint32_t bits = ReverseBits(6, bytes[i] & 0x3Fu);
        for (int k = 5; k >= 0; --k) Queue.PutBit((bits >> k) & 1u, source);
    }
}

void IO_RTCMMessageParserClass::StoreWord(std::uint32_t index, std::uint32_t data) {
    // Each word's 24 data bits go high byte first at 3 * index. At most 31 data words plus the 2
    // header words need 99 of the 100 bytes.
    std::uint8_t *w = Queue.MessageWords + 3 * index;
    w[0] = static_cast<std::uint8_t>(data >> 16);
    w[1] = static_cast<std::uint8_t>(data >> 8);
    w[2] = static_cast<std::uint8_t>(data);
}

int IO_RTCMMessageParserClass::Parse() {
    int result = 6;
    auto available = [&] { return static_cast<std::uint32_t>(Queue.Available()); };
    while (available() >= BitsNeeded) {
        while (State == 0 && available() >= BitsNeeded) {
            // BitsNeeded is 30 for a fresh hunt and 1 after a parity failure, so the window moves
            // on either by a whole word or by one bit.
            Window = (BitsNeeded >= 32 ? 0 : Window << BitsNeeded) | Queue.TakeBits(static_cast<int>(BitsNeeded));
            // Where the candidate word began, so that a failed message is searched again from
            // one bit after it.
            PreambleBit = (Queue.ReadBit - 30 + RTCMDataQueue::RingBits) % RTCMDataQueue::RingBits;
            // Each of the four values is tried in the two bits above the 30-bit word. A parity
            // failure makes the next window start one bit further on.
            for (std::uint32_t t = 0; t < 4 && !Synced; ++t) {
                Window = (Window & 0x3FFFFFFFu) | (t << 30);
                std::uint32_t data = 0;
                if (!CheckRTCMWord(Window, data)) {
                    BitsNeeded = 1;
                    continue;
                }
                // The preamble is the top 8 of the 24 data bits; the type follows in 6 bits and
                // the station fills the low 10.
                if ((data >> 16) != RTCMPreamble) {
                    result = 1;
                    continue;
                }
                Synced = 1;
                Header.MessageType = (data >> 10) & 0x3Fu;
                if (IsSupportedRTCMType(Header.MessageType)) {
                    Header.StationID = data & 0x3FFu;
                    StoreWord(0, data);
                    WordCount = 1;
                    BitsNeeded = 30;
                    result = 6;
                    State = 1;
                } else {
                    Synced = 0;
                    result = 1;
                    State = 0;
                }
            }
        }
        while (State > 0 && available() >= BitsNeeded) {
            // Shifting by 30 leaves the last two bits of the previous word in bits 30 and 31, so
            // CheckRTCMWord sees them together with the new word.
            Window = (Window << 30) | Queue.TakeBits(30);
            std::uint32_t data = 0;
            if (!CheckRTCMWord(Window, data)) {
                // Rewinding to just past the preamble lets the hunt try every later bit position,
                // including the words already taken for this message.
                Queue.ReadBit = (PreambleBit + 1) % RTCMDataQueue::RingBits;
                Window = 0;
                Synced = 0;
                State = 0;
                result = 1;
                continue;
            }
            bool complete;
            if (WordCount == 1) {
                Header.ZCount = (data >> 11) & 0x1FFFu;
                Header.Sequence = (data >> 8) & 7u;
                Header.Length = (data >> 3) & 0x1Fu;
                Header.Health = data & 7u;
                StoreWord(1, data);
                State = 2;
                WordCount = 2;
                complete = Header.Length == 0;
            } else {
                StoreWord(WordCount, data);
                ++WordCount;
                // Length 3 completes on the fifth word, with 15 bytes in MessageWords.
                complete = WordCount == Header.Length + 2;
            }
            if (complete) {
                // The last bit taken names the input byte that ends the message. Bits after it
                // stay in the ring for the next call.
                const std::int32_t last = (Queue.ReadBit - 1 + RTCMDataQueue::RingBits) % RTCMDataQueue::RingBits;
                Consumed = static_cast<std::size_t>(Queue.SourceOf(last)) + 1;
                Reset();
                return 5;
            }
            result = 6;
        }
    }
    return result;
}

int RTCMMessageGeneratorClass::Generate(const std::uint8_t *bytes, std::size_t count, std::uint8_t *out,
                                        std::size_t room, std::size_t &outLength) {
    (void)GeneratorTraceKey;
    outLength = 0;
    if (Mode > 2 || count % 3 != 0 || OutputSize(count) > room) return 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; i += 3) {
        const std::uint32_t data = (static_cast<std::uint32_t>(bytes[i]) << 16) |
                                   (static_cast<std::uint32_t>(bytes[i + 1]) << 8) | bytes[i + 2];
        const std::uint32_t word = EncodeRTCMWord(data, (LastWord >> 1) & 1u, LastWord & 1u);
        LastWord = word;
        // Each 30-bit word leaves as five bytes, top 6 bits first, each one reversed and with bit
        // 6 set, undoing what AddData does. 15 image bytes become 25 bytes, plus CR LF in Mode 0.
        for (int k = 0; k < 5; ++k)
            out[n++] = static_cast<std::uint8_t>(ReverseBits(6, (word >> (24 - 6 * k)) & 0x3Fu) | 0x40u);
    }
    if (Mode == 0) {
        out[n++] = '\r';
        out[n++] = '\n';
    }
    outLength = n;
    return 1;
}

}  // namespace melvane
