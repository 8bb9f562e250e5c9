// Start-up: the application object and the thirteen long-lived forms, created in their
// fixed order and destroyed in the reverse one.
#pragma once

#include <functional>
#include <memory>

#include "app/About.h"
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/Fileoverwrite.h"
#include "app/Logselect.h"
#include "app/Main.h"
#include "app/Nav.h"
#include "app/Obs.h"
#include "app/Registrymanager.h"
#include "app/Weekrollover.h"
#include "app/progress.h"
#include "app/time.h"
#include "database/Dbmanager.h"
#include "platform/DbTables.h"

namespace melvane {

inline constexpr const char *ApplicationTitle = "Melvane4";

class ApplicationForms;

// Forms built by other libraries. Each factory runs at its form's place in the order,
// with every earlier form in place, and may wire the main window's seams. A missing
// factory leaves its form out.
struct FormFactories {
    // 5: the range-log transcoding state holder (TFormatForm).
    std::function<std::shared_ptr<void>(ApplicationForms &)> CreateFormatForm;
    // 12: the dispatcher (TMsgEventHandlerForm).
    std::function<std::shared_ptr<void>(ApplicationForms &)> CreateMsgEventHandlerForm;
};

class ApplicationForms {
public:
    ApplicationForms() = default;
    // Runs the destruction handlers and frees the forms from the last created to the first.
    ~ApplicationForms();
    ApplicationForms(const ApplicationForms &) = delete;
    ApplicationForms &operator=(const ApplicationForms &) = delete;

    Application App;
    // The database session: the definition tables, opened by the main window's creation.
    DbSession Session;

    std::unique_ptr<TMainForm> MainForm;                  // 1
    std::unique_ptr<TProgressForm> ProgressForm;          // 2
    std::unique_ptr<TTimeForm> TimeForm;                  // 3
    std::unique_ptr<TLogSelectForm> LogSelectForm;        // 4
    std::shared_ptr<void> FormatForm;                     // 5
    std::unique_ptr<TDBmanagerForm> DBmanagerForm;        // 6
    std::unique_ptr<TAboutBox> AboutBox;                  // 7
    std::unique_ptr<TRegManager> RegManager;              // 8
    std::unique_ptr<TObsForm> ObsForm;                    // 9
    std::unique_ptr<TNavForm> NavForm;                    // 10
    std::unique_ptr<TWeekRolloverForm> WeekRolloverForm;  // 11
    std::shared_ptr<void> MsgEventHandlerForm;            // 12
    std::unique_ptr<TFileOverWritten> FileOverWritten;    // 13
};

// Sets the title and creates the forms in order. A failed database set-up does not stop
// the creation: App.Terminated and App.ExitCode tell the caller to end at once.
std::unique_ptr<ApplicationForms> CreateApplicationForms(const CommandLineArgs &args,
                                                         const FormFactories &factories = {});

}  // namespace melvane
