// Starts its heap on a huge page as melvane4 does, then reports where small blocks land and
// how the kernel sees the advised range (its lines of /proc/self/smaps). Its argument, if any,
// first narrows what the process may have: "tight" limits its address space to 256 MB,
// "refused" refuses it huge pages; or lays the heap out so that a huge-page boundary lies
// within its free top chunk ("boundary-in-top"), as an early allocation may leave it.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/Heap.h"

#ifdef MELVANE_GLIBC_HEAP
#include <malloc.h>
#endif

namespace {

// Takes small blocks until the next 2 MB boundary above the heap's top lies below its break.
bool BoundaryInTop() {
#ifndef MELVANE_GLIBC_HEAP
    return false;
#else
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    for (int i = 0; i < 8192; ++i) {
        const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
        const std::uintptr_t top = end - mallinfo2().keepcost;
        if (((top + huge - 1) & ~(huge - 1)) < end && end - top > 4096) return true;
        static_cast<volatile char *>(std::malloc(16 << 10))[0] = 1;
    }
    return false;
#endif
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "tight") == 0) {
        const rlimit limit{rlim_t{256} << 20, rlim_t{256} << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    } else if (argc > 1 && std::strcmp(argv[1], "refused") == 0) {
        if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) return 2;
    } else if (argc > 1 && std::strcmp(argv[1], "boundary-in-top") == 0) {
        if (!BoundaryInTop()) return 3;
    }
    const melvane::HugeHeapRange range = melvane::StartHeapOnHugePage();
    std::printf("%ju\n", static_cast<std::uintmax_t>(range.End - range.Begin));
    if (range.End == range.Begin) return 0;
    for (std::size_t i = 0; i < 100; ++i) {
        auto *block = static_cast<volatile char *>(std::malloc(200 + 40 * i));
        block[0] = 1;
        const auto at = reinterpret_cast<std::uintptr_t>(block);
        if (at < range.Begin || at >= range.End) std::printf("outside %zu\n", i);
    }
    std::ifstream in("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        const auto dash = line.find('-');
        if (dash != std::string::npos && dash < 17 && line.find(' ') > dash)
            inside = std::stoull(line.substr(0, dash), nullptr, 16) == range.Begin;
        if (inside) std::printf("%s\n", line.c_str());
    }
    return 0;
}
