// RINEX observation files to Compact RINEX.
#include "crinex/Tool.h"

int main(int argc, char **argv) { return melvane::crinex::ToolMain(melvane::crinex::Tool::Compress, argc, argv); }
