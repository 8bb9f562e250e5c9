// The platforms Qt tries for the window, in its order, as a window start works them out before
// it asks whether each can be reached.
#include <gtest/gtest.h>

#include <map>
#include <string>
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

}  // namespace
}  // namespace melvane::gui
