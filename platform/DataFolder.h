// Where the definition tables live: a per-user data folder seeded from the read-only
// tables installed beside the program.
#pragma once

#include <string>

struct sqlite3;

namespace melvane {

constexpr const char *DefinitionTablesFile = "MelvaneDB.sqlite";

// MELVANE_DATA_DIR, else ${XDG_DATA_HOME:-~/.local/share}/Quarlen Inc./Melvane 1.8.0
std::string DefaultDataFolder();

// What stands at the data folder's own name and is no folder, in the line that refuses the
// tables: "the data folder PATH is a file, not a folder" (NotAFolderOnTheWay's words); empty
// when nothing of the kind does.
std::string DataFolderInTheWay(const std::string &dataFolder);

// MELVANE_SHARE_DIR, else <folder of the program>/../share/melvane4
std::string InstalledTablesFolder();

// Makes sure the data folder holds sound definition tables: copies the installed set when
// they are missing, and replaces them when the installed set is newer (another definitions
// hash), carrying the user's ASCII and binary log marks over. Tables that fail their check
// (CheckDefinitionTables) are set aside under a ".damaged-" name and copied again from the
// installed set; notice then says so in one line. Several programs may start at once: the
// work is done under a lock in the data folder, every copy goes through a temporary file of
// its own and replaces the tables in one rename. A data folder this user cannot write (an
// installation shared read-only) is used as it is: sound tables there do, even when the
// installed set is newer, and nothing is written there; missing or damaged ones are an error.
// So is a folder whose lock is another user's. Anything that is not a regular file at the
// tables' name, at the files SQLite opens beside them (-journal, -wal, -shm), at the lock's,
// or at the installed tables' and theirs is refused before anything is opened, and left there.
// False with a reason (naming the file or folder and the cause, and the owner of a folder or
// lock that is another user's) on failure. Tables another program holds past the wait are no
// damage: never set aside, they fail the seeding with *inUse set. The wait for the lock (another
// start may hold it while it waits for the same tables) and for the tables are one wait.
bool SeedDefinitionTables(const std::string &dataFolder, const std::string &installedFolder, std::string *error,
                          std::string *notice = nullptr, bool *inUse = nullptr);

// The hash stored in a tables file's Info table, or empty. waitMs: how long to wait for tables
// another program holds (WaitForHeldTables).
std::string DefinitionsHash(const std::string &tablesFile, int waitMs = -1);

// A tables file is sound when SQLite's integrity check passes and its tables still hold what
// they held when they were built (the content hash in its Info table). False with the cause, as
// SQLite gives it: the message that quotes it shows it.
// Tables another program holds are waited for a while (waitMs, as WaitForHeldTables takes it);
// still held, *inUse tells so.
bool CheckDefinitionTables(const std::string &tablesFile, std::string &reason, bool *inUse = nullptr, int waitMs = -1);

// The content hash of an open tables file: every row of every table but Info, in key order,
// less the user's log marks (ASCIISel, BinarySel, CompressedSel), which change with use.
// Empty with a reason when the tables cannot be read.
std::string DefinitionContentHash(sqlite3 *db, std::string *error);
// Computes it and stores it in the Info table as "ContentHash"; done when the tables are built.
bool StoreDefinitionContentHash(sqlite3 *db, std::string *error);

std::string JoinPath(const std::string &folder, const std::string &name);

}  // namespace melvane
