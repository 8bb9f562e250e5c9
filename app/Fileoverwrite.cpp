#include "app/Fileoverwrite.h"

#include <fcntl.h>
#include <unistd.h>

#include "app/Main.h"

namespace melvane {

ExistingOutputAction DecideExistingOutput(bool consoleMode, bool appendMode, bool askOverwrite,
                                          OverwriteAnswer remembered) {
    if (consoleMode) return appendMode ? ExistingOutputAction::Append : ExistingOutputAction::Overwrite;
    if (askOverwrite) return ExistingOutputAction::AskUser;
    return remembered == OverwriteAnswer::Append ? ExistingOutputAction::Append : ExistingOutputAction::Overwrite;
}

int OpenExistingOutput(const std::string &path, ExistingOutputAction action) {
    if (action == ExistingOutputAction::AskUser || path.empty()) return -1;
    const int how = action == ExistingOutputAction::Append ? O_APPEND : O_TRUNC;
    return ::open(path.c_str(), O_RDWR | how | O_CLOEXEC, 0666);
}

std::string OverwritePromptText(const std::string &path) {
    return std::string(97, ' ') + "Overwrite file " + path + "?\r\nChoosing NO will append to existing file.";
}

TFileOverWritten::TFileOverWritten(TMainForm &mainForm) : MainForm(mainForm) {
    TextMemo.ReadOnly = true;
    YesBtn.Caption = "Yes";
    NoBtn.Caption = "No";
    CancelBtn.Caption = "Cancel";
    Writechkbx.Caption = RemainingConflictsCaption;
}

void TFileOverWritten::ShowModal() {
    if (OnShowModal) OnShowModal(*this);
}

void TFileOverWritten::Answer(ExistingOutputAction action) {
    MainForm.OverwriteResult = OpenExistingOutput(MainForm.OverwritePath, action);
    if (Writechkbx.Checked) {
        MainForm.AskOverwrite = false;
        RememberedAnswer =
            action == ExistingOutputAction::Append ? OverwriteAnswer::Append : OverwriteAnswer::Overwrite;
    }
    ProceedAfterPrompt = true;
}

void TFileOverWritten::YesBtnClick() { Answer(ExistingOutputAction::Overwrite); }

void TFileOverWritten::NoBtnClick() { Answer(ExistingOutputAction::Append); }

void TFileOverWritten::CancelBtnClick() {
    ProceedAfterPrompt = false;
    ActiveControl = &YesBtn;
}

}  // namespace melvane
