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
#include <QMenu>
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
#include <QWindow>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace melvane::gui {

QString ToQ(const std::string &text) { return QString::fromStdString(text); }

std::string FromQ(const QString &text) { return text.toStdString(); }

namespace {

// The widget's property that holds the bytes of the name it shows.
constexpr const char *ShownBytesProperty = "melvaneBytes";

// The length of the UTF-8 character at the start of bytes, 0 where none starts there.
std::size_t CharacterLength(std::string_view bytes) {
    const auto at = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (bytes.size() < length || at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((at(i) & 0xc0) != 0x80) return 0;
    return length;
}

// A name as a field shows it, and where each of its UTF-16 units starts among the bytes: the
// byte offset of the character a unit starts, npos for the second unit of a pair; one more entry
// for the end.
struct ShownName {
    QString Text;
    std::vector<std::size_t> Starts;
};

ShownName ShowName(const std::string &bytes) {
    ShownName shown;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = CharacterLength(std::string_view(bytes).substr(at));
        const QString character = length > 0 ? QString::fromUtf8(bytes.data() + at, static_cast<qsizetype>(length))
                                             : QString(QChar::ReplacementCharacter);
        for (qsizetype unit = 0; unit < character.size(); ++unit)
            shown.Starts.push_back(unit == 0 ? at : std::string::npos);
        shown.Text += character;
        at += length > 0 ? length : 1;
    }
    shown.Starts.push_back(bytes.size());
    return shown;
}

}  // namespace

QString NameToQ(const std::string &bytes) { return ShowName(bytes).Text; }

std::optional<EditSpan> SpanOfEdit(const QString &old, const QString &now, qsizetype selectionStart,
                                   qsizetype selectionEnd, qsizetype cursorAfter) {
    EditSpan span;
    if (selectionEnd > selectionStart) {
        // Whatever replaced the selection ends where the cursor stands now.
        span = {selectionStart, old.size() - selectionEnd};
        if (cursorAfter != now.size() - span.Tail) return std::nullopt;
    } else {
        // Typing and pasting insert before the cursor; Backspace and Delete remove at it.
        span.Tail = now.size() - cursorAfter;
        span.Head = cursorAfter - std::max<qsizetype>(0, now.size() - old.size());
    }
    if (span.Head < 0 || span.Tail < 0 || span.Head + span.Tail > std::min(old.size(), now.size())) return std::nullopt;
    if (QStringView(old).left(span.Head) != QStringView(now).left(span.Head) ||
        QStringView(old).right(span.Tail) != QStringView(now).right(span.Tail))
        return std::nullopt;
    return span;
}

std::string EditedName(const std::string &before, const QString &after, EditSpan span) {
    const ShownName shown = ShowName(before);
    const qsizetype size = shown.Text.size();
    qsizetype head = std::clamp<qsizetype>(span.Head, 0, std::min(size, after.size()));
    qsizetype tail = std::clamp<qsizetype>(span.Tail, 0, std::min(size, after.size()) - head);
    // Whole characters only: a pair of units stays with its bytes or goes whole.
    while (head > 0 && shown.Starts[static_cast<std::size_t>(head)] == std::string::npos) --head;
    while (tail > 0 && shown.Starts[static_cast<std::size_t>(size - tail)] == std::string::npos) --tail;
    const std::size_t from = shown.Starts[static_cast<std::size_t>(head)];
    const std::size_t to = shown.Starts[static_cast<std::size_t>(size - tail)];
    return before.substr(0, from) + after.mid(head, after.size() - head - tail).toStdString() + before.substr(to);
}

std::string EditedName(const std::string &before, const QString &after) {
    const QString old = NameToQ(before);
    if (old == after) return before;
    const qsizetype shortest = std::min(old.size(), after.size());
    EditSpan span;
    while (span.Head < shortest && old[span.Head] == after[span.Head]) ++span.Head;
    while (span.Tail < shortest - span.Head && old[old.size() - 1 - span.Tail] == after[after.size() - 1 - span.Tail])
        ++span.Tail;
    return EditedName(before, after, span);
}

std::string DialogPathBytes(const QString &path) {
    std::string bytes;
    const QStringList parts = path.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::string folder = bytes.empty() && i > 0 ? std::string("/") : bytes;
        if (i > 0) bytes += '/';
        std::string part = parts[i].toStdString();
        struct stat info {};
        if (parts[i].contains(QChar::ReplacementCharacter) && ::lstat((bytes + part).c_str(), &info) != 0) {
            std::vector<std::string> matches;
            if (DIR *listing = ::opendir(folder.empty() ? "." : folder.c_str())) {
                while (const dirent *entry = ::readdir(listing))
                    if (NameToQ(entry->d_name) == parts[i]) matches.emplace_back(entry->d_name);
                ::closedir(listing);
            }
            if (matches.size() == 1) part = matches.front();
        }
        bytes += part;
    }
    return bytes;
}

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

// Where a field's edits fall, for the bytes of its name (EditedName). QLineEdit tells of an edit
// (textEdited) before it tells of the cursor and selection the edit left, so what those signals
// last said is where they were before it. Undo and redo put a text back that spans cannot tell
// the bytes of (an undone Backspace puts back a U+FFFD): the states since the program set the
// text are kept, and an undo takes the bytes of the nearest state with the text it gave.
class NameEdits final : public QObject {
public:
    explicit NameEdits(QLineEdit &widget) : QObject(&widget), Widget(widget) {
        widget.installEventFilter(this);
        QObject::connect(&widget, &QLineEdit::cursorPositionChanged, this, [this] { NoteCursor(); });
        QObject::connect(&widget, &QLineEdit::selectionChanged, this, [this] { NoteCursor(); });
        Start();
    }

    // The program set the field's text (with its signals blocked): a new history.
    static void Restart(QLineEdit &widget) {
        for (QObject *child : widget.children())
            if (auto *edits = dynamic_cast<NameEdits *>(child)) edits->Start();
    }

    // The bytes of the name after an edit that left text in the field.
    std::string Edited(const QString &text) {
        const std::string before = Widget.property(ShownBytesProperty).toByteArray().toStdString();
        std::string bytes;
        const Step step = std::exchange(Pending, Step::Edit);
        if (const std::optional<std::size_t> state = step == Step::Edit ? std::nullopt : Nearest(step, text)) {
            Current = *state;
            bytes = States[Current].Bytes;
        } else {
            const std::optional<EditSpan> span =
                step == Step::Edit
                    ? SpanOfEdit(States[Current].Text, text, SelectionStart, SelectionEnd, Widget.cursorPosition())
                    : std::nullopt;
            // Where the edit was none the spans tell (a drop, an undo past the history), the
            // ends of the texts are compared.
            bytes = span ? EditedName(before, text, *span) : EditedName(before, text);
            States.resize(Current + 1);
            States.push_back({text, bytes});
            Current = States.size() - 1;
        }
        NoteCursor();
        return bytes;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto *key = static_cast<QKeyEvent *>(event);
            Pending = key->matches(QKeySequence::Undo)   ? Step::Undo
                      : key->matches(QKeySequence::Redo) ? Step::Redo
                                                         : Step::Edit;
            break;
        }
        case QEvent::ContextMenu:
            Pending = Step::Edit;
            if (Widget.contextMenuPolicy() == Qt::DefaultContextMenu) {
                // The field's own menu, its Undo and Redo made known as such.
                Widget.event(event);
                for (QMenu *menu : Widget.findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly))
                    for (QAction *action : menu->actions()) TakeOver(*action);
                return true;
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Drop:
        case QEvent::InputMethod: Pending = Step::Edit; break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    enum class Step { Edit, Undo, Redo };
    struct State {
        QString Text;
        std::string Bytes;
    };

    void Start() {
        const std::string bytes = Widget.property(ShownBytesProperty).toByteArray().toStdString();
        States = {{NameToQ(bytes), bytes}};
        Current = 0;
        Pending = Step::Edit;
        NoteCursor();
    }
    void NoteCursor() {
        SelectionStart = Widget.hasSelectedText() ? Widget.selectionStart() : -1;
        SelectionEnd = Widget.hasSelectedText() ? Widget.selectionEnd() : -1;
    }
    // The state an undo (back) or a redo (forward) gave text of: Qt may take several typed
    // characters back in one step.
    std::optional<std::size_t> Nearest(Step step, const QString &text) const {
        if (step == Step::Undo) {
            for (std::size_t i = Current; i-- > 0;)
                if (States[i].Text == text) return i;
        } else {
            for (std::size_t i = Current + 1; i < States.size(); ++i)
                if (States[i].Text == text) return i;
        }
        return std::nullopt;
    }
    // A menu item that runs the field's undo or redo runs it as one (named so from Qt 6.5 on,
    // and connected by its slot's name before).
    void TakeOver(QAction &action) {
        const auto takes = [&action, this](const char *name, const char *slot) {
            const bool connected = QObject::disconnect(&action, SIGNAL(triggered()), &Widget, slot);
            if (!connected && action.objectName() != QLatin1String(name)) return false;
            QObject::disconnect(&action, &QAction::triggered, &Widget, nullptr);
            return true;
        };
        Step step = Step::Edit;
        if (takes("edit-undo", SLOT(undo())))
            step = Step::Undo;
        else if (takes("edit-redo", SLOT(redo())))
            step = Step::Redo;
        else
            return;
        QObject::connect(&action, &QAction::triggered, this, [this, step] {
            Pending = step;
            if (step == Step::Undo)
                Widget.undo();
            else
                Widget.redo();
            Pending = Step::Edit;
        });
    }

    QLineEdit &Widget;
    std::vector<State> States;
    std::size_t Current = 0;
    qsizetype SelectionStart = -1, SelectionEnd = -1;
    Step Pending = Step::Edit;
};

}  // namespace

void SetShown(QWidget &widget, bool visible) {
    if (widget.isHidden() == visible) widget.setVisible(visible);
}

QWidget *ShownOwner(QWidget *owner) { return owner != nullptr && owner->window()->isVisible() ? owner : nullptr; }

QMargins ExpectedFrame(const QWidget &dialog, const QWidget *owner) {
    const QWindow *own = dialog.windowHandle();
    QMargins frame = own != nullptr ? own->frameMargins() : QMargins();
    const QWindow *owners = owner != nullptr ? owner->window()->windowHandle() : nullptr;
    if (frame.isNull() && owners != nullptr) frame = owners->frameMargins();
    return frame;
}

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
    // The field keeps the bytes it shows: an edit changes only those the user changed.
    const QByteArray bytes = QByteArray::fromStdString(edit.Text);
    const QString text = NameToQ(edit.Text);
    if (widget.property(ShownBytesProperty).toByteArray() != bytes || widget.text() != text) {
        widget.setProperty(ShownBytesProperty, bytes);
        // Set even where it looks the same: Qt's undo then starts afresh with the field's own.
        const QSignalBlocker blocker(widget);
        widget.setText(text);
        widget.setCursorPosition(0);  // a name set by the program shows from its start
        NameEdits::Restart(widget);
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
    auto *edits = new NameEdits(widget);
    QObject::connect(&widget, &QLineEdit::textEdited, &widget, [&widget, &edit, edits, changed](const QString &text) {
        edit.Text = edits->Edited(text);
        widget.setProperty(ShownBytesProperty, QByteArray::fromStdString(edit.Text));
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
