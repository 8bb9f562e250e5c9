// The layers that README.md states, kept: no source file includes a header of a layer above
// its own, crinex/ includes nothing of the converter, and only the folders above every layer
// include crinex/. The order is read from the README, so that it is written in one place.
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
};

std::vector<std::string> Words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The indented block under the README's "### Layers" heading: one layer a line, the lowest
// first, then "apart:" and "above all:" lines.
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
        return layers.Level.count(f) != 0 || layers.Apart.count(f) != 0 || layers.AboveAll.count(f) != 0;
    };
    if (!known(folder)) return "folder " + folder + " has no layer";
    if (!known(header)) return "folder " + header + " has no layer";
    if (layers.AboveAll.count(folder) != 0) return std::nullopt;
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
        {"nowhere", "app", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!Refusal(ProjectLayers(), c.folder, c.header).has_value(), c.allowed)
            << c.folder << " -> " << c.header;
}

// The top folder of a path relative to the source tree.
std::string TopFolder(const fs::path &relative) { return relative.begin()->string(); }

TEST(Layers, NoSourceFileIncludesAHeaderOfAHigherLayer) {
    const fs::path root = fs::weakly_canonical(MELVANE_SOURCE_DIR);
    const std::regex quoted(R"(^\s*#\s*include\s*"([^"]+)\")");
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
            std::smatch match;
            if (!std::regex_search(line, match, quoted)) continue;
            // A name without a folder is found beside the file; "../" names are resolved.
            const std::string name = match[1].str();
            const fs::path header = name.find('/') == std::string::npos || name.rfind("..", 0) == 0
                                        ? (relative.parent_path() / name).lexically_normal()
                                        : fs::path(name);
            if (const auto why = Refusal(ProjectLayers(), top, TopFolder(header)))
                refused.push_back(relative.string() + ":" + std::to_string(number) + ": " + name + ": " + *why);
        }
    }
    EXPECT_GT(files, 0);
    std::string list;
    for (const std::string &line : refused) list += line + "\n";
    EXPECT_TRUE(refused.empty()) << "includes against the layers of README.md:\n" << list;
}

}  // namespace
}  // namespace melvane
