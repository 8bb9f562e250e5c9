// Bounded reader of the RANGECMP3 bit stream: bits least significant first, bytes ascending.
// A read past the end of the body yields zeros and marks the cursor overrun, so a message
// whose masks promise more than it holds is refused by its caller, never over-read.
#pragma once

#include <cstdint>
#include <span>

namespace melvane {

struct BitCursor {
    std::span<const std::uint8_t> Body;
    std::int32_t BitCursorByte = 0;  // body byte of the next bit
    std::int16_t BitCursorBit = 0;   // 0..7 within that byte
    bool Overrun = false;

    void Reset(std::span<const std::uint8_t> body, std::int32_t byte = 0, std::int16_t bit = 0) {
        Body = body;
        BitCursorByte = byte;
        BitCursorBit = bit;
        Overrun = false;
    }

    // Bits not yet read, when the cursor lies inside the body.
    std::uint64_t BitsLeft() const {
        const std::uint64_t total = std::uint64_t{Body.size()} * 8;
        const std::int64_t position = std::int64_t{BitCursorByte} * 8 + BitCursorBit;
        if (position < 0 || static_cast<std::uint64_t>(position) > total) return 0;
        return total - static_cast<std::uint64_t>(position);
    }

    bool TakeBit() {
        if (BitCursorByte < 0 || static_cast<std::size_t>(BitCursorByte) >= Body.size() || BitCursorBit < 0 ||
            BitCursorBit > 7) {
            Overrun = true;
            return false;
        }
        const bool bit = ((Body[static_cast<std::size_t>(BitCursorByte)] >> BitCursorBit) & 1u) != 0;
        if (++BitCursorBit == 8) {
            BitCursorBit = 0;
            ++BitCursorByte;
        }
        return bit;
    }

    // `width` (at most 64) bits; the i-th bit taken is bit i of the result.
    std::uint64_t TakeBits(unsigned width) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width && i < 64; ++i) {
            if (TakeBit()) value |= std::uint64_t{1} << i;
        }
        return value;
    }
};

}  // namespace melvane
