// Where the definition tables live: a per-user data folder seeded from the read-only
// tables installed beside the program.
#pragma once

#include <optional>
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
// hash), carrying every log mark of the user's over. Tables that SQLite finds damaged
// (CheckDefinitionTables) are set aside under a ".damaged-" name once a copy of the installed
// set is ready in their place; notice then says so in one line. Tables that cannot be read (an
// open, read or lock that failed) are no damage: the seeding fails, naming them and the reason,
// and changes nothing. Nor is an installed set that cannot be read newer: sound tables are used
// as they are, without a stamp (the next start looks again), and notice says why in one line.
// Several programs may start at once: the work is done under a lock in the data folder, every
// copy goes through a temporary file of its own and replaces the tables in one rename. A data
// folder this user cannot write (an installation shared read-only) is used as it is: sound
// tables there do, even when the installed set is newer, and nothing is written there; missing
// or damaged ones are an error. So is a folder whose lock is another user's. Anything that is
// not a regular file at the tables' name, at the files SQLite opens beside them (-journal, -wal,
// -shm), at the lock's, or at the installed tables' and theirs is refused before anything is
// opened, and left there. False with a reason (naming the file or folder and the cause, and the
// owner of a folder or lock that is another user's) on failure. Tables another program holds
// past the wait are no damage: never set aside, they fail the seeding with *inUse set. The wait
// for the lock (another start may hold it while it waits for the same tables) and for the
// tables are one wait.
bool SeedDefinitionTables(const std::string &dataFolder, const std::string &installedFolder, std::string *error,
                          std::string *notice = nullptr, bool *inUse = nullptr);

// The hash of the definitions a tables file was built from, as its Info table holds it ("" where
// it holds none); nullopt with the reason when the file cannot be read. waitMs: how long to wait
// for tables another program holds (WaitForHeldTables).
std::optional<std::string> DefinitionsHash(const std::string &tablesFile, int waitMs = -1,
                                           std::string *reason = nullptr);

enum class TablesState {
    Sound,
    // SQLite says so: not a database, corrupt, not our tables; or the check found fault.
    Damaged,
    // Another program held them past the wait.
    Held,
    // An open, read or lock failed: nothing is known of them.
    Unreadable,
};

// A tables file is sound when SQLite's integrity check passes and its tables still hold what
// they held when they were built (the content hash in its Info table). Otherwise the state with
// the cause: SQLite's text (the system's too, where a call failed), which the message that
// quotes it shows. Tables another program holds are waited for a while (waitMs, as
// WaitForHeldTables takes it). definitionsHash, where given, gets DefinitionsHash's of sound ones.
TablesState CheckDefinitionTables(const std::string &tablesFile, std::string &reason, int waitMs = -1,
                                  std::string *definitionsHash = nullptr);

// The content hash of an open tables file: every row of every table but Info, in key order,
// less the user's log marks (ASCIISel, BinarySel, CompressedSel), which change with use.
// Empty with a reason when the tables cannot be read.
std::string DefinitionContentHash(sqlite3 *db, std::string *error);
// Computes it and stores it in the Info table as "ContentHash"; done when the tables are built.
bool StoreDefinitionContentHash(sqlite3 *db, std::string *error);

std::string JoinPath(const std::string &folder, const std::string &name);

}  // namespace melvane
