// SQL on a database file, for tests that change tables behind the program's back.
#pragma once

#include <sqlite3.h>

#include <string>

namespace melvane::test {

// Runs sql on the database at path; SQLite's error text, empty when it ran.
inline std::string ExecuteSql(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    std::string error;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    } else if (char *message = nullptr; sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        error = message != nullptr ? message : "failed";
        sqlite3_free(message);
    }
    sqlite3_close(db);
    return error;
}

}  // namespace melvane::test
