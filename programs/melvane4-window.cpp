// melvane4-window: the program with the window, started by melvane4 when no console switch
// is given; console switches given to it run as they do in melvane4.
#include "gui/WindowRun.h"

int main(int argc, char **argv) { return melvane::gui::RunWindowProgram(argc, argv); }
