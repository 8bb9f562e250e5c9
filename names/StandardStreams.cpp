#include "names/StandardStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace melvane {

std::string HoldClosedStandardStreams() {
    static constexpr std::array<const char *, 3> names{"input", "output", "error"};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Without blocking: a FIFO put at /dev/null would hold the start.
        const int flags = (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY | O_NONBLOCK;
        int opened = ::open("/dev/null", flags);
        // The lower ones are open by now, so the open takes fd itself; a dup2 makes sure.
        if (opened >= 0 && opened != fd) {
            const int moved = ::dup2(opened, fd);
            const int error = errno;
            ::close(opened);
            opened = moved;
            errno = error;
        }
        if (opened < 0)
            return std::string("/dev/null cannot be opened in place of the closed standard ") +
                   names[static_cast<std::size_t>(fd)] + ": " + std::strerror(errno);
    }
    return {};
}

int OpenAgainNeverWaiting(int fd) {
    // O_NOCTTY: a terminal opened again does not become the controlling one.
    return ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool OwnStreamNeverWaits(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) return false;
    // /dev/null never waits, and one held in place of a closed stream must still refuse writes.
    struct stat null {};
    if (S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
        info.st_rdev == null.st_rdev)
        return false;
    const int descriptorFlags = ::fcntl(fd, F_GETFD);
    if (descriptorFlags < 0) return false;
    const int own = OpenAgainNeverWaiting(fd);
    if (own < 0) return false;
    const bool placed = ::dup3(own, fd, (descriptorFlags & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0) == fd;
    ::close(own);
    return placed;
}

}  // namespace melvane
