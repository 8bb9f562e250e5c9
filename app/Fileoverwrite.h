// The overwrite prompt: asked in the window when an output file exists; its buttons open
// the file truncated (Yes) or for appending (No), or stop the start (Cancel).
#pragma once

#include <functional>
#include <string>

#include "app/Controls.h"

namespace melvane {

class TMainForm;

inline constexpr const char *RemainingConflictsCaption = "Do this for the remaining conflicts";

// What the user answered with "Do this for the remaining conflicts" ticked.
enum class OverwriteAnswer { None, Overwrite, Append };

// What an opener does with an output file that exists.
enum class ExistingOutputAction { AskUser, Overwrite, Append };

// Console runs never ask: the append switch decides. The window asks while askOverwrite
// holds, and otherwise repeats the remembered answer (overwrite when none was given).
ExistingOutputAction DecideExistingOutput(bool consoleMode, bool appendMode, bool askOverwrite,
                                          OverwriteAnswer remembered);

// Opens an existing output read-write: truncated for Overwrite, at its end for Append.
// -1 with errno set when it cannot be opened.
int OpenExistingOutput(const std::string &path, ExistingOutputAction action);

// The prompt's question: 97 blanks, "Overwrite file <path>?", CR LF, the append hint.
std::string OverwritePromptText(const std::string &path);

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
