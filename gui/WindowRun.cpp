#include "gui/WindowRun.h"

#include <QApplication>
#include <QTimer>

#include <optional>

#include "gui/DisplayReach.h"
#include "gui/Views.h"
#include "platform/MessageBox.h"

namespace melvane::gui {

namespace {

// Console texts end in blanks and line ends that a message box does not need.
std::string TrimmedMessage(const std::string &text) {
    const auto end = text.find_last_not_of(" \n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace

int RunMainWindow(int &argc, char **argv, ApplicationForms &forms, Console &console) {
    // Qt aborts when no platform it tries starts: what WindowStartRefusal could not foresee (a
    // display gone since, a platform's library missing) ends the program with its reason.
    std::optional<PlatformStartGuard> guard(std::in_place);
    QApplication application(argc, argv);
    guard.reset();
    application.setApplicationName(QString::fromStdString(forms.App.Title));
    return RunWindow(forms, console);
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
