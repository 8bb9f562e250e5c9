/*
 * Creates and removes the temporary body of an output: a sibling file beside its staged file, or,
 * when there is none, a unique scratch file that is removed on a signal.
 */
#include "rinex/RinexOutputs.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/FileIO.h"
#include "platform/SignalCleanup.h"

namespace melvane {

int CreateTemporaryBody(const StagedOutput &output, std::string &bodyPath) {
    // bodyPath is cleared first, so after a failure it stays empty and RemoveTemporaryBody does
    // nothing.
    bodyPath.clear();
    const std::string sibling = output.SiblingPath(SiblingKind::Body);
    if (sibling.empty()) return CreateUniqueFileRemovedOnSignal(ScratchFolder(), "melvane-body-", ".txt", bodyPath);
    const int fd = output.CreateBody();
    if (fd >= 0) bodyPath = sibling;
    return fd;
}

void RemoveTemporaryBody(std::string &bodyPath) {
    if (bodyPath.empty()) return;
    ::unlink(bodyPath.c_str());
    UnregisterRemoveOnSignal(bodyPath);
    // Clearing the path makes a second removal do nothing.
    bodyPath.clear();
}

}  // namespace melvane
