/*
 * Decodes a CMR frame into the generic record on top of CorrectionWalk. Convert checks the four
 * header bytes and the 8-bit checksum, selects the table entry from the header type and the CMR
 * type, and works out how many repeated records follow. It then lets the inherited ReadParameters
 * loop walk the bit fields. That walk calls back into FieldAt for each field's descriptor,
 * CountArray for the record count, BeforeRecord to read a satellite's second-frequency flag, and
 * SkipsField to drop second-frequency fields when that flag is 0. SatelliteCount and L2Present
 * carry state from Convert and BeforeRecord into those callbacks.
 */
#include "msgconvert/CMRtoIOMessage.h"

#include <cstring>

#include "common/memfunc/Memfunc.h"
#include "common/scaf/Scaf.h"

namespace melvane {
namespace {

const int TraceKey = ScafRegisterToken("CMRTOIOMESSAGE_TRACE");
const int Debug1Key = ScafRegisterToken("CMRTOIOMESSAGE_DEBUG1");
const int Debug2Key = ScafRegisterToken("CMRTOIOMESSAGE_DEBUG2");

constexpr std::size_t HeaderBytes = 4;
constexpr std::size_t HeaderBits = 8 * HeaderBytes;

}  // namespace

CMRtoIOMessageClass::CMRtoIOMessageClass() : CorrectionWalk(CorrectionStore::ByRootType, CorrectionWide::Plain) {
    (void)TraceKey;
    (void)Debug1Key;
    (void)Debug2Key;
}

int CMRtoIOMessageClass::Convert(const std::uint8_t *frame, std::size_t length, IOMessage *record) {
    if (frame == nullptr || record == nullptr) return ResultFailure;
    ClaimRecord(*record, SourceCMR);
    if (length < HeaderBytes) return RefuseFrame(*record);
    Header.STX = frame[0];
    Header.Status = frame[1];
    Header.Type = frame[2];
    Header.Length = frame[3];
    if (Header.STX != CMRSync || (Header.Type != CMRTypeByte && Header.Type != CMRGenericTypeByte))
        return RefuseFrame(*record);
    std::memset(record->Data, 0, MaxMessageData);
    // The length byte counts only the data after the header. With Length 20 the checksum sits at
    // index 24, so the frame needs 25 bytes.
    const std::size_t dataEnd = HeaderBytes + Header.Length;  // where the checksum stands
    if (dataEnd + 1 > length) return ResultFailure;
    std::uint32_t sum = 0;
    // Sums from the status byte through the last data byte, leaving out STX, and compares the low
    // 8 bits.
    for (std::size_t i = 1; i < dataEnd; ++i) sum += frame[i];
    if ((sum & 0xFFu) != frame[dataEnd]) return ResultChecksum;

    // The bit limit stops before the checksum byte.
    AttachFrame(frame, 8 * dataEnd);
    Table.SelectFirstEntry();
    // With the first entry (observables) selected, fields 5 and 6 are 3 and 5 bits wide, so the
    // 3-bit CMR type is read at bit 40.
    std::size_t at = HeaderBits + static_cast<std::size_t>(Table.GetFieldWidth(5)) +
                     static_cast<std::size_t>(Table.GetFieldWidth(6));
    std::uint32_t cmrType = 0;
    if (!PeekBits(at, Table.GetFieldWidth(7), cmrType)) return ResultFailure;
    if (!Table.FindCMRType(Header.Type, cmrType)) return ResultFailure;

    // Observables carry their satellite count, a generic frame may carry a count; any other
    // frame has as many records as its length holds after its fixed fields.
    at = HeaderBits + static_cast<std::size_t>(Table.GetFieldWidth(5)) +
         static_cast<std::size_t>(Table.GetFieldWidth(6));
    const int testWidth = Table.GetFieldWidth(7);
    std::uint32_t tested = 1;
    std::uint32_t count = 0;
    // Widths now come from the entry just found. For observables, tested is the CMR type, which is
    // 0, so the count is the next 5 bits at bit 43.
    if (PeekBits(at, testWidth, tested) && tested == 0 &&
        PeekBits(at + static_cast<std::size_t>(testWidth), Table.GetFieldWidth(8), count)) {
        SatelliteCount = count;
    } else {
        const std::size_t fixedBits = HeaderBits + Table.GetFixedBits();
        const std::size_t recordBits = Table.GetRecordBits();
        const std::size_t dataBits = 8 * dataEnd;
        // For a generic frame with dataEnd 12: 96 data bits, minus a fixed part of 32 + 24 = 56
        // bits, divided by 8 bits per record gives 5 records. Coordinates have 0 record bits and
        // so get 0 records.
        SatelliteCount = recordBits != 0 && dataBits > fixedBits
                             ? static_cast<std::uint32_t>((dataBits - fixedBits) / recordBits)
                             : 0;
    }

    const std::uint32_t id = Table.GetMessageID();
    record->MessageIDWord = id;
    // Bit positions run from 0 at the frame start up to 8 * dataEnd.
    StartDecoding(id, frame, 0, 8 * dataEnd, *record);
    while (ParamIndex <= NumberofParms())
        if (ReadParameters() != ResultSuccess) return ResultFailure;
    record->MessageLength = static_cast<std::uint32_t>(BodyCursor);
    return ResultSuccess;
}

// The index argument is ignored; the descriptor is looked up by the walk's current FieldIndex.
CorrectionField CMRtoIOMessageClass::FieldAt(std::uint32_t) { return PlainField(Table, FieldIndex); }

int CMRtoIOMessageClass::CountArray(const TranslateRecord &, CorrectionArray &array) {
    array.Count = SatelliteCount;
    array.EndsOnZero = false;
    return ResultSuccess;
}

int CMRtoIOMessageClass::BeforeRecord() {
    std::size_t offset = 0;
    // Adds up the widths of the record fields before the flag, so the flag can be peeked without
    // moving the bit cursor.
    for (std::uint32_t i = CMRRecordFirstField; i < CMRSecondFrequencyFlag; ++i)
        offset += static_cast<std::size_t>(Table.GetFieldWidth(i));
    return PeekBits(BitPosition() + offset, Table.GetFieldWidth(CMRSecondFrequencyFlag), L2Present) ? ResultSuccess
                                                                                                    : ResultFailure;
}

// Fields marked second-frequency are skipped only when the flag read by BeforeRecord is 0; any
// nonzero flag reads them all.
bool CMRtoIOMessageClass::SkipsField() { return L2Present == 0 && Table.IsL2Field(FieldIndex); }

}  // namespace melvane
