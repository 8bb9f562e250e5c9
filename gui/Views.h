// Every view of the program's forms, built over one set of forms: the main window, the
// progress window and the dialogs. It wires the main window's view calls (modal dialogs,
// focus, help, closing), the file dialogs, the overwrite prompt and the message boxes to
// Qt, and pumps the worker's hand-overs from Qt's event loop.
#pragma once

#include <functional>
#include <memory>

#include "app/Forms.h"
#include "gui/DialogViews.h"
#include "gui/MainFormView.h"
#include "gui/ProgressFormView.h"
#include "gui/QtPlatform.h"

namespace melvane::gui {

class Views {
public:
    explicit Views(ApplicationForms &forms);
    ~Views();
    Views(const Views &) = delete;
    Views &operator=(const Views &) = delete;

    MainFormView &MainWindow() { return *Main; }
    ProgressFormView &ProgressWindow() { return *Progress; }
    TimeFormView &TimeWindow() { return *Time; }
    LogSelectFormView &LogSelection() { return *LogSelect; }
    ObsFormView &ObsHeader() { return *Obs; }
    NavFormView &NavHeader() { return *Nav; }
    AboutBoxView &About() { return *AboutBox; }
    FileOverWrittenView &OverwritePrompt() { return *Overwrite; }
    WeekRolloverFormView &WeekRollover() { return *Rollover; }

    // Every window shows its form's state.
    void RefreshAll();
    // Runs when the application has been told to end (the window run quits Qt's loop).
    std::function<void()> OnTerminated;

private:
    void ShowModal(ModalDialog dialog);
    void Focus(const void *control, bool selectAll);
    void OpenHelp(const std::string &path);
    // One refresh for the calls that a worker's hand-overs ran, however many there were.
    void RequestRefresh();

    ApplicationForms &Forms;
    std::unique_ptr<MainFormView> Main;
    ProgressFormView *Progress = nullptr;  // owned by Main, as its child window
    TimeFormView *Time = nullptr;
    LogSelectFormView *LogSelect = nullptr;
    ObsFormView *Obs = nullptr;
    NavFormView *Nav = nullptr;
    AboutBoxView *AboutBox = nullptr;
    FileOverWrittenView *Overwrite = nullptr;
    WeekRolloverFormView *Rollover = nullptr;
    std::unique_ptr<MainLoopPump> Pump;
    bool RefreshPending = false;
    bool TerminationReported = false;
};

}  // namespace melvane::gui
