#include "platform/DataFolder.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/Process.h"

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

std::string InstalledTablesFolder() {
    if (const char *dir = std::getenv("MELVANE_SHARE_DIR"); dir != nullptr && *dir != '\0') return dir;
    const std::string program = ProgramFolder();
    if (program.empty()) return "share/melvane4";
    return (fs::path(program).parent_path() / "share" / "melvane4").string();
}

bool ForceDirectories(const std::string &path, std::string *error) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path)) {
        if (error != nullptr) *error = ec ? ec.message() : std::string("not a folder");
        return false;
    }
    return true;
}

std::string DefinitionsHash(const std::string &tablesFile) {
    sqlite3 *db = nullptr;
    std::string hash;
    if (sqlite3_open_v2(tablesFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT Value FROM Info WHERE Key = 'DefinitionsHash'", -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            if (text != nullptr) hash = text;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return hash;
}

namespace {

// Copies the marks of the old tables into the new ones, matching logs by name.
bool CarrySelection(const std::string &newFile, const std::string &oldFile, std::string *error) {
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(newFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    sqlite3_stmt *st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS old", -1, &st, nullptr) == SQLITE_OK &&
         sqlite3_bind_text(st, 1, oldFile.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK && sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    ok = ok && sqlite3_exec(db,
                            "UPDATE MessageDef SET "
                            "ASCIISel = coalesce((SELECT o.ASCIISel FROM old.MessageDef o "
                            "WHERE o.MessageName = MessageDef.MessageName), ASCIISel), "
                            "BinarySel = coalesce((SELECT o.BinarySel FROM old.MessageDef o "
                            "WHERE o.MessageName = MessageDef.MessageName), BinarySel)",
                            nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok && error != nullptr) *error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return ok;
}

}  // namespace

bool SeedDefinitionTables(const std::string &dataFolder, const std::string &installedFolder, std::string *error) {
    if (!ForceDirectories(dataFolder, error)) return false;
    const std::string target = JoinPath(dataFolder, DefinitionTablesFile);
    const std::string source = JoinPath(installedFolder, DefinitionTablesFile);
    std::error_code ec;
    const bool haveTarget = fs::exists(target, ec);
    if (!fs::exists(source, ec)) {
        if (haveTarget) return true;  // nothing to seed from; use what is there
        if (error != nullptr) *error = "no definition tables in " + installedFolder;
        return false;
    }
    const std::string installedHash = DefinitionsHash(source);
    if (haveTarget && DefinitionsHash(target) == installedHash) return true;

    const std::string temp = target + ".new";
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    if (ec) {
        if (error != nullptr) *error = "cannot copy " + source + ": " + ec.message();
        fs::remove(temp, ec);
        return false;
    }
    if (haveTarget && !CarrySelection(temp, target, error)) {
        fs::remove(temp, ec);
        return false;
    }
    fs::rename(temp, target, ec);
    if (ec) {
        if (error != nullptr) *error = "cannot replace " + target + ": " + ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace melvane
