/*
 * Drives the definition form's log-selection grid, its saving of marks on FormDestroy, its NMEA
 * name rule and how it handles held, unreadable or non-database tables. Each test builds its own
 * fixture from the shared test definitions. FillLogSelectGrid fills five columns, read here as
 * ASCII mark, A-suffixed name, binary mark, B-suffixed name and help. Marks set in columns 0 and 2
 * are written back by FormDestroy and read again after Reopen. Failures are seen through captured
 * stderr, the session's stop handler and a message-box handler that the tests install and clear.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "database/Dbmanager.h"
#include "platform/MessageBox.h"
#include "tests/database/TestDefinitions.h"
#include "tests/support/DefinitionsFixture.h"

using namespace melvane;
using melvane::test::DefinitionsFixture;

namespace {

// Flattens the grid into rows of five cells so a whole table can be compared in one EXPECT_EQ; the
// fixed 5 matches the TStringGrid(5) each test builds.
std::vector<std::vector<std::string>> Rows(const TStringGrid &grid) {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < grid.GetRowCount(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < 5; ++c) row.push_back(grid.Cell(c, r));
        rows.push_back(row);
    }
    return rows;
}

using Row = std::vector<std::string>;

}  // namespace

// Rows come sorted by name. RAWIMU is listed though hidden, while SECRET and the notselectable
// INTERNAL are not. HIGHID is listed even though IsHidden(900) is true. NMEA logs such as GPGGA
// have no binary name. RANGE and RANGECMP each appear twice: once bare with empty help, and once
// with a _1 suffix carrying the help.
TEST(Dbmanager, GridWithoutInternalModeHidesHiddenLogsButRawImu) {
    auto defs = DefinitionsFixture::FromText(test::StoreDefinitions);
    TStringGrid grid(5);
    defs->Form().FillLogSelectGrid(grid);
    const std::vector<Row> expected = {
        {"", "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJA", "", "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJB",
         "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ"},
        {"", "BESTPOSA", "", "BESTPOSB", "Best position"},
        {"", "FORMATSA", "", "FORMATSB", "Format texts"},
        {"", "GPGGA", "", "", "NMEA fix"},
        {"", "GPGGARTK", "", "", "NMEA fix with RTK"},
        {"", "GPGGAXA", "", "GPGGAXB", "Not NMEA: six characters"},
        {"", "HIGHIDA", "", "HIGHIDB", "Above the hidden limit"},
        {"", "RANGEA", "", "RANGEB", ""},
        {"", "RANGEA_1", "", "RANGEB_1", "Satellite range information"},
        {"", "RANGECMPA", "", "RANGECMPB", ""},
        {"", "RANGECMPA_1", "", "RANGECMPB_1", "Compressed range"},
        {"", "RANGEXA", "", "RANGEXB", "Named like RANGE"},
        {"", "RAWIMUA", "", "RAWIMUB", "Raw IMU"},
        {"", "R_NGEA", "", "R_NGEB", "Underscore in the name"},
        {"", "UNCONVERTEDA", "", "UNCONVERTEDB", "Not supported"},
    };
    EXPECT_EQ(Rows(grid), expected);
}

TEST(Dbmanager, GridInInternalModeShowsHiddenLogs) {
    auto defs = DefinitionsFixture::FromText(test::StoreDefinitions);
    // AdvancedMode must be set before the fill; it adds SECRET, taking the count from 15 to 16
    // rows, but still leaves out the notselectable INTERNAL.
    defs->Form().AdvancedMode = true;
    TStringGrid grid(5);
    defs->Form().FillLogSelectGrid(grid);
    std::vector<std::string> names;
    for (int r = 0; r < grid.GetRowCount(); ++r) names.push_back(grid.Cell(1, r));
    EXPECT_NE(std::find(names.begin(), names.end(), "SECRETA"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "INTERNALA"), names.end()) << "not a selectable log";
    EXPECT_EQ(grid.GetRowCount(), 16);
}

TEST(Dbmanager, MarksSurviveARestart) {
    auto defs = DefinitionsFixture::FromText(test::StoreDefinitions);
    TStringGrid grid(5);
    defs->Form().FillLogSelectGrid(grid);
    for (int r = 0; r < grid.GetRowCount(); ++r) {
        const std::string name = grid.Cell(1, r);
        if (name == "BESTPOSA") grid.SetCell(2, r, "X");
        if (name == "RANGEA") grid.SetCell(0, r, "X");
        if (name == "GPGGA") grid.SetCell(0, r, "X");
        if (name == "RANGEA_1") grid.SetCell(0, r, "X");  // the "_1" rows are not written back
    }
    // FormDestroy writes the grid's marks to the tables; Reopen rebuilds the session so the second
    // fill shows only what was written.
    defs->Form().FormDestroy(grid);
    defs->Reopen();

    TStringGrid again(5);
    defs->Form().FillLogSelectGrid(again);
    ASSERT_EQ(again.GetRowCount(), grid.GetRowCount());
    for (int r = 0; r < again.GetRowCount(); ++r) {
        const std::string name = again.Cell(1, r);
        const bool ascii = again.Cell(0, r) == "X";
        const bool binary = again.Cell(2, r) == "X";
        EXPECT_EQ(ascii, name == "RANGEA" || name == "GPGGA") << name;
        EXPECT_EQ(binary, name == "BESTPOSA") << name;
    }
    // The store's selection row carries the marks too.
    ASSERT_EQ(MessageDef::Instance()->IsDefined(42), 2);
    // Row 42 is BESTPOS: its binary mark from column 2 became BinarySel 1, while its ASCII
    // selection stayed 0.
    EXPECT_EQ(MessageDef::Instance()->GetSelection(42)->BinarySel, 1);
    EXPECT_EQ(MessageDef::Instance()->GetSelection(42)->ASCIISel, 0);
}

// Tables that cannot be written (a data folder shared read-only) keep the old selection: the
// end of the run says so in one line when the user changed it, and says nothing otherwise.
TEST(Dbmanager, ASelectionThatCannotBeSavedIsSaid) {
    // The loop runs once untouched and once with BESTPOSA's binary mark set, which shows the
    // message depends on a change and not on the failed write alone.
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "a mark changed" : "nothing changed");
        auto defs = DefinitionsFixture::FromText(test::StoreDefinitions);
        TStringGrid grid(5);
        defs->Form().FillLogSelectGrid(grid);
        for (int r = 0; r < grid.GetRowCount() && changed; ++r)
            if (grid.Cell(1, r) == "BESTPOSA") grid.SetCell(2, r, "X");
        // Reopening the same path with true makes the later write fail with SQLite's readonly
        // error, as the expected text shows.
        defs->Session().Open(defs->TablesPath(), true);
        // Capturing only around FormDestroy keeps output from the fill out of the comparison.
        testing::internal::CaptureStderr();
        defs->Form().FormDestroy(grid);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, changed ? "The log selection was not saved in " + defs->TablesPath() +
                                      ": SQL error: attempt to write a readonly database\n"
                                : "");
    }
}

// Pins IsNMEALog case by case: the six-character GPGGAX is rejected, GPGGARTK, GPGGALONG and the
// five-character GLONG are accepted, and HPGGA, BESTPOS and the empty name are rejected.
TEST(Dbmanager, NmeaNames) {
    struct Case {
        const char *Name;
        bool Nmea;
    } cases[] = {{"GPGGA", true},    {"GPGSV", true},  {"GPGGARTK", true}, {"GPGGALONG", true}, {"GPGGAX", false},
                 {"BESTPOS", false}, {"HPGGA", false}, {"", false},        {"GLONG", true}};
    for (auto c : cases) EXPECT_EQ(TDBmanagerForm::IsNMEALog(c.Name), c.Nmea) << c.Name;
}

// The log list asked for while another program holds the tables waits for them once: the
// session's stop says so (the definition form adds nothing), nothing is thrown, and the list is
// left empty, to be filled when it is asked for again once they are let go.
TEST(Dbmanager, TheLogListOfHeldTablesIsFilledWhenAskedForAgain) {
    // Cuts the held-tables wait to 50 ms so the test does not sit out TablesInUseWaitMs; the
    // destructor restores it even when an ASSERT returns early.
    struct ShortWait {
        ShortWait() { SetHeldTablesWaitMs(50); }
        ~ShortWait() { SetHeldTablesWaitMs(TablesInUseWaitMs); }
    } shortWait;
    auto defs = DefinitionsFixture::FromText(test::StoreDefinitions);
    std::vector<std::string> stops;
    defs->Session().SetStopHandler([&](const std::string &text) { stops.push_back(text); });
    std::vector<std::string> shown;
    SetMessageBoxHandler([&](const std::string &text, const std::string &, MessageIcon) { shown.push_back(text); });
    sqlite3 *other = nullptr;
    // A second connection holding BEGIN EXCLUSIVE makes the session's reads fail with "database is
    // locked" until the COMMIT below.
    ASSERT_EQ(sqlite3_open(defs->TablesPath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    TStringGrid grid(5);
    bool filled = true;
    EXPECT_NO_THROW(filled = defs->Form().FillLogSelectGrid(grid));
    EXPECT_FALSE(filled);
    // The failed fill returns false instead of throwing and leaves a single row, not the 15 of a
    // full list.
    EXPECT_EQ(grid.GetRowCount(), 1);
    EXPECT_EQ(stops, std::vector<std::string>{HeldTablesText(defs->TablesPath(), "database is locked")});
    EXPECT_TRUE(shown.empty());
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // After the lock is released, the same grid fills to 15 rows, so a failed fill leaves nothing
    // behind that blocks a retry.
    EXPECT_TRUE(defs->Form().FillLogSelectGrid(grid));
    EXPECT_EQ(grid.GetRowCount(), 15);
    SetMessageBoxHandler(nullptr);
}

// Tables that cannot be read when the stores are sized say why through the session's stop, once,
// naming them: the definition form's own line, which blames another program, is for held tables.
TEST(Dbmanager, TablesThatCannotBeReadSayWhyThroughTheSessionsStop) {
    const std::string folder = test::MakeTempFolder();
    const std::string path = folder + "/empty.sqlite";
    // SQLite opens an empty file as a database with no tables, so the first query for messagedef
    // fails.
    std::ofstream(path).close();  // an empty file is an empty database: no tables
    DbSession session;
    session.Open(path);
    std::vector<std::string> stops;
    session.SetStopHandler([&](const std::string &text) { stops.push_back(text); });
    std::vector<std::string> shown;
    SetMessageBoxHandler([&](const std::string &text, const std::string &, MessageIcon) { shown.push_back(text); });
    TDBmanagerForm form(session);
    // On unreadable tables FormCreate returns false and leaves the form uninitialized. It reports
    // once through the stop handler and never through a message box.
    EXPECT_FALSE(form.FormCreate());
    EXPECT_FALSE(form.Initialized());
    SetMessageBoxHandler(nullptr);
    EXPECT_EQ(stops, std::vector<std::string>{UnreadableTablesText(path, "no such table: messagedef")});
    EXPECT_TRUE(shown.empty()) << shown.front();
    test::RemoveFolder(folder);
}

TEST(Dbmanager, SessionRefusesAFileThatIsNotADatabase) {
    const std::string folder = test::MakeTempFolder();
    const std::string path = folder + "/garbage.sqlite";
    std::ofstream(path) << "this is not a database file, just some text long enough to look like a header";
    DbSession session;
    // Open throws DbError both for a text file and for a path that does not exist.
    EXPECT_THROW(session.Open(path), DbError);
    EXPECT_THROW(session.Open(folder + "/missing.sqlite"), DbError);
    test::RemoveFolder(folder);
}
