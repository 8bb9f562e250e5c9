/*
 * Tests CircularBuffer, a byte ring that Write fills, Consume drops from the front, and At, Peek
 * and Contiguous read without removing anything. Most tests mirror each call on a std::deque and
 * compare the two with ExpectContent, so a difference shows up at its index. Other tests pin the
 * growth rule (a full write makes capacity the bytes needed plus 512) and the exceptions for
 * out-of-range reads. One test checks a write larger than the address space. It expects
 * std::bad_alloc, or, in a child process with the out-of-memory exit installed, status 6 with the
 * scratch file removed.
 */
#include "pipeline/Circbuffer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/SignalCleanup.h"
#include "tests/support/Files.h"
#include "tests/support/Processes.h"

namespace melvane {
namespace {

// The cast makes the count wrap at 256: first 250 with n 10 gives 250..255, then 0..3, so any
// length stays distinct across a wrap.
std::vector<std::uint8_t> Sequence(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
    return v;
}

// Peek gets three bytes more than Count, pre-filled with 0xEE; they must stay 0xEE, which proves
// Peek copies at most Count bytes.
void ExpectContent(const CircularBuffer &ring, const std::deque<std::uint8_t> &model) {
    ASSERT_EQ(ring.GetCount(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(ring.At(i), model[i]) << "index " << i;
    std::vector<std::uint8_t> peeked(model.size() + 3, 0xEE);
    ring.Peek(peeked.data(), peeked.size());
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(peeked[i], model[i]) << "peek " << i;
    for (std::size_t i = model.size(); i < peeked.size(); ++i) ASSERT_EQ(peeked[i], 0xEE) << "peek wrote past Count";
}

TEST(Circbuffer, FirstWriteGrowsToWhatIsNeededPlus512) {
    CircularBuffer ring;
    EXPECT_EQ(ring.GetCapacity(), 0u);
    const auto block = Sequence(10240, 0);
    EXPECT_EQ(ring.Write(block.data(), block.size()), 10240u);
    // 10240 needed plus 512 gives 10752.
    EXPECT_EQ(ring.GetCapacity(), 10752u);
    EXPECT_EQ(ring.GetCount(), 10240u);
}

TEST(Circbuffer, WrappedContentKeepsArrivalOrderAndGrowthLinearisesIt) {
    CircularBuffer ring;
    std::deque<std::uint8_t> model;
    auto write = [&](const std::vector<std::uint8_t> &v) {
        ring.Write(v.data(), v.size());
        model.insert(model.end(), v.begin(), v.end());
    };
    // 600 plus 512 gives capacity 1112.
    write(Sequence(600, 0));  // capacity 1112
    ring.Consume(500);
    model.erase(model.begin(), model.begin() + 500);
    // The read position sits at 500 and the write position at 600, so 512 bytes fit before the
    // storage end and the other 388 wrap to offset 0; 1000 held still fits in 1112.
    write(Sequence(900, 100));  // 1000 bytes held, the last ones wrapped to the start
    EXPECT_EQ(ring.GetCapacity(), 1112u);
    ExpectContent(ring, model);
    // 1500 exceeds 1112, so capacity becomes 1500 plus 512, that is 2012, and the content must
    // keep its order across the old wrap.
    write(Sequence(500, 7));  // 1500 bytes: grows to 2012
    EXPECT_EQ(ring.GetCapacity(), 2012u);
    ExpectContent(ring, model);
}

TEST(Circbuffer, PeekAndConsumeAreBoundedByCount) {
    CircularBuffer ring;
    std::uint8_t out[4] = {9, 9, 9, 9};
    // On an empty ring, Peek leaves the buffer as it was and Consume does nothing.
    ring.Peek(out, 4);
    ring.Consume(4);
    EXPECT_EQ(out[0], 9);
    EXPECT_EQ(ring.GetCount(), 0u);

    const auto v = Sequence(3, 1);
    ring.Write(v.data(), v.size());
    ring.Peek(out, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{1, 2, 3, 9}));
    // Consume clamps to Count: 100 against 3 held empties the ring, and the next write starts
    // reading at its first byte.
    ring.Consume(100);
    EXPECT_EQ(ring.GetCount(), 0u);
    ring.Write(v.data(), v.size());
    EXPECT_EQ(ring.At(0), 1);
}

TEST(Circbuffer, IndexOutsideTheContentThrows) {
    CircularBuffer ring;
    EXPECT_THROW(ring.At(0), std::out_of_range);
    const auto v = Sequence(5, 0);
    ring.Write(v.data(), v.size());
    EXPECT_EQ(ring.At(4), 4);
    try {
        ring.At(5);
        FAIL() << "no exception";
    } catch (const std::out_of_range &e) {
        EXPECT_STREQ(e.what(), "CircularBuffer: Attempt to index out of bounds");
    }
}

// Growth beyond the address space is the memory running out, as a failed allocation is: a
// program's way out for it (its line, status 6, its files gone) where one is installed, else
// std::bad_alloc, never an error of the run's own (status 5). The size check comes before any
// byte is read, so the short source is never touched.
TEST(Circbuffer, GrowthBeyondTheAddressSpaceIsTheMemoryRunningOut) {
    const auto v = Sequence(5, 0);
    // The size check runs before any byte is read, so the 5-byte source is never touched. After
    // the failure the ring still holds its 5 bytes.
    const std::size_t beyond = static_cast<std::size_t>(-1) - 100;
    {
        CircularBuffer ring;
        ring.Write(v.data(), v.size());
        EXPECT_THROW(ring.Write(v.data(), beyond), std::bad_alloc);
        EXPECT_EQ(ring.GetCount(), 5u);
        EXPECT_EQ(ring.At(4), 4);
    }
    std::string folder = (std::filesystem::temp_directory_path() / "melvane-ring-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::string said = folder + "/said", scratch = folder + "/scratch";
    std::ofstream(scratch) << "scratch";
    // Exit 90 means stderr could not be redirected, 91 means an exception escaped, and 92 means
    // the write returned. Only the installed exit yields 6.
    const int ended = test::InChild([&] {
        const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(90);
        InstallOutOfMemoryExit("Out of memory: the run stopped\n", 6);
        RegisterRemoveOnSignal(scratch);
        CircularBuffer ring;
        ring.Write(v.data(), v.size());
        try {
            ring.Write(v.data(), beyond);
        } catch (...) {
            ::_exit(91);
        }
        ::_exit(92);
    });
    EXPECT_EQ(ended, 6);
    EXPECT_EQ(test::ReadFileText(said), "Out of memory: the run stopped\n");
    EXPECT_FALSE(std::filesystem::exists(scratch));
    std::filesystem::remove_all(folder);
}

// Random writes, reads and drops against a plain deque.
TEST(Circbuffer, MatchesAModelUnderRandomUse) {
    std::mt19937 rng(12345);
    CircularBuffer ring;
    std::deque<std::uint8_t> model;
    for (int step = 0; step < 3000; ++step) {
        // The seed is fixed so any failing step can be replayed.
        const auto op = rng() % 3;
        if (op == 0) {
            auto v = Sequence(rng() % 700, static_cast<std::uint8_t>(rng()));
            ASSERT_EQ(ring.Write(v.data(), v.size()), v.size());
            model.insert(model.end(), v.begin(), v.end());
        } else if (op == 1) {
            const std::size_t n = rng() % 800;
            ring.Consume(n);
            // The model clamps the count itself, because erasing past a deque's end is undefined,
            // whereas the ring is expected to clamp on its own.
            model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(std::min(n, model.size())));
        } else {
            ASSERT_NO_FATAL_FAILURE(ExpectContent(ring, model)) << "step " << step;
        }
        ASSERT_GE(ring.GetCapacity(), ring.GetCount());
    }
}

}  // namespace
}  // namespace melvane

namespace melvane {
namespace {

// Pieces of a wrapped ring, for every start and length, equal the bytes At() gives.
TEST(Circbuffer, ContiguousPiecesMatchTheBytesAcrossTheWrap) {
    CircularBuffer ring;
    const auto first = Sequence(10240, 0);
    ring.Write(first.data(), first.size());
    // Capacity is 10752, so 752 bytes lie before the storage end. 512 of the 600 new bytes fill
    // it, 88 wrap to offset 0, and no growth occurs.
    ring.Consume(10000);  // the read position now sits near the end of the storage
    const auto more = Sequence(600, 100);
    ring.Write(more.data(), more.size());
    const std::size_t count = ring.GetCount();
    ASSERT_EQ(count, 840u);
    for (std::size_t i = 0; i <= count; i += 7) {
        // i runs up to 840 itself, so an empty piece at the very end must be accepted.
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{239}, std::size_t{240}, count - i}) {
            if (i + n > count) continue;
            const auto pieces = ring.Contiguous(i, n);
            ASSERT_EQ(pieces.First.size() + pieces.Second.size(), n);
            std::size_t k = i;
            for (std::uint8_t b : pieces.First) ASSERT_EQ(b, ring.At(k++));
            for (std::uint8_t b : pieces.Second) ASSERT_EQ(b, ring.At(k++));
        }
    }
    // A range ending one past Count throws, and so does a start past Count even with length 0.
    EXPECT_THROW(ring.Contiguous(count - 1, 2), std::out_of_range);
    EXPECT_THROW(ring.Contiguous(count + 1, 0), std::out_of_range);
}

}  // namespace
}  // namespace melvane
