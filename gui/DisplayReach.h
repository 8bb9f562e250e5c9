// Whether the window can reach a display before Qt is asked to open one: Qt aborts the program
// when no platform it tries can start (a display that went away, a stale one over ssh).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace melvane::gui {

// The platforms Qt will try, in its order: those the command line's -platform names, else
// QT_QPA_PLATFORM's, else Wayland where a Wayland display is named and X11 after it. Each name
// without its options (after ':'). getenv stands for the environment.
std::vector<std::string> PlatformsQtTries(int argc, const char *const *argv,
                                          const std::function<const char *(const char *)> &getenv);

// The line that refuses a window start whose window no display can show, ending in a line feed;
// empty when one of the platforms Qt tries can be reached, or is one Qt checks itself (offscreen,
// a frame buffer). A console run (a console switch) is never refused here.
std::string WindowStartRefusal(int argc, const char *const *argv);

// The refusal's line: what was tried and why it failed, for each platform.
std::string UnreachableDisplayText(const std::vector<std::string> &reasons);

// Until it goes: a Qt platform that fails to start all the same ends the program with the
// refusal's line and NoWindowExitCode instead of an abort; Qt's lines meanwhile are held, and
// passed on when it started.
class PlatformStartGuard {
public:
    PlatformStartGuard();
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard &) = delete;
    PlatformStartGuard &operator=(const PlatformStartGuard &) = delete;
};

}  // namespace melvane::gui
