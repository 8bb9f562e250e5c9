// The layers that README.md states, kept: no source file includes a header of a layer above
// its own, crinex/ includes nothing of the converter, only the folders above every layer
// include crinex/, and the folders beneath all include nothing of ours. The order is read from
// the README, so that it is written in one place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Files.h"

namespace melvane {
namespace {

namespace fs = std::filesystem;

struct Layers {
    std::map<std::string, int> Level;  // folder -> layer, the lowest 0
    std::set<std::string> Apart;       // include nothing of the others, included only from above all
    std::set<std::string> AboveAll;    // may include any folder
    std::set<std::string> BeneathAll;  // include nothing of the others; any folder may include them
};

std::vector<std::string> Words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The indented block under the README's "### Layers" heading: one layer a line, the lowest
// first, and "beneath all:", "apart:" and "above all:" lines.
Layers ReadLayers(const std::string &readme) {
    Layers layers;
    std::istringstream in(readme);
    bool inSection = false;
    int level = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#", 0) == 0) {
            inSection = line == "### Layers";
            continue;
        }
        if (!inSection || line.rfind("    ", 0) != 0) continue;
        const std::string text = line.substr(4);
        if (text.rfind("apart:", 0) == 0) {
            for (const std::string &folder : Words(text.substr(6))) layers.Apart.insert(folder);
        } else if (text.rfind("above all:", 0) == 0) {
            for (const std::string &folder : Words(text.substr(10))) layers.AboveAll.insert(folder);
        } else if (text.rfind("beneath all:", 0) == 0) {
            for (const std::string &folder : Words(text.substr(12))) layers.BeneathAll.insert(folder);
        } else {
            for (const std::string &folder : Words(text)) layers.Level[folder] = level;
            ++level;
        }
    }
    return layers;
}

// Why a file of folder may not include a header of folder header; nothing when it may.
std::optional<std::string> Refusal(const Layers &layers, const std::string &folder, const std::string &header) {
    if (folder == header) return std::nullopt;
    const auto known = [&](const std::string &f) {
        return layers.Level.count(f) != 0 || layers.Apart.count(f) != 0 || layers.AboveAll.count(f) != 0 ||
               layers.BeneathAll.count(f) != 0;
    };
    if (!known(folder)) return "folder " + folder + " has no layer";
    if (!known(header)) return "folder " + header + " has no layer";
    if (layers.AboveAll.count(folder) != 0) return std::nullopt;
    if (layers.BeneathAll.count(folder) != 0) return folder + " lies beneath all and includes nothing of " + header;
    if (layers.BeneathAll.count(header) != 0) return std::nullopt;
    if (layers.Apart.count(folder) != 0) return folder + " stands apart and includes nothing of " + header;
    if (layers.Apart.count(header) != 0) return header + " stands apart: only its own programs and tests include it";
    if (layers.AboveAll.count(header) != 0) return header + " is above every layer";
    if (layers.Level.at(header) > layers.Level.at(folder)) return header + " is a layer above " + folder;
    return std::nullopt;
}

const Layers &ProjectLayers() {
    static const Layers layers = ReadLayers(test::ReadFileText(fs::path(MELVANE_SOURCE_DIR) / "README.md"));
    return layers;
}

TEST(Layers, TheReadmeStatesThem) {
    const Layers &layers = ProjectLayers();
    EXPECT_LT(layers.Level.at("platform"), layers.Level.at("database"));
    EXPECT_LT(layers.Level.at("app"), layers.Level.at("gui"));
    EXPECT_EQ(layers.Apart, std::set<std::string>{"crinex"});
    EXPECT_EQ(layers.BeneathAll, std::set<std::string>{"names"});
    EXPECT_EQ(layers.AboveAll.count("tests"), 1u);
}

TEST(Layers, IncludesGoDownOrSideways) {
    struct Case {
        const char *folder;
        const char *header;
        bool allowed;
    } cases[] = {
        {"app", "app", true},           {"gui", "app", true},
        {"app", "gui", false},          {"platform", "database", false},
        {"database", "platform", true}, {"rinex", "rangelogs", true},
        {"rangelogs", "rinex", true},   {"pipeline", "app", false},
        {"programs", "gui", true},      {"crinex", "platform", false},
        {"rinex", "crinex", false},     {"programs", "crinex", false},
        {"tests", "crinex", true},      {"tests", "gui", true},
        {"app", "tests", false},        {"app", "nowhere", false},
        {"crinex", "names", true},      {"platform", "names", true},
        {"names", "platform", false},   {"names", "crinex", false},
        {"nowhere", "app", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!Refusal(ProjectLayers(), c.folder, c.header).has_value(), c.allowed)
            << c.folder << " -> " << c.header;
}

// The top folder of a path relative to the source tree.
std::string TopFolder(const fs::path &relative) {
    return relative.empty() ? std::string() : relative.begin()->string();
}

// The folders at the top of the source tree: an include in angle brackets that starts with
// one of them names a header of the project, found through the tree's include path.
std::set<std::string> ProjectFolders(const fs::path &root) {
    std::set<std::string> folders;
    for (const auto &entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && name.rfind("build", 0) != 0 && name.front() != '.') folders.insert(name);
    }
    return folders;
}

// The header an include line of a file (its path relative to the tree) names, relative to the
// tree with every ".." resolved; nothing for another line and for a header from outside. A
// quoted name without a folder, or starting with ".", is found beside the file; any other is
// from the tree's top, as is a name in angle brackets that starts with a project folder.
std::optional<fs::path> IncludedHeader(const std::string &line, const fs::path &file,
                                       const std::set<std::string> &projectFolders) {
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::smatch match;
    if (!std::regex_search(line, match, include)) return std::nullopt;
    const bool quoted = match[1].str() == "\"";
    const std::string name = match[2].str();
    if (quoted && (name.find('/') == std::string::npos || name.front() == '.'))
        return (file.parent_path() / name).lexically_normal();
    const fs::path header = fs::path(name).lexically_normal();
    if (!quoted && (header.empty() || projectFolders.count(TopFolder(header)) == 0)) return std::nullopt;
    return header;
}

// Why a file may not have an include line; nothing when it may.
std::optional<std::string> IncludeRefusal(const std::string &line, const fs::path &file,
                                          const std::set<std::string> &projectFolders) {
    const auto header = IncludedHeader(line, file, projectFolders);
    if (!header) return std::nullopt;
    return Refusal(ProjectLayers(), TopFolder(file), TopFolder(*header));
}

const std::set<std::string> &TreeFolders() {
    static const std::set<std::string> folders = ProjectFolders(fs::weakly_canonical(MELVANE_SOURCE_DIR));
    return folders;
}

TEST(Layers, EveryWayOfNamingAHeaderIsChecked) {
    struct Case {
        const char *file;
        const char *line;
        bool allowed;
    } cases[] = {
        {"rinex/Rinexobs.cpp", R"(#include "rinex/HeaderFeeds.h")", true},
        {"rinex/Rinexobs.cpp", R"(#include "pipeline/Gpsparser.h")", false},
        {"rinex/Rinexobs.cpp", R"(#include "HeaderFeeds.h")", true},
        {"rinex/Rinexobs.cpp", R"(#include "../pipeline/Gpsparser.h")", false},
        {"rinex/Rinexobs.cpp", R"(#include "./../app/Main.h")", false},
        {"rinex/Rinexobs.cpp", R"(  #  include "pipeline/Gpsparser.h")", false},
        // A path that climbs in the middle is the header it reaches.
        {"rinex/Rinexobs.cpp", R"(#include "rinex/../pipeline/Gpsparser.h")", false},
        {"rinex/Rinexobs.cpp", R"(#include "platform/../rinex/HeaderFeeds.h")", true},
        {"rinex/Rinexobs.cpp", R"(#include "rinex/../../elsewhere/Header.h")", false},
        // Angle brackets reach the tree's headers through its include path.
        {"rinex/Rinexobs.cpp", "#include <pipeline/Gpsparser.h>", false},
        {"rinex/Rinexobs.cpp", "#include <rinex/../app/Main.h>", false},
        {"rinex/Rinexobs.cpp", "#include <platform/FileIO.h>", true},
        {"rinex/Rinexobs.cpp", "#include <examples/Sample.h>", false},
        {"app/Main.cpp", "#include <gui/MainWindow.h>", false},
        {"gui/MainWindow.cpp", "#include <app/Main.h>", true},
        // The system's and the libraries' headers are nobody's layer.
        {"rinex/Rinexobs.cpp", "#include <vector>", true},
        {"rinex/Rinexobs.cpp", "#include <sys/wait.h>", true},
        {"tests/rinex/Test.cpp", "#include <gtest/gtest.h>", true},
        {"rinex/Rinexobs.cpp", "// #include <pipeline/Gpsparser.h>", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!IncludeRefusal(c.line, c.file, TreeFolders()).has_value(), c.allowed) << c.file << ": " << c.line;
}

TEST(Layers, NoSourceFileIncludesAHeaderOfAHigherLayer) {
    const fs::path root = fs::weakly_canonical(MELVANE_SOURCE_DIR);
    std::vector<std::string> refused;
    int files = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = it->path().lexically_relative(root);
        const std::string top = TopFolder(relative);
        // Build trees and the repository's own folders hold no sources of the project.
        if (it->is_directory() && (top.rfind("build", 0) == 0 || top.front() == '.')) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string extension = relative.extension().string();
        if (!it->is_regular_file() || (extension != ".h" && extension != ".cpp") || relative.has_parent_path() == false)
            continue;
        ++files;
        std::ifstream in(it->path());
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            if (const auto why = IncludeRefusal(line, relative, TreeFolders()))
                refused.push_back(relative.string() + ":" + std::to_string(number) + ": " + line + ": " + *why);
        }
    }
    EXPECT_GT(files, 0);
    std::string list;
    for (const std::string &line : refused) list += line + "\n";
    EXPECT_TRUE(refused.empty()) << "includes against the layers of README.md:\n" << list;
}

}  // namespace
}  // namespace melvane
