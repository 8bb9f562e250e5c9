/*
 * Decodes one RTCA frame into an IOMessage. Convert checks the header through BeginFrame, compares
 * the stored 24-bit CRC, picks the table entry by type and, for type 7, by the variant read after
 * the header. It then runs the correction walk's parameter reader over the bits up to the CRC. The
 * walk takes field widths, signs and scales from the selected entry through FieldAt, and array
 * counts through CountArray.
 */
#include "msgconvert/RTCAtoIOMessage.h"

#include <cstring>

#include "common/memfunc/Memfunc.h"
#include "common/scaf/Scaf.h"
#include "msgconvert/CRC24.h"

namespace melvane {
namespace {

const int TraceKey = ScafRegisterToken("RTCATOIOMESSAGE_TRACE");
const int DebugKey = ScafRegisterToken("RTCATOIOMESSAGE_DEBUG");

constexpr std::uint32_t VariantMark = 'N';
constexpr std::uint32_t MarkField = 6;  // after the five header fields
// Only this variant has its trailing fill bits worked out before the walk.
constexpr std::int32_t FilledVariant = 1;

}  // namespace

// Packs the selected entry's descriptor at index with the entry's bit order, for the walk.
CorrectionField RTCAField(const RTCATable &table, std::uint32_t index) {
    return {table.GetFieldWidth(index), table.IsFieldSigned(index), table.GetFieldScale(index), table.GetBitOrder()};
}

RTCAtoIOMessageClass::RTCAtoIOMessageClass() : CorrectionWalk(CorrectionStore::ByRootType, CorrectionWide::Split31) {
    (void)TraceKey;
    (void)DebugKey;
}

int RTCAtoIOMessageClass::Convert(const std::uint8_t *frame, std::size_t length, IOMessage *record) {
    if (!BeginFrame(Header, frame, length, record, SourceRTCA)) return ResultFailure;
    const std::size_t total = Header.GetTotalLength();
    // The CRC sits in the last three bytes, least significant byte first, and covers every byte
    // before it: a total of 20 checks bytes 0 to 16.
    const std::size_t crcAt = total - RTCACRCLength;
    const std::uint32_t stored = static_cast<std::uint32_t>(frame[crcAt]) |
                                 (static_cast<std::uint32_t>(frame[crcAt + 1]) << 8) |
                                 (static_cast<std::uint32_t>(frame[crcAt + 2]) << 16);
    if (stored != CRC24::CalculateBlockCRC24(crcAt, frame, 0)) return ResultChecksum;
    record->RTCAStationID = Header.GetStationID();
    const std::uint32_t type = Header.GetMessageType();
    if (!Table.FindRTCAType(type)) return ResultFailure;
    // The walk's end in bits, just before the CRC: 136 for a total of 20.
    const std::size_t endBit = 8 * crcAt;
    // Only type 7 has variants; type 4's single entry skips the mark.
    if (Table.GetVariant() != AnyRTCAVariant) {
        const bool lsbFirst = Table.GetBitOrder();
        const int markWidth = Table.GetFieldWidth(MarkField);
        const int variantWidth = Table.GetFieldWidth(MarkField + 1);
        const std::size_t at = 8 * RTCAHeaderLength;
        // The mark and variant widths come from the first type-7 entry (8 and 3 bits), read from
        // bit 48. A frame needs at least 59 bits before its CRC.
        if (at + static_cast<std::size_t>(markWidth + variantWidth) > endBit) return ResultFailure;
        if (GetBitsUnsigned(frame, static_cast<std::uint32_t>(at), markWidth, lsbFirst) != VariantMark)
            return ResultFailure;
        const std::uint32_t variant = GetBitsUnsigned(
            frame, static_cast<std::uint32_t>(at) + static_cast<std::uint32_t>(markWidth), variantWidth, lsbFirst);
        if (!Table.FindRTCATypeAndVariant(type, static_cast<std::int32_t>(variant))) return ResultFailure;
    }
    const std::uint32_t id = Table.GetMessageID();
    record->MessageIDWord = id;
    FillBits = 0;
    // FillBits is set by RecordsBetween from the fixed part, the end bit and the record width; the
    // walk must stop with exactly that many bits left.
    if (Table.GetVariant() == FilledVariant && Table.GetRecordBits() != 0)
        RecordsBetween(Table.GetFixedBits(), static_cast<std::uint32_t>(endBit), Table.GetRecordBits(), FillBits);
    StartDecoding(id, frame, 0, endBit, *record);
    // A frame with no data bytes runs no walk and is given a MessageLength of BodyCursor as it
    // stands.
    if (total > RTCAHeaderLength + RTCACRCLength) {
        // The walks go on until only the fill is left; a frame with other bits over is not
        // one of this layout.
        while (BitsLeft() != FillBits) {
            // Fewer bits than the fill, or running past the last parameter, means the frame does
            // not match its layout.
            if (BitsLeft() < FillBits || ParamIndex > NumberofParms()) return ResultFailure;
            if (ReadParameters() != ResultSuccess) return ResultFailure;
        }
    }
    record->MessageLength = static_cast<std::uint32_t>(BodyCursor);
    return ResultSuccess;
}

// The walk's argument is ignored; the field is the one at the walk's current FieldIndex.
CorrectionField RTCAtoIOMessageClass::FieldAt(std::uint32_t) { return RTCAField(Table, FieldIndex); }

int RTCAtoIOMessageClass::CountArray(const TranslateRecord &, CorrectionArray &array) {
    // Array records end before the CRC and the fill bits found in Convert.
    const std::uint32_t end = static_cast<std::uint32_t>(8 * (Header.GetTotalLength() - RTCACRCLength)) - FillBits;
    std::uint32_t spare;
    array.Count = RecordsBetween(Table.GetFixedBits(), end, Table.GetRecordBits(), spare);
    return ResultSuccess;
}

}  // namespace melvane
