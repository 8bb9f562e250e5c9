/*
 * Keeps the three header bytes of an RTCM v3 frame, together with the message length decoded from
 * them.
 */
#include "msgconvert/RTCMV3MessageHeader.h"

#include <cstring>

#include "common/memfunc/Memfunc.h"

namespace melvane {

void RTCMV3MessageHeaderClass::Reset() {
    std::memset(Image, 0, sizeof Image);
    // The preamble stays in place after a reset, so IsValid holds again once a valid length is
    // set.
    Image[0] = RTCMV3Preamble;
    MessageLength = 0;
}

bool RTCMV3MessageHeaderClass::IsLengthValid() const {
    const std::size_t total = GetTotalLength();
    return total > 5 && total <= MaxRTCMV3FrameLength;
}

bool RTCMV3MessageHeaderClass::IsValid() const { return IsLengthValid() && Image[0] == RTCMV3Preamble; }

bool RTCMV3MessageHeaderClass::SetHeader(const std::uint8_t *buffer, std::size_t length) {
    if (length < RTCMV3HeaderLength) return false;
    std::memcpy(Image, buffer, RTCMV3HeaderLength);
    // Skips the 8 preamble bits and 6 reserved bits. Being 10 bits wide, the length is at most
    // 1023.
    MessageLength = GetBitsUnsigned(Image, 14, 10);
    return true;
}

void RTCMV3MessageHeaderClass::SetMessageLength(std::uint32_t length) {
    // Subtracts the 3 header and 3 CRC bytes, so a 25-byte frame gives a 19-byte message.
    MessageLength = length - static_cast<std::uint32_t>(RTCMV3HeaderLength + RTCMV3CRCLength);
    SetBits(Image, 14, 10, MessageLength);
}

}  // namespace melvane
