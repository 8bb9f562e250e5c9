// The stores are sized for every id the tables hold, yet a run pays only for the rows it
// loads: sizing allocates no rows, and the sizes are the tables' own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "database/MessageDef.h"
#include "database/translatetable.h"
#include "database/typetable.h"
#include "tests/database/TestDefinitions.h"
#include "tests/support/AllocationCount.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane {
namespace {

// Runs a single-value query and returns its first column as 32 bits, or 0 when the prepare fails
// or no row comes back; sqlite3_finalize accepts the null statement a failed prepare leaves.
std::uint32_t Number(sqlite3 *db, const char *sql) {
    sqlite3_stmt *st = nullptr;
    std::uint32_t value = 0;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        value = static_cast<std::uint32_t>(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return value;
}

TEST(StoreSizing, SizesAreTheTablesOwn) {
    auto definitions = test::DefinitionsFixture::FromText(test::StoreDefinitions);
    sqlite3 *db = definitions->Session().Raw();
    struct Case {
        const char *what;
        std::uint32_t size;
        const char *sql;
    } cases[] = {
        {"largest message id", MessageDef::Instance()->GetMaxID(), "SELECT max(MessageID) FROM MessageDef"},
        {"largest class id", TranslateTable::Instance()->GetMaxClassID(), "SELECT max(ClassId) FROM Translate"},
        {"class elements", TranslateTable::Instance()->GetRecordCount(), "SELECT count(*) FROM Translate"},
        {"largest type id", TypeTable::Instance()->GetMaxTypeID(), "SELECT max(TypeID) FROM Type"},
        {"enumeration values", GetEnumsTableSize(), "SELECT count(*) FROM Enums"},
    };
    for (const Case &c : cases) {
        // Requiring a positive size stops a failed query, which Number reports as 0, from matching
        // a store that was never sized.
        EXPECT_GT(c.size, 0u) << c.what;
        EXPECT_EQ(c.size, Number(db, c.sql)) << c.what;
    }
}

TEST(StoreSizing, SizingForEveryIdAllocatesNoRows) {
    auto definitions = test::DefinitionsFixture::FromText(test::StoreDefinitions);
    // 0xFFFF is the largest row a 16-bit id selector can reach, and it is used as the size of
    // every store here.
    constexpr std::uint32_t every = 0xFFFF;
    const std::size_t before = test::AllocatedBytes;
    MessageDef::Instance()->SetSize(every);
    TypeTable::Instance()->SetSize(every);
    TranslateTable::Instance()->SetSize(every, every);
    SetEnumsTableSize(every);
    const std::size_t sizing = test::AllocatedBytes - before;
    // Zero-filled rows would take more than the message rows alone.
    EXPECT_LT(sizing, std::size_t{every} * sizeof(MessageDefRecord) / 16);

    // Rows still load on demand, into the resized stores.
    const std::size_t loading = test::AllocatedBytes;
    EXPECT_EQ(MessageDef::Instance()->IsDefined(42), 2);
    EXPECT_STREQ(MessageDef::Instance()->GetName(42), "BESTPOS");
    // Loading one message must stay under the same bound, so a load fills only its own row and not
    // the resized store.
    EXPECT_LT(test::AllocatedBytes - loading, std::size_t{every} * sizeof(MessageDefRecord) / 16);
    // Id 901 exists in the tables but has not been loaded, and reading its checksum does not load
    // it.
    EXPECT_EQ(MessageDef::Instance()->GetMessageCRC(901), 0u) << "a row not loaded reads as zero";
    EXPECT_EQ(MessageDef::Instance()->IsDefined(0), 1) << "row 0 counts as loaded without a query";
    EXPECT_STREQ(MessageDef::Instance()->GetName(0), "");
}

}  // namespace
}  // namespace melvane
