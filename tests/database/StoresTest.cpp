/*
 * Checks the lazily loaded definition stores (MessageDef, TypeTable, TranslateTable and the
 * enumeration table) against the shared test definitions. Each store fetches rows on demand
 * through the installed DefinitionLoader, normally the definition form. CountingLoader sits in
 * front of that loader for a test's lifetime, so a test can assert how many loads a lookup cost.
 * The Stores fixture builds fresh definitions for each test, and Sql edits the tables directly, so
 * a row changed before its first load shows how the loader reads it.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <string>

#include "common/scaf/Scaf.h"
#include "database/MessageDef.h"
#include "database/translatetable.h"
#include "database/typetable.h"
#include "tests/database/TestDefinitions.h"
#include "tests/support/DefinitionsFixture.h"

using namespace melvane;
using melvane::test::DefinitionsFixture;

namespace {

// Forwards to the form and counts what the stores ask of the tables.
class CountingLoader : public DefinitionLoader {
public:
    // Installs itself as the global loader on construction and restores the wrapped loader on
    // destruction, so it must be a local that outlives every lookup it is meant to count.
    explicit CountingLoader(DefinitionLoader &inner) : Inner(inner) { SetDefinitionLoader(this); }
    ~CountingLoader() override { SetDefinitionLoader(&Inner); }
    // The comma operator counts the call first, then returns the wrapped loader's answer
    // unchanged.
    bool LoadMessageDef(std::uint32_t id) override { return ++Messages, Inner.LoadMessageDef(id); }
    bool LoadMessageDefsByName(const char *name) override { return ++Names, Inner.LoadMessageDefsByName(name); }
    bool LoadType(std::uint32_t id) override { return ++Types, Inner.LoadType(id); }
    bool LoadEnums(std::uint32_t id) override { return ++Enums, Inner.LoadEnums(id); }
    bool LoadClass(std::uint32_t id) override { return ++Classes, Inner.LoadClass(id); }
    int Messages = 0, Names = 0, Types = 0, Enums = 0, Classes = 0;

private:
    DefinitionLoader &Inner;
};

class Stores : public ::testing::Test {
protected:
    void SetUp() override { Defs = DefinitionsFixture::FromText(test::StoreDefinitions); }
    // An ASSERT inside a helper only returns from the helper; SQLite's error text is attached so a
    // failed edit shows why it failed.
    void Sql(const std::string &sql) {
        sqlite3 *db = Defs->Session().Raw();
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    // The class id is taken from the bits of parameter 1's word, so this loads the message but not
    // the class itself.
    std::uint32_t ClassOf(std::uint32_t messageId) {
        return MessageDef::GetParameterClassID(MessageDef::Instance()->GetParameter(messageId, 1));
    }
    std::unique_ptr<DefinitionsFixture> Defs;
    MessageDef *Store = MessageDef::Instance();
};

}  // namespace

TEST_F(Stores, IsDefinedAnswersByIdAndQueriesOnlyWhenNeeded) {
    CountingLoader counter(Defs->Form());
    // MaxID is the largest MessageID in the definitions, 903 for FORMATS; ids above it answer 0
    // without any load.
    EXPECT_EQ(Store->GetMaxID(), 903u);

    EXPECT_EQ(Store->IsDefined(904), 0) << "above MaxID";
    // 0x10000|904 still selects row 904 once the upper bits are dropped, so it stays above MaxID.
    EXPECT_EQ(Store->IsDefined(0x10000 | 904), 0);
    EXPECT_EQ(counter.Messages, 0) << "no query above MaxID";

    EXPECT_EQ(Store->IsDefined(0), 1) << "row 0 counts as defined, unsupported";
    EXPECT_STREQ(Store->GetName(0), "");
    EXPECT_EQ(counter.Messages, 0);

    // IsDefined answers 0 for absent, 1 for defined but unsupported, and 2 for supported. An
    // absent id is not remembered, so 44 costs a load on every call.
    EXPECT_EQ(Store->IsDefined(44), 0);
    EXPECT_EQ(Store->IsDefined(44), 0);
    EXPECT_EQ(counter.Messages, 2) << "an absent id is asked for again";

    EXPECT_EQ(Store->IsDefined(43), 2);
    // 0x00A20000|43 reduces to 43 and hits the row already loaded, so the load count stays at 3.
    EXPECT_EQ(Store->IsDefined(0x00A20000 | 43), 2) << "only the low 16 bits select the row";
    EXPECT_EQ(counter.Messages, 3) << "a loaded row costs no query";
    EXPECT_EQ(Store->IsDefined(270), 1);
    EXPECT_STREQ(Store->GetName(43), "RANGE");
    EXPECT_EQ(Store->GetName(44), nullptr);
}

TEST_F(Stores, HiddenRule) {
    struct Case {
        std::uint32_t Id;
        bool Hidden;
    } cases[] = {{42, false}, {269, true}, {268, true}, {900, true}, {901, true}, {44, true}, {0, false}};
    for (auto c : cases) EXPECT_EQ(Store->IsHidden(c.Id), c.Hidden) << "id " << c.Id;
}

TEST_F(Stores, FindByName) {
    CountingLoader counter(Defs->Form());
    // The first lookup costs exactly one name load, and the lookups that follow check what that
    // load brought in.
    EXPECT_EQ(Store->FindByName("RANGEB"), 43u);
    EXPECT_EQ(counter.Names, 1);
    // The prefix load brought every RANGE log in: these cost nothing more.
    EXPECT_EQ(Store->FindByName("RANGE"), 43u);
    EXPECT_EQ(Store->FindByName("RANGECMP"), 140u);
    EXPECT_EQ(Store->FindByName("RANGECMPA"), 140u);
    EXPECT_EQ(Store->FindByName("RANGEX"), 9u);
    EXPECT_EQ(counter.Names, 1);

    struct Case {
        const char *Name;
        std::uint32_t Id;
    } cases[] = {
        {"RANGECMP4A", 0},  // not RANGECMP: '4' is no format suffix
        {"RANGECMP4", 0},
        {"RANGEC", 0},
        {"", 0},
        {"R", 0},
        {nullptr, 0},
        {"rangea", 0},  // case matters here; the reader upper-cases first
        {"R%NGEA", 0},
        {"R_NGEA", 902},
        {"RANG_A", 0},
        {"RANG*A", 0},
        {"RAN'GEA", 0},
        {"BESTPOSB", 42},
        {"ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ", 901},
    };
    // Matching is exact and case-sensitive. SQL wildcards % and _ and the quote are taken
    // literally, so only R_NGEA finds 902, and null or empty names give 0.
    for (auto c : cases) EXPECT_EQ(Store->FindByName(c.Name), c.Id) << (c.Name ? c.Name : "(null)");
}

// A name the tables lack is asked for once: a source of thousands of log lines under names no
// table has, or one such name over and over, costs one question per name. What is kept of them
// is bounded: past its bound it starts again, and a name asked for again is looked up again.
TEST_F(Stores, ANameTheTablesLackIsAskedForOnce) {
    CountingLoader counter(Defs->Form());
    // Three lookups of the same missing name cost one load, because the miss is remembered.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Store->FindByName("NOSUCHLOGA"), 0u);
    EXPECT_EQ(counter.Names, 1);
    // Each of 5000 distinct missing names costs one load and is remembered, which pushes the
    // remembered set past its bound.
    for (int i = 0; i < 5000; ++i) EXPECT_EQ(Store->FindByName(("UNKNOWN" + std::to_string(i) + "A").c_str()), 0u);
    EXPECT_EQ(counter.Names, 5001);
    EXPECT_EQ(Store->FindByName("UNKNOWN4999A"), 0u);
    EXPECT_EQ(counter.Names, 5001) << "the latest names are still known to be missing";
    EXPECT_EQ(Store->FindByName("UNKNOWN0A"), 0u);
    EXPECT_EQ(counter.Names, 5002) << "the earliest were let go when the bound was reached";
    // Rows loaded since are not the name's: the tables had none to give.
    EXPECT_EQ(Store->FindByName("RANGEA"), 43u);
    const int asked = counter.Names;
    EXPECT_EQ(Store->FindByName("UNKNOWN4999A"), 0u);
    EXPECT_EQ(counter.Names, asked);
    // Other tables may have it.
    Store->SetSize(Store->GetMaxID());
    EXPECT_EQ(Store->FindByName("UNKNOWN4999A"), 0u);
    EXPECT_EQ(counter.Names, asked + 1);
}

// The names of every log are read once: a name no log's name starts with is told without a
// question of the tables, however many such names a source holds.
TEST_F(Stores, NamesNoLogHasAskTheTablesNothing) {
    sqlite3 *db = Defs->Session().Raw();
    int statements = 0;
    // The trace callback counts every statement SQLite starts on this connection, so a lookup
    // answered from memory adds nothing.
    sqlite3_trace_v2(
        db, SQLITE_TRACE_STMT,
        [](unsigned, void *count, void *, void *) {
            ++*static_cast<int *>(count);
            return 0;
        },
        &statements);
    EXPECT_FALSE(Defs->Form().LoadMessageDefsByName("NOSUCH0A"));
    const int first = statements;
    EXPECT_GE(first, 1) << "the names are read";
    // These 99 names share no start with any log name, so the names read by the first call answer
    // them without a statement.
    for (int i = 1; i < 100; ++i)
        EXPECT_FALSE(Defs->Form().LoadMessageDefsByName(("NOSUCH" + std::to_string(i) + "A").c_str()));
    EXPECT_EQ(statements, first);
    EXPECT_TRUE(Defs->Form().LoadMessageDefsByName("RANGEA"));
    EXPECT_GT(statements, first) << "a name some log starts with is asked for";
    EXPECT_EQ(Store->FindByName("RANGEA"), 43u);
    // Tracing is removed before statements goes out of scope, because the callback holds its
    // address.
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
}

TEST_F(Stores, PrefixLoadTakesWildcardsLiterally) {
    EXPECT_FALSE(Defs->Form().LoadMessageDefsByName("RANG_X"));
    EXPECT_FALSE(Defs->Form().LoadMessageDefsByName("%X"));
    EXPECT_FALSE(Defs->Form().LoadMessageDefsByName("'X"));
    EXPECT_FALSE(Defs->Form().LoadMessageDefsByName(""));
    EXPECT_FALSE(Defs->Form().LoadMessageDefsByName(nullptr));
    // R_NGEX loads only R_NGE (902): the _ must match itself, not any character, so RANGE (43)
    // stays unloaded and reads MessageID 0.
    EXPECT_TRUE(Defs->Form().LoadMessageDefsByName("R_NGEX"));
    EXPECT_EQ(Store->GetRecord(902)->MessageID, 902u);
    EXPECT_EQ(Store->GetRecord(43)->MessageID, 0u) << "RANGE does not start with R_NGE";
}

TEST_F(Stores, ParametersAndTheirBounds) {
    // Parameters are numbered 1 to n: index 0 reads 0 and index n+1 throws, as does any index on
    // an absent message.
    const std::uint32_t n = Store->GetNumberofParms(42);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(Store->GetParameter(42, 0), 0u);
    // Parameter 4 is BESTPOS's optional age field, at level 1 with element id 4.
    const std::uint32_t word = Store->GetParameter(42, 4);
    EXPECT_EQ(MessageDef::GetParameterLevel(word), 1u);
    EXPECT_EQ(MessageDef::GetParameterElementID(word), 4u);
    EXPECT_TRUE(MessageDef::IsParameterOptional(word));
    EXPECT_FALSE(MessageDef::IsParameterOptional(Store->GetParameter(42, 3)));
    EXPECT_THROW(Store->GetParameter(42, n + 1), ScafException);
    EXPECT_THROW(Store->GetNumberofParms(44), ScafException);
    EXPECT_THROW(Store->GetParameter(44, 0), ScafException);

    // RANGE: the class array at level 1 owns its members at level 2.
    ASSERT_EQ(Store->GetNumberofParms(43), 4u);
    EXPECT_EQ(MessageDef::GetParameterLevel(Store->GetParameter(43, 1)), 1u);
    for (std::uint32_t i = 2; i <= 4; ++i) EXPECT_EQ(MessageDef::GetParameterLevel(Store->GetParameter(43, i)), 2u);

    // The word packs its parts: 0xF123ABCD yields class 0xABCD from the low 16 bits, and element
    // 0x123 and level 7 from the bits above.
    EXPECT_EQ(MessageDef::GetParameterClassID(0xF123ABCDu), 0xABCDu);
    EXPECT_EQ(MessageDef::GetParameterElementID(0xF123ABCDu), 0x123u);
    EXPECT_EQ(MessageDef::GetParameterLevel(0xF123ABCDu), 7u);
}

TEST_F(Stores, FortyCharacterTextsAreKeptWhole) {
    const char *forty = "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ";
    ASSERT_EQ(Store->IsDefined(901), 2);
    EXPECT_STREQ(Store->GetRecord(901)->MessageName, forty);
    EXPECT_STREQ(Store->GetRecord(901)->MessageHelp, forty);
    // Enumeration value names also keep all 40 characters, with the terminator at index 40.
    const char *name = EnumValueToName(301, 7);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, forty);
    EXPECT_EQ(name[40], '\0');
}

TEST_F(Stores, TooManyParametersLeaveTheMessageUndefined) {
    // The edit comes before message 42 is first loaded, so the load reads 60 parameters and
    // rejects the row, leaving it undefined.
    Sql("UPDATE MessageDef SET NumberofParms = 60 WHERE MessageID = 42");
    EXPECT_EQ(Store->IsDefined(42), 0);
    EXPECT_EQ(Store->GetName(42), nullptr);
}

TEST_F(Stores, StyleAndChecksumAreReadWithoutLoading) {
    // GetMessageStyle reads only what is already loaded and never triggers a load, so 218 reads 0
    // until IsDefined fetches it.
    EXPECT_EQ(Store->GetMessageStyle(218), 0u) << "not loaded yet";
    ASSERT_EQ(Store->IsDefined(218), 1);
    EXPECT_EQ(Store->GetMessageStyle(218), 1u);
    ASSERT_EQ(Store->IsDefined(42), 2);
    EXPECT_NE(Store->GetMessageCRC(42), 0u);
    // The checksum is nonzero and fits in 16 bits; an id above MaxID reads 0.
    EXPECT_LE(Store->GetMessageCRC(42), 0xFFFFu);
    EXPECT_EQ(Store->GetMessageCRC(5000), 0u);
}

TEST_F(Stores, TypesAndTheirChains) {
    CountingLoader counter(Defs->Form());
    TypeTable *types = TypeTable::Instance();
    // Type 0 is never marked loaded, so each check goes to the loader again.
    EXPECT_FALSE(types->IsLoaded(0));
    EXPECT_FALSE(types->IsLoaded(0));
    EXPECT_EQ(counter.Types, 2) << "type 0 is never loaded and asked for each time";
    EXPECT_THROW(types->IsLoaded(types->GetMaxTypeID() + 1), ScafException);
    EXPECT_THROW(types->GetLength(3), ScafException) << "a type the tables lack";

    // GetBaseTypeID takes one step along the chain and GetRootTypeID follows it to the end: 41
    // reaches 40 in one step, and 108 is its own root.
    EXPECT_EQ(types->GetLength(13), 8u);
    EXPECT_EQ(types->GetBaseTypeID(41), 40u);
    EXPECT_EQ(types->GetElementType(41), 1u);
    EXPECT_EQ(types->GetRootTypeID(41), 40u);
    EXPECT_EQ(types->GetRootTypeID(108), 108u);
    EXPECT_EQ(types->GetElementType(300), 4u);
}

TEST_F(Stores, Enumerations) {
    EXPECT_STREQ(EnumValueToName(TimeStatusEnum, 180), "FINESTEERING");
    // Only the low 16 bits of the value are matched, so 0x10000|100 still finds COARSE.
    EXPECT_STREQ(EnumValueToName(TimeStatusEnum, 0x10000 | 100), "COARSE") << "only the low 16 bits";
    EXPECT_EQ(EnumValueToName(TimeStatusEnum, 181), nullptr);
    // An enumeration word carries the enumeration id in its upper 16 bits and the value in its
    // lower 16.
    EXPECT_EQ(EnumWordToName((56u << 16) | 20u), EnumValueToName(56, 20));
    EXPECT_EQ(EnumNameToValue(56, "COARSE"), 100u);
    // EnumNameToValue gives 0 both for a miss and for a real value such as SOL_COMPUTED, so
    // IsEnumName is what tells the two apart.
    EXPECT_EQ(EnumNameToValue(56, "SOL_COMPUTED"), 0u) << "a name of another enumeration";
    EXPECT_FALSE(IsEnumName(56, "SOL_COMPUTED"));
    EXPECT_TRUE(IsEnumName(300, "SOL_COMPUTED"));
    EXPECT_FALSE(IsEnumName(300, "sol_computed"));
    // FindEnumEntry returns the table size as its not-found answer.
    EXPECT_EQ(FindEnumEntry(0), GetEnumsTableSize()) << "no enumeration has id 0";
    EXPECT_EQ(FindEnumEntry(999), GetEnumsTableSize());
    EXPECT_EQ(EnumValueToName(999, 0), nullptr);
}

TEST_F(Stores, LoadingATypeLoadsItsEnumerationOnce) {
    TypeTable *types = TypeTable::Instance();
    // The enumeration table starts empty; FreeEnumEntry is the index of the next free entry.
    EXPECT_EQ(FreeEnumEntry(), 0u);
    ASSERT_TRUE(types->IsLoaded(300));
    const std::uint32_t afterFirst = FreeEnumEntry();
    EXPECT_EQ(afterFirst, 2u) << "its two values were appended";
    // A type naming the same enumeration loaded again (as a second type row would be).
    ASSERT_TRUE(Defs->Form().LoadType(300));
    ASSERT_TRUE(Defs->Form().LoadType(300));
    EXPECT_EQ(FreeEnumEntry(), afterFirst) << "no duplicate rows";
    // Every enumeration once always fits.
    for (std::uint32_t id : {56u, 300u, 301u}) EXPECT_LT(FindEnumEntry(id), GetEnumsTableSize());
    EXPECT_EQ(FreeEnumEntry(), GetEnumsTableSize());
    // With no free entry left, loading even an enumeration that is already present returns false.
    EXPECT_FALSE(Defs->Form().LoadEnums(56)) << "the store is full, and says so";
}

TEST_F(Stores, ClassElementsAndTheirFailures) {
    CountingLoader counter(Defs->Form());
    TranslateTable *classes = TranslateTable::Instance();
    const std::uint32_t bestpos = ClassOf(42);
    // Element 1 of BESTPOS is its enumeration field, typed by type 300.
    EXPECT_EQ(classes->GetElementType(bestpos, 1), 4u);
    EXPECT_EQ(classes->GetTypeID(bestpos, 1), 300u);
    EXPECT_EQ(classes->GetOffset(bestpos, 2), 4u) << "an f64 after a u32 aligns to 4, not 8";
    EXPECT_EQ(classes->GetElementType(bestpos, 3), 2u);
    // stn is char[4]: its array size is 4 and it prints with %s.
    EXPECT_EQ(classes->GetArraySize(bestpos, 3), 4u);
    EXPECT_STREQ(classes->GetConvertString(bestpos, 3), "%s");
    EXPECT_EQ(counter.Classes, 1) << "one query per class";

    const std::uint32_t range = ClassOf(43);
    EXPECT_EQ(classes->GetElementType(range, 1), 6u);
    EXPECT_EQ(classes->GetArraySize(range, 1), 10u);
    // Element 1 of RANGE is the obs array of 10. Its length is the 12 bytes of one OBS record, u16
    // + u16 + f64, with the f64 at offset 4.
    EXPECT_EQ(classes->GetLength(range, 1), 12u) << "record bytes of the child class";
    const std::uint32_t obs = classes->GetChildClassID(range, 1);
    EXPECT_EQ(classes->GetOffset(obs, 3), 4u);
    // The three loads are BESTPOS's class, RANGE's class and OBS.
    EXPECT_EQ(counter.Classes, 3);

    EXPECT_EQ(classes->FindElement(bestpos, 0), 0u);
    // Both an element past the class's last one and a class id above GetMaxClassID throw without
    // counting as a load.
    EXPECT_THROW(classes->GetTypeID(bestpos, 9), ScafException);
    EXPECT_THROW(classes->GetTypeID(classes->GetMaxClassID() + 1, 1), ScafException);
    EXPECT_THROW(classes->GetTypeID(0, 1), ScafException) << "class 0 is loaded and empty";
    EXPECT_EQ(counter.Classes, 3) << "class 0 is never asked for";
    EXPECT_THROW(classes->GetTypeID(5, 1), ScafException);
    EXPECT_THROW(classes->GetTypeID(5, 1), ScafException);
    EXPECT_EQ(counter.Classes, 5) << "an absent class is asked for on every call";
}

TEST_F(Stores, ConvertStringRules) {
    // The special class 120 comes only from the tables; move FORMATS there.
    const std::uint32_t formats = ClassOf(903);
    Sql("UPDATE Translate SET ClassId = 120 WHERE ClassId = " + std::to_string(formats));
    TranslateTable *classes = TranslateTable::Instance();
    EXPECT_STREQ(classes->GetConvertString(120, 1), "%s");
    // In class 120 a bare %S reads back as %s, while %S followed by a space and %x are kept as
    // written.
    EXPECT_STREQ(classes->GetConvertString(120, 2), "%S ");
    EXPECT_STREQ(classes->GetConvertString(120, 3), "%x");
    EXPECT_STREQ(classes->GetConvertString(120, 5), "%x") << "element 5 of class 120 always prints %x";
}
