// Process-wide store of message definitions, sized once and filled lazily from the tables.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "database/LazyRows.h"
#include "platform/TablesReads.h"

namespace melvane {

constexpr std::uint32_t MaxParameters = 47;
constexpr std::size_t MessageNameSize = 44;  // 40 characters kept whole, terminator included
constexpr std::size_t MessageHelpSize = 44;
constexpr std::uint32_t HiddenAboveID = 850;

enum ElementTypeCode : std::uint32_t {
    ElementDerived = 1,
    ElementFixedArray = 2,
    ElementVariableArray = 3,
    ElementEnum = 4,
    ElementClass = 5,
    ElementClassArray = 6,
    ElementString = 7,
};

struct MessageDefRecord {
    std::uint32_t MessageID;
    std::uint32_t MessageCRC;
    char MessageName[MessageNameSize];
    char MessageHelp[MessageHelpSize];
    std::uint32_t MessageStyle;
    std::uint8_t Input;
    std::uint8_t Output;
    std::uint8_t SavetoConfig;
    std::uint8_t NumberofParms;
    std::uint32_t Parameters[MaxParameters + 1];
    std::uint8_t MsgSupported;
    std::uint8_t Hidden;
};

struct MessageSelection {
    std::uint8_t ASCIISel;
    std::uint8_t BinarySel;
    std::uint8_t CompressedSel;
};

// Loads rows on a miss; the definition form installs itself here when it is created.
class DefinitionLoader {
public:
    virtual ~DefinitionLoader() = default;
    virtual bool LoadMessageDef(std::uint32_t id) = 0;
    virtual bool LoadMessageDefsByName(const char *name) = 0;
    virtual bool LoadType(std::uint32_t id) = 0;
    virtual bool LoadEnums(std::uint32_t id) = 0;
    virtual bool LoadClass(std::uint32_t id) = 0;
    // The loads between BeginReads and its EndReads may share one read of the tables.
    virtual void BeginReads() {}
    virtual void EndReads() {}
    // Whether the tables can be read no more (another program holds them, they could not be
    // opened, read or locked, or they changed under the run, which stops): a load that failed
    // then tells nothing of the log. The session's own
    // state (TablesState), read in place without a call: a dispatcher asks for every log it
    // cannot read.
    bool Unreadable() const { return TablesState != nullptr && TablesState->Unreadable(); }

protected:
    const TablesReads *TablesState = nullptr;
};

namespace detail {
inline DefinitionLoader *Loader = nullptr;
}  // namespace detail

inline DefinitionLoader *GetDefinitionLoader() { return detail::Loader; }
inline void SetDefinitionLoader(DefinitionLoader *loader) { detail::Loader = loader; }
// The installed loader's Unreadable; false without one.
inline bool DefinitionsUnreadable() { return detail::Loader != nullptr && detail::Loader->Unreadable(); }

// The loads made while one lives share one read of the tables, which ends with the outermost
// one: a burst of loads costs one round of file locks instead of one per statement.
class DefinitionReads {
public:
    DefinitionReads() : Loader(GetDefinitionLoader()) {
        if (Loader != nullptr) Loader->BeginReads();
    }
    ~DefinitionReads() {
        if (Loader != nullptr) Loader->EndReads();
    }
    DefinitionReads(const DefinitionReads &) = delete;
    DefinitionReads &operator=(const DefinitionReads &) = delete;

private:
    DefinitionLoader *Loader;
};

// Changes whenever one of the definition stores is sized again: what a caller derived from
// the stores' rows (and every pointer into them) is stale once it differs.
std::uint64_t GetDefinitionGeneration();
void NextDefinitionGeneration();

class MessageDef {
public:
    static MessageDef *Instance();
    virtual ~MessageDef();

    void SetSize(std::uint32_t maxId);
    std::uint32_t GetMaxID() const { return MaxID; }

    int IsDefined(std::uint32_t idWord);
    std::uint32_t FindByName(const char *name);
    const char *GetName(std::uint32_t idWord);
    bool IsHidden(std::uint32_t idWord);
    std::uint32_t GetNumberofParms(std::uint32_t idWord);
    std::uint32_t GetParameter(std::uint32_t idWord, std::uint32_t index);
    std::uint32_t GetMessageCRC(std::uint32_t idWord) const;
    std::uint32_t GetMessageStyle(std::uint32_t idWord) const;

    static std::uint32_t GetParameterLevel(std::uint32_t word) { return (word >> 28) & 7u; }
    static std::uint32_t GetParameterClassID(std::uint32_t word) { return word & 0xFFFFu; }
    static std::uint32_t GetParameterElementID(std::uint32_t word) { return (word >> 16) & 0xFFFu; }
    static bool IsParameterOptional(std::uint32_t word) { return (word & 0x80000000u) != 0; }
    static std::uint32_t GetIndex(std::uint32_t idWord) { return idWord & 0xFFFFu; }

    // For the loaders: null above MaxID.
    MessageDefRecord *GetRecord(std::uint32_t index);
    MessageSelection *GetSelection(std::uint32_t index);
    // The row of a loaded id, without asking the tables; null when it is not loaded.
    const MessageDefRecord *FindLoadedRecord(std::uint32_t idWord) const {
        const std::uint32_t index = GetIndex(idWord);
        return index < Records.Size() && IsLoaded(index) ? &Records.Read(index) : nullptr;
    }

private:
    struct NameIndex;
    MessageDef();
    bool IsLoaded(std::uint32_t index) const {
        return index <= MaxID && (Records.Read(index).MessageID & 0xFFFFu) == index;
    }
    // The lowest loaded id of that name; 0 when none.
    std::uint32_t MatchName(const char *name);
    void TakeLoadedName(std::uint32_t index);
    std::uint32_t SearchByName(const char *name);

    std::uint32_t MaxID = 0;
    // Sized for every id at start; a row takes memory only once it is loaded.
    LazyRows<MessageDefRecord> Records;
    LazyRows<MessageSelection> Selections;
    // Names already found, valid while no row is written: rows change only through
    // GetRecord (the loaders) and SetSize, and both clear it.
    std::unique_ptr<NameIndex> Names;
};

}  // namespace melvane
