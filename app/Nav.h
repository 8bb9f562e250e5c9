// The navigation header dialog: the company and the comments of the navigation files, in
// printable ASCII only (app/HeaderItems.h).
#pragma once

#include <string>

#include "app/Controls.h"

namespace melvane {

class TRegManager;

class TNavForm {
public:
    // Copies the store into the dialog, as its creation event does.
    explicit TNavForm(TRegManager &store);

    TRegManager &Store;
    std::string Caption = "Rinex Navigation";
    TEdit CompanyName;
    TMemo CommentMemo;
    TButton OkButton;

    void FormShow();
    void FormClose();
    void OkButtonClick() { FormClose(); }
};

}  // namespace melvane
