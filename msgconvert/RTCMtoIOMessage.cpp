/*
 * Decodes one RTCM v2 message from words the stream parser has already checked. The header first
 * selects a table entry, refined by the variant field for types that have one. It then fixes how
 * many trailing fill bits to skip, and walks the data. The callbacks supply widths and record
 * counts, and they handle antenna records (id 666). In those, parameter 12 is read back into
 * SerialPresent to decide whether the arrays from parameter 14 on appear in the frame.
 */
#include "msgconvert/RTCMtoIOMessage.h"

#include <cstring>

#include "common/memfunc/Memfunc.h"
#include "common/scaf/Scaf.h"
#include "msgconvert/BinaryMessageHeader.h"
#include "database/translatetable.h"

namespace melvane {
namespace {

const int TraceKey = ScafRegisterToken("RTCMTOIOMESSAGE_TRACE");
const int Debug1Key = ScafRegisterToken("RTCMTOIOMESSAGE_DEBUG1");
const int Debug2Key = ScafRegisterToken("RTCMTOIOMESSAGE_DEBUG2");

constexpr std::uint32_t AntennaId = 666;
constexpr std::uint32_t AntennaFlagParameter = 12;
constexpr std::uint32_t AntennaOptionalFrom = 14;
constexpr std::uint32_t AntennaOptionalElements = 15;

// Types whose last word ends in fill when the records do not fill it.
bool HasFill(std::uint32_t type) { return type == 1 || type == 9 || type == 15 || type == 59; }

}  // namespace

RTCMtoIOMessageClass::RTCMtoIOMessageClass() : CorrectionWalk(CorrectionStore::ByRootType, CorrectionWide::Plain) {
    (void)TraceKey;
    (void)Debug1Key;
    (void)Debug2Key;
}

int RTCMtoIOMessageClass::Convert(const std::uint8_t *words, std::size_t wordBytes, IOMessage *record,
                                  const RTCMMessageHeader &header) {
    if (words == nullptr || record == nullptr) return ResultFailure;
    // Reset per call, so a message without fill keeps no fill count from the message before.
    FillBits = 0;
    ClaimRecord(*record, SourceRTCM);
    std::memset(record->Data, 0, MaxMessageData);
    record->StationID = header.StationID;
    if (!Table.FindRTCMType(header.MessageType)) return ResultFailure;
    DataWords = header.Length;
    // The words the header announces must all be there.
    const std::size_t totalBits = 24 * (static_cast<std::size_t>(DataWords) + 2);
    if (totalBits > 8 * wordBytes) return ResultFailure;
    if (Table.GetVariant() != NoVariant) {
        const int width = Table.GetFieldWidth(Table.GetHeaderFieldCount() + 1);
        // The variant field starts at bit 48, after both header words. For type 59 it is 8 bits
        // wide.
        if (48 + static_cast<std::size_t>(width) > totalBits) return ResultFailure;
        const std::uint32_t variant = GetBitsUnsigned(words, 48, width);
        if (!Table.FindRTCMTypeAndVariant(header.MessageType, static_cast<std::int32_t>(variant))) return ResultFailure;
    }
    MessageId = Table.GetMessageID();
    record->MessageIDWord = MessageId;
    if (HasFill(header.MessageType) && Table.GetRecordBits() != 0)
        RecordsBetween(Table.GetFixedBits(), 24 * DataWords, Table.GetRecordBits(), FillBits);
    Record = record;
    // The bit range ends before the fill bits, so the walk never reads them as a record.
    StartDecoding(MessageId, words, 1, totalBits - FillBits, *record);
    if (ReadParameters() != ResultSuccess) return ResultFailure;
    record->MessageLength = static_cast<std::uint32_t>(BodyCursor);
    return ResultSuccess;
}

CorrectionField RTCMtoIOMessageClass::FieldAt(std::uint32_t) { return PlainField(Table, FieldIndex); }

int RTCMtoIOMessageClass::CountArray(const TranslateRecord &, CorrectionArray &array) {
    // When the flag read after parameter 12 is 0, the antenna arrays from parameter 14 on are
    // absent from the frame.
    if (MessageId == AntennaId && ParamIndex >= AntennaOptionalFrom && SerialPresent == 0) {
        array.Absent = true;
        return ResultSuccess;
    }
    if (Table.IsFixedField(FieldIndex)) {
        // The frame holds the count; the rest of the message follows the elements.
        array.PadRoom = true;
        array.EndsOnZero = false;
        return ReadCountField(array.Count);
    }
    std::uint32_t spare;
    // Counts the records in the data words, excluding fill. For type 1 with 2 words and 8 fill
    // bits, that is one record with no spare.
    array.Count = RecordsBetween(Table.GetFixedBits(), 24 * DataWords - FillBits, Table.GetRecordBits(), spare);
    // The repeated part must hold a whole number of records.
    return spare == 0 ? ResultSuccess : ResultFailure;
}

bool RTCMtoIOMessageClass::OmitsElements(std::uint32_t paramIndex) {
    return MessageId == AntennaId && paramIndex == AntennaOptionalElements && SerialPresent == 0;
}

void RTCMtoIOMessageClass::AfterField(std::uint32_t paramIndex, std::size_t at) {
    // Reads back the flag just stored at offset at. The bound check keeps the 4-byte read inside
    // Data.
    if (MessageId == AntennaId && paramIndex == AntennaFlagParameter && at + 4 <= MaxMessageData)
        SerialPresent = ReadU32(Record->Data + at);
}

}  // namespace melvane
