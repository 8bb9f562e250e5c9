#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "names/ShownText.h"
#include "platform/DbTables.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Fifo.h"
#include "tests/support/Processes.h"

using namespace melvane;
namespace fs = std::filesystem;

TEST(DbQuery, TranslatesTheDesktopDialect) {
    struct Case {
        const char *In;
        const char *Out;
    } cases[] = {
        {"select max(messageid) maxmessageid from messagedef.db", "select max(messageid) maxmessageid from messagedef"},
        {"and (Hidden = false or messagename = \"RAWIMU\")", "and (Hidden = 0 or messagename = 'RAWIMU')"},
        {"where x = \"it's\"", "where x = 'it''s'"},
        {"where Flag = TRUE", "where Flag = 1"},
    };
    for (auto c : cases) EXPECT_EQ(DbQuery::Translate(c.In), c.Out) << c.In;
    EXPECT_THROW(DbQuery::Translate("where x = \"open"), DbError);
}

class Tables : public ::testing::Test {
protected:
    void SetUp() override {
        Folder = test::MakeTempFolder();
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open((Folder + "/t.sqlite").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE MessageDef (MessageID INTEGER PRIMARY KEY, MessageName TEXT, Sel INTEGER);"
                               "INSERT INTO MessageDef VALUES (3, 'RANGE', 0), (1, 'R_NGE', 0), (2, 'RANGECMP', 1),"
                               "(4, 'RAN%', 0), (5, 'O''NAME', 0);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        Session.Open(Folder + "/t.sqlite");
    }
    void TearDown() override {
        Session.Close();
        test::RemoveFolder(Folder);
    }
    std::vector<std::string> Names(DbTable &table) {
        std::vector<std::string> names;
        for (table.First(); !table.Eof(); table.Next()) names.push_back(table.FieldAsString("messagename"));
        return names;
    }
    // Opens the tables at path in a session of its own (and reads them, when read) where a wait
    // for a writer at fifo would hang; says whether that ended without one, and the error met.
    struct Refusal {
        bool Ended = false;
        std::string Error;
    };
    static Refusal OpenBesideAFifo(const std::string &path, bool readOnly, bool read, const std::string &fifo) {
        Refusal refusal;
        refusal.Ended = test::EndsWithoutAWriter(
            [&] {
                try {
                    DbSession session;
                    session.Open(path, readOnly);
                    if (!read) return;
                    DbQuery query(session);
                    query.Add("select count(*) n from messagedef.db");
                    query.Open();
                } catch (const DbError &e) {
                    refusal.Error = e.what();
                }
            },
            fifo);
        return refusal;
    }
    std::string Folder;
    DbSession Session;
};

TEST_F(Tables, FiltersKeepKeyOrderAndTakeValuesLiterally) {
    DbTable table(Session, "MessageDef.db");
    table.Open();
    EXPECT_EQ(Names(table), (std::vector<std::string>{"R_NGE", "RANGECMP", "RANGE", "RAN%", "O'NAME"}));
    EXPECT_EQ(table.RecordCount(), 5u);

    struct Case {
        DbFilter Filter;
        std::vector<std::string> Expected;
    } cases[] = {
        {DbFilter::Prefix("MessageName", "RANGE"), {"RANGECMP", "RANGE"}},
        {DbFilter::Prefix("MessageName", "R_N"), {"R_NGE"}},
        {DbFilter::Prefix("MessageName", "RAN%"), {"RAN%"}},
        {DbFilter::Prefix("MessageName", "RA%"), {}},
        {DbFilter::Prefix("MessageName", "O'"), {"O'NAME"}},
        {DbFilter::Prefix("MessageName", "' OR 1=1 --"), {}},
        {DbFilter::Equals("MessageId", 2), {"RANGECMP"}},
        {DbFilter::Range("MessageID", 2, 4), {"RANGECMP", "RANGE"}},
    };
    for (auto &c : cases) {
        table.Close();
        table.SetFilter(c.Filter);
        table.SetFiltered(true);
        table.Open();
        EXPECT_EQ(Names(table), c.Expected) << c.Filter.Text();
    }
}

TEST_F(Tables, LocateEditPost) {
    DbTable table(Session, "MessageDef.db");
    table.Open();
    ASSERT_TRUE(table.Locate("MessageName", "RANGE"));
    EXPECT_EQ(table.FieldAsInteger("MessageID"), 3);
    EXPECT_FALSE(table.Locate("MessageName", "range")) << "exact and case-sensitive";
    EXPECT_THROW(table.SetField("Sel", 1), DbError) << "not in edit mode";
    ASSERT_TRUE(table.Locate("MessageName", "RANGE"));
    table.Edit();
    table.SetField("Sel", 1);
    table.Post();
    EXPECT_THROW(table.Locate("NoSuchColumn", "x"), DbError);
    table.Close();
    table.Open();
    ASSERT_TRUE(table.Locate("MessageName", "RANGE"));
    EXPECT_TRUE(table.FieldAsBoolean("Sel"));
    EXPECT_THROW(table.FieldAsInteger("NoSuchColumn"), DbError);
}

TEST_F(Tables, MissingTableFailsOnOpen) {
    DbTable table(Session, "Enums.db");
    EXPECT_THROW(table.Open(), DbError);
    DbQuery query(Session);
    query.Add("select max(typeid) maxtypeid from type.db");
    EXPECT_THROW(query.Open(), DbError);
}

// A FIFO (or a link to one) at the tables' name, put there after the start's checks: the
// session refuses it rather than have SQLite open it to wait for a writer (as it does for a
// read-only session, or a FIFO this user may only read).
TEST_F(Tables, AFifoInPlaceOfTheTablesIsRefusedWithoutWaiting) {
    Session.Close();
    const std::string fifo = Folder + "/fifo.sqlite";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), (Folder + "/link.sqlite").c_str()), 0);
    for (const std::string name : {"/fifo.sqlite", "/link.sqlite"}) {
        for (const bool readOnly : {false, true}) {
            const Refusal refusal = OpenBesideAFifo(Folder + name, readOnly, false, fifo);
            EXPECT_TRUE(refusal.Ended) << name << (readOnly ? " read-only" : "") << ": waited for a writer";
            EXPECT_EQ(ShownLines(refusal.Error), "cannot open " + Folder + name + ": not a regular file");
        }
    }
}

// A FIFO beside the tables where SQLite opens its own files (the journal it looks for at every
// read, the -wal and -shm of WAL mode), put there after the start's checks: the session names
// it rather than let SQLite open it to wait for a writer.
TEST_F(Tables, AFifoWhereSQLiteOpensItsOwnFilesIsRefusedWithoutWaiting) {
    Session.Close();
    const std::string tables = Folder + "/t.sqlite";
    for (const std::string suffix : {"-journal", "-wal", "-shm"}) {
        const std::string fifo = tables + suffix;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        for (const bool readOnly : {false, true}) {
            const Refusal refusal = OpenBesideAFifo(tables, readOnly, true, fifo);
            EXPECT_TRUE(refusal.Ended) << suffix << (readOnly ? " read-only" : "") << ": waited for a writer";
            EXPECT_EQ(ShownLines(refusal.Error),
                      "cannot open " + tables + ": " + fifo + " is a FIFO, not a regular file: remove it")
                << suffix;
        }
        ASSERT_EQ(::unlink(fifo.c_str()), 0);
    }
}

// The session keeps its statements from one use to the next; a kept statement must neither
// hold a read lock that stops another program writing its log marks, nor answer from what
// the tables held before that write.
TEST_F(Tables, KeptStatementsHoldNoLockAndSeeLaterWrites) {
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open((Folder + "/t.sqlite").c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 0);
    DbTable table(Session, "MessageDef.db");
    table.SetFilter(DbFilter::Equals("MessageID", 3));
    table.SetFiltered(true);
    DbQuery query(Session);
    query.Add("select MessageName from messagedef.db where Sel = 1 order by MessageName");
    const std::vector<std::vector<std::string>> marked{{"RANGECMP"}, {"RANGE", "RANGECMP"}, {"RANGECMP"}};
    for (std::size_t round = 0; round < marked.size(); ++round) {
        table.Open();
        query.Open();
        EXPECT_EQ(table.FieldAsInteger("Sel"), round == 1 ? 1 : 0) << round;
        std::vector<std::string> names;
        for (; !query.Eof(); query.Next()) names.push_back(query.FieldAsString("MessageName"));
        EXPECT_EQ(names, marked[round]) << round;
        // Both still open, as the definition form leaves them between its steps.
        EXPECT_EQ(
            sqlite3_exec(other, "UPDATE MessageDef SET Sel = 1 - Sel WHERE MessageID = 3", nullptr, nullptr, nullptr),
            SQLITE_OK)
            << sqlite3_errmsg(other);
        table.Close();
        query.Close();
    }
    sqlite3_close(other);
}

// Reads between BeginReads and the last EndReads share one read transaction: nothing is
// locked before the first of them, a writer waits from it to the outermost end, and reads
// outside stand alone again.
TEST_F(Tables, ReadsBetweenBeginAndEndShareOneTransaction) {
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open((Folder + "/t.sqlite").c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 0);
    const auto otherWrites = [other] {
        return sqlite3_exec(other, "UPDATE MessageDef SET Sel = 1 - Sel WHERE MessageID = 3", nullptr, nullptr,
                            nullptr) == SQLITE_OK;
    };
    DbTable table(Session, "MessageDef.db");
    DbQuery query(Session);
    query.Add("select count(*) n from messagedef.db");
    Session.BeginReads();
    EXPECT_TRUE(otherWrites()) << "nothing read yet";
    Session.BeginReads();
    table.Open();
    query.Open();
    EXPECT_FALSE(otherWrites()) << "read inside";
    Session.EndReads();
    query.Open();
    EXPECT_FALSE(otherWrites()) << "the outer reads go on";
    Session.EndReads();
    EXPECT_TRUE(otherWrites()) << "all ended";
    table.Open();
    query.Open();
    EXPECT_TRUE(otherWrites()) << "reads outside stand alone";
    sqlite3_close(other);
}

// A tables file cut to nothing while a session reads it (between the reads of one shared
// transaction, as a parsed block's loads share one, and between transactions), and read where
// the session has not read before: the read fails and the session stops with the line that names
// the tables, never a signal (a file cut under a memory map of it raises SIGBUS). In a child
// process with an alarm, so that a signal or a hang fails the test instead of ending the suite.
TEST_F(Tables, ATablesFileCutDuringReadsIsAFailedReadNeverASignal) {
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "within one transaction" : "between transactions");
        const std::string path = Folder + (shared ? "/cut-shared.sqlite" : "/cut-apart.sqlite");
        {
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            // Rows over many pages: the last of them lies far from the first.
            ASSERT_EQ(sqlite3_exec(db,
                                   "CREATE TABLE MessageDef (MessageID INTEGER PRIMARY KEY, MessageName TEXT);"
                                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)"
                                   " INSERT INTO MessageDef SELECT i, printf('LOG%04d%.200c', i, 'x') FROM n;",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK)
                << sqlite3_errmsg(db);
            sqlite3_close(db);
        }
        ASSERT_GT(fs::file_size(path), 200u * 4096u);
        enum Outcome { Stopped = 0, Answered = 1, OtherError = 2 };
        const int ended = test::InChild([&] {
            ::alarm(20);
            DbSession session;
            std::string said;
            session.SetStopHandler([&](const std::string &text) { said = text; });
            session.Open(path);
            const auto nameOf = [&](std::int64_t id) {
                DbTable table(session, "MessageDef.db");
                table.SetFilter(DbFilter::Equals("MessageID", id));
                table.SetFiltered(true);
                table.Open();
                return table.Eof() ? std::string() : table.FieldAsString("MessageName");
            };
            if (shared) session.BeginReads();
            if (nameOf(1).rfind("LOG0001", 0) != 0) ::_exit(OtherError);
            if (::truncate(path.c_str(), 0) != 0) ::_exit(OtherError);
            try {
                nameOf(4000);
                ::_exit(Answered);
            } catch (const DbError &error) {
                const std::string expected = "The definition tables " + path + " cannot be read: ";
                const bool stopped =
                    session.Failed() && said == error.what() && ShownLines(said).rfind(expected, 0) == 0;
                ::_exit(stopped ? Stopped : OtherError);
            }
        });
        EXPECT_EQ(ended, Stopped) << (ended < 0 ? "ended by signal " + std::to_string(-ended) : "");
    }
}
