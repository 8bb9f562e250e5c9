// Diagnostics that the system sends to a debugger; on Linux they go to stderr when
// MELVANE_DEBUG is set, and to a test hook when one is installed.
#pragma once

#include <functional>
#include <string>

namespace melvane {

void OutputDebugString(const std::string &text);

// Tests capture the diagnostics through this hook; pass an empty function to remove it.
void SetDebugOutputHook(std::function<void(const std::string &)> hook);

}  // namespace melvane
