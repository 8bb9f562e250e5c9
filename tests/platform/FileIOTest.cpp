// Renaming without replacing: the file that holds the new name already is never lost.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/FileIO.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RenameNoReplace, MovesToAFreeNameAndNeverOverAnExistingFile) {
    const std::string folder = MakeTempFolder();
    const std::string from = folder + "/run.15d";
    const std::string free = folder + "/run.15D";
    const std::string taken = folder + "/taken.15D";
    std::ofstream(from) << "compact";
    std::ofstream(taken) << "the user's";

    EXPECT_EQ(RenameNoReplace(from, taken), EEXIST);
    EXPECT_EQ(Read(from), "compact");
    EXPECT_EQ(Read(taken), "the user's");

    EXPECT_EQ(RenameNoReplace(from, free), 0);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(Read(free), "compact");

    EXPECT_EQ(RenameNoReplace(from, folder + "/other"), ENOENT);
    EXPECT_EQ(RenameNoReplace(free, folder + "/no-such-folder/x"), ENOENT);
    EXPECT_EQ(Read(free), "compact");
    RemoveFolder(folder);
}

}  // namespace
}  // namespace melvane::test
