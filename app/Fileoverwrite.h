// The overwrite prompt: asked in the window when an output file exists; its buttons choose to
// replace the file (Yes) or append to it (No), or stop the start (Cancel). The file itself is
// opened by the caller, and replaced only when the run ends well.
#pragma once

#include <functional>
#include <string>

#include "app/Controls.h"

namespace melvane {

class TMainForm;

inline constexpr const char *RemainingConflictsCaption = "&Do this for the remaining conflicts";

// What the user answered with "Do this for the remaining conflicts" ticked.
enum class OverwriteAnswer { None, Overwrite, Append };

// What an opener does with an output file that exists.
enum class ExistingOutputAction { AskUser, Overwrite, Append };

// Console runs never ask: the append switch decides. The window asks while askOverwrite
// holds, and otherwise repeats the remembered answer (overwrite when none was given).
ExistingOutputAction DecideExistingOutput(bool consoleMode, bool appendMode, bool askOverwrite,
                                          OverwriteAnswer remembered);

// The prompt's question: 97 blanks, "Overwrite file <path>?", CR LF, then the append hint,
// or for a file that cannot be appended to (RINEX) why not.
std::string OverwritePromptText(const std::string &path, bool appendAllowed = true);

class TFileOverWritten {
public:
    explicit TFileOverWritten(TMainForm &mainForm);

    TMainForm &MainForm;

    std::string Caption = "CAUTION";
    TMemo TextMemo;
    TButton YesBtn, NoBtn, CancelBtn;
    TCheckBox Writechkbx;
    // Where the focus goes when the prompt is shown next.
    const TButton *ActiveControl = nullptr;

    bool ProceedAfterPrompt = true;
    // The answer given with the box ticked; repeated while AskOverwrite is false.
    OverwriteAnswer RememberedAnswer = OverwriteAnswer::None;
    // The answer of the last showing: Overwrite (Yes), Append (No), or AskUser when none was
    // given (Cancel, or closed from the title bar).
    ExistingOutputAction Chosen = ExistingOutputAction::AskUser;

    // Asks about path: the question, the box unticked, and "No" offered only when the file
    // can be appended to; then shows the prompt. The answer is in Chosen.
    void Ask(const std::string &path, bool appendAllowed);

    // Shows the prompt modally: a view (or a test) presses one of the buttons. Without
    // one the prompt counts as closed from its title bar, which changes nothing.
    std::function<void(TFileOverWritten &)> OnShowModal;
    void ShowModal();

    void YesBtnClick();
    void NoBtnClick();
    void CancelBtnClick();

private:
    void Answer(ExistingOutputAction action);
};

}  // namespace melvane
