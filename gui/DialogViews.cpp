// What the dialog views share, and the small dialogs: About, the overwrite prompt and the
// week rollover dialog.
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>
#include <ctime>

#include "gui/BoxFit.h"
#include "gui/DialogViews.h"

namespace melvane::gui {

namespace {

// The width of the memos that explain; their height follows their text.
constexpr int MemoWidth = 400;

// The memo as tall as its text at its width, laid out as the memo lays it out, so that
// every line shows and no empty band is left below the last.
void FitHeightToText(QPlainTextEdit &memo) {
    const QTextDocument &document = *memo.document();
    const qreal margin = document.documentMargin();
    // The width each line wraps to is what lies inside the frame and the document margin on both
    // sides; for example, a memo 400 wide with a frame of 1 and a margin of 4 wraps at 400 - 2 - 8
    // = 390.
    const qreal lineWidth = memo.width() - 2 * memo.frameWidth() - 2 * margin;
    qreal height = 0;
    // Each block is one paragraph of the document, laid out on its own with the memo's font and
    // the document's wrap option, so the sum follows the memo's own wrapping.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextLayout layout(block.text(), memo.font());
        layout.setTextOption(document.defaultTextOption());
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Leading is included so that each line adds its full spacing, as the memo spaces its
            // lines.
            line.setLeadingIncluded(true);
            line.setLineWidth(lineWidth);
            height += line.height();
        }
        layout.endLayout();
    }
    // The memo counts a line as shown only with a pixel to spare below the bottom margin.
    memo.setFixedHeight(static_cast<int>(std::ceil(height + 2 * margin)) + 1 + 2 * memo.frameWidth());
}

}  // namespace

// ---------------------------------------------------------------- shared

FormDialog::FormDialog(const std::string &caption, QWidget *parent, std::function<void()> formShow)
    : QDialog(parent), Caption(caption), FormShow(std::move(formShow)) {}

void FormDialog::showEvent(QShowEvent *event) {
    // FormShow runs on every show and is followed by Sync, so the widgets show whatever FormShow
    // set in the controls.
    if (FormShow) {
        FormShow();
        Sync();
    }
    // Over the main window when it is on the screen (Qt's own placement, which keeps the title
    // bar on the screen), else in the middle of the screen: a hidden window has no place to
    // be centred on.
    if (!event->spontaneous() && !testAttribute(Qt::WA_Moved)) {
        // The layout is activated first so that the size used for placing is the final one.
        if (layout() != nullptr) layout()->activate();
        // The window state is saved here and set back after placing where the move changed it.
        const Qt::WindowStates state = windowState();
        if (QWidget *owner = ShownOwner(parentWidget()))
            adjustPosition(owner);
        else
            CentreOnScreen(*this);
        // WA_Moved is cleared so that the next show is placed afresh instead of keeping this
        // position.
        setAttribute(Qt::WA_Moved, false);
        if (state != windowState()) setWindowState(state);
    }
    QWidget::showEvent(event);
}

// Widgets bound by the Add methods are brought up to date from their controls; the title is set
// only when it differs.
void FormDialog::Sync() {
    const QString title = ToQ(Caption);
    if (windowTitle() != title) setWindowTitle(title);
    for (const auto &[widget, label] : Labels) gui::Sync(*widget, *label);
    for (const auto &[widget, edit] : Edits) gui::Sync(*widget, *edit);
    for (const auto &[widget, button] : Buttons) gui::Sync(*widget, *button);
    for (const auto &[widget, box] : CheckBoxes) gui::Sync(*widget, *box);
    for (const auto &[widget, memo] : Memos) gui::Sync(*widget, *memo);
}

QLabel *FormDialog::AddLabel(TLabel &label, const char *name, QWidget *parent) {
    // The label gets its text only from Sync, through the pair recorded here; its parent defaults
    // to the dialog.
    auto *widget = new QLabel(parent != nullptr ? parent : this);
    widget->setObjectName(QString::fromLatin1(name));
    Labels.emplace_back(widget, &label);
    return widget;
}

// Text given here is fixed and is never synced from a control.
QLabel *FormDialog::AddText(const char *text) { return new QLabel(QString::fromUtf8(text), this); }

QLineEdit *FormDialog::AddEdit(TEdit &edit, const char *name) {
    auto *widget = new QLineEdit(this);
    widget->setObjectName(QString::fromLatin1(name));
    // Typing goes into the control through BindTyping, and Sync brings the control's state back
    // into the field.
    BindTyping(*widget, edit);
    Edits.emplace_back(widget, &edit);
    return widget;
}

QPushButton *FormDialog::AddButton(TButton &button, const char *name, std::function<void()> click) {
    QPushButton *widget = NewPushButton(name, this);
    // With the dialog as the connection's context, the handler goes with the dialog; the button's
    // caption and state still come from Sync.
    if (click) QObject::connect(widget, &QPushButton::clicked, this, std::move(click));
    Buttons.emplace_back(widget, &button);
    return widget;
}

QCheckBox *FormDialog::AddCheckBox(TCheckBox &box, const char *name, std::function<void()> click) {
    auto *widget = new QCheckBox(this);
    widget->setObjectName(QString::fromLatin1(name));
    // BindClicks sets the box's checked flag before running click, and click may be empty.
    BindClicks(*widget, box, std::move(click));
    CheckBoxes.emplace_back(widget, &box);
    return widget;
}

QPlainTextEdit *FormDialog::AddMemo(TMemo &memo, const char *name) {
    auto *widget = new QPlainTextEdit(this);
    widget->setObjectName(QString::fromLatin1(name));
    // The scroll bar is always shown and Tab moves the focus instead of typing; callers may loosen
    // the policy, as the prompt and the rollover dialog do.
    widget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    widget->setTabChangesFocus(true);
    BindTyping(*widget, memo);
    Memos.emplace_back(widget, &memo);
    return widget;
}

void FormDialog::FocusLater(QWidget *widget) {
    // After the event that asked for it, so that no focus change runs inside another.
    QMetaObject::invokeMethod(
        widget, [widget] { widget->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- About

AboutBoxView::AboutBoxView(TAboutBox &form, QWidget *parent) : FormDialog(form.Caption, parent), Form(form) {
    setObjectName(QStringLiteral("AboutBox"));
    // The title bar has a minimize button but no close button, so OK is the way out.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    auto *layout = new QVBoxLayout(this);
    QLabel *title = AddLabel(Form.Melvane4Label, "Melvane4Label");
    QFont titleFont(QStringLiteral("Arial"), 24, QFont::Bold);
    title->setFont(titleFont);
    QPalette navy = title->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    title->setPalette(navy);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    auto *version = new QHBoxLayout;
    // Stretches on both sides, with no spacing between them, centre the three version labels as
    // one run.
    version->addStretch();
    version->setSpacing(0);
    version->addWidget(AddLabel(Form.VersionLabel, "VersionLabel"));
    version->addWidget(AddLabel(Form.VersionString, "VersionString"));
    version->addWidget(AddLabel(Form.PhaseVersion, "PhaseVersion"));
    version->addStretch();
    layout->addLayout(version);
    layout->addWidget(AddLabel(Form.DateString, "DateString"), 0, Qt::AlignHCenter);
    layout->addWidget(AddLabel(Form.InternalUseLbl, "InternalUseLbl"), 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addWidget(AddLabel(Form.LegalCopyright, "LegalCopyright"), 0, Qt::AlignHCenter);
    for (const auto &[label, name] : {std::pair{&Form.CompanyLabel, "CompanyLabel"},
                                      {&Form.StreetLabel, "StreetLabel"},
                                      {&Form.CityLabel, "CityLabel"},
                                      {&Form.PhoneLabel, "PhoneLabel"},
                                      {&Form.FaxLabel, "FaxLabel"}})
        layout->addWidget(AddLabel(*label, name), 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    QPushButton *ok = AddButton(Form.OKBtn, "OKBtn", [this] {
        // OK closes the box only when OKBtnClick returns true.
        if (Form.OKBtnClick()) accept();
    });
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    Sync();
    // Sync has filled the labels before the size is fixed, so the fixed size fits their texts.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// ---------------------------------------------------------------- overwrite prompt

FileOverWrittenView::FileOverWrittenView(TFileOverWritten &form, QWidget *parent)
    : FormDialog(form.Caption, parent), Form(form) {
    setObjectName(QStringLiteral("FileOverWritten"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    setPalette(white);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(13);
    setFont(tahoma);

    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    auto *image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    // The style's warning icon is drawn at 48 by 48 and kept at the top beside the question.
    image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    top->addWidget(image, 0, Qt::AlignTop);
    QPlainTextEdit *memo = AddMemo(Form.TextMemo, "TextMemo");
    memo->setFrameShape(QFrame::NoFrame);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The memo has a fixed width so that FitHeightToText knows the width its lines wrap at.
    memo->setFixedWidth(MemoWidth);
    top->addWidget(memo);
    layout->addLayout(top);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    // The handler runs the form's method for its button and then accepts, so Yes, No and Cancel
    // all end the dialog as accepted.
    const auto answer = [this](void (TFileOverWritten::*click)()) {
        return [this, click] {
            (Form.*click)();
            accept();
        };
    };
    QPushButton *yes = AddButton(Form.YesBtn, "YesBtn", answer(&TFileOverWritten::YesBtnClick));
    yes->setDefault(true);
    buttons->addWidget(yes);
    buttons->addWidget(AddButton(Form.NoBtn, "NoBtn", answer(&TFileOverWritten::NoBtnClick)));
    buttons->addWidget(AddButton(Form.CancelBtn, "CancelBtn", answer(&TFileOverWritten::CancelBtnClick)));
    layout->addLayout(buttons);
    // The check box has no click handler; its flag still reaches Writechkbx through BindClicks.
    layout->addWidget(AddCheckBox(Form.Writechkbx, "Writechkbx", nullptr));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Sync();
}

void FileOverWrittenView::ShowModal() {
    // Sync comes first so that the memo holds the current question before its height is measured.
    Sync();
    // The question names a path of any length: as tall as its text, but where the screen has no
    // room for that, the text scrolls and the buttons stay on the screen.
    auto *memo = findChild<QPlainTextEdit *>(QStringLiteral("TextMemo"));
    FitHeightToText(*memo);
    FitToScreen(*memo);
    findChild<QPushButton *>(QStringLiteral("YesBtn"))->setFocus(Qt::OtherFocusReason);
    // Closed from its title bar the prompt changes nothing.
    exec();
}

void FileOverWrittenView::FitToScreen(QPlainTextEdit &memo) {
    // The dialog is fitted to the screen it will appear on: its shown owner's screen, else its
    // own. With neither, it keeps its height.
    const QWidget *owner = ShownOwner(parentWidget());
    const QScreen *shown = owner != nullptr ? owner->screen() : screen();
    if (shown == nullptr) return;
    layout()->activate();
    // With the layout activated, the size hint minus the memo's size gives what the rest of the
    // dialog takes.
    const QSize whole = sizeHint();
    const BoxRoom room{shown->availableGeometry().size(), ExpectedFrame(*this, owner),
                       QSize(whole.width() - memo.width(), whole.height() - memo.height())};
    // The floor is three lines plus the frame, so that some of the question always shows. For
    // example, with 700 free, a frame of 30 and 8, and 120 for the rest, an 800 high memo becomes
    // 542 and a 200 high one stays 200.
    const int least = 3 * memo.fontMetrics().lineSpacing() + 2 * memo.frameWidth();
    const int height = FittedTextHeight(room, memo.height(), least);
    if (height != memo.height()) memo.setFixedHeight(height);
}

// ---------------------------------------------------------------- week rollover

WeekRolloverFormView::WeekRolloverFormView(TWeekRolloverForm &form, QWidget *parent)
    : FormDialog(form.Caption, parent, [&form] { form.FormShow(static_cast<std::int64_t>(std::time(nullptr))); }),
      Form(form) {
    setObjectName(QStringLiteral("WeekRolloverForm"));
    auto *layout = new QVBoxLayout(this);
    QPlainTextEdit *memo = AddMemo(Form.ExplanationMemo, "ExplanationMemo");
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    memo->setFixedWidth(MemoWidth);
    layout->addWidget(memo);
    auto *group = new QGroupBox(QStringLiteral(" Time Stamp of First Log "), this);
    group->setObjectName(QStringLiteral("TimeStampGroup"));
    auto *fields = new QGridLayout(group);
    int column = 0;
    // Each column holds a label above its read-only field; the label's buddy lets its underlined
    // letter move the focus to the field.
    for (const auto &[edit, text, name] : {std::tuple{&Form.GpsWeekEdit, "GPS &Week", "GpsWeekEdit"},
                                           {&Form.GpsSecondsEdit, "&Seconds", "GpsSecondsEdit"},
                                           {&Form.UtcTimeEdit, "&UTC Date", "UtcTimeEdit"}}) {
        auto *label = new QLabel(QString::fromLatin1(text), group);
        fields->addWidget(label, 0, column);
        QLineEdit *widget = AddEdit(*edit, name);
        widget->setReadOnly(true);
        label->setBuddy(widget);
        fields->addWidget(widget, 1, column++);
    }
    // The date shows whole: as wide as its longest text, with the field's own margins.
    QLineEdit *date = findChild<QLineEdit *>(QStringLiteral("UtcTimeEdit"));
    // The sample date gives the text's width, and the field's minimum size hint adds its own
    // margins.
    date->setMinimumWidth(date->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) +
                          date->minimumSizeHint().width());
    layout->addWidget(group);
    auto *buttons = new QHBoxLayout;
    // The handler runs the form's step and then Sync, so the three fields show the week it moved
    // to.
    const auto step = [this](void (TWeekRolloverForm::*click)()) {
        return [this, click] {
            (Form.*click)();
            Sync();
        };
    };
    QPushButton *prev = AddButton(Form.PrevButton, "PrevButton", step(&TWeekRolloverForm::PrevButtonClick));
    prev->setToolTip(QStringLiteral("Prev"));
    buttons->addWidget(prev);
    buttons->addWidget(AddButton(Form.ResetButton, "ResetButton", step(&TWeekRolloverForm::ResetButtonClick)));
    QPushButton *next = AddButton(Form.NextButton, "NextButton", step(&TWeekRolloverForm::NextButtonClick));
    next->setToolTip(QStringLiteral("Next"));
    buttons->addWidget(next);
    buttons->addStretch();
    // OK calls no handler of the form; it only accepts.
    QPushButton *ok = AddButton(Form.OKButton, "OKButton", [this] { accept(); });
    ok->setDefault(true);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    Sync();
    // The memo's height is fitted after Sync, so the text measured is the one the control holds at
    // construction.
    FitHeightToText(*memo);
}

}  // namespace melvane::gui
