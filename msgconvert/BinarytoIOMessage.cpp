/*
 * Decodes one binary log frame into an IOMessage record. ConvertFrame chooses the short or long
 * header, checks that the whole frame is present and that its CRC-32 matches, and fills the
 * record's header fields. It then either hands the body to a correction decoder or walks the
 * message's parameter plan, copying fields into Data under the alignment rule. A Walk carries two
 * cursors, the source position in the frame and the destination offset in Data, through
 * ReadParameters, WalkParameters and ReadClassArray, which recurse through classes and class
 * arrays; ReadParameters replaces a walk with one learned block copy when it can. An embedded
 * frame re-enters ConvertFrame with Nested set to 1, decoding into a shared scratch record whose
 * ID, length and data are then appended.
 */
#include "msgconvert/BinarytoIOMessage.h"

#include <cstring>
#include <memory>

#include "msgconvert/BinaryMessageHeader.h"
#include "msgconvert/BodyLayout.h"
#include "msgconvert/CRC32.h"
#include "msgconvert/CorrectionIds.h"
#include "common/scaf/Scaf.h"
#include "database/MessageDef.h"
#include "database/translatetable.h"

namespace melvane {
namespace {

const int TraceKey = ScafRegisterToken("BinarytoIOMessage_Trace");

// Embedded frames are read into this record; one per unit, so the reader is not reentrant.
IOMessage &ScratchMessage() {
    // A function-local static: it is created on the first call and then shared by every converter
    // in the process.
    static const std::unique_ptr<IOMessage> scratch = MakeClearedMessage();
    return *scratch;
}

}  // namespace

// Data starts all zero (see MessageDataInUse), so the walk writes only what the frame holds:
// the room of unused array elements, records and string characters is already zero.
struct BinarytoIOMessageClass::Walk {
    const std::uint8_t *Origin;  // outermost frame: source positions count from here
    // Src is the position, counted from Origin, of the next frame byte to read; BodyEnd is one
    // past the last body byte, so the CRC is excluded.
    std::size_t Src;
    std::size_t BodyEnd;
    std::uint8_t *Data;
    // The offset in Data of the next byte to write.
    std::size_t Dst;
    std::uint32_t Id;
    std::uint32_t NumberofParms;
    MessagePlan *Plan;
    std::size_t *Used;  // end of the bytes of Data written
    // Set once an embedded frame has been read; every caller then returns at once, skipping its
    // own length checks.
    bool Embedded;

    void Copy(const std::uint8_t *from, std::size_t count) {
        std::memcpy(Data + Dst, from, count);
        // Used only ever grows. With Dst 8 and count 4 it rises from 10 to 12, and a later write
        // to bytes 0 to 3 leaves it at 12.
        if (count != 0 && Dst + count > *Used) *Used = Dst + count;
    }
    void Store(std::size_t at, std::uint32_t value) {
        WriteU32(Data + at, value);
        if (at + 4 > *Used) *Used = at + 4;
    }
    // Moves both cursors to their next multiple of step. Padding the receiver filled with
    // something other than zeros is kept in the record's padding when the two line up, so
    // that the frame can be written back as it came.
    bool AlignBoth(std::size_t step) {
        const std::size_t src = Align(Src, step);
        const std::size_t dst = Align(Dst, step);
        if (src > BodyEnd || dst > MaxMessageData) return false;
        // With Src 6, Dst 10 and step 4, both cursors skip 2 bytes, so the 2 frame padding bytes
        // are copied. With Src 5 and Dst 10 the skips are 3 and 2, so nothing is copied and the
        // record's padding stays zero.
        if (src - Src == dst - Dst) Copy(Origin + Src, src - Src);
        Src = src;
        Dst = dst;
        return true;
    }
};

BinarytoIOMessageClass::BinarytoIOMessageClass() : Messages(MessageDef::Instance()) {
    (void)TraceKey;
    // Reset clears the nesting level and the two CRC switches; ResetStats zeroes ErrorCount and
    // GoodCount. Neither one touches ResponseCount.
    Reset();
    ResetStats();
}

void BinarytoIOMessageClass::Reset() {
    Corrections.UnusedBytes.clear();
    Nested = 0;
    // When CheckMessageCRC is 1, message 26 must carry the defined message CRC in its reserved
    // field. When CRCChecked is 1, the frame CRC check is skipped for outermost frames only.
    CheckMessageCRC = 0;
    CRCChecked = 0;
}

void BinarytoIOMessageClass::ResetStats() {
    ErrorCount = 0;
    GoodCount = 0;
}

int BinarytoIOMessageClass::Convert(const std::uint8_t *frame, std::size_t length, IOMessage *record) {
    if (frame == nullptr || record == nullptr) return ResultFailure;
    // A start of 0 makes the whole input the outermost frame.
    return ConvertFrame(frame, length, 0, record);
}

bool BinarytoIOMessageClass::ConvertCorrection(const std::uint8_t *body, std::uint32_t id, IOMessage *record,
                                               int &result, std::size_t length) {
    // Cleared on every call, even when id is not a carrier, so the leftovers always belong to the
    // last carrier body decoded.
    Corrections.UnusedBytes.clear();
    const CorrectionKind kind = CarrierKind(id);
    if (kind == CorrectionKind::None) return false;
    result = Corrections.Convert(kind, body, length, record);
    return true;
}

int BinarytoIOMessageClass::ConvertFrame(const std::uint8_t *origin, std::size_t limit, std::size_t start,
                                         IOMessage *record) {
    const std::uint8_t *frame = origin + start;
    // An embedded frame is given its parent's BodyEnd as limit, so it cannot read past the parent
    // body.
    const std::size_t available = limit - start;
    // Taken before the header fields change; an embedded frame goes into a record its caller
    // has just cleared.
    const std::size_t inUse = Nested ? 0 : MessageDataInUse(*record);
    std::size_t used = inUse;  // until Data is cleared, what was in use stays so
    const MessageDataNote note(*record, Nested == 0, used);
    auto fail = [&](int result) {
        ++ErrorCount;
        return result;
    };

    BinaryMessageHeaderClass longHeader;
    CompressedBinaryHeaderClass shortHeader;
    BinaryMessageBaseClass *header;
    // A frame is treated as short only when all three sync bytes match; anything else takes the
    // long path, whose IsValid must then accept it.
    const bool isShort = available >= 3 && frame[0] == SyncByte1 && frame[1] == SyncByte2 && frame[2] == ShortSync3;
    if (isShort) {
        record->Flags = 1;
        header = &shortHeader;
    } else {
        // Byte 6 is the long header's message type byte. Response frames are counted on their own
        // and are neither decoded nor counted as errors.
        if (available > 6 && IsResponse(frame[6])) {
            ++ResponseCount;
            return ResultResponse;
        }
        header = &longHeader;
    }
    // SetHeader fails when fewer bytes are available than the header needs. On failure the ID,
    // length and virtual port are zeroed, while the rest of the record is left as it was.
    if (!header->SetHeader(frame, available) || !header->IsValid()) {
        record->MessageIDWord = 0;
        record->MessageLength = 0;
        record->VirtualPort = 0;
        return fail(ResultFailure);
    }
    const std::uint8_t *image = header->GetHeader();
    // The message ID is two bytes at offset 4 in both header kinds.
    const std::uint32_t id = ReadU16(image + 4);
    std::uint8_t portByte = isShort ? 0 : image[7];
    // A port byte that names no port is replaced by 0xC0 before GetPortType and GetVirtualPort map
    // it.
    if (!isShort && !longHeader.IsPortValid()) portByte = 0xC0;

    const std::uint32_t n = header->GetMessageLength();
    const std::size_t h = header->GetHeaderLength();
    // The whole frame, CRC included, must lie in the input.
    if (h + n + FrameCRCLength > available) return fail(ResultFailure);
    if (!Nested) {
        // Only the bytes counted as in use are cleared; the rest of Data is already zero.
        std::memset(record->Data, 0, inUse);
        used = 0;
    }

    std::uint32_t storedCRC = ReadU32(frame + h + n);
    // An embedded frame stores the complement of its CRC, so it is inverted before the comparison.
    if (Nested) storedCRC = ~storedCRC;
    // The CRC is computed over the header and body from the frame start with a seed of 0. Embedded
    // frames are always checked, whatever CRCChecked says.
    if (!(CRCChecked == 1 && !Nested) && storedCRC != CRC32::CalculateBlockCRC32(h + n, 0, frame))
        return fail(ResultChecksum);

    if (isShort) {
        record->Port = 1;
        record->VirtualPort = 0;
        // A short frame with ID 42 gets the ID word 0x2002A.
        record->MessageIDWord = id + 0x20000u;
        record->MessageTypeByte = 0;
        record->ReceiverStatus = 0;
        record->SoftwareVersion = 0;
        record->Reserved = 0;
        record->TimeStatus = 20;
        record->Week = ReadU16(image + 6);
        record->Milliseconds = ReadU32(image + 8);
    } else {
        record->Port = GetPortType(portByte);
        record->VirtualPort = GetVirtualPort(portByte);
        record->MessageTypeByte = image[6];
        // The type byte fills bits 16 to 23: type 0x01 with ID 0x002A gives 0x0001002A.
        record->MessageIDWord = (static_cast<std::uint32_t>(image[6]) << 16) | id;
        record->Sequence = ReadU16(image + 10);
        record->IdleTime = image[12];
        record->TimeStatus = image[13];
        record->Week = ReadU16(image + 14);
        record->Milliseconds = ReadU32(image + 16);
        record->ReceiverStatus = ReadU32(image + 20);
        record->Reserved = ReadU16(image + 24);
        record->SoftwareVersion = ReadU16(image + 26);
    }
    if (!IsKnownPort(record->Port)) return fail(ResultFailure);
    record->SourceFormat = SourceLog;

    // An answer of 0 means the ID is unknown, 1 means it is known but unsupported, and any other
    // value lets decoding go on.
    switch (Messages->IsDefined(record->MessageIDWord)) {
    case 0: return fail(ResultNotDefined);
    case 1: return fail(ResultNotSupported);
    default: break;
    }
    if (!header->IsLengthValid()) return fail(ResultFailure);
    // This is provisional. On a plan walk it is replaced by the Data length reached, which can
    // differ from n because of padding and fixed array room.
    record->MessageLength = n;
    // The header's reserved field is 16 bits wide: compare what it can hold.
    if (CheckMessageCRC == 1 && id == 26 &&
        (record->Reserved & 0xFFFFu) != (Messages->GetMessageCRC(record->MessageIDWord) & 0xFFFFu))
        return fail(ResultFailure);

    if (!isShort) {
        int result = ResultFailure;
        // Only long frames can be correction carriers; their bodies bypass the plan walk entirely.
        if (ConvertCorrection(frame + h, id, record, result, n)) {
            used = MaxMessageData;  // a decoder writes as it likes
            if (IsDecoded(result))
                ++GoodCount;
            else
                ++ErrorCount;
            return result;
        }
    }

    MessagePlan &plan = Plans.Get(id);
    // The source cursor starts at start + h rather than h, because source positions count from the
    // outermost frame.
    Walk walk{origin, start + h, start + h + n, record->Data, 0, id, plan.NumberofParms, &plan, &used, false};
    // Unless an embedded frame ended the walk, the walk must finish exactly at the body end;
    // leftover body bytes make the frame fail.
    if (!ReadParameters(walk, 0) || (!walk.Embedded && walk.Src != walk.BodyEnd)) return fail(ResultFailure);
    record->MessageLength = static_cast<std::uint32_t>(walk.Dst);
    ++GoodCount;
    return ResultSuccess;
}

bool BinarytoIOMessageClass::ReadParameters(Walk &walk, std::uint32_t parent) {
    MessagePlan &plan = *walk.Plan;
    const FixedRun &run = plan.Fields[parent].Members;
    // The fast path needs both cursors on 4-byte boundaries; runs are learned only from walks that
    // started aligned.
    const bool aligned = walk.Src % 4 == 0 && walk.Dst % 4 == 0;
    if (aligned && run.State == FixedRun::Known::Fixed && walk.Src + run.FrameBytes <= walk.BodyEnd &&
        walk.Dst + run.DataChecked <= MaxMessageData) {
        run.ToData(walk.Origin + walk.Src, walk.Data + walk.Dst);
        if (run.DataWritten != 0 && walk.Dst + run.DataWritten > *walk.Used) *walk.Used = walk.Dst + run.DataWritten;
        walk.Src += run.FrameBytes;
        walk.Dst += run.DataBytes;
        return true;
    }
    // A run too long for what is left fails field by field, where it always did.
    if (!WalkParameters(walk, parent)) return false;
    // A run is not learned when an embedded frame cut the walk short.
    if (aligned && !walk.Embedded) MessagePlans::LearnFixedRun(plan, parent);
    return true;
}

bool BinarytoIOMessageClass::WalkParameters(Walk &walk, std::uint32_t parent) {
    MessagePlan &plan = *walk.Plan;
    // A parent's members are the fields that follow it at a deeper Level; the loop stops at the
    // first field whose level is at or above the parent's.
    const std::uint32_t level0 = plan.Fields[parent].Level;
    std::uint32_t i = parent + 1;
    while (i <= walk.NumberofParms) {
        PlanField &field = plan.Fields[i];
        if (field.Level <= level0) break;
        // Next is where this level resumes, past any members of this field that ReadParameters has
        // already walked.
        const std::uint32_t next = field.Next;
        const std::uint32_t element = field.ElementID;
        // Fields with element 0 are skipped without reading any frame bytes.
        if (element == 0) {
            i = next;
            continue;
        }
        const TranslateRecord &rec = Plans.Element(field);
        // An embedded message ends the walk at this level and at every level above; any fields
        // after it are not read.
        if (field.EmbedsMessage) {
            walk.Embedded = true;
            return ReadEmbedded(walk);
        }
        const std::size_t L = rec.Length;
        const std::size_t A = rec.ArraySize;
        switch (rec.ElementType) {
        case ElementFixedArray: {
            // 2-byte elements align to 2 and 8-byte elements to 4; all A elements are then copied
            // as one block of L * A bytes.
            if (!walk.AlignBoth(AlignStep(L, walk.Id))) return false;
            const std::size_t bytes = L * A;
            if (walk.Src + bytes > walk.BodyEnd || walk.Dst + bytes > MaxMessageData) return false;
            walk.Copy(walk.Origin + walk.Src, bytes);
            walk.Src += bytes;
            walk.Dst += bytes;
            break;
        }
        case ElementVariableArray: {
            // Element 4 of class 597 may hold two entries beyond its declared size, and its room
            // is sized to match.
            const bool extended = field.ClassID == 597 && element == 4;
            const std::size_t maxCount = extended ? A + 2 : A;
            if (!walk.AlignBoth(4) || walk.Src + 4 > walk.BodyEnd) return false;
            const std::uint32_t count = ReadU32(walk.Origin + walk.Src);
            walk.Src += 4;
            if (count > maxCount || walk.Src + L * count > walk.BodyEnd) return false;
            const std::size_t offset = rec.ArrayOffset < 4 ? 4 : rec.ArrayOffset;
            // With L 8, A 10 and offset 4 the room is 84 bytes. A count of 3 copies 24 bytes, then
            // Dst moves past all 84, so the unused elements stay zero.
            const std::size_t room = offset + L * maxCount;
            if (walk.Dst + room > MaxMessageData) return false;
            // The count goes in the first 4 bytes of the room; the elements start at ArrayOffset,
            // but never before byte 4.
            walk.Store(walk.Dst, count);
            const std::size_t arrayStart = walk.Dst;
            walk.Dst += offset;
            walk.Copy(walk.Origin + walk.Src, L * count);
            walk.Src += L * count;
            walk.Dst = arrayStart + room;
            break;
        }
        case ElementClass: {
            const std::size_t recordStart = walk.Dst;
            if (!ReadParameters(walk, i)) return false;
            if (walk.Embedded) return true;
            // Each record keeps the room of its class, as the layout rule places it.
            if (walk.Dst > recordStart + L) return false;
            walk.Dst = recordStart + L;
            break;
        }
        case ElementClassArray:
            if (!ReadClassArray(walk, i)) return false;
            if (walk.Embedded) return true;
            break;
        case ElementString: {
            const bool newlineField = field.ClassID == 999 && element == 2;
            std::size_t c = 0;
            bool foundNul = false, foundNewline = false;
            // Scans at most A + 1 bytes and never past the body end.
            for (; c <= A && walk.Src + c < walk.BodyEnd; ++c) {
                const std::uint8_t b = walk.Origin[walk.Src + c];
                if (b == 0) {
                    foundNul = true;
                    break;
                }
                // Only that field ends at a newline; in any other a newline is text.
                if (b == '\n' && newlineField) {
                    foundNewline = true;
                    break;
                }
            }
            // A NUL must come at a position below A, while the newline ending the special field
            // may sit at A. With A 8, a NUL at position 7 passes and one at position 8 fails.
            if (!(foundNul && c < A) && !(foundNewline && c <= A)) return false;
            // The frame bytes taken are rounded up to 4. With L 1, "abc" plus its NUL takes 4
            // bytes and "abcd" plus its NUL takes 8; in the newline case the newline itself is
            // counted as the +1.
            std::size_t taken;
            if (foundNewline)
                taken = Align(L * c + 1, 4);
            else
                taken = Align(L * (c + 1), 4);
            if (walk.Src + taken > walk.BodyEnd) return false;
            const std::size_t room = A * L;
            if (walk.Dst + room > MaxMessageData) return false;
            // The copy is clipped to the room of A * L bytes, and Dst always moves by the full
            // room whatever the string's length.
            const std::size_t kept = taken < room ? taken : room;
            walk.Copy(walk.Origin + walk.Src, kept);
            // The newline of that field is the frame's terminator; the record holds a C string.
            if (foundNewline && c < room) walk.Data[walk.Dst + c] = 0;
            walk.Src += taken;
            walk.Dst += room;
            break;
        }
        default: {
            // Scalars are aligned by AlignStep, which puts message 1616's 2-byte fields on 4-byte
            // boundaries.
            if (!walk.AlignBoth(AlignStep(L, walk.Id))) return false;
            if (walk.Src + L > walk.BodyEnd || walk.Dst + L > MaxMessageData) return false;
            walk.Copy(walk.Origin + walk.Src, L);
            walk.Src += L;
            walk.Dst += L;
            break;
        }
        }
        i = next;
    }
    return true;
}

bool BinarytoIOMessageClass::ReadClassArray(Walk &walk, std::uint32_t index) {
    const TranslateRecord &rec = Plans.Element(walk.Plan->Fields[index]);
    const std::size_t maxCount = rec.ArraySize;
    const std::size_t recordSize = rec.Length;
    if (!walk.AlignBoth(4) || walk.Src + 4 > walk.BodyEnd) return false;
    const std::uint32_t count = ReadU32(walk.Origin + walk.Src);
    // A count above the maximum fails before anything is written.
    if (count > maxCount) return false;
    // Records start 4 bytes after the count, at a stride of recordSize, with room reserved for
    // maxCount of them.
    const std::size_t base = walk.Dst + 4;
    if (base + recordSize * maxCount > MaxMessageData) return false;
    walk.Store(walk.Dst, count);
    walk.Src += 4;
    const FixedRun &run = walk.Plan->Fields[index].Members;
    // The single move is valid only when each record's frame size equals its record size, so the
    // frame and Data layouts coincide.
    if (run.IsOneBlock() && walk.Src % 4 == 0 && base % 4 == 0 && recordSize == run.FrameBytes &&
        walk.Src + recordSize * count <= walk.BodyEnd) {
        // Records that are one block each, back to back on both sides: one move.
        walk.Dst = base;
        walk.Copy(walk.Origin + walk.Src, recordSize * count);
        walk.Src += recordSize * count;
        walk.Dst = base + recordSize * maxCount;
        return true;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t recordStart = base + recordSize * k;
        walk.Dst = recordStart;
        if (!ReadParameters(walk, index)) return false;
        if (walk.Embedded) return true;
        // A record may not spill into the next one; a shorter record leaves zero padding, since
        // each record starts at its own stride.
        if (walk.Dst > recordStart + recordSize) return false;
    }
    walk.Dst = base + recordSize * maxCount;
    return true;
}

bool BinarytoIOMessageClass::ReadEmbedded(Walk &walk) {
    // One level only: the scratch record cannot hold a frame inside an embedded frame.
    if (Nested) return false;
    IOMessage &scratch = ScratchMessage();
    // Must be cleared here, because a nested ConvertFrame takes no bytes as in use and does not
    // clear Data itself.
    ClearMessage(scratch);
    Nested = 1;
    const int result = ConvertFrame(walk.Origin, walk.BodyEnd, walk.Src, &scratch);
    // Reset before the result is tested, so a failed embedded decode still leaves the converter at
    // level 0.
    Nested = 0;
    if (!IsDecoded(result)) return false;
    // The record receives an 8-byte prefix, the ID word and then the length, followed by the
    // embedded Data.
    if (walk.Dst + 8 + scratch.MessageLength > MaxMessageData) return false;
    walk.Store(walk.Dst, scratch.MessageIDWord);
    walk.Store(walk.Dst + 4, scratch.MessageLength);
    walk.Dst += 8;
    walk.Copy(scratch.Data, scratch.MessageLength);
    walk.Dst += scratch.MessageLength;
    return true;
}

}  // namespace melvane
