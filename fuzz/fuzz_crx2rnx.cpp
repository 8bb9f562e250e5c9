// Feeds corrupted and truncated compact files to the expander, with and without salvaging.
// Every run must end with an exit status, say why when it is not a clean success, and what
// a clean run writes must compress and restore to itself again.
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

Result Expand(const std::string &input, bool salvage) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream messages;
    Messages say(messages, "crx2rnx: fuzz");
    ExpanderOptions options;
    options.Salvage = salvage;
    const int status = Expander(in, out, say, options).Run();
    return {status, out.str(), messages.str()};
}

Result Compress(const std::string &input) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream messages;
    Messages say(messages, "rnx2crx: fuzz");
    CompressorOptions options;
    options.Program = "fuzz";
    const int status = Compressor(in, out, say, options).Run();
    return {status, out.str(), messages.str()};
}

void Check(const Result &result) {
    if (result.Status != ExitSuccess && result.Status != ExitError && result.Status != ExitWarning) std::abort();
    // Only a clean success is silent.
    if ((result.Status == ExitSuccess) != result.Messages.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string input(reinterpret_cast<const char *>(data), size);
    for (const bool salvage : {false, true}) {
        const Result restored = Expand(input, salvage);
        Check(restored);
        if (restored.Status != ExitSuccess) continue;
        const Result compact = Compress(restored.Text);
        Check(compact);
        if (compact.Status != ExitSuccess) continue;
        const Result again = Expand(compact.Text, false);
        if (again.Status != ExitSuccess || again.Text != restored.Text) std::abort();
    }
    return 0;
}
