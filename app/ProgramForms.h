// The program's forms as melvane4 creates them: the thirteen forms in their order, with
// the range-log transcoder and the dispatcher built and wired to the main window. The
// window and the console run start from here alike.
#pragma once

#include <unistd.h>

#include <functional>
#include <memory>

#include "app/CommandLine.h"
#include "app/Forms.h"

namespace melvane {

std::unique_ptr<ApplicationForms> CreateProgramForms(const CommandLineArgs &args);

// First thing in main, before anything opens a file: the standard descriptors found closed are
// held on /dev/null (names/StandardStreams.h). 0, or the status of a start that cannot hold
// them, its line said on the standard error as far as it can be.
int HoldStandardStreams();

// The window's part of a window start.
struct WindowProgram {
    // Makes the window's application before anything of the start is said (the data folder,
    // the tables), so that its message boxes say it; what it returns lives until the start or
    // the window's run ends, and so do argc and argv, which Qt keeps.
    std::function<std::shared_ptr<void>(int &argc, char **argv)> Open;
    // The window's run over the program's forms; returns the exit status.
    std::function<int(ApplicationForms &forms, Console &console)> Run;
};

// melvane4 and its window program alike: a console run answers help and refused arguments
// before anything is set up, then creates the forms and runs the command line at the first
// idle moment. Without a console switch, window runs the window; a program without one
// refuses that start. A start refused as the forms are created ends there, its window never
// shown. Returns the process's exit status.
int RunProgram(int argc, char **argv, const WindowProgram &window = {});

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
    bool OutputLeadsToStandardOutput() override { return Form.AnOutputLeadsTo(STDOUT_FILENO); }
    ConversionResult ConvertBtnClick() override { return Form.ConvertBtnClick(); }

private:
    TMainForm &Form;
};

}  // namespace melvane
