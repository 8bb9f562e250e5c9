// Frame builders and an event recorder shared by the framer tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/Gpsparser.h"

namespace melvane::test {

using Bytes = std::vector<std::uint8_t>;

// Bit by bit, so the tests do not share the framer's table.
inline std::uint32_t BitwiseCrc32(const std::uint8_t *data, std::size_t n) {
    // Starts from 0 with no final inversion. Each byte is folded in low bit first by eight right
    // shifts.
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}
inline std::uint32_t BitwiseCrc32(const Bytes &b) { return BitwiseCrc32(b.data(), b.size()); }

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Little-endian: PutLE(b, 4, 0x1234, 2) sets b[4] = 0x34 and b[5] = 0x12. The bytes up to offset +
// width must already exist.
inline void PutLE(Bytes &b, std::size_t offset, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        b[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The CRC covers every byte of the frame so far, header and body alike, and is appended low byte
// first.
inline void AppendCrc(Bytes &frame) {
    const std::uint32_t crc = BitwiseCrc32(frame);
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

// Long header, sync AA 44 12; bodyLength may differ from body.size() to fake a header.
inline Bytes LongFrame(std::uint16_t id, const Bytes &body, bool withCrc = true) {
    // 28-byte header, then the body; the CRC, when asked for, is appended after both.
    Bytes f(28 + body.size(), 0);
    // Byte 3 holds the header length.
    f[0] = 0xAA, f[1] = 0x44, f[2] = 0x12, f[3] = 28;
    PutLE(f, 4, id, 2);
    f[7] = 0x20;  // COM1
    PutLE(f, 8, static_cast<std::uint32_t>(body.size()), 2);
    // Fixed week and millisecond values, so frames built twice from the same input compare equal.
    PutLE(f, 14, 1765, 2);       // week
    PutLE(f, 16, 302400000, 4);  // milliseconds
    std::copy(body.begin(), body.end(), f.begin() + 28);
    if (withCrc) AppendCrc(f);
    return f;
}

// Body length goes into byte 3 alone, so only bodies up to 255 bytes are described correctly.
inline Bytes ShortFrame(std::uint16_t id, const Bytes &body) {
    Bytes f(12 + body.size(), 0);
    f[0] = 0xAA, f[1] = 0x44, f[2] = 0x13;
    f[3] = static_cast<std::uint8_t>(body.size());
    PutLE(f, 4, id, 2);
    PutLE(f, 6, 1765, 2);
    PutLE(f, 8, 302400000, 4);
    std::copy(body.begin(), body.end(), f.begin() + 12);
    AppendCrc(f);
    return f;
}

// Older generation, sync AA 44 11: XOR checksum in byte 3, u32 frame length at 8, no CRC.
inline Bytes OlderFrame(std::uint32_t id, const Bytes &body) {
    Bytes f(12 + body.size(), 0);
    f[0] = 0xAA, f[1] = 0x44, f[2] = 0x11;
    PutLE(f, 4, id, 4);
    // This length counts the whole frame, the 12 header bytes included.
    PutLE(f, 8, static_cast<std::uint32_t>(12 + body.size()), 4);
    std::copy(body.begin(), body.end(), f.begin() + 12);
    // Byte 3 is still 0 while the XOR runs, so storing the result there makes the XOR over the
    // finished frame 0.
    std::uint8_t x = 0;
    for (auto b : f) x ^= b;
    f[3] = x;
    return f;
}

// "#"/"%" line: the CRC covers what lies between the sync character and the "*".
inline std::string AsciiLog(const std::string &withoutCrc, const char *ending = "\r\n") {
    // Drops the sync character; the CRC covers the rest of the text, which ends just before the
    // appended "*".
    const std::string covered = withoutCrc.substr(1);
    char digits[16];
    // Eight lowercase hex digits with leading zeros: a CRC of 0x1a2b becomes "*00001a2b".
    std::snprintf(
        digits, sizeof digits, "*%08x",
        static_cast<unsigned>(BitwiseCrc32(reinterpret_cast<const std::uint8_t *>(covered.data()), covered.size())));
    return withoutCrc + digits + ending;
}

// XOR of every character after the first, written as two uppercase hex digits with CRLF: "$A"
// gives 0x41, so "$A*41\r\n".
inline std::string Sentence(const std::string &withoutChecksum) {
    std::uint8_t x = 0;
    for (std::size_t i = 1; i < withoutChecksum.size(); ++i) x ^= static_cast<std::uint8_t>(withoutChecksum[i]);
    char digits[8];
    std::snprintf(digits, sizeof digits, "*%02X\r\n", static_cast<unsigned>(x));
    return withoutChecksum + digits;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One kind per parser event, plus CRCError, which carries no bytes.
enum class Kind { Vorn4Ascii, Vorn3Ascii, Abbreviated, Vorn4Binary, Vorn3Binary, Unknown, CRCError };

inline const char *KindName(Kind k) {
    switch (k) {
    case Kind::Vorn4Ascii: return "Vorn4Ascii";
    case Kind::Vorn3Ascii: return "Vorn3Ascii";
    case Kind::Abbreviated: return "Abbreviated";
    case Kind::Vorn4Binary: return "Vorn4Binary";
    case Kind::Vorn3Binary: return "Vorn3Binary";
    case Kind::Unknown: return "Unknown";
    case Kind::CRCError: return "CRCError";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

struct Event {
    Kind What;
    Bytes Data;
    bool operator==(const Event &) const = default;
};

// Lets gtest print events on failure: kind, size, and at most 24 bytes, with bytes outside
// printable ASCII shown as \xNN and "..." when cut.
inline std::ostream &operator<<(std::ostream &os, const Event &e) {
    os << KindName(e.What) << "[" << e.Data.size() << "]";
    const std::size_t shown = std::min<std::size_t>(e.Data.size(), 24);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto c = e.Data[i];
        if (c >= 0x20 && c < 0x7F) {
            os << static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
            os << hex;
        }
    }
    if (shown < e.Data.size()) os << "...";
    return os;
}

// Wires every event of a parser (the framer or the reference framer) to one list.
struct Recorder {
    std::vector<Event> Events;

    // A template, so the framer and the reference framer can both be wired. Each callback moves
    // its data into a new Event.
    template <class Framer>
    void Attach(Framer &parser) {
        auto record = [this](Kind k) {
            return [this, k](Framer &, std::vector<std::uint8_t> data) { Events.push_back({k, std::move(data)}); };
        };
        parser.OnVorn4AsciiData = record(Kind::Vorn4Ascii);
        parser.OnVorn3AsciiData = record(Kind::Vorn3Ascii);
        parser.OnAbbreviatedData = record(Kind::Abbreviated);
        parser.OnVorn4BinaryData = record(Kind::Vorn4Binary);
        parser.OnVorn3BinaryData = record(Kind::Vorn3Binary);
        parser.OnUnknownData = record(Kind::Unknown);
        parser.OnCRCError = [this](Framer &) { Events.push_back({Kind::CRCError, {}}); };
    }

    std::size_t Count(Kind k) const {
        return static_cast<std::size_t>(
            std::count_if(Events.begin(), Events.end(), [k](const Event &e) { return e.What == k; }));
    }

    // Every byte an event carried, in order, text lines without their NUL.
    Bytes Concatenated() const {
        Bytes out;
        for (const auto &e : Events) {
            // An empty text event subtracts nothing, so end() is never moved before begin().
            const bool text = e.What == Kind::Vorn4Ascii || e.What == Kind::Vorn3Ascii || e.What == Kind::Abbreviated;
            out.insert(out.end(), e.Data.begin(), e.Data.end() - (text && !e.Data.empty() ? 1 : 0));
        }
        return out;
    }
};

// Feeds data in blocks of the given size (0: all at once).
inline void Feed(TGPSParser &parser, const Bytes &data, std::size_t blockSize) {
    // 0 means one call with everything. max with 1 keeps the loop step nonzero even for empty
    // data.
    if (blockSize == 0) blockSize = std::max<std::size_t>(data.size(), 1);
    static const std::uint8_t empty = 0;
    // Empty data still makes one Parse call with length 0 and a valid pointer.
    if (data.empty()) parser.Parse(&empty, 0);
    // The last block may be shorter: 10 bytes in blocks of 4 are parsed as 4, 4 and 2.
    for (std::size_t pos = 0; pos < data.size(); pos += blockSize)
        parser.Parse(data.data() + pos, std::min(blockSize, data.size() - pos));
}

}  // namespace melvane::test
