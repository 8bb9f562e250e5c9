// melvane-defc DEFINITIONS-FOLDER OUTPUT-FILE: builds the definition tables.
#include <cstdio>

#include "definitions/tool/DefCompiler.h"

int main(int argc, char **argv) {
    // Exactly two arguments, the definitions folder and the output file, are needed; any other
    // count prints usage and exits 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: melvane-defc DEFINITIONS-FOLDER OUTPUT-FILE\n");
        return 1;
    }
    std::string error;
    if (!melvane::CompileDefinitions(melvane::ReadDefinitionTree(argv[1]), argv[2], &error)) {
        // The error reads "file:line: reason", naming the definition source and line at fault.
        std::fprintf(stderr, "melvane-defc: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
