// Renaming without replacing: the file that holds the new name already is never lost.
#include <fcntl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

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

// A whole file is read past the size of one read, after what the text held; a descriptor that
// cannot be read is a failure with its errno.
// What is left to read of a file is copied behind what the destination holds: into a file, a
// file opened for appending (a stream redirected with >>, which the kernel's own copy refuses)
// and a pipe.
TEST(CopyFileData, CopiesTheRestIntoFilesAppendsAndPipes) {
    const std::string folder = MakeTempFolder();
    std::ofstream(folder + "/from") << "skipped|the rest";
    struct Case {
        const char *What;
        int Flags;  // of the destination; -1 for a pipe
    };
    const Case cases[] = {{"a file", O_WRONLY}, {"a file opened for appending", O_WRONLY | O_APPEND}, {"a pipe", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const int from = ::open((folder + "/from").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(from, 0);
        ASSERT_EQ(::lseek(from, 8, SEEK_SET), 8);
        std::string copied;
        if (c.Flags < 0) {
            int ends[2];
            ASSERT_EQ(::pipe(ends), 0);
            EXPECT_EQ(CopyFileData(from, ends[1]), 0);
            ::close(ends[1]);
            char buffer[64];
            for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
                copied.append(buffer, static_cast<std::size_t>(got));
            ::close(ends[0]);
        } else {
            std::ofstream(folder + "/to") << "before|";
            const int to = ::open((folder + "/to").c_str(), c.Flags | O_CLOEXEC);
            ASSERT_GE(to, 0);
            ASSERT_EQ(::lseek(to, 0, SEEK_END), 7);
            EXPECT_EQ(CopyFileData(from, to), 0);
            ::close(to);
            copied = ReadFileText(folder + "/to").substr(7);
        }
        ::close(from);
        EXPECT_EQ(copied, "the rest");
    }
    RemoveFolder(folder);
}

// A write into a pipe whose reader reads nothing waits for room only until it is stopped, from
// another thread, whether the descriptor is non-blocking (its own open file) or blocking (a
// stream shared with others): the pipe keeps the start of what was written, and the writer was
// told how much as it went. A regular file is written whole, a stop or none, and a reader that
// has gone is a failure. Should a write wait all the same, the pipe is drained after a while:
// the test fails rather than hangs.
TEST(WriteUnlessStopped, GivesUpAWaitForRoomOnceStopped) {
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    const std::string bytes(1 << 18, 'w');
    for (const bool blocking : {false, true}) {
        SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC | (blocking ? 0 : O_NONBLOCK)), 0);
        std::atomic<bool> stop{false};
        std::atomic<bool> drained{false};
        std::vector<std::size_t> told;  // the writer's, read once it has ended
        const WriteProgress progress = [&told](std::size_t taken) { told.push_back(taken); };
        auto written = std::async(std::launch::async, [&] {
            return WriteUnlessStopped(ends[1], bytes.data(), bytes.size(), stop, progress);
        });
        // The writer has filled the pipe and waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
        if (written.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            drained = true;
            char buffer[65536];
            while (written.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
                if (::read(ends[0], buffer, sizeof buffer) < 0) break;
        }
        EXPECT_EQ(written.get(), ECANCELED);
        EXPECT_FALSE(drained) << "the write waited for room after its stop";
        ::close(ends[1]);
        std::string held;
        char buffer[65536];
        for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            held.append(buffer, static_cast<std::size_t>(got));
        ::close(ends[0]);
        EXPECT_FALSE(held.empty());
        EXPECT_LT(held.size(), bytes.size());
        EXPECT_EQ(held, bytes.substr(0, held.size()));
        ASSERT_FALSE(told.empty());
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        EXPECT_EQ(told.back(), held.size());
    }

    const std::string folder = MakeTempFolder();
    const int file = ::open((folder + "/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    const std::atomic<bool> stopped{true};
    std::size_t toldOfFile = 0;
    EXPECT_EQ(WriteUnlessStopped(file, bytes.data(), bytes.size(), stopped,
                                 [&toldOfFile](std::size_t taken) { toldOfFile = taken; }),
              0);
    EXPECT_EQ(toldOfFile, bytes.size());
    ::close(file);
    EXPECT_EQ(ReadFileText(folder + "/file"), bytes);
    RemoveFolder(folder);

    int gone[2];
    ASSERT_EQ(::pipe2(gone, O_CLOEXEC), 0);
    ::close(gone[0]);
    EXPECT_EQ(WriteUnlessStopped(gone[1], bytes.data(), bytes.size(), stopped), EPIPE);
    ::close(gone[1]);
    std::signal(SIGPIPE, previous);
}

TEST(ReadAll, ReadsToTheEndAndReportsAFailure) {
    const std::string folder = MakeTempFolder();
    const std::string path = folder + "/mountinfo";
    std::string contents;
    for (int i = 0; contents.size() < 20000; ++i) contents += "line " + std::to_string(i) + "\n";
    std::ofstream(path) << contents;

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text = "before:";
    EXPECT_TRUE(ReadAll(fd, text));
    ::close(fd);
    EXPECT_EQ(text, "before:" + contents);

    const int writeOnly = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    errno = 0;
    EXPECT_FALSE(ReadAll(writeOnly, text));
    EXPECT_EQ(errno, EBADF);
    ::close(writeOnly);
    RemoveFolder(folder);
}

// A replacement skips its own sync only where the file system writes the data before the
// rename that puts it in place; anywhere else, or when unsure, it syncs.
TEST(ReplacementOrdering, OnlyExtJournalsWithDelayedAllocationGuardsWriteTheDataFirst) {
    struct Case {
        const char *Type;
        const char *Options;
        bool OrderedByTheFileSystem;
    };
    const Case cases[] = {
        {"ext4", "rw,relatime", true},         {"ext4", "rw,discard,errors=remount-ro", true},
        {"ext4", "rw,data=journal", true},     {"ext3", "rw,data=ordered", true},
        {"ext4", "rw,noauto_da_alloc", false}, {"ext4", "rw,data=writeback,relatime", false},
        {"ext3", "rw,data=writeback", false},  {"ext2", "rw", false},  // no journal
        {"xfs", "rw,attr2,inode64", false},    {"btrfs", "rw,space_cache=v2", false},
        {"nfs4", "rw,vers=4.2", false},        {"", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RenameOverWritesDataFirst(c.Type, c.Options), c.OrderedByTheFileSystem) << c.Type << " " << c.Options;
}

TEST(ReplacementOrdering, TheMountOfADeviceIsFoundInMountInfo) {
    const std::string mountInfo =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,errors=remount-ro\n"
        "40 27 8:17 / /mnt/backup\\040disk rw,noatime shared:7 master:2 - ext4 /dev/sdb1 rw,noauto_da_alloc\n"
        "41 27 8:33 /sub /srv rw - xfs /dev/sdc1 rw,attr2\n"
        "garbage line\n"
        "42 27 8:x / /bad rw - ext4 /dev/sdd rw\n";
    struct Case {
        unsigned Major;
        unsigned Minor;
        const char *Type;  // nullptr: not found
        const char *Options;
    };
    const Case cases[] = {
        {254, 0, "ext4", "rw,errors=remount-ro"},
        {8, 17, "ext4", "rw,noauto_da_alloc"},
        {8, 33, "xfs", "rw,attr2"},
        {0, 20, "proc", "rw"},
        {8, 1, nullptr, nullptr},
        {254, 1, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const auto found = FindMountedFileSystem(mountInfo, c.Major, c.Minor);
        if (c.Type == nullptr) {
            EXPECT_FALSE(found.has_value()) << c.Major << ":" << c.Minor;
            continue;
        }
        ASSERT_TRUE(found.has_value()) << c.Major << ":" << c.Minor;
        EXPECT_EQ(found->Type, c.Type);
        EXPECT_EQ(found->Options, c.Options);
    }
    EXPECT_FALSE(FindMountedFileSystem("", 254, 0).has_value());
    // The last line need not end with a newline.
    EXPECT_TRUE(FindMountedFileSystem("1 0 9:9 / / rw - ext4 /dev/x rw", 9, 9).has_value());
}

// A user is named as the system names it, read from the password file (a statically linked
// program cannot load the system's name services); a uid without a name is said as one.
TEST(UserName, NamesTheUserOrSaysTheUid) {
    for (const unsigned uid : {0u, static_cast<unsigned>(::geteuid()), 64124u}) {
        SCOPED_TRACE(uid);
        const passwd *entry = ::getpwuid(uid);
        EXPECT_EQ(UserName(uid), entry != nullptr ? std::string(entry->pw_name) : "uid " + std::to_string(uid));
    }
    EXPECT_EQ(UserName(0), "root");
}

}  // namespace
}  // namespace melvane::test
