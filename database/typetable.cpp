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
    Records.Reset(static_cast<std::size_t>(maxTypeId) + 1);
    Texts.Reset(static_cast<std::size_t>(maxTypeId) + 1);
}

bool TypeTable::IsLoaded(std::uint32_t typeId) {
    if (typeId > MaxTypeID || typeId >= Records.Size()) ScafAbort(__FILE__, __LINE__);
    if (Records.Read(typeId).TypeID != 0) return true;
    DefinitionLoader *loader = GetDefinitionLoader();
    return loader != nullptr && loader->LoadType(typeId) && Records.Read(typeId).TypeID != 0;
}

std::uint32_t TypeTable::GetLength(std::uint32_t typeId) {
    if (!IsLoaded(typeId)) ScafAbort(__FILE__, __LINE__);
    return Records.Read(typeId).Length;
}

std::uint32_t TypeTable::GetBaseTypeID(std::uint32_t typeId) {
    if (!IsLoaded(typeId)) ScafAbort(__FILE__, __LINE__);
    return Records.Read(typeId).BaseTypeID;
}

std::uint32_t TypeTable::GetElementType(std::uint32_t typeId) {
    if (!IsLoaded(typeId)) ScafAbort(__FILE__, __LINE__);
    return Records.Read(typeId).ElementType;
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
    return typeId <= MaxTypeID && typeId < Records.Size() ? &Records.Write(typeId) : nullptr;
}

TypeText *TypeTable::GetText(std::uint32_t typeId) {
    return typeId <= MaxTypeID && typeId < Texts.Size() ? &Texts.Write(typeId) : nullptr;
}

namespace {
struct EnumStore {
    std::uint32_t Count = 0;
    // The rows loaded so far, in load order, at most Count of them. Room for Count is taken
    // with the first row but filled only as rows come: a run loads a few enumerations, and
    // clearing room for all of them cost more pages than it reads.
    std::vector<EnumRecord> Rows;
    // First row of each enumeration found so far. Rows are only ever added after the loaded
    // ones, so a first row found stays the first until SetEnumsTableSize drops them all.
    std::unordered_map<std::uint32_t, std::uint32_t> First;
};
EnumStore &Enums() {
    static EnumStore store;
    return store;
}
}  // namespace

void SetEnumsTableSize(std::uint32_t count) {
    NextDefinitionGeneration();
    Enums().First.clear();
    Enums().Count = count;
    std::vector<EnumRecord>().swap(Enums().Rows);
}

std::uint32_t GetEnumsTableSize() { return Enums().Count; }

EnumRecord *AddEnumRow() {
    EnumStore &s = Enums();
    if (s.Rows.size() >= s.Count) return nullptr;
    // Rows never move: names handed out point into them.
    if (s.Rows.capacity() < s.Count) s.Rows.reserve(s.Count);
    return &s.Rows.emplace_back();
}

std::uint32_t FreeEnumEntry() { return static_cast<std::uint32_t>(Enums().Rows.size()); }

std::uint32_t FindLoadedEnumEntry(std::uint32_t enumId) {
    EnumStore &s = Enums();
    // Enumeration 0 names no rows.
    if (enumId == 0) return s.Count;
    const auto known = s.First.find(enumId);
    if (known != s.First.end()) return known->second;
    const std::vector<EnumRecord> &rows = s.Rows;
    std::uint32_t i = 0;
    while (i < rows.size() && (rows[i].EnumValue >> 16) != enumId) ++i;
    if (i == rows.size()) i = s.Count;
    // Misses are not kept: the tables are asked again for them every time.
    if (i < s.Count) s.First.emplace(enumId, i);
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
    EnumStore &s = Enums();
    const std::uint32_t first = FindEnumEntry(word >> 16);
    const std::vector<EnumRecord> &rows = s.Rows;
    for (std::size_t i = first; i < rows.size() && (rows[i].EnumValue >> 16) == (word >> 16); ++i)
        if (rows[i].EnumValue == word) return rows[i].EnumName;
    return nullptr;
}

const char *EnumValueToName(std::uint32_t enumId, std::uint32_t value) {
    return EnumWordToName((enumId << 16) | (value & 0xFFFFu));
}

bool FindEnumValue(std::uint32_t enumId, const char *name, std::uint32_t &value) {
    if (name == nullptr) return false;
    EnumStore &s = Enums();
    const std::uint32_t first = FindEnumEntry(enumId);
    const std::vector<EnumRecord> &rows = s.Rows;
    for (std::size_t i = first; i < rows.size() && (rows[i].EnumValue >> 16) == enumId; ++i)
        if (std::strcmp(rows[i].EnumName, name) == 0) {
            value = rows[i].EnumValue & 0xFFFFu;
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
