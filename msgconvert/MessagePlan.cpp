#include "msgconvert/MessagePlan.h"

#include <cstring>

#include "common/scaf/Scaf.h"
#include "database/translatetable.h"
#include "database/typetable.h"

namespace melvane {

MessagePlans::MessagePlans()
    : Messages(MessageDef::Instance()), Classes(TranslateTable::Instance()), Types(TypeTable::Instance()) {}

MessagePlan &MessagePlans::Get(std::uint32_t idWord) {
    // Sizing a store again drops every row the plans point into.
    if (Generation != GetDefinitionGeneration()) {
        Plans.clear();
        Generation = GetDefinitionGeneration();
    }
    const std::uint32_t id = MessageDef::GetIndex(idWord);
    const MessageDefRecord *row = Messages->FindLoadedRecord(id);
    if (row == nullptr || row->NumberofParms > MaxParameters) ScafAbort(__FILE__, __LINE__);
    std::unique_ptr<MessagePlan> &slot = Plans[id];
    const std::size_t words = (static_cast<std::size_t>(row->NumberofParms) + 1) * sizeof(std::uint32_t);
    if (slot && slot->NumberofParms == row->NumberofParms && std::memcmp(slot->Words, row->Parameters, words) == 0)
        return *slot;
    // New, or its row was written again with other words.
    if (!slot) slot = std::make_unique<MessagePlan>();
    Build(*slot, id, *row);
    return *slot;
}

void MessagePlans::Build(MessagePlan &plan, std::uint32_t id, const MessageDefRecord &row) {
    plan = MessagePlan{};
    plan.Id = id;
    plan.NumberofParms = row.NumberofParms;
    const std::uint32_t n = plan.NumberofParms;
    for (std::uint32_t i = 0; i <= n; ++i) {
        const std::uint32_t word = row.Parameters[i];
        plan.Words[i] = word;
        PlanField &field = plan.Fields[i];
        field.Word = word;
        field.ClassID = MessageDef::GetParameterClassID(word);
        field.ElementID = MessageDef::GetParameterElementID(word);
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
    field.EmbedsMessage = element.ConvertString != nullptr && std::strchr(element.ConvertString, 'R') != nullptr;
    field.Element = &element;
    return element;
}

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
    GetWidthPrecision(element.ConvertString, field.Width, field.Precision);
    field.CodeReady = true;
}

void MessagePlans::FindRoot(PlanField &field) {
    const TranslateRecord &element = Element(field);
    const std::uint32_t root = Types->GetRootTypeID(element.TypeID);
    field.RootSize = Types->GetLength(root);
    field.RootType = root;
    field.Root = GetRootKind(root);
    field.RootReady = true;
}

void MessagePlans::ParseSpec(PlanField &field) {
    PrintSpec spec;
    if (!ParsePrintSpec(Element(field).ConvertString, spec)) ScafAbort(__FILE__, __LINE__);
    FixIntegerCode(spec);
    field.Spec = spec;
    field.SpecReady = true;
}

}  // namespace melvane
