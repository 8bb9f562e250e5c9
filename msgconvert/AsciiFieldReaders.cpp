// The ASCII reader's field operations: one body field from the line into Data.
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "common/memfunc/Memfunc.h"
#include "msgconvert/ASCIItoIOMessage.h"
#include "msgconvert/ASCIItoIOMessageLine.h"
#include "msgconvert/FieldFormat.h"
#include "common/scaf/Scaf.h"
#include "database/MessageDef.h"
#include "msgconvert/BodyLayout.h"
#include "database/translatetable.h"
#include "database/typetable.h"

namespace melvane {
namespace {

// Matches only a's side case-insensitively: each character of a is upper-cased and compared with b
// as it stands, so b must already be upper case. "True" matches "TRUE", while "TRUEX" fails at the
// final check because the two strings end at different places.
bool EqualsIgnoringCase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (std::toupper(static_cast<unsigned char>(*a)) != *b) return false;
    return *a == *b;
}

// Replaces the decimal escapes of messages 877 and 879 in place; the new length.
std::size_t ReplaceDecimalEscapes(std::uint8_t *text, std::size_t length) {
    // The text is rewritten in place. This works because out never passes i, so each write lands
    // on bytes already read.
    std::size_t out = 0;
    for (std::size_t i = 0; i < length;) {
        // An escape is a backslash, then 'd', then decimal digits. Example: "x\d200y" (7 bytes)
        // becomes the 3 bytes 'x', 200, 'y', and the 4 freed bytes are zeroed.
        if (text[i] == '\\' && i + 1 < length && text[i + 1] == 'd') {
            std::size_t digits = 0;
            int value = 0;
            // At most three digits are read, so value is at most 999; only its low 8 bits are
            // stored.
            while (digits < 3 && i + 2 + digits < length && std::isdigit(text[i + 2 + digits])) {
                value = value * 10 + (text[i + 2 + digits] - '0');
                ++digits;
            }
            // Fewer than three digits count only at the very end of the text.
            if (digits == 3 || (digits > 0 && i + 2 + digits == length)) {
                // A value whose low byte is zero is dropped, so "\d000" or "\d256" removes the
                // escape entirely instead of putting a NUL into the string.
                if ((value & 0xFF) != 0) text[out++] = static_cast<std::uint8_t>(value & 0xFF);
                i += 2 + digits;
                continue;
            }
            // When the escape is not taken, only the backslash and 'd' are copied here; any digits
            // after them are then copied as plain text by the loop.
            text[out++] = text[i++];
            text[out++] = text[i++];
            continue;
        }
        text[out++] = text[i++];
    }
    // Zeroes the bytes freed by the shortening, so no part of the old tail remains after the new
    // end.
    std::memset(text + out, 0, length - out);
    return out;
}

}  // namespace

// Splits off the next field for the callers below, but never moves the cursor; each caller moves
// it to fieldEnd only after the field has parsed. On success fieldEnd points one past the field's
// terminating NUL.
int ASCIItoIOMessageClass::TakeField(Line &line, char *&field, char *&fieldEnd, int rule) {
    const int split = Separator.GetNextField(line.Form, &line.Cursor, &fieldEnd, line.End);
    // Only an array count may be read where the splitter reports the header end.
    if (split == SeparatorClass::HeaderEnd && rule != RuleCount) return ResultFailure;
    if (split == SeparatorClass::NoField) {
        if (line.Cursor >= line.End) return ResultLineEnded;
        const char c = *line.Cursor;
        const bool empty = c == '\0' || c == ' ' || c == ',';
        // For a scalar or a required enumeration, an empty field means the line has ended. An
        // optional enumeration or a count goes on and takes the rest of the text up to the limit
        // as its field.
        if (empty && (rule == RuleScalar || rule == RuleEnum)) return ResultLineEnded;
        // The field runs to the line end; its text must end there.
        const std::size_t room = static_cast<std::size_t>(line.End - line.Cursor) + 1;
        const void *nul = std::memchr(line.Cursor, '\0', room);
        if (nul == nullptr) return ResultFailure;
        fieldEnd = static_cast<char *>(const_cast<void *>(nul)) + 1;
    }
    field = line.Cursor;
    return ResultSuccess;
}

// Aligns Write for the field's root size, parses the text according to Kind, and stores the value
// at the aligned spot. Only on success does it move the cursor past the field and raise BodyEnd to
// at + size; on failure the cursor stays on the field.
int ASCIItoIOMessageClass::ParseScalar(Line &line, PlanField &field) {
    char *text = nullptr;
    char *fieldEnd = nullptr;
    const int taken = TakeField(line, text, fieldEnd, RuleScalar);
    if (taken != ResultSuccess) return taken;
    const std::size_t size = field.RootSize;
    line.Write = Align(line.Write, AlignStep(size, line.Id));
    const std::size_t at = line.Write;
    std::uint8_t *data = line.Record->Data + at;
    // Every store is checked against MaxMessageData from the aligned start, so a field near the
    // end of Data fails instead of overrunning.
    auto fits = [&](std::size_t bytes) { return at + bytes <= MaxMessageData; };
    // What may be written below, even when the text then turns out wrong.
    line.Touch(at + (size > 8 ? size : 8));
    // The splitter stops at the first NUL, so the field is its text up to fieldEnd - 1 (the
    // separator, now a NUL) less the NULs that replaced its trailing blanks: no strlen needed.
    std::size_t length = static_cast<std::size_t>(fieldEnd - 1 - text);
    while (length > 0 && text[length - 1] == '\0') --length;

    switch (field.Kind) {
    case FieldCode::LogName:
    case FieldCode::AnyLogName: {
        if (!fits(4)) return ResultFailure;
        // The text is upper-cased in place because ParseLogName looks names up in upper case.
        for (char *p = text; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        std::uint32_t word = 0;
        const int found = ParseLogName(text, word);
        // "%M" also takes logs that are flagged or not read from ASCII.
        if (found == ResultNotDefined || (field.Kind == FieldCode::LogName && found != ResultSuccess))
            return ResultFailure;
        StoreInteger(data, 4, word);
        break;
    }
    case FieldCode::Milliseconds: {
        std::uint32_t ms;
        if (!fits(4) || !SecondsTextToMilliseconds(text, length, ms)) return ResultFailure;
        StoreInteger(data, 4, ms);
        break;
    }
    case FieldCode::SignedByte: {
        std::int64_t v;
        // The range -128..255 admits both the signed form and the unsigned form of a byte; for
        // example, 200 and -56 store the same byte.
        if (!fits(1) || !ParseSignedText(text, -128, 255, v)) return ResultFailure;
        StoreInteger(data, 1, v);
        break;
    }
    case FieldCode::UnsignedByte:
    case FieldCode::CharAsInt: {
        std::uint64_t v;
        if (!fits(1) || !ParseUnsignedText(text, length, 10, 255, v)) return ResultFailure;
        data[0] = static_cast<std::uint8_t>(v);
        break;
    }
    case FieldCode::HexByte: {
        std::uint64_t v;
        // At most two hex digits are allowed, so "0FF" fails even though its value fits in a byte.
        if (!fits(1) || length > 2 || !ParseUnsignedText(text, length, 16, 255, v)) return ResultFailure;
        data[0] = static_cast<std::uint8_t>(v);
        break;
    }
    case FieldCode::Float: {
        double v;
        // A value larger in magnitude than FLT_MAX fails instead of being stored as an infinity.
        if (!fits(4) || !ParseDoubleText(text, length, v) || std::fabs(v) > FLT_MAX) return ResultFailure;
        const float f = static_cast<float>(v);
        std::memcpy(data, &f, sizeof f);
        break;
    }
    case FieldCode::Double: {
        double v;
        if (!fits(8) || !ParseDoubleText(text, length, v)) return ResultFailure;
        std::memcpy(data, &v, sizeof v);
        break;
    }
    case FieldCode::Other:
        if (field.RootType == RootBool) {
            if (!fits(4)) return ResultFailure;
            if (EqualsIgnoringCase(text, "TRUE"))
                StoreInteger(data, 4, 1);
            else if (EqualsIgnoringCase(text, "FALSE"))
                StoreInteger(data, 4, 0);
            else
                return ResultFailure;
        } else {
            const PrintSpec &spec = Plans.ResolveSpec(field);
            const RootKind kind = field.Root;
            if (!fits(size)) return ResultFailure;
            // Integers are scanned with the field's own print spec, the same spec the writer uses
            // for the field.
            if (spec.IsInteger() && (kind == RootKind::Signed || kind == RootKind::Unsigned)) {
                std::int64_t v;
                if (!ScanInteger(text, length, spec, v)) return ResultFailure;
                StoreInteger(data, size, v);
                // Only values the field can hold and the writer prints back the same are taken.
                const std::int64_t back = LoadInteger(data, size, kind == RootKind::Signed);
                if (CutToConversion(spec, back) != v) return ResultFailure;
            } else if (spec.IsFloat() && kind == RootKind::Float) {
                double v;
                if (!ScanFloat(text, length, spec, v)) return ResultFailure;
                if (field.RootType == RootF32) {
                    if (std::fabs(v) > FLT_MAX) return ResultFailure;
                    const float f = static_cast<float>(v);
                    std::memcpy(data, &f, sizeof f);
                } else {
                    std::memcpy(data, &v, sizeof v);
                }
            } else {
                ScafAbort(__FILE__, __LINE__);  // a format that does not fit the field's type
            }
        }
        break;
    }
    // The cursor moves past the field only here, after the value has been stored.
    line.Cursor = fieldEnd;
    line.RaiseBodyEnd(at + size);
    return ResultSuccess;
}

// Reads an enumeration name and stores its value as a 4-byte word at the next 4-aligned position,
// the same position WriteEnum reads from.
int ASCIItoIOMessageClass::ParseEnum(Line &line, std::uint32_t enumId, const TranslateRecord &rec) {
    const bool optional = MessageDef::IsParameterOptional(line.CurrentParameter);
    char *field = nullptr;
    char *fieldEnd = nullptr;
    const int taken = TakeField(line, field, fieldEnd, optional ? RuleOptionalEnum : RuleEnum);
    if (taken != ResultSuccess) return taken;
    // strlen is valid here because the splitter leaves a NUL at the end of the field.
    const std::size_t length = std::strlen(field);
    // Names of 100 characters or more fail. The loop below copies the NUL as well (i <= length),
    // which needs length + 1 bytes of the 100.
    if (length >= 100) return ResultFailure;
    char upper[100];
    for (std::size_t i = 0; i <= length; ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(field[i])));
    const std::size_t at = Align(line.Write, 4);
    if (at + 4 > MaxMessageData) return ResultFailure;
    line.Write = at;
    std::uint32_t value = 0;
    if (FindEnumValue(enumId, upper, value)) {
        StoreInteger(line.Record->Data + at, 4, value);
        line.Cursor = fieldEnd;
    } else if (optional) {
        // Not this parameter's text: take the default and leave the text to the next one.
        StoreInteger(line.Record->Data + at, 4, static_cast<std::int64_t>(rec.DefaultValue));
        // Puts the separator back where the splitter had placed a NUL, and leaves the cursor
        // unmoved, so the next parameter's TakeField sees the same text again. This is done only
        // when that separator lies before the limit.
        if (fieldEnd - 1 < line.End) fieldEnd[-1] = ',';
    } else {
        return ResultFailure;
    }
    // BodyEnd is raised whether the value was found or the default was used.
    line.RaiseBodyEnd(at + 4);
    return ResultSuccess;
}

// A fixed array takes ArraySize and reads nothing from the line. A variable array reads a decimal
// count bounded by ArraySize; for example, with ArraySize 8, the text "9" fails.
int ASCIItoIOMessageClass::ReadArrayCount(Line &line, const TranslateRecord &rec, std::uint32_t &count) {
    if (rec.ElementType == ElementFixedArray) {
        count = rec.ArraySize;
        return ResultSuccess;
    }
    char *field = nullptr;
    char *fieldEnd = nullptr;
    const int taken = TakeField(line, field, fieldEnd, RuleCount);
    if (taken != ResultSuccess) return taken;
    std::uint64_t v;
    if (!ParseUnsignedText(field, 10, rec.ArraySize, v)) return ResultFailure;
    count = static_cast<std::uint32_t>(v);
    line.Cursor = fieldEnd;
    return ResultSuccess;
}

// Looks ahead without moving the cursor and reports the text's length, so the caller can size the
// string before ParseString copies it. Both `"AB C",` and `AB C,` measure 4.
int ASCIItoIOMessageClass::MeasureString(Line &line, std::size_t maximum, std::size_t &length) {
    char *p = line.Cursor;
    while (p < line.End && (*p == ' ' || *p == ',')) ++p;
    if (p >= line.End) return ResultLineEnded;
    std::size_t n = 0;
    if (*p == '"') {
        char *q = p + 1;
        for (; q < line.End && *q != '"'; ++q)
            if (*q == '\r' || *q == '\n') return ResultFailure;
        // A quoted string with no closing quote before the limit counts as the line ending, not as
        // a failure.
        if (q >= line.End) return ResultLineEnded;
        n = static_cast<std::size_t>(q - (p + 1));
    } else {
        while (p < line.End && (*p == '\r' || *p == '\n' || *p == ',' || *p == ' ' || *p == '\0')) ++p;
        char *q = p;
        // The limit itself ends the text: it is the checksum marker or the line end.
        for (; q < line.End; ++q) {
            const char c = *q;
            // A blank does not end it, in an abbreviated line either: text with blanks is
            // a string's whole field up to the next comma.
            if (c == '\0' || c == '\n' || c == '\r' || c == '*' || c == ',') break;
            if (c == '"') return ResultFailure;
        }
        n = static_cast<std::size_t>(q - p);
    }
    // Text longer than maximum fails rather than being cut short.
    if (n > maximum) return ResultFailure;
    length = n;
    return ResultSuccess;
}

// Copies count characters from the cursor to Write with no alignment. Write itself does not move;
// only the cursor and BodyEnd do.
int ASCIItoIOMessageClass::ParseString(Line &line, std::size_t count, bool terminate, std::size_t room) {
    while (line.Cursor < line.End && (*line.Cursor == ' ' || *line.Cursor == ',')) ++line.Cursor;
    if (line.Cursor + count > line.End) return ResultLineEnded;
    const bool quoted = *line.Cursor == '"';
    if (quoted) ++line.Cursor;
    if (line.Cursor + count > line.End) return ResultLineEnded;
    std::size_t copied = count;
    if (quoted && count > 0 && line.Cursor[count] != '"') copied = count - 1;
    const std::size_t at = line.Write;
    // The whole room must fit inside MaxMessageData, even when the text is shorter than room.
    if (copied > room || at + room > MaxMessageData) return ResultFailure;
    line.Touch(at + copied + 1);
    std::uint8_t *data = line.Record->Data + at;
    std::memcpy(data, line.Cursor, copied);
    // A NUL is written only when room is left after the text, so a string that fills room exactly
    // has no terminator.
    if (terminate && copied < room) data[copied] = 0;
    line.Cursor += count;
    if (quoted) {
        if (*line.Cursor != '"') return ResultFailure;
        // Steps over the closing quote and the one separator after it.
        line.Cursor += 2;
        // Only messages 877 and 879 decode \dNNN escapes. This matches WriteString, which writes
        // bytes of 0x80 and above in that form for the same ids.
        if ((line.Id == 877 || line.Id == 879) && copied > 0) ReplaceDecimalEscapes(data, copied);
    } else {
        const char c = *line.Cursor;
        // Unquoted text must be followed by a separator, the checksum marker or the line end; any
        // other character means the text ran on past count.
        if (!(c == ' ' || c == ',' || c == '*' || c == '\0' || c == '\r' || c == '\t')) return ResultFailure;
    }
    line.RaiseBodyEnd(at + (terminate && copied < room ? copied + 1 : copied));
    return ResultSuccess;
}

// The field must hold exactly two hex digits per byte; for example, a count of 3 needs 6
// characters. The bytes go to destination, and Write and BodyEnd are left unchanged.
int ASCIItoIOMessageClass::ParseHexBlock(Line &line, std::size_t count, std::uint8_t *destination, std::size_t room) {
    char *field = nullptr;
    char *fieldEnd = nullptr;
    const int taken = TakeField(line, field, fieldEnd, RuleScalar);
    if (taken != ResultSuccess) return taken;
    if (count > room || std::strlen(field) != 2 * count) return ResultFailure;
    if (!HexStringToBytes(field, 2 * count, destination)) return ResultFailure;
    line.Cursor = fieldEnd;
    return ResultSuccess;
}

// Reads count bytes in the form WriteEscapedBytes writes them. A plain character is one byte, a
// doubled backslash is one backslash, and a backslash followed by one character and two hex digits
// is one byte. For example, "\x1f" gives 0x1F.
int ASCIItoIOMessageClass::ParseEscapedBytes(Line &line, std::size_t count) {
    std::uint8_t *data = line.Record->Data + line.Write;
    char *p = line.Cursor;
    for (std::size_t k = 0; k < count; ++k) {
        if (p >= line.End) return ResultLineEnded;
        if (*p != '\\') {
            data[k] = static_cast<std::uint8_t>(*p++);
            continue;
        }
        if (p + 1 < line.End && p[1] == '\\') {
            data[k] = '\\';
            p += 2;
            continue;
        }
        // All four characters of an escape must lie before the limit, or the line has ended.
        if (p + 3 >= line.End) return ResultLineEnded;
        if (!HexStringToBytes(p + 2, 2, data + k)) return ResultFailure;
        p += 4;
    }
    line.Cursor = p;
    return ResultSuccess;
}

}  // namespace melvane
