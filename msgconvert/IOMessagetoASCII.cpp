/*
 * Converts an IOMessage record into one line of text: a header chosen by the message style, then
 * the body, then for the ASCII form a '*' and a checksum or CRC. Convert wraps the caller's buffer
 * in a TextBuffer and calls ConvertInto. The body is either the raw bytes of a response, a
 * correction frame in hexadecimal, or a walk of the message plan: WriteParameters, WalkParameters
 * and WriteElement recurse through class members, and WriteParameters replays a learnt run of
 * fields when the plan has one. An embedded message re-enters ConvertInto with Nested set, sharing
 * the buffer, Format and OutputLength with the outer line.
 */
#include "msgconvert/IOMessagetoASCII.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "common/memfunc/Memfunc.h"
#include "msgconvert/BodyLayout.h"
#include "msgconvert/CRC32.h"
#include "msgconvert/Checksum.h"
#include "msgconvert/CorrectionIds.h"
#include "msgconvert/IOMessagetoASCIIWalk.h"
#include "common/scaf/Scaf.h"
#include "database/MessageDef.h"
#include "database/translatetable.h"
#include "database/typetable.h"

namespace melvane {
namespace {

const int TraceKey = ScafRegisterToken("IOMessagetoASCII_Trace");
const int LoopKey = ScafRegisterToken("IOMessagetoASCIIParameter_Loop");

// One cleared message serves every embedded conversion in this file. It is reused rather than
// rebuilt, so two conversions must never use it at once; WriteEmbedded refuses to run while Nested
// is set.
IOMessage &ScratchMessage() {
    static const std::unique_ptr<IOMessage> scratch = MakeClearedMessage();
    return *scratch;
}

// A decimal field and the separator after it.
void PutField(TextBuffer &out, std::uint32_t value, char separator) {
    PutDecimal(out, value);
    out.Put(separator);
}

// In the abbreviated form the body starts on a new line after "<". Each record of a class array
// starts on a further-indented line.
constexpr const char *AbbreviatedBodyStart = "\r\n<     ";
constexpr const char *AbbreviatedRecordStart = "\r\n<          ";

}  // namespace

// Messages is the shared definition store. Reset and ResetStats then give every flag and counter
// its starting value.
IOMessagetoASCIIClass::IOMessagetoASCIIClass() : Messages(MessageDef::Instance()) {
    (void)TraceKey;
    (void)LoopKey;
    Reset();
    ResetStats();
}

// Clears only per-conversion state. ErrorCount, LineCount and OutputLength keep running until
// ResetStats.
void IOMessagetoASCIIClass::Reset() {
    UnnamedEnumCount = 0;
    TruncatedEnumCount = 0;
    Format = 0;
    Nested = 0;
}

void IOMessagetoASCIIClass::ResetStats() {
    ErrorCount = 0;
    LineCount = 0;
    OutputLength = 0;
}

// OutputLength is zeroed first, so a null argument or a failed conversion reports 0. It is set
// only on success, to the number of characters placed in buffer.
int IOMessagetoASCIIClass::Convert(const IOMessage *record, char *buffer, std::size_t capacity) {
    OutputLength = 0;
    if (record == nullptr || buffer == nullptr) return ResultFailure;
    const CLocaleScope locale;
    TextBuffer out(buffer, capacity);
    const int result = ConvertInto(record, out);
    if (result == ResultSuccess) OutputLength = static_cast<std::int32_t>(out.Size());
    return result;
}

// A response id (type bits in the high 16 bits) gets 'R' and no format suffix. Otherwise a binary
// id gets 'B', and an ASCII id gets "A", or "A_1" when typeByte is 1. An abbreviated id gets no
// suffix, so a name N in ASCII form with typeByte 1 prints as "NA_1".
int IOMessagetoASCIIClass::WriteLogName(std::uint8_t typeByte, std::uint32_t idWord, TextBuffer &out) {
    const char *name = Messages->GetName(idWord);
    if (name == nullptr) return ResultNotDefined;
    out.Put(name);
    if (IsResponse(static_cast<std::uint8_t>(idWord >> 16))) {
        out.Put('R');
        return ResultSuccess;
    }
    switch (GetMessageFormat(idWord)) {
    case FormatBinary: out.Put('B'); break;
    case FormatAscii: out.Put(typeByte == 1 ? "A_1" : "A"); break;
    default: break;
    }
    return ResultSuccess;
}

int IOMessagetoASCIIClass::ConvertInto(const IOMessage *record, TextBuffer &out) {
    const std::uint32_t word = record->MessageIDWord;
    const int format = static_cast<int>(GetMessageFormat(word));
    // Any format other than ASCII or abbreviated aborts the process: callers must check the format
    // bits first.
    if (format != FormatAscii && format != FormatAbbreviated) ScafAbort(__FILE__, __LINE__);
    // Only the outermost record sets Format; an embedded record leaves the outer value in place.
    if (!Nested) Format = format;
    // Asked first: it loads the row whose style is read next.
    const int defined = Messages->IsDefined(word);
    std::uint32_t style = Messages->GetMessageStyle(word);
    // Flag bit 0 forces the short style 5 whatever the definition says.
    if (record->Flags & 1u) style = 5;
    const std::uint32_t id = GetMessageID(word);
    const bool response = IsResponse(static_cast<std::uint8_t>(word >> 16));
    auto fail = [&](int result) {
        ++ErrorCount;
        return result;
    };
    // A body longer than MaxMessageData is refused before the definition is consulted. Both checks
    // count in ErrorCount through fail.
    if (record->MessageLength > MaxMessageData) return fail(ResultFailure);
    if (defined == 0) return fail(ResultNotDefined);

    // Reading starts at offset 0 and stops at MessageLength. The separator is ',' in the ASCII
    // form and ' ' in the abbreviated form. NumberofParms stays 0 until a plan is fetched.
    Walk walk{&out,  record, 0,    record->MessageLength, id, 0, nullptr, format == FormatAscii ? ',' : ' ', format,
              false, false,  false};
    // Marks where this record's text begins, so the check value covers only this record, even when
    // it is nested inside an outer line.
    const std::size_t lineStart = out.Size();
    const int headerResult = WriteHeader(walk, format, style);
    if (headerResult != ResultSuccess) return fail(headerResult);

    if (response) {
        out.Put(reinterpret_cast<const char *>(record->Data), record->MessageLength);
    } else if (const int frame = ConvertCorrection(id, record, out); frame != ResultNotDefined) {
        if (frame != ResultSuccess) return fail(frame);
    } else {
        walk.Plan = &Plans.Get(word);
        walk.NumberofParms = walk.Plan->NumberofParms;
        if (!WriteParameters(walk, 0)) return fail(ResultFailure);
        // Drop the last field's separator; an empty body keeps the header's end.
        if (walk.Printed) out.Unput();
    }

    if (format == FormatAscii) {
        const std::size_t starAt = out.Size();
        out.Put('*');
        if (out.Overflowed()) return fail(ResultFailure);
        // Styles 1 and 2 sum the text from the sync character through the '*' inclusive. Other
        // styles take a CRC32 that skips the sync character and stops before '*'. For "#AB*" at
        // lineStart 0, starAt is 3, so the CRC covers the 2 bytes "AB".
        if (style == 1 || style == 2) {
            const std::uint8_t sum =
                ChecksumClass::CalculateSentenceChecksum(out.Data() + lineStart, starAt + 1 - lineStart);
            PutHex(out, sum, 2);
        } else {
            std::uint32_t crc = CRC32::CalculateBlockCRC32(starAt - lineStart - 1, 0, out.Data() + lineStart + 1);
            // An embedded record's CRC is bitwise inverted, as in the binary writer.
            if (Nested) crc = ~crc;
            PutHex(out, crc, 8);
        }
        // Running out of room while writing the check digits reports ResultChecksum rather than
        // ResultFailure.
        if (out.Overflowed()) return fail(ResultChecksum);
    }
    // Only the outermost record ends the line and counts in LineCount. An embedded record's text
    // runs on inside the outer line.
    if (!Nested) {
        out.Put("\r\n");
        ++LineCount;
    }
    if (out.Overflowed()) return fail(ResultFailure);
    // For an embedded record, OutputLength holds the length of its own text. WriteEmbedded
    // restores the outer value afterwards.
    if (Nested) OutputLength = static_cast<std::int32_t>(out.Size() - lineStart);
    return ResultSuccess;
}

int IOMessagetoASCIIClass::ConvertCorrection(std::uint32_t id, const IOMessage *record, TextBuffer &out) {
    const CorrectionKind kind = CarrierKind(id);
    if (kind == CorrectionKind::None) return ResultNotDefined;
    std::size_t length = 0;
    // A record its encoder refuses is printed field by field instead.
    if (Corrections.Convert(kind, record, FrameBuffer, sizeof FrameBuffer, length) != ResultSuccess)
        return ResultNotDefined;
    // Each frame byte takes two hex digits. A null reservation means there is no room, which
    // reports ResultFailure. FrameBuffer is a member reused on every call.
    char *digits = out.Reserve(2 * length);
    if (digits == nullptr) return ResultFailure;
    BytesToHexString(FrameBuffer, digits, length);
    out.Commit(2 * length);
    return ResultSuccess;
}

int IOMessagetoASCIIClass::WriteHeader(Walk &walk, int format, std::uint32_t style) {
    TextBuffer &out = *walk.Out;
    const IOMessage &record = *walk.Record;
    const char sep = walk.Separator;
    if (format == FormatAscii) {
        // Styles 1 and 2 are the older '$' sentences; every other style gets the long header.
        out.Put(style == 5 ? '%' : (style == 1 || style == 2) ? '$' : '#');
    }
    std::uint32_t nameWord = record.MessageIDWord;
    const std::uint32_t id = GetMessageID(nameWord);
    // Ids 108 and 109 print under the log name of id 260, and ids 119 and 120 under that of id
    // 374. The high 16 bits (the type bits) are kept.
    if (id == 108 || id == 109) nameWord = (nameWord & 0xFFFF0000u) | 260u;
    if (id == 119 || id == 120) nameWord = (nameWord & 0xFFFF0000u) | 374u;
    if (WriteLogName(record.MessageTypeByte, nameWord, out) != ResultSuccess) return ResultNotDefined;
    out.Put(sep);
    // Style 5 prints week and seconds, then ';' in the ASCII form. Style 2 prints week, seconds
    // and a separator. Style 1 prints only the name and separator. Every other style prints the
    // full long header.
    if (style == 5) {
        PutField(out, record.Week & 0xFFFFu, sep);
        PutSeconds(out, record.Milliseconds);
        if (format == FormatAscii) out.Put(';');
    } else if (style == 2) {
        PutField(out, record.Week & 0xFFFFu, sep);
        PutSeconds(out, record.Milliseconds);
        out.Put(sep);
    } else if (style != 1) {
        const char *port = PortName(record.Port);
        // An unnamed port or a virtual port above MaxVirtualPort fails the whole header.
        if (port == nullptr || record.VirtualPort > MaxVirtualPort) return ResultFailure;
        out.Put(port);
        if (record.VirtualPort != 0) {
            out.Put('_');
            PutDecimal(out, record.VirtualPort);
        }
        out.Put(sep);
        PutField(out, record.Sequence, sep);
        // Half percents: a whole number and one decimal, exactly.
        PutDecimal(out, record.IdleTime / 2u);
        out.Put(record.IdleTime % 2u != 0 ? ".5" : ".0");
        out.Put(sep);
        const char *status = EnumValueToName(TimeStatusEnum, record.TimeStatus);
        // A value above 0xFFFF, or one with no name, prints "ERROR" and is counted in
        // UnnamedEnumCount.
        const bool named = status != nullptr && record.TimeStatus <= 0xFFFFu;
        if (!named) ++UnnamedEnumCount;
        out.Put(named ? status : "ERROR");
        out.Put(sep);
        PutField(out, record.Week & 0xFFFFu, sep);
        PutSeconds(out, record.Milliseconds);
        out.Put(sep);
        // Receiver status prints as 8 hex digits and the low 16 reserved bits as 4. Software
        // version prints in decimal.
        PutHex(out, record.ReceiverStatus, 8);
        out.Put(sep);
        PutHex(out, record.Reserved & 0xFFFFu, 4);
        out.Put(sep);
        PutDecimal(out, record.SoftwareVersion & 0xFFFFu);
        if (format == FormatAscii) out.Put(';');
    }
    if (format == FormatAbbreviated) out.Put(AbbreviatedBodyStart);
    // Overflow is tested once, after all the header writes.
    return out.Overflowed() ? ResultFailure : ResultSuccess;
}

bool IOMessagetoASCIIClass::WriteParameters(Walk &walk, std::uint32_t parent) {
    MessagePlan &plan = *walk.Plan;
    const TextRun &run = plan.Fields[parent].Printed;
    // Offsets in a learnt run count from a base that is a multiple of 4, so it can be replayed
    // only at such a position.
    const bool aligned = walk.Read % 4 == 0;
    // Every member of the run lies within the body, as the walk would test one by one.
    if (aligned && run.State == FixedRun::Known::Fixed && !walk.Done && !walk.Placeholder &&
        walk.Read + run.LastStart < walk.BodyLength && walk.Read + run.DataNeeded <= MaxMessageData) {
        // Each step prints one enum or scalar at base plus its offset. The read position then
        // jumps to the run's end, skipping the padding the walk would have passed over.
        const std::size_t base = walk.Read;
        for (const TextStep &step : run.Steps) {
            walk.Read = base + step.Offset;
            PlanField &field = plan.Fields[step.Index];
            if (!(step.IsEnum ? WriteEnum(walk, field.Element->TypeID) : WriteScalar(walk, field))) return false;
        }
        walk.Read = base + run.DataEnd;
        return true;
    }
    if (!WalkParameters(walk, parent)) return false;
    // Only an aligned walk can teach a run, since the offsets are learnt from base 0.
    if (aligned) LearnTextRun(plan, parent);
    return true;
}

void IOMessagetoASCIIClass::LearnTextRun(MessagePlan &plan, std::uint32_t parent) {
    TextRun &run = plan.Fields[parent].Printed;
    // A run is learnt once. A NotYet member leaves the state NotYet so a later walk can try again,
    // while a Mixed member marks the run Mixed for good.
    if (run.State != FixedRun::Known::NotYet) return;
    std::vector<TextStep> steps;
    std::size_t pos = 0;
    std::size_t lastStart = 0;
    std::size_t needed = 0;
    const std::uint32_t level0 = plan.Fields[parent].Level;
    for (std::uint32_t i = parent + 1; i <= plan.NumberofParms && plan.Fields[i].Level > level0;
         i = plan.Fields[i].Next) {
        const PlanField &field = plan.Fields[i];
        // lastStart is the position before the member's alignment, and members classified None
        // still move it. The replay test uses it to decide whether the whole run lies inside the
        // body.
        lastStart = pos;
        const TextMember member = ClassifyTextMember(field);
        if (member == TextMember::None) continue;
        // Members the walks so far have not printed: nothing known yet.
        if (member == TextMember::NotYet) return;
        if (member == TextMember::Mixed) {
            run.State = FixedRun::Known::Mixed;
            return;
        }
        pos = Align(pos, AlignStep(field.Element->Length, plan.Id));
        if (member == TextMember::Enum) {
            // An enum always lands on a multiple of 4 and takes 4 bytes. After a 2-byte scalar
            // ending at 2, for example, an enum starts no earlier than offset 4 and ends 4 bytes
            // later.
            pos = Align(pos, 4);
            steps.push_back({static_cast<std::uint32_t>(pos), i, true});
            pos += 4;
        } else {
            steps.push_back({static_cast<std::uint32_t>(pos), i, false});
            pos += field.RootSize;
        }
        needed = std::max(needed, pos);
    }
    // A run longer than MaxMessageData is marked Mixed, so it is never replayed.
    if (pos > MaxMessageData) {
        run.State = FixedRun::Known::Mixed;
        return;
    }
    run.Steps = std::move(steps);
    run.LastStart = static_cast<std::uint32_t>(lastStart);
    run.DataEnd = static_cast<std::uint32_t>(pos);
    run.DataNeeded = static_cast<std::uint32_t>(needed);
    run.State = FixedRun::Known::Fixed;
}

bool IOMessagetoASCIIClass::WalkParameters(Walk &walk, std::uint32_t parent) {
    MessagePlan &plan = *walk.Plan;
    const std::uint32_t level0 = plan.Fields[parent].Level;
    std::uint32_t i = parent + 1;
    // The walk stops at the first field at or above the parent's level, at the end of the plan, or
    // once Done is set. Done also stops every enclosing walk on the way up.
    while (i <= walk.NumberofParms && !walk.Done) {
        PlanField &field = plan.Fields[i];
        if (field.Level <= level0) break;
        // Fields after the end of the body are not printed: how a record ends before its
        // optional trailing fields.
        if (walk.Read >= walk.BodyLength) {
            walk.Done = true;
            return true;
        }
        std::uint32_t next = field.Next;
        const std::uint32_t element = field.ElementID;
        // A placeholder field prints nothing itself; it makes the next array print only its count.
        if (element == PlaceholderElement) {
            walk.Placeholder = true;
        } else if (element != 0) {
            const TranslateRecord &rec = Plans.Element(field);
            const bool placeholder =
                walk.Placeholder && (rec.ElementType == ElementVariableArray || rec.ElementType == ElementClassArray);
            if (!WriteElement(walk, i, next, field)) return false;
            // After a variable array printed as a placeholder, the field that follows it in the
            // plan is skipped.
            if (placeholder && rec.ElementType == ElementVariableArray && next <= walk.NumberofParms) ++next;
        }
        i = next;
    }
    return true;
}

bool IOMessagetoASCIIClass::WriteElement(Walk &walk, std::uint32_t index, std::uint32_t next, PlanField &field) {
    TextBuffer &out = *walk.Out;
    const TranslateRecord &rec = Plans.Element(field);
    const std::uint32_t type = rec.ElementType;
    const bool isClass = type == ElementClass || type == ElementClassArray;
    const bool isString = type == ElementString;
    Plans.ResolveCode(field);
    // A field whose code has R holds an embedded message, which ends this walk.
    if (field.CodeHasR) return WriteEmbedded(walk);
    const std::size_t L = rec.Length;
    const std::size_t A = rec.ArraySize;

    std::uint32_t count = 1;
    std::size_t elementsAt = 0;
    // The count word sits at the read position rounded up to 4. Elements follow at offset 4 for a
    // class array, or at ArrayOffset (at least 4) for a variable array. For example, Read 6 with
    // ArrayOffset 8, L 4 and A 10 puts the count at 8, the elements at 16, and the next field at
    // 56.
    if (type == ElementVariableArray || type == ElementClassArray) {
        const std::size_t arrayStart = Align(walk.Read, 4);
        const std::size_t offset = type == ElementClassArray ? 4 : (rec.ArrayOffset < 4 ? 4 : rec.ArrayOffset);
        elementsAt = arrayStart + offset;
        if (elementsAt + L * A > MaxMessageData) return false;
        count = static_cast<std::uint32_t>(LoadInteger(walk.Record->Data + arrayStart, 4, false));
        // A count above ArraySize fails. The count then prints as a field of its own.
        if (count > A) return false;
        PutField(out, count, walk.Separator);
        walk.Printed = true;
        walk.Read = elementsAt;
        if (walk.Placeholder) {
            walk.Placeholder = false;
            walk.Read = elementsAt + L * A;
            return !out.Overflowed();
        }
    } else if (type == ElementFixedArray) {
        count = static_cast<std::uint32_t>(A);
    }
    // Scalars, enums and fixed arrays are aligned here. A class keeps its position, and a variable
    // array is already at its first element.
    if (!isClass && type != ElementVariableArray) walk.Read = Align(walk.Read, AlignStep(L, walk.Id));

    if (isString || field.CodeIsString) {
        const std::size_t start = walk.Read;
        // A string always consumes its whole slot of A*L bytes (L of 0 counts as 1), whatever
        // length it prints.
        const std::size_t room = A * (L == 0 ? 1 : L);
        if (start + room > MaxMessageData || !WriteString(walk, A)) return false;
        walk.Read = start + room;
        return true;
    }
    if (field.CodeHasZ || field.CodeHasP) {
        std::size_t n = count;
        const bool hex = field.CodeHasZ;
        // With Z (hex), a field with ClassID 597 and element 4 prints two bytes fewer than its
        // count, and never fewer than 0. P prints escaped bytes instead.
        if (hex && rec.ElementID == 4 && index <= walk.NumberofParms && field.ClassID == 597)
            n = count >= 2 ? count - 2 : 0;
        const std::size_t start = walk.Read;
        const std::size_t room = (A == 0 ? 1 : A) * (L == 0 ? 1 : L);
        if (start + room > MaxMessageData || n > room) return false;
        if (!(hex ? WriteHexBlock(walk, n) : WriteEscapedBytes(walk, n))) return false;
        walk.Read = start + room;
        return true;
    }

    if (!isClass && type != ElementEnum) Plans.ResolveRoot(field);
    for (std::uint32_t k = 0; k < count; ++k) {
        if (type == ElementEnum) {
            if (!WriteEnum(walk, rec.TypeID)) return false;
        } else if (type == ElementClass) {
            const std::size_t recordStart = walk.Read;
            if (!WriteParameters(walk, index)) return false;
            if (walk.Done) return true;
            // A class record may not read past its declared length L. The next field then starts
            // exactly L bytes after the record's start.
            if (walk.Read > recordStart + L) return false;
            walk.Read = recordStart + L;
        } else if (type == ElementClassArray) {
            // In the abbreviated form each record starts a line of its own.
            if (walk.Form == FormatAbbreviated) out.Put(AbbreviatedRecordStart);
            // Records of a class array stand at fixed strides of L from the first element,
            // whatever the previous record consumed.
            const std::size_t recordStart = elementsAt + L * k;
            walk.Read = recordStart;
            if (!WriteParameters(walk, index)) return false;
            if (walk.Done) return true;
            if (walk.Read > recordStart + L) return false;
        } else {
            if (walk.Read + field.RootSize > MaxMessageData || !WriteScalar(walk, field)) return false;
        }
    }
    // The read position passes all A slots, not only the count that was printed.
    if (type == ElementVariableArray || type == ElementClassArray) walk.Read = elementsAt + L * A;
    // After a class array in the abbreviated form, a new record line opens if more fields follow.
    if (type == ElementClassArray && walk.Form == FormatAbbreviated && next <= walk.NumberofParms)
        out.Put(AbbreviatedRecordStart);
    return !out.Overflowed();
}

bool IOMessagetoASCIIClass::WriteEmbedded(Walk &walk) {
    // Done is set before any check, so the outer walk stops whether or not the embedded message
    // converts. Only one level of nesting is allowed.
    walk.Done = true;
    if (Nested) return false;
    const std::size_t at = walk.Read;
    if (at + 8 > MaxMessageData) return false;
    // At the read position lie a 4-byte id word, then a 4-byte length, then that many bytes of the
    // embedded body.
    const auto length = static_cast<std::uint32_t>(LoadInteger(walk.Record->Data + at + 4, 4, false));
    if (length > MaxMessageData - at - 8) return false;
    IOMessage &scratch = ScratchMessage();
    PrepareEmbeddedMessage(scratch, *walk.Record,
                           static_cast<std::uint32_t>(LoadInteger(walk.Record->Data + at, 4, false)),
                           static_cast<std::uint32_t>(walk.Form), walk.Record->Data + at + 8, length);
    // The nested ConvertInto overwrites OutputLength with its own text length, so the outer value
    // is saved and restored. Nested, set around the call, suppresses the line end and inverts the
    // CRC.
    const std::int32_t outerLength = OutputLength;
    Nested = 1;
    const int result = ConvertInto(&scratch, *walk.Out);
    Nested = 0;
    OutputLength = outerLength;
    if (result != ResultSuccess) return false;
    // Followed by a separator like any field; the back-step after the walk removes it.
    walk.Out->Put(walk.Separator);
    walk.Printed = true;
    walk.Read = at + 8 + length;
    return !walk.Out->Overflowed();
}

}  // namespace melvane
