#include "platform/Heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/ProgramRun.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool OwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool OwnAllocator = true;
#else
constexpr bool OwnAllocator = false;
#endif
#else
constexpr bool OwnAllocator = false;
#endif

#ifdef MELVANE_GLIBC_HEAP
constexpr bool GlibcHeap = true;
#else
constexpr bool GlibcHeap = false;
#endif

std::string HugePagesSetting() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The probe's run with its argument, if any.
melvane::test::ProgramRun Probe(const std::vector<std::string> &args) {
    const std::string folder = melvane::test::MakeTempFolder();
    melvane::test::ProgramRun run = melvane::test::RunProgram(HEAP_PROBE_BINARY, args, folder, folder, 1);
    melvane::test::RemoveFolder(folder);
    return run;
}

// The number of a field ("AnonHugePages:      2048 kB") in the probe's smaps lines; -1 when absent.
long Field(const std::string &text, const std::string &name) {
    const std::size_t at = text.find("\n" + name + ":");
    if (at == std::string::npos) return -1;
    return std::stol(text.substr(at + name.size() + 2));
}

}  // namespace

TEST(HugeHeap, HugePagesAreAskedForOnlyWhereTheSystemOffersThem) {
    const struct {
        const char *Enabled;
        bool Offered;
    } cases[] = {
        {"[always] madvise never\n", true},
        {"always [madvise] never\n", true},
        {"always madvise [never]\n", false},
        {"never\n", false},
        {"", false},
        {"always [madvise", false},
    };
    for (const auto &c : cases) EXPECT_EQ(melvane::HugePagesOnRequest(c.Enabled), c.Offered) << c.Enabled;
}

// The effect, not only the set-up: small blocks lie in the advised range, and where the
// kernel may back it with a huge page it does; also when a boundary lay within the heap's free
// top chunk at the start.
TEST(HugeHeap, SmallBlocksAfterTheStartLieInAHugePage) {
    if (OwnAllocator) GTEST_SKIP() << "the sanitizer's allocator does not use the heap's break";
    if (!GlibcHeap) GTEST_SKIP() << "the set-up is glibc's (2.33 or later) only";
    if (sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "pages are not 4 KB here";
    const std::string setting = HugePagesSetting();
    if (!melvane::HugePagesOnRequest(setting))
        GTEST_SKIP() << "transparent huge pages are not offered here: " << (setting.empty() ? "(no setting)" : setting);
    for (const std::vector<std::string> &layout : {std::vector<std::string>{}, {"boundary-in-top"}}) {
        const std::string what = layout.empty() ? "a fresh heap" : layout[0];
        const melvane::test::ProgramRun run = Probe(layout);
        ASSERT_EQ(run.Status, 0) << what << ": " << run;
        const std::string &text = run.Out;
        ASSERT_EQ(text.substr(0, text.find('\n')), std::to_string(2 << 20)) << what << ": " << text;
        EXPECT_EQ(text.find("outside"), std::string::npos) << what << ": " << text;
        // The range is a mapping of its own, advised as huge ("hg").
        EXPECT_NE(text.find(" hg"), std::string::npos) << what << ": " << text;
        if (Field(text, "THPeligible") == 0)
            GTEST_SKIP() << "the kernel gives this process no huge page for the range (THPeligible 0)";
        EXPECT_GT(Field(text, "AnonHugePages"), 0) << what << ": the range is not backed by a huge page:\n" << text;
    }
}

// Where the process may not have huge pages, or has little address space, the heap is left
// as the allocator lays it out.
TEST(HugeHeap, NothingIsSetUpWhereItCannotPay) {
    if (OwnAllocator) GTEST_SKIP() << "the sanitizer's allocator does not use the heap's break";
    for (const char *narrowed : {"tight", "refused"}) {
        const melvane::test::ProgramRun run = Probe({narrowed});
        ASSERT_EQ(run.Status, 0) << narrowed << ": " << run;
        EXPECT_EQ(run.Out, "0\n") << narrowed;
    }
}
