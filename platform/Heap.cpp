#include "platform/Heap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#ifdef MELVANE_GLIBC_HEAP
#include <malloc.h>
#endif

namespace melvane {

bool HugePagesOnRequest(std::string_view enabled) {
    const std::size_t open = enabled.find('[');
    const std::size_t close = enabled.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return false;
    const std::string_view choice = enabled.substr(open + 1, close - open - 1);
    return choice == "always" || choice == "madvise";
}

namespace {

#ifdef MELVANE_GLIBC_HEAP
// Read into a buffer on the stack: nothing is taken from the heap before it is laid out. A
// process may be refused huge pages on its own (prctl, inherited from its parent).
bool SystemOffersHugePages() {
    if (::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) > 0) return false;
    const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    char text[128];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    return n > 0 && HugePagesOnRequest(std::string_view(text, static_cast<std::size_t>(n)));
}

// A limit on the address space below this leaves no room to spare for the skipped space.
bool AddressSpaceIsTight() {
    constexpr rlim_t enough = rlim_t{1} << 30;
    struct rlimit limit {};
    return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < enough;
}
#endif

}  // namespace

HugeHeapRange StartHeapOnHugePage() {
#ifdef MELVANE_GLIBC_HEAP
    if (::sysconf(_SC_PAGESIZE) != 4096 || !SystemOffersHugePages() || AddressSpaceIsTight()) return {};
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    constexpr int largeBlock = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, largeBlock);
    mallopt(M_TRIM_THRESHOLD, 2 * largeBlock);
    // The top of the heap, where the next small block is cut from: the break less the free
    // top chunk (keepcost).
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const struct mallinfo2 info = mallinfo2();
    if (end == static_cast<std::uintptr_t>(-1) || info.keepcost > end) return {};
    const std::uintptr_t top = end - info.keepcost;
    // The first boundary at or past the break: one within the free top chunk would be reached
    // by the skipping block without the heap growing, and the huge page would not lie in it.
    const std::uintptr_t begin = (end + huge - 1) & ~(huge - 1);
    // The heap grows past the huge page in the same step, so that the page lies wholly in it.
    constexpr int defaultPad = 128 << 10;
    mallopt(M_TOP_PAD, static_cast<int>(huge) + defaultPad);
    // A block up to the boundary, kept for good; only its header (two words, 16 bytes) is ever
    // written. Where the top is at the boundary already, nothing need be skipped.
    static void *volatile skipped = nullptr;
    const bool skip = begin - top > 64;
    if (skip) skipped = std::malloc(begin - top - 32);
    mallopt(M_TOP_PAD, defaultPad);
    const auto grown = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    if ((skip && skipped == nullptr) || grown < begin + huge) return {};
    if (::madvise(reinterpret_cast<void *>(begin), huge, MADV_HUGEPAGE) != 0) return {};
    return {begin, begin + huge};
#else
    return {};
#endif
}

}  // namespace melvane
