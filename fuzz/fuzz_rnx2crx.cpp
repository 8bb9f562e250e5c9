// Feeds damaged RINEX observation files to the compressor, with and without salvaging. Every
// run must end with an exit status and say why when it is not a clean success; what it
// writes must restore, and the restored file must compress to the same compact file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "crinex/Compressor.h"
#include "crinex/Expander.h"
#include "crinex/Messages.h"

namespace {

using namespace melvane::crinex;

struct Result {
    int Status;
    std::string Text;
    std::string Messages;
};

Result Compress(const std::string &input, bool salvage) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream messages;
    Messages say(messages, "rnx2crx: fuzz");
    CompressorOptions options;
    options.Program = "fuzz";
    options.Salvage = salvage;
    const int status = Compressor(in, out, say, options).Run();
    return {status, out.str(), messages.str()};
}

Result Expand(const std::string &input) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream messages;
    Messages say(messages, "crx2rnx: fuzz");
    const int status = Expander(in, out, say, ExpanderOptions{}).Run();
    return {status, out.str(), messages.str()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string input(reinterpret_cast<const char *>(data), size);
    for (const bool salvage : {false, true}) {
        const Result compact = Compress(input, salvage);
        if (compact.Status != ExitSuccess && compact.Status != ExitError && compact.Status != ExitWarning) std::abort();
        if ((compact.Status == ExitSuccess) != compact.Messages.empty()) std::abort();
        if (compact.Status == ExitError) continue;
        // What the compressor accepted, the expander restores, and that compresses the same
        // (after dropped epochs the compact file has extra full epochs: it restores the same).
        const Result restored = Expand(compact.Text);
        if (restored.Status != ExitSuccess) std::abort();
        const Result again = Compress(restored.Text, false);
        if (again.Status != ExitSuccess) std::abort();
        if (compact.Status == ExitSuccess ? again.Text != compact.Text : Expand(again.Text).Text != restored.Text)
            std::abort();
    }
    return 0;
}
