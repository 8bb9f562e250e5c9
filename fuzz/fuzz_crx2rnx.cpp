// Feeds corrupted and truncated compact files to the expander, with and without salvaging.
// Every run must end with an exit status, say why when it is not a clean success, and what
// a clean run writes must compress and restore to itself again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CrinexFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace melvane::crinex;
    if (size > (1u << 20)) return 0;
    const std::string input(reinterpret_cast<const char *>(data), size);
    for (const bool salvage : {false, true}) {
        ExpanderOptions options;
        options.Salvage = salvage;
        const TextResult restored = ExpandText(input, options);
        CheckStatus(restored);
        if (restored.Status != ExitSuccess) continue;
        const TextResult compact = CompressText(restored.Text, FuzzCompressor());
        CheckStatus(compact);
        if (compact.Status != ExitSuccess) continue;
        const TextResult again = ExpandText(compact.Text, ExpanderOptions{});
        if (again.Status != ExitSuccess || again.Text != restored.Text) std::abort();
    }
    return 0;
}
