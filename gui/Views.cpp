#include "gui/Views.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>

#include "platform/MessageBox.h"
#include "names/ShownText.h"

namespace melvane::gui {

Views::Views(ApplicationForms &forms) : Forms(forms) {
    TMainForm &main = *Forms.MainForm;
    const auto refresh = [this] { RefreshAll(); };
    Main = std::make_unique<MainFormView>(main, refresh);
    QWidget *owner = Main.get();
    Progress = new ProgressFormView(*Forms.ProgressForm, owner, refresh);
    Time = new TimeFormView(*Forms.TimeForm, owner);
    LogSelect = new LogSelectFormView(*Forms.LogSelectForm, owner);
    Obs = new ObsFormView(*Forms.ObsForm, owner);
    Nav = new NavFormView(*Forms.NavForm, owner);
    AboutBox = new AboutBoxView(*Forms.AboutBox, owner);
    Overwrite = new FileOverWrittenView(*Forms.FileOverWritten, owner);
    Rollover = new WeekRolloverFormView(*Forms.WeekRolloverForm, owner);
    KeepAltKeysFromTyping(*Main);

    main.Seams.ShowModal = [this](ModalDialog dialog) { ShowModal(dialog); };
    main.Seams.FocusControl = [this](const void *control, bool selectAll) { Focus(control, selectAll); };
    main.Seams.OpenHelp = [this](const std::string &path, int) { OpenHelp(path); };
    main.Seams.CloseMainWindow = [this] { Main->close(); };
    main.Seams.WhileWaiting = [this](const std::function<bool()> &ended) {
        // What the step set before the wait (a tool, a stream's reader) is shown at once; then
        // the window goes on repainting and answering while it lasts.
        RefreshAll();
        while (!ended()) {
            // The wait runs inside the pass over posted events that delivered the end of the
            // run; a repaint request posted before it would otherwise wait for that pass to end,
            // and the window would freeze for the whole wait.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    };
    main.Seams.WhileScanning = [this] {
        // The held choices show greyed; then whatever waits is handled (a repaint, Exit, the
        // close box), inside the event that started the scan.
        RefreshAll();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
    Forms.FileOverWritten->OnShowModal = [this](TFileOverWritten &) { Overwrite->ShowModal(); };
    main.OpenDialog1.OnExecute = [this](TFileDialog &dialog) { return ExecuteFileDialog(dialog, Main.get()); };
    main.SaveDialog1.OnExecute = [this](TFileDialog &dialog) { return ExecuteFileDialog(dialog, Main.get()); };
    Forms.ProgressForm->SaveUnknownBytesDialog.OnExecute = [this](TFileDialog &dialog) {
        return ExecuteFileDialog(dialog, Progress);
    };
    // With no window of the program active, a message opens over the progress window while it
    // is shown (a run's message), else over the main window.
    SetMessageBoxOwner([this]() -> QWidget * {
        return Progress->isVisible() ? static_cast<QWidget *>(Progress) : ShownOwner(Main.get());
    });
    InstallMessageBoxes();
    Pump = std::make_unique<MainLoopPump>([this] { RequestRefresh(); });
}

Views::~Views() {
    Pump.reset();
    SetMessageBoxHandler(nullptr);
    SetMessageBoxOwner(nullptr);
    TMainForm &main = *Forms.MainForm;
    main.Seams.ShowModal = nullptr;
    main.Seams.FocusControl = nullptr;
    main.Seams.OpenHelp = nullptr;
    main.Seams.CloseMainWindow = nullptr;
    main.Seams.WhileWaiting = nullptr;
    main.Seams.WhileScanning = nullptr;
    main.OpenDialog1.OnExecute = nullptr;
    main.SaveDialog1.OnExecute = nullptr;
    if (Forms.FileOverWritten) Forms.FileOverWritten->OnShowModal = nullptr;
    if (Forms.ProgressForm) Forms.ProgressForm->SaveUnknownBytesDialog.OnExecute = nullptr;
    Main.reset();
}

void Views::RefreshAll() {
    Main->Sync();
    Progress->Sync();
    if (Forms.App.Terminated && !TerminationReported) {
        TerminationReported = true;
        if (OnTerminated) OnTerminated();
    }
}

void Views::RequestRefresh() {
    if (RefreshPending) return;
    RefreshPending = true;
    QTimer::singleShot(0, Main.get(), [this] {
        RefreshPending = false;
        RefreshAll();
    });
}

void Views::ShowModal(ModalDialog dialog) {
    switch (dialog) {
    case ModalDialog::TimeWindow: Time->exec(); break;
    case ModalDialog::LogSelection: LogSelect->exec(); break;
    case ModalDialog::NavHeader: Nav->exec(); break;
    case ModalDialog::ObsHeader: Obs->exec(); break;
    case ModalDialog::About: AboutBox->exec(); break;
    }
}

void Views::Focus(const void *control, bool selectAll) {
    QWidget *widget = Main->WidgetOf(control);
    if (widget == nullptr) return;
    if (selectAll)
        if (auto *edit = qobject_cast<QLineEdit *>(widget)) edit->selectAll();
    // Only a shown window moves its focus, and only to a control that can take it; the
    // move waits for the event that asked for it to end.
    QMetaObject::invokeMethod(
        widget,
        [this, widget] {
            RefreshAll();
            if (Main->isVisible() && widget->isVisible() && widget->isEnabled()) widget->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

void Views::OpenHelp(const std::string &path) {
    const QString file = ToQ(path);
    if (!QFileInfo::exists(file)) {
        ShowMessageBox("Cannot open the help page " + ShownName(path), "Melvane", MessageIcon::Error);
        return;
    }
    // The page is there; the desktop has nothing to show it with.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
        ShowMessageBox(
            "No program was found to show the help page " + ShownName(path) + "; open it with a web browser.",
            "Melvane", MessageIcon::Warning);
}

}  // namespace melvane::gui
