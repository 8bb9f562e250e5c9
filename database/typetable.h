// Process-wide stores of types and enumeration values.
#pragma once

#include <cstdint>
#include <vector>

#include "database/LazyRows.h"

namespace melvane {

constexpr std::size_t TypeTextSize = 41;  // 40 characters and the terminator
constexpr std::size_t EnumNameSize = 44;  // at most 40 characters; the rest stays zero
constexpr std::uint32_t TimeStatusEnum = 56;

struct TypeText {
    char TypeName[TypeTextSize];
    char Description[TypeTextSize];
};

struct TypeRecord {
    std::uint32_t TypeID;
    const char *TypeName;
    std::uint32_t Length;
    std::uint32_t BaseTypeID;
    const char *Description;
    double DefaultValue;
    std::uint32_t ElementType;
};

class TypeTable {
public:
    static TypeTable *Instance();
    virtual ~TypeTable() = default;

    void SetSize(std::uint32_t maxTypeId);
    std::uint32_t GetMaxTypeID() const { return MaxTypeID; }
    bool IsLoaded(std::uint32_t typeId);
    std::uint32_t GetLength(std::uint32_t typeId);
    std::uint32_t GetBaseTypeID(std::uint32_t typeId);
    std::uint32_t GetElementType(std::uint32_t typeId);
    // Follows BaseTypeID until a type without a base.
    std::uint32_t GetRootTypeID(std::uint32_t typeId);
    TypeRecord *GetRecord(std::uint32_t typeId);
    TypeText *GetText(std::uint32_t typeId);

private:
    TypeTable() = default;
    std::uint32_t MaxTypeID = 0;
    LazyRows<TypeRecord> Records;
    LazyRows<TypeText> Texts;
};

struct EnumRecord {
    std::uint32_t EnumValue;  // enumeration id << 16 | value
    char EnumName[EnumNameSize];
};

void SetEnumsTableSize(std::uint32_t count);
std::uint32_t GetEnumsTableSize();
// A new row after the loaded ones, all zero, for the loader to fill; null when the store
// holds its size already. Rows stay where they are until the store is sized again.
EnumRecord *AddEnumRow();
// Index of the enumeration's first row, loading it on a miss; the record count when absent.
std::uint32_t FindEnumEntry(std::uint32_t enumId);
// Like FindEnumEntry, without asking the tables.
std::uint32_t FindLoadedEnumEntry(std::uint32_t enumId);
// Index of the first free row: the number of rows loaded, the record count when full.
std::uint32_t FreeEnumEntry();
const char *EnumWordToName(std::uint32_t word);
const char *EnumValueToName(std::uint32_t enumId, std::uint32_t value);
std::uint32_t EnumNameToValue(std::uint32_t enumId, const char *name);
bool IsEnumName(std::uint32_t enumId, const char *name);
// IsEnumName and EnumNameToValue in one lookup.
bool FindEnumValue(std::uint32_t enumId, const char *name, std::uint32_t &value);

}  // namespace melvane
