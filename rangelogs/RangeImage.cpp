/*
 * Reads and builds long-header frames for the range transcoders. LongFrameBody finds the body
 * inside a frame. BeginRangeImage seeds a new image with a source header and a zeroed body. The
 * caller then writes the body, and FinishRangeImage sets the header's id, length and reserved
 * fields and appends the CRC. FinishRangeImage takes the body length from the image size, so
 * nothing may be appended between the two calls except the body.
 */
#include "rangelogs/RangeImage.h"

#include <algorithm>

#include "msgconvert/CRC32.h"

namespace melvane {

namespace {

// Little-endian store; at() throws rather than writing past a short image.
void PutU16(std::vector<std::uint8_t> &image, std::size_t offset, std::uint16_t value) {
    image.at(offset) = static_cast<std::uint8_t>(value);
    image.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::optional<std::span<const std::uint8_t>> LongFrameBody(std::span<const std::uint8_t> frame) {
    if (frame.size() < RangeImage::HeaderLength) return std::nullopt;
    if (frame[0] != 0xAA || frame[1] != 0x44 || frame[2] != 0x12 || frame[3] != RangeImage::HeaderLength) {
        return std::nullopt;
    }
    // The body length is little-endian at bytes 8-9; for example, bytes 0x10 0x01 give 272.
    const std::size_t bodyLength = static_cast<std::size_t>(frame[RangeImage::BodyLengthOffset]) |
                                   (static_cast<std::size_t>(frame[RangeImage::BodyLengthOffset + 1]) << 8);
    if (frame.size() < RangeImage::HeaderLength + bodyLength + RangeImage::CrcLength) return std::nullopt;
    return frame.subspan(RangeImage::HeaderLength, bodyLength);
}

bool BeginRangeImage(std::span<const std::uint8_t> source, std::size_t bodyLength, std::vector<std::uint8_t> &target) {
    target.clear();
    if (source.size() < RangeImage::HeaderLength || bodyLength > RangeImage::MaxBodyLength) return false;
    target.assign(RangeImage::HeaderLength + bodyLength, 0);
    std::copy_n(source.begin(), RangeImage::HeaderLength, target.begin());
    return true;
}

bool FinishRangeImage(std::vector<std::uint8_t> &image, std::uint16_t messageId, std::uint16_t reserved) {
    if (image.size() < RangeImage::HeaderLength) return false;
    const std::size_t bodyLength = image.size() - RangeImage::HeaderLength;
    if (bodyLength > RangeImage::MaxBodyLength) return false;
    PutU16(image, RangeImage::MessageIdOffset, messageId);
    PutU16(image, RangeImage::BodyLengthOffset, static_cast<std::uint16_t>(bodyLength));
    PutU16(image, RangeImage::ReservedOffset, reserved);
    // The CRC covers header and body. It is computed after the three header fields are set so that
    // it matches them.
    const std::uint32_t crc = CRC32::CalculateBlockCRC32(image.size(), 0, image.data());
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return true;
}

}  // namespace melvane
