// Compact RINEX back to RINEX observation files.
#include "crinex/Tool.h"

int main(int argc, char **argv) { return melvane::crinex::ToolMain(melvane::crinex::Tool::Expand, argc, argv); }
