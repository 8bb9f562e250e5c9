// The heap of a short run. A small conversion touches a few hundred kilobytes of heap, a page
// at a time, and where the first touch of a page is dear (a virtual machine that traps each
// fault) those pages cost more than the work done in them.
#pragma once

#include <cstdint>

namespace melvane {

// Where StartHeapOnHugePage put the huge page; empty when it did not.
struct HugeHeapRange {
    std::uintptr_t Begin = 0;
    std::uintptr_t End = 0;
};

// Lets the next two megabytes of the main heap come as one huge page where the system offers
// transparent huge pages on request: the heap's end is moved to a huge-page boundary (the
// space skipped is never touched, so it costs address space only) and the two megabytes that
// follow are advised as huge. It also sets the allocator's large-block threshold to where the
// allocator's own adjustment takes it after the first large block (32 MB, trimming at 64 MB),
// as changing any of these settings switches that adjustment off. To be called first in main,
// before any thread starts. Where huge pages are off it costs only the skipped address space;
// where pages are not 4 KB it only sets the thresholds.
HugeHeapRange StartHeapOnHugePage();

}  // namespace melvane
