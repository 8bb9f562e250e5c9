// Counts every allocation of the test program whose one source file includes this: the global
// allocation functions are replaced by ones that count and then allocate as usual.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace melvane::test {
inline std::atomic<std::size_t> Allocations{0};
inline std::atomic<std::size_t> AllocatedBytes{0};
}  // namespace melvane::test

void *operator new(std::size_t size) {
    ++melvane::test::Allocations;
    melvane::test::AllocatedBytes += size;
    if (void *p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
// Not inlined: g++ would then take the replaced new's pointer for one that free must not see.
[[gnu::noinline]] void operator delete(void *p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept { std::free(p); }
