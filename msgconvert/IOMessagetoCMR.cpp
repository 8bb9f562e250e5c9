/*
 * Convert checks the record and lets the inherited walk write its fields after the 4-byte header.
 * It then fills that header and appends a one-byte checksum and the end byte. BeforeRecord reads
 * the record's second-frequency flag, and SkipsField uses it to leave out the table's L2 fields
 * whenever that flag is zero. FieldAt looks fields up by the walk's field index, not by the type
 * id it is passed.
 */
#include "msgconvert/IOMessagetoCMR.h"

#include "common/scaf/Scaf.h"

namespace melvane {
namespace {

const int TraceKey = ScafRegisterToken("IOtoCMRMessage_Trace");
const int Debug1Key = ScafRegisterToken("IOtoCMRMessage_Debug1");
const int Debug2Key = ScafRegisterToken("IOtoCMRMessage_Debug2");

constexpr std::size_t HeaderBytes = 4;
constexpr std::uint32_t GenericCarrierId = 717;
// The record's second-frequency flag is its fourth 32-bit field.
constexpr std::size_t SecondFrequencyFlagOffset = 12;

}  // namespace

IOMessagetoCMRClass::IOMessagetoCMRClass() : CorrectionWalk(CorrectionStore::ByRootType, CorrectionWide::Plain) {
    (void)TraceKey;
    (void)Debug1Key;
    (void)Debug2Key;
}

int IOMessagetoCMRClass::Convert(const IOMessage *record, std::uint8_t *out, std::size_t capacity) {
    OutputLength = 0;
    if (record == nullptr || out == nullptr) return ResultFailure;
    Header.Reset();
    if (const int defined = CheckDefined(*record); defined != ResultSuccess) return defined;
    const std::uint32_t id = MessageDef::GetIndex(record->MessageIDWord);
    if (!Table.FindMessageID(id)) return ResultNotDefined;
    // The frame never exceeds 4 header bytes, 255 data bytes and 2 trailing bytes, so a capacity
    // of 1000 still gives a limit of 261.
    const std::size_t limit = capacity < MaxCMRFrameLength ? capacity : MaxCMRFrameLength;
    // Four header bytes and the two trailing bytes are the least a frame needs. The walk below
    // ends two bytes short of limit so that those trailing bytes always fit.
    if (limit < HeaderBytes + 2) return ResultFailure;
    // The record's first four fields stand in the header's place until it is written.
    StartEncoding(id, *record, out, 0, limit - 2);
    if (WriteMessage() != ResultSuccess) return ResultFailure;
    const std::size_t bytes = FrameCursor;  // a partly written last byte is dropped
    // The length byte cannot announce more than 255 data bytes.
    if (bytes < HeaderBytes || bytes - HeaderBytes > 255) return ResultFailure;
    Header.Status = 0;
    Header.Type = static_cast<std::uint8_t>(id == GenericCarrierId ? CMRGenericTypeByte : CMRTypeByte);
    Header.Length = static_cast<std::uint8_t>(bytes - HeaderBytes);
    out[0] = Header.STX;
    out[1] = Header.Status;
    out[2] = Header.Type;
    out[3] = Header.Length;
    std::uint32_t sum = 0;
    // The checksum is the low 8 bits of the sum of the status, type, length and data bytes,
    // leaving out STX at index 0: a sum of 0x1F3 gives 0xF3.
    for (std::size_t i = 1; i < bytes; ++i) sum += out[i];
    out[bytes] = static_cast<std::uint8_t>(sum);
    out[bytes + 1] = CMREnd;
    // 20 data bytes give bytes 24, a Length byte of 20 and an OutputLength of 26.
    OutputLength = static_cast<std::int32_t>(bytes + 2);
    return ResultSuccess;
}

CorrectionField IOMessagetoCMRClass::FieldAt(std::uint32_t) { return PlainField(Table, FieldIndex); }

int IOMessagetoCMRClass::BeforeRecord() {
    L2Present = BodyU32(BodyCursor + SecondFrequencyFlagOffset);
    return ResultSuccess;
}

bool IOMessagetoCMRClass::SkipsField() { return L2Present == 0 && Table.IsL2Field(FieldIndex); }

}  // namespace melvane
