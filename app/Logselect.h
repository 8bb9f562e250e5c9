// The log selection dialog as state: one grid row per log, an ASCII and a binary mark
// per row, and the buttons that set, invert and clear the marks.
#pragma once

#include <array>
#include <string>

#include "app/Controls.h"
#include "platform/Controls.h"

namespace melvane {

class TDBmanagerForm;

inline constexpr int LogSelectAsciiMark = 0;
inline constexpr int LogSelectAsciiName = 1;
inline constexpr int LogSelectBinaryMark = 2;
inline constexpr int LogSelectBinaryName = 3;
inline constexpr int LogSelectDescription = 4;
inline constexpr const char *LogSelectedMark = "X";

class TLogSelectForm {
public:
    TLogSelectForm();

    // The definition database form that fills the grid; created after this one.
    TDBmanagerForm *DBmanagerForm = nullptr;

    std::string Caption = "Select Logs to Convert";
    TStringGrid StringGrid1{5};
    std::array<int, 5> ColWidths{16, 205, 16, 191, 257};
    TLabel AsciiTitle, BinaryTitle, DescriptionTitle;
    TButton ASCIIBtn, BinaryBtn, InvertBtn, ClearBtn, OKBtn, HelpBtn;

    // True once the grid holds the log list; the marks then live here until exit.
    bool LogListFilled = false;

    void FormShow() { EnsureLogList(); }
    void EnsureLogList();
    // Selecting a cell of a log toggles that log's mark in the pair of columns it lies
    // in; returns whether the cell may be selected.
    bool StringGrid1SelectCell(int column, int row);
    void ASCIIBtnClick();
    void BinaryBtnClick();
    void InvertBtnClick();
    void ClearBtnClick();
    // There is no cancel: every change is in effect at once.
    bool OKBtnClick() { return true; }
};

}  // namespace melvane
