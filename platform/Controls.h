// Headless stand-ins for the window controls whose state the system reads and writes.
// The Qt views bind to these; the batch path and the tests use them with no window.
#pragma once

#include <string>
#include <vector>

namespace melvane {

class TStringGrid {
public:
    explicit TStringGrid(int colCount = 1) : ColCount(colCount) { SetRowCount(1); }

    int GetRowCount() const { return static_cast<int>(Cells.size()); }
    void SetRowCount(int rows) {
        if (rows < 0) rows = 0;
        Cells.resize(static_cast<std::size_t>(rows), std::vector<std::string>(static_cast<std::size_t>(ColCount)));
    }
    int GetColCount() const { return ColCount; }
    // Cell(col, row) as the grid addresses it; out-of-range cells read as empty.
    const std::string &Cell(int col, int row) const {
        static const std::string empty;
        if (row < 0 || row >= GetRowCount() || col < 0 || col >= ColCount) return empty;
        return Cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
    }
    void SetCell(int col, int row, std::string text) {
        if (row < 0 || col < 0 || col >= ColCount) return;
        if (row >= GetRowCount()) SetRowCount(row + 1);
        Cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = std::move(text);
    }

private:
    int ColCount;
    std::vector<std::vector<std::string>> Cells;
};

}  // namespace melvane
