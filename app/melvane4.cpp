// melvane4: the converter's entry point. Creates the forms in their order and runs the
// command line once at the first idle moment: a console run, or the window when no
// console switch is given and the window is built.
#include <clocale>
#include <cstdio>
#include <memory>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/ProgramForms.h"
#include "platform/Settings.h"
#include "platform/SignalCleanup.h"
#include "platform/Thread.h"

#ifdef MELVANE_WITH_GUI
#include "gui/WindowRun.h"
#endif

using namespace melvane;

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "C");
    // An interrupted run removes its scratch files before it ends.
    InstallSignalCleanup();
    // Settings are read once and written once, at the end, when something changed.
    SettingsSession settings;
    MainLoop::Instance().BindToCurrentThread();
    const CommandLineArgs args(argc, argv);
    StdConsole console;

    std::unique_ptr<ApplicationForms> forms = CreateProgramForms(args);
    if (forms->App.Terminated) return forms->App.ExitCode;

    TMainForm &main = *forms->MainForm;
    main.ConsoleOut = &console;
    MainFormCommandLineHost host(main);
    FeatureAvailability features = AvailableFeatures;
#ifdef MELVANE_WITH_GUI
    features.Window = true;
#endif
    int status = 0;
    main.Seams.ParseCommandLine = [&] {
        const CommandLineOutcome outcome = ParseCommandLine(args, host, console, features);
        if (!outcome.ConsoleRun) return;  // the window goes on with the source validated
        status = static_cast<int>(outcome.Status);
        forms->App.Terminate(status);
    };
#ifdef MELVANE_WITH_GUI
    if (!args.ConsoleMode()) {
        const int code = gui::RunMainWindow(argc, argv, *forms, console);
        forms.reset();
        return code;
    }
#endif
    forms->App.DoIdle();
    const int exitCode = forms->App.ExitCode != 0 ? forms->App.ExitCode : status;
    forms.reset();
    return exitCode;
}
