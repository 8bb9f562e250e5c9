/*
 * Tests for the main window's dialogs: the existing-output decision and prompt, the log selection
 * grid, the About box and the week rollover form. Each dialog is driven by calling its handlers
 * directly. OverwritePromptTest builds a TMainForm and a TFileOverWritten from it. Its Ask
 * installs an OnShowModal hook that presses one button, then shows the prompt. Results are read
 * back from Chosen, RememberedAnswer, ProceedAfterPrompt and the main form's AskOverwrite.
 */
#include <unistd.h>

#include "app/About.h"
#include "app/Fileoverwrite.h"
#include "app/Logselect.h"
#include "app/Main.h"
#include "app/Weekrollover.h"
#include "tests/app/shell/ShellFixture.h"

namespace melvane::test {
namespace {

// ---------------------------------------------------------------- overwrite prompt

TEST(OverwriteDecision, ConsoleUsesTheAppendSwitchTheWindowAsksOrRepeats) {
    using A = ExistingOutputAction;
    using R = OverwriteAnswer;
    struct Case {
        bool Console, Append, Ask;
        R Remembered;
        A Expected;
    };
    // Traced examples: console with no append switch gives Overwrite whatever is remembered; a
    // window that still asks gives AskUser even with Append remembered; a window that no longer
    // asks repeats the remembered answer, Append giving Append.
    const Case cases[] = {
        {true, false, true, R::None, A::Overwrite},    {true, true, true, R::None, A::Append},
        {true, false, false, R::Append, A::Overwrite},  // the prompt's memory is the window's
        {false, true, true, R::None, A::AskUser},       // the switch means nothing in the window
        {false, false, true, R::Append, A::AskUser},   {false, false, false, R::Overwrite, A::Overwrite},
        {false, false, false, R::Append, A::Append},
    };
    // The streamed fields name the failing case, since the table has no names.
    for (const Case &c : cases)
        EXPECT_EQ(DecideExistingOutput(c.Console, c.Append, c.Ask, c.Remembered), c.Expected)
            << c.Console << c.Append << c.Ask << static_cast<int>(c.Remembered);
}

TEST(OverwritePrompt, QuestionText) {
    // The expected text is 97 spaces, the question, CRLF, then the reason line; passing false
    // swaps only the reason line.
    EXPECT_EQ(OverwritePromptText("/d/out.asc"),
              std::string(97, ' ') + "Overwrite file /d/out.asc?\r\nChoosing NO will append to existing file.");
    EXPECT_EQ(OverwritePromptText("/d/out.15O", false),
              std::string(97, ' ') + "Overwrite file /d/out.15O?\r\nA RINEX file cannot be appended to.");
}

class OverwritePromptTest : public ShellTest {
protected:
    // Main is built before Prompt because the prompt is constructed from *Main; TearDown resets
    // them in reverse.
    void SetUp() override {
        ShellTest::SetUp();
        Main = std::make_unique<TMainForm>(App, Session, CommandLineArgs({"run.gps"}));
        Prompt = std::make_unique<TFileOverWritten>(*Main);
        Path = Root + "/existing.asc";
        // A real file at Path lets each test check that answering the prompt leaves its content
        // untouched.
        WriteFile(Path, "old");
    }
    void TearDown() override {
        Prompt.reset();
        Main.reset();
        ShellTest::TearDown();
    }
    // The prompt about Path with one button pressed, the box ticked or not.
    void Ask(void (TFileOverWritten::*button)(), bool tick, bool appendAllowed = true) {
        // The hook captures button and tick by reference, which is valid because Ask shows the
        // prompt modally and runs the hook before returning.
        Prompt->OnShowModal = [&](TFileOverWritten &p) {
            // The box must start unticked on every showing, so a tick never carries over from an
            // earlier Ask.
            EXPECT_FALSE(p.Writechkbx.Checked);
            p.Writechkbx.Checked = tick;
            (p.*button)();
        };
        Prompt->Ask(Path, appendAllowed);
    }

    Application App;
    DbSession Session;
    std::unique_ptr<TMainForm> Main;
    std::unique_ptr<TFileOverWritten> Prompt;
    std::string Path;
};

// The answer only chooses: the file is replaced or appended to by the run, when it ends well.
TEST_F(OverwritePromptTest, YesAndNoChooseAndTouchNothing) {
    Ask(&TFileOverWritten::YesBtnClick, false);
    EXPECT_EQ(Prompt->Chosen, ExistingOutputAction::Overwrite);
    EXPECT_EQ(Prompt->TextMemo.Text, OverwritePromptText(Path));
    EXPECT_TRUE(Prompt->ProceedAfterPrompt);
    // An unticked answer leaves the main form's flag set, so the next conflict is asked again.
    EXPECT_TRUE(Main->AskOverwrite);

    Ask(&TFileOverWritten::NoBtnClick, false);
    EXPECT_EQ(Prompt->Chosen, ExistingOutputAction::Append);
    EXPECT_TRUE(Main->AskOverwrite);
    EXPECT_EQ(ReadFile(Path), "old");
    // Choosing touches no file, so OverwriteResult keeps its -1.
    EXPECT_EQ(Main->OverwriteResult, -1);
}

TEST_F(OverwritePromptTest, TickedAnswerIsRememberedForTheRestOfTheStart) {
    Ask(&TFileOverWritten::NoBtnClick, true);
    // Yes or No with the box ticked clears AskOverwrite and stores the answer in RememberedAnswer.
    EXPECT_FALSE(Main->AskOverwrite);
    EXPECT_EQ(Prompt->RememberedAnswer, OverwriteAnswer::Append);
    // A later conflict of the same start is not asked and is opened the same way.
    EXPECT_EQ(DecideExistingOutput(false, false, Main->AskOverwrite, Prompt->RememberedAnswer),
              ExistingOutputAction::Append);

    // Setting the flag back stands for a new start; the ticked Yes then replaces the remembered
    // Append.
    Main->AskOverwrite = true;  // the next start asks again
    Ask(&TFileOverWritten::YesBtnClick, true);
    EXPECT_EQ(Prompt->RememberedAnswer, OverwriteAnswer::Overwrite);
    EXPECT_EQ(ReadFile(Path), "old");
}

TEST_F(OverwritePromptTest, CancelOpensNothingAndStopsTheStart) {
    Ask(&TFileOverWritten::CancelBtnClick, true);
    EXPECT_EQ(Prompt->Chosen, ExistingOutputAction::AskUser);
    EXPECT_FALSE(Prompt->ProceedAfterPrompt);
    EXPECT_TRUE(Main->AskOverwrite);  // a ticked box counts only with Yes or No
    // After Cancel, focus is back on Yes for the next showing.
    EXPECT_EQ(Prompt->ActiveControl, &Prompt->YesBtn);
    EXPECT_EQ(ReadFile(Path), "old");

    // Closing from the title bar (no button) gives no answer and leaves the flag.
    Prompt->OnShowModal = nullptr;
    Prompt->Ask(Path, true);
    EXPECT_EQ(Prompt->Chosen, ExistingOutputAction::AskUser);
    EXPECT_FALSE(Prompt->ProceedAfterPrompt);

    // A later Yes still proceeds, so Cancel leaves no lasting refusal.
    Ask(&TFileOverWritten::YesBtnClick, false);
    EXPECT_TRUE(Prompt->ProceedAfterPrompt);
}

// A RINEX file cannot be appended to: its prompt offers Yes and Cancel only, and says why.
TEST_F(OverwritePromptTest, ARinexOutputIsOfferedNoAppend) {
    // With appending not allowed, No is hidden; pressing it anyway yields AskUser, and its tick is
    // neither remembered nor clears the flag.
    Ask(&TFileOverWritten::NoBtnClick, true, false);
    EXPECT_FALSE(Prompt->NoBtn.Visible);
    EXPECT_EQ(Prompt->TextMemo.Text, OverwritePromptText(Path, false));
    EXPECT_EQ(Prompt->Chosen, ExistingOutputAction::AskUser);
    EXPECT_TRUE(Main->AskOverwrite);
    EXPECT_EQ(Prompt->RememberedAnswer, OverwriteAnswer::None);

    // The next file that can be appended to has its "No" again.
    Ask(&TFileOverWritten::NoBtnClick, false, true);
    EXPECT_TRUE(Prompt->NoBtn.Visible);
    EXPECT_EQ(Prompt->Chosen, ExistingOutputAction::Append);
}

// ---------------------------------------------------------------- log selection

class LogSelectTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDebugOutputHook([](const std::string &) {});
        // ASCII mark, ASCII name, binary mark, binary name, description
        const std::vector<std::vector<std::string>> rows{
            {"X", "BESTPOSA", "", "BESTPOSB", "Best position"},
            {"", "RANGEA", "X", "RANGEB", "Range"},
            {"", "RANGEA_1", "", "RANGEB_1", ""},
            {"X", "GPGGA", "", "", "NMEA fix"},
        };
        // The row count is set before any cell is written.
        Form.StringGrid1.SetRowCount(static_cast<int>(rows.size()));
        for (int r = 0; r < static_cast<int>(rows.size()); ++r)
            for (int c = 0; c < 5; ++c)
                Form.StringGrid1.SetCell(c, r, rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
    }
    void TearDown() override { SetDebugOutputHook(nullptr); }
    // Each row gives 'A' if column 0 holds "X" and 'B' if column 2 does, else '.', then a space;
    // the rows set up give "A. .B .. A. ".
    std::string Marks() const {
        std::string marks;
        for (int r = 0; r < Form.StringGrid1.GetRowCount(); ++r) {
            marks += Form.StringGrid1.Cell(0, r) == "X" ? 'A' : '.';
            marks += Form.StringGrid1.Cell(2, r) == "X" ? 'B' : '.';
            marks += ' ';
        }
        return marks;
    }
    TLogSelectForm Form;
};

TEST_F(LogSelectTest, SelectingACellTogglesItsLogsMark) {
    struct Case {
        int Column, Row;
        bool MaySelect;
        const char *Marks;
    };
    // Cases run in order on one form, so each Marks value is the state after every earlier
    // selection: (0,0) clears BESTPOSA's mark and (1,0) restores it; (3,1) clears RANGEB's; (2,2)
    // sets RANGEB_1's binary mark.
    const Case cases[] = {
        {0, 0, true, ".. .B .. A. "},                                   // the mark toggles
        {1, 0, true, "A. .B .. A. "},                                   // the name toggles the same mark
        {3, 1, true, "A. .. .. A. "},   {4, 1, false, "A. .. .. A. "},  // description
        {2, 3, false, "A. .. .. A. "},                                  // "$" log without a binary form
        {3, 3, false, "A. .. .. A. "},  {2, 2, true, "A. .. .B A. "},  {0, 9, false, "A. .. .B A. "},  // no such row
        {-1, 0, false, "A. .. .B A. "},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Form.StringGrid1SelectCell(c.Column, c.Row), c.MaySelect) << c.Column << "," << c.Row;
        EXPECT_EQ(Marks(), c.Marks) << c.Column << "," << c.Row;
    }
}

TEST_F(LogSelectTest, Buttons) {
    Form.InvertBtnClick();
    // Invert flips only marks whose name exists: GPGGA has no binary name, so its "A." becomes
    // "..", not ".B".
    EXPECT_EQ(Marks(), ".B A. AB .. ");
    Form.ClearBtnClick();
    EXPECT_EQ(Marks(), ".. .. .. .. ");
    Form.ASCIIBtnClick();
    EXPECT_EQ(Marks(), "A. A. A. A. ");
    Form.BinaryBtnClick();
    // Binary adds B only to rows with a binary name, leaving GPGGA as "A.".
    EXPECT_EQ(Marks(), "AB AB AB A. ");
    EXPECT_TRUE(Form.OKBtnClick());
    EXPECT_FALSE(Form.HelpBtn.Enabled);
}

TEST_F(LogSelectTest, AFilledGridIsNeverReloaded) {
    // No definition form is needed while the grid already holds the list.
    Form.EnsureLogList();
    // EnsureLogList keeps the filled grid's four rows and their marks.
    EXPECT_EQ(Form.StringGrid1.GetRowCount(), 4);
    EXPECT_EQ(Marks(), "A. .B .. A. ");
}

// ---------------------------------------------------------------- About box

TEST(AboutBox, VersionDateAndInternalMark) {
    // Only InternalUseLbl.Visible follows the constructor argument; every caption is the same in
    // both cases.
    for (const bool internal : {false, true}) {
        TAboutBox about(internal);
        EXPECT_EQ(about.Caption, "About Quarlen Melvane");
        EXPECT_EQ(about.Melvane4Label.Caption, "Quarlen Melvane");
        EXPECT_EQ(about.VersionLabel.Caption + about.VersionString.Caption + about.PhaseVersion.Caption,
                  "Version: 1.8.0 (Build 7)");
        EXPECT_EQ(about.DateString.Caption, "Mar  3 2015");
        EXPECT_EQ(about.InternalUseLbl.Visible, internal);
        EXPECT_EQ(about.InternalUseLbl.Caption, "(Internal Version)");
    }
}

TEST(AboutBox, VersionLineIsCentredAsOneLine) {
    TAboutBox about(false);
    about.Melvane4Label.Width = 200;
    about.VersionLabel.Width = 50;
    about.VersionString.Width = 90;
    about.PhaseVersion.Width = 0;
    about.DateString.Width = 60;
    // Layout(400) centres each line: the title, 200 wide, at (400-200)/2=100. The version pieces,
    // 50+90+0=140 wide, form one line starting at 130, placed end to end at 130, 180, 270. The
    // date, 60 wide, goes at 170.
    about.Layout(400);
    EXPECT_EQ(about.Melvane4Label.Left, 100);
    EXPECT_EQ(about.VersionLabel.Left, 130);
    EXPECT_EQ(about.VersionString.Left, 180);
    EXPECT_EQ(about.PhaseVersion.Left, 270);
    EXPECT_EQ(about.DateString.Left, 170);
}

// ---------------------------------------------------------------- week rollover

TEST(WeekRollover, StepsByWholeErasBelowTheLimit) {
    // 2015-03-09 00:00:00: GPS week 1835, so the limit is 2048.
    const std::int64_t now = 315964800 + 1835 * 604800 + 86400;
    // 315964800 is the GPS epoch in Unix seconds; week 1835 gives the next multiple of 1024, 2048,
    // and a time exactly at week 2048 gives 3072.
    EXPECT_EQ(RolloverWeekLimit(now), 2048);
    EXPECT_EQ(RolloverWeekLimit(315964800 + 2048LL * 604800), 3072);

    TWeekRolloverForm form;
    EXPECT_EQ(form.Caption, "Week Rollover Detected");
    // 811 is 1835 minus one 1024-week era.
    form.GpsWeek = 811;  // 1835 reported without its era
    form.GpsSeconds = 86400;
    form.FormShow(now);
    EXPECT_EQ(form.InitialGpsWeek, 811);
    EXPECT_EQ(form.GpsWeekEdit.Text, "811");
    EXPECT_FALSE(form.PrevButton.Enabled);
    EXPECT_TRUE(form.NextButton.Enabled);
    // Next adds one era, 811+1024=1835, and refreshes the UTC text.
    form.NextButtonClick();
    EXPECT_EQ(form.GpsWeek, 1835);
    EXPECT_EQ(form.UtcTimeEdit.Text, "2015-03-09 00:00:00");
    EXPECT_TRUE(form.PrevButton.Enabled);
    EXPECT_FALSE(form.NextButton.Enabled);  // 1835 + 1024 is beyond the limit
    form.NextButtonClick();                 // a disabled button does nothing
    EXPECT_EQ(form.GpsWeek, 1835);
    form.ResetButtonClick();
    EXPECT_EQ(form.GpsWeek, 811);
    // Reset returns to InitialGpsWeek; week 811 plus 86400 seconds is 1995-07-24.
    EXPECT_EQ(form.UtcTimeEdit.Text, "1995-07-24 00:00:00");
}

}  // namespace
}  // namespace melvane::test
