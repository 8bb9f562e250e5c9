// Where the definition tables live: a per-user data folder seeded from the read-only
// tables installed beside the program.
#pragma once

#include <string>

namespace melvane {

constexpr const char *DefinitionTablesFile = "MelvaneDB.sqlite";

// MELVANE_DATA_DIR, else ${XDG_DATA_HOME:-~/.local/share}/Quarlen Inc./Melvane 1.8.0
std::string DefaultDataFolder();

// MELVANE_SHARE_DIR, else <folder of the program>/../share/melvane4
std::string InstalledTablesFolder();

// Creates the folder and its parents; false with a reason when that fails.
bool ForceDirectories(const std::string &path, std::string *error = nullptr);

// Makes sure the data folder holds the definition tables: copies the installed set when
// they are missing, and replaces them when the installed set is newer (another definitions
// hash), carrying the user's ASCII and binary log marks over. False with a reason on failure.
bool SeedDefinitionTables(const std::string &dataFolder, const std::string &installedFolder, std::string *error);

// The hash stored in a tables file's Info table, or empty.
std::string DefinitionsHash(const std::string &tablesFile);

std::string JoinPath(const std::string &folder, const std::string &name);

}  // namespace melvane
