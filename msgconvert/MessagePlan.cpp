/*
 * Builds and caches one plan per message id, and fills in each field's store-dependent properties
 * on first use. Get reuses a plan while the definition generation and the row's parameter words
 * are unchanged, and otherwise rebuilds it with Build. Build copies each word's class, element,
 * level and optional flag and links every parameter to the first parameter after its members. The
 * element, reduced code, root type and print spec are looked up only when a walk first asks for
 * them. After a binary walk, LearnFixedRun has FixedRunBuilder lay a parameter's members as
 * frame/Data pieces, which ToData and ToFrame replay as block moves.
 */
#include "msgconvert/MessagePlan.h"

#include <algorithm>
#include <cstring>

#include "msgconvert/BodyLayout.h"
#include "msgconvert/IOMessage.h"
#include "common/scaf/Scaf.h"
#include "database/translatetable.h"
#include "database/typetable.h"

namespace melvane {
namespace {

// Lays the members of the parameter at parent as the binary walks place them, from offset
// 0 on both sides; false when a member is not fixed (mixed) or not resolved yet.
class FixedRunBuilder {
public:
    FixedRunBuilder(const MessagePlan &plan, FixedRun &run) : Plan(plan), Run(run) {}

    // 1: laid; 0: a member not resolved yet; -1: a member that is not fixed.
    int Lay(std::uint32_t parent) {
        // Visits the parameters after parent while their level is greater, moving to each one's
        // Next. A nested class recurses into its own members, then moves Data to the end of the
        // class's room while Frame keeps only what the members took. For example, a class of
        // Length 12 whose members take 6 bytes leaves Data at start+12 and Frame at start+6 plus
        // any alignment. This is where the two sides drift apart.
        const std::uint32_t level0 = Plan.Fields[parent].Level;
        std::uint32_t i = parent + 1;
        while (i <= Plan.NumberofParms && Plan.Fields[i].Level > level0) {
            const PlanField &field = Plan.Fields[i];
            const std::uint32_t next = field.Next;
            // A parameter with no element adds nothing, and because i jumps to its Next, its
            // members are skipped as well.
            if (field.ElementID != 0) {
                // An element not yet resolved returns 0, so LearnFixedRun leaves the run NotYet
                // and can try again after a later walk.
                if (field.Element == nullptr) return 0;
                if (field.EmbedsMessage) return -1;
                const TranslateRecord &rec = *field.Element;
                switch (rec.ElementType) {
                case ElementFixedArray:
                    // Aligned by one element's length and sized as all elements together: Length 4
                    // with ArraySize 3 takes 12 bytes.
                    AddField(AlignStep(rec.Length, Plan.Id), std::size_t{rec.Length} * rec.ArraySize);
                    break;
                case ElementVariableArray:
                case ElementClassArray:
                case ElementString: return -1;
                case ElementClass: {
                    const std::size_t recordStart = Data;
                    // The class's own members are laid from the current cursors, and a 0 or -1
                    // from inside is passed up unchanged.
                    if (const int laid = Lay(i); laid != 1) return laid;
                    // The walk refuses a class whose members overrun its room.
                    if (Data > recordStart + rec.Length) return -1;
                    Data = recordStart + rec.Length;
                    break;
                }
                // Any other element type is laid as one field of its record length.
                default: AddField(AlignStep(rec.Length, Plan.Id), rec.Length); break;
                }
            }
            i = next;
        }
        return 1;
    }

    // Bytes taken so far in a frame.
    std::size_t Frame = 0;
    // Data cursor, which jumps to the end of each class's room.
    std::size_t Data = 0;
    // Furthest Data end reached, including aligned starts.
    std::size_t Checked = 0;
    // Furthest Data end that a copy piece fills.
    std::size_t Written = 0;

private:
    // Aligns both cursors by step and lays the gap, then the field. The gap is copied only when it
    // is equally long on both sides. If alignment moves Frame by 2 but Data by 0, the 2 frame
    // bytes become a non-copy piece that ToFrame zeroes. The field itself is always a copy piece.
    void AddField(std::size_t step, std::size_t bytes) {
        const std::size_t frame = Align(Frame, step);
        const std::size_t data = Align(Data, step);
        Checked = std::max(Checked, data);
        // Padding that lines up is moved with the fields; other padding is zero in frames.
        Add(frame - Frame, data - Data == frame - Frame);
        Frame = frame;
        Data = data;
        Checked = std::max(Checked, Data + bytes);
        Add(bytes, true);
        Frame += bytes;
        Data += bytes;
    }
    // Grows the last piece when the new bytes are of the same kind and follow it in the frame.
    // Copy pieces must also follow it in Data, because only their DataOffset is used when moving.
    // Empty lengths add nothing.
    void Add(std::size_t length, bool copy) {
        if (length == 0) return;
        if (copy) Written = std::max(Written, Data + length);
        if (!Run.Pieces.empty()) {
            FixedPiece &last = Run.Pieces.back();
            if (last.Copy == copy && last.FrameOffset + last.Length == Frame &&
                (!copy || last.DataOffset + last.Length == Data)) {
                last.Length += static_cast<std::uint32_t>(length);
                return;
            }
        }
        Run.Pieces.push_back(FixedPiece{static_cast<std::uint32_t>(Frame), static_cast<std::uint32_t>(Data),
                                        static_cast<std::uint32_t>(length), copy});
    }

    const MessagePlan &Plan;
    FixedRun &Run;
};

}  // namespace

// Binds the message, class and type stores' single instances.
MessagePlans::MessagePlans()
    : Messages(MessageDef::Instance()), Classes(TranslateTable::Instance()), Types(TypeTable::Instance()) {}

// A cached plan is returned only when its count and its root and parameter words match the row
// byte for byte. Otherwise the plan is rebuilt in place, so references to the same slot stay
// valid.
MessagePlan &MessagePlans::Get(std::uint32_t idWord) {
    // Sizing a store again drops every row the plans point into.
    if (Generation != GetDefinitionGeneration()) {
        Plans.clear();
        Generation = GetDefinitionGeneration();
    }
    const std::uint32_t id = MessageDef::GetIndex(idWord);
    const MessageDefRecord *row = Messages->FindLoadedRecord(id);
    // Aborts on an id that is not loaded, or on a parameter count the fixed Words array cannot
    // hold.
    if (row == nullptr || row->NumberofParms > MaxParameters) ScafAbort(__FILE__, __LINE__);
    std::unique_ptr<MessagePlan> &slot = Plans[id];
    // Root word plus parameters: 3 parameters compare 16 bytes.
    const std::size_t words = (static_cast<std::size_t>(row->NumberofParms) + 1) * sizeof(std::uint32_t);
    if (slot && slot->NumberofParms == row->NumberofParms && std::memcmp(slot->Words, row->Parameters, words) == 0)
        return *slot;
    // New, or its row was written again with other words.
    if (!slot) slot = std::make_unique<MessagePlan>();
    Build(*slot, id, *row);
    return *slot;
}

// Resetting the plan clears every lazily resolved property and sets every run back to NotYet.
void MessagePlans::Build(MessagePlan &plan, std::uint32_t id, const MessageDefRecord &row) {
    plan = MessagePlan{};
    plan.Id = id;
    plan.NumberofParms = row.NumberofParms;
    const std::uint32_t n = plan.NumberofParms;
    plan.Fields.resize(static_cast<std::size_t>(n) + 1);
    for (std::uint32_t i = 0; i <= n; ++i) {
        const std::uint32_t word = row.Parameters[i];
        plan.Words[i] = word;
        PlanField &field = plan.Fields[i];
        field.Word = word;
        field.ClassID = MessageDef::GetParameterClassID(word);
        field.ElementID = MessageDef::GetParameterElementID(word);
        // The root word is given level 0, so a walk from index 0 covers every parameter of a
        // greater level.
        field.Level = i == 0 ? 0 : MessageDef::GetParameterLevel(word);
        field.Optional = MessageDef::IsParameterOptional(word);
    }
    // The members of a parameter follow it with a greater level.
    for (std::uint32_t i = 1; i <= n; ++i) {
        std::uint32_t next = i + 1;
        while (next <= n && plan.Fields[next].Level > plan.Fields[i].Level) ++next;
        plan.Fields[i].Next = next;
    }
}

const TranslateRecord &MessagePlans::FindElement(PlanField &field) {
    const TranslateRecord &element = Classes->GetElement(field.ClassID, field.ElementID);
    // A null ConvertString leaves EmbedsMessage false. The cached element pointer lets Element
    // skip the store afterwards.
    field.EmbedsMessage = element.ConvertString != nullptr && std::strchr(element.ConvertString, 'R') != nullptr;
    field.Element = &element;
    return element;
}

// Classes, class arrays and strings keep an empty code; any other element whose ConvertString does
// not reduce aborts. The flags and Kind are then taken from the reduced code. Kind needs an exact
// match, so "%lk" is Double but "%llk" is Other.
void MessagePlans::ReduceCode(PlanField &field) {
    const TranslateRecord &element = Element(field);
    const std::uint32_t type = element.ElementType;
    char code[8] = {};
    if (type != ElementClass && type != ElementClassArray && type != ElementString &&
        !ReduceConvertString(element.ConvertString, code))
        ScafAbort(__FILE__, __LINE__);
    std::memcpy(field.Code, code, sizeof code);
    field.CodeHasR = std::strchr(code, 'R') != nullptr;
    field.CodeHasZ = std::strchr(code, 'Z') != nullptr;
    field.CodeHasP = std::strchr(code, 'P') != nullptr;
    field.CodeIsString = std::strcmp(code, "%s") == 0;
    if (std::strcmp(code, "%m") == 0)
        field.Kind = FieldCode::LogName;
    else if (std::strcmp(code, "%M") == 0)
        field.Kind = FieldCode::AnyLogName;
    else if (std::strcmp(code, "%T") == 0)
        field.Kind = FieldCode::Milliseconds;
    else if (std::strcmp(code, "%B") == 0)
        field.Kind = FieldCode::SignedByte;
    else if (std::strcmp(code, "%uc") == 0)
        field.Kind = FieldCode::CharAsInt;
    else if (std::strcmp(code, "%UB") == 0)
        field.Kind = FieldCode::UnsignedByte;
    else if (std::strcmp(code, "%XB") == 0)
        field.Kind = FieldCode::HexByte;
    else if (std::strcmp(code, "%k") == 0)
        field.Kind = FieldCode::Float;
    else if (std::strcmp(code, "%lk") == 0)
        field.Kind = FieldCode::Double;
    else
        field.Kind = FieldCode::Other;
    // Width and precision are read from the whole ConvertString, not from the reduced code.
    GetWidthPrecision(element.ConvertString, field.Width, field.Precision);
    field.CodeReady = true;
}

void MessagePlans::FindRoot(PlanField &field) {
    const TranslateRecord &element = Element(field);
    // Resolves the end of the element's type chain and stores its length and kind beside it.
    const std::uint32_t root = Types->GetRootTypeID(element.TypeID);
    field.RootSize = Types->GetLength(root);
    field.RootType = root;
    field.Root = GetRootKind(root);
    field.RootReady = true;
}

// Only copy pieces are moved, so Data under non-copy padding keeps its bytes.
void FixedRun::ToData(const std::uint8_t *frame, std::uint8_t *data) const {
    for (const FixedPiece &piece : Pieces)
        if (piece.Copy) std::memcpy(data + piece.DataOffset, frame + piece.FrameOffset, piece.Length);
}

// Non-copy pieces are written as zeros, so frames carry zero padding whatever Data held there.
void FixedRun::ToFrame(const std::uint8_t *data, std::uint8_t *frame) const {
    for (const FixedPiece &piece : Pieces) {
        if (piece.Copy)
            std::memcpy(frame + piece.FrameOffset, data + piece.DataOffset, piece.Length);
        else
            std::memset(frame + piece.FrameOffset, 0, piece.Length);
    }
}

// The order of checks matters. No element gives None, an unresolved element or code gives NotYet,
// and any variable place or text gives Mixed before Enum is checked. A plain scalar also needs its
// root resolved.
TextMember ClassifyTextMember(const PlanField &field) {
    if (field.ElementID == 0) return TextMember::None;
    const TranslateRecord *rec = field.Element;
    if (rec == nullptr || !field.CodeReady) return TextMember::NotYet;
    const std::uint32_t type = rec->ElementType;
    if (field.ElementID == PlaceholderElement || field.CodeHasR || field.CodeHasZ || field.CodeHasP ||
        field.CodeIsString || type == ElementFixedArray || type == ElementVariableArray || type == ElementClass ||
        type == ElementClassArray || type == ElementString)
        return TextMember::Mixed;
    if (type == ElementEnum) return TextMember::Enum;
    return field.RootReady ? TextMember::Scalar : TextMember::NotYet;
}

void MessagePlans::LearnFixedRun(MessagePlan &plan, std::uint32_t parent) {
    FixedRun &run = plan.Fields[parent].Members;
    // A run learnt as Fixed or Mixed is never laid again.
    if (run.State != FixedRun::Known::NotYet) return;
    run.Pieces.clear();
    FixedRunBuilder builder(plan, run);
    const int laid = builder.Lay(parent);
    // On an unresolved member, State stays NotYet with no pieces, so the next call after another
    // walk lays the run afresh.
    if (laid == 0) {
        run.Pieces.clear();
        return;
    }
    // Offsets are kept in 32 bits; no body comes near that.
    if (laid < 0 || builder.Checked > MaxMessageData || builder.Frame > MaxMessageData ||
        builder.Data > MaxMessageData) {
        run.Pieces.clear();
        run.State = FixedRun::Known::Mixed;
        return;
    }
    run.FrameBytes = static_cast<std::uint32_t>(builder.Frame);
    run.DataBytes = static_cast<std::uint32_t>(builder.Data);
    run.DataChecked = static_cast<std::uint32_t>(builder.Checked);
    run.DataWritten = static_cast<std::uint32_t>(builder.Written);
    run.State = FixedRun::Known::Fixed;
}

void MessagePlans::ParseSpec(PlanField &field) {
    PrintSpec spec;
    // Aborts when the ConvertString is not exactly one printf conversion, as ResolveSpec promises.
    if (!ParsePrintSpec(Element(field).ConvertString, spec)) ScafAbort(__FILE__, __LINE__);
    FixIntegerCode(spec);
    field.Spec = spec;
    field.SpecReady = true;
}

}  // namespace melvane
