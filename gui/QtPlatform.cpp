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
#include <limits>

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

// What a box shows of a line is at most this many characters, its start and its end with a
// mark between; so are the lines of its details. A tool's lines of 64 KB are laid out at once,
// and no screen is wide enough for more.
constexpr qsizetype LongestKeptLine = 4096;

QString KeptLine(const QString &line) {
    if (line.size() <= LongestKeptLine) return line;
    qsizetype head = LongestKeptLine / 2;
    qsizetype tail = LongestKeptLine / 2;
    // A character of two UTF-16 units stays whole or goes whole.
    if (line[head - 1].isHighSurrogate()) --head;
    if (line[line.size() - tail].isLowSurrogate()) --tail;
    return line.left(head) + QStringLiteral(" \u2026 %1 characters left out \u2026 ").arg(line.size() - head - tail) +
           line.right(tail);
}

QString KeptLines(const QStringList &lines) {
    QStringList kept;
    kept.reserve(lines.size());
    for (const QString &line : lines) kept << KeptLine(line);
    return kept.join(QLatin1Char('\n'));
}

struct ShownLines {
    QString Text;
    int Widest = 0;  // pixels
};

// The lines as a box shows them in at most `rows` rows of `width` pixels: the first line (what
// went wrong) and the last ones (a tool's last words and its status), a line for those left
// out between, and each line too wide shortened in its middle, where a mark shows the cut: a
// tool's line starts with its name and ends with its reason.
ShownLines FitLines(const QStringList &lines, const QFontMetricsF &metrics, qreal width, qsizetype rows) {
    rows = std::max<qsizetype>(rows, 3);
    width = std::max(width, metrics.horizontalAdvance(QStringLiteral("MMM\u2026MMM")));
    QStringList kept = lines;
    if (lines.size() > rows) {
        const qsizetype left = lines.size() - rows + 1;
        kept = lines.mid(lines.size() - (rows - 2));
        kept.prepend(left == 1 ? QStringLiteral("\u2026 1 more line in the details \u2026")
                               : QStringLiteral("\u2026 %1 more lines in the details \u2026").arg(left));
        kept.prepend(lines.front());
    }
    ShownLines shown;
    for (QString &line : kept) {
        line = metrics.elidedText(KeptLine(line), Qt::ElideMiddle, width);
        shown.Widest = std::max(shown.Widest, qCeil(metrics.horizontalAdvance(line)));
    }
    shown.Text = kept.join(QLatin1Char('\n'));
    return shown;
}

// The widest Qt makes a message box on a screen of this size (a label Qt gives less room is
// measured and fitted again).
int WidestBox(const QSize &screen) {
    return screen.width() <= 1024 ? screen.width() : std::min(screen.width() - 480, 1000);
}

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
        const QRect area = Area();
        const QFontMetricsF metrics(font());
        const qsizetype screenRows = qFloor(area.height() / metrics.lineSpacing());
        // Laid out as it is, a text this large would keep the box from opening at once.
        const bool large =
            Lines.size() > screenRows ||
            std::any_of(Lines.begin(), Lines.end(), [](const QString &line) { return line.size() > LongestKeptLine; });
        if (large)
            ShowInPart(FitLines(Lines, metrics, WidestBox(area.size()), screenRows).Text);
        else
            setText(text);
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
    // Until the window manager has framed the box its frame is unknown; the owner's, framed
    // already, stands for it.
    QMargins Frame() const {
        QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
        if (frame.isNull() && Owner() != nullptr && Owner()->windowHandle() != nullptr)
            frame = Owner()->windowHandle()->frameMargins();
        return frame;
    }
    QLabel *Label() const { return findChild<QLabel *>(QStringLiteral("qt_msgbox_label")); }
    // The room the details take when they are opened.
    int DetailsHeight() const {
        const auto *edit = findChild<QTextEdit *>();
        const QWidget *details = edit != nullptr ? edit->parentWidget() : nullptr;
        if (details == nullptr || details->isVisible()) return 0;
        const auto *grid = qobject_cast<const QGridLayout *>(layout());
        return details->sizeHint().height() + std::max(0, grid != nullptr ? grid->verticalSpacing() : 0);
    }
    // The text shown in part, the whole in the details.
    void ShowInPart(const QString &shown) {
        if (detailedText().isEmpty()) {
            setDetailedText(KeptLines(Lines));
            // A button that answers Enter itself once clicked would take Enter from OK.
            for (QAbstractButton *button : buttons())
                if (auto *details = qobject_cast<QPushButton *>(button);
                    details != nullptr && button != this->button(Ok))
                    details->setAutoDefault(false);
        }
        setText(shown);
    }
    // Measures the box Qt made for its text and, where it reaches past the free area of the
    // screen or a line is too wide for it, shows the text in part in the room there is, and
    // measures again: what Qt gives the label and the rest of the box is known only then.
    // Whether it changed the box.
    bool FitTheScreen() {
        QLabel *label = Label();
        const QRect area = Area();
        if (label == nullptr || area.isEmpty()) return false;
        const QMargins frame = Frame();
        const QFontMetricsF metrics(label->font());
        const int widestBox = std::min(WidestBox(area.size()), area.width() - frame.left() - frame.right());
        const int highestBox = area.height() - frame.top() - frame.bottom();
        qreal width = widestBox;
        qsizetype rows = std::numeric_limits<qsizetype>::max();
        bool changed = false;
        for (int pass = 0; pass < 4; ++pass) {
            const QRect inside = label->contentsRect();
            const int otherWidth = this->width() - inside.width();
            const QStringList shown = text().split(QLatin1Char('\n'));
            qreal widest = 0;
            for (const QString &line : shown) widest = std::max(widest, metrics.horizontalAdvance(line));
            // Qt wraps a line at its blanks, up to the widest box; one sized here is in one row.
            const qreal room = Sized ? inside.width() : widestBox - otherWidth;
            const int over = height() - highestBox;
            if (widest <= room && this->width() <= widestBox && over <= 0) return changed;
            width = std::min(width, static_cast<qreal>(widestBox - otherWidth));
            if (Sized && widest > room) width = std::min(width, room);  // Qt gave the label less
            const qsizetype fit =
                qFloor((highestBox - (height() - inside.height()) - DetailsHeight()) / metrics.lineSpacing());
            rows = std::min(rows, fit);
            if (Sized && over > 0) rows = std::min<qsizetype>(rows, shown.size() - qCeil(over / metrics.lineSpacing()));
            const ShownLines fitted = FitLines(Lines, metrics, width, rows);
            // Each line in one row: the label is as wide as the widest, and Qt wraps none.
            const QMargins margins = label->contentsMargins();
            label->setMinimumWidth(fitted.Widest + margins.left() + margins.right());
            Sized = true;
            ShowInPart(fitted.Text);
            changed = true;
        }
        return changed;
    }

    QStringList Lines;
    bool Sized = false;  // the label as wide as the widest line shown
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
        CentredMessageBox box(shown, ToQ(caption), ToQ(text), MessageBoxParent());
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
