// Binding Qt widgets to the headless controls of app/: a widget shows its control's
// state (Sync), and what the user types goes back into the control. Program changes
// of a widget never raise the handlers bound to the user's actions.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QMargins>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Controls.h"
#include "platform/Controls.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QTableWidget;
class QWidget;

namespace melvane::gui {

QString ToQ(const std::string &text);
std::string FromQ(const QString &text);

// A name's bytes as a field shows them: each UTF-8 character as itself, each byte that is no
// part of one (a Latin-1 name, say) as U+FFFD.
QString NameToQ(const std::string &bytes);
// Where an edit fell in a field's text: the UTF-16 units it left as they were at the start and at
// the end.
struct EditSpan {
    qsizetype Head = 0, Tail = 0;
};
// The span of a user's edit from old to now, from the field's selection before it (none: start and
// end -1) and its cursor after it; none where the texts' ends do not agree with it.
std::optional<EditSpan> SpanOfEdit(const QString &old, const QString &now, qsizetype selectionStart,
                                   qsizetype selectionEnd, qsizetype cursorAfter);
// The bytes of a name edited from before to after as the field showed them: what the edit left
// as it was (the span's start and end) keeps its bytes, and only what changed between them is
// taken as UTF-8; a name that is not UTF-8 stays the file's name through an edit.
std::string EditedName(const std::string &before, const QString &after, EditSpan span);
// The same where the edit's span is not known: taken as far as the texts agree from each end.
std::string EditedName(const std::string &before, const QString &after);
// The bytes of a path a file dialog gives back, where Qt shows a name that is not UTF-8 with
// U+FFFD: each part that no file has as it is, but exactly one name of its folder shows as, is
// that name.
std::string DialogPathBytes(const QString &path);

void Sync(QLabel &widget, const TLabel &label);
void Sync(QLineEdit &widget, const TEdit &edit);
void Sync(QAbstractButton &widget, const TButton &button);
void Sync(QCheckBox &widget, const TCheckBox &box);
void Sync(QComboBox &widget, const TComboBox &combo);
void Sync(QGroupBox &widget, const TGroupBox &group);
// The memo's CR LF line ends are the widget's line breaks.
void Sync(QPlainTextEdit &widget, const TMemo &memo);
void Sync(QProgressBar &widget, const TProgressBar &bar);
// A scroll bar over GPS seconds shows them as offsets from its minimum.
void Sync(QScrollBar &widget, const TScrollBar &bar);
// A grid's rows from firstRow on become the table's rows; cells are rewritten only
// when they differ.
void Sync(QTableWidget &widget, const TStringGrid &grid, int firstRow);
void SetShown(QWidget &widget, bool visible);

// The owner to place a window over: the given one while its window is on the screen, else
// none, so that the window is placed on the screen itself.
QWidget *ShownOwner(QWidget *owner);
// The frame a dialog about to be shown will have: its own once the window manager has framed it;
// until then, unknown, its owner's (framed already) stands for it. None where neither is known.
QMargins ExpectedFrame(const QWidget &dialog, const QWidget *owner);

// Puts a window in the middle of its screen, its frame (title bar included) on the screen.
void CentreOnScreen(QWidget &window);
// Puts a window in the middle of owner's window, its frame moved onto the free area of that
// window's screen where it would reach past it.
void CentreOver(QWidget &window, const QWidget &owner);
// Moves a window's frame back onto the free area of its screen where it reaches past it.
void KeepOnScreen(QWidget &window);

// A push button that Enter presses while it has the focus, in a dialog and in a plain window
// alike (Qt leaves that to Space alone outside dialogs). Its underlined letter moves the focus
// to it before it is pressed, as a click does, so that the field left runs its exit handler
// first (a source name typed without Enter is checked before Convert takes it).
QPushButton *NewPushButton(const char *name, QWidget *parent);

// From now on, until owner goes: an Alt+key that no underlined letter took types nothing (nor
// picks an item of a list by its letter) in any widget of the program.
void KeepAltKeysFromTyping(QObject &owner);

// What the user types: the control's text and its modified flag, then changed; the bytes the
// user did not change stay as they were (EditedName, with the span the edit had; an undo or redo
// gives back the bytes the text had). An AsciiOnly edit refuses a typed or pasted text with
// another character whole.
void BindTyping(QLineEdit &widget, TEdit &edit, std::function<void()> changed = {});
// A memo longer than its maximum length (CR LF counted), or AsciiOnly and given another
// character, keeps its last good text.
void BindTyping(QPlainTextEdit &widget, TMemo &memo, std::function<void()> changed = {});
// What the user clicks: the box's checked flag, then changed.
void BindClicks(QCheckBox &widget, TCheckBox &box, std::function<void()> changed = {});

// Runs handler when the focus leaves the widget for another control of its window (not
// when the window itself loses the focus).
void OnFocusOut(QWidget &widget, std::function<void()> handler);

// A radio group: a titled box with one radio button per item. OnClick runs when the user
// picks an item other than the selected one.
class RadioGroupBox final : public QGroupBox {
public:
    RadioGroupBox(const TRadioGroup &group, QWidget *parent);
    void Sync(const TRadioGroup &group);
    QRadioButton *Button(int index) const;
    std::function<void(int)> OnClick;

private:
    QButtonGroup Group;
    std::vector<QRadioButton *> Buttons;
    int Selected = -1;
};

}  // namespace melvane::gui
