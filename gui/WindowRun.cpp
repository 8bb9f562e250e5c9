#include "gui/WindowRun.h"

#include <QApplication>
#include <QTimer>

#include "gui/Views.h"

namespace melvane::gui {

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
