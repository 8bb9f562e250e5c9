/*
 * Decodes one RTCM v3 frame. It checks the CRC-24 over everything before the last 3 bytes, then
 * uses the first 12 message bits to select a table row. Next it walks the message bytes between
 * the header and the CRC, one parameter group at a time. The walk calls back into FieldAt for
 * field widths and into CountArray for the number of repeated records.
 */
#include "msgconvert/RTCMV3toIOMessage.h"

#include <cstring>

#include "common/memfunc/Memfunc.h"
#include "common/scaf/Scaf.h"
#include "msgconvert/CRC24.h"

namespace melvane {
namespace {

const int TraceKey = ScafRegisterToken("RTCMV3TOIOMESSAGE_TRACE");
const int DebugKey = ScafRegisterToken("RTCMV3TOIOMESSAGE_DEBUG");

constexpr std::size_t NumberBits = 12;

}  // namespace

CorrectionField RTCMV3Field(const RTCMV3Table &table, std::uint32_t typeId) {
    const int row = table.FindFieldType(typeId);
    // An unknown type means the translate definitions and the table disagree, so the run aborts
    // rather than decoding with a wrong width.
    if (row < 0) ScafAbort(__FILE__, __LINE__);
    return {table.GetFieldWidth(row), table.IsFieldSigned(row), 1.0, false};
}

RTCMV3toIOMessageClass::RTCMV3toIOMessageClass() : CorrectionWalk(CorrectionStore::BySize, CorrectionWide::Plain) {
    (void)TraceKey;
    (void)DebugKey;
}

int RTCMV3toIOMessageClass::Convert(const std::uint8_t *frame, std::size_t length, IOMessage *record) {
    if (!BeginFrame(Header, frame, length, record, SourceRTCMV3)) return ResultFailure;
    const std::size_t total = Header.GetTotalLength();
    // For a 25-byte frame, the CRC starts at bit 176.
    const std::size_t crcBit = 8 * (total - RTCMV3CRCLength);
    if (GetBitsUnsigned(frame, static_cast<std::uint32_t>(crcBit), 24) !=
        CRC24::CalculateBitsCRC24(frame, crcBit, RTCMV3Polynomial))
        return ResultChecksum;
    // The message number is the message's first 12 bits, never the CRC's.
    if (Header.GetMessageLength() * 8 < NumberBits) return ResultFailure;
    // The 12-bit number starts right after the 24 header bits.
    if (!Table.FindRTCMV3Type(GetBitsUnsigned(frame, 24, static_cast<int>(NumberBits)))) return ResultFailure;
    const std::uint32_t id = Table.GetMessageID();
    record->MessageIDWord = id;
    // Decoding starts at byte 3, past the header, and stops at the CRC bit.
    StartDecoding(id, frame, RTCMV3HeaderLength, crcBit, *record);
    // Fewer than 8 bits left are the padding to a whole byte.
    while (BitsLeft() > 7) {
        // Running out of parameters while whole bytes remain means the frame is longer than its
        // definition, so it fails.
        if (ParamIndex > NumberofParms()) return ResultFailure;
        if (ReadParameters() != ResultSuccess) return ResultFailure;
    }
    // Records how much of the Data area the walk filled.
    record->MessageLength = static_cast<std::uint32_t>(BodyCursor);
    return ResultSuccess;
}

CorrectionField RTCMV3toIOMessageClass::FieldAt(std::uint32_t typeId) { return RTCMV3Field(Table, typeId); }

int RTCMV3toIOMessageClass::CountArray(const TranslateRecord &, CorrectionArray &array) {
    // The records fill the message after its fixed fields, with fewer than 8 bits of padding.
    const std::uint32_t end = 8 * (static_cast<std::uint32_t>(RTCMV3HeaderLength) + Header.GetMessageLength());
    std::uint32_t spare;
    // For message 1004 with a 24-byte message, end is 216. One 125-bit record after the 88 fixed
    // bits leaves 3 spare bits.
    array.Count = RecordsBetween(Table.GetFixedBits(), end, Table.GetRecordBits(), spare);
    return spare < 8 ? ResultSuccess : ResultFailure;
}

}  // namespace melvane
