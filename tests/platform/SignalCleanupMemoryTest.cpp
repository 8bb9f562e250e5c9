// Memory that runs out while a file removed on a signal is made: at whichever allocation of the
// making it runs out, the process ends as for the memory and leaves no such file behind, or the
// file is made and registered (a signal then removes it). Its own program: every allocation goes
// through a replaced operator new that fails, as the system would, once a count of them is spent.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>

#include "platform/SignalCleanup.h"
#include "tests/support/Processes.h"

namespace {

// How many allocations may still be had; negative: any number.
std::atomic<long> AllocationsLeft{-1};

}  // namespace

void *operator new(std::size_t size) {
    for (;;) {
        if (AllocationsLeft.load() != 0) {
            if (AllocationsLeft.load() > 0) --AllocationsLeft;
            if (void *p = std::malloc(size != 0 ? size : 1)) return p;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}
// Not inlined: g++ would then take the replaced new's pointer for one that free must not see.
[[gnu::noinline]] void operator delete(void *p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace melvane {
namespace {

namespace fs = std::filesystem;

TEST(SignalCleanupMemory, AFileMadeAsTheMemoryRunsOutIsRegisteredOrNotMade) {
    std::string folder = (fs::temp_directory_path() / "melvane-memory-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    struct Case {
        const char *Name;
        std::function<int()> Make;
    } cases[] = {
        {"a file of a given name",
         [&] { return CreateFileRemovedOnSignal(folder + "/made", O_RDWR | O_CLOEXEC, 0600); }},
        {"a file of a unique name",
         [&] {
             std::string path;
             return CreateUniqueFileRemovedOnSignal(folder, "scratch-", ".bin", path);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        bool made = false;
        // The allocations the making may have: one more each round, until it needs no more.
        for (long allowed = 0; allowed < 100 && !made; ++allowed) {
            SCOPED_TRACE(allowed);
            const int ended = test::InChild([&] {
                InstallSignalCleanup();
                InstallOutOfMemoryExit("", 6);
                AllocationsLeft = allowed;
                const int fd = c.Make();
                AllocationsLeft = -1;
                if (fd < 0) ::_exit(90);
                ::raise(SIGTERM);
            });
            made = ended == 128 + SIGTERM;
            EXPECT_TRUE(made || ended == 6) << ended;
            EXPECT_TRUE(fs::is_empty(folder)) << fs::directory_iterator(folder)->path();
            for (const auto &left : fs::directory_iterator(folder)) fs::remove(left.path());
        }
        EXPECT_TRUE(made) << "never made with memory enough";
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace melvane
