// Feeds damaged RINEX observation files to the compressor, with and without salvaging. Every
// run must end with an exit status and say why when it is not a clean success; what it
// writes must restore, and the restored file must compress to the same compact file.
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
        CompressorOptions options = FuzzCompressor();
        options.Salvage = salvage;
        const TextResult compact = CompressText(input, options);
        CheckStatus(compact);
        if (compact.Status == ExitError) continue;
        // What the compressor accepted, the expander restores, and that compresses the same
        // (after dropped epochs the compact file has extra full epochs: it restores the same).
        const TextResult restored = ExpandText(compact.Text, ExpanderOptions{});
        if (restored.Status != ExitSuccess) std::abort();
        const TextResult again = CompressText(restored.Text, FuzzCompressor());
        if (again.Status != ExitSuccess) std::abort();
        if (compact.Status == ExitSuccess ? again.Text != compact.Text
                                          : ExpandText(again.Text, ExpanderOptions{}).Text != restored.Text)
            std::abort();
    }
    return 0;
}
