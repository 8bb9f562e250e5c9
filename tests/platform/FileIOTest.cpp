// Renaming without replacing: the file that holds the new name already is never lost.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/FileIO.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

TEST(RenameNoReplace, MovesToAFreeNameAndNeverOverAnExistingFile) {
    const std::string folder = MakeTempFolder();
    const std::string from = folder + "/run.15d";
    const std::string free = folder + "/run.15D";
    const std::string taken = folder + "/taken.15D";
    std::ofstream(from) << "compact";
    std::ofstream(taken) << "the user's";

    EXPECT_EQ(RenameNoReplace(from, taken), EEXIST);
    EXPECT_EQ(ReadFileText(from), "compact");
    EXPECT_EQ(ReadFileText(taken), "the user's");

    EXPECT_EQ(RenameNoReplace(from, free), 0);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(ReadFileText(free), "compact");

    EXPECT_EQ(RenameNoReplace(from, folder + "/other"), ENOENT);
    EXPECT_EQ(RenameNoReplace(free, folder + "/no-such-folder/x"), ENOENT);
    EXPECT_EQ(ReadFileText(free), "compact");
    RemoveFolder(folder);
}

}  // namespace
}  // namespace melvane::test
