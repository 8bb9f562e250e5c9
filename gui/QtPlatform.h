// The platform stand-ins as the window shows them: message boxes as Qt dialogs, file
// dialogs, and the main loop of the worker's hand-overs pumped by Qt's event loop.
#pragma once

#include <QStringList>

#include <functional>
#include <memory>
#include <string>

#include "app/Controls.h"

class QWidget;

namespace melvane::gui {

// "Description|pattern;pattern|..." as Qt's name filters: each description followed by
// its patterns in parentheses, which the dialog keeps out of sight.
QStringList QtNameFilters(const std::string &filter);

// Native file dialogs, or Qt's own (tests choose Qt's, which they can drive).
void SetNativeFileDialogs(bool native);

// Runs a file dialog for the control: an open dialog when only an existing file may be
// chosen, else a save dialog; true with FileName set when the user confirmed.
bool ExecuteFileDialog(TFileDialog &dialog, QWidget *parent);

// Message boxes as modal Qt dialogs: over the modal dialog that is open, else over the active
// window, else over the window the owner set below gives.
void InstallMessageBoxes();
// The same for a window start until its window is made, each box's text on the standard error
// as well: someone without a terminal sees the box, a log the line.
void InstallStartMessageBoxes();
// The window that message boxes open over when none of the program's windows is active (none:
// unset, the box opens in the middle of the screen).
void SetMessageBoxOwner(std::function<QWidget *()> owner);

// Runs the calls that workers post to the main loop from Qt's event loop, and then
// afterCalls. Destroying the pump stops it.
class MainLoopPump final {
public:
    explicit MainLoopPump(std::function<void()> afterCalls);
    ~MainLoopPump();
    MainLoopPump(const MainLoopPump &) = delete;
    MainLoopPump &operator=(const MainLoopPump &) = delete;

private:
    std::shared_ptr<std::function<void()>> AfterCalls;
};

}  // namespace melvane::gui
