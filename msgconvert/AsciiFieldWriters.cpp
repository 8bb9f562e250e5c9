// The ASCII writer's field operations: one body field from Data into the line.
#include <charconv>
#include <cstring>

#include "msgconvert/BodyLayout.h"
#include "msgconvert/IOMessagetoASCII.h"
#include "msgconvert/IOMessagetoASCIIWalk.h"
#include "common/scaf/Scaf.h"
#include "database/MessageDef.h"
#include "database/translatetable.h"
#include "database/typetable.h"

namespace melvane {

// Only Other fields that are not bool can be printed in place. A Fixed spec on a float root gives
// Float32 or Float64, by root type. A Decimal or ZeroPaddedHex spec on an integer root gives
// Integer. Everything else is General.
ScalarForm IOMessagetoASCIIClass::ChooseScalarForm(PlanField &field) {
    if (field.Kind != FieldCode::Other || field.RootType == RootBool) return ScalarForm::General;
    const PrintSpec &spec = Plans.ResolveSpec(field);
    if (spec.Direct == DirectForm::Fixed && field.Root == RootKind::Float)
        return field.RootType == RootF32 ? ScalarForm::Float32 : ScalarForm::Float64;
    if ((spec.Direct == DirectForm::Decimal || spec.Direct == DirectForm::ZeroPaddedHex) &&
        (field.Root == RootKind::Signed || field.Root == RootKind::Unsigned))
        return ScalarForm::Integer;
    return ScalarForm::General;
}

// The printer is chosen once and cached in field.Printer (NotYet means not yet chosen). Each path
// appends the separator, sets Printed and advances Read by RootSize. The result is false when a
// range check fails, the print fails or the buffer overflowed.
bool IOMessagetoASCIIClass::WriteScalar(Walk &walk, PlanField &field) {
    TextBuffer &out = *walk.Out;
    const std::uint8_t *data = walk.Record->Data + walk.Read;
    const std::size_t size = field.RootSize;
    if (field.Printer == ScalarForm::NotYet) field.Printer = ChooseScalarForm(field);
    if (field.Printer != ScalarForm::General && walk.Read + size <= MaxMessageData)
        if (char *at = out.Reserve(DirectTextRoom + 1)) {
            // Printed in place with its separator, as the general way below prints it.
            std::size_t n;
            if (field.Printer == ScalarForm::Integer) {
                n = DirectIntegerChars(at, field.Spec, LoadInteger(data, size, field.Root == RootKind::Signed));
            } else if (field.Printer == ScalarForm::Float32) {
                float f;
                std::memcpy(&f, data, sizeof f);
                n = DirectFloatChars(at, field.Spec, f);
            } else {
                double d;
                std::memcpy(&d, data, sizeof d);
                n = DirectFloatChars(at, field.Spec, d);
            }
            // A zero n means the direct printer could not print the value, so control falls
            // through to the general path.
            if (n != 0) {
                at[n] = walk.Separator;
                out.Commit(n + 1);
                walk.Printed = true;
                walk.Read += size;
                return true;
            }
        }
    auto need = [&](std::size_t bytes) { return walk.Read + bytes <= MaxMessageData; };
    switch (field.Kind) {
    case FieldCode::LogName:
    case FieldCode::AnyLogName: {
        if (!need(4)) return false;
        const auto word = static_cast<std::uint32_t>(LoadInteger(data, 4, false));
        if (WriteLogName(walk.Record->MessageTypeByte, word, out) != ResultSuccess) return false;
        break;
    }
    case FieldCode::Milliseconds: {
        if (!need(4)) return false;
        PutSeconds(out, static_cast<std::uint32_t>(LoadInteger(data, 4, false)));
        break;
    }
    case FieldCode::SignedByte: {
        // The byte is printed as a signed value, -128..127; the reader also accepts 128..255 for
        // the same bytes.
        const int v = static_cast<std::int8_t>(data[0]);
        if (v < 0) {
            char text[8];
            text[0] = '-';
            // The minus sign and the magnitude are written separately. For -128, -v is 128 in int,
            // which does not overflow.
            const char *end = std::to_chars(text + 1, text + sizeof text, -v).ptr;
            out.Put(text, static_cast<std::size_t>(end - text));
        } else {
            PutDecimal(out, static_cast<std::uint32_t>(v));
        }
        break;
    }
    case FieldCode::CharAsInt:
    case FieldCode::UnsignedByte: PutDecimal(out, data[0]); break;
    case FieldCode::HexByte: PutHex(out, data[0], 2); break;
    case FieldCode::Float:
    case FieldCode::Double: {
        double value;
        if (field.Kind == FieldCode::Float) {
            if (!need(4)) return false;
            float f;
            std::memcpy(&f, data, sizeof f);
            value = f;
        } else {
            if (!need(8)) return false;
            std::memcpy(&value, data, sizeof value);
        }
        // Float and Double both go through PrintFloatRule with the field's Width and Precision; a
        // float is widened to double first.
        if (!PrintFloatRule(out, value, field.Width, field.Precision)) return false;
        break;
    }
    case FieldCode::Other:
        if (field.RootType == RootBool) {
            if (!need(4)) return false;
            out.Put(LoadInteger(data, 4, false) != 0 ? "TRUE" : "FALSE");
            break;
        } else {
            const PrintSpec &spec = Plans.ResolveSpec(field);
            const RootKind kind = field.Root;
            if (!need(size)) return false;
            if (spec.IsInteger() && (kind == RootKind::Signed || kind == RootKind::Unsigned)) {
                if (!PrintInteger(out, spec, LoadInteger(data, size, kind == RootKind::Signed))) return false;
            } else if (spec.IsFloat() && kind == RootKind::Float) {
                double value;
                if (field.RootType == RootF32) {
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
        break;
    }
    out.Put(walk.Separator);
    walk.Printed = true;
    walk.Read += size;
    return !out.Overflowed();
}

bool IOMessagetoASCIIClass::WriteEnum(Walk &walk, std::uint32_t enumId) {
    // Aligned to 4 like ParseEnum, so both sides agree on where each enumeration word lies.
    walk.Read = Align(walk.Read, 4);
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
    // An unknown value is printed as "ERROR" and counted in UnnamedEnumCount, and writing goes on.
    walk.Out->Put(name != nullptr ? name : "ERROR");
    walk.Out->Put(walk.Separator);
    walk.Printed = true;
    walk.Read += 4;
    return !walk.Out->Overflowed();
}

// The text runs to the first NUL within maximum, or to maximum when there is none. Read moves past
// the text only, not past the NUL or the rest of maximum. Every message except 579 is quoted.
bool IOMessagetoASCIIClass::WriteString(Walk &walk, std::size_t maximum) {
    TextBuffer &out = *walk.Out;
    const auto *text = walk.Record->Data + walk.Read;
    const void *nul = std::memchr(text, 0, maximum);
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(nul) - text) : maximum;
    const bool quoted = walk.Id != 579;
    if (quoted) out.Put('"');
    if (walk.Id == 877 || walk.Id == 879) {
        for (std::size_t i = 0; i < length; ++i) {
            // For 877 and 879, bytes of 0x80 and above become "\d" plus three digits; for example,
            // byte 200 becomes "\d200". ReplaceDecimalEscapes turns these back into bytes.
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

// Two lower-case hex digits per byte, high nibble first: 0xA5 becomes "a5". ParseHexBlock expects
// exactly this form.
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

// A backslash is doubled. Bytes outside the printable range are written as "\x" plus two hex
// digits. A blank stays a blank. ParseEscapedBytes reads this form back.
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
