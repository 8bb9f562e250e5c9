// Headless stand-ins for the dialog controls: they hold only the state that the
// batch path, the tests and a later view read and write.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace melvane {

// Whether the text is printable ASCII (0x20-0x7E) throughout; with lineBreaks, CR and LF too.
inline bool IsPrintableAscii(std::string_view text, bool lineBreaks = false) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte > 0x7E) && !(lineBreaks && (c == '\r' || c == '\n'))) return false;
    }
    return true;
}

struct TLabel {
    std::string Caption;
    bool Enabled = true;
    bool Visible = true;
    // Placement in pixels, for the controls whose position the program itself moves.
    int Left = 0;
    int Top = 0;
    int Height = 0;
    int Width = 0;
};

struct TEdit {
    std::string Text;
    bool Enabled = true;
    bool Visible = true;
    bool Modified = false;
    int Left = 0;
    int Top = 0;
    // Characters the user may type; 0 for no limit. Program code is not limited.
    int MaxLength = 0;
    // The user may type or paste printable ASCII only (IsPrintableAscii); a view refuses the rest.
    bool AsciiOnly = false;
};

struct TButton {
    std::string Caption;
    bool Enabled = true;
    bool Visible = true;
    int Left = 0;
    int Top = 0;
    // Enter anywhere in its window presses it.
    bool Default = false;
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

    // Selects an item and shows its text; an index out of range selects none and empties it.
    void Select(int index) {
        if (index < 0 || index >= static_cast<int>(Items.size())) {
            ItemIndex = -1;
            Text.clear();
            return;
        }
        ItemIndex = index;
        Text = Items[static_cast<std::size_t>(index)];
    }
};

struct TGroupBox {
    std::string Caption;
    bool Enabled = true;
    bool Visible = true;
};

// A multi-line edit. Text holds the lines separated by CR LF.
struct TMemo {
    std::string Text;
    bool Enabled = true;
    bool Visible = true;
    bool ReadOnly = false;
    int MaxLength = 0;
    // As TEdit's, line breaks aside.
    bool AsciiOnly = false;

    // The lines of Text; a final line break does not start another line.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < Text.size()) {
            std::size_t end = Text.find('\n', start);
            if (end == std::string::npos) end = Text.size();
            std::size_t stop = end;
            if (stop > start && Text[stop - 1] == '\r') --stop;
            lines.push_back(Text.substr(start, stop - start));
            start = end + 1;
        }
        return lines;
    }
    void SetLines(const std::vector<std::string> &lines) {
        Text.clear();
        for (const std::string &line : lines) Text += line + "\r\n";
    }
};

struct TProgressBar {
    int Min = 0;
    int Max = 100;
    int Position = 0;
    bool Visible = true;
};

// File dialogs. Without a view nothing is asked and Execute reports a cancel; a view
// (or a test) installs OnExecute, which fills FileName and returns true on confirm.
struct TFileDialog {
    std::string FileName;
    std::string Filter;
    std::string Title;
    std::string DefaultExt;
    // Options: only an existing file can be chosen; a chosen file that exists is asked
    // about; the read-only box is shown (and ticked).
    bool FileMustExist = false;
    bool OverwritePrompt = false;
    bool ShowReadOnly = false;
    std::function<bool(TFileDialog &)> OnExecute;

    bool Execute() { return OnExecute ? OnExecute(*this) : false; }
};
using TOpenDialog = TFileDialog;
using TSaveDialog = TFileDialog;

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
    void SetPosition(std::int64_t position) { Position = position < Min ? Min : (position > Max ? Max : position); }
};

}  // namespace melvane
