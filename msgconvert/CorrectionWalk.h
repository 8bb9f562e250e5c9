// The field walk shared by the correction-frame converters: the message's parameters, taken
// from the definition stores, are mapped one by one to bit fields of a frame whose widths,
// signs, scales and bit order each kind's layout table gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/BinaryMessageHeader.h"
#include "msgconvert/IOMessage.h"
#include "msgconvert/MessagePlan.h"

namespace melvane {

struct TranslateRecord;

// One frame field as a layout table gives it. Width 0 takes no bits and reads as 0.
struct CorrectionField {
    int Width = 0;
    bool Signed = false;
    double Scale = 1.0;  // the value of one unit
    bool LsbFirst = false;
};

// The field at index of a layout table that gives widths and signs alone.
template <typename Table>
CorrectionField PlainField(const Table &table, std::uint32_t index) {
    return {table.GetFieldWidth(index), table.IsFieldSigned(index), 1.0, false};
}

// How a kind keeps the values of its fields in Data.
enum class CorrectionStore {
    ByRootType,  // the form of the record field's root type (RTCM v2, CMR, RTCA)
    BySize,      // an integer of the field's size, signed as the frame field is (RTCM v3)
};

// How a kind packs fields of more than 32 bits.
enum class CorrectionWide {
    Plain,    // one two's complement integer
    Split31,  // a quotient and a signed remainder of 2^31 (RTCA)
};

// What a decoding layout says of the array at the walk's position.
struct CorrectionArray {
    std::uint32_t Count = 0;
    bool EndsOnZero = true;  // a count of 0 ends the message
    bool PadRoom = false;    // the room of the missing elements follows, bytes of 65
    bool Absent = false;     // not in the frame: a count of 0 and zero room, members skipped
};

class CorrectionWalk {
public:
    virtual ~CorrectionWalk() = default;
    CorrectionWalk(const CorrectionWalk &) = delete;
    CorrectionWalk &operator=(const CorrectionWalk &) = delete;

protected:
    CorrectionWalk(CorrectionStore store, CorrectionWide wide);

    // A decoder's first steps: the record takes the kind's source format and virtual port 0;
    // then the frame's header must be valid and the frame no longer than the bytes given, else
    // the record's id and length are cleared (false). True with Data cleared for the walk.
    static bool BeginFrame(BinaryMessageBaseClass &header, const std::uint8_t *frame, std::size_t length,
                           IOMessage *record, std::uint32_t sourceFormat);
    static void ClaimRecord(IOMessage &record, std::uint32_t sourceFormat) {
        record.SourceFormat = sourceFormat;
        record.VirtualPort = 0;
    }
    static int RefuseFrame(IOMessage &record) {
        record.MessageIDWord = 0;
        record.MessageLength = 0;
        return ResultFailure;
    }
    // An encoder's first step: 4 when the record's id is defined and supported, else the
    // result to give (0 or 8).
    int CheckDefined(const IOMessage &record) const;

    // The frame PeekBits reads before the walk starts.
    void AttachFrame(const std::uint8_t *frame, std::size_t endBit) {
        FrameIn = frame;
        EndBit = endBit;
    }
    // Decoding from frame[startByte] bit 0, reading no bit at or past endBit (counted from
    // the frame's first bit), into the record's Data, which the caller has cleared. The
    // message must be defined.
    void StartDecoding(std::uint32_t id, const std::uint8_t *frame, std::size_t startByte, std::size_t endBit,
                       IOMessage &record);
    // Encoding the record's body into out[startByte] bit 0, writing nothing at or past
    // out[room]. The bytes of out up to room are cleared.
    void StartEncoding(std::uint32_t id, const IOMessage &record, std::uint8_t *out, std::size_t startByte,
                       std::size_t room);

    // The parameters from ParamIndex to the end of its level; 4 or 1.
    int ReadParameters();
    int WriteParameters();
    // Encoding: the parameters from ParamIndex to the message's end; 4 or 1.
    int WriteMessage();

    std::uint32_t NumberofParms() const { return Plan != nullptr ? Plan->NumberofParms : 0; }
    std::size_t BitPosition() const { return FrameCursor * 8 + BitOffset; }
    std::size_t BitsLeft() const { return EndBit > BitPosition() ? EndBit - BitPosition() : 0; }
    // An unsigned field of the frame being decoded; false when it runs past the end.
    bool PeekBits(std::size_t bit, int width, std::uint32_t &value) const;
    // Decoding: the field at FieldIndex as a count; the walk moves past it.
    int ReadCountField(std::uint32_t &count);
    // Encoding: the count as the field at FieldIndex.
    int WriteCountField(std::uint32_t count);
    // Decoding: the whole records of recordBits that follow fixedBits up to endBit, and the
    // bits left over after them in spare (0 when the fixed fields reach endBit).
    static std::uint32_t RecordsBetween(std::uint32_t fixedBits, std::uint32_t endBit, std::uint32_t recordBits,
                                        std::uint32_t &spare);
    // Encoding: the 32-bit value at an offset of the record's body (0 past its end).
    std::uint32_t BodyU32(std::size_t offset) const;

    // The layout's say. FieldAt: the field at FieldIndex, or of the element's own type id.
    virtual CorrectionField FieldAt(std::uint32_t typeId) = 0;
    // Decoding: the count of a variable or class array. The default refuses.
    virtual int CountArray(const TranslateRecord &array, CorrectionArray &count);
    // Encoding: an array whose count is itself a frame field writes it here (fixedPart).
    virtual int EncodeArrayCount(std::uint32_t count, bool &fixedPart);
    // Before each record of a class array.
    virtual int BeforeRecord() { return ResultSuccess; }
    // The field at FieldIndex takes no bits this time: it stays zero in Data.
    virtual bool SkipsField() { return false; }
    // Decoding: the elements of the parameter are not in the frame: they stay zero and
    // FieldIndex stays.
    virtual bool OmitsElements(std::uint32_t) { return false; }
    // Decoding: at the start of every ReadParameters, and after a field of a parameter was
    // stored at the given offset of Data.
    virtual void OnReadParameters() {}
    virtual void AfterField(std::uint32_t, std::size_t) {}

    // Walk state; every conversion starts it afresh.
    std::uint32_t ParamIndex = 1;
    std::uint32_t FieldIndex = 1;
    std::uint32_t BitOffset = 0;
    std::size_t BodyCursor = 0;
    std::size_t FrameCursor = 0;

    MessageDef *Messages;
    MessagePlans Plans;

private:
    // What the walk needs of the parameter at an index.
    struct WalkParameter {
        PlanField *Word = nullptr;
        const TranslateRecord *Rec = nullptr;
        bool IsClass = false;  // a record, or an array of records
        bool Counted = false;  // a variable or class array: its count comes first
        std::uint32_t Count = 1;
        std::size_t ElementSize = 0;  // of one record, or of one value of the root type
        std::uint32_t RootType = 0;   // 0 for records
    };
    // The walk state afresh, at a frame's byte, for the parameters of message id.
    void Start(std::uint32_t id, std::size_t startByte);
    WalkParameter Describe(std::uint32_t index);
    // One record: its members from firstMember, in the room of recordSize bytes.
    int WalkRecord(std::uint32_t firstMember, std::size_t recordSize, int (CorrectionWalk::*walk)());
    // The parameter at ParamIndex lies outside the level of word (or past the last).
    bool EndsLevel(const PlanField &word) const;
    // A field the layout skips this time: true, the walk past it, nothing read or written.
    bool SkipField(std::size_t elementSize);
    CorrectionField CheckedFieldAt(std::uint32_t typeId);
    int ReadField(std::uint32_t typeId, std::uint32_t rootType, std::size_t elementSize);
    int WriteField(std::uint32_t typeId, std::uint32_t rootType, std::size_t elementSize);
    bool AlignBody(std::size_t size, std::size_t limit);
    void Advance(int width);
    bool StoreByRootType(double value, std::uint32_t rootType, std::size_t elementSize);
    bool ToInteger(std::uint32_t rootType, std::size_t elementSize, double scale, std::uint32_t &bits) const;

    const CorrectionStore Store;
    const CorrectionWide Wide;
    MessagePlan *Plan = nullptr;
    const std::uint8_t *FrameIn = nullptr;
    std::uint8_t *FrameOut = nullptr;
    std::size_t EndBit = 0;
    std::size_t Room = 0;
    std::uint8_t *DataOut = nullptr;
    const std::uint8_t *DataIn = nullptr;
    std::size_t BodyEnd = 0;
};

}  // namespace melvane
