// melvane4-window: the program with the window, started by melvane4 when no console switch
// is given; console switches given to it run as they do in melvane4.
#include <unistd.h>

#include <cstdio>

#include "app/CommandLine.h"
#include "app/ProgramForms.h"
#include "gui/DisplayReach.h"
#include "gui/WindowRun.h"
#include "names/StandardStreams.h"

int main(int argc, char **argv) {
    using namespace melvane;
    if (const int refused = HoldStandardStreams(); refused != 0) return refused;
    // The window's thread never waits on a reader of its own standard output or error (a pager
    // left unscrolled): what they do not take at once is left out. A console run may wait there.
    if (!CommandLineArgs(argc, argv).ConsoleMode())
        for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) OwnStreamNeverWaits(fd);
    // A window that no display can show is said in one line before anything is opened.
    if (const std::string refused = gui::WindowStartRefusal(argc, argv); !refused.empty()) {
        std::fputs(refused.c_str(), stderr);
        return NoWindowExitCode;
    }
    return RunProgram(argc, argv, [&](ApplicationForms &forms, Console &console) {
        return gui::RunMainWindow(argc, argv, forms, console);
    });
}
