// melvane4: the converter's entry point. Creates the forms in their order, wires the
// dispatcher to the main window, and runs the command line once at the first idle moment.
#include <clocale>
#include <cstdio>
#include <memory>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/Forms.h"
#include "pipeline/Msgeventhandlers.h"
#include "rangelogs/Format.h"
#include "platform/Settings.h"
#include "platform/SignalCleanup.h"
#include "platform/Thread.h"

using namespace melvane;

namespace {

// The main window as the command line sees it.
class MainFormCommandLineHost final : public CommandLineHost {
public:
    explicit MainFormCommandLineHost(TMainForm &form) : Form(form) {}
    void SetSourceFileName(const std::string &path) override { Form.SetSourceFileName(path); }
    ExitStatus ValidateInputFile() override { return Form.ValidateInputFile(); }
    void SetAppendMode(bool append) override { Form.SetAppendMode(append); }
    void SelectHatanakaDecompression() override { Form.SelectHatanakaDecompression(); }
    void SelectOutput(const OutputSelection &selection) override { Form.SelectOutput(selection); }
    TTimeForm &TimeForm() override { return *Form.TimeForm; }
    void CheckTimeFilter() override { Form.CheckTimeFilter(); }
    ConversionResult ConvertBtnClick() override { return Form.ConvertBtnClick(); }

private:
    TMainForm &Form;
};

}  // namespace

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "C");
    // An interrupted run removes its scratch files before it ends.
    InstallSignalCleanup();
    // Settings are read once and written once, at the end, when something changed.
    SettingsSession settings;
    MainLoop::Instance().BindToCurrentThread();
    const CommandLineArgs args(argc, argv);
    StdConsole console;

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
    if (forms->App.Terminated) return forms->App.ExitCode;

    TMainForm &main = *forms->MainForm;
    main.FileOverWritten = forms->FileOverWritten.get();
    main.ConsoleOut = &console;
    MainFormCommandLineHost host(main);
    int status = 0;
    main.Seams.ParseCommandLine = [&] {
        const CommandLineOutcome outcome = ParseCommandLine(args, host, console);
        status = static_cast<int>(outcome.Status);
        forms->App.Terminate(status);
    };
    forms->App.DoIdle();
    const int exitCode = forms->App.ExitCode != 0 ? forms->App.ExitCode : status;
    forms.reset();
    return exitCode;
}
