// The application object: title, console or window run, the idle event, and the request
// to end with an exit status.
#pragma once

#include <functional>
#include <string>

namespace melvane {

// Exit status of a start that could not open its definition tables or set up its
// data folder: the program cannot run at all.
inline constexpr int StartupFailureExitCode = 1;

class Application {
public:
    std::string Title;
    // Decided once from the command line: no window, texts on the console.
    bool ConsoleMode = false;
    // False in a console run: the main window is never shown.
    bool ShowMainForm = true;

    bool Terminated = false;
    int ExitCode = 0;

    // Asks the message loop to end. The first failure's status is the one kept, so a
    // later clean "end" request does not hide it.
    void Terminate(int exitCode = 0) {
        Terminated = true;
        if (ExitCode == 0) ExitCode = exitCode;
    }

    // The idle event. A handler may unhook itself (assign an empty function) while it runs.
    std::function<void()> OnIdle;
    void DoIdle() {
        if (!OnIdle) return;
        const std::function<void()> handler = OnIdle;  // survives an unhook inside the call
        handler();
    }
};

}  // namespace melvane
