/*
 * Connects the definition tables to the process-wide stores. The constructor prepares one DbTable
 * per table and installs the form as the stores' loader. InitializeTables sizes every store from a
 * single aggregate query, and the Load* methods then fill rows on a miss. Each load reuses a
 * member table the same way: close, filter to one id or prefix, open, copy the fields into the row
 * the store hands out, close. FillLogSelectGrid shows the selectable logs with their ASCII and
 * binary marks, and FormDestroy writes back only the marks the user changed.
 */
#include "database/Dbmanager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "database/translatetable.h"
#include "database/typetable.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "names/ShownText.h"

namespace melvane {
namespace {

// Copies text into a slot, cut to fit with its terminator.
template <std::size_t N>
void CopyText(char (&slot)[N], const std::string &text) {
    // The copy is cut to N - 1 so the terminator always fits. The memset zeroes the rest, so no
    // bytes from an earlier row survive. With N = 44 and a 50-character text, 43 characters are
    // copied and the last byte is zero.
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(slot, text.data(), n);
    std::memset(slot + n, 0, N - n);
}

// Keeps the low 32 bits, so a negative field wraps: -1 becomes 0xFFFFFFFF.
std::uint32_t AsU32(std::int64_t v) { return static_cast<std::uint32_t>(v); }

// The Parameter table's column of a message's i-th word (1-based).
std::string ParameterColumn(std::int64_t i) { return "Parameter" + std::to_string(i); }

}  // namespace

// SecondRowLogs names the logs that get an extra "_1" row in the selection grid.
TDBmanagerForm::TDBmanagerForm(DbSession &session)
    : SecondRowLogs{"RANGE", "RANGECMP", "RANGECMP2", "TRACKSTAT"},
      Session(session),
      MsgDefTable(session, "MessageDef.db"),
      ParameterTable(session, "Parameter.db"),
      TypeTableDB(session, "Type.db"),
      TranslateTableDB(session, "Translate.db"),
      EnumTable(session, "Enums.db"),
      DBQuery(session) {
    // The words a row holds, of the table's hundred columns.
    std::vector<std::string> words;
    // Only Parameter1 through Parameter47 are asked for. This matches the most words
    // FillMessageRow accepts.
    for (std::uint32_t i = 1; i <= MaxParameters; ++i) words.push_back(ParameterColumn(i));
    ParameterTable.SetColumns(std::move(words));
    // The store reads this pointer without a call (Unreadable), so the session must outlive the
    // form.
    TablesState = &Session.ReadState();
    SetDefinitionLoader(this);
}

TDBmanagerForm::~TDBmanagerForm() {
    // Clears the loader only while it is still this form, so a loader installed later is kept.
    if (GetDefinitionLoader() == this) SetDefinitionLoader(nullptr);
}

bool TDBmanagerForm::FormCreate() { return InitializeTables(); }

bool TDBmanagerForm::InitializeTables() {
    try {
        // Ids are 16-bit: a maximum of 70000 sizes the store for 65535, and a negative or absent
        // maximum gives 0.
        const auto id = [](std::int64_t value) { return AsU32(std::clamp<std::int64_t>(value, 0, 0xFFFF)); };
        // One query for every size: each statement costs a compilation and a round of file
        // locks. Row counts come from the tables' indexes: reading every row only to count
        // them would cost more than a small run's whole conversion.
        DBQuery.Close();
        DBQuery.ClearSql();
        DBQuery.Add("select (select max(messageid) from messagedef.db) maxmessageid,");
        DBQuery.Add("(select max(classid) from translate.db) MaxClass,");
        DBQuery.Add("(select count(*) from translate.db) ClassRecords,");
        DBQuery.Add("(select max(typeid) from type.db) maxtypeid,");
        DBQuery.Add("(select count(*) from enums.db) EnumRecords");
        DBQuery.Open();
        // An empty result reads as 0 for every column.
        const auto number = [this](const char *column) { return DBQuery.Eof() ? 0 : DBQuery.FieldAsInteger(column); };
        const std::int64_t maxMessage = number("maxmessageid");
        const std::int64_t maxClass = number("MaxClass");
        const std::int64_t classRecords = number("ClassRecords");
        const std::int64_t maxType = number("maxtypeid");
        const std::int64_t enumRecords = number("EnumRecords");
        DBQuery.Close();
        DBQuery.ClearSql();
        // SetSize also starts a new definition generation and empties the store's name caches.
        MessageDef::Instance()->SetSize(id(maxMessage));
        // The record count is passed unclamped; it bounds how many translate entries all loaded
        // classes can take together.
        TranslateTable::Instance()->SetSize(id(maxClass), static_cast<std::uint32_t>(classRecords));
        TypeTable::Instance()->SetSize(id(maxType));
        SetEnumsTableSize(static_cast<std::uint32_t>(enumRecords));
        // New tables: the name list behind SomeNameStartsWith is read again on its next use.
        Names.clear();
        NamesRead = false;
        Ready = true;
        return true;
    } catch (const std::exception &error) {
        OutputDebugString(std::string("<TDBmanagerForm::InitializeTables> ") + error.what());
        // A session that stopped, or found the tables held, said so through its stop handler.
        if (!Session.Unreadable()) ShowMessageBox(BDEProblemText, "Melvane", MessageIcon::Error);
        // Initialized() reports false after a failed sizing.
        Ready = false;
        return false;
    }
}

// Reads the row MsgDefTable stands on, so the caller must have opened it and checked Eof. The row
// is built in locals and copied in only at the end. On any early return the stored row stays as it
// was, so an unloaded row still reads as zero and stays unloaded.
void TDBmanagerForm::FillMessageRow(std::uint32_t index) {
    MessageDef *store = MessageDef::Instance();
    MessageDefRecord *row = store->GetRecord(index);
    MessageSelection *selection = store->GetSelection(index);
    if (row == nullptr || selection == nullptr) return;
    const std::int64_t parms = MsgDefTable.FieldAsInteger("NumberofParms");
    // Parameters holds MaxParameters + 1 words with index 0 unused, so more than 47 would write
    // past it.
    if (parms < 0 || parms > static_cast<std::int64_t>(MaxParameters)) {
        // More words than a row holds: leave the message undefined rather than overflow.
        OutputDebugString("<TDBmanagerForm::LoadMessageDef> too many parameters for message " + std::to_string(index));
        return;
    }
    MessageDefRecord filled{};
    MessageSelection marks{};
    filled.MessageID = AsU32(MsgDefTable.FieldAsInteger("MessageID"));
    filled.MessageCRC = AsU32(MsgDefTable.FieldAsInteger("MessageCRC"));
    CopyText(filled.MessageName, MsgDefTable.FieldAsString("MessageName"));
    CopyText(filled.MessageHelp, MsgDefTable.FieldAsString("MessageHelp"));
    filled.Input = MsgDefTable.FieldAsBoolean("Input") ? 1 : 0;
    filled.Output = MsgDefTable.FieldAsBoolean("Output") ? 1 : 0;
    filled.MessageStyle = AsU32(MsgDefTable.FieldAsInteger("MessageStyle"));
    filled.SavetoConfig = MsgDefTable.FieldAsBoolean("SavetoConfig") ? 1 : 0;
    filled.NumberofParms = static_cast<std::uint8_t>(parms);
    filled.Parameters[0] = 0;
    if (parms > 0) {
        ParameterTable.Close();
        // The words of a message sit on the Parameter row with the same MessageID.
        ParameterTable.SetFilter(DbFilter::Equals("MessageID", MsgDefTable.FieldAsInteger("MessageID")));
        ParameterTable.SetFiltered(true);
        ParameterTable.Open();
        if (ParameterTable.Eof()) {
            ParameterTable.Close();
            OutputDebugString("<TDBmanagerForm::LoadMessageDef> no parameters for message " + std::to_string(index));
            return;
        }
        // Words land at 1..parms: with parms = 3, Parameters[1] to [3] come from Parameter1 to
        // Parameter3.
        for (std::int64_t i = 1; i <= parms; ++i)
            filled.Parameters[i] = AsU32(ParameterTable.FieldAsInteger(ParameterColumn(i)));
        ParameterTable.Close();
    }
    filled.Hidden = MsgDefTable.FieldAsBoolean("Hidden") ? 1 : 0;
    filled.MsgSupported = MsgDefTable.FieldAsBoolean("MsgSupported") ? 1 : 0;
    marks.ASCIISel = MsgDefTable.FieldAsBoolean("ASCIISel") ? 1 : 0;
    marks.BinarySel = MsgDefTable.FieldAsBoolean("BinarySel") ? 1 : 0;
    marks.CompressedSel = MsgDefTable.FieldAsBoolean("CompressedSel") ? 1 : 0;
    *row = filled;
    *selection = marks;
}

// The id doubles as the row index; IsLoaded later accepts the row only when the stored MessageID's
// low 16 bits equal that index.
bool TDBmanagerForm::LoadMessageDef(std::uint32_t id) {
    MsgDefTable.Close();
    MsgDefTable.SetFilter(DbFilter::Equals("MessageId", id));
    MsgDefTable.SetFiltered(true);
    MsgDefTable.Open();
    if (MsgDefTable.Eof()) {
        MsgDefTable.Close();
        return false;
    }
    FillMessageRow(id);
    MsgDefTable.Close();
    return true;
}

// The names are read without a filter and sorted once, so every later question is a binary search.
bool TDBmanagerForm::SomeNameStartsWith(const std::string &stem) {
    if (!NamesRead) {
        DbTable names(Session, "MessageDef.db");
        names.SetColumns({"MessageName"});
        names.Open();
        Names.clear();
        Names.reserve(names.RecordCount());
        for (; !names.Eof(); names.Next()) Names.push_back(names.FieldAsString("MessageName"));
        std::sort(Names.begin(), Names.end());
        NamesRead = true;
    }
    // Any name with the stem as prefix sorts at or after the stem, and the first of them is
    // exactly where lower_bound lands. With {"BESTPOS", "RANGE"} and stem "BEST", it lands on
    // "BESTPOS", which matches. An empty stem matches whenever any name was read.
    const auto first = std::lower_bound(Names.begin(), Names.end(), stem);
    return first != Names.end() && first->compare(0, stem.size(), stem) == 0;
}

bool TDBmanagerForm::LoadMessageDefsByName(const char *name) {
    if (name == nullptr || *name == '\0') return false;
    std::string stem(name);
    // Drops the last character, the format letter in "RANGEB". The prefix filter then loads RANGE
    // and every other name starting with "RANGE".
    stem.pop_back();
    if (!SomeNameStartsWith(stem)) return false;
    MsgDefTable.Close();
    MsgDefTable.SetFilter(DbFilter::Prefix("MessageName", stem));
    MsgDefTable.SetFiltered(true);
    MsgDefTable.Open();
    if (MsgDefTable.Eof()) {
        MsgDefTable.Close();
        return false;
    }
    for (; !MsgDefTable.Eof(); MsgDefTable.Next()) {
        const std::int64_t id = MsgDefTable.FieldAsInteger("MessageID");
        // Rows are indexed by 16-bit id; a row whose id does not fit is skipped.
        if (id >= 0 && id <= 0xFFFF) FillMessageRow(AsU32(id));
    }
    MsgDefTable.Close();
    return true;
}

bool TDBmanagerForm::LoadType(std::uint32_t id) {
    TypeTable *types = TypeTable::Instance();
    // The text slots hold the strings, and the record's pointers are set to point into them.
    TypeRecord *row = types->GetRecord(id);
    TypeText *text = types->GetText(id);
    if (row == nullptr || text == nullptr) return false;
    TypeTableDB.Close();
    TypeTableDB.SetFilter(DbFilter::Equals("TypeId", id));
    TypeTableDB.SetFiltered(true);
    TypeTableDB.Open();
    if (TypeTableDB.Eof()) {
        TypeTableDB.Close();
        return false;
    }
    CopyText(text->TypeName, TypeTableDB.FieldAsString("TypeName"));
    CopyText(text->Description, TypeTableDB.FieldAsString("Description"));
    row->TypeName = text->TypeName;
    row->Description = text->Description;
    row->Length = AsU32(TypeTableDB.FieldAsInteger("Length"));
    row->BaseTypeID = AsU32(TypeTableDB.FieldAsInteger("BaseTypeID"));
    // The default is read as an integer, so any fraction in the table is lost.
    row->DefaultValue = static_cast<double>(TypeTableDB.FieldAsInteger("DefaultValue"));
    row->ElementType = AsU32(TypeTableDB.FieldAsInteger("ElementType"));
    row->TypeID = AsU32(TypeTableDB.FieldAsInteger("TypeID"));
    TypeTableDB.Close();
    // Load the enumeration only once, however often a type naming it is loaded.
    if (row->ElementType == ElementEnum && FindLoadedEnumEntry(id) >= GetEnumsTableSize()) LoadEnums(id);
    return true;
}

bool TDBmanagerForm::LoadEnums(std::uint32_t id) {
    if (FreeEnumEntry() >= GetEnumsTableSize()) {
        OutputDebugString("EnumsTable full");
        return false;
    }
    // The values of type id occupy one 65536-wide band starting at id << 16. For id 3 the band
    // starts at 196608 and the upper bound given is 262144.
    const std::int64_t from = static_cast<std::int64_t>(id) << 16;
    EnumTable.Close();
    EnumTable.SetFilter(DbFilter::Range("EnumValue", from, from + 65536));
    EnumTable.SetFiltered(true);
    EnumTable.Open();
    bool stored = false;
    for (; !EnumTable.Eof(); EnumTable.Next()) {
        EnumRecord *row = AddEnumRow();
        // A full table stops the copy; the values already stored stay, and the result is true if
        // any were stored.
        if (row == nullptr) break;
        row->EnumValue = AsU32(EnumTable.FieldAsInteger("EnumValue"));
        // The name is cut to 40 characters before CopyText cuts it again to the slot.
        CopyText(row->EnumName, EnumTable.FieldAsString("EnumName").substr(0, 40));
        stored = true;
    }
    EnumTable.Close();
    return stored;
}

bool TDBmanagerForm::LoadClass(std::uint32_t id) {
    TranslateTable *classes = TranslateTable::Instance();
    TranslateClassIndex *index = classes->GetClassIndex(id);
    if (index == nullptr) return false;
    TranslateTableDB.Close();
    TranslateTableDB.SetFilter(DbFilter::Equals("ClassId", id));
    TranslateTableDB.SetFiltered(true);
    TranslateTableDB.Open();
    if (TranslateTableDB.Eof()) {
        TranslateTableDB.Close();
        return false;
    }
    // A class's entries are stored contiguously from the first free entry, and FirstEntry with
    // Count locates them.
    std::uint32_t entry = classes->FreeEntryScan();
    // The whole class must fit before anything is written. With 990 used, 15 rows and 1000
    // entries, 1005 > 1000 refuses it and leaves the index untouched.
    if (entry + TranslateTableDB.RecordCount() > classes->GetRecordCount()) {
        TranslateTableDB.Close();
        OutputDebugString("<TDBmanagerForm::LoadClass> class table full");
        return false;
    }
    index->ClassID = id;
    index->Count = 0;
    index->FirstEntry = entry;
    for (; !TranslateTableDB.Eof(); TranslateTableDB.Next(), ++entry) {
        TranslateRecord *record = classes->GetRecord(entry);
        TranslateText *text = classes->GetText(entry);
        *text = TranslateText{};
        record->ElementID = AsU32(TranslateTableDB.FieldAsInteger("ElementID"));
        record->TypeID = AsU32(TranslateTableDB.FieldAsInteger("TypeID"));
        record->Length = AsU32(TranslateTableDB.FieldAsInteger("Length"));
        record->Offset = AsU32(TranslateTableDB.FieldAsInteger("Offset"));
        record->ChildClassID = AsU32(TranslateTableDB.FieldAsInteger("ChildClassID"));
        CopyText(text->OptionMask, TranslateTableDB.FieldAsString("OptionMask"));
        CopyText(text->OptionState, TranslateTableDB.FieldAsString("OptionState"));
        CopyText(text->Description, TranslateTableDB.FieldAsString("Description"));
        record->OptionMask = text->OptionMask;
        record->OptionState = text->OptionState;
        record->Description = text->Description;
        record->Delta = TranslateTableDB.FieldAsBoolean("Delta") ? 1 : 0;
        record->DeltaMultiplier = static_cast<float>(TranslateTableDB.FieldAsFloat("DeltaMultiplier"));
        record->DeltaType = AsU32(TranslateTableDB.FieldAsInteger("DeltaType"));
        record->ElementType = AsU32(TranslateTableDB.FieldAsInteger("ElementType"));
        record->ArraySize = AsU32(TranslateTableDB.FieldAsInteger("ArraySize"));
        record->ArrayOffset = AsU32(TranslateTableDB.FieldAsInteger("ArrayOffset"));
        std::string convert = TranslateTableDB.FieldAsString("ConvertString");
        // An upper-case %S in the table is read as %s.
        if (convert == "%S") convert = "%s";
        if (id == 120 && record->ElementID == 5) convert = "%x";
        CopyText(text->ConvertString, convert);
        record->ConvertString = text->ConvertString;
        record->DefaultValue = TranslateTableDB.FieldAsFloat("DefaultValue");
        record->MinValue = TranslateTableDB.FieldAsFloat("MinValue");
        record->MaxValue = TranslateTableDB.FieldAsFloat("MaxValue");
        ++index->Count;
    }
    // NextFree is set to the entry after the last one written.
    classes->NextFree = entry;
    TranslateTableDB.Close();
    return true;
}

bool TDBmanagerForm::IsNMEALog(const std::string &name) {
    // Five-character names starting with 'G', such as "GPGGA", plus the two listed longer names.
    // These logs appear in the grid without A/B variants or a binary column.
    return (!name.empty() && name[0] == 'G' && name.size() == 5) || name == "GPGGARTK" || name == "GPGGALONG";
}

bool TDBmanagerForm::FillLogSelectGrid(TStringGrid &grid) {
    // Asked for by the user: tables found held or failing before are asked again.
    Session.AskTablesAgain();
    DBQuery.Close();
    DBQuery.ClearSql();
    DBQuery.Add("select messagename, messagehelp, ASCIISel, BinarySel");
    DBQuery.Add("from messagedef.db");
    DBQuery.Add("where MessageType = 2");
    // Outside advanced mode, hidden logs are left out, except RAWIMU.
    if (!AdvancedMode) DBQuery.Add("and (Hidden = false or messagename = \"RAWIMU\")");
    DBQuery.Add("order by messagename");
    try {
        DBQuery.Open();
    } catch (const std::exception &error) {
        OutputDebugString(std::string("<TDBmanagerForm::FillLogSelectGrid> ") + error.what());
        // A session that stopped, or found the tables held, said so through its stop handler.
        if (!Session.Unreadable()) ShowMessageBox(BDEProblemText, "Melvane", MessageIcon::Error);
        grid.SetRowCount(1);
        return false;
    }
    // Each log writes into the last row and then adds one, and the surplus row is removed at the
    // end. Two logs take the count 1, 2, 3 and leave 2; no logs leave 0.
    grid.SetRowCount(1);
    for (; !DBQuery.Eof(); DBQuery.Next()) {
        int r = grid.GetRowCount() - 1;
        const std::string name = DBQuery.FieldAsString("messagename");
        const bool ascii = DBQuery.FieldAsBoolean("ASCIISel");
        const bool binary = DBQuery.FieldAsBoolean("BinarySel");
        if (IsNMEALog(name)) {
            grid.SetCell(0, r, ascii ? "X" : "");
            grid.SetCell(1, r, name);
        } else {
            grid.SetCell(0, r, ascii ? "X" : "");
            grid.SetCell(1, r, name + "A");
            grid.SetCell(2, r, binary ? "X" : "");
            grid.SetCell(3, r, name + "B");
            // Listed logs get a second row whose "_1" names start unmarked.
            if (std::find(SecondRowLogs.begin(), SecondRowLogs.end(), name) != SecondRowLogs.end()) {
                grid.SetRowCount(grid.GetRowCount() + 1);
                ++r;
                grid.SetCell(0, r, "");
                grid.SetCell(1, r, name + "A_1");
                grid.SetCell(2, r, "");
                grid.SetCell(3, r, name + "B_1");
            }
        }
        // For logs with a second row, the help text goes on that second row.
        grid.SetCell(4, r, DBQuery.FieldAsString("messagehelp"));
        grid.SetRowCount(grid.GetRowCount() + 1);
    }
    grid.SetRowCount(grid.GetRowCount() - 1);
    DBQuery.Close();
    return true;
}

void TDBmanagerForm::FormDestroy(const TStringGrid &grid) {
    bool changing = false;
    try {
        MsgDefTable.Close();
        // The filter is dropped so Locate can find any message by name.
        MsgDefTable.SetFiltered(false);
        MsgDefTable.Open();
        for (int r = 0; r < grid.GetRowCount(); ++r) {
            std::string key = grid.Cell(1, r);
            // Strips the A/B suffix from column 1 to get the table's name; NMEA names are stored
            // as shown.
            if (!IsNMEALog(key) && !key.empty()) key.pop_back();
            if (MsgDefTable.Locate("MessageName", key)) {
                const bool ascii = grid.Cell(0, r) == "X";
                const bool binary = grid.Cell(2, r) == "X";
                // Only changed marks are written: tables shared read-only are written to only
                // when the user changed the selection.
                if (MsgDefTable.FieldAsBoolean("ASCIISel") != ascii ||
                    MsgDefTable.FieldAsBoolean("BinarySel") != binary) {
                    // Set before the write, so a write that throws is reported at exit.
                    changing = true;
                    MsgDefTable.Edit();
                    MsgDefTable.SetField("ASCIISel", ascii ? 1 : 0);
                    MsgDefTable.SetField("BinarySel", binary ? 1 : 0);
                    MsgDefTable.Post();
                }
            }
            // Returns the cursor to the first row before the next grid row is looked up.
            MsgDefTable.First();
        }
        MsgDefTable.Close();
    } catch (const std::exception &error) {
        OutputDebugString(std::string("<TDBmanagerForm::FormDestroy> ") + error.what());
        // Said at the end of the run: the next one would show the old selection unannounced.
        if (changing)
            std::fprintf(stderr, "The log selection was not saved in %s: %s\n", ShownText(Session.Path()).c_str(),
                         ShownText(error.what(), NameMarks::Dropped).c_str());
    }
}

}  // namespace melvane
