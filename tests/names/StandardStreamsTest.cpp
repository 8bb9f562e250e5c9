#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "names/StandardStreams.h"

namespace melvane {
namespace {

bool NonBlocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Writes into fd until it takes no more; whether the last write failed at once with EAGAIN. A
// blocking fd would wait on its reader: it fails at once.
bool FillsUpWithoutWaiting(int fd) {
    if (!NonBlocking(fd)) return false;
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 4096; ++i)
        if (::write(fd, chunk.data(), chunk.size()) < 0) return errno == EAGAIN;
    return false;
}

// A stream given to the program as a shell gives it: an open file that waits (blocking), held at
// Shared by the one who started the program too, and at Fd by the program; Reader reads nothing.
struct GivenStream {
    int Fd = -1;
    int Shared = -1;
    int Reader = -1;
    void Close() {
        for (int *fd : {&Fd, &Shared, &Reader})
            if (*fd >= 0) ::close(*fd);
        Fd = Shared = Reader = -1;
    }
};

// A pipe, a FIFO or a terminal at a program's standard output or error is put on an open file of
// the program's own that never waits: its writes fail at once (EAGAIN) where the reader holds the
// stream full, while the open file it was given stays as it was for whoever shares it, and the
// stream is the same one.
TEST(StandardStreams, AStreamThatCanWaitIsOpenedAgainAsOneThatNeverWaits) {
    const std::string folder = std::filesystem::temp_directory_path() / ("streams-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    struct Case {
        const char *Name;
        std::function<bool(GivenStream &)> Make;
    } cases[] = {
        {"a pipe",
         [](GivenStream &s) {
             int ends[2];
             if (::pipe(ends) != 0) return false;
             s.Reader = ends[0];
             s.Shared = ends[1];
             return true;
         }},
        {"a FIFO",
         [&folder](GivenStream &s) {
             const std::string fifo = folder + "/fifo";
             if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
             s.Reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
             s.Shared = ::open(fifo.c_str(), O_WRONLY);
             return s.Reader >= 0 && s.Shared >= 0;
         }},
        {"a terminal",
         [](GivenStream &s) {
             s.Reader = ::posix_openpt(O_RDWR | O_NOCTTY);
             if (s.Reader < 0 || ::grantpt(s.Reader) != 0 || ::unlockpt(s.Reader) != 0) return false;
             const char *name = ::ptsname(s.Reader);
             s.Shared = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY);
             return s.Shared >= 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        GivenStream stream;
        ASSERT_TRUE(c.Make(stream));
        stream.Fd = ::dup(stream.Shared);
        ASSERT_GE(stream.Fd, 0);
        struct stat given {};
        ASSERT_EQ(::fstat(stream.Fd, &given), 0);
        ASSERT_FALSE(NonBlocking(stream.Fd));

        EXPECT_TRUE(OwnStreamNeverWaits(stream.Fd));
        struct stat own {};
        ASSERT_EQ(::fstat(stream.Fd, &own), 0);
        EXPECT_EQ(own.st_ino, given.st_ino);
        EXPECT_EQ(own.st_rdev, given.st_rdev);
        EXPECT_TRUE(NonBlocking(stream.Fd));
        EXPECT_FALSE(NonBlocking(stream.Shared));
        EXPECT_TRUE(FillsUpWithoutWaiting(stream.Fd));
        stream.Close();
    }
    std::filesystem::remove_all(folder);
}

// A regular file keeps the open file it was given (its offset shared with whoever started the
// program), /dev/null held where a stream was closed keeps refusing writes, a socket cannot be
// opened again, and a closed descriptor stays closed.
TEST(StandardStreams, WhatNeverWaitsOrCannotBeOpenedAgainStaysAsItIs) {
    // Regular file: written at the shared offset.
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int shared = ::fileno(file);
    const int fd = ::dup(shared);
    EXPECT_FALSE(OwnStreamNeverWaits(fd));
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    EXPECT_EQ(::lseek(shared, 0, SEEK_CUR), 3);
    ::close(fd);
    std::fclose(file);

    // /dev/null held for reading in place of a closed standard output.
    const int null = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    EXPECT_FALSE(OwnStreamNeverWaits(null));
    EXPECT_EQ(::write(null, "a", 1), -1);
    EXPECT_EQ(errno, EBADF);
    ::close(null);

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_FALSE(OwnStreamNeverWaits(pair[0]));
    EXPECT_FALSE(NonBlocking(pair[0]));
    ASSERT_EQ(::write(pair[0], "a", 1), 1);
    char got = 0;
    EXPECT_EQ(::read(pair[1], &got, 1), 1);
    ::close(pair[0]);
    ::close(pair[1]);

    const int closed = ::dup(STDIN_FILENO);
    ASSERT_GE(closed, 0);
    ::close(closed);
    EXPECT_FALSE(OwnStreamNeverWaits(closed));
    EXPECT_EQ(::fcntl(closed, F_GETFD), -1);
}

}  // namespace
}  // namespace melvane
