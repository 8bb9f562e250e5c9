// Message boxes: a dialog in the window, stderr in a console run, a hook in tests.
#pragma once

#include <functional>
#include <string>

#include "names/ShownText.h"

namespace melvane {

enum class MessageIcon { Information, Warning, Error, Question };

void ShowMessageBox(const std::string &text, const std::string &caption, MessageIcon icon);

// A box's text (as a handler gets it, its names' marks kept or not) as a line on the standard
// error.
void WriteMessageLine(const std::string &text);

// The window installs its dialog here; tests capture the texts. A handler gets the text as
// ShownLines shows it, the marks of its names (ShownName) dropped, or kept for a box that
// shortens a line too wide by its names.
using MessageBoxHandler = std::function<void(const std::string &, const std::string &, MessageIcon)>;
void SetMessageBoxHandler(MessageBoxHandler handler, NameMarks marks = NameMarks::Dropped);

}  // namespace melvane
