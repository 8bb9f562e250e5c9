// The platforms Qt tries for the window, in its order, as a window start works them out before
// it asks whether each can be reached.
#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/DisplayReach.h"

namespace melvane::gui {
namespace {

TEST(DisplayReach, ThePlatformsQtTriesComeFromItsSwitchItsVariableOrTheSession) {
    struct Case {
        const char *What;
        std::vector<const char *> Args;
        std::map<std::string, std::string> Environment;
        std::vector<std::string> Tried;
    } cases[] = {
        {"nothing named", {}, {{"DISPLAY", ":0"}}, {"xcb"}},
        {"a Wayland display", {}, {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}}, {"wayland", "xcb"}},
        {"a Wayland session", {}, {{"XDG_SESSION_TYPE", "wayland"}}, {"wayland", "xcb"}},
        {"an X11 session with a Wayland display", {}, {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "w"}}, {"xcb"}},
        {"the variable, options and an empty entry",
         {},
         {{"QT_QPA_PLATFORM", "wayland:opt=1;;xcb"}},
         {"wayland", "xcb"}},
        {"an empty variable", {}, {{"QT_QPA_PLATFORM", ""}}, {"xcb"}},
        {"the switch over the variable", {"-platform", "offscreen"}, {{"QT_QPA_PLATFORM", "xcb"}}, {"offscreen"}},
        {"the switch with two dashes", {"source.gps", "--platform", "minimal"}, {}, {"minimal"}},
        {"a switch without its value", {"-platform"}, {{"QT_QPA_PLATFORM", "vnc"}}, {"vnc"}},
    };
    for (const Case &c : cases) {
        std::vector<const char *> argv{"melvane4-window"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        argv.push_back(nullptr);
        const auto getenv = [&c](const char *name) -> const char * {
            const auto found = c.Environment.find(name);
            return found == c.Environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(PlatformsQtTries(static_cast<int>(argv.size() - 1), argv.data(), getenv), c.Tried) << c.What;
    }
}

// What reached the handler installed before the guard.
std::mutex SeenLock;
std::vector<QString> Seen;

void Note(QtMsgType, const QMessageLogContext &, const QString &text) {
    const std::lock_guard lock(SeenLock);
    Seen.push_back(text);
}

// Qt logs on its own threads while a window starts: messages that another thread logs while the
// guard holds them, and as it lets go, each reach the handler before it once and in their order.
TEST(PlatformStartGuardTest, MessagesOfAnotherThreadAsItLetsGoArePassedOnOnceEach) {
    using Clock = std::chrono::steady_clock;
    const QtMessageHandler before = qInstallMessageHandler(Note);
    Seen.clear();
    std::optional<PlatformStartGuard> guard(std::in_place);
    // Relaxed, so that nothing but the guard's own care orders the two threads.
    std::atomic<int> logged{0};
    std::atomic<bool> stop{false};
    std::thread logger([&logged, &stop] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            qWarning("message %d", i);
            logged.store(i + 1, std::memory_order_relaxed);
        }
    });
    const auto waitFor = [&logged](int count) {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (logged.load(std::memory_order_relaxed) < count && Clock::now() < deadline) std::this_thread::yield();
    };
    waitFor(100);
    guard.reset();
    waitFor(logged.load(std::memory_order_relaxed) + 100);
    stop.store(true, std::memory_order_relaxed);
    logger.join();
    qInstallMessageHandler(before);

    const int count = logged.load();
    ASSERT_GT(count, 0);
    ASSERT_EQ(Seen.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(Seen[static_cast<std::size_t>(i)].toStdString(), "message " + std::to_string(i));
}

}  // namespace
}  // namespace melvane::gui
