// Binary images of range logs as the transcoders read and build them: the 28-byte long
// header, the body and the CRC-32 after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "msgconvert/BinaryMessageHeader.h"

namespace melvane {

struct RangeImage {
    static constexpr std::size_t HeaderLength = LongHeaderLength;
    static constexpr std::size_t CrcLength = FrameCRCLength;
    static constexpr std::size_t MessageIdOffset = 4;
    static constexpr std::size_t BodyLengthOffset = 8;
    static constexpr std::size_t ReservedOffset = 24;
    // Largest body a message record holds; the 16-bit length field allows more.
    static constexpr std::size_t MaxBodyLength = MaxMessageData;
};

// The body of a long-header frame (sync AA 44 12, header length 28) whose length field the
// frame really holds, CRC included. The CRC itself is not checked: the frames come from the
// binary writer.
std::optional<std::span<const std::uint8_t>> LongFrameBody(std::span<const std::uint8_t> frame);

// Starts a target image: the source's header and `bodyLength` zero bytes. False, leaving the
// target empty, when the body would not fit a message record.
bool BeginRangeImage(std::span<const std::uint8_t> source, std::size_t bodyLength, std::vector<std::uint8_t> &target);

// Closes an image whose body is everything after the header: sets the message id, the body
// length and the reserved field, and appends the CRC-32. False when the body is too long.
bool FinishRangeImage(std::vector<std::uint8_t> &image, std::uint16_t messageId, std::uint16_t reserved);

}  // namespace melvane
