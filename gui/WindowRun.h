// The window program's start and run: Qt's application before anything of the start is said,
// the views over the program's forms, the command line at the first idle moment, and Qt's
// event loop until the window closes.
#pragma once

#include "app/Console.h"
#include "app/Forms.h"
#include "app/WindowStart.h"

namespace melvane::gui {

// melvane4-window's main: console switches run as they do in melvane4; a start without one is
// refused where no display can show the window, and else says what its start says (the data
// folder, the tables) in message boxes before the window shows, a start refused there ending
// after its boxes without it. Returns the process's exit status.
int RunWindowProgram(int argc, char **argv);

// The window over the program's forms in the running Qt application, until it closes; the
// command line runs at the first idle moment, and what it refuses is shown in a message box
// as well as on the console. Returns the process's exit status.
int RunWindow(ApplicationForms &forms, Console &console);

}  // namespace melvane::gui
