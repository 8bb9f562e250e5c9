#include "gui/WindowRun.h"

#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "app/CommandLine.h"
#include "app/ProgramForms.h"
#include "gui/DisplayReach.h"
#include "gui/QtPlatform.h"
#include "gui/Views.h"
#include "names/StandardStreams.h"
#include "platform/MessageBox.h"

namespace melvane::gui {

namespace {

// Console texts end in blanks and line ends that a message box does not need.
std::string TrimmedMessage(const std::string &text) {
    const auto end = text.find_last_not_of(" \n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// Qt's application of a window start. Until the window is made its message boxes belong to no
// window: they open in the middle of the screen.
class WindowApplication {
public:
    WindowApplication(int &argc, char **argv) : Application(Started(argc, argv)) {
        Application->setApplicationName(QString::fromLatin1(ApplicationTitle));
        SetMessageBoxOwner(nullptr);
        InstallStartMessageBoxes();
    }
    ~WindowApplication() { SetMessageBoxHandler(nullptr); }
    WindowApplication(const WindowApplication &) = delete;
    WindowApplication &operator=(const WindowApplication &) = delete;

private:
    // Qt aborts when no platform it tries starts: what WindowStartRefusal could not foresee (a
    // display gone since, a platform's library missing) ends the program with its reason.
    static std::unique_ptr<QApplication> Started(int &argc, char **argv) {
        const PlatformStartGuard guard;
        return std::make_unique<QApplication>(argc, argv);
    }

    std::unique_ptr<QApplication> Application;
};

}  // namespace

int RunWindowProgram(int argc, char **argv) {
    if (const int refused = HoldStandardStreams(); refused != 0) return refused;
    // The window's thread never waits on a reader of its own standard output or error (a pager
    // left unscrolled): what they do not take at once is left out. A console run may wait there.
    if (!CommandLineArgs(argc, argv).ConsoleMode())
        for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) OwnStreamNeverWaits(fd);
    // A window that no display can show is said in one line before anything is opened.
    if (const std::string refused = WindowStartRefusal(argc, argv); !refused.empty()) {
        std::fputs(refused.c_str(), stderr);
        return NoWindowExitCode;
    }
    WindowProgram window;
    window.Open = [](int &count, char **arguments) -> std::shared_ptr<void> {
        return std::make_shared<WindowApplication>(count, arguments);
    };
    window.Run = RunWindow;
    return RunProgram(argc, argv, window);
}

int RunWindow(ApplicationForms &forms, Console &console) {
    Views views(forms);
    views.OnTerminated = [] { QCoreApplication::quit(); };
    views.MainWindow().show();
    // The command line runs once, at the first idle moment.
    QTimer::singleShot(0, &views.MainWindow(), [&] {
        std::string refused;
        console.ErrorEcho = [&refused](std::string_view text) { refused.append(text); };
        forms.App.DoIdle();
        console.ErrorEcho = nullptr;
        // A start refused there ends at once; someone without a terminal learns why first.
        if (forms.App.Terminated && !refused.empty())
            ShowMessageBox(TrimmedMessage(refused), forms.App.Title, MessageIcon::Error);
        views.RefreshAll();
    });
    QCoreApplication::exec();
    return forms.App.ExitCode;
}

}  // namespace melvane::gui
