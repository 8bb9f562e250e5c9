#include "app/Nav.h"

#include "app/HeaderItems.h"
#include "app/Registrymanager.h"

namespace melvane {

TNavForm::TNavForm(TRegManager &store) : Store(store) {
    CompanyName.MaxLength = 20;
    CommentMemo.MaxLength = 60;
    CompanyName.AsciiOnly = true;
    CommentMemo.AsciiOnly = true;
    OkButton.Caption = "&OK";
    FormShow();
}

void TNavForm::FormShow() {
    CompanyName.Text = Store.CompanyName.Text;
    CommentMemo.Text = Store.NavComments.Text;
    // Stored by hand or by an older version: shown as the headers will write it.
    CleanHeaderItem(CompanyName);
    CleanHeaderItem(CommentMemo);
}

void TNavForm::FormClose() {
    // A text set without a view never had its characters refused.
    CleanHeaderItem(CompanyName);
    CleanHeaderItem(CommentMemo);
    Store.SetItem(Store.CompanyName, CompanyName.Text);
    Store.SetItem(Store.NavComments, CommentMemo.Text);
}

}  // namespace melvane
