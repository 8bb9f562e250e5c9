// melvane4: console runs in this program, which links no window library; a start without a
// console switch is handed to the window program beside it.
#include "app/CommandLine.h"
#include "app/ProgramForms.h"
#include "app/WindowStart.h"
#include "platform/Heap.h"
#include "platform/Process.h"

int main(int argc, char **argv) {
    using namespace melvane;
    if (const int refused = HoldStandardStreams(); refused != 0) return refused;
#ifdef MELVANE_HUGE_HEAP
    StartHeapOnHugePage();
#endif
#ifdef MELVANE_WITH_WINDOW_PROGRAM
    if (!CommandLineArgs(argc, argv).ConsoleMode()) {
        StdConsole console;
        return StartWindowProgram(ProgramFolder(), argv, console);
    }
#endif
    return RunProgram(argc, argv);
}
