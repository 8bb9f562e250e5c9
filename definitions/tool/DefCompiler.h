// Compiles the readable log definitions into the five definition tables of one SQLite file.
#pragma once

#include <string>
#include <vector>

namespace melvane {

struct DefSource {
    std::string Name;  // shown in error messages
    std::string Text;
};

// Reads every *.def file below the folder, in path order.
std::vector<DefSource> ReadDefinitionTree(const std::string &folder);

// Writes a new tables file at outPath (replacing any). False with "file:line: reason" on error.
bool CompileDefinitions(const std::vector<DefSource> &sources, const std::string &outPath, std::string *error);

}  // namespace melvane
