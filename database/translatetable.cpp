/*
 * Keeps one process-wide table of class element definitions, filled lazily. SetSize sizes the
 * record, text and per-class index rows. Each getter goes through Checked, which first has
 * IsLoaded ask the definition loader for a class not yet present, then has FindElement find the
 * element by a linear scan of that class's run of records. Unknown classes and elements end in
 * ScafAbort rather than a returned default.
 */
#include "database/translatetable.h"

#include "common/scaf/Scaf.h"
#include "database/MessageDef.h"

namespace melvane {

TranslateTable *TranslateTable::Instance() {
    static TranslateTable *store = new TranslateTable();
    return store;
}

// Every table gets one row more than its count, so ids and entries index it directly up to the
// count. For example, SetSize(50, 300) gives 51 index rows and 301 record and text rows.
void TranslateTable::SetSize(std::uint32_t maxClassId, std::uint32_t recordCount) {
    NextDefinitionGeneration();
    MaxClassID = maxClassId;
    RecordCount = recordCount;
    NextFree = 0;
    Records.Reset(static_cast<std::size_t>(recordCount) + 1);
    Texts.Reset(static_cast<std::size_t>(recordCount) + 1);
    Index.Reset(static_cast<std::size_t>(maxClassId) + 1);
}

bool TranslateTable::IsLoaded(std::uint32_t classId) {
    if (classId > MaxClassID || classId >= Index.Size()) ScafAbort(__FILE__, __LINE__);
    // A class counts as loaded once its index row holds its own id. Otherwise the loader is asked,
    // and false comes back when there is no loader, LoadClass fails, or the row still lacks the id
    // afterwards.
    if (Index.Read(classId).ClassID == classId) return true;
    DefinitionLoader *loader = GetDefinitionLoader();
    return loader != nullptr && loader->LoadClass(classId) && Index.Read(classId).ClassID == classId;
}

std::uint32_t TranslateTable::FindElement(std::uint32_t classId, std::uint32_t elementId) {
    // Element id 0 yields record 0 without looking at the class.
    if (elementId == 0) return 0;
    if (classId >= Index.Size()) ScafAbort(__FILE__, __LINE__);
    const TranslateClassIndex &row = Index.Read(classId);
    for (std::uint32_t i = 0; i < row.Count; ++i) {
        const std::uint32_t entry = row.FirstEntry + i;
        // The scan never reads past RecordCount. For example, FirstEntry 298 with Count 5 and
        // RecordCount 300 checks only entries 298 and 299.
        if (entry >= RecordCount) break;
        if (Records.Read(entry).ElementID == elementId) return entry;
    }
    ScafAbort(__FILE__, __LINE__);
}

// Every public getter passes through here, so reading any property loads the class on demand and
// aborts on an unknown class or element.
const TranslateRecord &TranslateTable::Checked(std::uint32_t classId, std::uint32_t elementId) {
    if (!IsLoaded(classId)) ScafAbort(__FILE__, __LINE__);
    return Records.Read(FindElement(classId, elementId));
}

std::uint32_t TranslateTable::GetTypeID(std::uint32_t c, std::uint32_t e) { return Checked(c, e).TypeID; }
std::uint32_t TranslateTable::GetLength(std::uint32_t c, std::uint32_t e) { return Checked(c, e).Length; }
std::uint32_t TranslateTable::GetOffset(std::uint32_t c, std::uint32_t e) { return Checked(c, e).Offset; }
std::uint32_t TranslateTable::GetChildClassID(std::uint32_t c, std::uint32_t e) { return Checked(c, e).ChildClassID; }
std::uint32_t TranslateTable::GetElementType(std::uint32_t c, std::uint32_t e) { return Checked(c, e).ElementType; }
std::uint32_t TranslateTable::GetArrayOffset(std::uint32_t c, std::uint32_t e) { return Checked(c, e).ArrayOffset; }
const char *TranslateTable::GetConvertString(std::uint32_t c, std::uint32_t e) {
    const char *text = Checked(c, e).ConvertString;
    return text != nullptr ? text : "";
}
double TranslateTable::GetDefaultValue(std::uint32_t c, std::uint32_t e) { return Checked(c, e).DefaultValue; }
const TranslateRecord &TranslateTable::GetElement(std::uint32_t c, std::uint32_t e) { return Checked(c, e); }

// Asked only after another getter of the same element has loaded the class; still safe if not.
std::uint32_t TranslateTable::GetArraySize(std::uint32_t c, std::uint32_t e) { return Checked(c, e).ArraySize; }

// These loader accessors check only the row count, not loading or MaxClassID, and return null past
// it.
TranslateRecord *TranslateTable::GetRecord(std::uint32_t index) {
    return index < Records.Size() ? &Records.Write(index) : nullptr;
}

TranslateText *TranslateTable::GetText(std::uint32_t index) {
    return index < Texts.Size() ? &Texts.Write(index) : nullptr;
}

TranslateClassIndex *TranslateTable::GetClassIndex(std::uint32_t classId) {
    return classId < Index.Size() ? &Index.Write(classId) : nullptr;
}

std::uint32_t TranslateTable::FreeEntryScan() const {
    // Records are appended a class at a time, so the first free one follows the last stored.
    return NextFree < RecordCount ? NextFree : RecordCount;
}

}  // namespace melvane
