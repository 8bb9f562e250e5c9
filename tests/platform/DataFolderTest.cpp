#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "names/ShownText.h"
#include "platform/DataFolder.h"
#include "platform/DbTables.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Fifo.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Sql.h"

using namespace melvane;
namespace fs = std::filesystem;

namespace {

// compressedSel: whether MessageDef has that column of the user's marks (tables of an older
// release may lack it).
void MakeTables(const std::string &path, const std::string &hash, int asciiSel, bool compressedSel = true) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql =
        "CREATE TABLE MessageDef (MessageID INTEGER PRIMARY KEY, MessageName TEXT, ASCIISel INTEGER, BinarySel "
        "INTEGER" +
        std::string(compressedSel ? ", CompressedSel INTEGER DEFAULT 0" : "") +
        ");"
        "INSERT INTO MessageDef (MessageID, MessageName, ASCIISel, BinarySel) VALUES (42, 'BESTPOS', " +
        std::to_string(asciiSel) +
        ", 0), (43, 'RANGE', 0, 1);"
        "CREATE TABLE Info (Key TEXT PRIMARY KEY, Value TEXT);"
        "INSERT INTO Info VALUES ('DefinitionsHash', '" +
        hash + "');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    std::string error;
    ASSERT_TRUE(StoreDefinitionContentHash(db, &error)) << error;
    sqlite3_close(db);
}

int Selection(const std::string &path, const char *column, const char *name) {
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt *st = nullptr;
    const std::string sql = std::string("SELECT ") + column + " FROM MessageDef WHERE MessageName = ?";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
    const int value = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
}

// Tables seeded from an installed set and marked by the user, so that a start checks them in full
// again; removed with their folder.
struct MarkedTables {
    MarkedTables() {
        fs::create_directories(Installed);
        MakeTables(Installed + "/" + DefinitionTablesFile, "v1", 0);
        if (!SeedDefinitionTables(Data, Installed, &Refused) && Refused.empty()) Refused = "not seeded";
        if (Refused.empty())
            Refused = test::ExecuteSql(Target, "UPDATE MessageDef SET ASCIISel = 1 WHERE MessageName = 'BESTPOS'");
    }
    ~MarkedTables() { test::RemoveFolder(Root); }
    MarkedTables(const MarkedTables &) = delete;
    MarkedTables &operator=(const MarkedTables &) = delete;

    // Neither set aside nor replaced: the user's mark is still there.
    void ExpectKept() const {
        EXPECT_EQ(Selection(Target, "ASCIISel", "BESTPOS"), 1);
        for (const std::string &name : test::FolderNames(Data))
            EXPECT_EQ(name.find(".damaged-"), std::string::npos) << name;
    }

    const std::string Root = test::MakeTempFolder();
    const std::string Installed = Root + "/share";
    const std::string Data = Root + "/data";
    const std::string Target = Data + "/" + DefinitionTablesFile;
    std::string Refused;  // why the tables could not be made ready; empty when they were
};

}  // namespace

TEST(DataFolder, SeedsCopiesAndRefreshesKeepingMarks) {
    const std::string root = test::MakeTempFolder();
    const std::string installed = root + "/share";
    const std::string data = root + "/data/Quarlen Inc./Melvane 1.8.0";
    fs::create_directories(installed);
    MakeTables(installed + "/" + DefinitionTablesFile, "v1", 0);

    std::string error;
    ASSERT_TRUE(SeedDefinitionTables(data, installed, &error)) << error;
    const std::string target = data + "/" + DefinitionTablesFile;
    EXPECT_EQ(DefinitionsHash(target), "v1");

    // The user marks BESTPOS for ASCII output; the same installed set leaves the file alone.
    ASSERT_EQ(test::ExecuteSql(target, "UPDATE MessageDef SET ASCIISel = 1 WHERE MessageName = 'BESTPOS'"), "");
    ASSERT_TRUE(SeedDefinitionTables(data, installed, &error)) << error;
    EXPECT_EQ(Selection(target, "ASCIISel", "BESTPOS"), 1);

    // A newer installed set replaces the tables and carries the marks over.
    fs::remove(installed + "/" + DefinitionTablesFile);
    MakeTables(installed + "/" + DefinitionTablesFile, "v2", 0);
    ASSERT_TRUE(SeedDefinitionTables(data, installed, &error)) << error;
    EXPECT_EQ(DefinitionsHash(target), "v2");
    EXPECT_EQ(Selection(target, "ASCIISel", "BESTPOS"), 1);
    EXPECT_EQ(Selection(target, "BinarySel", "RANGE"), 1);
    EXPECT_FALSE(fs::exists(target + ".new"));
    test::RemoveFolder(root);
}

// A newer installed set carries every mark of the user's over, matched by log name: ASCII,
// binary and compressed, a mark taken off included. Tables of an older release that lack a mark
// column give the marks they have, and the newer set's own stand for the rest.
TEST(DataFolder, AnUpgradeCarriesEveryMarkOver) {
    const struct {
        const char *Name;
        bool OldCompressedSel;  // the older tables have that column
        int CompressedSel;      // BESTPOS's compressed mark after the upgrade
    } cases[] = {
        {"older tables with every mark", true, 1},
        {"older tables without CompressedSel", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string root = test::MakeTempFolder();
        const std::string installed = root + "/share/" + DefinitionTablesFile;
        const std::string data = root + "/data";
        const std::string target = data + "/" + DefinitionTablesFile;
        fs::create_directories(root + "/share");
        MakeTables(installed, "v1", 0, c.OldCompressedSel);
        std::string error;
        ASSERT_TRUE(SeedDefinitionTables(data, root + "/share", &error)) << error;
        // Unlike the installed set's own: BESTPOS marked, RANGE's binary mark taken off.
        ASSERT_EQ(test::ExecuteSql(target, std::string("UPDATE MessageDef SET ASCIISel = 1") +
                                               (c.OldCompressedSel ? ", CompressedSel = 1" : "") +
                                               " WHERE MessageName = 'BESTPOS';"
                                               "UPDATE MessageDef SET BinarySel = 0 WHERE MessageName = 'RANGE'"),
                  "");
        fs::remove(installed);
        MakeTables(installed, "v2", 0);
        std::string notice;
        ASSERT_TRUE(SeedDefinitionTables(data, root + "/share", &error, &notice)) << error;
        EXPECT_EQ(DefinitionsHash(target), "v2");
        EXPECT_EQ(notice, "");
        EXPECT_EQ(Selection(target, "ASCIISel", "BESTPOS"), 1);
        EXPECT_EQ(Selection(target, "BinarySel", "RANGE"), 0);
        EXPECT_EQ(Selection(target, "CompressedSel", "BESTPOS"), c.CompressedSel);
        test::RemoveFolder(root);
    }
}

// A run on tables found sound and left alone since skips the full check; any change to them
// brings the check back, so a stamp never hides damage.
TEST(DataFolder, TheCheckIsSkippedOnlyForUnchangedTables) {
    const std::string root = test::MakeTempFolder();
    const std::string installed = root + "/share";
    const std::string data = root + "/data";
    fs::create_directories(installed);
    MakeTables(installed + "/" + DefinitionTablesFile, "v1", 0);
    const std::string target = data + "/" + DefinitionTablesFile;
    const std::string stamp = target + ".verified";

    std::string error;
    std::string notice;
    ASSERT_TRUE(SeedDefinitionTables(data, installed, &error, &notice)) << error;
    // Tables changed within the last moments are not stamped: the file clock may not show a
    // change made in the same tick. The tables are touched just before, so that a slow machine
    // cannot let two seconds pass between the change and the check.
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), nullptr, 0), 0);
    ASSERT_TRUE(SeedDefinitionTables(data, installed, &error, &notice)) << error;
    EXPECT_FALSE(fs::exists(stamp));

    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_TRUE(SeedDefinitionTables(data, installed, &error, &notice)) << error;
    ASSERT_TRUE(fs::exists(stamp));
    ASSERT_TRUE(SeedDefinitionTables(data, installed, &error, &notice)) << error;
    EXPECT_TRUE(notice.empty()) << notice;

    // Damage behind the stamp's back: the tables are checked again and replaced.
    ASSERT_EQ(test::ExecuteSql(target, "UPDATE MessageDef SET MessageName = 'BESTXYZ' WHERE MessageID = 42"), "");
    ASSERT_TRUE(SeedDefinitionTables(data, installed, &error, &notice)) << error;
    EXPECT_NE(notice.find("were damaged (content differs from its hash)"), std::string::npos) << notice;
    EXPECT_EQ(Selection(target, "ASCIISel", "BESTPOS"), 0);
    test::RemoveFolder(root);
}

TEST(DataFolder, ReportsWhatIsMissing) {
    const std::string root = test::MakeTempFolder();
    std::string error;
    EXPECT_FALSE(SeedDefinitionTables(root + "/data", root + "/nowhere", &error));
    EXPECT_EQ(ShownLines(error), "no definition tables in " + root +
                                     "/nowhere (the folder beside the program) to copy into " + root + "/data");
    // A file where the folder should be.
    std::ofstream(root + "/file").close();
    EXPECT_FALSE(SeedDefinitionTables(root + "/file/data", root + "/nowhere", &error));
    EXPECT_FALSE(error.empty());
    test::RemoveFolder(root);
}

// A data folder this user cannot write (an installation shared read-only) is used as it is:
// sound tables do, even when the installed set is newer, and nothing is written there; tables
// that are missing or damaged are an error naming the folder and the reason.
TEST(DataFolder, AFolderThatCannotBeWrittenIsUsedAsItIs) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions do not stop root";
    const std::string root = test::MakeTempFolder();
    const std::string installed = root + "/share";
    const std::string data = root + "/data";
    const std::string empty = root + "/empty";
    fs::create_directories(installed);
    fs::create_directories(empty);
    MakeTables(installed + "/" + DefinitionTablesFile, "v1", 0);
    std::string error;
    ASSERT_TRUE(SeedDefinitionTables(data, installed, &error)) << error;
    const std::string target = data + "/" + DefinitionTablesFile;
    const auto readOnly = [](const std::string &folder, bool on) {
        fs::permissions(folder, on ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
    };
    const std::string cannotWrite = ", and they cannot be copied there: ";

    readOnly(data, true);
    const std::vector<std::string> before = test::FolderContents(data);
    ASSERT_TRUE(SeedDefinitionTables(data, installed, &error)) << error;
    // A newer installed set cannot replace them: the sound ones stay in use.
    fs::remove(installed + "/" + DefinitionTablesFile);
    MakeTables(installed + "/" + DefinitionTablesFile, "v2", 0);
    ASSERT_TRUE(SeedDefinitionTables(data, installed, &error)) << error;
    EXPECT_EQ(DefinitionsHash(target), "v1");
    EXPECT_EQ(test::FolderContents(data), before);

    readOnly(data, false);
    ASSERT_EQ(test::ExecuteSql(target, "UPDATE MessageDef SET MessageName = 'BESTXYZ' WHERE MessageID = 42"), "");
    readOnly(data, true);
    EXPECT_FALSE(SeedDefinitionTables(data, installed, &error));
    EXPECT_EQ(ShownLines(error), "the definition tables " + target + " are damaged (content differs from its hash)" +
                                     cannotWrite + data + " cannot be written (Permission denied)");

    readOnly(empty, true);
    EXPECT_FALSE(SeedDefinitionTables(empty, installed, &error));
    EXPECT_EQ(ShownLines(error), "there are no definition tables in " + empty + cannotWrite + empty +
                                     " cannot be written (Permission denied)");
    readOnly(data, false);
    readOnly(empty, false);
    test::RemoveFolder(root);
}

// A copy that fails (a full disk; here a file size limit, which fails the write as one does)
// names the tables and their folder, with the reason, and leaves no temporary file behind.
TEST(DataFolder, AFailedCopyNamesTheTablesInTheirFolder) {
    const std::string root = test::MakeTempFolder();
    const std::string installed = root + "/share";
    const std::string data = root + "/data";
    fs::create_directories(installed);
    MakeTables(installed + "/" + DefinitionTablesFile, "v1", 0);
    ASSERT_GT(fs::file_size(installed + "/" + DefinitionTablesFile), 4096u);
    std::string error;
    bool seeded = true;
    {
        const test::FileSizeLimit limit(4096);
        seeded = SeedDefinitionTables(data, installed, &error);
    }
    EXPECT_FALSE(seeded);
    EXPECT_EQ(ShownLines(error), "cannot copy " + installed + "/" + DefinitionTablesFile + " to " + data + "/" +
                                     DefinitionTablesFile + ": File too large");
    EXPECT_EQ(test::FolderContents(data), std::vector<std::string>{std::string(DefinitionTablesFile) + ".lock 0"});
    test::RemoveFolder(root);
}

// Something other than a regular file at the tables' name (a FIFO, a socket, a device, a
// folder, or a link to one) is refused with a reason that names it and says what to do. It is
// never opened, so a FIFO cannot hold the start, and it stays where it is: neither set aside as
// damaged tables nor replaced.
TEST(DataFolder, WhatIsNotARegularFileAtTheTablesNameIsRefusedAndLeftWhereItIs) {
    const std::string root = test::MakeTempFolder();
    const std::string installed = root + "/share";
    const std::string data = root + "/data";
    const std::string target = data + "/" + DefinitionTablesFile;
    fs::create_directories(installed);
    MakeTables(installed + "/" + DefinitionTablesFile, "v1", 0);
    const auto socketAt = [](const std::string &path) { ASSERT_EQ(test::MakeSocketAt(path), 0) << path; };
    const struct {
        const char *Kind;
        std::function<void(const std::string &path)> Make;
    } cases[] = {
        {"a FIFO", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to a FIFO",
         [](const std::string &p) {
             ASSERT_EQ(::mkfifo((p + ".fifo").c_str(), 0600), 0);
             fs::create_symlink(p + ".fifo", p);
         }},
        {"a socket", socketAt},
        {"a link to a device", [](const std::string &p) { fs::create_symlink("/dev/null", p); }},
        {"a folder", [](const std::string &p) { fs::create_directories(p + "/inside"); }},
        {"a link to a folder",
         [](const std::string &p) {
             fs::create_directories(p + ".folder");
             fs::create_directory_symlink(p + ".folder", p);
         }},
    };
    for (const auto &c : cases) {
        fs::remove_all(data);
        fs::create_directories(data);
        c.Make(target);
        const auto kind = fs::symlink_status(target).type();
        const std::vector<std::string> before = test::FolderNames(data);
        std::string error;
        bool seeded = true;
        EXPECT_TRUE(test::EndsWithoutAWriter([&] { seeded = SeedDefinitionTables(data, installed, &error); }, target))
            << c.Kind << ": waited for a writer";
        EXPECT_FALSE(seeded) << c.Kind;
        EXPECT_EQ(ShownLines(error),
                  target + " is " + c.Kind +
                      ", not a regular file: remove it, and the next run copies the installed tables in its place");
        EXPECT_EQ(fs::symlink_status(target).type(), kind) << c.Kind;
        std::vector<std::string> after = test::FolderNames(data);
        std::erase(after, std::string(DefinitionTablesFile) + ".lock");
        EXPECT_EQ(after, before) << c.Kind << ": nothing set aside or copied";
    }
    test::RemoveFolder(root);
}

// The same beside the tables and at the installed set: SQLite's own files (it opens a journal
// it finds, to wait on a FIFO), the lock (never through a link: a shared folder may hold
// another user's) and the installed tables. Each is named and left where it is.
TEST(DataFolder, WhatIsNotARegularFileAtANameTheSeedingOpensIsRefusedAndLeftWhereItIs) {
    const std::string root = test::MakeTempFolder();
    const std::string installed = root + "/share";
    const std::string data = root + "/data";
    const std::string tables = std::string("/") + DefinitionTablesFile;
    fs::create_directories(installed);
    MakeTables(root + "/installed.sqlite", "v1", 0);
    const auto fifo = [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    const struct {
        std::string Name;  // under root
        const char *Kind;
        std::function<void(const std::string &path)> Make;
    } cases[] = {
        {"/data" + tables + ".lock", "a FIFO", fifo},
        {"/data" + tables + ".lock", "a link",
         [&](const std::string &p) {
             std::ofstream(root + "/elsewhere").close();
             fs::create_symlink(root + "/elsewhere", p);
         }},
        {"/data" + tables + "-journal", "a FIFO", fifo},
        {"/data" + tables + "-wal", "a link to a FIFO",
         [](const std::string &p) {
             ASSERT_EQ(::mkfifo((p + ".fifo").c_str(), 0600), 0);
             fs::create_symlink(p + ".fifo", p);
         }},
        {"/data" + tables + "-shm", "a folder", [](const std::string &p) { fs::create_directories(p); }},
        {"/share" + tables, "a FIFO", fifo},
        {"/share" + tables + "-journal", "a FIFO", fifo},
    };
    for (const auto &c : cases) {
        fs::remove_all(data);
        fs::remove_all(installed);
        fs::create_directories(installed);
        fs::copy_file(root + "/installed.sqlite", installed + tables);
        std::string error;
        ASSERT_TRUE(SeedDefinitionTables(data, installed, &error)) << error;
        const std::string path = root + c.Name;
        fs::remove(path);
        c.Make(path);
        const auto kind = fs::symlink_status(path).type();
        const std::vector<std::string> before = test::FolderNames(data);
        bool seeded = true;
        const std::string waitedOn = fs::is_fifo(path) ? path : path + ".fifo";
        EXPECT_TRUE(test::EndsWithoutAWriter([&] { seeded = SeedDefinitionTables(data, installed, &error); }, waitedOn))
            << c.Name << ": waited for a writer";
        EXPECT_FALSE(seeded) << c.Name;
        EXPECT_EQ(ShownLines(error), path + " is " + c.Kind + ", not a regular file: remove it");
        EXPECT_EQ(fs::symlink_status(path).type(), kind) << c.Name;
        EXPECT_EQ(test::FolderNames(data), before) << c.Name << ": nothing set aside or copied";
    }
    test::RemoveFolder(root);
}

// Tables another program holds while a start checks them (here a writer's exclusive lock,
// taken before and let go a moment later) are waited for, not taken for damaged ones: they
// are neither set aside nor replaced, and the user's marks stay.
TEST(DataFolder, TablesHeldByAnotherProgramAreWaitedForNotSetAside) {
    const MarkedTables tables;
    ASSERT_EQ(tables.Refused, "");
    const std::string &installed = tables.Installed, &data = tables.Data, &target = tables.Target;
    std::string error;
    sqlite3 *writer = nullptr;
    ASSERT_EQ(sqlite3_open(target.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([writer] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    });
    std::string notice;
    bool inUse = false;
    const bool seeded = SeedDefinitionTables(data, installed, &error, &notice, &inUse);
    release.join();
    sqlite3_close(writer);
    EXPECT_TRUE(seeded) << error;
    EXPECT_FALSE(inUse);
    EXPECT_EQ(notice, "");
    tables.ExpectKept();
}

// Tables their owner may not read (mode 000) are no damage: the start is refused in one line that
// names them and the reason, and they stay as they are, the user's marks with them.
TEST(DataFolder, TablesThatCannotBeReadAreNeitherSetAsideNorReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not stop root";
    const MarkedTables tables;
    ASSERT_EQ(tables.Refused, "");
    const std::string before = test::ReadFileText(tables.Target);
    fs::permissions(tables.Target, fs::perms::none);
    std::string error;
    std::string notice;
    bool inUse = false;
    const bool seeded = SeedDefinitionTables(tables.Data, tables.Installed, &error, &notice, &inUse);
    fs::permissions(tables.Target, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(seeded);
    EXPECT_FALSE(inUse);
    EXPECT_EQ(ShownLines(error), "cannot read " + tables.Target + ": unable to open database file (Permission denied)");
    EXPECT_EQ(notice, "");
    EXPECT_TRUE(test::ReadFileText(tables.Target) == before) << "the tables were replaced";
    tables.ExpectKept();
}

// Damaged tables make way only for a sound copy: where the copy fails (a file size limit here,
// as a full disk fails it), they stay at their name, and the start that can copy sets them aside.
TEST(DataFolder, DamagedTablesStayWhereTheyAreUntilACopyTakesTheirPlace) {
    const MarkedTables tables;
    ASSERT_EQ(tables.Refused, "");
    ASSERT_EQ(test::ExecuteSql(tables.Target, "UPDATE MessageDef SET MessageName = 'BESTXYZ' WHERE MessageID = 42"),
              "");
    const std::string damaged = test::ReadFileText(tables.Target);
    ASSERT_GT(damaged.size(), 4096u);
    const auto setAside = [&] {
        std::vector<std::string> names;
        for (const std::string &name : test::FolderNames(tables.Data))
            if (name.find(".damaged-") != std::string::npos) names.push_back(name);
        return names;
    };
    std::string error;
    std::string notice;
    bool seeded = true;
    {
        const test::FileSizeLimit limit(4096);
        seeded = SeedDefinitionTables(tables.Data, tables.Installed, &error, &notice);
    }
    EXPECT_FALSE(seeded);
    EXPECT_EQ(ShownLines(error), "cannot copy " + tables.Installed + "/" + DefinitionTablesFile + " to " +
                                     tables.Target + ": File too large");
    EXPECT_EQ(notice, "");
    EXPECT_TRUE(test::ReadFileText(tables.Target) == damaged) << "the damaged tables left their name";
    EXPECT_EQ(setAside(), std::vector<std::string>{});

    ASSERT_TRUE(SeedDefinitionTables(tables.Data, tables.Installed, &error, &notice)) << error;
    const std::vector<std::string> aside = setAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(test::ReadFileText(tables.Data + "/" + aside[0]) == damaged);
    EXPECT_EQ(ShownLines(notice), "The definition tables " + tables.Target +
                                      " were damaged (content differs from its hash): set aside as " + tables.Data +
                                      "/" + aside[0] + " and copied again from " + tables.Installed + ".");
}

// Starts at once on one data folder whose tables another program holds each wait one wait at
// most, the wait for the lock that one of them holds while it waits for the tables included:
// none ends behind the others' waits. Should a start not end in time, the tables are let go, so
// that it fails the test rather than hang it.
TEST(DataFolder, StartsAtOnceOnHeldTablesEachWaitOneWaitAtMost) {
    constexpr int WaitMs = 500;
    constexpr int Starts = 5;
    struct ShortWait {
        ShortWait() { SetHeldTablesWaitMs(WaitMs); }
        ~ShortWait() { SetHeldTablesWaitMs(TablesInUseWaitMs); }
    } shortWait;
    // Checked in full, under the lock, by every start.
    const MarkedTables tables;
    ASSERT_EQ(tables.Refused, "");
    const std::string &installed = tables.Installed, &data = tables.Data, &target = tables.Target;
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(target.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    struct Outcome {
        bool Seeded = true;
        bool InUse = false;
        std::string Error;
        std::chrono::milliseconds Took{};
    };
    std::vector<Outcome> outcomes(Starts);
    std::atomic<int> ended{0};
    std::vector<std::thread> starts;
    for (Outcome &outcome : outcomes)
        starts.emplace_back([&] {
            const auto start = std::chrono::steady_clock::now();
            outcome.Seeded = SeedDefinitionTables(data, installed, &outcome.Error, nullptr, &outcome.InUse);
            outcome.Took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            ++ended;
        });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Starts * WaitMs * 2);
    while (ended < Starts && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool inTime = ended == Starts;
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    for (std::thread &start : starts) start.join();
    sqlite3_close(holder);
    ASSERT_TRUE(inTime) << "a start still waited after every start's wait, one after another";
    const std::string held = "the definition tables " + target + " are held by another program (";
    for (const Outcome &outcome : outcomes) {
        EXPECT_FALSE(outcome.Seeded);
        EXPECT_TRUE(outcome.InUse) << outcome.Error;
        EXPECT_EQ(ShownLines(outcome.Error).rfind(held, 0), 0u) << outcome.Error;
        // One wait, and room for a slow machine; behind another start's wait it would be two.
        EXPECT_LT(outcome.Took.count(), WaitMs * 5 / 2);
    }
    tables.ExpectKept();
}

TEST(DataFolder, EnvironmentChoosesTheFolders) {
    setenv("MELVANE_DATA_DIR", "/some/where", 1);
    EXPECT_EQ(DefaultDataFolder(), "/some/where");
    unsetenv("MELVANE_DATA_DIR");
    setenv("XDG_DATA_HOME", "/xdg", 1);
    EXPECT_EQ(DefaultDataFolder(), "/xdg/Quarlen Inc./Melvane 1.8.0");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(DefaultDataFolder(), "/home/u/.local/share/Quarlen Inc./Melvane 1.8.0");
    setenv("MELVANE_SHARE_DIR", "/opt/share", 1);
    EXPECT_EQ(InstalledTablesFolder(), "/opt/share");
    unsetenv("MELVANE_SHARE_DIR");
    EXPECT_EQ(fs::path(InstalledTablesFolder()).filename(), "melvane4");
}
