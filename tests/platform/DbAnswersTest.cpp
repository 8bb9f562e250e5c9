#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "names/ShownText.h"
#include "platform/DbAnswers.h"
#include "platform/DbTables.h"
#include "platform/FileIO.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Fifo.h"
#include "tests/support/Files.h"

using namespace melvane;

namespace {

namespace fs = std::filesystem;

void Execute(const std::string &file, const char *sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

void MakeTables(const std::string &file) {
    Execute(file,
            "CREATE TABLE MessageDef (MessageID INTEGER PRIMARY KEY, MessageName TEXT, Scale REAL, Note TEXT,"
            " ASCIISel INTEGER);"
            "INSERT INTO MessageDef VALUES (1, 'RANGE', 0.25, NULL, 0), (2, 'RANGECMP', -1e300, 'it''s', 0),"
            "(3, 'BESTPOS', 3.0, '', 0), (4, 'RAWEPHEM', 7.5, 'two\nlines', 0);");
}

std::string Show(const DbValue &v) {
    std::ostringstream out;
    out.precision(17);
    switch (v.Raw().index()) {
    case 0: out << "null"; break;
    case 1: out << "int " << std::get<1>(v.Raw()); break;
    case 2: out << "real " << std::get<2>(v.Raw()); break;
    default: out << "text '" << std::get<3>(v.Raw()) << "'"; break;
    }
    return out.str();
}

// A table whose values can be seen with their types.
class TypedTable : public DbTable {
public:
    using DbRowSet::Field;
    using DbTable::DbTable;
};

// Every value of a row set, with its type, so that an answer read back must match exactly.
std::string Dump(TypedTable &table) {
    std::string text;
    for (table.First(); !table.Eof(); table.Next()) {
        for (const char *column : {"__rowid", "MessageID", "MessageName", "Scale", "Note"})
            text += Show(table.Field(column)) + " ";
        text += "|";
    }
    return text;
}

constexpr const char *SizesQuery =
    "select max(MessageID) top, count(*) n, sum(Scale) total, min(Note) first from MessageDef.db";

// The answers to a fixed set of questions: filtered, unfiltered, and a query.
std::string AskAll(DbSession &session) {
    std::string text;
    TypedTable table(session, "MessageDef.db");
    const DbFilter filters[] = {DbFilter::Equals("MessageID", 2), DbFilter::Prefix("MessageName", "RANGE"),
                                DbFilter::Range("MessageID", 2, 4)};
    table.Open();
    text += Dump(table) + "\n";
    for (const DbFilter &f : filters) {
        table.Close();
        table.SetFilter(f);
        table.SetFiltered(true);
        table.Open();
        text += f.Text() + ": " + Dump(table) + "\n";
    }
    DbQuery query(session);
    query.Add(SizesQuery);
    query.Open();
    text += Show(DbValue(query.FieldAsInteger("top"))) + Show(DbValue(query.FieldAsFloat("total"))) +
            query.FieldAsString("first") + std::to_string(query.FieldAsInteger("n"));
    return text;
}

// The name of message id in the session's tables.
std::string NameOf(DbSession &session, std::int64_t id) {
    DbTable table(session, "MessageDef.db");
    table.SetFilter(DbFilter::Equals("MessageID", id));
    table.SetFiltered(true);
    table.Open();
    return table.Eof() ? std::string("(none)") : table.FieldAsString("MessageName");
}

// The largest message id, by the query of AskAll, as the definition form's sizing query asks it.
std::int64_t Top(DbSession &session) {
    DbQuery query(session);
    query.Add(SizesQuery);
    query.Open();
    return query.FieldAsInteger("top");
}

void WriteAll(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

// Answers are kept only for tables left alone two seconds: the suite makes its tables once and
// waits once.
class KeptAnswers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Folder = test::MakeTempFolder();
        for (const char *name :
             {"/a.sqlite", "/b.sqlite", "/c.sqlite", "/d.sqlite", "/e.sqlite", "/replaced.sqlite", "/rewritten.sqlite",
              "/rewritten-value.sqlite", "/row-added.sqlite", "/fifo.sqlite", "/touched.sqlite",
              "/selection-saved.sqlite", "/unserved-row.sqlite", "/same-copy.sqlite", "/saved-then-kept.sqlite",
              "/written-back.sqlite", "/other.sqlite", "/wal.sqlite", "/journal-fifo.sqlite"})
            MakeTables(Folder + name);
        for (const char *name : {"/held.sqlite", "/held-connected.sqlite", "/gone.sqlite"}) MakeTables(Folder + name);
        Execute(Folder + "/other.sqlite", "UPDATE MessageDef SET MessageName = 'OTHER' WHERE MessageID = 2");
        Execute(Folder + "/wal.sqlite", "PRAGMA journal_mode = WAL");
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
    static void TearDownTestSuite() { test::RemoveFolder(Folder); }

    // The answers straight from the tables, and the file that keeps them after one session.
    static std::string AskedAndKept(const std::string &tables) {
        std::remove(DbAnswers::FileFor(tables).c_str());
        DbSession session;
        session.Open(tables);
        EXPECT_TRUE(session.Connected());
        return AskAll(session);
    }

    static std::string Folder;
};

std::string KeptAnswers::Folder;

TEST_F(KeptAnswers, ServeTheNextRunWithoutOpeningTheTables) {
    const std::string tables = Folder + "/a.sqlite";
    const std::string asked = AskedAndKept(tables);
    ASSERT_TRUE(fs::exists(DbAnswers::FileFor(tables)));
    {
        DbSession session;
        session.Open(tables);
        EXPECT_FALSE(session.Connected());
        EXPECT_EQ(AskAll(session), asked);
        EXPECT_FALSE(session.Connected());
        // A question they lack opens the tables, and its answer is kept with the others.
        DbTable table(session, "MessageDef.db");
        table.SetFilter(DbFilter::Equals("MessageID", 3));
        table.SetFiltered(true);
        table.Open();
        EXPECT_TRUE(session.Connected());
        EXPECT_EQ(table.FieldAsString("MessageName"), "BESTPOS");
    }
    DbSession session;
    session.Open(tables);
    DbTable table(session, "MessageDef.db");
    table.SetFilter(DbFilter::Equals("MessageID", 3));
    table.SetFiltered(true);
    table.Open();
    EXPECT_EQ(table.FieldAsString("MessageName"), "BESTPOS");
    EXPECT_EQ(AskAll(session), asked);
    EXPECT_FALSE(session.Connected());
}

TEST_F(KeptAnswers, ChangedTablesAreAskedAgain) {
    const std::string tables = Folder + "/b.sqlite";
    const std::string before = AskedAndKept(tables);
    Execute(tables, "UPDATE MessageDef SET MessageName = 'RANGEX' WHERE MessageID = 1");
    DbSession session;
    session.Open(tables);
    EXPECT_TRUE(session.Connected());
    const std::string after = AskAll(session);
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("RANGEX"), std::string::npos);
    session.Close();
    // Changed just now: nothing is kept for them until they have been left alone a while.
    DbSession next;
    next.Open(tables);
    EXPECT_TRUE(next.Connected());
}

// An answer without rows (a log name no table has, say) is not kept: a source full of such
// names would fill the file that every start reads. The question is asked of SQLite again.
TEST_F(KeptAnswers, AnswersWithoutRowsAreNotKept) {
    const std::string tables = Folder + "/e.sqlite";
    const auto askNone = [](DbSession &session) {
        DbTable table(session, "MessageDef.db");
        table.SetFilter(DbFilter::Prefix("MessageName", "NONE"));
        table.SetFiltered(true);
        table.Open();
        return table.RecordCount();
    };
    const std::string asked = AskedAndKept(tables);
    {
        DbSession session;
        session.Open(tables);
        EXPECT_EQ(askNone(session), 0u);
    }
    DbSession session;
    session.Open(tables);
    EXPECT_EQ(AskAll(session), asked);
    EXPECT_FALSE(session.Connected());
    EXPECT_EQ(askNone(session), 0u);
    EXPECT_TRUE(session.Connected()) << "no answer without rows was kept";
}

// The tables' file changed after a session was answered from the kept answers (replaced, as
// an installation or another program's seeding does, rewritten, or only touched): at the first
// question the answers lack, what was served is read again. When a definition served changed,
// the session stops with a text naming the tables, and nothing is answered from then on, from
// either set, so that a run never mixes two sets of definitions. Otherwise (a touch, another
// run's log selection, a change to rows not served) it goes on from the tables as they are.
TEST_F(KeptAnswers, TablesChangedUnderASessionStopItOnlyWhenAServedDefinitionChanged) {
    const auto replaceWith = [](const std::string &tables, const std::string &from) {
        fs::copy_file(from, tables + ".new");
        fs::rename(tables + ".new", tables);
    };
    const struct {
        const char *Name;
        std::function<void(const std::string &tables)> Change;
        bool Stops;
        const char *Third;           // the name of message 3 read after the change, when the session goes on
        const char *Said = nullptr;  // what stops it, when not the change of the tables
    } cases[] = {
        {"/replaced.sqlite", [&](const std::string &t) { replaceWith(t, Folder + "/other.sqlite"); }, true, ""},
        {"/rewritten.sqlite",
         [](const std::string &t) { Execute(t, "UPDATE MessageDef SET MessageName = 'OTHER' WHERE MessageID = 2"); },
         true, ""},
        {"/rewritten-value.sqlite",
         [](const std::string &t) { Execute(t, "UPDATE MessageDef SET Scale = 2.0 WHERE MessageID = 2"); }, true, ""},
        {"/row-added.sqlite",
         [](const std::string &t) { Execute(t, "INSERT INTO MessageDef VALUES (5, 'RANGECMP2', 1.0, NULL, 0)"); }, true,
         ""},
        {"/fifo.sqlite",
         [](const std::string &t) {
             ASSERT_EQ(::mkfifo((t + ".fifo").c_str(), 0600), 0);
             fs::rename(t + ".fifo", t);
         },
         true, ""},
        // SQLite would open it, to wait for a writer, at the question the answers lack.
        {"/journal-fifo.sqlite", [](const std::string &t) { ASSERT_EQ(::mkfifo((t + "-journal").c_str(), 0600), 0); },
         true, "", "-journal is a FIFO, not a regular file: remove it; the run stops, start it again."},
        {"/touched.sqlite", [](const std::string &t) { ASSERT_EQ(::utimensat(AT_FDCWD, t.c_str(), nullptr, 0), 0); },
         false, "BESTPOS"},
        {"/selection-saved.sqlite",
         [](const std::string &t) { Execute(t, "UPDATE MessageDef SET ASCIISel = 1 WHERE MessageID = 2"); }, false,
         "BESTPOS"},
        {"/unserved-row.sqlite",
         [](const std::string &t) { Execute(t, "UPDATE MessageDef SET MessageName = 'OTHER' WHERE MessageID = 3"); },
         false, "OTHER"},
        {"/same-copy.sqlite", [&](const std::string &t) { replaceWith(t, Folder + "/a.sqlite"); }, false, "BESTPOS"},
    };
    const std::string text = "The definition tables " + Folder +
                             "%s changed during the run (another program replaced or rewrote them): the run stops "
                             "rather than use two sets of definitions; start it again.";
    for (const auto &c : cases) {
        const std::string tables = Folder + c.Name;
        AskedAndKept(tables);
        DbSession session;
        std::vector<std::string> stops;
        session.SetStopHandler([&](const std::string &said) { stops.push_back(ShownLines(said)); });
        session.Open(tables);
        ASSERT_FALSE(session.Connected()) << c.Name;
        // Served: message 2 alone and the sizes, as a run's start asks them.
        EXPECT_EQ(NameOf(session, 2), "RANGECMP") << c.Name;
        EXPECT_EQ(Top(session), 4) << c.Name;
        c.Change(tables);
        if (!c.Stops) {
            EXPECT_EQ(NameOf(session, 3), c.Third) << c.Name;
            EXPECT_TRUE(session.Connected()) << c.Name;
            EXPECT_EQ(NameOf(session, 2), "RANGECMP") << c.Name;
            EXPECT_TRUE(stops.empty()) << c.Name << ": " << stops.front();
            EXPECT_EQ(session.StopText(), "") << c.Name;
            continue;
        }
        std::string expected = text;
        expected.replace(expected.find("%s"), 2, c.Name);
        if (c.Said != nullptr)
            expected = "The definition tables " + tables + " cannot be read any more: " + tables + c.Said;
        // On a thread of its own, let go should it wait on a FIFO beside the tables.
        const bool ended = test::EndsWithoutAWriter(
            [&] {
                try {
                    const std::string name = NameOf(session, 3);
                    ADD_FAILURE() << c.Name << ": answered " << name << " from the other tables";
                } catch (const DbError &error) {
                    EXPECT_EQ(ShownLines(error.what()), expected) << c.Name;
                }
            },
            tables + "-journal");
        EXPECT_TRUE(ended) << c.Name << ": waited for a writer";
        EXPECT_EQ(stops, std::vector<std::string>{expected}) << c.Name;
        EXPECT_EQ(ShownLines(session.StopText()), expected) << c.Name;
        EXPECT_THROW(NameOf(session, 2), DbError) << c.Name << ": the kept answers serve no more either";
        EXPECT_EQ(stops.size(), 1u) << c.Name << ": said once";
    }
}

// Tables another program holds (its exclusive transaction) when a question needs them are waited
// for once: the session says so through its stop handler, once, and asks nothing more, not even
// once they are let go, so that a run does not wait again at each question. Asked again, it
// reads the tables as they are then, and what the kept answers served is checked against them
// (a session held as it connected connects afresh).
TEST_F(KeptAnswers, HeldTablesAreWaitedForOnceAndAskedAgainOnlyWhenTold) {
    struct ShortWait {
        ShortWait() { SetHeldTablesWaitMs(50); }
        ~ShortWait() { SetHeldTablesWaitMs(TablesInUseWaitMs); }
    } shortWait;
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "answered from the kept answers" : "connected at the start");
        const std::string tables = Folder + (kept ? "/held.sqlite" : "/held-connected.sqlite");
        AskedAndKept(tables);
        if (!kept) std::remove(DbAnswers::FileFor(tables).c_str());
        DbSession session;
        std::vector<std::string> stops;
        session.SetStopHandler([&](const std::string &said) { stops.push_back(ShownLines(said)); });
        session.Open(tables);
        ASSERT_EQ(session.Connected(), !kept);
        EXPECT_EQ(NameOf(session, 2), "RANGECMP");

        sqlite3 *other = nullptr;
        ASSERT_EQ(sqlite3_open(tables.c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        const std::string held =
            "the definition tables " + tables + " are held by another program (database is locked)";
        const auto refusedAsHeld = [&](const char *when) {
            try {
                ADD_FAILURE() << when << ": answered " << NameOf(session, 3);
            } catch (const DbError &error) {
                EXPECT_EQ(ShownLines(error.what()), held) << when;
                EXPECT_TRUE(error.InUse()) << when;
            }
        };
        refusedAsHeld("held");
        EXPECT_TRUE(session.Held());
        // A definition the session was served changes meanwhile, and the tables are let go.
        ASSERT_EQ(sqlite3_exec(other, "UPDATE MessageDef SET MessageName = 'OTHER' WHERE MessageID = 2; COMMIT",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(other);
        refusedAsHeld("let go, not asked again");
        EXPECT_THROW(NameOf(session, 2), DbError) << "nothing served either";
        EXPECT_EQ(stops, std::vector<std::string>{held});

        session.AskTablesAgain();
        EXPECT_FALSE(session.Held());
        if (kept) {
            EXPECT_THROW(NameOf(session, 3), DbError) << "served from other definitions than the tables hold now";
            ASSERT_EQ(stops.size(), 2u);
            EXPECT_NE(stops[1].find(" changed during the run "), std::string::npos) << stops[1];
        } else {
            EXPECT_EQ(NameOf(session, 3), "BESTPOS");
            EXPECT_EQ(stops.size(), 1u);
        }
    }
}

// Tables that cannot be opened when a question the kept answers lack needs them (moved away
// here; a failing disk, no descriptor left) stop the session once, with a line that names them
// and SQLite's reason, and every read after throws at once, the open not tried again, until the
// session is told to ask again: a run tries a failing open once, not once per log.
TEST_F(KeptAnswers, TablesThatCannotBeOpenedStopTheSessionOnceUntilAskedAgain) {
    const std::string tables = Folder + "/gone.sqlite";
    AskedAndKept(tables);
    DbSession session;
    std::vector<std::string> stops;
    session.SetStopHandler([&](const std::string &said) { stops.push_back(said); });
    session.Open(tables);
    ASSERT_FALSE(session.Connected());
    EXPECT_EQ(NameOf(session, 2), "RANGECMP");
    fs::rename(tables, tables + ".away");
    const std::string said = UnreadableTablesText(tables, "unable to open database file");
    const auto refused = [&](std::int64_t id, const char *when) {
        try {
            ADD_FAILURE() << when << ": answered " << NameOf(session, id);
        } catch (const DbError &error) {
            EXPECT_EQ(error.what(), said) << when;
            EXPECT_FALSE(error.InUse()) << when;
        }
    };
    refused(3, "moved away");
    EXPECT_TRUE(session.Failed());
    EXPECT_TRUE(session.Unreadable());
    fs::rename(tables + ".away", tables);
    refused(3, "back, not asked again");
    refused(2, "a served answer");
    EXPECT_FALSE(session.Connected()) << "the open was tried again";
    EXPECT_EQ(stops, std::vector<std::string>{said});

    session.AskTablesAgain();
    EXPECT_FALSE(session.Unreadable());
    EXPECT_EQ(NameOf(session, 3), "BESTPOS");
    EXPECT_EQ(NameOf(session, 2), "RANGECMP");
    EXPECT_EQ(stops.size(), 1u);
}

// Once the served definitions were read again and found as they were, the answers that the
// session records are kept for the tables in their new state, and serve the next session.
TEST_F(KeptAnswers, AfterAChangeThatLeftTheServedDefinitionsTheAnswersAreKeptForTheNewState) {
    const std::string tables = Folder + "/saved-then-kept.sqlite";
    AskedAndKept(tables);
    {
        DbSession session;
        session.Open(tables);
        EXPECT_EQ(NameOf(session, 2), "RANGECMP");
        Execute(tables, "UPDATE MessageDef SET ASCIISel = 1 WHERE MessageID = 4");
        // Left alone long enough for answers to be kept for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        EXPECT_EQ(NameOf(session, 3), "BESTPOS");
        EXPECT_TRUE(session.Connected());
    }
    DbSession session;
    session.Open(tables);
    EXPECT_EQ(NameOf(session, 2), "RANGECMP");
    EXPECT_EQ(NameOf(session, 3), "BESTPOS");
    EXPECT_FALSE(session.Connected()) << "both were kept for the tables as they are now";
}

// The caller's own statements (the log selection written back) after reads the kept answers
// served: the tables are unchanged, so the write goes through, and later reads see it.
TEST_F(KeptAnswers, AWriteAfterServedReadsOfUnchangedTablesGoesThrough) {
    const std::string tables = Folder + "/written-back.sqlite";
    AskedAndKept(tables);
    DbSession session;
    std::vector<std::string> stops;
    session.SetStopHandler([&](const std::string &said) { stops.push_back(ShownLines(said)); });
    session.Open(tables);
    EXPECT_EQ(NameOf(session, 2), "RANGECMP");
    ASSERT_FALSE(session.Connected());
    ASSERT_EQ(sqlite3_exec(session.Raw(), "UPDATE MessageDef SET ASCIISel = 1 WHERE MessageID = 2", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    EXPECT_TRUE(stops.empty());
    DbQuery query(session);
    query.Add("select ASCIISel from MessageDef.db where MessageID = 2");
    query.Open();
    EXPECT_EQ(query.FieldAsInteger("ASCIISel"), 1);
}

// In WAL mode a change may sit in the -wal file alone, the main file keeping its size and
// times, as it does while another connection holds a read: no answers are kept for such
// tables, and the next session reads the change.
TEST_F(KeptAnswers, TablesInWalModeAreAlwaysAskedAgain) {
    const std::string tables = Folder + "/wal.sqlite";
    AskedAndKept(tables);
    EXPECT_FALSE(fs::exists(DbAnswers::FileFor(tables)));
    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open(tables.c_str(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM MessageDef", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string before = FileFingerprint(tables);
    Execute(tables, "UPDATE MessageDef SET MessageName = 'RENAMED' WHERE MessageID = 1");
    EXPECT_EQ(FileFingerprint(tables), before) << "the change is in the -wal file alone";
    {
        DbSession session;
        session.Open(tables);
        EXPECT_EQ(NameOf(session, 1), "RENAMED");
    }
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
}

TEST_F(KeptAnswers, WritesOfTheCallerStopThem) {
    const std::string tables = Folder + "/c.sqlite";
    AskedAndKept(tables);
    DbSession session;
    session.Open(tables);
    ASSERT_FALSE(session.Connected());
    ASSERT_EQ(sqlite3_exec(session.Raw(), "UPDATE MessageDef SET MessageName = 'CHANGED' WHERE MessageID = 2", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    DbTable table(session, "MessageDef.db");
    table.SetFilter(DbFilter::Equals("MessageID", 2));
    table.SetFiltered(true);
    table.Open();
    EXPECT_EQ(table.FieldAsString("MessageName"), "CHANGED");
}

TEST_F(KeptAnswers, DamagedFilesAreIgnored) {
    const std::string tables = Folder + "/d.sqlite";
    const std::string asked = AskedAndKept(tables);
    const std::string file = DbAnswers::FileFor(tables);
    const std::string good = test::ReadFileText(file);
    ASSERT_GT(good.size(), 100u);
    std::vector<std::pair<std::string, std::string>> damaged;
    for (std::size_t length : {std::size_t{0}, std::size_t{10}, good.find('\n') + 1, good.size() / 2, good.size() - 1})
        damaged.emplace_back("cut at " + std::to_string(length), good.substr(0, length));
    for (std::size_t at = good.size() - 1; at > 0; at = at * 2 / 3) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        damaged.emplace_back("byte " + std::to_string(at) + " changed", bytes);
    }
    damaged.emplace_back("bytes added", good + "\x7f\xff\xff\xff");
    for (const auto &[what, bytes] : damaged) {
        WriteAll(file, bytes);
        DbSession session;
        session.Open(tables);
        EXPECT_TRUE(session.Connected()) << what;
        EXPECT_EQ(AskAll(session), asked) << what;
    }
}

TEST(DbAnswers, RecordedAnswersReadBackWithTheirTypes) {
    DbAnswers answers;
    answers.Restart("state 1");
    const std::string key = DbAnswers::Key("SELECT 1", {DbValue(std::int64_t{7})});
    answers.Record(key, {"a", "b"}, {{DbValue(std::int64_t{1}), DbValue(std::string("x"))}, {DbValue(), DbValue(2.5)}});
    std::vector<std::string> columns;
    std::vector<std::vector<DbValue>> rows;
    ASSERT_TRUE(answers.Find(key, columns, rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1].AsString(), "x");
    EXPECT_TRUE(rows[1][0].IsNull());
    EXPECT_EQ(rows[1][1].AsFloat(), 2.5);
    EXPECT_FALSE(answers.Find(DbAnswers::Key("SELECT 1", {DbValue(std::int64_t{8})}), columns, rows));
    // The key gives its question back, to be asked again; a damaged key gives none.
    std::string sql;
    std::vector<DbValue> parameters;
    const std::vector<DbValue> asked{DbValue(std::int64_t{-7}), DbValue(0.5), DbValue(std::string("RANGE")), DbValue()};
    ASSERT_TRUE(DbAnswers::Question(DbAnswers::Key("SELECT ?1, ?2, ?3, ?4", asked), sql, parameters));
    EXPECT_EQ(sql, "SELECT ?1, ?2, ?3, ?4");
    ASSERT_EQ(parameters.size(), asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(parameters[i].Raw(), asked[i].Raw()) << i;
    const std::string whole = DbAnswers::Key("SELECT ?1", {DbValue(std::string("RANGE"))});
    for (const std::string &damaged : {whole.substr(0, whole.size() - 1), whole + "n", std::string("\x09")})
        EXPECT_FALSE(DbAnswers::Question(damaged, sql, parameters)) << damaged.size() << " bytes";
    // Without a state of the tables to name, nothing is recorded.
    answers.Restart(std::string());
    answers.Record(key, {"a"}, {});
    EXPECT_FALSE(answers.Changed());
    EXPECT_FALSE(answers.Find(key, columns, rows));
}

namespace {

std::string U32(std::uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string Text(std::string_view text) { return U32(static_cast<std::uint32_t>(text.size())) + std::string(text); }

}  // namespace

// A start reads at most MostBytes: a larger file, however sound, is passed over (and replaced
// by the run's own answers), and no answer is recorded past the bound.
TEST(DbAnswers, AStartReadsAtMostTheBound) {
    const std::string folder = test::MakeTempFolder();
    const std::string file = folder + "/tables.sqlite.answers";
    const std::string key = DbAnswers::Key("SELECT 1", {});
    const auto fileOf = [&](std::size_t textBytes) {
        const std::string answer = U32(1) + Text("a") + U32(1) + "t" + Text(std::string(textBytes, 'x'));
        return DbAnswers::FileText("state", Text(key) + Text(answer));
    };
    DbAnswers answers;
    WriteAll(file, fileOf(DbAnswers::MostBytes / 2));
    EXPECT_TRUE(answers.Load(file, "state"));
    WriteAll(file, fileOf(DbAnswers::MostBytes + 1));
    EXPECT_FALSE(answers.Load(file, "state"));
    EXPECT_TRUE(answers.Keys().empty());
    answers.Restart("state");
    answers.Record(key, {"a"}, {{DbValue(std::string(DbAnswers::MostBytes, 'x'))}});
    EXPECT_FALSE(answers.Changed());
    test::RemoveFolder(folder);
}

// Entries that pass the checksum (written by a faulty writer, say) but whose counts or values
// lie: each is refused when asked for, every answer is dropped, and nothing is read past the
// end of the file.
TEST(DbAnswers, AnswersWhoseCountsLieAreRefused) {
    const std::string key = DbAnswers::Key("SELECT 1", {});
    const std::string column = Text("a");
    const struct {
        const char *What;
        std::string Answer;
    } cases[] = {
        {"no bytes", ""},
        {"a column count past the end", U32(0x7FFFFFFF) + column},
        {"a column name past the end", U32(1) + U32(1000) + "a"},
        {"a row count past the end", U32(1) + column + U32(0x7FFFFFFF) + "n"},
        {"rows without columns", U32(0) + U32(5)},
        {"an unknown value tag", U32(1) + column + U32(1) + "x"},
        {"a number cut short", U32(1) + column + U32(1) + "i" + "\x01\x02"},
        {"a text cut short", U32(1) + column + U32(1) + "t" + U32(9) + "abc"},
        {"bytes left over", U32(1) + column + U32(1) + "n" + "zz"},
    };
    for (const auto &c : cases) {
        DbAnswers answers;
        const std::string other = DbAnswers::Key("SELECT 2", {});
        const std::string sound = U32(1) + column + U32(1) + "n";
        ASSERT_TRUE(answers.Parse(DbAnswers::FileText("state", Text(other) + Text(sound) + Text(key) + Text(c.Answer)),
                                  "state"))
            << c.What;
        std::vector<std::string> columns;
        std::vector<std::vector<DbValue>> rows;
        ASSERT_TRUE(answers.Find(other, columns, rows)) << c.What;
        EXPECT_FALSE(answers.Find(key, columns, rows)) << c.What;
        EXPECT_TRUE(columns.empty() && rows.empty()) << c.What;
        EXPECT_TRUE(answers.Keys().empty()) << c.What << ": the other answers are dropped too";
        // What was given before stays readable: a change of the tables is checked against it.
        ASSERT_EQ(answers.Given().size(), 1u) << c.What;
        EXPECT_EQ(answers.Given()[0].first, other) << c.What;
        EXPECT_EQ(answers.Given()[0].second, sound) << c.What;
    }
    // The sound one alone reads back; a file for another state, or with a wrong checksum, is refused.
    DbAnswers answers;
    const std::string sound = Text(key) + Text(U32(1) + column + U32(1) + "i" + std::string(8, '\x07'));
    ASSERT_TRUE(answers.Parse(DbAnswers::FileText("state", sound), "state"));
    std::vector<std::string> columns;
    std::vector<std::vector<DbValue>> rows;
    ASSERT_TRUE(answers.Find(key, columns, rows));
    EXPECT_EQ(rows.at(0).at(0).AsInteger(), 0x0707070707070707);
    EXPECT_FALSE(answers.Parse(DbAnswers::FileText("state", sound), "another state"));
    std::string wrong = DbAnswers::FileText("state", sound);
    wrong.back() = static_cast<char>(wrong.back() ^ 1);
    EXPECT_FALSE(answers.Parse(wrong, "state"));
    EXPECT_FALSE(answers.Parse(DbAnswers::FileText("state", sound + "\x05"), "state")) << "a key cut short";
}
