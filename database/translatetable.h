// Process-wide store of class definitions: per class its elements, loaded one class at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "database/LazyRows.h"

namespace melvane {

constexpr std::size_t OptionTextSize = 100;
constexpr std::size_t ClassTextSize = 41;  // 40 characters and the terminator
constexpr std::uint32_t PlaceholderElement = 0xFFF;

// Each text row goes with the record row at the same index, reached through GetText; SetSize gives
// both tables recordCount + 1 rows.
struct TranslateText {
    char OptionMask[OptionTextSize];
    char OptionState[OptionTextSize];
    char Description[ClassTextSize];
    char ConvertString[ClassTextSize];
};

struct TranslateRecord {
    // FindElement matches this only within the owning class's run of records; element id 0 is
    // never searched for.
    std::uint32_t ElementID;
    std::uint32_t TypeID;
    std::uint32_t Length;
    std::uint32_t Offset;
    std::uint32_t ChildClassID;
    const char *OptionMask;
    const char *OptionState;
    const char *Description;
    std::uint32_t Delta;
    float DeltaMultiplier;
    std::uint32_t DeltaType;
    std::uint32_t ElementType;
    std::uint32_t ArraySize;
    std::uint32_t ArrayOffset;
    const char *ConvertString;
    double DefaultValue;
    double MinValue;
    double MaxValue;
};

// A class's elements are the Count records starting at FirstEntry. IsLoaded treats the row as
// loaded only when ClassID equals the row's own index.
struct TranslateClassIndex {
    std::uint32_t ClassID;
    std::uint32_t Count;
    std::uint32_t FirstEntry;
};

// There is a single instance, reached through Instance; the private constructor keeps callers from
// making another.
class TranslateTable {
public:
    static TranslateTable *Instance();
    virtual ~TranslateTable() = default;

    void SetSize(std::uint32_t maxClassId, std::uint32_t recordCount);
    std::uint32_t GetMaxClassID() const { return MaxClassID; }
    std::uint32_t GetRecordCount() const { return RecordCount; }

    bool IsLoaded(std::uint32_t classId);
    std::uint32_t FindElement(std::uint32_t classId, std::uint32_t elementId);
    std::uint32_t GetTypeID(std::uint32_t classId, std::uint32_t elementId);
    std::uint32_t GetLength(std::uint32_t classId, std::uint32_t elementId);
    std::uint32_t GetOffset(std::uint32_t classId, std::uint32_t elementId);
    std::uint32_t GetChildClassID(std::uint32_t classId, std::uint32_t elementId);
    std::uint32_t GetElementType(std::uint32_t classId, std::uint32_t elementId);
    std::uint32_t GetArraySize(std::uint32_t classId, std::uint32_t elementId);
    std::uint32_t GetArrayOffset(std::uint32_t classId, std::uint32_t elementId);
    const char *GetConvertString(std::uint32_t classId, std::uint32_t elementId);
    double GetDefaultValue(std::uint32_t classId, std::uint32_t elementId);
    // The whole element, for walkers that need several properties at once.
    const TranslateRecord &GetElement(std::uint32_t classId, std::uint32_t elementId);

    // For the loader.
    TranslateRecord *GetRecord(std::uint32_t index);
    TranslateText *GetText(std::uint32_t index);
    TranslateClassIndex *GetClassIndex(std::uint32_t classId);
    // Index of the first free record; RecordCount when none is left.
    std::uint32_t FreeEntryScan() const;

private:
    TranslateTable() = default;
    const TranslateRecord &Checked(std::uint32_t classId, std::uint32_t elementId);

    // IsLoaded and FindElement abort for class ids past this or past the index rows.
    std::uint32_t MaxClassID = 0;
    std::uint32_t RecordCount = 0;
    // SetSize resets this to 0, and FreeEntryScan caps it at RecordCount.
    std::uint32_t NextFree = 0;
    // Holds RecordCount + 1 rows, indexed by entry number.
    LazyRows<TranslateRecord> Records;
    LazyRows<TranslateText> Texts;
    // Holds MaxClassID + 1 rows, indexed directly by class id.
    LazyRows<TranslateClassIndex> Index;
    // TDBmanagerForm may reach the private members directly.
    friend class TDBmanagerForm;
};

}  // namespace melvane
