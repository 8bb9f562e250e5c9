/*
 * Takes a raw time-log frame only after checking its sync bytes, message id and declared body
 * length, and copies it into a fixed buffer. The GPS−UTC offset is then read as a double at a
 * fixed body position.
 */
#include "rinex/Timemessage.h"

#include <cstring>

namespace melvane {

bool TTimeMessage::Load(const std::uint8_t *frame, std::size_t length) {
    if (frame == nullptr || length < HeaderLength) return false;
    if (frame[0] != 0xAA || frame[1] != 0x44 || frame[2] != 0x12) return false;
    // The id and the body length are little-endian 16-bit fields.
    const auto id = static_cast<std::uint16_t>(frame[4] | frame[5] << 8);
    if (id != TimeMessageId) return false;
    const std::size_t bodyLength = static_cast<std::size_t>(frame[8] | frame[9] << 8);
    // At most 44 bytes fit the buffer; a body under 28 bytes (offset at 20 plus 8) cannot hold the
    // offset.
    if (bodyLength > MaxBodyLength || bodyLength < UtcOffsetAt + sizeof(double)) return false;
    if (length < HeaderLength + bodyLength) return false;
    // Zeroing first keeps the bytes past a shorter body from holding an earlier frame's data.
    Frame.fill(0);
    std::memcpy(Frame.data(), frame, HeaderLength + bodyLength);
    Valid = true;
    return true;
}

double TTimeMessage::GetUtcOffset() const {
    if (!Valid) return 0.0;
    double offset = 0.0;
    std::memcpy(&offset, Frame.data() + HeaderLength + UtcOffsetAt, sizeof offset);
    return offset;
}

}  // namespace melvane
