// Frame builders and an independent frame scanner for the dispatcher, worker and
// end-to-end conversion tests. Nothing here uses the framer or the codecs, so the tests
// can hold the pipeline's results against counts made another way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace melvane::test::conversion {

using Bytes = std::vector<std::uint8_t>;

// CRC-32 of the receiver's frames (reflected, start 0, no final inversion), bit by bit.
inline std::uint32_t Crc32(const std::uint8_t *data, std::size_t length) {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

inline Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string ToText(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

inline Bytes Cat(Bytes first, const Bytes &second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Little-endian packer for frame bodies.
class Packer {
public:
    Packer &U8(unsigned v) { return Int(v, 1); }
    Packer &U16(unsigned v) { return Int(v, 2); }
    Packer &U32(std::uint32_t v) { return Int(v, 4); }
    Packer &F32(float v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return Int(bits, 4);
    }
    Packer &F64(double v) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        Int(static_cast<std::uint32_t>(bits), 4);
        return Int(static_cast<std::uint32_t>(bits >> 32), 4);
    }
    Packer &Raw(std::string_view text) {
        Out.insert(Out.end(), text.begin(), text.end());
        return *this;
    }
    Bytes Take() { return std::move(Out); }

private:
    Packer &Int(std::uint32_t v, int width) {
        for (int i = 0; i < width; ++i) Out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes Out;
};

struct FrameTime {
    unsigned Week = 1761;
    std::uint32_t Milliseconds = 324000000;
};

// Long-header binary frame (AA 44 12) with its CRC. typeByte 0x80 marks a response.
inline Bytes LongFrame(unsigned id, const Bytes &body, FrameTime time = {}, unsigned typeByte = 0,
                       unsigned port = 0x20) {
    Packer p;
    p.U8(0xAA).U8(0x44).U8(0x12).U8(28).U16(id).U8(typeByte).U8(port);
    p.U16(static_cast<unsigned>(body.size())).U16(0).U8(120).U8(180).U16(time.Week).U32(time.Milliseconds);
    p.U32(0).U16(0).U16(12345);
    Bytes frame = p.Take();
    frame.insert(frame.end(), body.begin(), body.end());
    const std::uint32_t crc = Crc32(frame.data(), frame.size());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return frame;
}

// Body of a BESTPOS (42) log.
inline Bytes BestPosBody(double latitude = 51.11636937989) {
    Packer p;
    p.U32(0).U32(16).F64(latitude).F64(-114.03825348307).F64(1064.5187).F32(-16.9f).U32(61);
    p.F32(1.696f).F32(1.361f).F32(3.236f).Raw(std::string_view("\0\0\0\0", 4)).F32(0).F32(0);
    for (unsigned v : {9u, 9u, 9u, 9u, 0u, 6u, 0u, 3u}) p.U8(v);
    return p.Take();
}

// Body of a TIME (101) log with the given UTC offset.
inline Bytes TimeBody(double utcOffset) {
    Packer p;
    p.U32(0).F64(1.2e-9).F64(3.5e-9).F64(utcOffset).U32(2013).U8(10).U8(9).U8(18).U8(0).U32(3000).U32(1);
    return p.Take();
}

// "#" line: the CRC covers what lies between "#" and "*".
inline std::string AsciiLog(const std::string &withoutCrc) {
    const std::string covered = withoutCrc.substr(1);
    char digits[16];
    std::snprintf(digits, sizeof digits, "*%08x",
                  static_cast<unsigned>(Crc32(reinterpret_cast<const std::uint8_t *>(covered.data()), covered.size())));
    return withoutCrc + digits + "\r\n";
}

inline std::string AsciiLog(const std::string &name, const std::string &body, FrameTime time = {}) {
    char header[160];
    std::snprintf(header, sizeof header, "#%s,COM1,0,60.0,FINESTEERING,%u,%.3f,00000000,0000,12345;", name.c_str(),
                  time.Week, time.Milliseconds / 1000.0);
    return AsciiLog(header + body);
}

inline const char *BestPosAsciiBody() {
    return "SOL_COMPUTED,SINGLE,51.11636938189,-114.03825348307,1064.5187,-16.9000,WGS84,1.6961,1.3606,3.2364,"
           "\"\",0.000,0.000,9,9,9,9,0,06,00,03";
}

// "$" sentence with its XOR checksum; a wrong checksum when spoil is set.
inline std::string Sentence(const std::string &withoutChecksum, bool spoil = false) {
    unsigned x = 0;
    for (std::size_t i = 1; i < withoutChecksum.size(); ++i) x ^= static_cast<unsigned char>(withoutChecksum[i]);
    if (spoil) x ^= 0x5A;
    char digits[8];
    std::snprintf(digits, sizeof digits, "*%02X\r\n", x & 0xFFu);
    return withoutChecksum + digits;
}

// ------------------------------------------------------------------ independent scanner

enum class FrameKind { Ascii, Sentence, Abbreviated, Binary, OlderBinary };

struct ScannedFrame {
    FrameKind Kind;
    std::size_t Offset;
    std::size_t Length;  // without the NUL the framer adds to text lines
};

struct ScanResult {
    std::vector<ScannedFrame> Frames;
    std::uint64_t UnknownBytes = 0;
    std::uint64_t CrcErrors = 0;
};

// Walks a whole source as the receiver's framing rules read it: at each position a frame
// is tried; a complete frame with a good check is taken whole; a bad check counts a CRC
// error; anything else, and a frame cut off by the end of the source, costs the one byte
// at that position, and the search goes on from the next byte.
inline ScanResult ScanSource(const Bytes &source) {
    constexpr std::size_t Limit = 46080;
    ScanResult result;
    const std::size_t n = source.size();
    const auto printable = [](std::uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c == '\r'; };
    const auto hex = [](std::uint8_t c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::size_t pos = 0;
    while (pos < n) {
        const std::uint8_t first = source[pos];
        enum class Outcome { Frame, BadCheck, Reject } outcome = Outcome::Reject;
        FrameKind kind = FrameKind::Ascii;
        std::size_t length = 0;
        if (first == '#' || first == '%' || first == '$' || first == '<' || first == '[') {
            const bool abbreviated = first == '<' || first == '[';
            std::size_t end = pos + 1;
            bool ended = false;
            while (end < n && end - pos < Limit) {
                const std::uint8_t c = source[end++];
                if (c == '\n' || (abbreviated && (c == '>' || c == ']'))) {
                    ended = true;
                    break;
                }
                if (!printable(c)) break;
            }
            if (ended) {
                length = end - pos;
                const std::uint8_t *line = source.data() + pos;
                if (abbreviated) {
                    kind = FrameKind::Abbreviated;
                    outcome = Outcome::Frame;
                } else if (first == '$') {
                    // "*", two hex digits, CR, LF; the XOR covers what lies between "$" and "*".
                    kind = FrameKind::Sentence;
                    bool good = length > 5 && line[length - 5] == '*' && hex(line[length - 4]) >= 0 &&
                                hex(line[length - 3]) >= 0;
                    if (good) {
                        unsigned x = 0;
                        for (std::size_t i = 1; i <= length - 6; ++i) x ^= line[i];
                        good = x == static_cast<unsigned>(hex(line[length - 4]) * 16 + hex(line[length - 3]));
                    }
                    outcome = good ? Outcome::Frame : Outcome::BadCheck;
                } else {
                    // "*", eight hex digits, CR, LF; the CRC covers what lies between "#" and "*".
                    kind = FrameKind::Ascii;
                    bool good = length > 11;
                    if (good) {
                        const std::size_t k = length - 11;
                        std::uint32_t stated = 0;
                        for (std::size_t i = k + 1; i <= k + 8; ++i) {
                            const int digit = hex(line[i]);
                            if (digit < 0) break;
                            stated = stated * 16 + static_cast<std::uint32_t>(digit);
                        }
                        good = Crc32(line + 1, k - 1) == stated;
                    }
                    outcome = good ? Outcome::Frame : Outcome::BadCheck;
                }
            }
        } else if (first == 0xAA && pos + 3 <= n && source[pos + 1] == 0x44 &&
                   (source[pos + 2] == 0x12 || source[pos + 2] == 0x13 || source[pos + 2] == 0x11)) {
            const std::uint8_t sync3 = source[pos + 2];
            const std::size_t header = sync3 == 0x12 ? 28 : 12;
            if (pos + header <= n) {
                const std::size_t u16At8 = source[pos + 8] + (std::size_t{source[pos + 9]} << 8);
                if (sync3 == 0x11) {
                    // Older generation: the whole frame's length as u32 at 8, and an XOR over
                    // the frame (its checksum byte included) that comes to zero.
                    const std::size_t total =
                        u16At8 + (std::size_t{source[pos + 10]} << 16) + (std::size_t{source[pos + 11]} << 24);
                    if (total >= 12 && total <= Limit && pos + total <= n) {
                        kind = FrameKind::OlderBinary;
                        length = total;
                        unsigned x = 0;
                        for (std::size_t i = 0; i < total; ++i) x ^= source[pos + i];
                        outcome = x == 0 ? Outcome::Frame : Outcome::BadCheck;
                    }
                } else {
                    // Header, body and CRC within the limit, and a CRC residue of zero.
                    const std::size_t total = sync3 == 0x12 ? 28 + u16At8 + 4 : 12 + std::size_t{source[pos + 3]} + 4;
                    if (total <= Limit && pos + total <= n) {
                        kind = FrameKind::Binary;
                        length = total;
                        outcome = Crc32(source.data() + pos, total) == 0 ? Outcome::Frame : Outcome::BadCheck;
                    }
                }
            }
        }
        switch (outcome) {
        case Outcome::Frame:
            result.Frames.push_back({kind, pos, length});
            pos += length;
            break;
        case Outcome::BadCheck: ++result.CrcErrors; [[fallthrough]];
        case Outcome::Reject:
            ++result.UnknownBytes;
            ++pos;
            break;
        }
    }
    return result;
}

}  // namespace melvane::test::conversion
