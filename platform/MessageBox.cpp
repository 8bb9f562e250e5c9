#include "platform/MessageBox.h"
#include "names/ShownText.h"

#include <cstdio>

namespace melvane {
namespace {
MessageBoxHandler &Handler() {
    static MessageBoxHandler handler;
    return handler;
}
}  // namespace

void ShowMessageBox(const std::string &text, const std::string &caption, MessageIcon icon) {
    // The last door of every box: a name its text quotes raw is shown, not obeyed, whatever its
    // site did.
    const std::string shown = ShownLines(text);
    if (Handler()) {
        Handler()(shown, ShownText(caption), icon);
        return;
    }
    WriteMessageLine(shown);
}

void WriteMessageLine(const std::string &shown) {
    std::fprintf(stderr, "%s\n", shown.c_str());
    std::fflush(stderr);
}

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler() = std::move(handler); }

}  // namespace melvane
