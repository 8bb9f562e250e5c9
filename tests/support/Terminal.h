// A pseudo-terminal for the tests that need a terminal: the program, or a child of the test,
// takes its slave side as its controlling terminal, and the test reads what reaches the screen
// from the master side, never waiting longer than it allows.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace melvane::test {

class PseudoTerminal {
public:
    // Opens a pair, the slave raw (no line ends turned into CR LF) and not the test's
    // controlling terminal; Missing says why none could be had.
    PseudoTerminal() {
        Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0) {
            Missing = std::string("no pseudo-terminal can be had here: ") + std::strerror(errno);
            return;
        }
        const char *name = ::ptsname(Master);
        if (name != nullptr) SlaveName = name;
        Slave = name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        if (Slave < 0 || ::tcgetattr(Slave, &mode) != 0) {
            Missing = "the pseudo-terminal's slave cannot be opened: " + std::string(std::strerror(errno));
            return;
        }
        ::cfmakeraw(&mode);
        ::tcsetattr(Slave, TCSANOW, &mode);
    }
    ~PseudoTerminal() {
        if (Slave >= 0) ::close(Slave);
        if (Master >= 0) ::close(Master);
    }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // In a child after fork: a new session whose controlling terminal the slave is. Only calls
    // that are safe between fork and exec.
    bool TakeAsControllingTerminal() const { return ::setsid() >= 0 && ::ioctl(Slave, TIOCSCTTY, 0) == 0; }

    // The test's copy of the slave goes, so that the master sees the end once the program's do.
    void CloseSlave() {
        if (Slave >= 0) ::close(Slave);
        Slave = -1;
    }

    // What reaches the screen until every slave is closed (the master reads EIO) or nothing
    // comes for the given seconds.
    std::string ReadUntilClosed(int seconds) const {
        std::string read;
        pollfd watched{Master, POLLIN, 0};
        while (::poll(&watched, 1, seconds * 1000) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(Master, buffer, sizeof buffer);
            if (got <= 0) break;
            read.append(buffer, static_cast<std::size_t>(got));
        }
        return read;
    }

    int Master = -1;
    int Slave = -1;
    std::string SlaveName;
    std::string Missing;
};

}  // namespace melvane::test
