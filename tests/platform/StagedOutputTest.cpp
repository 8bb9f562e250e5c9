// An output replaces the file of its name only when it is committed: until then, after an
// abandon and after a signal the old file is as it was and no new file is left; one run at a
// time holds an output.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/SignalCleanup.h"
#include "platform/StagedOutput.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"

namespace melvane {
namespace {

namespace fs = std::filesystem;

class StagedOutputTest : public testing::Test {
protected:
    void SetUp() override {
        Folder = test::MakeTempFolder();
        OldMask = ::umask(022);
    }
    void TearDown() override {
        ::umask(OldMask);
        test::RemoveFolder(Folder);
    }

    void Write(const std::string &name, const std::string &text, fs::perms mode = fs::perms(0644)) const {
        std::ofstream(Folder + "/" + name, std::ios::binary) << text;
        fs::permissions(Folder + "/" + name, mode);
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(Folder)) names.insert(entry.path().filename().string());
        return names;
    }
    static void WriteAllTo(int fd, const std::string &text) {
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(::close(fd), 0);
    }
    static fs::perms PermissionsOf(const std::string &path) { return fs::status(path).permissions() & fs::perms::all; }

    std::string Folder;
    mode_t OldMask = 0;
};

TEST_F(StagedOutputTest, TheOldFileStaysUntilCommitAndAfterAnAbandon) {
    using Mode = StagedOutput::Mode;
    struct Case {
        const char *What;
        Mode How;
        const char *Existing;  // what the output held before, nullptr for none
        bool Link;             // the output is named through a link to "target"
        std::string Committed;
        fs::perms CommittedMode;
    };
    const Case cases[] = {
        {"a new name", Mode::Replace, nullptr, false, "new", fs::perms(0644)},
        {"an existing file keeps its mode", Mode::Replace, "old", false, "new", fs::perms(0640)},
        {"a link to an existing file", Mode::Replace, "old", true, "new", fs::perms(0640)},
        {"a link without its target", Mode::Replace, nullptr, true, "new", fs::perms(0644)},
        {"an append", Mode::Append, "old", false, "oldnew", fs::perms(0640)},
        {"an append to a new name", Mode::Append, nullptr, false, "new", fs::perms(0644)},
    };
    for (const Case &c : cases) {
        for (const bool commit : {true, false}) {
            SCOPED_TRACE(std::string(c.What) + (commit ? ", committed" : ", abandoned"));
            for (const auto &entry : fs::directory_iterator(Folder)) fs::remove(entry.path());
            if (c.Existing != nullptr) Write("target", c.Existing, fs::perms(0640));
            if (c.Link) fs::create_symlink("target", Folder + "/output");
            const std::string named = Folder + (c.Link ? "/output" : "/target");
            const std::set<std::string> before = Names();

            StagedOutput output;
            WriteAllTo(output.Open(named, c.How), "new");
            EXPECT_EQ(output.Target(), Folder + "/target");
            // Written, not yet committed: the old file as it was.
            if (c.Existing != nullptr && c.How == Mode::Replace) {
                EXPECT_EQ(test::ReadFileText(Folder + "/target"), c.Existing);
            }
            if (commit) {
                ASSERT_EQ(output.Commit(), 0);
                EXPECT_EQ(test::ReadFileText(Folder + "/target"), c.Committed);
                EXPECT_EQ(PermissionsOf(Folder + "/target"), c.CommittedMode);
                std::set<std::string> after = before;
                after.insert("target");
                EXPECT_EQ(Names(), after);
            } else {
                output.Abandon();
                EXPECT_EQ(Names(), before);
                if (c.Existing != nullptr) {
                    EXPECT_EQ(test::ReadFileText(Folder + "/target"), c.Existing);
                }
            }
            EXPECT_FALSE(output.IsOpen());
            if (c.Link) {
                EXPECT_TRUE(fs::is_symlink(Folder + "/output"));
            }
        }
    }
}

// A second holder of an output, under its name or through a link, is refused with
// EWOULDBLOCK and changes nothing; once the first is done the output is free again, whether the
// first replaced the file or removed its placeholder.
TEST_F(StagedOutputTest, OneHolderAtATime) {
    Write("existing", "old");
    fs::create_symlink("existing", Folder + "/link");
    for (const char *name : {"existing", "fresh"}) {
        SCOPED_TRACE(name);
        const std::string path = Folder + "/" + name;
        const std::set<std::string> before = Names();
        StagedOutput first;
        WriteAllTo(first.Open(path, StagedOutput::Mode::Replace), "first");
        std::vector<std::string> others{path};
        if (std::string(name) == "existing") others.push_back(Folder + "/link");
        for (const std::string &other : others) {
            StagedOutput second;
            errno = 0;
            EXPECT_EQ(second.Open(other, StagedOutput::Mode::Replace), -1);
            EXPECT_EQ(errno, EWOULDBLOCK);
            EXPECT_FALSE(second.IsOpen());
        }
        if (std::string(name) == "existing") {
            EXPECT_EQ(test::ReadFileText(path), "old");
            ASSERT_EQ(first.Commit(), 0);
        } else {
            first.Abandon();
            EXPECT_EQ(Names(), before);
        }
        StagedOutput next;
        WriteAllTo(next.Open(path, StagedOutput::Mode::Replace), "next");
        ASSERT_EQ(next.Commit(), 0);
        EXPECT_EQ(test::ReadFileText(path), "next");
    }
}

// A device or a pipe cannot be replaced: it is written as it is, and stays what it was.
TEST_F(StagedOutputTest, DevicesAndPipesAreWrittenInPlace) {
    ASSERT_EQ(::mkfifo((Folder + "/pipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", Folder + "/null");
    const std::set<std::string> before = Names();
    for (const char *name : {"pipe", "null"}) {
        SCOPED_TRACE(name);
        StagedOutput output;
        const int fd = output.Open(Folder + "/" + name, StagedOutput::Mode::Replace);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(output.WritePath(), output.Target());
        ::close(fd);
        ASSERT_EQ(output.Commit(), 0);
        EXPECT_EQ(Names(), before);
    }
    EXPECT_EQ(fs::status(Folder + "/pipe").type(), fs::file_type::fifo);
    EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}

TEST_F(StagedOutputTest, AFolderIsRefused) {
    fs::create_directories(Folder + "/folder");
    StagedOutput output;
    errno = 0;
    EXPECT_EQ(output.Open(Folder + "/folder", StagedOutput::Mode::Replace), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(Names(), std::set<std::string>{"folder"});
}

// A signal in the middle of a run: the old file as it was, no new file under the new name,
// and no staged file beside either.
TEST_F(StagedOutputTest, ASignalLeavesTheOldFilesAndNoNewOne) {
    Write("existing", "old");
    const std::set<std::string> before = Names();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        InstallSignalCleanup();
        StagedOutput existing, fresh;
        for (StagedOutput *output : {&existing, &fresh}) {
            const int fd =
                output->Open(Folder + (output == &existing ? "/existing" : "/fresh"), StagedOutput::Mode::Replace);
            if (fd < 0 || ::write(fd, "partial", 7) != 7) ::_exit(1);
        }
        if (::write(ready[1], "r", 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    ASSERT_GT(pid, 0);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_GT(Names().size(), before.size());  // the run's files are there to be removed
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(test::ReadFileText(Folder + "/existing"), "old");
}

}  // namespace
}  // namespace melvane
