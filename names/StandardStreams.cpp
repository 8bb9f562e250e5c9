#include "names/StandardStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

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

}  // namespace melvane
