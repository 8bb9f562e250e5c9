// Builders shared by the correction-frame tests: bit fields written independently of the
// codecs, carrier logs around frames, and fields of decoded records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "msgconvert/IOMessage.h"
#include "tests/msgconvert/CodecDefinitions.h"

namespace melvane::test {

// Appends bit fields to a byte string, most significant bit first, or least significant bit
// first within each byte.
class BitWriter {
public:
    explicit BitWriter(bool lsbFirst = false) : LsbFirst(lsbFirst) {}
    BitWriter &Put(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            const int shift = LsbFirst ? i : width - 1 - i;
            PutBit(static_cast<unsigned>((value >> shift) & 1u));
        }
        return *this;
    }
    BitWriter &Signed(std::int64_t value, int width) { return Put(static_cast<std::uint64_t>(value), width); }
    BitWriter &Bytes(const std::vector<std::uint8_t> &bytes) {
        for (std::uint8_t b : bytes) Put(b, 8);
        return *this;
    }
    // Zero bits up to the next whole byte.
    BitWriter &Pad() {
        while (Bits % 8 != 0) PutBit(0);
        return *this;
    }
    std::size_t BitCount() const { return Bits; }
    const std::vector<std::uint8_t> &Data() const { return Out; }

private:
    void PutBit(unsigned bit) {
        if (Bits % 8 == 0) Out.push_back(0);
        const unsigned position = LsbFirst ? Bits % 8 : 7 - Bits % 8;
        if (bit) Out.back() = static_cast<std::uint8_t>(Out.back() | (1u << position));
        ++Bits;
    }
    bool LsbFirst;
    std::vector<std::uint8_t> Out;
    std::size_t Bits = 0;
};

// Two upper-case hexadecimal digits per byte.
inline std::string Hex(const std::vector<std::uint8_t> &bytes) {
    std::string text;
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        text += digits;
    }
    return text;
}

// A carrier log around a frame: a long binary frame, and a '#' line with the frame as
// hexadecimal text.
inline std::vector<std::uint8_t> BinaryCarrier(std::uint16_t id, const std::vector<std::uint8_t> &frame) {
    LongHeaderFields h;
    h.Id = id;
    return LongFrame(h, frame);
}

inline std::string AsciiCarrier(const std::string &name, const std::vector<std::uint8_t> &frame) {
    return AsciiLine(name + "A,COM1,0,0.0,FINESTEERING,1687,419192.035,00000000,0000,0;" + Hex(frame));
}

inline std::uint32_t U32At(const IOMessage &m, std::size_t offset) { return ReadU32(m.Data + offset); }
inline std::int32_t I32At(const IOMessage &m, std::size_t offset) { return static_cast<std::int32_t>(ReadU32(m.Data + offset)); }
inline double F64At(const IOMessage &m, std::size_t offset) {
    double v;
    std::memcpy(&v, m.Data + offset, sizeof v);
    return v;
}
inline void PutU32(IOMessage &m, std::size_t offset, std::uint32_t v) { WriteU32(m.Data + offset, v); }
inline void PutF64(IOMessage &m, std::size_t offset, double v) { std::memcpy(m.Data + offset, &v, sizeof v); }

}  // namespace melvane::test
