#include "app/Nav.h"

#include "app/Registrymanager.h"

namespace melvane {

TNavForm::TNavForm(TRegManager &store) : Store(store) {
    CompanyName.MaxLength = 20;
    CommentMemo.MaxLength = 60;
    OkButton.Caption = "&OK";
    FormShow();
}

void TNavForm::FormShow() {
    CompanyName.Text = Store.CompanyName.Text;
    CommentMemo.Text = Store.NavComments.Text;
}

void TNavForm::FormClose() {
    Store.SetItem(Store.CompanyName, CompanyName.Text);
    Store.SetItem(Store.NavComments, CommentMemo.Text);
}

}  // namespace melvane
