#include "gui/DisplayReach.h"

#include <QString>
#include <QtGlobal>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#ifdef MELVANE_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "app/CommandLine.h"
#include "app/WindowStart.h"
#include "names/ShownText.h"

namespace melvane::gui {

namespace {

// Qt takes "--name" for "-name" on its own switches.
std::string_view QtSwitch(const char *arg) {
    std::string_view text(arg);
    if (text.size() > 2 && text.substr(0, 2) == "--") text.remove_prefix(1);
    return text;
}

// The value of Qt's switch -name on the command line (its last), or null.
const char *QtSwitchValue(int argc, const char *const *argv, std::string_view name) {
    const char *value = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (QtSwitch(argv[i]) == name) value = argv[++i];
    return value;
}

const char *NonEmpty(const char *value) { return value != nullptr && *value != '\0' ? value : nullptr; }

// Why no X server can be reached at the display, or empty when one answered.
std::string XReason(const char *display) {
    if (display == nullptr) return "X11: DISPLAY is not set";
    const std::string named = "X11 display " + ShownText(display) + ": ";
#ifdef MELVANE_HAVE_XCB
    xcb_connection_t *connection = xcb_connect(display, nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    switch (error) {
    case 0: return {};
    case XCB_CONN_CLOSED_PARSE_ERR: return named + "the display's name cannot be read";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return named + "the display has no such screen";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return named + std::strerror(ENOMEM);
    default: return named + "no X server there accepts a connection";
    }
#else
    // Without the X client library Qt itself finds out (PlatformStartGuard says it).
    return {};
#endif
}

// Why the Wayland compositor cannot be reached, or empty when its socket took a connection.
std::string WaylandReason(const std::function<const char *(const char *)> &getenv) {
    // A socket handed down by the compositor cannot be looked at without being used.
    if (NonEmpty(getenv("WAYLAND_SOCKET")) != nullptr) return {};
    const char *display = NonEmpty(getenv("WAYLAND_DISPLAY"));
    const std::string name = display != nullptr ? display : "wayland-0";
    const std::string named = "Wayland display " + ShownText(name) + ": ";
    std::string path = name;
    if (name.front() != '/') {
        const char *runtime = NonEmpty(getenv("XDG_RUNTIME_DIR"));
        if (runtime == nullptr) return named + "XDG_RUNTIME_DIR is not set";
        path = std::string(runtime) + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return named + std::strerror(ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return named + std::strerror(errno);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    const int error = errno;
    ::close(fd);
    return connected ? std::string() : named + std::strerror(error);
}

}  // namespace

std::vector<std::string> PlatformsQtTries(int argc, const char *const *argv,
                                          const std::function<const char *(const char *)> &getenv) {
    std::string list;
    if (const char *named = NonEmpty(QtSwitchValue(argc, argv, "-platform")))
        list = named;
    else if (const char *variable = NonEmpty(getenv("QT_QPA_PLATFORM")))
        list = variable;
    else {
        const char *session = getenv("XDG_SESSION_TYPE");
        const bool wayland = session != nullptr ? std::string_view(session) == "wayland"
                                                : NonEmpty(getenv("WAYLAND_DISPLAY")) != nullptr;
        list = wayland ? "wayland;xcb" : "xcb";
    }
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        std::string name = list.substr(start, end - start);
        name = name.substr(0, name.find(':'));
        if (!name.empty()) names.push_back(std::move(name));
        start = end + 1;
    }
    return names;
}

std::string UnreachableDisplayText(const std::vector<std::string> &reasons) {
    std::string joined;
    for (const std::string &reason : reasons) joined += (joined.empty() ? "" : "; ") + reason;
    return "The window cannot reach a display (" + joined + "); use -batch to convert or -h for help.\n";
}

std::string WindowStartRefusal(int argc, const char *const *argv) {
    if (CommandLineArgs(argc, argv).ConsoleMode()) return {};
    if (!DisplayAvailable()) return NoDisplayText;
    const auto getenv = [](const char *name) -> const char * { return std::getenv(name); };
    // Qt's X11 platform takes its -display switch over DISPLAY.
    const char *xDisplay = NonEmpty(QtSwitchValue(argc, argv, "-display"));
    if (xDisplay == nullptr) xDisplay = NonEmpty(getenv("DISPLAY"));
    std::vector<std::string> reasons;
    for (const std::string &platform : PlatformsQtTries(argc, argv, getenv)) {
        std::string reason;
        if (platform == "xcb")
            reason = XReason(xDisplay);
        else if (platform.rfind("wayland", 0) == 0)
            reason = WaylandReason(getenv);
        // Any other platform (offscreen, a frame buffer, VNC) is Qt's to try.
        if (reason.empty()) return {};
        reasons.push_back(std::move(reason));
    }
    return UnreachableDisplayText(reasons);
}

namespace {

struct HeldMessage {
    QtMsgType Type;
    std::string Category, File, Function;
    int Line;
    QString Text;
};
// Qt logs on whatever thread it is on, and its X11 event thread starts inside QApplication's
// constructor: the held messages are reached under a lock, and a message that comes once the
// guard let go (a thread that took the handler a moment before) is passed on.
std::mutex HeldLock;
bool Holding = false;
QtMessageHandler PreviousHandler = nullptr;
std::vector<HeldMessage> Held;

void HoldOrRefuse(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    std::unique_lock lock(HeldLock);
    if (!Holding) {
        const QtMessageHandler previous = PreviousHandler;
        lock.unlock();
        if (previous != nullptr) previous(type, context, text);
        return;
    }
    if (type != QtFatalMsg) {
        Held.push_back({type, context.category != nullptr ? context.category : "",
                        context.file != nullptr ? context.file : "",
                        context.function != nullptr ? context.function : "", context.line, text});
        return;
    }
    // What Qt said on its way here is the reason; its last words only advise reinstalling.
    std::vector<std::string> reasons;
    for (const HeldMessage &message : Held)
        if (message.Type != QtDebugMsg && message.Type != QtInfoMsg)
            reasons.push_back(ShownText(message.Text.toStdString()));
    if (reasons.empty()) reasons.push_back(ShownText(text.section(QLatin1Char('\n'), 0, 0).toStdString()));
    const std::string line = UnreachableDisplayText(reasons);
    std::fflush(nullptr);
    // Nothing of a run exists yet: the program ends here, as Qt would have, but with its reason.
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
    }
    std::_Exit(NoWindowExitCode);
}

}  // namespace

PlatformStartGuard::PlatformStartGuard() {
    const std::lock_guard lock(HeldLock);
    Held.clear();
    Holding = true;
    PreviousHandler = qInstallMessageHandler(HoldOrRefuse);
}

PlatformStartGuard::~PlatformStartGuard() {
    // Passed on, and Qt given its handler back, under the lock: a message that comes meanwhile
    // waits for it and follows them.
    const std::lock_guard lock(HeldLock);
    for (const HeldMessage &message : Held) {
        const QMessageLogContext context(message.File.c_str(), message.Line, message.Function.c_str(),
                                         message.Category.c_str());
        if (PreviousHandler != nullptr) PreviousHandler(message.Type, context, message.Text);
    }
    Held.clear();
    Holding = false;
    qInstallMessageHandler(PreviousHandler);
}

}  // namespace melvane::gui
