#include "app/ProgramForms.h"

#include <signal.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "names/StandardStreams.h"
#include "pipeline/Msgeventhandlers.h"
#include "platform/MessageBox.h"
#include "platform/Settings.h"
#include "platform/SignalCleanup.h"
#include "platform/Thread.h"
#include "rangelogs/Format.h"

namespace melvane {

std::unique_ptr<ApplicationForms> CreateProgramForms(const CommandLineArgs &args) {
    FormFactories factories;
    factories.CreateFormatForm = [](ApplicationForms &forms) -> std::shared_ptr<void> {
        auto form = std::make_shared<TFormatForm>();
        forms.MainForm->FormatForm = form.get();
        return form;
    };
    factories.CreateMsgEventHandlerForm = [](ApplicationForms &forms) -> std::shared_ptr<void> {
        static RegistryTraceSettingStore traceSetting;
        auto dispatcher = std::make_shared<TMsgEventHandlerForm>(&traceSetting);
        forms.MainForm->LogSelectForm = forms.LogSelectForm.get();
        forms.MainForm->AttachDispatcher(*dispatcher);
        return dispatcher;
    };
    std::unique_ptr<ApplicationForms> forms = CreateApplicationForms(args, factories);
    forms->MainForm->FileOverWritten = forms->FileOverWritten.get();
    return forms;
}

int HoldStandardStreams() {
    const std::string refused = HoldClosedStandardStreams();
    if (refused.empty()) return 0;
    std::fprintf(stderr, "%s\n", refused.c_str());
    return static_cast<int>(ExitStatus::Output);
}

namespace {

// The program's end, once it printed what it had to: a console text that could not be written
// to the standard output (a full disk, a reader that has gone, a stream closed at the start)
// lost what was asked, help or the time limits as much as a run's lines, and is said in one
// line; a run that did what was asked then ends as an output that could not be written.
int EndWithStandardOutput(StdConsole &console, int status) {
    const int error = console.OutError();
    if (error == 0) return status;
    console.WriteError(std::string("Error writing the standard output: ") + std::strerror(error) + "\n");
    return status != 0 ? status : static_cast<int>(ExitStatus::Output);
}

int RunWith(StdConsole &console, int argc, char **argv, const WindowProgram &window) {
    // Before anything allocates much: no start-up or run ends in an abort for want of memory.
    InstallOutOfMemoryExit(OutOfMemoryText, static_cast<int>(ExitStatus::OutOfMemory));
    std::setlocale(LC_ALL, "C");
    const CommandLineArgs args(argc, argv);
    const bool windowStart = !args.ConsoleMode() && window.Run;
    FeatureAvailability features = AvailableFeatures;
    features.Window = static_cast<bool>(window.Run);
    // A window start keeps its refusals for the window, which shows them.
    const bool answerFirst = !windowStart;
    CommandLineCheck check;
    if (answerFirst) {
        check = CheckCommandLine(args, console, features);
        if (check.Answered) return static_cast<int>(check.Answered->Status);
    }

    // A console run's message-box texts reach the standard error through its console, after the
    // lines it holds (Console::HeldLines).
    struct ConsoleBoxes {
        explicit ConsoleBoxes(Console *console) : Installed(console != nullptr) {
            if (Installed)
                SetMessageBoxHandler([console](const std::string &text, const std::string &, MessageIcon) {
                    console->WriteError(text + "\n");
                });
        }
        ~ConsoleBoxes() {
            if (Installed) SetMessageBoxHandler(nullptr);
        }
        ConsoleBoxes(const ConsoleBoxes &) = delete;
        ConsoleBoxes &operator=(const ConsoleBoxes &) = delete;
        bool Installed;
    } boxes(args.ConsoleMode() ? &console : nullptr);

    // An interrupted run removes its scratch files before it ends.
    InstallSignalCleanup();
    // Someone who started the window from a launcher sees no standard error: its application
    // comes before anything of the start is said. Qt's application takes the environment's
    // locale as it starts; the output keeps the C locale's numbers.
    std::shared_ptr<void> application;
    if (windowStart && window.Open) {
        application = window.Open(argc, argv);
        std::setlocale(LC_ALL, "C");
    }
    // A console run only waits for its worker.
    if (args.ConsoleMode()) TThread::RunInline(true);
    // Settings are read once and written once, at the end, when something changed.
    SettingsSession settings;
    MainLoop::Instance().BindToCurrentThread();
    std::unique_ptr<ApplicationForms> forms = CreateProgramForms(args);
    if (forms->App.Terminated) return forms->App.ExitCode;

    TMainForm &main = *forms->MainForm;
    main.ConsoleOut = &console;
    MainFormCommandLineHost host(main);
    int status = 0;
    main.Seams.ParseCommandLine = [&] {
        const CommandLineOutcome outcome = answerFirst ? ContinueCommandLine(args, check, host, console)
                                                       : ParseCommandLine(args, host, console, features);
        if (!outcome.ConsoleRun) return;  // the window goes on with the source validated
        status = static_cast<int>(outcome.Status);
        forms->App.Terminate(status);
    };
    if (windowStart) {
        const int code = window.Run(*forms, console);
        forms.reset();
        return code;
    }
    forms->App.DoIdle();
    const int exitCode = forms->App.ExitCode != 0 ? forms->App.ExitCode : status;
    forms.reset();
    return exitCode;
}

}  // namespace

int RunProgram(int argc, char **argv, const WindowProgram &window) {
    // Before anything is printed: a reader of the standard output that has gone makes a write
    // error, said as any other (help as much as a run's lines), not a signal that ends the
    // program unseen.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    StdConsole console;
    return EndWithStandardOutput(console, RunWith(console, argc, argv, window));
}

}  // namespace melvane
