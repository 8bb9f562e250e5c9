/*
 * Convert seeds the header from the record's first six 32-bit fields, takes the message type from
 * the table and takes the sequence number from the record's port counter. It walks the fields into
 * the image from byte 1, with byte 0 holding the preamble. It then pads to whole 3-byte words,
 * checks the word count, advances the port's counter and packs the 40 header bits into bytes 1 to
 * 5, over whatever the walk wrote there. EncodeArrayCount writes an array's count only for fields
 * the table marks as fixed.
 */
#include "msgconvert/IOMessagetoRTCM.h"

#include "common/memfunc/Memfunc.h"
#include "common/scaf/Scaf.h"
#include "msgconvert/BinaryMessageHeader.h"

namespace melvane {
namespace {

const int TraceKey = ScafRegisterToken("IOtoRTCMMessage_Trace");
const int DebugKey = ScafRegisterToken("IOtoRTCMMessage_Debug");

constexpr std::uint32_t TextType = 16;
constexpr std::uint8_t EvenFill = 0xAA;
constexpr std::uint8_t OddFill = 0x55;

}  // namespace

IOMessagetoRTCMClass::IOMessagetoRTCMClass() : CorrectionWalk(CorrectionStore::ByRootType, CorrectionWide::Plain) {
    (void)TraceKey;
    (void)DebugKey;
}

int IOMessagetoRTCMClass::Convert(const IOMessage *record, std::uint8_t *image, std::size_t capacity) {
    OutputLength = 0;
    // Six bytes hold the preamble byte and the 40 header bits.
    if (record == nullptr || image == nullptr || capacity < 6) return ResultFailure;
    Header.Reset();
    const std::uint8_t *data = record->Data;
    Header.MessageType = ReadU32(data);
    Header.StationID = ReadU32(data + 4);
    Header.ZCount = ReadU32(data + 8);
    Header.Sequence = ReadU32(data + 12);
    Header.Length = ReadU32(data + 16);
    Header.Health = ReadU32(data + 20);
    if (const int defined = CheckDefined(*record); defined != ResultSuccess) return defined;
    const std::uint32_t id = MessageDef::GetIndex(record->MessageIDWord);
    if (!Table.FindMessageID(id)) return ResultNotDefined;
    // Counters exist for the port codes a record can carry.
    if (record->Port >= RTCMPortCount) return ResultFailure;
    Header.MessageType = Table.GetRTCMType() & 0xFFu;
    Header.Sequence = SequenceCounters[record->Port];

    StartEncoding(id, *record, image, 1, capacity);
    image[0] = static_cast<std::uint8_t>(RTCMPreamble);
    if (WriteMessage() != ResultSuccess) return ResultFailure;

    std::size_t bytes = FrameCursor;
    const std::uint32_t offset = BitOffset;
    if (Table.GetRecordBits() != 0 && (bytes % 3 != 0 || offset != 0)) {
        // Fill to a whole word: zeros for text, else the alternating 1010... pattern.
        const bool text = Table.GetRTCMType() == TextType;
        if (offset != 0) {
            if (!text) image[bytes] = static_cast<std::uint8_t>(image[bytes] | (EvenFill >> offset));
            ++bytes;
        }
        // The pattern runs on across the partial byte. Offset 3 ORs in 0xAA >> 3 = 0x15, which
        // ends on a 1, so odd offsets continue with 0x55. Offset 2 ORs in 0x2A, which ends on a 0,
        // so even offsets continue with 0xAA.
        const std::uint8_t fill = text ? 0 : (offset % 2 == 0 ? EvenFill : OddFill);
        while (bytes % 3 != 0) {
            if (bytes >= capacity) return ResultFailure;
            image[bytes++] = fill;
        }
    }
    // The preamble and header bytes, then at most 31 whole data words.
    if (bytes < 6 || bytes % 3 != 0 || (bytes - 6) / 3 > 31) return ResultFailure;
    // 36 bytes give (36 - 6) / 3 = 10 data words.
    const std::size_t words = (bytes - 6) / 3;
    // The counter moves only once a frame has passed every check, and it wraps within the 3-bit
    // sequence field.
    SequenceCounters[record->Port] = (SequenceCounters[record->Port] + 1) % 8;
    Header.Length = static_cast<std::uint32_t>(words);
    std::uint8_t *h = image + 1;
    SetBits(h, 0, 6, Header.MessageType);
    SetBits(h, 6, 10, Header.StationID);
    SetBits(h, 16, 13, Header.ZCount);
    SetBits(h, 29, 3, Header.Sequence);
    SetBits(h, 32, 5, Header.Length);
    SetBits(h, 37, 3, Header.Health);
    OutputLength = static_cast<std::int32_t>(bytes);
    return ResultSuccess;
}

CorrectionField IOMessagetoRTCMClass::FieldAt(std::uint32_t) { return PlainField(Table, FieldIndex); }

int IOMessagetoRTCMClass::EncodeArrayCount(std::uint32_t count, bool &fixedPart) {
    // An array whose count the decoder reads from the frame gets it written there.
    fixedPart = Table.IsFixedField(FieldIndex);
    return fixedPart ? WriteCountField(count) : ResultSuccess;
}

}  // namespace melvane
