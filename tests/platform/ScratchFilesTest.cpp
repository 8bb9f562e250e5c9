// Scratch files held by a run for its life: a later run removes what a dead run left (the
// held file and the files named after it), and nothing else: no live run's file, no other
// user's, nothing behind a link.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <set>
#include <string>

#include "platform/ScratchFiles.h"
#include "platform/SignalCleanup.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"

namespace melvane {
namespace {

namespace fs = std::filesystem;

class ScratchFilesTest : public testing::Test {
protected:
    void SetUp() override {
        Folder = test::MakeTempFolder();
        Scratch = Folder + "/scratch";
        fs::create_directories(Scratch);
    }
    void TearDown() override { test::RemoveFolder(Folder); }

    void Write(const std::string &path, const std::string &text = "data") const {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::set<std::string> Names(const std::string &folder) const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }
    void RemoveDead() const { RemoveDeadRunsScratchFiles(Scratch, "melvane-stream-", ".part", {".body", ".tool"}); }

    std::string Folder;
    std::string Scratch;
};

// A run killed outright while it held its file: the next one removes it with its siblings (a
// body, a tool's folder with the files in it).
TEST_F(ScratchFilesTest, WhatADeadRunHeldGoesWithItsSiblings) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string path;
        const int fd = CreateHeldScratchFile(Scratch, "melvane-stream-", ".part", path);
        const std::string stem = path.substr(0, path.size() - 5);
        std::ofstream(stem + ".body") << "body";
        ::mkdir((stem + ".tool").c_str(), 0700);
        std::ofstream(stem + ".tool/run.15O") << "observations";
        std::ofstream(stem + ".tool/run.15D") << "compact";
        const char done = fd >= 0 ? 'y' : 'n';
        if (::write(ready[1], &done, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char done = 0;
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(done, 'y');
    // Alive, it keeps every file: its held file and the two named after it.
    RemoveDead();
    const std::set<std::string> made = Names(Scratch);
    const auto held = std::find_if(made.begin(), made.end(), [](const std::string &name) {
        return name.starts_with("melvane-stream-") && name.ends_with(".part");
    });
    ASSERT_NE(held, made.end());
    const std::string stem = held->substr(0, held->size() - 5);
    EXPECT_EQ(made, (std::set<std::string>{*held, stem + ".body", stem + ".tool"}));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    RemoveDead();
    EXPECT_EQ(Names(Scratch), std::set<std::string>{});
}

// What is not a dead run's of this user stays: a live run's file (held in this process through
// another descriptor), a link with that name (and what it leads to), files named so beside a
// held file that is not there, another user's file, and a dead run's siblings that are links
// or another user's.
TEST_F(ScratchFilesTest, OnlyADeadRunsOwnFilesGo) {
    std::string live;
    const int held = CreateHeldScratchFile(Scratch, "melvane-stream-", ".part", live);
    ASSERT_GE(held, 0);
    const std::string liveStem = live.substr(0, live.size() - 5);
    Write(liveStem + ".body");

    fs::create_directories(Folder + "/elsewhere/tool");
    Write(Folder + "/elsewhere/target");
    Write(Folder + "/elsewhere/tool/file");
    fs::create_symlink(Folder + "/elsewhere/target", Scratch + "/melvane-stream-link01.part");
    Write(Scratch + "/melvane-stream-link01.body");
    // Siblings without their held file: never made by a run that still holds nothing.
    Write(Scratch + "/melvane-stream-alone1.body");
    // Not the pattern: no unique part, or another ending.
    Write(Scratch + "/melvane-stream-.part");
    Write(Scratch + "/melvane-stream-abcdef.txt");
    // A dead run's, whose siblings are links: the links go nowhere, what they lead to stays.
    Write(Scratch + "/melvane-stream-dead01.part");
    fs::create_symlink(Folder + "/elsewhere/tool", Scratch + "/melvane-stream-dead01.tool");
    fs::create_symlink(Folder + "/elsewhere/target", Scratch + "/melvane-stream-dead01.body");
    std::set<std::string> staying = Names(Scratch);
    staying.erase("melvane-stream-dead01.part");

    const bool root = ::geteuid() == 0;
    if (root) {
        // Another user's dead file and siblings, and another user's sibling of a dead run of ours.
        const uid_t other = 4321;
        for (const char *name :
             {"/melvane-stream-other1.part", "/melvane-stream-other1.body", "/melvane-stream-dead02.body"}) {
            Write(Scratch + name);
            ASSERT_EQ(::chown((Scratch + name).c_str(), other, other), 0);
            staying.insert(name + 1);
        }
        Write(Scratch + "/melvane-stream-dead02.part");
    }

    RemoveDead();
    EXPECT_EQ(Names(Scratch), staying);
    EXPECT_EQ(Names(Folder + "/elsewhere"), (std::set<std::string>{"target", "tool"}));
    EXPECT_EQ(Names(Folder + "/elsewhere/tool"), std::set<std::string>{"file"});
    EXPECT_EQ(test::ReadFileText(Folder + "/elsewhere/target"), "data");
    if (!root) GTEST_LOG_(INFO) << "not root: another user's files are not tried";

    // Once let go of (its run ended without removing it), the live run's file goes too.
    ::close(held);
    RemoveDead();
    EXPECT_FALSE(fs::exists(live));
    EXPECT_FALSE(fs::exists(liveStem + ".body"));
    UnregisterRemoveOnSignal(live);
}

}  // namespace
}  // namespace melvane
