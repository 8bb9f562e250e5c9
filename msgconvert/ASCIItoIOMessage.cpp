/*
 * Turns one text log line into an IOMessage record, either the '#'/'%' form with a trailing CRC or
 * the abbreviated form, whose abbreviated replies arrive as several lines that are joined first.
 * Convert and ConvertAbbreviatedReply copy the text into the shared Buffer and hand it to
 * ConvertText. ConvertText strips the prompt and port prefix, checks the checksum, reads the name
 * and header, then fills Data either through a correction decoder or through a parameter walk over
 * the message's plan. The walk can recurse into class fields and, once per line, into a message
 * embedded in the body, which ConvertText converts into a static scratch record while Nested is 1.
 * Format, Nested, SuffixOne, DefaultPort, Buffer and the counters are shared across these calls.
 */
#include "msgconvert/ASCIItoIOMessage.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include "common/memfunc/Memfunc.h"
#include "msgconvert/BodyLayout.h"
#include "msgconvert/ASCIItoIOMessageLine.h"
#include "msgconvert/CRC32.h"
#include "msgconvert/CorrectionIds.h"
#include "msgconvert/FieldFormat.h"
#include "common/scaf/Scaf.h"
#include "database/MessageDef.h"
#include "database/translatetable.h"
#include "database/typetable.h"

namespace melvane {
namespace {

// Registered once at static initialisation; the constructor only touches them.
const int TraceKey = ScafRegisterToken("ASCIItoIOMessage_Trace");
const int DebugKey = ScafRegisterToken("ASCIItoIOMessage_Debug");
const int LoopKey = ScafRegisterToken("ASCIItoIOMessageParameter_Loop");

// One scratch record is enough because ParseEmbedded refuses to run while Nested is set, so
// embedded messages never nest.
IOMessage &ScratchMessage() {
    static const std::unique_ptr<IOMessage> scratch = MakeClearedMessage();
    return *scratch;
}

// A time status field longer than this is refused before the enum lookup.
constexpr std::size_t MaxTimeStatusLength = 48;

// Blanks, line ends, NULs and stray separator characters are passed over before the sync character
// or prompt.
bool IsSkippedAtStart(char c) {
    return c == '\0' || c == '\n' || c == '\r' || c == ' ' || c == '*' || c == ',' || c == ';';
}

// Converts in place; the unsigned char cast keeps std::toupper defined for bytes above 127.
void UpperCase(char *text) {
    for (; *text != '\0'; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

// Accepts any hex value up to 0xFFFFFFFF; larger text or bad digits give false and leave value
// untouched.
bool ParseHex32(const char *text, std::uint32_t &value) {
    std::uint64_t v;
    if (!ParseUnsignedText(text, 16, 0xFFFFFFFFu, v)) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

// The caller's limit is enforced: with maxValue 0xFFFF, "65535" is taken and "65536" is refused.
bool ParseDecimal32(const char *text, std::uint64_t maxValue, std::uint32_t &value) {
    std::uint64_t v;
    if (!ParseUnsignedText(text, 10, maxValue, v)) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

}  // namespace

// Messages points at the shared message definition table used for name lookups, styles and
// definition checksums.
ASCIItoIOMessageClass::ASCIItoIOMessageClass() : Messages(MessageDef::Instance()) {
    (void)TraceKey;
    (void)DebugKey;
    (void)LoopKey;
    Reset();
    ResetStats();
}

// Format starts at 2, the abbreviated form, and both checksum switches start off.
void ASCIItoIOMessageClass::Reset() {
    Corrections.UnusedBytes.clear();
    Format = 2;
    Nested = 0;
    CheckMessageCRC = 0;
    CRCChecked = 0;
}

// Clears only the read, error and prompt counters, so parsing state survives a statistics reset.
void ASCIItoIOMessageClass::ResetStats() {
    AsciiErrorCount = AsciiReadCount = AbbreviatedErrorCount = AbbreviatedReadCount = PromptCount = 0;
}

// The caller's text is never modified; all in-place edits (NULs at the CR and the '*',
// upper-casing) happen in Buffer.
int ASCIItoIOMessageClass::Convert(const char *line, std::size_t length, IOMessage *record, int defaultPort) {
    if (line == nullptr || record == nullptr) return ResultFailure;
    // Two NULs after the copy: the line end and the position after it stay addressable.
    if (Buffer.size() < length + 2) Buffer.resize(length + 2);
    std::memcpy(Buffer.data(), line, length);
    Buffer[length] = '\0';
    Buffer[length + 1] = '\0';
    DefaultPort = defaultPort;
    return ConvertText(Buffer.data(), Buffer.data() + length, record, nullptr);
}

// Multi-line replies are flattened into one buffer line so that ConvertText can treat the header
// and body as one field sequence.
int ASCIItoIOMessageClass::ConvertAbbreviatedReply(const char *text, std::size_t length, IOMessage *record,
                                                   int defaultPort) {
    if (text == nullptr || record == nullptr) return ResultFailure;
    if (Buffer.size() < length + 2) Buffer.resize(length + 2);
    // Join the lines: each line break followed by '<' becomes blanks; the first such break
    // ends the header fields.
    std::size_t in = (length > 0 && text[0] == '<') ? 1 : 0;
    std::size_t out = 0;
    std::size_t headerEnd = 0;
    bool firstBreak = true;
    // Each replaced character becomes exactly one blank, so the output never outgrows the input:
    // "A\r\n<B" becomes "A", three blanks, then "B".
    while (in < length) {
        std::size_t j = in;
        if (text[j] == '\r') ++j;
        if (j < length && text[j] == '\n' && j + 1 < length && text[j + 1] == '<') {
            if (firstBreak) headerEnd = out;
            firstBreak = false;
            for (std::size_t k = in; k <= j + 1; ++k) Buffer[out++] = ' ';
            in = j + 2;
            continue;
        }
        Buffer[out++] = text[in++];
    }
    Buffer[out] = '\0';
    Buffer[out + 1] = '\0';
    // Without a joined break, headerEnd stops at the first CR, or at the end when there is none.
    if (firstBreak) {
        // A reply of one line: the header runs to its end.
        const void *cr = std::memchr(Buffer.data(), '\r', out);
        headerEnd = cr != nullptr ? static_cast<std::size_t>(static_cast<const char *>(cr) - Buffer.data()) : out;
    }
    // ParsePort falls back to this port for a COM or USB name without a digit 1 to 3.
    DefaultPort = defaultPort;
    return ConvertText(Buffer.data(), Buffer.data() + out, record, Buffer.data() + headerEnd);
}

// Returns a result code; the record's ID word, length and virtual port are zeroed first, so every
// early return leaves them cleared.
int ASCIItoIOMessageClass::ConvertText(char *text, char *textEnd, IOMessage *record, char *replyHeaderEnd) {
    if (*text == '\n') return ResultIgnored;
    // Taken before the header fields change; an embedded message goes into a record its
    // caller has just cleared.
    const std::size_t inUse = Nested ? 0 : MessageDataInUse(*record);
    std::size_t used = inUse;  // until Data is cleared, what was in use stays so
    const MessageDataNote note(*record, Nested == 0, used);
    char *lineEnd = textEnd;
    // lineEnd lies just past the first CR; reading *lineEnd is valid because the buffer has a NUL
    // at textEnd.
    if (void *firstCr = std::memchr(text, '\r', static_cast<std::size_t>(textEnd - text)))
        lineEnd = static_cast<char *>(firstCr) + 1;
    record->MessageIDWord = 0;
    record->MessageLength = 0;
    record->VirtualPort = 0;

    char *cursor = text;
    while (cursor <= lineEnd && IsSkippedAtStart(*cursor)) ++cursor;
    if (cursor > lineEnd) return ResultIgnored;
    // A '<' first means a prompt or reply line, which is counted but not decoded.
    if (*cursor == '<') {
        ++PromptCount;
        return ResultResponse;
    }
    // A '[' prefix is skipped up to and including its ']'; without a ']' before the line end, the
    // cursor stays on '['.
    if (*cursor == '[') {
        for (char *p = cursor; p < lineEnd && *p != '\n' && *p != '\0'; ++p)
            if (*p == ']') {
                cursor = p + 1;
                break;
            }
    }
    // Only the bytes the previous message used are zeroed; a nested record was cleared by
    // ParseEmbedded instead.
    if (!Nested) {
        std::memset(record->Data, 0, inUse);
        used = 0;
    }
    // A blank after a port prefix is no separator: the line is then read as an abbreviated one.
    while (cursor < lineEnd && (*cursor == '\0' || *cursor == '\r' || *cursor == '\n')) ++cursor;
    // Nothing after the port prefix: the line carried a port only.
    if (cursor >= lineEnd) return ResultPortOnly;

    // Terminating at the CR makes the body a NUL-ended string for the field parsers.
    char *cr = cursor < textEnd
                   ? static_cast<char *>(std::memchr(cursor, '\r', static_cast<std::size_t>(textEnd - cursor)))
                   : nullptr;
    if (cr != nullptr) *cr = '\0';
    int form = 2;
    // '#' and '%' both select the checksummed form 1; '%' also sets flag bit 0, which
    // ParseNameAndHeader turns into the short header style.
    if (*cursor == '#' || *cursor == '%') {
        if (*cursor == '%') record->Flags |= 1u;
        form = 1;
        ++cursor;
    }
    // An embedded message must not overwrite the outer line's Format.
    if (!Nested) Format = form;
    // Errors and reads are counted separately for the two forms through these references.
    std::uint32_t &errors = form == 1 ? AsciiErrorCount : AbbreviatedErrorCount;
    std::uint32_t &reads = form == 1 ? AsciiReadCount : AbbreviatedReadCount;

    char *walkEnd = lineEnd;
    if (form == 1) {
        // The CRC must be '*' plus exactly 8 hex digits right before the first CR, so
        // "...*0A1B2C3D\r" puts '*' at cr - 9.
        if (cr == nullptr || cr - cursor < 9 || cr[-9] != '*') return ResultFailure;
        char *star = cr - 9;
        char digits[9];
        std::memcpy(digits, star + 1, 8);
        digits[8] = '\0';
        std::uint32_t stored;
        if (!ParseHex32(digits, stored)) {
            ++errors;
            return ResultChecksum;
        }
        // An embedded message's stored CRC is compared in its bitwise complement.
        if (Nested) stored = ~stored;
        // The framer checks the characters between the sync character and the '*' nine
        // before the line's last CR: the same ones when that CR ends the line.
        const bool checked = CRCChecked == 1 && !Nested && cursor == text + 1 && cr + 2 == textEnd && cr[1] == '\n';
        // The CRC runs from the character after '#' or '%' up to, but not including, the '*'.
        if (!checked && CRC32::CalculateBlockCRC32(static_cast<std::size_t>(star - cursor), 0, cursor) != stored) {
            ++errors;
            return ResultChecksum;
        }
        // A NUL is never part of a log's text: the walk would take it for a field end, and a
        // line printed from the fields would not read back.
        if (!Nested && std::memchr(cursor, '\0', static_cast<std::size_t>(star - cursor)) != nullptr) {
            ++errors;
            return ResultFailure;
        }
        // The body ends at the checksum marker.
        *star = '\0';
        walkEnd = star;
    }

    Line line{cursor, walkEnd, form, record, 0, 0, 0, 0, nullptr, &used, 0, 0, false, false};
    const int headerResult = ParseNameAndHeader(line, replyHeaderEnd);
    if (!IsDecoded(headerResult)) {
        ++errors;
        return headerResult;
    }
    // A form 1 line whose ID maps to a correction kind is first decoded as hex bytes; if that
    // fails, the parameter walk below still gets a chance.
    if (const CorrectionKind kind = AsciiCarrierKind(line.Id); form == 1 && kind != CorrectionKind::None) {
        used = MaxMessageData;  // a decoder writes where its layout says
        if (ConvertCorrection(line, kind) == ResultSuccess) {
            ++reads;
            return headerResult;
        }
    }
    // The plan is looked up by message ID; its field count bounds the walk.
    line.Plan = &Plans.Get(line.Id);
    line.NumberofParms = line.Plan->NumberofParms;
    const int walkResult = ParseParameters(line, 0);
    // A line that runs out early is accepted only when every field from where it ended onward is
    // optional.
    if (walkResult == ResultLineEnded) {
        if (!AllOptionalFrom(line, line.EndedAt)) {
            ++errors;
            return ResultLineEnded;
        }
    } else if (walkResult != ResultSuccess) {
        ++errors;
        return ResultFailure;
    }
    // Nothing may follow the last field.
    while (line.Cursor < line.End && (*line.Cursor == ' ' || *line.Cursor == '\0' || *line.Cursor == ',' ||
                                      *line.Cursor == '\n' || *line.Cursor == '\t'))
        ++line.Cursor;
    // Any leftover non-separator text after the last field refuses the line.
    if (line.Cursor < line.End) {
        ++errors;
        return ResultFailure;
    }
    // BodyEnd is the highest byte written, not the last write position, so a reserved array area
    // past it is not counted.
    record->MessageLength = static_cast<std::uint32_t>(line.BodyEnd);
    ++reads;
    // The header result is returned so that ResultShortHeader still reaches the caller after a
    // full decode.
    return headerResult;
}

// Takes the rest of the body as hex digits; 20 digits give 10 bytes for the decoder.
int ASCIItoIOMessageClass::ConvertCorrection(Line &line, CorrectionKind kind) {
    IOMessage *record = line.Record;
    const std::size_t digits = static_cast<std::size_t>(line.End - line.Cursor);
    // Nothing longer than the largest frame is taken.
    if (digits % 2 != 0 || digits / 2 > sizeof DecodeBuffer) return ResultFailure;
    if (!HexStringToBytes(line.Cursor, digits, DecodeBuffer)) return ResultFailure;
    // The header values are saved so that a failed decode can put the record back for the
    // parameter walk.
    const std::uint32_t idWord = record->MessageIDWord, sourceFormat = record->SourceFormat,
                        virtualPort = record->VirtualPort, station = record->StationID,
                        rtcaStation = record->RTCAStationID;
    const int result = Corrections.Convert(kind, DecodeBuffer, digits / 2, record);
    if (result == ResultSuccess) {
        line.BodyEnd = record->MessageLength;
        return ResultSuccess;
    }
    // The parameter walk reads the line from a record as the header left it.
    Corrections.UnusedBytes.clear();
    record->MessageIDWord = idWord;
    record->SourceFormat = sourceFormat;
    record->VirtualPort = virtualPort;
    record->StationID = station;
    record->RTCAStationID = rtcaStation;
    record->MessageLength = 0;
    std::memset(record->Data, 0, MaxMessageData);
    return ResultFailure;
}

// Returns ResultSuccess, NotDefined, NotSupported or Ignored; idWord holds the ID with its format
// once the name has been found.
int ASCIItoIOMessageClass::ParseLogName(const char *name, std::uint32_t &idWord) {
    idWord = 0;
    if (name == nullptr) return ResultNotDefined;
    const std::uint32_t id = Messages->FindByName(name);
    if (id == 0) return ResultNotDefined;
    std::uint32_t format = FormatAbbreviated;
    const char *stored = Messages->GetName(id);
    if (stored == nullptr) return ResultNotDefined;
    // When the lookup matched a stored name different from the given one, only a final 'A' or 'B'
    // is accepted, as ASCII or binary.
    if (std::strcmp(stored, name) != 0) {
        // Found through the name without its last letter: the letter is the format.
        const char last = name[std::strlen(name) - 1];
        if (last == 'A')
            format = FormatAscii;
        else if (last == 'B')
            format = FormatBinary;
        else
            return ResultNotDefined;
    }
    idWord = id;
    SetMessageFormat(&idWord, format);
    // IDs with bit 0x8000 are reported as unsupported, with the format already set in idWord.
    if (id & 0x8000u) return ResultNotSupported;
    if (Messages->GetMessageStyle(id) == 3) return ResultIgnored;
    return ResultSuccess;
}

// Reads the first field as the log name, then the header fields; the cursor ends where the body
// begins.
int ASCIItoIOMessageClass::ParseNameAndHeader(Line &line, char *replyHeaderEnd) {
    IOMessage *record = line.Record;
    char *fieldEnd = nullptr;
    int split = Separator.GetNextField(line.Form, &line.Cursor, &fieldEnd, line.End);
    char *name = line.Cursor;
    if (split == SeparatorClass::NoField) {
        if (line.Form != 2 || line.Cursor >= line.End || *line.Cursor == '\0') return ResultFailure;
        // An abbreviated name alone on its line: the body starts at the line end.
        fieldEnd = line.End;
    }
    // A plain abbreviated line has no header fields after its name; a '#' line's header ends at
    // the separator GetNextField reports.
    bool ended = line.Form == 2 || split == SeparatorClass::HeaderEnd;
    line.Cursor = fieldEnd;
    UpperCase(name);
    const std::size_t length = std::strlen(name);
    // A name ending in "_1" is shortened before lookup and sets MessageTypeByte and SuffixOne to
    // 1; otherwise both are 0.
    if (length >= 3 && name[length - 2] == '_' && name[length - 1] == '1') {
        name[length - 3] = '\0';
        record->MessageTypeByte = 1;
        SuffixOne = 1;
    } else {
        record->MessageTypeByte = 0;
        SuffixOne = 0;
    }
    const std::uint32_t lineFormat = line.Form == 1 ? FormatAscii : FormatAbbreviated;
    std::uint32_t idWord = 0;
    const int found = ParseLogName(name, idWord);
    // An unsupported log keeps the low 12 bits of its ID and the line's format, so the caller can
    // still tell which log it was.
    if (found == ResultNotSupported) {
        record->MessageIDWord = idWord & 0xFFFu;
        SetMessageFormat(&record->MessageIDWord, lineFormat);
        return ResultNotSupported;
    }
    if (found != ResultSuccess) {
        record->MessageIDWord = 0;
        SetMessageFormat(&record->MessageIDWord, lineFormat);
        return ResultNotDefined;
    }
    record->MessageIDWord = idWord;
    line.Id = GetMessageID(idWord);
    std::uint32_t style = Messages->GetMessageStyle(idWord);
    // A '%' line always takes the short header, whatever the definition's style.
    if (record->Flags & 1u) style = 5;
    // A joined reply carries header fields up to replyHeaderEnd even in the abbreviated form.
    if (replyHeaderEnd != nullptr) ended = false;
    const int result = ParseHeaderFields(line, style == 5, ended, replyHeaderEnd);
    // The format bits are set last, so they reflect the line's form rather than the format letter
    // in the name.
    record->SourceFormat = SourceLog;
    SetMessageFormat(&record->MessageIDWord, lineFormat);
    return result;
}

// The name is field 1; field numbers from 2 on are read until the header ends or the last known
// field is reached.
int ASCIItoIOMessageClass::ParseHeaderFields(Line &line, bool shortHeader, bool ended, char *replyHeaderEnd) {
    IOMessage *record = line.Record;
    const int lastField = shortHeader ? 3 : 10;
    // Without a port field a long header's log came from the first port; a short header has
    // no port, so the record keeps what its caller cleared.
    if (!shortHeader) record->Port = 1;
    record->VirtualPort = 0;
    const int secondsField = shortHeader ? 3 : 7;
    int fieldsRead = 1;
    for (int number = 2; number <= lastField && !ended; ++number) {
        // In a joined reply the header stops at replyHeaderEnd rather than at a ';'.
        if (replyHeaderEnd != nullptr) {
            while (line.Cursor < replyHeaderEnd && *line.Cursor == ' ') ++line.Cursor;
            if (line.Cursor >= replyHeaderEnd) {
                ended = true;
                break;
            }
        }
        char *fieldEnd = nullptr;
        const int split = Separator.GetNextField(line.Form, &line.Cursor, &fieldEnd, line.End);
        if (split == SeparatorClass::NoField) return ResultFailure;
        if (split == SeparatorClass::HeaderEnd) ended = true;
        char *field = line.Cursor;
        line.Cursor = fieldEnd;
        fieldsRead = number;
        // A short header has only two fields after the name, read as week (6) and seconds (7).
        const int meaning = shortHeader ? (number == 2 ? 6 : 7) : number;
        std::uint32_t value = 0;
        switch (meaning) {
        case 2:
            if (!ParsePort(field, record)) return ResultFailure;
            break;
        case 3:
            if (!ParseDecimal32(field, 0xFFFF, value)) return ResultFailure;
            record->Sequence = static_cast<std::uint16_t>(value);
            break;
        case 4: {
            // Half-percent units, truncated; the byte keeps the low 8 bits of the integer.
            double idle;
            if (!ParseDoubleText(field, idle) || !std::isfinite(idle)) return ResultFailure;
            // For example, 45.7 gives 91, 200 gives 400 mod 256 = 144, and -1 gives -2 + 256 =
            // 254.
            double low = std::fmod(std::trunc(idle * 2), 256.0);
            if (low < 0) low += 256.0;
            record->IdleTime = static_cast<std::uint8_t>(low);
            break;
        }
        case 5:
            if (std::strlen(field) > MaxTimeStatusLength || !FindEnumValue(TimeStatusEnum, field, record->TimeStatus))
                return ResultFailure;
            break;
        case 6:
            if (!ParseDecimal32(field, 0xFFFFFFFFu, value)) return ResultFailure;
            record->Week = value;
            break;
        case 7:
            if (!SecondsTextToMilliseconds(field, std::strlen(field), record->Milliseconds)) return ResultFailure;
            break;
        case 8:
            if (!ParseHex32(field, record->ReceiverStatus)) return ResultFailure;
            break;
        case 9:
            // The definition checksum comparison is made only when CheckMessageCRC is 1, and only
            // for message 26.
            if (!ParseHex32(field, record->Reserved)) return ResultFailure;
            // The header's reserved field holds 16 bits of the definition checksum.
            if (CheckMessageCRC == 1 && line.Id == 26 &&
                (record->Reserved & 0xFFFFu) != (Messages->GetMessageCRC(26) & 0xFFFFu))
                return ResultFailure;
            break;
        case 10:
            if (!ParseDecimal32(field, 0xFFFFFFFFu, value)) return ResultFailure;
            record->SoftwareVersion = value;
            break;
        default: break;
        }
    }
    // A '#' header with more than ten fields is cut at its ';'; with no ';' at all the line is
    // refused.
    if (replyHeaderEnd == nullptr && !ended) {
        // Header fields beyond the last known one are skipped up to the ';'.
        char *p = line.Cursor;
        while (p < line.End && *p != ';') ++p;
        if (p >= line.End) return ResultFailure;
        line.Cursor = p + 1;
    }
    // A header ending before its seconds field gives ResultShortHeader: a long header that stops
    // after field 5 reads 5, which is less than 7.
    return fieldsRead < secondsField ? ResultShortHeader : ResultSuccess;
}

// Codes ports as COM1–3 to 1–3, XCOM1/2/3 to 9/10/17, USB1–3 to 13–15, AUX to 16, UNKNOWN or
// SPECIAL to 5, FILE to 7, and anything else to 1.
bool ASCIItoIOMessageClass::ParsePort(char *field, IOMessage *record) {
    UpperCase(field);
    auto starts = [field](const char *prefix) { return std::strncmp(field, prefix, std::strlen(prefix)) == 0; };
    record->VirtualPort = 0;
    if (std::strcmp(field, "NO_PORT") == 0) {
        record->Port = 1;
        return true;
    }
    // Any number, also after "SPECIAL" and "UNKNOWN": real receivers log on port SPECIAL_30,
    // which must read back as it was written. The writers refuse a virtual port that does
    // not fit the port byte.
    if (char *underscore = std::strchr(field, '_'); underscore != nullptr) {
        // "COM2_5" gives VirtualPort 5, and the field is cut to "COM2" before the name tests
        // below.
        if (!ParseDecimal32(underscore + 1, 0xFFFFFFFFu, record->VirtualPort)) return false;
        *underscore = '\0';
    }
    // The XCOM tests must come before the COM test; "XCOM1" does not start with "COM", but
    // ordering keeps each prefix unambiguous.
    if (starts("XCOM1"))
        record->Port = 9;
    else if (starts("XCOM2"))
        record->Port = 10;
    else if (starts("XCOM3"))
        record->Port = 17;
    else if (starts("COM") || starts("USB")) {
        // field[3] is the character after the three-letter prefix; for "COM" alone it is the NUL,
        // so DefaultPort is used.
        const char digit = field[3];
        if (digit >= '1' && digit <= '3')
            record->Port = static_cast<std::uint32_t>(digit - '0') + (field[0] == 'U' ? 12u : 0u);
        else
            record->Port = static_cast<std::uint32_t>(DefaultPort);
    } else if (starts("AUX"))
        record->Port = 16;
    else if (std::strcmp(field, "UNKNOWN") == 0 || std::strcmp(field, "SPECIAL") == 0)
        record->Port = 5;
    else if (std::strcmp(field, "FILE") == 0)
        record->Port = 7;  // as the writer names code 7
    else
        record->Port = 1;
    return true;
}

// An index of 0 means EndedAt was never set, so it counts as not optional; plan entries with
// ElementID 0 are ignored.
bool ASCIItoIOMessageClass::AllOptionalFrom(const Line &line, std::uint32_t index) {
    if (index == 0) return false;
    for (std::uint32_t i = index; i <= line.NumberofParms; ++i) {
        const PlanField &field = line.Plan->Fields[i];
        if (field.ElementID == 0) continue;
        if (!field.Optional) return false;
    }
    return true;
}

// Fills the children of plan entry parent, with entry 0 as the message's top level.
int ASCIItoIOMessageClass::ParseParameters(Line &line, std::uint32_t parent) {
    MessagePlan &plan = *line.Plan;
    const TextRun &run = plan.Fields[parent].Scanned;
    // A learned run of only scalars and enums is read straight from its stored steps, without the
    // general element dispatch.
    if (run.State == FixedRun::Known::Fixed && !line.Embedded) {
        // Single scalars and enumerations, each taken as the walk below takes it.
        for (const TextStep &step : run.Steps) {
            PlanField &field = plan.Fields[step.Index];
            const TranslateRecord &rec = *field.Element;
            line.CurrentParameter = field.Word;
            line.SkipFiller();
            int result = ResultLineEnded;
            if (line.Cursor < line.End) {
                result = step.IsEnum ? ParseEnum(line, rec.TypeID, rec) : ParseScalar(line, field);
                line.Write += rec.Length;
            }
            // EndedAt keeps the first field where the text ran out, which AllOptionalFrom then
            // checks.
            if (result != ResultSuccess) {
                if (result == ResultLineEnded && line.EndedAt == 0) line.EndedAt = step.Index;
                return result;
            }
        }
        return ResultSuccess;
    }
    // Only a successful, non-embedded walk teaches the run, so a failed line never caches a
    // partial step list.
    const int result = WalkParameters(line, parent);
    if (result == ResultSuccess && !line.Embedded) LearnScannedRun(plan, parent);
    return result;
}

// Learns a parent's run only once: Mixed is permanent, and a child still NotYet leaves the run to
// be learned on a later line.
void ASCIItoIOMessageClass::LearnScannedRun(MessagePlan &plan, std::uint32_t parent) {
    TextRun &run = plan.Fields[parent].Scanned;
    if (run.State != FixedRun::Known::NotYet) return;
    std::vector<TextStep> steps;
    const std::uint32_t level0 = plan.Fields[parent].Level;
    for (std::uint32_t i = parent + 1; i <= plan.NumberofParms && plan.Fields[i].Level > level0;
         i = plan.Fields[i].Next) {
        const TextMember member = ClassifyTextMember(plan.Fields[i]);
        if (member == TextMember::None) continue;
        if (member == TextMember::NotYet) return;
        if (member == TextMember::Mixed) {
            run.State = FixedRun::Known::Mixed;
            return;
        }
        steps.push_back({0, i, member == TextMember::Enum});
    }
    run.Steps = std::move(steps);
    run.State = FixedRun::Known::Fixed;
}

// Follows the Next links through entries deeper than the parent; the walk stops as soon as an
// embedded message has been taken.
int ASCIItoIOMessageClass::WalkParameters(Line &line, std::uint32_t parent) {
    MessagePlan &plan = *line.Plan;
    const std::uint32_t level0 = plan.Fields[parent].Level;
    std::uint32_t i = parent + 1;
    while (i <= line.NumberofParms && !line.Embedded) {
        PlanField &field = plan.Fields[i];
        if (field.Level <= level0) break;
        std::uint32_t next = field.Next;
        const std::uint32_t element = field.ElementID;
        // A placeholder entry marks the next variable or class array to be read as its count only.
        if (element == PlaceholderElement) {
            line.Placeholder = true;
        } else if (element != 0) {
            const TranslateRecord &rec = Plans.Element(field);
            const bool placeholder =
                line.Placeholder && (rec.ElementType == ElementVariableArray || rec.ElementType == ElementClassArray);
            const int result = ParseElement(line, i, field);
            if (result != ResultSuccess) {
                if (result == ResultLineEnded && line.EndedAt == 0) line.EndedAt = i;
                return result;
            }
            // After a placeholder variable array, one extra plan entry is skipped.
            if (placeholder && rec.ElementType == ElementVariableArray && next <= line.NumberofParms) ++next;
        }
        i = next;
    }
    return ResultSuccess;
}

// Parses one plan entry at line.Write; the write position always advances by the entry's full
// reserved size, not by how much text was read.
int ASCIItoIOMessageClass::ParseElement(Line &line, std::uint32_t index, PlanField &field) {
    const TranslateRecord &rec = Plans.Element(field);
    line.CurrentParameter = field.Word;
    line.SkipFiller();
    const std::uint32_t type = rec.ElementType;
    const bool isClass = type == ElementClass || type == ElementClassArray;
    const bool isString = type == ElementString;
    Plans.ResolveCode(field);
    const std::size_t L = rec.Length;
    const std::size_t A = rec.ArraySize;
    // A field whose code has R holds an embedded message rather than values.
    if (field.CodeHasR) return ParseEmbedded(line);

    std::uint32_t count = 1;
    std::size_t arrayStart = line.Write;
    std::size_t elementsAt = line.Write;
    // The count is stored at a 4-aligned offset: with Write 6 and ArrayOffset 0, the count sits at
    // 8 and the elements start at 12; L 4 and A 10 then need 52 bytes.
    if (type == ElementVariableArray || type == ElementClassArray) {
        if (line.Cursor >= line.End) return ResultLineEnded;
        const int r = ReadArrayCount(line, rec, count);
        if (r != ResultSuccess) return r;
        arrayStart = Align(line.Write, 4);
        const std::size_t offset = type == ElementClassArray ? 4 : (rec.ArrayOffset < 4 ? 4 : rec.ArrayOffset);
        elementsAt = arrayStart + offset;
        if (elementsAt + L * A > MaxMessageData) return ResultFailure;
        StoreInteger(line.Record->Data + arrayStart, 4, count);
        line.RaiseBodyEnd(arrayStart + 4);
        line.Write = elementsAt;
        // A placeholder array keeps its stored count, reserves its whole area and reads no
        // elements.
        if (line.Placeholder) {
            // Printed as its count alone.
            line.Placeholder = false;
            line.Write = elementsAt + L * A;
            return ResultSuccess;
        }
    } else if (type == ElementFixedArray) {
        count = static_cast<std::uint32_t>(A);
    }

    // A variable-array string takes its length from the count read; any other string is measured
    // in the text first.
    if (isString || field.CodeIsString) {
        if (line.Cursor >= line.End) return ResultLineEnded;
        const std::size_t start = line.Write;
        const std::size_t room = A * (L == 0 ? 1 : L);
        if (start + room > MaxMessageData) return ResultFailure;
        std::size_t n = count;
        if (type != ElementVariableArray) {
            // A measured string longer than A characters is refused on the next line.
            const int r = MeasureString(line, A, n);
            if (r != ResultSuccess) return r;
        }
        if (n > A) return ResultFailure;
        // A fixed array string is zeroed first so that its unused bytes stay NUL.
        if (type == ElementFixedArray) std::memset(line.Record->Data + start, 0, room);
        const int r = ParseString(line, n, n < A, room);
        if (r != ResultSuccess) return r;
        line.Write = start + room;
        if (type == ElementFixedArray) line.RaiseBodyEnd(start + room);
        return ResultSuccess;
    }
    // A hex-block field takes n bytes into a room of at least one byte; BodyEnd covers only the n
    // bytes written.
    if (field.CodeHasZ) {
        std::size_t n = count;
        // For class 597, element 4, the byte count is two less than the array count, never below
        // 0: a count of 5 gives 3.
        if (field.ClassID == 597 && rec.ElementID == 4) n = count >= 2 ? count - 2 : 0;
        const std::size_t start = line.Write;
        const std::size_t room = (A == 0 ? 1 : A) * (L == 0 ? 1 : L);
        if (start + room > MaxMessageData || n > room) return ResultFailure;
        line.Touch(start + n);
        const int r = ParseHexBlock(line, n, line.Record->Data + start, room);
        if (r != ResultSuccess) return r;
        line.RaiseBodyEnd(start + n);
        line.Write = start + room;
        return ResultSuccess;
    }
    // Escaped bytes take count bytes, but BodyEnd covers the whole room.
    if (field.CodeHasP) {
        const std::size_t start = line.Write;
        const std::size_t room = (A == 0 ? 1 : A) * (L == 0 ? 1 : L);
        if (start + room > MaxMessageData || count > room) return ResultFailure;
        line.Touch(start + count);
        const int r = ParseEscapedBytes(line, count);
        if (r != ResultSuccess) return r;
        line.Write = start + room;
        line.RaiseBodyEnd(line.Write);
        return ResultSuccess;
    }

    // Scalars resolve their root type once before the loop; enums and classes do not need it.
    if (!isClass && type != ElementEnum) Plans.ResolveRoot(field);
    for (std::uint32_t k = 0; k < count; ++k) {
        line.SkipFiller();
        if (!isClass && line.Cursor >= line.End) return ResultLineEnded;
        int r;
        if (type == ElementEnum) {
            r = ParseEnum(line, rec.TypeID, rec);
            line.Write += L;
        } else if (type == ElementClass) {
            const std::size_t recordStart = line.Write;
            r = ParseParameters(line, index);
            if (r == ResultSuccess && !line.Embedded) {
                // A class record that wrote past its declared length L refuses the line; otherwise
                // the position snaps to exactly L.
                if (line.Write > recordStart + L) return ResultFailure;
                line.Write = recordStart + L;
            }
        } else if (type == ElementClassArray) {
            // Each class-array record starts at its own fixed slot, so a short record leaves a gap
            // before the next.
            const std::size_t recordStart = elementsAt + L * k;
            line.Write = recordStart;
            r = ParseParameters(line, index);
            if (r == ResultSuccess && !line.Embedded && line.Write > recordStart + L) return ResultFailure;
        } else {
            r = ParseScalar(line, field);
            line.Write += L;
        }
        if (r != ResultSuccess) return r;
        if (line.Embedded) return ResultSuccess;
    }
    // The array's full capacity L * A is reserved, whatever count was read.
    if (type == ElementVariableArray || type == ElementClassArray) line.Write = elementsAt + L * A;
    return ResultSuccess;
}

// Converts the rest of the body as its own message and stores it as a 4-byte ID word, a 4-byte
// length and the data.
int ASCIItoIOMessageClass::ParseEmbedded(Line &line) {
    // The embedded text runs to the outer checksum marker, and only '#' and '%' lines have one.
    if (Nested || line.Form != 1) return ResultFailure;
    char *innerStar = nullptr;
    for (char *p = line.Cursor; p < line.End; ++p)
        if (*p == '*') {
            innerStar = p;
            break;
        }
    // Without an inner '*', the inner text has no checksum and counts as ended.
    if (innerStar == nullptr) return ResultLineEnded;
    // The scratch record is cleared before each use, since ConvertText does not clear a nested
    // record's data.
    IOMessage &scratch = ScratchMessage();
    ClearMessage(scratch);
    // line.End is the outer '*' cut to NUL; turning it back into a CR makes ConvertText see a
    // CR-ended line, so the inner checksum must sit right before the outer '*'.
    char *outerStar = line.End;
    *outerStar = '\r';
    Nested = 1;
    // Nested is set only around this call, so the inner conversion keeps the outer Format and
    // counters' state and cannot recurse here again.
    const int result = ConvertText(line.Cursor, outerStar + 1, &scratch, nullptr);
    Nested = 0;
    *outerStar = '\0';
    if (!IsDecoded(result)) return ResultFailure;
    const std::size_t at = line.Write;
    // The 8-byte head plus the inner body must fit in the outer Data.
    if (at + 8 + scratch.MessageLength > MaxMessageData) return ResultFailure;
    line.Touch(at + 8 + scratch.MessageLength);
    StoreInteger(line.Record->Data + at, 4, scratch.MessageIDWord);
    StoreInteger(line.Record->Data + at + 4, 4, scratch.MessageLength);
    std::memcpy(line.Record->Data + at + 8, scratch.Data, scratch.MessageLength);
    line.Write = at + 8 + scratch.MessageLength;
    line.RaiseBodyEnd(line.Write);
    // The cursor moves past the outer marker, and Embedded stops every enclosing walk, so the
    // trailing check in ConvertText finds nothing left.
    line.Cursor = outerStar + 1;
    line.Embedded = true;
    return ResultSuccess;
}

}  // namespace melvane
