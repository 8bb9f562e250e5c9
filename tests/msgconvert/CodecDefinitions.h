// Small hand-built definitions and frame builders shared by the codec tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "msgconvert/BinaryMessageHeader.h"
#include "msgconvert/CRC32.h"
#include "msgconvert/IOMessage.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane::test {

// Definition text of two enumerations, one class and a set of logs, each log exercising some
// feature of the format. Log 100 holds fields of many kinds, an array of four OBS entries and two
// trailing optional fields. Other logs carry a style, unsupported or crc line, an embedded message
// field, or optional fields with defaults. Callers may append more definitions to this text before
// parsing it, as the carrier fallback test does.
inline const char *CodecDefinitionText() {
    return R"(
enum 56 TIME_STATUS "GPS time status"
  20  UNKNOWN
  160 FINE
  180 FINESTEERING
enum 300 COLOUR "Test colours"
  0 RED
  1 GREEN
  5 BLUE
class OBS "One observation"
  field prn   u16 "%hu"
  field flag  u8  "%d"
  field spare u8  "%d"
  field psr   f64 "%.3lf"
log 100 ALLTYPES "Every kind of field"
  field a   u8    "%d"
  field n   i8    "%B"
  field b   u16   "%hu"
  field c   i16   "%hd"
  field d   u32   "%lu"
  field e   i32   "%ld"
  field f   hex32 "%08lx"
  field g   f32   "%.3f"
  field h   f64   "%.6lf"
  field i   bool  "%d"
  field j   enum COLOUR
  field k   char[8] "%s"
  field l   string[20]
  field m   u32   "%T"
  field o   u8    "%UB"
  field p   u8    "%XB"
  field q   u8    "%uc"
  field pad u8    "%d"
  field r   f32   "%8.3k"
  field s   f64   "%lk"
  field t   u16[3] "%hu"
  field u   i32[<=5] "%d"
  field v   u32   "%X"
  field w   u8[4] "%Z"
  field x   u8[3] "%P"
  array obs[4] OBS
  field y   u32   "%u" optional
  field z   enum COLOUR optional default 5
log 101 SHORTLOG "A log with a short header"
  style 5
  field count u32 "%lu"
log 102 UNSUPP "Defined, not supported"
  unsupported
  field v u32 "%lu"
log 26 LOGLIST "Definition checksum test"
  crc 0x1234
  field v u32 "%lu"
log 107 RTCMX "A correction carrier"
  field v u32 "%lu"
log 104 OUTER "Embeds a log"
  field v u32 "%lu"
  field inner message
log 105 NOTASCII "Not read from ASCII"
  style 3
  field v u32 "%lu"
log 877 ESCAPED "Escaped strings"
  field text string[16]
log 579 PLAIN "Strings without quotes"
  field text string[16]
  field n u32 "%lu"
log 110 EMPTY "No fields at all"
log 111 SENTENCE "Older sentence"
  style 1
  field v u32 "%lu"
log 112 OPTIONAL "Trailing optional fields"
  field a u32 "%lu"
  field b u32 "%lu" optional
  field c enum COLOUR optional default 1
  field d u32 "%lu" optional
log 113 OPTENUM "Optional enumeration before a number"
  field c enum COLOUR optional default 5
  field n u32 "%lu"
log 115 ONE "One field"
  field v u32 "%lu"
log 114 IDS "Log name fields"
  field id  u32 "%m"
  field n   u32 "%lu"
  field any u32 "%M"
)";
}

// Each call builds a new fixture from the definition text above.
inline std::unique_ptr<DefinitionsFixture> CodecDefinitions() {
    return DefinitionsFixture::FromText(CodecDefinitionText());
}

// Fields of the 28-byte long header, placed by LongFrame at fixed offsets. The sync bytes, header
// size and body length are not fields, because LongFrame writes or derives them. TimeStatus 180 is
// FINESTEERING in the TIME_STATUS enumeration.
struct LongHeaderFields {
    std::uint16_t Id = 0;
    std::uint8_t Type = 0;
    std::uint8_t Port = 0x20;
    std::uint16_t Sequence = 0;
    std::uint8_t Idle = 0;
    std::uint8_t TimeStatus = 180;
    std::uint16_t Week = 1687;
    std::uint32_t Milliseconds = 419192035;
    std::uint32_t ReceiverStatus = 0;
    std::uint16_t Reserved = 0;
    std::uint16_t Version = 0;
};

// A long-header frame around body, with its CRC (inverted for a nested frame).
inline std::vector<std::uint8_t> LongFrame(const LongHeaderFields &h, const std::vector<std::uint8_t> &body,
                                           bool nested = false) {
    // A 28-byte header, then the body, then a 4-byte CRC; an 8-byte body gives a 40-byte frame.
    std::vector<std::uint8_t> f(28 + body.size() + 4);
    f[0] = 0xAA;
    f[1] = 0x44;
    f[2] = 0x12;
    // Byte 3 holds the header size, so the body starts at offset 28.
    f[3] = 28;
    WriteU16(f.data() + 4, h.Id);
    f[6] = h.Type;
    f[7] = h.Port;
    // The body length is written from the body's size, so it always matches what follows.
    WriteU16(f.data() + 8, static_cast<std::uint32_t>(body.size()));
    WriteU16(f.data() + 10, h.Sequence);
    f[12] = h.Idle;
    f[13] = h.TimeStatus;
    WriteU16(f.data() + 14, h.Week);
    WriteU32(f.data() + 16, h.Milliseconds);
    WriteU32(f.data() + 20, h.ReceiverStatus);
    WriteU16(f.data() + 24, h.Reserved);
    WriteU16(f.data() + 26, h.Version);
    // The guard keeps memcpy from being handed the data pointer of an empty vector, which may be
    // null.
    if (!body.empty()) std::memcpy(f.data() + 28, body.data(), body.size());
    // The CRC covers the header and body, starting from 0, and is written right after the body.
    std::uint32_t crc = CRC32::CalculateBlockCRC32(28 + body.size(), 0, f.data());
    WriteU32(f.data() + 28 + body.size(), nested ? ~crc : crc);
    return f;
}

inline std::vector<std::uint8_t> ShortFrame(std::uint16_t id, std::uint16_t week, std::uint32_t ms,
                                            const std::vector<std::uint8_t> &body) {
    std::vector<std::uint8_t> f(12 + body.size() + 4);
    f[0] = 0xAA;
    f[1] = 0x44;
    f[2] = 0x13;
    // The length is a single byte cast from the body size, so callers keep bodies under 256 bytes
    // for it to match.
    f[3] = static_cast<std::uint8_t>(body.size());
    WriteU16(f.data() + 4, id);
    WriteU16(f.data() + 6, week);
    WriteU32(f.data() + 8, ms);
    if (!body.empty()) std::memcpy(f.data() + 12, body.data(), body.size());
    // As in LongFrame, the CRC covers header and body, but a short frame has no nested variant.
    WriteU32(f.data() + 12 + body.size(), CRC32::CalculateBlockCRC32(12 + body.size(), 0, f.data()));
    return f;
}

// Little-endian body bytes.
struct Body {
    std::vector<std::uint8_t> Bytes;
    // Keeps only the low eight bits of v.
    Body &U8(std::uint32_t v) {
        Bytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // Low byte first; U16(0x1234) appends 34 12.
    Body &U16(std::uint32_t v) { return U8(v).U8(v >> 8); }
    // Low half first, so U32(0x01020304) appends 04 03 02 01.
    Body &U32(std::uint32_t v) { return U16(v).U16(v >> 16); }
    // Appends the float's bit pattern, not a converted integer.
    Body &F32(float v) {
        std::uint32_t u;
        std::memcpy(&u, &v, 4);
        return U32(u);
    }
    Body &F64(double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        // The low 32 bits go first, so the eight bytes come out least significant first.
        return U32(static_cast<std::uint32_t>(u)).U32(static_cast<std::uint32_t>(u >> 32));
    }
    // Appends the characters with no terminator or padding.
    Body &Text(const std::string &s) {
        Bytes.insert(Bytes.end(), s.begin(), s.end());
        return *this;
    }
    Body &Pad(std::size_t multiple) {
        while (Bytes.size() % multiple != 0) Bytes.push_back(0);
        return *this;
    }
    Body &Raw(const std::vector<std::uint8_t> &b) {
        Bytes.insert(Bytes.end(), b.begin(), b.end());
        return *this;
    }
};

// A '#' or '%' line with its CRC (inverted when nested, and then without CR LF).
inline std::string AsciiLine(const std::string &content, char sync = '#', bool nested = false) {
    // The CRC covers only the content, not the sync character, the '*' or the digits.
    std::uint32_t crc = CRC32::CalculateBlockCRC32(content.size(), 0, content.data());
    if (nested) crc = ~crc;
    // Eight hex digits plus the terminator snprintf writes.
    char digits[9];
    // Lower-case and zero-padded, so a CRC of 0x1a becomes 0000001a.
    std::snprintf(digits, sizeof digits, "%08x", crc);
    // A nested line ends at its digits; a top-level line ends with CR LF.
    return std::string(1, sync) + content + "*" + digits + (nested ? "" : "\r\n");
}

inline std::unique_ptr<IOMessage> NewMessage() {
    auto m = std::make_unique<IOMessage>();
    // Cleared before use, so every field starts from the state ClearMessage sets.
    ClearMessage(*m);
    return m;
}

}  // namespace melvane::test
