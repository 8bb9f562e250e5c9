// Headless stand-ins for the dialog controls: they hold only the state that the
// batch path, the tests and a later view read and write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace melvane {

struct TLabel {
    std::string Caption;
    bool Enabled = true;
    bool Visible = true;
};

struct TEdit {
    std::string Text;
    bool Enabled = true;
    bool Visible = true;
    bool Modified = false;
};

struct TButton {
    std::string Caption;
    bool Enabled = true;
    bool Visible = true;
};

struct TCheckBox {
    std::string Caption;
    bool Checked = false;
    bool Enabled = true;
    bool Visible = true;
};

struct TRadioGroup {
    std::string Caption;
    std::vector<std::string> Items;
    int ItemIndex = -1;
    bool Enabled = true;
    bool Visible = true;
};

struct TComboBox {
    std::vector<std::string> Items;
    std::string Text;
    int ItemIndex = -1;
    bool Enabled = true;
    bool Visible = true;
};

// Positions are GPS seconds here, hence 64 bits.
struct TScrollBar {
    std::int64_t Min = 0;
    std::int64_t Max = 100;
    std::int64_t Position = 0;
    std::int64_t SmallChange = 1;
    std::int64_t LargeChange = 1;
    bool Enabled = true;
    bool Visible = true;

    // Never lets the minimum exceed the maximum, whatever the order of the bounds.
    void SetRange(std::int64_t low, std::int64_t high) {
        Min = low;
        Max = high < low ? low : high;
        if (Position < Min) Position = Min;
        if (Position > Max) Position = Max;
    }
    void SetPosition(std::int64_t position) {
        Position = position < Min ? Min : (position > Max ? Max : position);
    }
};

}  // namespace melvane
