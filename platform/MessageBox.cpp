#include "platform/MessageBox.h"

#include <cstdio>

namespace melvane {
namespace {
MessageBoxHandler &Handler() {
    static MessageBoxHandler handler;
    return handler;
}
}  // namespace

void ShowMessageBox(const std::string &text, const std::string &caption, MessageIcon icon) {
    if (Handler()) {
        Handler()(text, caption, icon);
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler() = std::move(handler); }

}  // namespace melvane
