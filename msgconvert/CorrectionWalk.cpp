/*
 * Walks a message's parameter plan one field at a time, moving values between a bit-packed
 * correction frame and the record's byte-aligned Data. BeginFrame checks the header and clears the
 * record. StartDecoding or StartEncoding then resets the cursors for one message id, and
 * ReadParameters or WriteMessage steps through the plan. Two cursors move in step: FrameCursor
 * with BitOffset over the frame's bits, and BodyCursor over Data. Derived decoders such as the CMR
 * one supply the bit layout through FieldAt and shape arrays and records through CountArray,
 * BeforeRecord and SkipsField.
 */
#include "msgconvert/CorrectionWalk.h"

#include <cmath>
#include <cstring>

#include "common/memfunc/Memfunc.h"
#include "common/scaf/Scaf.h"
#include "msgconvert/BinaryMessageHeader.h"
#include "msgconvert/BodyLayout.h"
#include "msgconvert/FieldFormat.h"
#include "database/translatetable.h"

namespace melvane {
namespace {

// The bytes a root type is stored in; 0 for a type the converters do not know.
std::size_t RootStoreSize(std::uint32_t rootType) {
    // Returns 0 for an unknown root so that StoreByRootType can refuse it and ToInteger can abort
    // on it.
    switch (rootType) {
    case RootF32:
    case RootBool:
    case RootU32:
    case RootI32:
    case RootHex32: return 4;
    case RootU8:
    case RootI8: return 1;
    case RootF64: return 8;
    case RootI16:
    case RootU16: return 2;
    default: return 0;
    }
}

// Rounds half away from zero: 2.5 gives trunc(3.0) = 3, and -2.5 gives trunc(-3.0) = -3.
double RoundAway(double v) { return std::trunc(v < 0 ? v - 0.5 : v + 0.5); }

// Values a frame field is made from must be finite and well inside 64-bit integers.
bool IsEncodable(double v) { return std::isfinite(v) && std::fabs(v) < 4.0e18; }

}  // namespace

// Store picks how fields of up to 32 bits are kept: raw integers by element size, or scaled values
// by root type. Wide picks how wider fields are read and written.
CorrectionWalk::CorrectionWalk(CorrectionStore store, CorrectionWide wide)
    : Messages(MessageDef::Instance()), Store(store), Wide(wide) {}

bool CorrectionWalk::BeginFrame(BinaryMessageBaseClass &header, const std::uint8_t *frame, std::size_t length,
                                IOMessage *record, std::uint32_t sourceFormat) {
    // Null inputs return false before the record is touched.
    if (frame == nullptr || record == nullptr) return false;
    // The record is claimed before the header is checked, so the refusal path below acts on a
    // claimed record.
    ClaimRecord(*record, sourceFormat);
    header.Reset();
    // A frame that claims more bytes than there are is as invalid as a bad header.
    if (!header.SetHeader(frame, length) || !header.IsValid() || header.GetTotalLength() > length) {
        RefuseFrame(*record);
        return false;
    }
    // Data is zeroed only after the header passes, so fields the walk skips or never reaches read
    // as 0.
    std::memset(record->Data, 0, MaxMessageData);
    return true;
}

int CorrectionWalk::CheckDefined(const IOMessage &record) const {
    // An IsDefined result of 0 means not defined and 1 means not supported; any other value counts
    // as defined.
    switch (Messages->IsDefined(record.MessageIDWord)) {
    case 0: return ResultNotDefined;
    case 1: return ResultNotSupported;
    default: return ResultSuccess;
    }
}

void CorrectionWalk::Start(std::uint32_t id, std::size_t startByte) {
    // Plan and field indices count from 1; the walks fail once ParamIndex leaves the range 1 to
    // NumberofParms.
    ParamIndex = 1;
    FieldIndex = 1;
    BitOffset = 0;
    BodyCursor = 0;
    FrameCursor = startByte;
    FrameIn = nullptr;
    FrameOut = nullptr;
    EndBit = 0;
    Room = 0;
    DataOut = nullptr;
    DataIn = nullptr;
    // An undefined id aborts instead of returning a code, so the id must already be known to be
    // defined when Start runs.
    if (Messages->IsDefined(id) == 0) ScafAbort(__FILE__, __LINE__);
    Plan = &Plans.Get(id);
}

void CorrectionWalk::StartDecoding(std::uint32_t id, const std::uint8_t *frame, std::size_t startByte,
                                   std::size_t endBit, IOMessage &record) {
    Start(id, startByte);
    FrameIn = frame;
    EndBit = endBit;
    DataOut = record.Data;
    // Decoding may fill all of Data, whatever length the record had before.
    BodyEnd = MaxMessageData;
}

void CorrectionWalk::StartEncoding(std::uint32_t id, const IOMessage &record, std::uint8_t *out, std::size_t startByte,
                                   std::size_t room) {
    Start(id, startByte);
    FrameOut = out;
    Room = room;
    DataIn = record.Data;
    // Encoding reads no further than the record's MessageLength, capped at MaxMessageData.
    BodyEnd = record.MessageLength < MaxMessageData ? record.MessageLength : MaxMessageData;
    // The output is zeroed first, so bits that no field writes, such as padding, come out as 0.
    std::memset(out, 0, room);
}

bool CorrectionWalk::AlignBody(std::size_t size, std::size_t limit) {
    // Aligns to the element's size, capped at 4: a double aligns to 4 and a 2-byte value to 2. For
    // example, BodyCursor 5 with size 4 moves to 8.
    const std::size_t aligned = Align(BodyCursor, size < 4 ? size : 4);
    // limit bounds the aligned offset; a count passes MaxMessageData - 4 so that its 4 bytes still
    // fit.
    if (aligned > limit) return false;
    BodyCursor = aligned;
    return true;
}

void CorrectionWalk::Advance(int width) {
    // Whole bytes move FrameCursor and the remainder stays in BitOffset. BitOffset 6 plus width 13
    // makes 19 bits, so FrameCursor gains 2 and BitOffset becomes 3.
    const std::size_t bits = BitOffset + static_cast<std::size_t>(width);
    FrameCursor += bits / 8;
    BitOffset = static_cast<std::uint32_t>(bits % 8);
}

bool CorrectionWalk::PeekBits(std::size_t bit, int width, std::uint32_t &value) const {
    // Reads at an absolute bit position without moving either cursor; fails for widths above 32 or
    // for bits past EndBit.
    if (width < 0 || width > 32 || bit + static_cast<std::size_t>(width) > EndBit) return false;
    value = GetBitsUnsigned(FrameIn, static_cast<std::uint32_t>(bit), width);
    return true;
}

int CorrectionWalk::ReadCountField(std::uint32_t &count) {
    // The count field is looked up as type id 0.
    const CorrectionField field = FieldAt(0);
    if (field.Width < 0 || field.Width > 32) ScafAbort(__FILE__, __LINE__);
    // A count that would run past BitsLeft fails instead of reading bits beyond the frame's end.
    if (static_cast<std::size_t>(field.Width) > BitsLeft()) return ResultFailure;
    count = 0;
    // A zero-width count reads as 0 but still advances FieldIndex, so the numbering of later
    // fields is unchanged.
    if (field.Width > 0) {
        const std::uint8_t *p = FrameIn + FrameCursor;
        count = field.Signed ? static_cast<std::uint32_t>(GetBitsSigned(p, BitOffset, field.Width, field.LsbFirst))
                             : GetBitsUnsigned(p, BitOffset, field.Width, field.LsbFirst);
    }
    ++FieldIndex;
    Advance(field.Width);
    return ResultSuccess;
}

int CorrectionWalk::WriteCountField(std::uint32_t count) {
    const CorrectionField field = FieldAt(0);
    if (field.Width < 0 || field.Width > 32) ScafAbort(__FILE__, __LINE__);
    // Rounds the end bit up to whole bytes: at bit 20, a 12-bit field needs (20+12+7)/8 = 4 bytes
    // of Room.
    if ((BitPosition() + static_cast<std::size_t>(field.Width) + 7) / 8 > Room) return ResultFailure;
    SetBits(FrameOut + FrameCursor, BitOffset, field.Width, count, field.LsbFirst);
    ++FieldIndex;
    Advance(field.Width);
    return ResultSuccess;
}

std::uint32_t CorrectionWalk::RecordsBetween(std::uint32_t fixedBits, std::uint32_t endBit, std::uint32_t recordBits,
                                             std::uint32_t &spare) {
    spare = 0;
    // A fixed part that reaches or passes the end leaves no records and no spare bits.
    if (fixedBits >= endBit) return 0;
    // A zero record width is an assertion rather than a division by zero.
    if (recordBits == 0) ScafAbort(__FILE__, __LINE__);
    // For example, fixedBits 40, endBit 200 and recordBits 48 leave 160 bits: 3 records with 16
    // spare bits.
    spare = (endBit - fixedBits) % recordBits;
    return (endBit - fixedBits) / recordBits;
}

std::uint32_t CorrectionWalk::BodyU32(std::size_t offset) const {
    // Offsets past BodyEnd give 0 instead of bytes beyond the record's length.
    return offset + 4 <= BodyEnd ? ReadU32(DataIn + offset) : 0;
}

// The base walk cannot count arrays, so a plan with a counted array fails unless this is
// overridden.
int CorrectionWalk::CountArray(const TranslateRecord &, CorrectionArray &) { return ResultFailure; }

// By default the count takes no frame bits and fixedPart stays false, so an empty array ends the
// whole write.
int CorrectionWalk::EncodeArrayCount(std::uint32_t, bool &fixedPart) {
    fixedPart = false;
    return ResultSuccess;
}

CorrectionWalk::WalkParameter CorrectionWalk::Describe(std::uint32_t index) {
    WalkParameter p;
    p.Word = &Plan->Fields[index];
    p.Rec = &Plans.Element(*p.Word);
    const std::uint32_t kind = p.Rec->ElementType;
    // A class keeps its record Length as element size, while a plain field takes its resolved
    // root's size. A fixed array runs ArraySize elements; every other kind starts at 1, and a
    // counted one takes its count later.
    p.IsClass = kind == ElementClass || kind == ElementClassArray;
    p.Counted = kind == ElementClassArray || kind == ElementVariableArray;
    p.Count = kind == ElementFixedArray ? p.Rec->ArraySize : 1;
    p.ElementSize = p.Rec->Length;
    if (!p.IsClass) {
        Plans.ResolveRoot(*p.Word);
        p.RootType = p.Word->RootType;
        p.ElementSize = p.Word->RootSize;
    }
    return p;
}

int CorrectionWalk::WalkRecord(std::uint32_t firstMember, std::size_t recordSize, int (CorrectionWalk::*walk)()) {
    ParamIndex = firstMember;
    // BeforeRecord runs ahead of each record element, and a refusal from it fails the walk.
    if (BeforeRecord() != ResultSuccess) return ResultFailure;
    const std::size_t recordStart = BodyCursor;
    if ((this->*walk)() != ResultSuccess) return ResultFailure;
    // Each record keeps the room of its class, as the layout rule places it.
    if (BodyCursor > recordStart + recordSize) return ResultFailure;
    // Jumping to recordStart + recordSize keeps the next element in its slot even when the members
    // used less room.
    BodyCursor = recordStart + recordSize;
    return ResultSuccess;
}

bool CorrectionWalk::EndsLevel(const PlanField &word) const {
    // A level ends after the last parameter, or when the next parameter sits at a shallower Level
    // than this one.
    return ParamIndex > NumberofParms() || Plan->Fields[ParamIndex].Level < word.Level;
}

int CorrectionWalk::ReadParameters() {
    OnReadParameters();
    const std::uint32_t n = NumberofParms();
    for (;;) {
        if (ParamIndex < 1 || ParamIndex > n) return ResultFailure;
        const std::uint32_t index = ParamIndex;
        WalkParameter p = Describe(index);
        const TranslateRecord &rec = *p.Rec;
        CorrectionArray array;
        if (p.Counted) {
            // The stored count takes 4 aligned bytes, so the aligned offset must leave room for
            // them.
            if (!AlignBody(4, MaxMessageData - 4)) return ResultFailure;
            if (CountArray(rec, array) != ResultSuccess) return ResultFailure;
            // Data keeps room for the array's size only: a larger count would write past it.
            if (array.Count > rec.ArraySize) return ResultFailure;
            // The count goes into Data ahead of the elements, which is where WriteParameters reads
            // it back when encoding.
            WriteU32(DataOut + BodyCursor, array.Count);
            BodyCursor += 4;
            p.Count = array.Count;
        } else if (!AlignBody(rec.Length, MaxMessageData)) {
            return ResultFailure;
        }
        ++ParamIndex;
        const std::uint32_t firstMember = ParamIndex;
        const std::uint32_t firstField = FieldIndex;
        // An absent array keeps its full ArraySize of room, left at zero, reads no bits and
        // continues at the word's Next.
        if (array.Absent) {
            const std::size_t room = static_cast<std::size_t>(rec.ArraySize) * p.ElementSize;
            if (BodyCursor + room > MaxMessageData) return ResultFailure;
            BodyCursor += room;
            ParamIndex = p.Word->Next;
            p.Count = 0;
        } else if (p.Counted && p.Count == 0 && array.EndsOnZero) {
            ParamIndex = n + 1;
            return ResultSuccess;
        } else if (!p.IsClass && OmitsElements(index)) {
            const std::size_t room = static_cast<std::size_t>(p.Count) * p.ElementSize;
            if (BodyCursor + room > MaxMessageData) return ResultFailure;
            BodyCursor += room;
            p.Count = 0;
        }
        for (std::uint32_t k = 0; k < p.Count; ++k) {
            // Each element restarts at the same field number, since all elements share one layout.
            FieldIndex = firstField;
            if (p.IsClass) {
                if (WalkRecord(firstMember, p.ElementSize, &CorrectionWalk::ReadParameters) != ResultSuccess)
                    return ResultFailure;
            } else {
                const std::size_t at = BodyCursor;
                if (ReadField(rec.TypeID, p.RootType, p.ElementSize) != ResultSuccess) return ResultFailure;
                AfterField(index, at);
            }
        }
        // A class array with no elements never walked its members, so ParamIndex moves past them
        // to Next.
        if (p.IsClass && p.Count == 0) ParamIndex = p.Word->Next;
        // With PadRoom, unused slots are filled with byte 65 instead of being left zero. For
        // example, 3 of 12 elements of 8 bytes pads (12-3)*8 = 72 bytes.
        if (array.PadRoom && p.Count < rec.ArraySize) {
            const std::size_t room = static_cast<std::size_t>(rec.ArraySize - p.Count) * p.ElementSize;
            if (BodyCursor + room > MaxMessageData) return ResultFailure;
            std::memset(DataOut + BodyCursor, 65, room);
            BodyCursor += room;
        }
        if (EndsLevel(*p.Word)) return ResultSuccess;
    }
}

int CorrectionWalk::WriteParameters() {
    const std::uint32_t n = NumberofParms();
    for (;;) {
        if (ParamIndex < 1 || ParamIndex > n) return ResultFailure;
        WalkParameter p = Describe(ParamIndex);
        const TranslateRecord &rec = *p.Rec;
        bool fixedPart = false;
        if (p.Counted) {
            // The count must lie within the record's own length, not just within Data.
            if (!AlignBody(4, BodyEnd) || BodyCursor + 4 > BodyEnd) return ResultFailure;
            // The whole count: its low byte alone could pass for a small one.
            p.Count = ReadU32(DataIn + BodyCursor);
            // A count above ArraySize fails, so the element loop cannot read past the array's
            // room.
            if (p.Count > rec.ArraySize) return ResultFailure;
            BodyCursor += 4;
            if (EncodeArrayCount(p.Count, fixedPart) != ResultSuccess) return ResultFailure;
            // With no fixed part, an empty array ends every level of the write, in the same way an
            // empty array that ends on zero does when reading.
            if (p.Count == 0 && !fixedPart) {
                ParamIndex = n + 1;
                return ResultSuccess;
            }
        } else if (!AlignBody(rec.Length, MaxMessageData)) {
            return ResultFailure;
        }
        ++ParamIndex;
        const std::uint32_t firstMember = ParamIndex;
        const std::uint32_t firstField = FieldIndex;
        for (std::uint32_t k = 0; k < p.Count; ++k) {
            FieldIndex = firstField;
            const int result = p.IsClass ? WalkRecord(firstMember, p.ElementSize, &CorrectionWalk::WriteParameters)
                                         : WriteField(rec.TypeID, p.RootType, p.ElementSize);
            if (result != ResultSuccess) return ResultFailure;
        }
        if (p.IsClass && p.Count == 0) ParamIndex = p.Word->Next;
        // An array whose count the frame holds keeps the room of its missing elements.
        if (fixedPart && p.Count < rec.ArraySize)
            BodyCursor += static_cast<std::size_t>(rec.ArraySize - p.Count) * p.ElementSize;
        if (EndsLevel(*p.Word)) return ResultSuccess;
    }
}

int CorrectionWalk::WriteMessage() {
    // WriteParameters returns at the end of each level, so it is called again until every
    // top-level parameter has been written.
    while (ParamIndex <= NumberofParms())
        if (WriteParameters() != ResultSuccess) return ResultFailure;
    return ResultSuccess;
}

bool CorrectionWalk::SkipField(std::size_t elementSize) {
    // A skipped field takes no frame bits but keeps its Data slot; when decoding, that slot stays
    // zero.
    if (!SkipsField()) return false;
    ++FieldIndex;
    BodyCursor += elementSize;
    return true;
}

CorrectionField CorrectionWalk::CheckedFieldAt(std::uint32_t typeId) {
    const CorrectionField field = FieldAt(typeId);
    // Widths above 64 are an assertion; widths above 32 further require an 8-byte double root.
    if (field.Width < 0 || field.Width > 64) ScafAbort(__FILE__, __LINE__);
    return field;
}

int CorrectionWalk::ReadField(std::uint32_t typeId, std::uint32_t rootType, std::size_t elementSize) {
    // The element must fit in Data before the skip hook runs.
    if (BodyCursor + elementSize > MaxMessageData) return ResultFailure;
    if (SkipField(elementSize)) return ResultSuccess;
    const CorrectionField field = CheckedFieldAt(typeId);
    // A field never borrows bits past the frame's end: its fill, CRC or checksum.
    if (static_cast<std::size_t>(field.Width) > BitsLeft()) return ResultFailure;
    const std::uint8_t *p = FrameIn + FrameCursor;
    std::uint8_t *to = DataOut + BodyCursor;
    // Fields wider than 32 bits are stored only as doubles. Split31 multiplies the raw value by
    // Scale, while the other mode stores GetBitsWide's value unscaled.
    if (field.Width > 32) {
        if (rootType != RootF64 || elementSize < 8) ScafAbort(__FILE__, __LINE__);
        const double value = Wide == CorrectionWide::Split31 ? GetBitsSplit31(p, BitOffset, field.Width) * field.Scale
                                                             : GetBitsWide(p, BitOffset, field.Width);
        std::memcpy(to, &value, sizeof value);
    } else if (Store == CorrectionStore::BySize) {
        if (elementSize != 1 && elementSize != 2 && elementSize != 4) ScafAbort(__FILE__, __LINE__);
        std::int64_t raw = 0;
        if (field.Width > 0)
            raw = field.Signed ? GetBitsSigned(p, BitOffset, field.Width, field.LsbFirst)
                               : static_cast<std::int64_t>(GetBitsUnsigned(p, BitOffset, field.Width, field.LsbFirst));
        StoreInteger(to, elementSize, raw);
    } else {
        double raw = 0;
        if (field.Width > 0)
            raw = field.Signed ? GetBitsSigned(p, BitOffset, field.Width, field.LsbFirst)
                               : static_cast<double>(GetBitsUnsigned(p, BitOffset, field.Width, field.LsbFirst));
        // Otherwise the value is scaled and then stored by root type. For example, raw -7 with
        // scale 0.02 stores -0.14 in a float root, or truncates to 0 in an integer root.
        if (!StoreByRootType(raw * field.Scale, rootType, elementSize)) ScafAbort(__FILE__, __LINE__);
    }
    ++FieldIndex;
    Advance(field.Width);
    // The frame and Data cursors move together, one field per element.
    BodyCursor += elementSize;
    return ResultSuccess;
}

bool CorrectionWalk::StoreByRootType(double value, std::uint32_t rootType, std::size_t elementSize) {
    const std::size_t size = RootStoreSize(rootType);
    // The root's size must fit within the element; an unknown root or one too large fails, and
    // ReadField turns that failure into an abort.
    if (size == 0 || size > elementSize) return false;
    std::uint8_t *to = DataOut + BodyCursor;
    switch (rootType) {
    case RootF32: {
        const float f = static_cast<float>(value);
        std::memcpy(to, &f, sizeof f);
        return true;
    }
    case RootF64: std::memcpy(to, &value, sizeof value); return true;
    default:
        // Integers keep the value truncated toward zero, cut to their width.
        StoreInteger(to, size, static_cast<std::int64_t>(std::trunc(value)));
        return true;
    }
}

int CorrectionWalk::WriteField(std::uint32_t typeId, std::uint32_t rootType, std::size_t elementSize) {
    if (BodyCursor + elementSize > BodyEnd) return ResultFailure;
    if (SkipField(elementSize)) return ResultSuccess;
    const CorrectionField field = CheckedFieldAt(typeId);
    // Rounds the field's end bit up to whole bytes, as WriteCountField does, and fails if the
    // output has no room for it.
    if ((BitPosition() + static_cast<std::size_t>(field.Width) + 7) / 8 > Room) return ResultFailure;
    std::uint8_t *p = FrameOut + FrameCursor;
    const std::uint8_t *from = DataIn + BodyCursor;
    if (field.Width > 32) {
        if (rootType != RootF64 || elementSize < 8) ScafAbort(__FILE__, __LINE__);
        double value;
        std::memcpy(&value, from, sizeof value);
        // Split31 divides by Scale before encoding, undoing the multiply applied on read.
        if (Wide == CorrectionWide::Split31) value /= field.Scale;
        // A NaN, an infinity or a magnitude of 4e18 or more fails the record before any integer
        // conversion.
        if (!IsEncodable(value)) return ResultFailure;
        if (Wide == CorrectionWide::Split31)
            SetBitsSplit31(value, p, BitOffset, field.Width);
        else
            SetBitsWide(value, p, BitOffset, field.Width);
    } else if (field.Width > 0) {
        std::uint32_t bits = 0;
        if (Store == CorrectionStore::BySize) {
            if (elementSize != 1 && elementSize != 2 && elementSize != 4) ScafAbort(__FILE__, __LINE__);
            // BySize writes the stored integer unscaled; signed fields are sign-extended before
            // the cut to 32 bits.
            bits = static_cast<std::uint32_t>(LoadInteger(from, elementSize, field.Signed));
        } else if (!ToInteger(rootType, elementSize, field.Scale, bits)) {
            return ResultFailure;
        }
        SetBits(p, BitOffset, field.Width, bits, field.LsbFirst);
    }
    ++FieldIndex;
    Advance(field.Width);
    BodyCursor += elementSize;
    return ResultSuccess;
}

bool CorrectionWalk::ToInteger(std::uint32_t rootType, std::size_t elementSize, double scale,
                               std::uint32_t &bits) const {
    const std::size_t size = RootStoreSize(rootType);
    if (size == 0 || size > elementSize) ScafAbort(__FILE__, __LINE__);
    const std::uint8_t *from = DataIn + BodyCursor;
    double value;
    switch (rootType) {
    case RootBool:
        // Flags go out as they are stored, never scaled.
        bits = ReadU32(from);
        return true;
    case RootF32: {
        float f;
        std::memcpy(&f, from, sizeof f);
        value = f;
        break;
    }
    case RootF64: std::memcpy(&value, from, sizeof value); break;
    case RootI32:
    case RootHex32:
    case RootI8:
    // Signed roots, Hex32 among them, load sign-extended; the others load zero-extended.
    case RootI16: value = static_cast<double>(LoadInteger(from, size, true)); break;
    default: value = static_cast<double>(LoadInteger(from, size, false)); break;
    }
    // Dividing by scale undoes the read's multiply: a stored 1.25 with scale 0.05 becomes 25.
    value /= scale;
    if (!IsEncodable(value)) return false;
    const bool unsignedRoot = rootType == RootU32 || rootType == RootU8 || rootType == RootU16;
    // Unsigned roots round half up, while signed ones round half away from zero, so -2.5 becomes
    // -3 rather than -2.
    const double rounded = unsignedRoot ? std::trunc(value + 0.5) : RoundAway(value);
    // Converting through int64 keeps negatives in two's complement, so -3 becomes 0xFFFFFFFD
    // before SetBits writes Width bits of it.
    bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(rounded));
    return true;
}

}  // namespace melvane
