#include "platform/DebugOutput.h"
#include "names/ShownText.h"

#include <cstdio>
#include <cstdlib>

namespace melvane {
namespace {
std::function<void(const std::string &)> &Hook() {
    static std::function<void(const std::string &)> hook;
    return hook;
}
}  // namespace

void OutputDebugString(const std::string &text) {
    if (Hook()) Hook()(text);
    static const bool enabled = std::getenv("MELVANE_DEBUG") != nullptr;
    // Texts that already end their line get no second line end.
    // Shown as every message is: a name or a line read from a file commands no terminal.
    if (enabled)
        std::fprintf(stderr, "%s%s", ShownLines(text).c_str(), !text.empty() && text.back() == '\n' ? "" : "\n");
}

void SetDebugOutputHook(std::function<void(const std::string &)> hook) { Hook() = std::move(hook); }

}  // namespace melvane
