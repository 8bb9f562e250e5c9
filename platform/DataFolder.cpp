#include "platform/DataFolder.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/DbTables.h"
#include "platform/FileIO.h"
#include "platform/Settings.h"
#include "platform/SignalCleanup.h"

#include "platform/Process.h"
#include "names/ShownText.h"

namespace melvane {
namespace fs = std::filesystem;

std::string JoinPath(const std::string &folder, const std::string &name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string DefaultDataFolder() {
    if (const char *dir = std::getenv("MELVANE_DATA_DIR"); dir != nullptr && *dir != '\0') return dir;
    std::string base;
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
        base = xdg;
    else if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0')
        base = std::string(home) + "/.local/share";
    else
        base = ".";
    return JoinPath(JoinPath(base, "Quarlen Inc."), "Melvane 1.8.0");
}

std::string DataFolderInTheWay(const std::string &dataFolder) {
    std::string folder = dataFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string found;
    const std::string notAFolder = NotAFolderOnTheWay(folder, &found);
    return !notAFolder.empty() && found == folder ? "the data folder " + notAFolder : std::string();
}

std::string InstalledTablesFolder() {
    if (const char *dir = std::getenv("MELVANE_SHARE_DIR"); dir != nullptr && *dir != '\0') return dir;
    const std::string program = ProgramFolder();
    if (program.empty()) return "share/melvane4";
    return (fs::path(program).parent_path() / "share" / "melvane4").string();
}

namespace {

// 64-bit FNV-1a, enough to notice a changed byte.
class ContentDigest {
public:
    void Add(const void *data, std::size_t length) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        for (std::size_t i = 0; i < length; ++i) State = (State ^ bytes[i]) * 0x100000001b3ULL;
    }
    template <class T>
    void AddValue(T value) {
        Add(&value, sizeof value);
    }
    std::string Hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(State));
        return text;
    }

private:
    std::uint64_t State = 0xcbf29ce484222325ULL;
};

// Runs one statement that yields no rows; false with SQLite's text.
bool Execute(sqlite3 *db, const char *sql, std::string *error) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    if (error != nullptr) *error = sqlite3_errmsg(db);
    return false;
}

// The one text value a query yields, or nullopt (error set) when it fails or yields none.
std::optional<std::string> QueryText(sqlite3 *db, const char *sql, std::string *error) {
    sqlite3_stmt *st = nullptr;
    std::optional<std::string> value;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        const int step = sqlite3_step(st);
        if (step == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            value = text != nullptr ? text : "";
        } else if (error != nullptr) {
            *error = step == SQLITE_DONE ? std::string("no such row") : std::string(sqlite3_errmsg(db));
        }
    } else if (error != nullptr) {
        *error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    return value;
}

// A name of the schema's (a table's, a column's) as SQL quotes it.
std::string QuotedName(const std::string &name) {
    std::string quoted = "\"";
    for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The hash of the definitions a tables file was built from; "" where it names none.
constexpr const char *DefinitionsHashQuery =
    "SELECT coalesce((SELECT Value FROM Info WHERE Key = 'DefinitionsHash'), '')";

// The system's reason (errno) for a call on db's tables file that failed, 0 where none did: the
// VFS keeps it for the file it opened (a read, a lock, a stat), SQLite for an open that failed.
int SystemFailure(sqlite3 *db) {
    int code = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &code) != SQLITE_OK) code = 0;
    return code != 0 ? code : sqlite3_system_errno(db);
}

// What the last failure on db says of its tables; found: the check itself found fault. Only
// SQLite's word makes them damaged: not a database, corrupt, a schema without what was asked of
// it, or the check's own findings (a row missing where no SQLite call failed). A call on the
// file that failed on the way makes any of these a failure to read: SQLite takes a page it could
// not read for a malformed one, and the integrity check lists it among its findings. Out of
// memory ends the run, as every failed allocation does.
TablesState FailedState(sqlite3 *db, bool found = false) {
    CheckSqliteMemory(db);
    if (SystemFailure(db) != 0) return TablesState::Unreadable;
    if (found) return TablesState::Damaged;
    switch (sqlite3_errcode(db) & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return TablesState::Held;
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
    case SQLITE_ERROR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return TablesState::Damaged;
    default: return TablesState::Unreadable;
    }
}

// Why the tables of db could not be read: SQLite's text, and the system's where a call failed.
std::string ReadFailureText(sqlite3 *db) {
    const int system = SystemFailure(db);
    std::string text = sqlite3_errmsg(db);
    if (system == 0) return text;
    // Not "malformed", nor a finding of the check: a call failed.
    const int code = sqlite3_errcode(db) & 0xFF;
    if (code != SQLITE_IOERR && code != SQLITE_CANTOPEN && code != SQLITE_FULL && code != SQLITE_PERM)
        text = sqlite3_errstr(SQLITE_IOERR);
    return text + " (" + std::strerror(system) + ")";
}

// Copies the user's log marks of the old tables into the new ones, matching logs by name: every
// mark column the two have (older tables may lack one).
bool CarrySelection(const std::string &newFile, const std::string &oldFile, std::string *error, int waitMs) {
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(newFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ok) WaitForHeldTables(db, waitMs);
    sqlite3_stmt *st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS old", -1, &st, nullptr) == SQLITE_OK &&
         sqlite3_bind_text(st, 1, oldFile.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    st = nullptr;
    std::string assignments;
    ok = ok && sqlite3_prepare_v2(db,
                                  "SELECT n.name FROM pragma_table_info('MessageDef', 'main') n "
                                  "JOIN pragma_table_info('MessageDef', 'old') o ON o.name = n.name COLLATE NOCASE",
                                  -1, &st, nullptr) == SQLITE_OK;
    int step = SQLITE_DONE;
    while (ok && (step = sqlite3_step(st)) == SQLITE_ROW) {
        const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        if (!IsLogSelectionColumn(name)) continue;
        const std::string column = QuotedName(name);
        assignments += (assignments.empty() ? "" : ", ") + column + " = coalesce((SELECT o." + column +
                       " FROM old.MessageDef o WHERE o.MessageName = MessageDef.MessageName), " + column + ")";
    }
    ok = ok && step == SQLITE_DONE;
    sqlite3_finalize(st);
    ok = ok && (assignments.empty() || sqlite3_exec(db, ("UPDATE MessageDef SET " + assignments).c_str(), nullptr,
                                                    nullptr, nullptr) == SQLITE_OK);
    if (!ok) CheckSqliteMemory(db);
    if (!ok && error != nullptr)
        *error = "cannot carry the log selection of " + ShownName(oldFile) + " over: " + ShownText(sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok;
}

// A name beside the tables that no file has yet, for the damaged copy.
std::string SetAsideName(const std::string &target) {
    const std::string base = target + ".damaged-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    std::string name = base;
    std::error_code ec;
    for (int n = 1; fs::exists(name, ec); ++n) name = base + "-" + std::to_string(n);
    return name;
}

// Copies the installed tables into a new file of its own beside target; its path, or empty.
// A failure names target, the file the user knows, in its folder: the temporary file is
// removed, and its name would only puzzle.
std::string CopyToTemporary(const std::string &source, const std::string &target, std::string *error) {
    const auto fail = [&](int code) {
        if (error != nullptr)
            *error = "cannot copy " + ShownName(source) + " to " + ShownName(target) + ": " + std::strerror(code);
        return std::string();
    };
    std::string temp;
    const int fd =
        CreateUniqueFileRemovedOnSignal(FolderOf(target), std::string(DefinitionTablesFile) + ".new-", "", temp);
    if (fd < 0) return fail(errno);
    // Readable by every user: a data folder may be shared by an installation.
    ::fchmod(fd, 0644);
    // Not waiting on a FIFO that took the installed tables' name since they were looked at.
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    int code = in < 0                    ? errno
               : ::fstat(in, &info) != 0 ? errno
               : !S_ISREG(info.st_mode)  ? EINVAL
                                         : CopyFileData(in, fd);
    if (in >= 0) ::close(in);
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) {
        ::unlink(temp.c_str());
        UnregisterRemoveOnSignal(temp);
        return fail(code);
    }
    return temp;
}

void DiscardTemporary(const std::string &temp) {
    ::unlink(temp.c_str());
    UnregisterRemoveOnSignal(temp);
}

}  // namespace

std::string DefinitionContentHash(sqlite3 *db, std::string *error) {
    std::vector<std::string> tables;
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'Info' "
                               "AND name NOT LIKE 'sqlite_%' ORDER BY name",
                               -1, &st, nullptr) != SQLITE_OK) {
            if (error != nullptr) *error = sqlite3_errmsg(db);
            sqlite3_finalize(st);
            return {};
        }
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(st)) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        if (step != SQLITE_DONE) {
            if (error != nullptr) *error = sqlite3_errmsg(db);
            return {};
        }
    }
    ContentDigest digest;
    for (const std::string &table : tables) {
        digest.Add(table.data(), table.size() + 1);
        const std::string sql = "SELECT * FROM " + QuotedName(table) + " ORDER BY rowid";
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            if (error != nullptr) *error = sqlite3_errmsg(db);
            sqlite3_finalize(st);
            return {};
        }
        const int columns = sqlite3_column_count(st);
        // The columns are the same for every row: which ones count is decided once.
        std::vector<bool> selection(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c)
            selection[static_cast<std::size_t>(c)] = IsLogSelectionColumn(sqlite3_column_name(st, c));
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                if (selection[static_cast<std::size_t>(c)]) continue;
                const int type = sqlite3_column_type(st, c);
                digest.AddValue(type);
                switch (type) {
                case SQLITE_INTEGER: digest.AddValue(static_cast<std::int64_t>(sqlite3_column_int64(st, c))); break;
                case SQLITE_FLOAT: digest.AddValue(sqlite3_column_double(st, c)); break;
                case SQLITE_TEXT:
                case SQLITE_BLOB: {
                    const void *data = type == SQLITE_TEXT ? static_cast<const void *>(sqlite3_column_text(st, c))
                                                           : sqlite3_column_blob(st, c);
                    const auto length = static_cast<std::size_t>(sqlite3_column_bytes(st, c));
                    digest.AddValue(length);
                    if (data != nullptr) digest.Add(data, length);
                    break;
                }
                default: break;
                }
            }
        }
        sqlite3_finalize(st);
        if (step != SQLITE_DONE) {
            if (error != nullptr) *error = sqlite3_errmsg(db);
            return {};
        }
    }
    return digest.Hex();
}

bool StoreDefinitionContentHash(sqlite3 *db, std::string *error) {
    const std::string hash = DefinitionContentHash(db, error);
    if (hash.empty()) return false;
    if (!Execute(db, "CREATE TABLE IF NOT EXISTS Info (Key TEXT PRIMARY KEY NOT NULL, Value TEXT)", error))
        return false;
    sqlite3_stmt *st = nullptr;
    const bool ok = sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO Info VALUES ('ContentHash', ?1)", -1, &st,
                                       nullptr) == SQLITE_OK &&
                    sqlite3_bind_text(st, 1, hash.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
                    sqlite3_step(st) == SQLITE_DONE;
    if (!ok && error != nullptr) *error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return ok;
}

std::optional<std::string> DefinitionsHash(const std::string &tablesFile, int waitMs, std::string *reason) {
    sqlite3 *db = nullptr;
    std::optional<std::string> hash;
    if (sqlite3_open_v2(tablesFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        WaitForHeldTables(db, waitMs);
        hash = QueryText(db, DefinitionsHashQuery, nullptr);
    }
    if (!hash) {
        CheckSqliteMemory(db);
        if (reason != nullptr) *reason = ReadFailureText(db);
    }
    sqlite3_close(db);
    return hash;
}

TablesState CheckDefinitionTables(const std::string &tablesFile, std::string &reason, int waitMs,
                                  std::string *definitionsHash) {
    sqlite3 *db = nullptr;
    bool sound = false;
    // The check found fault, rather than SQLite failing.
    bool found = false;
    const bool opened = sqlite3_open_v2(tablesFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
    if (opened) WaitForHeldTables(db, waitMs);
    if (!opened) {
        reason = sqlite3_errmsg(db);
    } else if (const auto integrity = QueryText(db, "PRAGMA integrity_check", &reason); !integrity) {
        // reason set
    } else if (*integrity != "ok") {
        found = true;
        // The check reports its own failed allocations among its findings ("out of memory", or
        // a page it could not get with SQLITE_NOMEM's code, 7): no sign of damage.
        if (integrity->find("out of memory") != std::string::npos ||
            integrity->find("error code=7\n") != std::string::npos || integrity->ends_with("error code=7"))
            FailForMemory();
        reason = "integrity check: " + *integrity;
    } else if (const auto stored = QueryText(db, "SELECT Value FROM Info WHERE Key = 'ContentHash'", &reason);
               !stored) {
        reason = "no content hash: " + reason;
    } else if (const std::string actual = DefinitionContentHash(db, &reason); actual.empty()) {
        // reason set
    } else if (actual != *stored) {
        found = true;
        reason = "content differs from its hash";
    } else if (definitionsHash == nullptr) {
        sound = true;
    } else if (auto hash = QueryText(db, DefinitionsHashQuery, &reason)) {
        *definitionsHash = std::move(*hash);
        sound = true;
    }
    TablesState state = TablesState::Sound;
    if (!sound) {
        state = FailedState(db, found);
        if (state == TablesState::Unreadable) reason = ReadFailureText(db);
    }
    sqlite3_close(db);
    return state;
}

namespace {

std::string VerifiedStampName(const std::string &tablesFile) { return tablesFile + ".verified"; }

// The stamp names the tables and the installed copy as they were when the tables were last
// found sound and current, so that a run on unchanged files skips the full check.
std::string VerifiedStampText(const std::string &tablesFingerprint, const std::string &installedFile) {
    return "tables " + tablesFingerprint + "\ninstalled " + FileFingerprint(installedFile) + "\n";
}

bool StampStillHolds(const std::string &tablesFile, const std::string &installedFile) {
    // A few hundred bytes; anything else under the name (a FIFO, say) is no stamp, and is
    // replaced when the tables are stamped again.
    std::string stored;
    if (ReadRegularFile(VerifiedStampName(tablesFile), stored, 4096, true) != FileRead::Read) return false;
    const std::string tables = FileFingerprint(tablesFile);
    return !tables.empty() && stored == VerifiedStampText(tables, installedFile);
}

void WriteVerifiedStamp(const std::string &tablesFile, const std::string &installedFile) {
    struct stat st {};
    const std::string tables = FileFingerprint(tablesFile, &st);
    if (tables.empty()) return;
    // Only a file left alone for a while is stamped: a change within the tick of the check
    // would leave the fingerprint as it was.
    if (ChangedLately(st)) {
        std::remove(VerifiedStampName(tablesFile).c_str());
        return;
    }
    // A cache: a stamp that cannot be written costs the next run a full check.
    WriteFileAtomically(VerifiedStampName(tablesFile), VerifiedStampText(tables, installedFile), nullptr);
}

// What is left of a start's one wait for tables another program holds: another start that holds
// the lock may be waiting for the same tables, and the starts waiting for it would otherwise
// end one wait after another.
class HeldTablesDeadline {
public:
    HeldTablesDeadline() : End(std::chrono::steady_clock::now() + std::chrono::milliseconds(HeldTablesWaitMs())) {}
    int LeftMs() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }

private:
    std::chrono::steady_clock::time_point End;
};

// Anything at a name the start opens that is not a regular file is refused before anything is
// opened: SQLite opens the tables' journal (and the installed tables') to wait for a writer
// when it is a FIFO, and would hold every start. Left where it is: it is not the program's
// to remove, and whatever made it may want it. The text names it; empty when all are sound.
std::string StartFilesRefusal(const std::string &target, const std::string &lock, const std::string &source) {
    // The lock is opened without following a link.
    for (std::string refusal :
         {NotARegularFileRefusal(lock, false),
          NotARegularFileRefusal(target, true, "remove it, and the next run copies the installed tables in its place"),
          SqliteFilesRefusal(target), NotARegularFileRefusal(source), SqliteFilesRefusal(source)})
        if (!refusal.empty()) return refusal;
    return {};
}

}  // namespace

bool SeedDefinitionTables(const std::string &dataFolder, const std::string &installedFolder, std::string *error,
                          std::string *notice, bool *inUse) {
    const HeldTablesDeadline deadline;
    if (std::string reason; !ForceDirectories(dataFolder, &reason)) {
        // What has the folder's own name is said as what it is.
        const std::string inTheWay = DataFolderInTheWay(dataFolder);
        if (error != nullptr)
            *error = !inTheWay.empty() ? inTheWay
                                       : "cannot create the data folder " + ShownName(dataFolder) + ": " +
                                             ShownText(reason, NameMarks::Kept);
        return false;
    }
    const std::string target = JoinPath(dataFolder, DefinitionTablesFile);
    const std::string source = JoinPath(installedFolder, DefinitionTablesFile);
    const std::string lockFile = target + ".lock";
    if (std::string refusal = StartFilesRefusal(target, lockFile, source); !refusal.empty()) {
        if (error != nullptr) *error = std::move(refusal);
        return false;
    }
    // A folder that cannot be written is used as it is: sound tables there are read, and
    // nothing is written (no stamp, no newer set); only tables that are missing or damaged,
    // and so would have to be copied, are an error. Why not, when it cannot be; else empty.
    std::string unwritable;
    if (::faccessat(AT_FDCWD, dataFolder.c_str(), W_OK, AT_EACCESS) != 0 && CannotWrite(errno))
        unwritable = CannotWriteText(dataFolder, errno);
    const bool readOnly = !unwritable.empty();
    // One program at a time checks and seeds; the others then find the tables ready. Where
    // nothing can be changed, there is nothing to wait for. Nor where the lock is another
    // user's (a shared folder first used by root): without it nothing may be changed either.
    const ExclusiveFileLock lock(lockFile, deadline.LeftMs());
    if (!lock.Held() && !readOnly) {
        if (lock.Error() == ETIMEDOUT) {
            if (inUse != nullptr) *inUse = true;
            if (error != nullptr) *error = HeldTablesText(target, "the lock " + ShownName(lockFile) + " stayed held");
            return false;
        }
        if (!CannotWrite(lock.Error())) {
            if (error != nullptr) *error = "cannot lock " + ShownName(lockFile) + ": " + std::strerror(lock.Error());
            return false;
        }
        unwritable = CannotWriteText(lockFile, lock.Error());
    }
    const bool changeNothing = !unwritable.empty();
    const auto cannotReplace = [&](const std::string &what) {
        if (error != nullptr) *error = what + ", and they cannot be copied there: " + unwritable;
        return false;
    };
    std::error_code ec;
    // Tables that may be there are never taken for missing ones, to be copied over.
    const bool haveTarget = fs::exists(target, ec);
    if (ec) {
        if (error != nullptr) *error = "cannot read " + ShownName(target) + ": " + ec.message();
        return false;
    }
    // An installed set that cannot be looked at is there for all the start knows: reading it
    // says why it cannot be.
    const bool haveSource = fs::exists(source, ec) || ec;

    if (haveTarget && haveSource && StampStillHolds(target, source)) return true;
    // Why the tables in place are damaged, once they are to be set aside.
    std::optional<std::string> damage;
    if (haveTarget) {
        std::string reason;
        std::string hash;
        switch (CheckDefinitionTables(target, reason, deadline.LeftMs(), &hash)) {
        case TablesState::Held:
            if (inUse != nullptr) *inUse = true;
            if (error != nullptr) *error = HeldTablesText(target, ShownText(reason, NameMarks::Kept));
            return false;
        case TablesState::Unreadable:
            // Nothing is known of them: neither set aside nor replaced, and the user's marks stay.
            if (error != nullptr)
                *error = "cannot read " + ShownName(target) + ": " + ShownText(reason, NameMarks::Kept);
            return false;
        case TablesState::Damaged:
            if (changeNothing)
                return cannotReplace("the definition tables " + ShownName(target) + " are damaged (" +
                                     ShownText(reason, NameMarks::Kept) + ")");
            if (!haveSource) {
                if (error != nullptr)
                    *error = "the definition tables " + ShownName(target) + " are damaged (" +
                             ShownText(reason, NameMarks::Kept) + ") and there are none in " +
                             ShownName(installedFolder) + " to replace them";
                return false;
            }
            damage = reason;
            break;
        case TablesState::Sound: {
            // Nothing to compare them with; or nothing may be written, and a shared copy older
            // than the installed set stays until someone who may write the folder runs the program.
            if (!haveSource || changeNothing) return true;
            const std::optional<std::string> installed = DefinitionsHash(source, deadline.LeftMs(), &reason);
            if (!installed) {
                // Not newer for all the start knows: no stamp, so that the next start looks again.
                if (notice != nullptr)
                    *notice = "The installed definition tables " + ShownName(source) +
                              " cannot be read: " + ShownText(reason, NameMarks::Kept) + "; the definition tables " +
                              ShownName(target) + " are used as they are.";
                return true;
            }
            if (*installed == hash) {
                WriteVerifiedStamp(target, source);
                return true;
            }
            break;
        }
        }
    }
    if (changeNothing) return cannotReplace("there are no definition tables in " + ShownName(dataFolder));
    if (!haveSource) {
        if (error != nullptr)
            *error = "no definition tables in " + ShownName(installedFolder) +
                     " (the folder beside the program) to copy into " + ShownName(dataFolder);
        return false;
    }

    const std::string temp = CopyToTemporary(source, target, error);
    if (temp.empty()) return false;
    std::string reason;
    if (const TablesState copied = CheckDefinitionTables(temp, reason); copied != TablesState::Sound) {
        // The copy holds the installed set's bytes: its damage is theirs, a read of it that
        // failed says nothing of them.
        if (error != nullptr)
            *error = copied == TablesState::Damaged ? "the installed definition tables " + ShownName(source) +
                                                          " are damaged: " + ShownText(reason, NameMarks::Kept)
                                                    : "cannot read the copy of " + ShownName(source) + " made for " +
                                                          ShownName(target) + ": " + ShownText(reason, NameMarks::Kept);
        DiscardTemporary(temp);
        return false;
    }
    if (haveTarget && !damage && !CarrySelection(temp, target, error, deadline.LeftMs())) {
        DiscardTemporary(temp);
        return false;
    }
    // Damaged tables make way only for a sound copy: should the copy fail, they stay where they are.
    std::string aside;
    if (damage) {
        aside = SetAsideName(target);
        fs::rename(target, aside, ec);
        if (ec) {
            if (error != nullptr) *error = "cannot set the damaged " + ShownName(target) + " aside: " + ec.message();
            DiscardTemporary(temp);
            return false;
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        if (error != nullptr) *error = "cannot replace " + ShownName(target) + ": " + ec.message();
        DiscardTemporary(temp);
        return false;
    }
    UnregisterRemoveOnSignal(temp);
    if (damage && notice != nullptr)
        *notice = "The definition tables " + ShownName(target) + " were damaged (" +
                  ShownText(*damage, NameMarks::Kept) + "): set aside as " + ShownName(aside) +
                  " and copied again from " + ShownName(installedFolder) + ".";
    return true;
}

}  // namespace melvane
