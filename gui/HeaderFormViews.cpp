// The RINEX header dialogs over TObsForm and TNavForm.
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/HeaderItems.h"
#include "gui/DialogViews.h"

namespace melvane::gui {

namespace {

// Marks the button as the dialog's default, so Enter presses it, and puts it at the right end of
// its own row below everything added to the layout so far; it returns the button it was given.
QPushButton *AddOkRow(QVBoxLayout *layout, QPushButton *ok) {
    ok->setDefault(true);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    layout->addLayout(row);
    return ok;
}

// The items that take ASCII only say so in their tooltips, and a line above the buttons says
// it for the dialog.
void AddAsciiHint(QWidget &dialog, QVBoxLayout *layout, const std::vector<std::pair<QLineEdit *, TEdit *>> &edits,
                  const std::vector<std::pair<QPlainTextEdit *, TMemo *>> &memos) {
    const QString hint = QString::fromUtf8(HeaderItemsHint);
    // Only the edits and memos flagged AsciiOnly get the tooltip, but the label below is added to
    // every dialog that calls this.
    for (const auto &[widget, edit] : edits)
        if (edit->AsciiOnly) widget->setToolTip(hint);
    for (const auto &[widget, memo] : memos)
        if (memo->AsciiOnly) widget->setToolTip(hint);
    // The label goes wherever the layout ends now, so it sits above the OK row only because the
    // callers add that row afterwards.
    auto *label = new QLabel(hint, &dialog);
    label->setObjectName(QStringLiteral("AsciiHint"));
    label->setWordWrap(true);
    layout->addWidget(label);
}

}  // namespace

ObsFormView::ObsFormView(TObsForm &form, QWidget *parent)
    : FormDialog(form.Caption, parent, [&form] { form.FormShow(); }), Form(form) {
    setObjectName(QStringLiteral("ObsForm"));
    auto *layout = new QVBoxLayout(this);
    auto *fields = new QFormLayout;
    layout->addLayout(fields);
    TObsForm &f = Form;
    // Each field gets a label whose buddy is its edit, so the label's & mnemonic moves focus to
    // that edit. The widget is returned so the delta rows can hook its signals.
    const auto field = [&](const char *label, TEdit &edit, const char *name) {
        QLineEdit *widget = AddEdit(edit, name);
        QLabel *text = AddText(label);
        text->setBuddy(widget);
        fields->addRow(text, widget);
        return widget;
    };
    field("&Company Name:", f.CompanyName, "CompanyName");
    field("&Marker Name:", f.MarkerEdit, "MarkerEdit");
    field("Mar&ker Number:", f.MarkerNumEdit, "MarkerNumEdit");
    field("O&bserver:", f.ObserverEdit, "ObserverEdit");
    field("&Agency:", f.AgencyEdit, "AgencyEdit");
    field("&Receiver Number:", f.RxNumEdit, "RxNumEdit");
    field("Receiver &Version:", f.RxVerEdit, "RxVerEdit");
    field("Antenna N&umber:", f.AntNumEdit, "AntNumEdit");
    field("Antenna &Type:", f.AntTypeEdit, "AntTypeEdit");
    QPlainTextEdit *comments = AddMemo(f.CommentMemo, "CommentMemo");
    comments->setFixedHeight(80);
    QLabel *commentsLabel = AddText("Comment&s:");
    commentsLabel->setBuddy(comments);
    fields->addRow(commentsLabel, comments);

    // The antenna deltas must read as numbers while typed, and lie in range when left.
    const auto delta = [&](const char *label, TEdit &edit, const char *name, bool (TObsForm::*exit)()) {
        QLineEdit *widget = field(label, edit, name);
        QObject::connect(widget, &QLineEdit::textEdited, this, [this, &edit] {
            Form.DoubleEditChange(edit);
            FocusActiveControl();
        });
        // When the form's exit check fails, focus goes back to whatever control the form named in
        // ActiveControl.
        OnFocusOut(*widget, [this, exit] {
            if (!(Form.*exit)()) FocusActiveControl();
        });
    };
    delta("Antenna Dellta &H", f.DeltaHEdit, "DeltaHEdit", &TObsForm::DeltaHEditExit);
    delta("Antenna Delta &N", f.DeltaNEdit, "DeltaNEdit", &TObsForm::DeltaNEditExit);
    delta("Antenna Delta &E", f.DeltaEEdit, "DeltaEEdit", &TObsForm::DeltaEEditExit);

    // Called after every field and the three delta rows exist, because it reads Edits and Memos
    // only as they stand now.
    AddAsciiHint(*this, layout, Edits, Memos);
    AddOkRow(layout, AddButton(f.OkButton, "OkButton", [this] { done(Accepted); }));
    // Fills the widgets from the form's current values once they are all built.
    Sync();
}

void ObsFormView::FocusActiveControl() {
    // Focus is deferred through FocusLater rather than set at once. ActiveControl is cleared even
    // when no bound edit matches it, so each request is used at most once.
    if (Form.ActiveControl == nullptr) return;
    for (const auto &[widget, edit] : Edits) {
        if (edit == Form.ActiveControl) {
            FocusLater(widget);
            break;
        }
    }
    Form.ActiveControl = nullptr;
}

// QDialog routes both accept and reject through done, so Escape and the close button also face
// FormClose's check.
void ObsFormView::done(int result) {
    // The dialog stays open while a delta does not read as a number.
    if (!Form.FormClose()) {
        // The widgets are re-read from the form first, so they show whatever FormClose changed
        // before focus returns to the control it named.
        Sync();
        FocusActiveControl();
        return;
    }
    FormDialog::done(result);
}

NavFormView::NavFormView(TNavForm &form, QWidget *parent)
    : FormDialog(form.Caption, parent, [&form] { form.FormShow(); }), Form(form) {
    setObjectName(QStringLiteral("NavForm"));
    auto *layout = new QVBoxLayout(this);
    auto *fields = new QFormLayout;
    layout->addLayout(fields);
    QLineEdit *company = AddEdit(Form.CompanyName, "CompanyName");
    QLabel *companyLabel = AddText("&Company Name:");
    companyLabel->setBuddy(company);
    fields->addRow(companyLabel, company);
    QPlainTextEdit *comments = AddMemo(Form.CommentMemo, "CommentMemo");
    comments->setFixedHeight(80);
    QLabel *commentsLabel = AddText("Comment&s:");
    commentsLabel->setBuddy(comments);
    fields->addRow(commentsLabel, comments);
    AddAsciiHint(*this, layout, Edits, Memos);
    AddOkRow(layout, AddButton(Form.OkButton, "OkButton", [this] { done(Accepted); }));
    Sync();
}

void NavFormView::done(int result) {
    // FormClose's result is ignored here, so this dialog closes in every case.
    Form.FormClose();
    FormDialog::done(result);
}

}  // namespace melvane::gui
