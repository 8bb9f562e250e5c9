// The window run of melvane4: Qt's application, the views over the program's forms, the
// command line at the first idle moment, and Qt's event loop until the window closes.
#pragma once

#include "app/Console.h"
#include "app/Forms.h"
#include "app/WindowStart.h"

namespace melvane::gui {

// Qt's application and the window over the program's forms; a start that cannot reach a
// display was refused before (WindowStartRefusal). Returns the process's exit status.
int RunMainWindow(int &argc, char **argv, ApplicationForms &forms, Console &console);

// The window over the program's forms in the running Qt application, until it closes; the
// command line runs at the first idle moment, and what it refuses is shown in a message box
// as well as on the console. Returns the process's exit status.
int RunWindow(ApplicationForms &forms, Console &console);

}  // namespace melvane::gui
