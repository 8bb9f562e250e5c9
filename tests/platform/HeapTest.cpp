#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace

TEST(HugeHeap, SmallBlocksAfterTheStartLieInTheAdvisedHugePage) {
    if (OwnAllocator) GTEST_SKIP() << "the sanitizer's allocator does not use the heap's break";
    if (sysconf(_SC_PAGESIZE) != 4096) GTEST_SKIP() << "pages are not 4 KB here";
    const std::string folder = melvane::test::MakeTempFolder();
    const melvane::test::ProgramRun run = melvane::test::RunProgram(HEAP_PROBE_BINARY, {}, folder, folder, 1);
    melvane::test::RemoveFolder(folder);
    ASSERT_EQ(run.Status, 0) << run;
    const std::string &text = run.Out;
    ASSERT_EQ(text.substr(0, text.find('\n')), std::to_string(2 << 20)) << text;
    EXPECT_EQ(text.find("outside"), std::string::npos) << text;
    // The range is a mapping of its own, advised as huge ("hg").
    EXPECT_NE(text.find(" hg"), std::string::npos) << text;
}
