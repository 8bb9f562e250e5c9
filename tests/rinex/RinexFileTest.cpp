/*
 * Tests RinexFile over a raw descriptor. Writes are held until Flush, then come out in order,
 * including one write longer than the buffer. SeekStart lets the start be rewritten in place, and
 * Truncate empties the file for a fresh start. The second test shows that Error() keeps the first
 * write failure and that later writes are refused until Attach clears it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "rinex/RinexFile.h"
#include "tests/support/Files.h"

using namespace melvane;

namespace {

TEST(RinexFile, BuffersThenWritesInOrderAndSeeksForTheHeader) {
    FILE *scratch = std::tmpfile();
    ASSERT_NE(scratch, nullptr);
    const int fd = ::fileno(scratch);
    RinexFile file(fd);
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        const std::string piece = "line " + std::to_string(i) + "\r\n";
        ASSERT_TRUE(file.Write(piece));
        expected += piece;
    }
    ASSERT_TRUE(file.Write(std::string(100000, 'b')));  // larger than the buffer
    expected += std::string(100000, 'b');
    ASSERT_TRUE(file.Flush());
    EXPECT_EQ(test::ReadDescriptor(fd), expected);

    ASSERT_TRUE(file.SeekStart());
    ASSERT_TRUE(file.Write("HEAD"));
    ASSERT_TRUE(file.Flush());
    // Writing after SeekStart overwrites only the first four bytes, and everything written earlier
    // stays after them.
    EXPECT_EQ(test::ReadDescriptor(fd), "HEAD" + expected.substr(4));

    ASSERT_TRUE(file.Truncate());
    ASSERT_TRUE(file.Write("again"));
    ASSERT_TRUE(file.Flush());
    EXPECT_EQ(test::ReadDescriptor(fd), "again");
    EXPECT_EQ(file.Error(), 0);
    std::fclose(scratch);
}

TEST(RinexFile, KeepsTheFirstFailure) {
    // /dev/full refuses every write with ENOSPC.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full on this machine";
    RinexFile file(fd);
    EXPECT_TRUE(file.Write("buffered"));  // not written yet
    EXPECT_FALSE(file.Flush());
    EXPECT_EQ(file.Error(), ENOSPC);
    EXPECT_FALSE(file.Write("more"));
    EXPECT_EQ(file.Error(), ENOSPC);
    // Attaching another descriptor, here -1, clears the kept error back to 0.
    file.Attach(-1);
    EXPECT_EQ(file.Error(), 0);
    ::close(fd);
}

}  // namespace
