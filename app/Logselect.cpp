/*
 * Drives the log selection grid. Each row holds an ASCII mark and name and a binary mark and name
 * in columns 0 to 3, and the description in column 4. Marks are "X" or empty, and a mark is only
 * set where the name cell to its right is filled. The list is loaded from the definition database
 * form until a fill succeeds, and the marks then stay in the grid.
 */
#include "app/Logselect.h"

#include "database/Dbmanager.h"
#include "platform/DebugOutput.h"

namespace melvane {

TLogSelectForm::TLogSelectForm() {
    AsciiTitle.Caption = "ASCII";
    BinaryTitle.Caption = "Binary";
    DescriptionTitle.Caption = "Description";
    ASCIIBtn.Caption = "&ASCII";
    BinaryBtn.Caption = "&Binary";
    InvertBtn.Caption = "&Invert";
    ClearBtn.Caption = "C&lear";
    OKBtn.Caption = "&OK";
    HelpBtn.Caption = "&Help";
    HelpBtn.Enabled = false;
}

void TLogSelectForm::EnsureLogList() {
    // A grid of one row is the empty grid of start-up. The flag keeps a filled list of a
    // single log from being reloaded over the user's marks.
    if (LogListFilled || StringGrid1.GetRowCount() > 1 || DBmanagerForm == nullptr) return;
    // Tables that cannot be read leave the list to be filled when it is next asked for.
    LogListFilled = DBmanagerForm->FillLogSelectGrid(StringGrid1);
}

bool TLogSelectForm::StringGrid1SelectCell(int column, int row) {
    // The description column and cells outside the grid cannot be selected.
    if (column < 0 || column >= LogSelectDescription || row < 0 || row >= StringGrid1.GetRowCount()) return false;
    // Rounds down to the even column: a click on the ASCII name (1) toggles column 0, and one on
    // the binary name (3) toggles column 2.
    const int markColumn = column - column % 2;
    if (StringGrid1.Cell(markColumn + 1, row).empty()) return false;
    if (StringGrid1.Cell(markColumn, row) == LogSelectedMark) {
        OutputDebugString("'X' -> ' '");
        StringGrid1.SetCell(markColumn, row, "");
    } else {
        OutputDebugString("' ' -> 'X'");
        StringGrid1.SetCell(markColumn, row, LogSelectedMark);
    }
    return true;
}

void TLogSelectForm::ASCIIBtnClick() {
    for (int row = 0; row < StringGrid1.GetRowCount(); ++row)
        if (!StringGrid1.Cell(LogSelectAsciiName, row).empty())
            StringGrid1.SetCell(LogSelectAsciiMark, row, LogSelectedMark);
}

void TLogSelectForm::BinaryBtnClick() {
    for (int row = 0; row < StringGrid1.GetRowCount(); ++row)
        if (!StringGrid1.Cell(LogSelectBinaryName, row).empty())
            StringGrid1.SetCell(LogSelectBinaryMark, row, LogSelectedMark);
}

void TLogSelectForm::InvertBtnClick() {
    for (int row = 0; row < StringGrid1.GetRowCount(); ++row) {
        // A set mark is cleared and an empty one set, but only for a log that has a name in that
        // pair.
        for (const int mark : {LogSelectAsciiMark, LogSelectBinaryMark}) {
            if (StringGrid1.Cell(mark, row) == LogSelectedMark)
                StringGrid1.SetCell(mark, row, "");
            else if (!StringGrid1.Cell(mark + 1, row).empty())
                StringGrid1.SetCell(mark, row, LogSelectedMark);
        }
    }
}

// Clears both mark columns of every row, named or not.
void TLogSelectForm::ClearBtnClick() {
    for (int row = 0; row < StringGrid1.GetRowCount(); ++row) {
        StringGrid1.SetCell(LogSelectAsciiMark, row, "");
        StringGrid1.SetCell(LogSelectBinaryMark, row, "");
    }
}

}  // namespace melvane
