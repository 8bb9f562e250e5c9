/*
 * Keeps the six header bytes in Image and reads or writes sync, station, type and length in place.
 * The length byte holds the whole frame's length, so both validity and the data length come from
 * Image[5] with header and CRC removed.
 */
#include "msgconvert/RTCAMessageHeader.h"

#include <cstring>

namespace melvane {

void RTCAMessageHeaderClass::Reset() {
    std::memset(Image, 0, sizeof Image);
    // A reset header is all zero but for the sync byte, so its length 0 is still invalid.
    Image[0] = RTCASync;
}

bool RTCAMessageHeaderClass::IsLengthValid() const {
    const std::size_t total = GetTotalLength();
    // Valid totals run from 9 (header and CRC, no data) to 255.
    return total >= RTCAHeaderLength + RTCACRCLength && total <= MaxRTCAFrameLength;
}

bool RTCAMessageHeaderClass::IsValid() const { return IsLengthValid() && Image[0] == RTCASync; }

std::uint32_t RTCAMessageHeaderClass::GetMessageLength() const {
    // A total of 20 gives 11 data bytes; totals of 9 or less give 0.
    const std::size_t total = GetTotalLength();
    return total > RTCAHeaderLength + RTCACRCLength
               ? static_cast<std::uint32_t>(total - RTCAHeaderLength - RTCACRCLength)
               : 0;
}

bool RTCAMessageHeaderClass::SetHeader(const std::uint8_t *buffer, std::size_t length) {
    if (length < RTCAHeaderLength) return false;
    // Copies only the header bytes and checks nothing; IsValid does that.
    std::memcpy(Image, buffer, RTCAHeaderLength);
    return true;
}

void RTCAMessageHeaderClass::SetMessageLength(std::uint32_t length) {
    Image[5] = static_cast<std::uint8_t>(length <= MaxRTCAFrameLength ? length : 0);
}

std::uint32_t RTCAMessageHeaderClass::GetStationID() const {
    // Little-endian 24 bits: bytes 0x01, 0x02, 0x03 give 0x030201.
    return static_cast<std::uint32_t>(Image[1]) | (static_cast<std::uint32_t>(Image[2]) << 8) |
           (static_cast<std::uint32_t>(Image[3]) << 16);
}

void RTCAMessageHeaderClass::SetStationID(std::uint32_t station) {
    // Bits above the 24th are dropped.
    Image[1] = static_cast<std::uint8_t>(station);
    Image[2] = static_cast<std::uint8_t>(station >> 8);
    Image[3] = static_cast<std::uint8_t>(station >> 16);
}

}  // namespace melvane
