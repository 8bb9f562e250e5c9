#include "gui/QtPlatform.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTextEdit>
#include <QWindow>
#include <QtMath>

#include <algorithm>

#include "gui/Bind.h"
#include "gui/BoxFit.h"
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

// The font a box's label shows its text in.
class FontMeasure : public LineMeasure {
public:
    explicit FontMeasure(const QFont &font) : Metrics(font) {}
    qreal Advance(const QString &text) const override { return Metrics.horizontalAdvance(text); }
    // A label lays out its rows whole pixels apart.
    qreal LineSpacing() const override { return qCeil(Metrics.lineSpacing()); }
    QString ElidedInMiddle(const QString &text, qreal width) const override {
        return Metrics.elidedText(text, Qt::ElideMiddle, width);
    }

private:
    QFontMetricsF Metrics;
};

// A box fits the free area of its screen whatever its text says: a text too wide or too tall
// is shown in part, each line in one row, and the whole of it goes into the box's details. A
// text that fits is shown as it is.
//
// A box is centred over its owner once the owner is on the screen. A main window shown a
// moment ago (a source named on the command line is checked at the first idle moment) has
// no place yet until the window manager gives it one, and a box centred over it would open
// in the screen's corner: it opens in the middle of the screen instead.
class CentredMessageBox : public QMessageBox {
public:
    CentredMessageBox(Icon icon, const QString &title, const QString &text, QWidget *parent)
        : QMessageBox(icon, title, QString(), Ok, parent), Lines(text.split(QLatin1Char('\n'))) {
        setTextFormat(Qt::PlainText);  // a tool's "<b>" is text, not markup
        setDefaultButton(Ok);          // Enter answers OK, never the details' button
        const qreal lineSpacing = QFontMetricsF(font()).lineSpacing();
        const qsizetype screenRows = qFloor(Area().height() / lineSpacing);
        // Laid out as it is, a text this large would keep the box from opening at once: until
        // the box is fitted as it opens, its first lines stand for it, enough of them that the
        // label, not the icon, makes the height of its row, as it will.
        Whole = Lines.size() <= screenRows && std::none_of(Lines.begin(), Lines.end(), [](const QString &line) {
                    return line.size() > LongestKeptLine;
                });
        const qsizetype standIns = qCeil(iconPixmap().deviceIndependentSize().height() / lineSpacing) + 1;
        setText(KeptLines(Whole ? Lines : Lines.mid(0, standIns)));
    }

protected:
    void showEvent(QShowEvent *event) override {
        QMessageBox::showEvent(event);  // sizes the box and centres it over its owner
        if (event->spontaneous()) return;
        const bool refitted = FitTheScreen();
        const QWidget *owner = Owner();
        if (owner != nullptr && owner->windowHandle() != nullptr && owner->windowHandle()->isExposed()) {
            if (refitted) CentreOver(*this, *owner);
        } else if (const QRect area = Area(); !area.isEmpty()) {
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
        KeepOnScreen(*this);
        Placed = true;
    }
    void resizeEvent(QResizeEvent *event) override {
        QMessageBox::resizeEvent(event);
        // Opened details make the box taller.
        if (Placed && isVisible()) KeepOnScreen(*this);
    }

private:
    const QWidget *Owner() const { return parentWidget() != nullptr ? parentWidget()->window() : nullptr; }
    QRect Area() const {
        const QScreen *shown = Owner() != nullptr ? Owner()->screen() : screen();
        return shown != nullptr ? shown->availableGeometry() : QRect();
    }
    // The label that shows the box's text (the icon's shows none).
    QLabel *TextLabel() const {
        for (QLabel *label : findChildren<QLabel *>())
            if (label->pixmap().isNull() && label->text() == text()) return label;
        return nullptr;
    }
    // The room the details take when they are opened: the box's own child that holds their
    // text, and the spacing above it.
    int DetailsHeight() const {
        const QWidget *details = findChild<QTextEdit *>();
        while (details != nullptr && details->parentWidget() != this) details = details->parentWidget();
        if (details == nullptr) return 0;
        const auto *grid = qobject_cast<const QGridLayout *>(layout());
        return details->sizeHint().height() + std::max(0, grid != nullptr ? grid->verticalSpacing() : 0);
    }
    // The whole text in the details, hidden until asked for.
    void AddDetails() {
        if (!detailedText().isEmpty()) return;
        setDetailedText(KeptLines(Lines));
        // A button that answers Enter itself once clicked would take Enter from OK.
        for (QAbstractButton *button : buttons())
            if (auto *details = qobject_cast<QPushButton *>(button); details != nullptr && button != this->button(Ok))
                details->setAutoDefault(false);
    }
    // Measures the box Qt made, once: what it spends beside its label's text is the room's
    // other part, whatever the label shows, since the label fills its cell. Where the text does
    // not fit the rest, it is shown as FitBoxText says, each line in one row. Whether it changed
    // the box.
    bool FitTheScreen() {
        QLabel *label = TextLabel();
        const QRect area = Area();
        if (label == nullptr || area.isEmpty()) return false;
        const QRect inside = label->contentsRect();
        BoxRoom room{area.size(), ExpectedFrame(*this, Owner()), size() - inside.size()};
        const FontMeasure measure(label->font());
        const bool fits = FitsWhole(room, measure, Lines);
        // Qt may wrap a line at its blanks: as it is, its box may be too tall still.
        if (fits && Whole && BoxFits(room, size())) return false;
        if (!fits) {
            // The details' height is known once they exist.
            AddDetails();
            room.DetailsHeight = DetailsHeight();
        }
        const BoxText shown = FitBoxText(room, measure, Lines);
        // Each line in one row: the label is as wide as the widest, and Qt wraps none.
        const QMargins margins = label->contentsMargins();
        label->setMinimumWidth(qCeil(shown.Widest) + margins.left() + margins.right());
        setText(shown.Text);
        return true;
    }

    QStringList Lines;
    bool Whole = true;  // the label shows the whole text
    bool Placed = false;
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
    dialog.FileName = DialogPathBytes(box.selectedFiles().constFirst());
    return true;
}

namespace {
void ShowQtMessageBox(const std::string &text, const std::string &caption, MessageIcon icon) {
    QMessageBox::Icon shown = QMessageBox::NoIcon;  // a plain message box
    switch (icon) {
    case MessageIcon::Information: break;
    case MessageIcon::Warning: shown = QMessageBox::Warning; break;
    case MessageIcon::Error: shown = QMessageBox::Critical; break;
    case MessageIcon::Question: shown = QMessageBox::Question; break;
    }
    CentredMessageBox box(shown, ToQ(caption), ToQ(text), MessageBoxParent());
    box.exec();
}
}  // namespace

void InstallMessageBoxes() { SetMessageBoxHandler(ShowQtMessageBox, NameMarks::Kept); }

void InstallStartMessageBoxes() {
    SetMessageBoxHandler(
        [](const std::string &text, const std::string &caption, MessageIcon icon) {
            WriteMessageLine(text);
            ShowQtMessageBox(text, caption, icon);
        },
        NameMarks::Kept);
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
