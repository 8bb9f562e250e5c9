/*
 * Convert checks the record and may switch to the decoded twin's layout. It walks the fields into
 * out, then copies the header over the frame's first bytes and appends the CRC-24. The header is
 * copied only after the walk, so for layouts that start at the frame's first byte it replaces
 * whatever the walk wrote there.
 */
#include "msgconvert/IOMessagetoRTCA.h"

#include <cstring>

#include "common/scaf/Scaf.h"
#include "msgconvert/CRC24.h"
#include "msgconvert/RTCAtoIOMessage.h"

namespace melvane {
namespace {

const int TraceKey = ScafRegisterToken("IOtoRTCAMessage_Trace");

}  // namespace

IOMessagetoRTCAClass::IOMessagetoRTCAClass() : CorrectionWalk(CorrectionStore::ByRootType, CorrectionWide::Split31) {
    (void)TraceKey;
}

int IOMessagetoRTCAClass::Convert(const IOMessage *record, std::uint8_t *out, std::size_t capacity) {
    OutputLength = 0;
    if (record == nullptr || out == nullptr) return ResultFailure;
    Header.Reset();
    if (const int defined = CheckDefined(*record); defined != ResultSuccess) return defined;
    Header.SetStationID(record->RTCAStationID);
    std::uint32_t id = MessageDef::GetIndex(record->MessageIDWord);
    if (!Table.FindMessageID(id)) return ResultFailure;
    if (!Table.IsFromFrameStart() && record->SourceFormat == SourceRTCA) {
        // Data the decoder filled is laid out by the decoded twin, header fields first: the
        // carrier's layout over it would write other fields than it holds.
        const std::uint32_t twin = Table.GetEquivalentMessageID();
        if (Messages->IsDefined(twin) != 0 && Table.FindMessageID(twin)) id = twin;
    }
    Header.SetMessageType(Table.GetRTCAType());
    const std::size_t limit = capacity < MaxRTCAFrameLength ? capacity : MaxRTCAFrameLength;
    if (limit < RTCAHeaderLength + RTCACRCLength) return ResultFailure;
    // Layouts from the frame start write the header fields too, while the others begin after the
    // header; every walk ends short of the CRC's bytes.
    StartEncoding(id, *record, out, Table.IsFromFrameStart() ? 0 : RTCAHeaderLength, limit - RTCACRCLength);
    if (WriteMessage() != ResultSuccess) return ResultFailure;
    // A half-written last byte counts; its unused bits are zero (the output was cleared).
    std::size_t bytes = FrameCursor + (BitOffset > 0 ? 1 : 0);
    // A message whose fields end inside the header still spans the whole header.
    if (bytes < RTCAHeaderLength) bytes = RTCAHeaderLength;
    Header.SetMessageLength(static_cast<std::uint32_t>(bytes + RTCACRCLength));
    if (!Header.IsLengthValid()) return ResultFailure;
    std::memcpy(out, Header.GetHeader(), RTCAHeaderLength);
    // The CRC covers every byte before it, header included.
    const std::uint32_t crc = CRC24::CalculateBlockCRC24(bytes, out, 0);
    // The CRC goes low byte first, so 0x123456 is written as 0x56, 0x34, 0x12.
    out[bytes] = static_cast<std::uint8_t>(crc);
    out[bytes + 1] = static_cast<std::uint8_t>(crc >> 8);
    out[bytes + 2] = static_cast<std::uint8_t>(crc >> 16);
    OutputLength = static_cast<std::int32_t>(bytes + RTCACRCLength);
    return ResultSuccess;
}

CorrectionField IOMessagetoRTCAClass::FieldAt(std::uint32_t) { return RTCAField(Table, FieldIndex); }

}  // namespace melvane
