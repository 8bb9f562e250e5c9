// The start of every codec fuzz target: the definition tables the build made, opened once.
#include <cstdint>

#include "fuzz/CodecFuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    melvane::fuzz::OpenDefinitions();
    return 0;
}
