// The window runs in a program of its own, melvane4-window, installed beside melvane4, so
// that a console run neither loads nor relocates the window's libraries. melvane4 hands a
// window start over to it with the same arguments.
#pragma once

#include <string>

#include "app/Console.h"

namespace melvane {

inline constexpr const char *WindowProgramName = "melvane4-window";

// True when a window can be shown: a Qt platform is named, or an X11 or Wayland display.
bool DisplayAvailable();

// The status of a window start that cannot show the window.
inline constexpr int NoWindowExitCode = 1;

inline constexpr const char *NoDisplayText =
    "The window needs a display (DISPLAY or WAYLAND_DISPLAY); use -batch to convert or -h for help.\n";

// The line that says why the window program could not be started.
std::string WindowProgramMissingText(const std::string &path, int error);

// Replaces this process with the window program of folder, argv[1...] passed on as they are.
// Returns only when that cannot be done, with the exit status after saying why on the
// console: no display, or a window program that is missing or cannot be run.
int StartWindowProgram(const std::string &folder, char **argv, Console &console);

}  // namespace melvane
