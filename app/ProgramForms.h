// The program's forms as melvane4 creates them: the thirteen forms in their order, with
// the range-log transcoder and the dispatcher built and wired to the main window. The
// window and the console run start from here alike.
#pragma once

#include <memory>

#include "app/CommandLine.h"
#include "app/Forms.h"

namespace melvane {

std::unique_ptr<ApplicationForms> CreateProgramForms(const CommandLineArgs &args);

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

}  // namespace melvane
