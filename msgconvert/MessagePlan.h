// Per message id, its parameter words with the class and type definitions they name, resolved
// once. The codecs walk every message along its parameters; asking the stores for each
// property of each field of each message cost more than reading or printing the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "msgconvert/FieldFormat.h"
#include "database/MessageDef.h"

namespace melvane {

class TranslateTable;
class TypeTable;
struct TranslateRecord;

// What the reduced format code of an element asks for.
enum class FieldCode : std::uint8_t {
    Other,         // printed and scanned by the ConvertString and the element's root type
    LogName,       // "%m"
    AnyLogName,    // "%M"
    Milliseconds,  // "%T"
    SignedByte,    // "%B"
    CharAsInt,     // "%uc"
    UnsignedByte,  // "%UB"
    HexByte,       // "%XB"
    Float,         // "%k"
    Double,        // "%lk"
};

// The members of a parameter that are scalars, fixed arrays and classes made of them lie at
// places that follow from the definition alone, in a frame (one after the other) and in
// Data (each class keeping its room). Walked once, field by field, such a run is kept as a
// few block moves, for walks that start on 4-byte boundaries on both sides.
struct FixedPiece {
    std::uint32_t FrameOffset = 0;
    std::uint32_t DataOffset = 0;
    std::uint32_t Length = 0;
    // False: frame padding whose Data counterpart is not as long; zero in frames, and the
    // Data side keeps what it holds.
    bool Copy = true;
};

struct FixedRun {
    enum class Known : std::uint8_t {
        NotYet,  // a member not reached by a walk so far
        Fixed,
        Mixed,  // a member whose place depends on the data: walked field by field
    };
    Known State = Known::NotYet;
    std::uint32_t FrameBytes = 0;   // taken in a frame
    std::uint32_t DataBytes = 0;    // where the Data cursor ends, each class at its room's end
    std::uint32_t DataChecked = 0;  // furthest Data end the field-by-field walk tests
    std::uint32_t DataWritten = 0;  // furthest Data end a piece copies
    std::vector<FixedPiece> Pieces;

    // Moves the run from a frame into Data (padding that does not line up stays as Data
    // holds it), or from Data into a frame (such padding zero).
    void ToData(const std::uint8_t *frame, std::uint8_t *data) const;
    void ToFrame(const std::uint8_t *data, std::uint8_t *frame) const;
    // The members as one piece covering frame and Data alike, with nothing between records
    // of a class array.
    bool IsOneBlock() const {
        return State == Known::Fixed && Pieces.size() == 1 && Pieces[0].Copy && FrameBytes == DataBytes &&
               Pieces[0].Length == FrameBytes && FrameBytes % 4 == 0;
    }
};

// The members of a parameter that are single scalars and enumerations print as a list of
// fields at fixed places of Data; learnt from a walk that printed every one of them, for
// walks that start on a 4-byte boundary.
struct TextStep {
    std::uint32_t Offset = 0;  // of the field in Data, from the run's start
    std::uint32_t Index = 0;   // of its parameter
    bool IsEnum = false;
};

struct TextRun {
    FixedRun::Known State = FixedRun::Known::NotYet;
    std::uint32_t LastStart = 0;   // where the walk stands before the last member
    std::uint32_t DataEnd = 0;     // where it stands after it
    std::uint32_t DataNeeded = 0;  // furthest end of a field the walk tests against Data's size
    std::vector<TextStep> Steps;
};

// What a member of a parameter is to a text run.
enum class TextMember : std::uint8_t {
    None,    // no element: takes no field
    NotYet,  // not resolved by the walks so far
    Mixed,   // its text or its place depends on the data
    Scalar,
    Enum,
};

// How the ASCII writer prints a scalar: straight into the line (a direct conversion of a
// float or integer root), or the general way.
enum class ScalarForm : std::uint8_t { NotYet, General, Float32, Float64, Integer };

struct PlanField {
    // From the parameter word.
    std::uint32_t Word = 0;
    std::uint32_t ClassID = 0;
    std::uint32_t ElementID = 0;
    std::uint32_t Level = 0;
    std::uint32_t Next = 0;  // the first parameter after this one's members
    bool Optional = false;

    // The rest is resolved on first use, at the point of the walk that first needs it, so
    // that a definition the stores cannot complete fails where and when it always did.
    const TranslateRecord *Element = nullptr;
    bool EmbedsMessage = false;  // the ConvertString holds 'R'

    bool CodeReady = false;
    char Code[8] = {};  // the ConvertString's '%' and letters; empty for classes and strings
    bool CodeHasR = false;
    bool CodeHasZ = false;
    bool CodeHasP = false;
    bool CodeIsString = false;  // "%s"
    FieldCode Kind = FieldCode::Other;
    int Width = 0;  // of the float rule
    int Precision = 0;

    bool RootReady = false;
    std::uint32_t RootType = 0;
    std::size_t RootSize = 0;
    RootKind Root = RootKind::Unknown;

    bool SpecReady = false;
    PrintSpec Spec;  // the ConvertString as one printf conversion
    ScalarForm Printer = ScalarForm::NotYet;

    FixedRun Members;  // of this parameter (of the root word for the whole body)
    TextRun Printed;   // the same members as the ASCII writer prints them
    TextRun Scanned;   // and as the ASCII reader reads them (its steps' offsets unused)
};

// Uses only what the walks so far resolved.
TextMember ClassifyTextMember(const PlanField &field);

struct MessagePlan {
    std::uint32_t Id = 0;
    std::uint32_t NumberofParms = 0;
    std::uint32_t Words[MaxParameters + 1] = {};  // the row's words the plan was made from
    // NumberofParms + 1 of them: most messages have a few parameters, and a plan sized for
    // the most any message may have cost a dozen fresh pages per message kind.
    std::vector<PlanField> Fields;
};

// One per codec: plans are made on a message's first use and kept while the definition
// stores keep their rows.
class MessagePlans {
public:
    MessagePlans();

    // The plan of a loaded message id (the caller has asked IsDefined); assertion otherwise.
    MessagePlan &Get(std::uint32_t idWord);

    // Lazily resolved parts of a field; each raises the assertion its store would.
    const TranslateRecord &Element(PlanField &field) {
        return field.Element != nullptr ? *field.Element : FindElement(field);
    }
    // The reduced code and what it asks for.
    void ResolveCode(PlanField &field) {
        if (!field.CodeReady) ReduceCode(field);
    }
    // The root of the element's type chain and its length.
    void ResolveRoot(PlanField &field) {
        if (!field.RootReady) FindRoot(field);
    }
    // Learns, after a binary walk has gone through every member of the parameter at index
    // parent, whether they form a fixed run. Uses only what that walk resolved.
    static void LearnFixedRun(MessagePlan &plan, std::uint32_t parent);
    // The ConvertString as a printf conversion; assertion when it is not exactly one.
    const PrintSpec &ResolveSpec(PlanField &field) {
        if (!field.SpecReady) ParseSpec(field);
        return field.Spec;
    }

private:
    void Build(MessagePlan &plan, std::uint32_t id, const MessageDefRecord &row);
    const TranslateRecord &FindElement(PlanField &field);
    void ReduceCode(PlanField &field);
    void FindRoot(PlanField &field);
    void ParseSpec(PlanField &field);

    std::uint64_t Generation = 0;
    std::unordered_map<std::uint32_t, std::unique_ptr<MessagePlan>> Plans;
    MessageDef *Messages;
    TranslateTable *Classes;
    TypeTable *Types;
};

}  // namespace melvane
