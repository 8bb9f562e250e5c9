#include "database/typetable.h"

#include <cstring>
#include <unordered_map>

#include "common/scaf/Scaf.h"
#include "database/MessageDef.h"

namespace melvane {

TypeTable *TypeTable::Instance() {
    static TypeTable *store = new TypeTable();
    return store;
}

void TypeTable::SetSize(std::uint32_t maxTypeId) {
    NextDefinitionGeneration();
    MaxTypeID = maxTypeId;
    Records.assign(static_cast<std::size_t>(maxTypeId) + 1, TypeRecord{});
    Texts.assign(static_cast<std::size_t>(maxTypeId) + 1, TypeText{});
}

bool TypeTable::IsLoaded(std::uint32_t typeId) {
    if (typeId > MaxTypeID || typeId >= Records.size()) ScafAbort(__FILE__, __LINE__);
    if (Records[typeId].TypeID != 0) return true;
    DefinitionLoader *loader = GetDefinitionLoader();
    return loader != nullptr && loader->LoadType(typeId) && Records[typeId].TypeID != 0;
}

std::uint32_t TypeTable::GetLength(std::uint32_t typeId) {
    if (!IsLoaded(typeId)) ScafAbort(__FILE__, __LINE__);
    return Records[typeId].Length;
}

std::uint32_t TypeTable::GetBaseTypeID(std::uint32_t typeId) {
    if (!IsLoaded(typeId)) ScafAbort(__FILE__, __LINE__);
    return Records[typeId].BaseTypeID;
}

std::uint32_t TypeTable::GetElementType(std::uint32_t typeId) {
    if (!IsLoaded(typeId)) ScafAbort(__FILE__, __LINE__);
    return Records[typeId].ElementType;
}

std::uint32_t TypeTable::GetRootTypeID(std::uint32_t typeId) {
    // A chain longer than the table has a loop in it.
    for (std::uint32_t steps = 0; steps <= MaxTypeID; ++steps) {
        const std::uint32_t base = GetBaseTypeID(typeId);
        if (base == 0) return typeId;
        typeId = base;
    }
    ScafAbort(__FILE__, __LINE__);
}

TypeRecord *TypeTable::GetRecord(std::uint32_t typeId) {
    return typeId <= MaxTypeID && typeId < Records.size() ? &Records[typeId] : nullptr;
}

TypeText *TypeTable::GetText(std::uint32_t typeId) {
    return typeId <= MaxTypeID && typeId < Texts.size() ? &Texts[typeId] : nullptr;
}

namespace {
struct EnumStore {
    std::vector<EnumRecord> Rows{1};  // the terminating row
    std::uint32_t Count = 0;
    // First row of each enumeration found so far, with the Epoch it was found in. Rows are
    // written only through GetEnumsTable and SetEnumsTableSize, which start a new Epoch.
    struct Found {
        std::uint32_t Index;
        std::uint64_t Epoch;
    };
    std::unordered_map<std::uint32_t, Found> First;
    std::uint64_t Epoch = 0;
};
EnumStore &Enums() {
    static EnumStore store;
    return store;
}
bool IsFree(const EnumRecord &row) {
    if (row.EnumValue != 0) return false;
    for (char c : row.EnumName)
        if (c != 0) return false;
    return true;
}
}  // namespace

void SetEnumsTableSize(std::uint32_t count) {
    NextDefinitionGeneration();
    Enums().First.clear();
    ++Enums().Epoch;
    Enums().Count = count;
    Enums().Rows.assign(static_cast<std::size_t>(count) + 1, EnumRecord{});
}

std::uint32_t GetEnumsTableSize() { return Enums().Count; }

EnumRecord *GetEnumsTable() {
    // The caller may write rows.
    ++Enums().Epoch;
    return Enums().Rows.data();
}

std::uint32_t FreeEnumEntry() {
    const EnumStore &s = Enums();
    for (std::uint32_t i = 0; i < s.Count; ++i)
        if (IsFree(s.Rows[i])) return i;
    return s.Count;
}

std::uint32_t FindLoadedEnumEntry(std::uint32_t enumId) {
    EnumStore &s = Enums();
    // Free rows are all zero; enumeration 0 would otherwise match them.
    if (enumId == 0) return s.Count;
    const auto known = s.First.find(enumId);
    if (known != s.First.end() && known->second.Epoch == s.Epoch) return known->second.Index;
    std::uint32_t i = 0;
    while (i < s.Count && (s.Rows[i].EnumValue >> 16) != enumId) ++i;
    // Misses are not kept: the tables are asked again for them every time.
    if (known != s.First.end())
        known->second = {i, s.Epoch};  // in place: nothing to allocate after a load
    else if (i < s.Count)
        s.First.emplace(enumId, EnumStore::Found{i, s.Epoch});
    return i;
}

std::uint32_t FindEnumEntry(std::uint32_t enumId) {
    std::uint32_t index = FindLoadedEnumEntry(enumId);
    if (index < Enums().Count || enumId == 0) return index;
    DefinitionLoader *loader = GetDefinitionLoader();
    if (loader == nullptr || !loader->LoadEnums(enumId)) return Enums().Count;
    return FindLoadedEnumEntry(enumId);
}

const char *EnumWordToName(std::uint32_t word) {
    const EnumStore &s = Enums();
    for (std::uint32_t i = FindEnumEntry(word >> 16); i < s.Count && (s.Rows[i].EnumValue >> 16) == (word >> 16); ++i)
        if (s.Rows[i].EnumValue == word) return s.Rows[i].EnumName;
    return nullptr;
}

const char *EnumValueToName(std::uint32_t enumId, std::uint32_t value) {
    return EnumWordToName((enumId << 16) | (value & 0xFFFFu));
}

bool FindEnumValue(std::uint32_t enumId, const char *name, std::uint32_t &value) {
    if (name == nullptr) return false;
    const EnumStore &s = Enums();
    for (std::uint32_t i = FindEnumEntry(enumId); i < s.Count && (s.Rows[i].EnumValue >> 16) == enumId; ++i)
        if (std::strcmp(s.Rows[i].EnumName, name) == 0) {
            value = s.Rows[i].EnumValue & 0xFFFFu;
            return true;
        }
    return false;
}

std::uint32_t EnumNameToValue(std::uint32_t enumId, const char *name) {
    std::uint32_t value = 0;
    return FindEnumValue(enumId, name, value) ? value : 0;
}

bool IsEnumName(std::uint32_t enumId, const char *name) {
    std::uint32_t value = 0;
    return FindEnumValue(enumId, name, value);
}

}  // namespace melvane
