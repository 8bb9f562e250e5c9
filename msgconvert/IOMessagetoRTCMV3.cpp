/*
 * Convert checks the record and walks its fields into out after the header, keeping the CRC's
 * bytes free. It pads to a whole byte and to the minimum length, then writes the 12-bit message
 * number at bit 24. Next it writes the header, whose length counts the CRC, and finally the CRC-24
 * over every bit before it. FieldAt looks fields up by the type id the walk passes.
 */
#include "msgconvert/IOMessagetoRTCMV3.h"

#include <cstring>

#include "common/memfunc/Memfunc.h"
#include "common/scaf/Scaf.h"
#include "msgconvert/CRC24.h"
#include "msgconvert/RTCMV3toIOMessage.h"

namespace melvane {
namespace {

const int TraceKey = ScafRegisterToken("IOtoRTCMV3Message_Trace");

// The header and the message number's 12 bits: the smallest frame before its CRC.
constexpr std::size_t MinimumBytes = RTCMV3HeaderLength + 2;

}  // namespace

IOMessagetoRTCMV3Class::IOMessagetoRTCMV3Class() : CorrectionWalk(CorrectionStore::BySize, CorrectionWide::Plain) {
    (void)TraceKey;
}

int IOMessagetoRTCMV3Class::Convert(const IOMessage *record, std::uint8_t *out, std::size_t capacity) {
    OutputLength = 0;
    if (record == nullptr || out == nullptr) return ResultFailure;
    Header.Reset();
    if (const int defined = CheckDefined(*record); defined != ResultSuccess) return defined;
    const std::uint32_t id = MessageDef::GetIndex(record->MessageIDWord);
    if (!Table.FindMessageID(id)) return ResultFailure;
    const std::uint32_t number = Table.GetRTCMV3Type();
    const std::size_t limit = capacity < MaxRTCMV3FrameLength ? capacity : MaxRTCMV3FrameLength;
    if (limit < MinimumBytes + RTCMV3CRCLength) return ResultFailure;
    StartEncoding(id, *record, out, RTCMV3HeaderLength, limit - RTCMV3CRCLength);
    if (WriteMessage() != ResultSuccess) return ResultFailure;
    // The padding to a whole byte is zero: the output was cleared.
    std::size_t bytes = FrameCursor + (BitOffset > 0 ? 1 : 0);
    if (bytes < MinimumBytes) bytes = MinimumBytes;
    // The number is written after the walk, so it replaces whatever the walk left in those 12
    // bits.
    SetBits(out, 24, 12, number);
    Header.SetMessageLength(static_cast<std::uint32_t>(bytes + RTCMV3CRCLength));
    if (!Header.IsLengthValid()) return ResultFailure;
    std::memcpy(out, Header.GetHeader(), RTCMV3HeaderLength);
    // With 20 bytes the CRC lands in bits 160 to 183.
    SetBits(out, static_cast<std::uint32_t>(8 * bytes), 24,
            CRC24::CalculateBitsCRC24(out, 8 * bytes, RTCMV3Polynomial));
    OutputLength = static_cast<std::int32_t>(bytes + RTCMV3CRCLength);
    return ResultSuccess;
}

CorrectionField IOMessagetoRTCMV3Class::FieldAt(std::uint32_t typeId) { return RTCMV3Field(Table, typeId); }

}  // namespace melvane
