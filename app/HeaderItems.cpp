/*
 * Cleans the text of an edit or memo through HeaderText. A memo's text is cleaned one line at a
 * time, and each line's ending is copied through unchanged.
 */
#include "app/HeaderItems.h"

#include "rinex/RinexHeader.h"

namespace melvane {

void CleanHeaderItem(TEdit &edit) { edit.Text = HeaderText(edit.Text); }

void CleanHeaderItem(TMemo &memo) {
    std::string text;
    text.reserve(memo.Text.size());
    std::size_t start = 0;
    while (start < memo.Text.size()) {
        std::size_t end = memo.Text.find('\n', start);
        if (end == std::string::npos) end = memo.Text.size();
        std::size_t stop = end;
        if (stop > start && memo.Text[stop - 1] == '\r') --stop;
        text += HeaderText(std::string_view(memo.Text).substr(start, stop - start));
        // Appends the break after the cleaned line: "\r\n" for "ab\r\n", and at the text's end
        // whatever follows stop.
        text.append(memo.Text, stop, end == memo.Text.size() ? end - stop : end + 1 - stop);
        start = end + 1;
    }
    memo.Text = std::move(text);
}

}  // namespace melvane
