#include "rinex/RinexOutputs.h"

#include <unistd.h>

#include "platform/FileIO.h"
#include "platform/SignalCleanup.h"

namespace melvane {

int CreateTemporaryBody(const std::string &finalPath, std::string_view stem, std::string &bodyPath) {
    bodyPath.clear();
    // Never a fixed name: a body left by another run, or a user's file, is not ours to empty.
    // An interrupted run must not leave it behind.
    return CreateUniqueFileRemovedOnSignal(FolderOf(finalPath), std::string(stem), ".txt", bodyPath);
}

void RemoveTemporaryBody(std::string &bodyPath) {
    if (bodyPath.empty()) return;
    ::unlink(bodyPath.c_str());
    UnregisterRemoveOnSignal(bodyPath);
    bodyPath.clear();
}

}  // namespace melvane
