/*
 * Converts an IOMessage record into a binary frame. A header object is chosen by style and filled
 * from the record, and the body is copied from the record's Data along the message plan. The body
 * length is then written into the header, and a checksum byte (styles 1 and 2) or a CRC32 is
 * appended. Walk keeps two cursors: Src in Data, where every array and string fills its full slot,
 * and Pos in the output, where only used entries are copied. WriteParameters copies learnt fixed
 * runs in one move, and an embedded message re-enters ConvertAt at the current output position
 * with Nested set.
 */
#include "msgconvert/IOMessagetoBinary.h"

#include <cstring>
#include <memory>

#include "msgconvert/BodyLayout.h"
#include "msgconvert/CRC32.h"
#include "msgconvert/Checksum.h"
#include "msgconvert/CorrectionIds.h"
#include "common/scaf/Scaf.h"
#include "database/MessageDef.h"
#include "database/translatetable.h"

namespace melvane {
namespace {

const int TraceKey = ScafRegisterToken("IOMessagetoBinary_Trace");

IOMessage &ScratchMessage() {
    static const std::unique_ptr<IOMessage> scratch = MakeClearedMessage();
    return *scratch;
}

}  // namespace

// Src and Pos drift apart because variable arrays, class arrays and strings take their full slot
// in Data but only their used part in the frame.
struct IOMessagetoBinaryClass::Walk {
    const std::uint8_t *Data;  // the record's Data
    std::size_t Src;
    std::uint8_t *Out;  // the whole output buffer: positions count from its start
    std::size_t Pos;
    std::size_t Capacity;
    std::uint32_t Id;
    std::uint32_t NumberofParms;
    MessagePlan *Plan;
    const IOMessage *Record;
    bool Embedded;

    // Moves both cursors to their next multiple of step; padding that lines up with the
    // record's padding is copied from it (the reader keeps the receiver's there), else zero.
    bool AlignBoth(std::size_t step) {
        const std::size_t src = Align(Src, step);
        const std::size_t pos = Align(Pos, step);
        // Fails before writing anything when the padding would pass Capacity or the end of the
        // message data.
        if (pos > Capacity || src > MaxMessageData) return false;
        // With Src 6, Pos 6 and step 4, both cursors gain 2 bytes, which are copied. With Src 6
        // and Pos 5, the gains are 2 and 3, so the 3 output bytes are zeroed.
        if (src - Src == pos - Pos)
            std::memcpy(Out + Pos, Data + Src, pos - Pos);
        else
            std::memset(Out + Pos, 0, pos - Pos);
        Src = src;
        Pos = pos;
        return true;
    }
    bool Put(const std::uint8_t *bytes, std::size_t count) {
        if (Pos + count > Capacity) return false;
        std::memcpy(Out + Pos, bytes, count);
        Pos += count;
        return true;
    }
};

IOMessagetoBinaryClass::IOMessagetoBinaryClass() : Messages(MessageDef::Instance()) {
    (void)TraceKey;
    Reset();
    ResetStats();
}

void IOMessagetoBinaryClass::Reset() {
    Nested = 0;
    SourceFrame = nullptr;
    SourceFrameLength = 0;
}

void IOMessagetoBinaryClass::ResetStats() {
    ErrorCount = 0;
    GoodCount = 0;
    OutputLength = 0;
}

// Writes the frame at cursor and advances cursor by its length. It returns false for a
// non-carrier, a cursor past capacity, or a refused frame, and the caller then walks the fields.
bool IOMessagetoBinaryClass::ConvertCorrection(std::uint32_t id, const IOMessage *record, std::uint8_t *buffer,
                                               std::size_t capacity, std::size_t &cursor) {
    const CorrectionKind kind = CarrierKind(id);
    if (kind == CorrectionKind::None || cursor > capacity) return false;
    std::size_t length = 0;
    if (Corrections.Convert(kind, record, buffer + cursor, capacity - cursor, length) != ResultSuccess) return false;
    cursor += length;
    return true;
}

int IOMessagetoBinaryClass::Convert(const IOMessage *record, std::uint8_t *buffer, std::size_t capacity) {
    OutputLength = 0;
    if (record == nullptr || buffer == nullptr) return ResultFailure;
    return ConvertAt(record, buffer, capacity, 0);
}

// start is where this frame begins in buffer. It is 0 for Convert and the current output position
// for an embedded message.
int IOMessagetoBinaryClass::ConvertAt(const IOMessage *record, std::uint8_t *buffer, std::size_t capacity,
                                      std::size_t start) {
    auto fail = [&](int result) {
        ++ErrorCount;
        return result;
    };
    const std::uint32_t word = record->MessageIDWord;
    if (GetMessageFormat(word) != FormatBinary) ScafAbort(__FILE__, __LINE__);
    const std::uint32_t id = GetMessageID(word);
    // Asked first: it loads the row whose style is read next.
    const int defined = Messages->IsDefined(word);

    std::uint32_t style = Messages->GetMessageStyle(word);
    if (record->Flags & 1u) style = 5;
    BinaryMessageBaseClass *header;
    // Any style other than 1, 2 or 5 uses the long header and is treated as style 0 from here on.
    switch (style) {
    case 1: header = &Vorn3Header; break;
    case 2: header = &Vorn3TimeHeader; break;
    case 5: header = &ShortHeader; break;
    default:
        header = &LongHeader;
        style = 0;
        break;
    }
    header->Reset();
    header->SetMessageLength(record->MessageLength);
    if (!header->IsLengthValid() || record->MessageLength > MaxMessageData) return fail(ResultFailure);
    // Id 0 skips the definition test. Otherwise defined 0 means not defined and 1 means not
    // supported.
    if (id != 0) {
        switch (defined) {
        case 0: return fail(ResultNotDefined);
        case 1: return fail(ResultNotSupported);
        default: break;
        }
    }

    std::uint8_t *image = header->GetHeader();
    // The long header takes the id at byte 4 and the type bits at byte 6, and the short header the
    // id at byte 4. Styles 1 and 2 get zeros in bytes 4 to 7.
    switch (style) {
    case 0:
        WriteU16(image + 4, id);
        image[6] = static_cast<std::uint8_t>(word >> 16);
        break;
    case 5: WriteU16(image + 4, id); break;
    default: WriteU32(image + 4, 0); break;
    }
    // A type byte of 1 overrides byte 6 in every style.
    if (record->MessageTypeByte == 1) image[6] = 1;
    if (style == 0) {
        // Only the long header carries a port; it is checked once the definition is known.
        if (!IsWritablePort(record->Port) || record->VirtualPort > MaxVirtualPort) return fail(ResultFailure);
        // The virtual port fills the low bits, and a port below 8 fills the top 3 bits; any other
        // port gives 0xA0. Port 2 with virtual port 3 gives 0x43.
        image[7] = static_cast<std::uint8_t>(record->VirtualPort | (record->Port < 8 ? record->Port << 5 : 0xA0u));
        WriteU16(image + 10, record->Sequence);
        image[12] = record->IdleTime;
        image[13] = static_cast<std::uint8_t>(record->TimeStatus);
        WriteU16(image + 14, record->Week);
        WriteU32(image + 16, record->Milliseconds);
        WriteU32(image + 20, record->ReceiverStatus);
        WriteU16(image + 24, record->Reserved);
        WriteU16(image + 26, record->SoftwareVersion);
    } else if (style == 5) {
        ShortHeader.SetWeek(static_cast<std::uint16_t>(record->Week));
        ShortHeader.SetMilliseconds(record->Milliseconds);
    } else if (style == 2) {
        // Style 2 stores the week as 32 bits at byte 12, and the millisecond count, converted to a
        // double, at byte 16.
        WriteU32(image + 12, record->Week);
        const double timeOfWeek = record->Milliseconds;
        std::memcpy(image + 16, &timeOfWeek, sizeof timeOfWeek);
    }

    const std::size_t h = header->GetHeaderLength();
    // The header must fit after start, tested without overflowing the subtraction.
    if (start > capacity || h > capacity - start) return fail(ResultFailure);
    std::memcpy(buffer + start, image, h);

    Walk walk{record->Data, 0, buffer, start + h, capacity, id, 0, nullptr, record, false};
    if (record->MessageLength != 0) {
        if (!IsResponse(static_cast<std::uint8_t>(word >> 16))) {
            if (defined != 0) {
                // Without a definition no plan is fetched. NumberofParms stays 0, so
                // WriteParameters copies nothing.
                walk.Plan = &Plans.Get(word);
                walk.NumberofParms = walk.Plan->NumberofParms;
            }
            // A carrier's body is its frame; a record its encoder refuses is walked instead. A
            // short frame is never read as a correction frame, so none is written into one.
            const bool frame = style != 5 && ConvertCorrection(id, record, buffer, capacity, walk.Pos);
            if (!frame && !WriteParameters(walk, 0)) return fail(ResultFailure);
        } else if (!walk.Put(record->Data, record->MessageLength)) {
            return fail(ResultFailure);
        }
    }
    const std::size_t body = walk.Pos - (start + h);
    std::uint8_t *frame = buffer + start;
    switch (style) {
    case 5:
        // The short header's length byte cannot announce more.
        if (body > 255) return fail(ResultFailure);
        frame[3] = static_cast<std::uint8_t>(body);
        break;
    case 0:
        // The long header stores the body length in 16 bits at byte 8. Styles 1 and 2 store the
        // whole frame length h plus body in 32 bits there.
        if (body > MaxBodyLength) return fail(ResultFailure);
        WriteU16(frame + 8, static_cast<std::uint32_t>(body));
        break;
    default: WriteU32(frame + 8, static_cast<std::uint32_t>(h + body)); break;
    }
    std::size_t total = h + body;
    if (style == 1 || style == 2) {
        // The checksum byte is zeroed before summing, so its previous contents do not enter the
        // sum.
        frame[3] = 0;
        frame[3] = ChecksumClass::CalculateBlockChecksum(frame, total);
    } else {
        std::uint32_t crc;
        // For the outermost frame, if the bytes equal the frame the record was read from, that
        // frame's stored CRC is kept rather than computed.
        if (!Nested && SourceFrame != nullptr && SourceFrameLength == total + FrameCRCLength &&
            std::memcmp(SourceFrame, frame, total) == 0)
            crc = ReadU32(SourceFrame + total);
        else
            crc = CRC32::CalculateBlockCRC32(total, 0, frame);
        if (Nested) crc = ~crc;
        if (total + FrameCRCLength > capacity - start) return fail(ResultFailure);
        WriteU32(frame + total, crc);
        total += FrameCRCLength;
    }
    // OutputLength includes the header, the body and any CRC.
    OutputLength = static_cast<std::int32_t>(total);
    ++GoodCount;
    return ResultSuccess;
}

bool IOMessagetoBinaryClass::WriteParameters(Walk &walk, std::uint32_t parent) {
    // A record with no plan has no fields to copy.
    if (walk.NumberofParms == 0) return true;
    MessagePlan &plan = *walk.Plan;
    const FixedRun &run = plan.Fields[parent].Members;
    // A learnt run is laid out from 4-aligned bases on both sides, so it is copied in one move
    // only when both cursors are multiples of 4 and it fits.
    const bool aligned = walk.Src % 4 == 0 && walk.Pos % 4 == 0;
    if (aligned && run.State == FixedRun::Known::Fixed && walk.Pos + run.FrameBytes <= walk.Capacity &&
        walk.Src + run.DataChecked <= MaxMessageData) {
        run.ToFrame(walk.Data + walk.Src, walk.Out + walk.Pos);
        walk.Pos += run.FrameBytes;
        walk.Src += run.DataBytes;
        return true;
    }
    // A run that does not fit fails field by field, where it always did.
    if (!WalkParameters(walk, parent)) return false;
    // Runs are learnt only from aligned walks that no embedded message cut short.
    if (aligned && !walk.Embedded) MessagePlans::LearnFixedRun(plan, parent);
    return true;
}

bool IOMessagetoBinaryClass::WalkParameters(Walk &walk, std::uint32_t parent) {
    MessagePlan &plan = *walk.Plan;
    const std::uint32_t level0 = plan.Fields[parent].Level;
    std::uint32_t i = parent + 1;
    while (i <= walk.NumberofParms) {
        PlanField &field = plan.Fields[i];
        if (field.Level <= level0) break;
        const std::uint32_t next = field.Next;
        const std::uint32_t element = field.ElementID;
        if (element == 0) {
            i = next;
            continue;
        }
        const std::uint32_t classId = field.ClassID;
        const TranslateRecord &rec = Plans.Element(field);
        // An embedded message ends the body wherever it stands, as the reader takes it.
        if (field.EmbedsMessage) {
            walk.Embedded = true;
            return WriteEmbedded(walk);
        }
        const std::size_t L = rec.Length;
        const std::size_t A = rec.ArraySize;
        switch (rec.ElementType) {
        case ElementFixedArray: {
            if (!walk.AlignBoth(AlignStep(L, walk.Id))) return false;
            if (walk.Src + L * A > MaxMessageData || !walk.Put(walk.Data + walk.Src, L * A)) return false;
            walk.Src += L * A;
            break;
        }
        case ElementVariableArray: {
            // A field with ClassID 597 and element 4 may hold two entries beyond ArraySize.
            const bool extended = classId == 597 && element == 4;
            const std::size_t maxCount = extended ? A + 2 : A;
            if (!walk.AlignBoth(4)) return false;
            const std::size_t offset = rec.ArrayOffset < 4 ? 4 : rec.ArrayOffset;
            if (walk.Src + offset + L * maxCount > MaxMessageData) return false;
            const std::uint32_t count = ReadU32(walk.Data + walk.Src);
            if (count > maxCount) return false;
            // Only the count word and count entries are copied, while Src skips every slot. Count
            // 3 of A 10 with L 4 and offset 4 writes 16 bytes and moves Src by 44.
            if (!walk.Put(walk.Data + walk.Src, 4) || !walk.Put(walk.Data + walk.Src + offset, L * count)) return false;
            walk.Src += offset + L * maxCount;
            break;
        }
        case ElementClass: {
            const std::size_t recordStart = walk.Src;
            if (!WriteParameters(walk, i)) return false;
            if (walk.Embedded) return true;
            // A class record may not read past its declared length L, and Src then moves exactly L
            // bytes past its start.
            if (walk.Src > recordStart + L) return false;
            walk.Src = recordStart + L;
            break;
        }
        case ElementClassArray:
            if (!WriteClassArray(walk, i)) return false;
            if (walk.Embedded) return true;
            break;
        case ElementString: {
            const std::size_t room = A * L;
            if (walk.Src + room > MaxMessageData) return false;
            const std::uint8_t *text = walk.Data + walk.Src;
            // The terminating NUL must lie within the first A bytes, or the field fails.
            const void *nul = std::memchr(text, 0, A);
            if (nul == nullptr) return false;
            const std::size_t c = static_cast<std::size_t>(static_cast<const std::uint8_t *>(nul) - text);
            // Padded to a multiple of four, as every reader of these frames expects.
            const std::size_t bytes = Align(L * (c + 1), 4);
            if (walk.Pos + bytes > walk.Capacity) return false;
            const std::size_t fromData = bytes < room ? bytes : room;
            std::memcpy(walk.Out + walk.Pos, text, fromData);
            std::memset(walk.Out + walk.Pos + fromData, 0, bytes - fromData);
            // For ClassID 999 and element 2, the byte at the NUL's position becomes '\n'.
            if (classId == 999 && element == 2) walk.Out[walk.Pos + c] = '\n';
            walk.Pos += bytes;
            walk.Src += room;
            break;
        }
        default: {
            if (!walk.AlignBoth(AlignStep(L, walk.Id))) return false;
            if (walk.Src + L > MaxMessageData || !walk.Put(walk.Data + walk.Src, L)) return false;
            walk.Src += L;
            break;
        }
        }
        i = next;
    }
    return true;
}

bool IOMessagetoBinaryClass::WriteClassArray(Walk &walk, std::uint32_t index) {
    const TranslateRecord &rec = Plans.Element(walk.Plan->Fields[index]);
    const std::size_t maxCount = rec.ArraySize;
    const std::size_t recordSize = rec.Length;
    // The count word sits at Src rounded up to 4, and the records follow at fixed strides of
    // recordSize.
    if (!walk.AlignBoth(4) || walk.Src + 4 + recordSize * maxCount > MaxMessageData) return false;
    const std::uint32_t count = ReadU32(walk.Data + walk.Src);
    if (count > maxCount) return false;
    if (!walk.Put(walk.Data + walk.Src, 4)) return false;
    const std::size_t base = walk.Src + 4;
    const FixedRun &run = walk.Plan->Fields[index].Members;
    // The single move copies only count records. Src still skips all maxCount slots.
    if (run.IsOneBlock() && walk.Pos % 4 == 0 && base % 4 == 0 && recordSize == run.FrameBytes) {
        // Records that are one block each, back to back on both sides: one move.
        if (!walk.Put(walk.Data + base, recordSize * count)) return false;
        walk.Src = base + recordSize * maxCount;
        return true;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t recordStart = base + recordSize * k;
        walk.Src = recordStart;
        if (!WriteParameters(walk, index)) return false;
        if (walk.Embedded) return true;
        if (walk.Src > recordStart + recordSize) return false;
    }
    walk.Src = base + recordSize * maxCount;
    return true;
}

// At Src lie a 4-byte id word, a 4-byte length and then the embedded body. The nested frame, with
// its own header and inverted CRC, is written at Pos in the same buffer.
bool IOMessagetoBinaryClass::WriteEmbedded(Walk &walk) {
    if (Nested) return false;
    if (walk.Src + 8 > MaxMessageData) return false;
    const std::uint32_t length = ReadU32(walk.Data + walk.Src + 4);
    if (length > MaxMessageData - walk.Src - 8) return false;
    IOMessage &scratch = ScratchMessage();
    PrepareEmbeddedMessage(scratch, *walk.Record, ReadU32(walk.Data + walk.Src), FormatBinary, walk.Data + walk.Src + 8,
                           length);
    scratch.SourceFormat = walk.Record->SourceFormat;
    // The nested ConvertAt overwrites OutputLength. Its value gives the nested frame's length for
    // Pos, and then the outer value is restored.
    const std::int32_t outerLength = OutputLength;
    Nested = 1;
    const int result = ConvertAt(&scratch, walk.Out, walk.Capacity, walk.Pos);
    Nested = 0;
    const std::int32_t nestedLength = OutputLength;
    OutputLength = outerLength;
    if (result != ResultSuccess) return false;
    walk.Pos += static_cast<std::size_t>(nestedLength);
    walk.Src += 8 + length;
    return true;
}

}  // namespace melvane
