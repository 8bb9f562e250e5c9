// The ASCII writer's field operations: one body field from Data into the line.
#include <cstring>

#include "common/msgconvert/IOMessagetoASCII.h"
#include "common/msgconvert/IOMessagetoASCIIWalk.h"
#include "common/scaf/Scaf.h"
#include "database/MessageDef.h"
#include "database/translatetable.h"
#include "database/typetable.h"

namespace melvane {

// Writes one scalar field at walk.Read according to its conversion code. The special codes tested
// first win over the root type, and any other field is printed through the record's ConvertString.
// Returns false when a read would run past MaxMessageData, a printer fails or the line overflows.
// On success the separator follows the value and Read advances by size, so size must be the
// field's width in Data even for codes that read a fixed number of bytes.
bool IOMessagetoASCIIClass::WriteScalar(Walk &walk, const char *code, std::uint32_t rootType, std::size_t size,
                                        const TranslateRecord &rec) {
    TextBuffer &out = *walk.Out;
    const std::uint8_t *data = walk.Record->Data + walk.Read;
    auto need = [&](std::size_t bytes) { return walk.Read + bytes <= MaxMessageData; };
    if (std::strcmp(code, "%m") == 0 || std::strcmp(code, "%M") == 0) {
        if (!need(4)) return false;
        const auto word = static_cast<std::uint32_t>(LoadInteger(data, 4, false));
        if (WriteLogName(walk.Record->MessageTypeByte, word, out) != ResultSuccess) return false;
    } else if (std::strcmp(code, "%T") == 0) {
        if (!need(4)) return false;
        const auto ms = static_cast<std::uint32_t>(LoadInteger(data, 4, false));
        // Milliseconds are printed as seconds with three decimals, e.g. 12345 becomes "12.345".
        out.Printf("%u.%03u", ms / 1000u, ms % 1000u);
    } else if (std::strcmp(code, "%B") == 0) {
        out.Printf("%d", static_cast<int>(static_cast<std::int8_t>(data[0])));
    } else if (std::strcmp(code, "%uc") == 0) {
        out.Printf("%d", static_cast<int>(data[0]));
    } else if (std::strcmp(code, "%UB") == 0) {
        out.Printf("%u", static_cast<unsigned>(data[0]));
    } else if (std::strcmp(code, "%XB") == 0) {
        out.Printf("%02x", static_cast<unsigned>(data[0]));
    } else if (std::strcmp(code, "%k") == 0 || std::strcmp(code, "%lk") == 0) {
        int width, precision;
        GetWidthPrecision(rec.ConvertString, width, precision);
        double value;
        // "%k" reads a 4-byte float and "%lk" an 8-byte double, and both go through the width and
        // precision rule rather than a printf format.
        if (code[1] == 'k') {
            if (!need(4)) return false;
            float f;
            std::memcpy(&f, data, sizeof f);
            value = f;
        } else {
            if (!need(8)) return false;
            std::memcpy(&value, data, sizeof value);
        }
        if (!PrintFloatRule(out, value, width, precision)) return false;
    } else if (rootType == RootBool) {
        if (!need(4)) return false;
        out.Put(LoadInteger(data, 4, false) != 0 ? "TRUE" : "FALSE");
    } else {
        PrintSpec spec;
        // A ConvertString that does not parse aborts instead of failing the line.
        if (!ParsePrintSpec(rec.ConvertString, spec)) ScafAbort(__FILE__, __LINE__);
        // A conversion 'i' followed by a literal 'd' becomes a 'd' conversion before printing.
        FixIntegerCode(spec);
        const RootKind kind = GetRootKind(rootType);
        if (!need(size)) return false;
        // Integer conversions accept only signed or unsigned roots, sign-extended only when
        // signed, and floating conversions accept only float roots.
        if (spec.IsInteger() && (kind == RootKind::Signed || kind == RootKind::Unsigned)) {
            if (!PrintInteger(out, spec, LoadInteger(data, size, kind == RootKind::Signed))) return false;
        } else if (spec.IsFloat() && kind == RootKind::Float) {
            double value;
            if (rootType == RootF32) {
                float f;
                std::memcpy(&f, data, sizeof f);
                value = f;
            } else {
                std::memcpy(&value, data, sizeof value);
            }
            if (!PrintFloat(out, spec, value)) return false;
        } else {
            ScafAbort(__FILE__, __LINE__);  // a format that does not fit the field's type
        }
    }
    out.Put(walk.Separator);
    walk.Printed = true;
    walk.Read += size;
    return !out.Overflowed();
}

// Enumeration values occupy 4 bytes aligned to a multiple of 4 from the start of Data, e.g. Read 6
// rounds to 8 and ends at 12. A value with no name prints "ERROR" and is counted rather than
// failing the line.
bool IOMessagetoASCIIClass::WriteEnum(Walk &walk, std::uint32_t enumId) {
    walk.Read = (walk.Read + 3) / 4 * 4;
    if (walk.Read + 4 > MaxMessageData) return false;
    const auto value = static_cast<std::uint32_t>(LoadInteger(walk.Record->Data + walk.Read, 4, false));
    // The store keeps 16-bit values: a wider value (some receivers number component types
    // so) is named by its low 16 bits, as the receiver prints it, and never reaches into the
    // enumeration id.
    const char *name = EnumWordToName((enumId << 16) | (value & 0xFFFFu));
    if (name == nullptr)
        ++UnnamedEnumCount;
    else if (value > 0xFFFFu)
        ++TruncatedEnumCount;
    walk.Out->Put(name != nullptr ? name : "ERROR");
    walk.Out->Put(walk.Separator);
    walk.Printed = true;
    walk.Read += 4;
    return !walk.Out->Overflowed();
}

// A string field ends at its first NUL or after maximum bytes, and Read advances by the text
// length only, e.g. "AB\0" in an 8-byte field moves Read by 2.
bool IOMessagetoASCIIClass::WriteString(Walk &walk, std::size_t maximum) {
    TextBuffer &out = *walk.Out;
    const auto *text = walk.Record->Data + walk.Read;
    const void *nul = std::memchr(text, 0, maximum);
    const std::size_t length = nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(nul) - text) : maximum;
    // Id 579 is printed without quotes. Ids 877 and 879 print each byte of 0x80 or above as a
    // backslash, 'd' and three decimal digits, e.g. 0xE9 becomes "\d233". All other ids copy the
    // bytes as they are.
    const bool quoted = walk.Id != 579;
    if (quoted) out.Put('"');
    if (walk.Id == 877 || walk.Id == 879) {
        for (std::size_t i = 0; i < length; ++i) {
            if (text[i] < 0x80)
                out.Put(static_cast<char>(text[i]));
            else
                out.Printf("\\d%03u", static_cast<unsigned>(text[i]));
        }
    } else {
        out.Put(reinterpret_cast<const char *>(text), length);
    }
    if (quoted) out.Put('"');
    out.Put(walk.Separator);
    walk.Printed = true;
    walk.Read += length;
    return !out.Overflowed();
}

// Each byte becomes two lower-case hexadecimal digits, high nibble first, with nothing between
// bytes, e.g. 0x1F 0xA0 gives "1fa0".
bool IOMessagetoASCIIClass::WriteHexBlock(Walk &walk, std::size_t count) {
    static const char Digits[] = "0123456789abcdef";
    TextBuffer &out = *walk.Out;
    const std::uint8_t *bytes = walk.Record->Data + walk.Read;
    for (std::size_t i = 0; i < count; ++i) {
        out.Put(Digits[bytes[i] >> 4]);
        out.Put(Digits[bytes[i] & 0xF]);
    }
    out.Put(walk.Separator);
    walk.Printed = true;
    walk.Read += count;
    return !out.Overflowed();
}

// Bytes from '!' to '~' and the blank are copied, and a backslash is doubled. Every other byte
// becomes "\x" and two lower-case digits, e.g. a tab prints "\x09", so a single backslash in the
// output always starts an escape.
bool IOMessagetoASCIIClass::WriteEscapedBytes(Walk &walk, std::size_t count) {
    TextBuffer &out = *walk.Out;
    const std::uint8_t *bytes = walk.Record->Data + walk.Read;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (b == '\\')
            out.Put("\\\\");
        else if ((b < 0x21 || b > 0x7E) && b != ' ')
            out.Printf("\\x%02x", static_cast<unsigned>(b));
        else
            out.Put(static_cast<char>(b));
    }
    out.Put(walk.Separator);
    walk.Printed = true;
    walk.Read += count;
    return !out.Overflowed();
}

}  // namespace melvane
