#include "gui/WindowRun.h"

#include <QApplication>
#include <QTimer>

#include <cstdlib>

#include "gui/Views.h"

namespace melvane::gui {

bool DisplayAvailable() {
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

int RunMainWindow(int &argc, char **argv, ApplicationForms &forms, Console &console) {
    // Without a display Qt would abort; say what is missing instead.
    if (!DisplayAvailable()) {
        console.WriteError(NoDisplayText);
        return 1;
    }
    QApplication application(argc, argv);
    application.setApplicationName(QString::fromStdString(forms.App.Title));
    int status = 0;
    {
        Views views(forms);
        views.OnTerminated = [] { QCoreApplication::quit(); };
        views.MainWindow().show();
        // The command line runs once, at the first idle moment.
        QTimer::singleShot(0, &views.MainWindow(), [&] {
            forms.App.DoIdle();
            views.RefreshAll();
        });
        application.exec();
        status = forms.App.ExitCode;
    }
    return status;
}

}  // namespace melvane::gui
