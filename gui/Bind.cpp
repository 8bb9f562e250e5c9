#include "gui/Bind.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcutEvent>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QValidator>

#include <algorithm>
#include <limits>

namespace melvane::gui {

QString ToQ(const std::string &text) { return QString::fromStdString(text); }

std::string FromQ(const QString &text) { return text.toStdString(); }

namespace {

QString MemoText(const std::string &text) {
    QString shown = ToQ(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}

std::string MemoValue(const QString &shown) {
    QString text = shown;
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return FromQ(text);
}

// Refuses a typed or pasted text with a character outside printable ASCII, whole.
class AsciiValidator final : public QValidator {
public:
    explicit AsciiValidator(QObject *parent) : QValidator(parent) {}
    State validate(QString &input, int &) const override {
        return IsPrintableAscii(FromQ(input)) ? Acceptable : Invalid;
    }
};

int ClampToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

class FocusOutFilter final : public QObject {
public:
    FocusOutFilter(QObject *parent, std::function<void()> handler) : QObject(parent), Handler(std::move(handler)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
                reason != Qt::MenuBarFocusReason && Handler)
                Handler();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> Handler;
};

// A button's own letter takes the focus first; a letter shared by several buttons only moves
// the focus among them, as Qt does.
class FocusOnShortcut final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Shortcut && !static_cast<QShortcutEvent *>(event)->isAmbiguous()) {
            auto *button = static_cast<QWidget *>(watched);
            if (button->isEnabled() && (button->focusPolicy() & Qt::TabFocus) != 0)
                button->setFocus(Qt::ShortcutFocusReason);
        }
        return QObject::eventFilter(watched, event);
    }
};

// A key press reaches a widget only when no shortcut took it. With Alt held, and neither Ctrl
// nor Meta (Ctrl+Alt is AltGr on some keyboards; Linux does not report AltGr as Alt), it is a
// letter that names no control here, and Qt would type it into a field or pick a list item
// by it.
class AltKeyGuard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const Qt::KeyboardModifiers modifiers = key->modifiers();
            if ((modifiers & Qt::AltModifier) != 0 && (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) == 0 &&
                !key->text().isEmpty() && key->text().front().isPrint())
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void SetShown(QWidget &widget, bool visible) {
    if (widget.isHidden() == visible) widget.setVisible(visible);
}

QWidget *ShownOwner(QWidget *owner) { return owner != nullptr && owner->window()->isVisible() ? owner : nullptr; }

namespace {

// Moves the window's frame (title bar included) to topLeft, or as far from it as it must to
// lie on the free area of screen; a frame larger than the area keeps its top left corner on
// it.
void MoveFrameOnScreen(QWidget &window, QPoint topLeft, const QScreen *screen) {
    if (screen == nullptr) return;
    const QRect desk = screen->availableGeometry();
    // Moving a window moves its frame's corner.
    const QSize frame = window.frameGeometry().size();
    window.move(std::clamp(topLeft.x(), desk.left(), std::max(desk.left(), desk.right() + 1 - frame.width())),
                std::clamp(topLeft.y(), desk.top(), std::max(desk.top(), desk.bottom() + 1 - frame.height())));
}

// The window's frame centred on centre, on the free area of screen.
void CentreFrameOn(QWidget &window, QPoint centre, const QScreen *screen) {
    const QSize frame = window.frameGeometry().size();
    MoveFrameOnScreen(window, centre - QPoint(frame.width() / 2, frame.height() / 2), screen);
}

}  // namespace

void CentreOnScreen(QWidget &window) {
    const QScreen *screen = window.screen();
    if (screen != nullptr) CentreFrameOn(window, screen->availableGeometry().center(), screen);
}

void CentreOver(QWidget &window, const QWidget &owner) {
    const QWidget &ownerWindow = *owner.window();
    CentreFrameOn(window, ownerWindow.frameGeometry().center(), ownerWindow.screen());
}

void KeepOnScreen(QWidget &window) { MoveFrameOnScreen(window, window.frameGeometry().topLeft(), window.screen()); }

QPushButton *NewPushButton(const char *name, QWidget *parent) {
    auto *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(true);
    button->installEventFilter(new FocusOnShortcut(button));
    return button;
}

void KeepAltKeysFromTyping(QObject &owner) {
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(new AltKeyGuard(&owner));
}

void Sync(QLabel &widget, const TLabel &label) {
    const QString text = ToQ(label.Caption);
    if (widget.text() != text) widget.setText(text);
    widget.setEnabled(label.Enabled);
    SetShown(widget, label.Visible);
}

void Sync(QLineEdit &widget, const TEdit &edit) {
    const QString text = ToQ(edit.Text);
    if (widget.text() != text) {
        const QSignalBlocker blocker(widget);
        widget.setText(text);
        widget.setCursorPosition(0);  // a name set by the program shows from its start
    }
    // The length limit is the user's; the program's texts are not cut.
    const int limit = edit.MaxLength > 0 ? std::max(edit.MaxLength, static_cast<int>(text.size())) : 32767;
    if (widget.maxLength() != limit) widget.setMaxLength(limit);
    widget.setEnabled(edit.Enabled);
    SetShown(widget, edit.Visible);
}

void Sync(QAbstractButton &widget, const TButton &button) {
    const QString text = ToQ(button.Caption);
    if (widget.text() != text) widget.setText(text);
    widget.setEnabled(button.Enabled);
    SetShown(widget, button.Visible);
}

void Sync(QCheckBox &widget, const TCheckBox &box) {
    const QSignalBlocker blocker(widget);
    const QString text = ToQ(box.Caption);
    if (widget.text() != text) widget.setText(text);
    if (widget.isChecked() != box.Checked) widget.setChecked(box.Checked);
    widget.setEnabled(box.Enabled);
    SetShown(widget, box.Visible);
}

void Sync(QComboBox &widget, const TComboBox &combo) {
    const QSignalBlocker blocker(widget);
    QStringList items;
    for (const std::string &item : combo.Items) items << ToQ(item);
    QStringList current;
    for (int i = 0; i < widget.count(); ++i) current << widget.itemText(i);
    if (current != items) {
        widget.clear();
        widget.addItems(items);
    }
    if (widget.currentIndex() != combo.ItemIndex) widget.setCurrentIndex(combo.ItemIndex);
    if (widget.isEditable() && widget.currentText() != ToQ(combo.Text)) widget.setEditText(ToQ(combo.Text));
    widget.setEnabled(combo.Enabled);
    SetShown(widget, combo.Visible);
}

void Sync(QGroupBox &widget, const TGroupBox &group) {
    const QString text = ToQ(group.Caption);
    if (widget.title() != text) widget.setTitle(text);
    widget.setEnabled(group.Enabled);
    SetShown(widget, group.Visible);
}

void Sync(QPlainTextEdit &widget, const TMemo &memo) {
    const QString text = MemoText(memo.Text);
    if (widget.toPlainText() != text) {
        const QSignalBlocker blocker(widget);
        widget.setPlainText(text);
    }
    widget.setReadOnly(memo.ReadOnly);
    widget.setEnabled(memo.Enabled);
    SetShown(widget, memo.Visible);
}

void Sync(QProgressBar &widget, const TProgressBar &bar) {
    if (widget.minimum() != bar.Min || widget.maximum() != bar.Max) widget.setRange(bar.Min, bar.Max);
    if (widget.value() != bar.Position) widget.setValue(bar.Position);
    SetShown(widget, bar.Visible);
}

void Sync(QScrollBar &widget, const TScrollBar &bar) {
    const QSignalBlocker blocker(widget);
    const int span = ClampToInt(bar.Max - bar.Min);
    if (widget.minimum() != 0 || widget.maximum() != span) widget.setRange(0, span);
    widget.setSingleStep(std::max(1, ClampToInt(bar.SmallChange)));
    widget.setPageStep(std::max(1, ClampToInt(bar.LargeChange)));
    const int position = ClampToInt(bar.Position - bar.Min);
    if (widget.value() != position) widget.setValue(position);
    widget.setEnabled(bar.Enabled);
    SetShown(widget, bar.Visible);
}

void Sync(QTableWidget &widget, const TStringGrid &grid, int firstRow) {
    const QSignalBlocker blocker(widget);
    const int rows = std::max(0, grid.GetRowCount() - firstRow);
    if (widget.rowCount() != rows) widget.setRowCount(rows);
    if (widget.columnCount() != grid.GetColCount()) widget.setColumnCount(grid.GetColCount());
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < grid.GetColCount(); ++column) {
            const QString text = ToQ(grid.Cell(column, row + firstRow));
            QTableWidgetItem *item = widget.item(row, column);
            if (item == nullptr) {
                item = new QTableWidgetItem(text);
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                widget.setItem(row, column, item);
            } else if (item->text() != text) {
                item->setText(text);
            }
        }
    }
}

void BindTyping(QLineEdit &widget, TEdit &edit, std::function<void()> changed) {
    if (edit.AsciiOnly) widget.setValidator(new AsciiValidator(&widget));
    QObject::connect(&widget, &QLineEdit::textEdited, &widget, [&edit, changed](const QString &text) {
        edit.Text = FromQ(text);
        edit.Modified = true;
        if (changed) changed();
    });
}

void BindTyping(QPlainTextEdit &widget, TMemo &memo, std::function<void()> changed) {
    QObject::connect(&widget, &QPlainTextEdit::textChanged, &widget, [&widget, &memo, changed] {
        const std::string text = MemoValue(widget.toPlainText());
        if (text == memo.Text) return;
        if ((memo.MaxLength > 0 && static_cast<int>(text.size()) > memo.MaxLength) ||
            (memo.AsciiOnly && !IsPrintableAscii(text, true))) {
            // The cursor goes back to where the refused text went in.
            const QString kept = MemoText(memo.Text);
            const qsizetype grown = widget.toPlainText().size() - kept.size();
            const qsizetype at = widget.textCursor().position() - std::max<qsizetype>(grown, 0);
            const QSignalBlocker blocker(widget);
            widget.setPlainText(kept);
            QTextCursor cursor = widget.textCursor();
            cursor.setPosition(static_cast<int>(std::clamp<qsizetype>(at, 0, kept.size())));
            widget.setTextCursor(cursor);
            return;
        }
        memo.Text = text;
        if (changed) changed();
    });
}

void BindClicks(QCheckBox &widget, TCheckBox &box, std::function<void()> changed) {
    QObject::connect(&widget, &QCheckBox::clicked, &widget, [&box, changed](bool checked) {
        box.Checked = checked;
        if (changed) changed();
    });
}

void OnFocusOut(QWidget &widget, std::function<void()> handler) {
    widget.installEventFilter(new FocusOutFilter(&widget, std::move(handler)));
}

RadioGroupBox::RadioGroupBox(const TRadioGroup &group, QWidget *parent) : QGroupBox(ToQ(group.Caption), parent) {
    auto *layout = new QVBoxLayout(this);
    for (std::size_t i = 0; i < group.Items.size(); ++i) {
        auto *button = new QRadioButton(ToQ(group.Items[i]), this);
        button->setObjectName(QStringLiteral("%1_%2").arg(ToQ(group.Caption)).arg(i));
        Group.addButton(button, static_cast<int>(i));
        Buttons.push_back(button);
        layout->addWidget(button);
    }
    QObject::connect(&Group, &QButtonGroup::idClicked, this, [this](int id) {
        if (id != Selected && OnClick) OnClick(id);
    });
    Sync(group);
}

void RadioGroupBox::Sync(const TRadioGroup &group) {
    const QString title = ToQ(group.Caption);
    if (this->title() != title) setTitle(title);
    Selected = group.ItemIndex;
    if (Selected >= 0 && Selected < static_cast<int>(Buttons.size())) {
        Buttons[static_cast<std::size_t>(Selected)]->setChecked(true);
    } else if (QAbstractButton *checked = Group.checkedButton()) {
        Group.setExclusive(false);
        checked->setChecked(false);
        Group.setExclusive(true);
    }
    setEnabled(group.Enabled);
    SetShown(*this, group.Visible);
}

QRadioButton *RadioGroupBox::Button(int index) const {
    return index >= 0 && index < static_cast<int>(Buttons.size()) ? Buttons[static_cast<std::size_t>(index)] : nullptr;
}

}  // namespace melvane::gui
