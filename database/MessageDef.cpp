#include "database/MessageDef.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/scaf/Scaf.h"

namespace melvane {
namespace {
std::uint64_t Generation = 1;

// The letters the readers strip from a log name: ASCII and binary format.
bool IsFormatSuffix(char c) { return c == 'A' || c == 'B'; }
}  // namespace

std::uint64_t GetDefinitionGeneration() { return Generation; }
void NextDefinitionGeneration() { ++Generation; }

struct MessageDef::NameIndex {
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    struct Found {
        std::uint32_t Id;
        std::uint64_t Epoch;  // the Epoch the id was found in
    };
    std::unordered_map<std::string, Found, Hash, std::equal_to<>> Ids;
    // Changes whenever a row may be written; an older answer is looked up again.
    std::uint64_t Epoch = 0;
    // Names the tables were asked for and lack: a source full of names no log has (thousands
    // of them, or one over and over) asks the tables once per name. Rows loaded since do not
    // change that (the tables had none of that name to give); new tables (SetSize) do.
    // Emptied when full, so that such a source cannot take more memory than this.
    std::unordered_set<std::string, Hash, std::equal_to<>> Missing;
    static constexpr std::size_t MostMissing = 4096;
    // The loaded rows by name, each with the lowest id of that name, so that matching a name
    // costs no pass over every row: a source of many names matches each of them. The rows
    // handed out for writing since (GetRecord) are taken in at the next match; a name found
    // on a row written over since is looked for afresh.
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> Loaded;
    std::vector<std::uint32_t> Written;
    // Past this many rows handed out, the index is built again instead.
    static constexpr std::size_t MostWritten = 4096;
    bool Rebuild = true;
};

MessageDef::MessageDef() : Names(std::make_unique<NameIndex>()) {}
MessageDef::~MessageDef() = default;

MessageDef *MessageDef::Instance() {
    static MessageDef *store = new MessageDef();  // lives until the process ends
    return store;
}

void MessageDef::SetSize(std::uint32_t maxId) {
    if (maxId > 0xFFFFu) maxId = 0xFFFFu;  // ids are 16-bit
    NextDefinitionGeneration();
    Names->Ids.clear();
    Names->Missing.clear();
    Names->Rebuild = true;
    ++Names->Epoch;
    MaxID = maxId;
    Records.Reset(static_cast<std::size_t>(maxId) + 1);
    Selections.Reset(static_cast<std::size_t>(maxId) + 1);
}

int MessageDef::IsDefined(std::uint32_t idWord) {
    const std::uint32_t index = GetIndex(idWord);
    if (index > MaxID || Records.Size() == 0) return 0;
    if (!IsLoaded(index) && detail::Loader != nullptr) detail::Loader->LoadMessageDef(index);
    if (!IsLoaded(index)) return 0;
    return Records.Read(index).MsgSupported ? 2 : 1;
}

void MessageDef::TakeLoadedName(std::uint32_t index) {
    if (index == 0 || index >= Records.Size() || !Records.Made(index) || !IsLoaded(index)) return;
    const auto [entry, added] = Names->Loaded.try_emplace(Records.Read(index).MessageName, index);
    if (!added && index < entry->second) entry->second = index;
}

std::uint32_t MessageDef::MatchName(const char *name) {
    NameIndex &names = *Names;
    if (names.Rebuild) {
        names.Loaded.clear();
        names.Written.clear();
        const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(MaxID) + 1, Records.Size());
        for (std::size_t i = 1; i < end; ++i) {
            // Rows never loaded lie in pages never made: passed over a page at a time.
            if (!Records.Made(i)) {
                i = Records.NextPage(i) - 1;
                continue;
            }
            TakeLoadedName(static_cast<std::uint32_t>(i));
        }
        names.Rebuild = false;
    }
    for (const std::uint32_t index : names.Written) TakeLoadedName(index);
    names.Written.clear();
    const auto found = names.Loaded.find(std::string_view(name));
    if (found == names.Loaded.end()) return 0;
    const std::uint32_t id = found->second;
    if (IsLoaded(id) && std::strcmp(Records.Read(id).MessageName, name) == 0) return id;
    names.Rebuild = true;
    return MatchName(name);
}

std::uint32_t MessageDef::FindByName(const char *name) {
    if (name == nullptr) return 0;
    // A name found once answers the same until a row is written; one found missing from the
    // tables, until other tables are loaded.
    const auto known = Names->Ids.find(std::string_view(name));
    if (known != Names->Ids.end() && known->second.Epoch == Names->Epoch) return known->second.Id;
    if (Names->Missing.count(std::string_view(name)) != 0) return 0;
    const std::uint32_t id = SearchByName(name);
    if (id == 0 && detail::Loader != nullptr) {
        if (Names->Missing.size() >= NameIndex::MostMissing) Names->Missing.clear();
        Names->Missing.emplace(name);
    }
    if (known != Names->Ids.end()) {
        // Kept in place, so that a name asked for again after a load allocates nothing.
        if (id != 0)
            known->second = {id, Names->Epoch};
        else
            Names->Ids.erase(known);
    } else if (id != 0) {
        Names->Ids.emplace(name, NameIndex::Found{id, Names->Epoch});
    }
    return id;
}

std::uint32_t MessageDef::SearchByName(const char *name) {
    const std::size_t length = std::strlen(name);
    // A name of fewer than two characters would match unloaded (empty) rows through its stem.
    if (length < 2 || length >= MessageNameSize) return 0;
    char stem[MessageNameSize];
    std::memcpy(stem, name, length - 1);
    stem[length - 1] = '\0';
    const bool useStem = IsFormatSuffix(name[length - 1]);
    for (int pass = 0; pass < 2; ++pass) {
        if (std::uint32_t id = MatchName(name); id != 0) return id;
        if (useStem)
            if (std::uint32_t id = MatchName(stem); id != 0) return id;
        if (pass == 0 && (detail::Loader == nullptr || !detail::Loader->LoadMessageDefsByName(name))) return 0;
    }
    return 0;
}

const char *MessageDef::GetName(std::uint32_t idWord) {
    if (IsDefined(idWord) == 0) return nullptr;
    return Records.Read(GetIndex(idWord)).MessageName;
}

bool MessageDef::IsHidden(std::uint32_t idWord) {
    if (IsDefined(idWord) == 0) return true;
    const std::uint32_t index = GetIndex(idWord);
    return index > HiddenAboveID || Records.Read(index).Hidden != 0;
}

std::uint32_t MessageDef::GetNumberofParms(std::uint32_t idWord) {
    if (IsDefined(idWord) == 0) ScafAbort(__FILE__, __LINE__);
    return Records.Read(GetIndex(idWord)).NumberofParms;
}

std::uint32_t MessageDef::GetParameter(std::uint32_t idWord, std::uint32_t index) {
    if (IsDefined(idWord) == 0) ScafAbort(__FILE__, __LINE__);
    const MessageDefRecord &record = Records.Read(GetIndex(idWord));
    if (index > record.NumberofParms || index > MaxParameters) ScafAbort(__FILE__, __LINE__);
    return record.Parameters[index];
}

std::uint32_t MessageDef::GetMessageCRC(std::uint32_t idWord) const {
    const std::uint32_t index = GetIndex(idWord);
    return index <= MaxID && index < Records.Size() ? Records.Read(index).MessageCRC : 0;
}

std::uint32_t MessageDef::GetMessageStyle(std::uint32_t idWord) const {
    const std::uint32_t index = GetIndex(idWord);
    return index <= MaxID && index < Records.Size() ? Records.Read(index).MessageStyle : 0;
}

MessageDefRecord *MessageDef::GetRecord(std::uint32_t index) {
    // The caller may write the row: names found so far may answer differently afterwards.
    ++Names->Epoch;
    if (Names->Written.size() < NameIndex::MostWritten)
        Names->Written.push_back(index);
    else
        Names->Rebuild = true;
    return index <= MaxID && index < Records.Size() ? &Records.Write(index) : nullptr;
}

MessageSelection *MessageDef::GetSelection(std::uint32_t index) {
    return index <= MaxID && index < Selections.Size() ? &Selections.Write(index) : nullptr;
}

}  // namespace melvane
