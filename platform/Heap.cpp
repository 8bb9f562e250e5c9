#include "platform/Heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace melvane {

HugeHeapRange StartHeapOnHugePage() {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    constexpr int largeBlock = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, largeBlock);
    mallopt(M_TRIM_THRESHOLD, 2 * largeBlock);
    if (::sysconf(_SC_PAGESIZE) != 4096) return {};
    // The top of the heap, where the next small block is cut from.
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const struct mallinfo2 info = mallinfo2();
    if (end == static_cast<std::uintptr_t>(-1) || info.keepcost > end) return {};
    const std::uintptr_t top = end - info.keepcost;
    const std::uintptr_t begin = (top + huge - 1) & ~(huge - 1);
    // The heap grows past the huge page in the same step, so that the page lies wholly in it.
    constexpr int defaultPad = 128 << 10;
    mallopt(M_TOP_PAD, static_cast<int>(huge) + defaultPad);
    // A block up to the boundary, kept for good; only its header is ever written. Where the top
    // is at the boundary already, nothing need be skipped.
    static void *volatile skipped = nullptr;
    const bool skip = begin - top > 64;
    if (skip) skipped = std::malloc(begin - top - 32);
    mallopt(M_TOP_PAD, defaultPad);
    const auto grown = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    if ((skip && skipped == nullptr) || grown < begin + huge) return {};
    if (::madvise(reinterpret_cast<void *>(begin), huge, MADV_HUGEPAGE) != 0) return {};
    return {begin, begin + huge};
}

}  // namespace melvane
