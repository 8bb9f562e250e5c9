// The observation header dialog: the items of the observation headers, copied from the
// store when shown and back to it when closed; the antenna deltas must read as numbers, the
// texts hold printable ASCII only (app/HeaderItems.h).
#pragma once

#include <array>
#include <string>

#include "app/Controls.h"

namespace melvane {

class TRegManager;

inline constexpr const char *NotAFloatText = "Value must be a floating point number";
inline constexpr const char *DeltaRangeText = "must be between 999999999.9999 and -99999999.9999";
inline constexpr double DeltaMaximum = 999999999.9999;
inline constexpr double DeltaMinimum = -99999999.9999;

class TObsForm {
public:
    // Copies the store into the dialog, as its creation event does.
    explicit TObsForm(TRegManager &store);

    TRegManager &Store;
    std::string Caption = "Rinex Observation";
    TEdit CompanyName, MarkerEdit, MarkerNumEdit, ObserverEdit, AgencyEdit, RxNumEdit, RxVerEdit, AntNumEdit,
        AntTypeEdit;
    TMemo CommentMemo;
    TEdit DeltaHEdit, DeltaNEdit, DeltaEEdit;
    TButton OkButton;
    // The control that gets the focus back after a refused value.
    const TEdit *ActiveControl = nullptr;

    void FormShow();
    // Copies the dialog into the store; false (the dialog stays open) when a delta does
    // not read as a number. The copy happens in both cases.
    bool FormClose();
    bool OkButtonClick() { return FormClose(); }
    // The change event of the delta edits: a text the user changed must be a number.
    void DoubleEditChange(TEdit &edit);
    bool DeltaHEditExit() { return checkrange(DeltaHEdit, "Antenna Delta H"); }
    bool DeltaNEditExit() { return checkrange(DeltaNEdit, "Antenna Delta N"); }
    bool DeltaEEditExit() { return checkrange(DeltaEEdit, "Antenna Delta E"); }
    bool checkrange(TEdit &edit, const std::string &name);
    bool CheckFloat(TEdit &edit);

private:
    // The edits that go into the headers as text (the deltas are numbers), cleaned with the
    // comments to printable ASCII.
    std::array<TEdit *, 9> TextItems();
    void CleanTextItems();
};

}  // namespace melvane
