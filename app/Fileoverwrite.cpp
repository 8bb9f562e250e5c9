/*
 * Decides what happens to an existing output file and runs the window's prompt about it. Ask fills
 * in the question and resets Chosen, then ShowModal lets OnShowModal press a button. Yes and No go
 * through Answer. With the box ticked, Answer turns MainForm.AskOverwrite off and stores
 * RememberedAnswer, which DecideExistingOutput then repeats instead of asking.
 */
#include "app/Fileoverwrite.h"

#include "app/Main.h"
#include "names/ShownText.h"

namespace melvane {

ExistingOutputAction DecideExistingOutput(bool consoleMode, bool appendMode, bool askOverwrite,
                                          OverwriteAnswer remembered) {
    // Console mode is checked first, so in a console run askOverwrite and the remembered answer
    // are ignored.
    if (consoleMode) return appendMode ? ExistingOutputAction::Append : ExistingOutputAction::Overwrite;
    if (askOverwrite) return ExistingOutputAction::AskUser;
    return remembered == OverwriteAnswer::Append ? ExistingOutputAction::Append : ExistingOutputAction::Overwrite;
}

std::string OverwritePromptText(const std::string &path, bool appendAllowed) {
    return std::string(97, ' ') + "Overwrite file " + ShownText(path) + "?\r\n" +
           (appendAllowed ? "Choosing NO will append to existing file." : "A RINEX file cannot be appended to.");
}

TFileOverWritten::TFileOverWritten(TMainForm &mainForm) : MainForm(mainForm) {
    TextMemo.ReadOnly = true;
    YesBtn.Caption = "&Yes";
    NoBtn.Caption = "&No";
    CancelBtn.Caption = "&Cancel";
    Writechkbx.Caption = RemainingConflictsCaption;
}

void TFileOverWritten::ShowModal() {
    if (OnShowModal) OnShowModal(*this);
}

void TFileOverWritten::Ask(const std::string &path, bool appendAllowed) {
    Writechkbx.Checked = false;
    TextMemo.Text = OverwritePromptText(path, appendAllowed);
    // A second header behind the first would make a RINEX file unreadable.
    NoBtn.Visible = appendAllowed;
    // Reset so that a Cancel or a title-bar close reads as no answer, not as the answer from the
    // last showing.
    Chosen = ExistingOutputAction::AskUser;
    ShowModal();
}

void TFileOverWritten::Answer(ExistingOutputAction action) {
    Chosen = action;
    if (Writechkbx.Checked) {
        MainForm.AskOverwrite = false;
        RememberedAnswer =
            action == ExistingOutputAction::Append ? OverwriteAnswer::Append : OverwriteAnswer::Overwrite;
    }
    ProceedAfterPrompt = true;
}

void TFileOverWritten::YesBtnClick() { Answer(ExistingOutputAction::Overwrite); }

void TFileOverWritten::NoBtnClick() {
    // A hidden No (a RINEX file) does nothing, leaving Chosen at AskUser.
    if (NoBtn.Visible) Answer(ExistingOutputAction::Append);
}

void TFileOverWritten::CancelBtnClick() {
    ProceedAfterPrompt = false;
    ActiveControl = &YesBtn;
}

}  // namespace melvane
