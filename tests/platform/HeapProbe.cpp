// Starts its heap on a huge page as melvane4 does, then reports where small blocks land and
// how the kernel sees the advised range (its lines of /proc/self/smaps).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/Heap.h"

int main() {
    const melvane::HugeHeapRange range = melvane::StartHeapOnHugePage();
    std::printf("%ju\n", static_cast<std::uintmax_t>(range.End - range.Begin));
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
