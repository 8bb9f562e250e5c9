// The heap of a short run. A small conversion touches a few hundred kilobytes of heap, a page
// at a time, and where the first touch of a page is dear (a virtual machine that traps each
// fault) those pages cost more than the work done in them.
#pragma once

#include <cstdint>
#include <string_view>

// The set-up knows how glibc lays out its heap, from 2.33 on (mallinfo2); it does nothing with
// any other allocator.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#define MELVANE_GLIBC_HEAP 1
#endif

namespace melvane {

// Where StartHeapOnHugePage put the huge page; empty when it did not.
struct HugeHeapRange {
    std::uintptr_t Begin = 0;
    std::uintptr_t End = 0;
};

// Lets the next two megabytes of the main heap come as one huge page where the system offers
// transparent huge pages on request: the heap's end is moved to a huge-page boundary (the
// space skipped is never touched, so it costs address space only) and the two megabytes that
// follow are advised as huge. Changing the top pad for that switches off the allocator's own
// moving of its large-block threshold (to the size of each large block freed, up to 32 MB,
// trimming at twice that), so the threshold is set where that moving stops: 32 MB, trimming
// at 64 MB. To be called first in main, before any thread starts.
//
// It relies on how glibc lays out its heap (the top chunk, its header, the top pad), and so
// does something only with glibc 2.33 or later (mallinfo2); elsewhere it does nothing. It does
// nothing either where transparent huge pages are off ("never") or refused to the process,
// where the address space is limited below a gigabyte (the boundary skipped may take up to
// 4 MB of it), or where pages are not 4 KB.
HugeHeapRange StartHeapOnHugePage();

// Whether the text of /sys/kernel/mm/transparent_hugepage/enabled lets a program ask for huge
// pages: its choice, in brackets, is "always" or "madvise".
bool HugePagesOnRequest(std::string_view enabled);

}  // namespace melvane
