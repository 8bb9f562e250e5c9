/*
 * Backs the observation header dialog. The constructor sets each edit's length limit and
 * ASCII-only flag, puts "0" in the three antenna deltas, and then loads the store through
 * FormShow. FormShow copies stored values into the edits and cleans the text items. FormClose
 * cleans them again, checks that the deltas read as numbers, and copies every item back to the
 * store whatever the check gave. The deltas are checked while typed (DoubleEditChange) and on
 * leaving an edit (checkrange, which also applies the range limits).
 */
#include "app/Obs.h"

#include <utility>

#include "app/HeaderItems.h"
#include "app/Registrymanager.h"
#include "platform/MessageBox.h"
#include "names/ShownText.h"

namespace melvane {

namespace {
// Caption of every message box this dialog shows.
constexpr const char *MessageCaption = "Melvane4";
}

TObsForm::TObsForm(TRegManager &store) : Store(store) {
    CompanyName.MaxLength = 20;
    MarkerEdit.MaxLength = 60;
    for (TEdit *edit : {&MarkerNumEdit, &ObserverEdit, &RxNumEdit, &RxVerEdit, &AntNumEdit, &AntTypeEdit})
        edit->MaxLength = 20;
    AgencyEdit.MaxLength = 40;
    CommentMemo.MaxLength = 60;
    // Only the nine text items and the comments are limited to ASCII; the deltas are read with the
    // store's decimal separator.
    for (TEdit *edit : TextItems()) edit->AsciiOnly = true;
    CommentMemo.AsciiOnly = true;
    for (TEdit *edit : {&DeltaHEdit, &DeltaNEdit, &DeltaEEdit}) {
        edit->MaxLength = 14;
        // Replaced straight away by FormShow with the stored value.
        edit->Text = "0";
    }
    OkButton.Caption = "&OK";
    FormShow();
}

void TObsForm::FormShow() {
    const TRegManager &s = Store;
    CompanyName.Text = s.CompanyName.Text;
    MarkerEdit.Text = s.MarkerName.Text;
    MarkerNumEdit.Text = s.MarkerNum.Text;
    ObserverEdit.Text = s.Observer.Text;
    AgencyEdit.Text = s.Agency.Text;
    RxNumEdit.Text = s.RxNum.Text;
    RxVerEdit.Text = s.RxVer.Text;
    AntNumEdit.Text = s.AntNum.Text;
    AntTypeEdit.Text = s.AntType.Text;
    CommentMemo.Text = s.ObsComments.Text;
    DeltaHEdit.Text = s.DeltaH.Text;
    DeltaNEdit.Text = s.DeltaN.Text;
    DeltaEEdit.Text = s.DeltaE.Text;
    // Cleared so that loading stored values does not count as a user change, which
    // DoubleEditChange would otherwise check.
    for (TEdit *edit : {&DeltaHEdit, &DeltaNEdit, &DeltaEEdit}) edit->Modified = false;
    // Stored by hand or by an older version: shown as the headers will write it.
    CleanTextItems();
}

std::array<TEdit *, 9> TObsForm::TextItems() {
    return {&CompanyName, &MarkerEdit, &MarkerNumEdit, &ObserverEdit, &AgencyEdit,
            &RxNumEdit,   &RxVerEdit,  &AntNumEdit,    &AntTypeEdit};
}

void TObsForm::CleanTextItems() {
    for (TEdit *edit : TextItems()) CleanHeaderItem(*edit);
    CleanHeaderItem(CommentMemo);
}

bool TObsForm::CheckFloat(TEdit &edit) {
    double value = 0;
    // Only readability counts here; the value read is discarded.
    if (ReadUserFloat(edit.Text, Store.DecimalSeparator, value)) return true;
    ShowMessageBox(NotAFloatText, MessageCaption, MessageIcon::Information);
    // Recorded so the view can return the focus to the refused edit.
    ActiveControl = &edit;
    return false;
}

void TObsForm::DoubleEditChange(TEdit &edit) {
    // Loaded text has Modified cleared, so only text the user typed is checked.
    if (edit.Modified) CheckFloat(edit);
}

bool TObsForm::checkrange(TEdit &edit, const std::string &name) {
    double value = 0;
    if (!ReadUserFloat(edit.Text, Store.DecimalSeparator, value)) {
        // The conversion error that the class library would report.
        ShowMessageBox("'" + ShownText(edit.Text) + "' is not a valid floating point value", MessageCaption,
                       MessageIcon::Error);
        ActiveControl = &edit;
        return false;
    }
    // The bounds are not symmetric: up to 999999999.9999 and down to -99999999.9999. A value equal
    // to either bound passes.
    if (value > DeltaMaximum || value < DeltaMinimum) {
        ShowMessageBox(name + " " + DeltaRangeText, MessageCaption, MessageIcon::Information);
        ActiveControl = &edit;
        return false;
    }
    return true;
}

bool TObsForm::FormClose() {
    // A text set without a view never had its characters refused.
    CleanTextItems();
    // Short-circuit evaluation stops at the first unreadable delta, so at most one message box
    // appears and that edit gets the focus.
    const bool valid = CheckFloat(DeltaHEdit) && CheckFloat(DeltaNEdit) && CheckFloat(DeltaEEdit);
    TRegManager &s = Store;
    const std::pair<TEdit *, TEdit *> edits[] = {
        {&CompanyName, &s.CompanyName}, {&MarkerEdit, &s.MarkerName}, {&MarkerNumEdit, &s.MarkerNum},
        {&ObserverEdit, &s.Observer},   {&AgencyEdit, &s.Agency},     {&RxNumEdit, &s.RxNum},
        {&RxVerEdit, &s.RxVer},         {&AntNumEdit, &s.AntNum},     {&AntTypeEdit, &s.AntType},
    };
    // Every pair is copied even when valid is false, so an unreadable delta reaches the store as
    // typed.
    for (const auto &[dialog, store] : edits) s.SetItem(*store, dialog->Text);
    s.SetItem(s.ObsComments, CommentMemo.Text);
    s.SetItem(s.DeltaH, DeltaHEdit.Text);
    s.SetItem(s.DeltaN, DeltaNEdit.Text);
    s.SetItem(s.DeltaE, DeltaEEdit.Text);
    return valid;
}

}  // namespace melvane
