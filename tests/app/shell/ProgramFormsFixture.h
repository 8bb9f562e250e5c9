// The program's own forms, created as the program creates them, on a shell fixture: no
// view, scratch files in the test's folder, and a run still going waited for at the end.
#pragma once

#include <cstdlib>
#include <memory>

#include "app/ProgramForms.h"
#include "pipeline/ParseThread.h"
#include "platform/Thread.h"
#include "tests/app/shell/ShellFixture.h"

namespace melvane::test {

class ProgramFormsTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MainLoop::Instance().BindToCurrentThread();
        setenv("TMPDIR", Root.c_str(), 1);
        Forms = CreateProgramForms(CommandLineArgs({"source.gps"}));
        ASSERT_FALSE(Forms->App.Terminated);
        Main = Forms->MainForm.get();
    }
    void TearDown() override {
        if (Main != nullptr && Main->ParseThread) Main->ParseThread->WaitFor();
        Forms.reset();
        unsetenv("TMPDIR");
        ShellTest::TearDown();
    }

    std::unique_ptr<ApplicationForms> Forms;
    TMainForm *Main = nullptr;
};

}  // namespace melvane::test
