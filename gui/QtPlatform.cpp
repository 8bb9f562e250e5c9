#include "gui/QtPlatform.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include "gui/Bind.h"
#include "platform/MessageBox.h"
#include "platform/Thread.h"

namespace melvane::gui {

namespace {
bool NativeDialogs = true;
std::function<QWidget *()> MessageBoxOwner;

// Where the user looks: the open modal dialog, else the active window; with none of the
// program's windows active (another program's is), the owner's.
QWidget *MessageBoxParent() {
    if (QWidget *modal = QApplication::activeModalWidget()) return modal;
    if (QWidget *active = QApplication::activeWindow()) return active;
    return MessageBoxOwner ? MessageBoxOwner() : nullptr;
}

// A box is centred over its owner once the owner is on the screen. A main window shown a
// moment ago (a source named on the command line is checked at the first idle moment) has
// no place yet until the window manager gives it one, and a box centred over it would open
// in the screen's corner: it opens in the middle of the screen instead.
class CentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override {
        QMessageBox::showEvent(event);  // sizes the box and centres it over its owner
        if (event->spontaneous()) return;
        const QWidget *owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
        if (owner != nullptr && owner->windowHandle() != nullptr && owner->windowHandle()->isExposed()) return;
        const QScreen *shown = owner != nullptr ? owner->screen() : screen();
        if (shown == nullptr) return;
        const QRect area = shown->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
};
}  // namespace

QStringList QtNameFilters(const std::string &filter) {
    const QStringList parts = ToQ(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString &pattern : parts[i + 1].split(QLatin1Char(';')))
            if (!pattern.trimmed().isEmpty()) patterns << pattern.trimmed();
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' ')));
    }
    return filters;
}

void SetNativeFileDialogs(bool native) { NativeDialogs = native; }

bool ExecuteFileDialog(TFileDialog &dialog, QWidget *parent) {
    const bool open = dialog.FileMustExist;
    QFileDialog box(ShownOwner(parent), ToQ(dialog.Title));
    box.setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    box.setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    box.setOption(QFileDialog::DontUseNativeDialog, !NativeDialogs);
    box.setOption(QFileDialog::DontConfirmOverwrite, !dialog.OverwritePrompt);
    box.setOption(QFileDialog::HideNameFilterDetails, true);
    box.setNameFilters(QtNameFilters(dialog.Filter));
    if (!dialog.DefaultExt.empty()) box.setDefaultSuffix(ToQ(dialog.DefaultExt));
    if (!dialog.FileName.empty()) {
        const QFileInfo current(ToQ(dialog.FileName));
        box.setDirectory(current.absolutePath());
        box.selectFile(current.fileName());
    }
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty()) return false;
    dialog.FileName = FromQ(box.selectedFiles().constFirst());
    return true;
}

void InstallMessageBoxes() {
    SetMessageBoxHandler([](const std::string &text, const std::string &caption, MessageIcon icon) {
        QMessageBox::Icon shown = QMessageBox::NoIcon;  // a plain message box
        switch (icon) {
        case MessageIcon::Information: break;
        case MessageIcon::Warning: shown = QMessageBox::Warning; break;
        case MessageIcon::Error: shown = QMessageBox::Critical; break;
        case MessageIcon::Question: shown = QMessageBox::Question; break;
        }
        CentredMessageBox box(shown, ToQ(caption), ToQ(text), QMessageBox::Ok, MessageBoxParent());
        box.exec();
    });
}

void SetMessageBoxOwner(std::function<QWidget *()> owner) { MessageBoxOwner = std::move(owner); }

MainLoopPump::MainLoopPump(std::function<void()> afterCalls)
    : AfterCalls(std::make_shared<std::function<void()>>(std::move(afterCalls))) {
    // Any thread may post; the call runs on the thread of Qt's event loop, and only while
    // the pump lives.
    const std::weak_ptr<std::function<void()>> alive = AfterCalls;
    MainLoop::Instance().SetWakeHandler([alive] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive] {
                if (alive.expired()) return;
                MainLoop::Instance().ProcessMessages(false);
                if (const auto after = alive.lock(); after && *after) (*after)();
            },
            Qt::QueuedConnection);
    });
}

MainLoopPump::~MainLoopPump() { MainLoop::Instance().SetWakeHandler(nullptr); }

}  // namespace melvane::gui
