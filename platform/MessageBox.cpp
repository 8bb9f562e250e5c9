#include "platform/MessageBox.h"
#include "names/ShownText.h"

#include <cstdio>

namespace melvane {
namespace {
MessageBoxHandler &Handler() {
    static MessageBoxHandler handler;
    return handler;
}
NameMarks HandlerMarks = NameMarks::Dropped;
}  // namespace

void ShowMessageBox(const std::string &text, const std::string &caption, MessageIcon icon) {
    // The last door of every box: a name its text quotes raw is shown, not obeyed, whatever its
    // site did.
    if (Handler()) {
        Handler()(ShownLines(text, HandlerMarks), ShownText(caption), icon);
        return;
    }
    WriteMessageLine(text);
}

void WriteMessageLine(const std::string &text) {
    // Shown again, its names' marks dropped: a start box's handler gets them kept.
    const std::string shown = ShownLines(text);
    std::fprintf(stderr, "%s\n", shown.c_str());
    std::fflush(stderr);
}

void SetMessageBoxHandler(MessageBoxHandler handler, NameMarks marks) {
    Handler() = std::move(handler);
    HandlerMarks = marks;
}

}  // namespace melvane
