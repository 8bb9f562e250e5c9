// Message boxes: a dialog in the window, stderr in a console run, a hook in tests.
#pragma once

#include <functional>
#include <string>

namespace melvane {

enum class MessageIcon { Information, Warning, Error, Question };

void ShowMessageBox(const std::string &text, const std::string &caption, MessageIcon icon);

// A box's text (as a handler gets it) as a line on the standard error.
void WriteMessageLine(const std::string &shown);

// The window installs its dialog here; tests capture the texts.
using MessageBoxHandler = std::function<void(const std::string &, const std::string &, MessageIcon)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace melvane
