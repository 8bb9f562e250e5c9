// The built melvane4 with a data folder it may not write (an installation shared read-only)
// and with settings it cannot save: the conversion is what counts, and what could not be
// written is said.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/HatanakaTools.h"
#include "tests/support/ProgramRun.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

class FoldersEndToEnd : public ProgramTest {
protected:
    ProgramRun Convert(const std::string &name) {
        const std::string source = Work + "/" + name + ".gps";
        WriteBytesFile(source, SmallRangeSource());
        return RunIn(MELVANE4_BINARY, {source, "-batch", "-a"});
    }
};

// Sound tables in a data folder this user cannot write are read as they are and the source
// converts; nothing is written there (no lock, no stamp).
TEST_F(FoldersEndToEnd, AReadOnlyDataFolderWithSoundTablesConverts) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions do not stop root";
    const ProgramRun seeding = Convert("first");
    ASSERT_EQ(seeding.Status, 0) << seeding;
    // As an installation shared read-only: set up by someone else, without a lock file, and
    // nothing in it that this user may write.
    const std::string data = Root + "/data";
    fs::remove(data + "/MelvaneDB.sqlite.lock");
    const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const auto &entry : fs::directory_iterator(data)) fs::permissions(entry.path(), readOnly);
    fs::permissions(data, readOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    const std::vector<std::string> before = FolderContents(data);

    const ProgramRun run = Convert("second");
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(ReadFileText(Work + "/second.ASC"), ReadFileText(Work + "/first.ASC"));
    EXPECT_EQ(FolderContents(data), before);
}

// Settings that cannot be saved at the end of a run are said in one line naming the file and
// the reason; the run's status stays that of the conversion. The settings file's lock is
// taken by a folder of that name here, which stops root as well.
TEST_F(FoldersEndToEnd, SettingsThatCannotBeSavedAreSaid) {
    const std::string settings = Root + "/config/CurrentUser.settings";
    fs::create_directories(settings + ".lock");
    const ProgramRun run = Convert("source");
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(run.Err, "The settings were not saved: cannot lock " + settings + ": Is a directory\n");
    EXPECT_FALSE(fs::exists(settings));
}

}  // namespace
}  // namespace melvane::test
