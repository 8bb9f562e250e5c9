/*
 * These tests drive the application's forms and their settings store through start and exit
 * cycles. Start builds every form, and destroying the returned object at the end of a scope is the
 * exit that writes the settings. Stored and Obs then read the settings back through a new registry
 * object, so each check sees what was persisted rather than what a form still holds. A second
 * Start reads what the first one wrote. Some tests first write values directly so they can check
 * how the forms read odd or foreign settings.
 */
#include <filesystem>

#include "app/Forms.h"
#include "tests/app/shell/ShellFixture.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

// Each test keeps its first forms inside a block, so their exit happens before the next Start or
// the next check of the stored values.
class RegistryStoreTest : public ShellTest {
protected:
    // Builds the forms as the program does when it is given one input file; the data file named
    // here need not exist for these checks.
    std::unique_ptr<ApplicationForms> Start() { return CreateApplicationForms(CommandLineArgs({"run.gps"})); }

    // A value as the settings file holds it; nullopt when key or value is missing.
    static std::optional<std::string> Stored(const std::string &key, const std::string &name) {
        // A new registry object on every call, so no open key is shared with the forms under test.
        TRegistry registry;
        // A value of another type, such as an integer, also gives nullopt; this keeps ReadString
        // from being called on a number, which SettingsTest shows throws SettingsError.
        if (!registry.OpenKeyReadOnly(key) || registry.GetDataType(name) != SettingsType::String) return std::nullopt;
        return registry.ReadString(name);
    }
    // Shorthand for the ObsInfo subkey.
    static std::string Obs(const std::string &name) {
        // The "<missing>" text makes an absent value fail a check against "", so an empty item
        // that was never written is not taken for one that was.
        return Stored(std::string(RegManagerBaseKey) + "\\RinexInfo\\ObsInfo", name).value_or("<missing>");
    }
};

// On a first run with no settings file, the forms show their defaults, and the keys appear only
// when the forms are destroyed.
TEST_F(RegistryStoreTest, FirstRunHasDefaultsAndTheFirstExitWritesEveryItem) {
    {
        const auto forms = Start();
        const TRegManager &store = *forms->RegManager;
        EXPECT_EQ(store.CompanyName.Text, "");
        EXPECT_EQ(store.DeltaH.Text, "0");
        EXPECT_EQ(forms->ObsForm->DeltaEEdit.Text, "0");
        EXPECT_EQ(forms->MainForm->cbRinexVersion.Text, "3.02");
        EXPECT_EQ(forms->MainForm->LastInputFile, "");
        // Without the base key nothing is written while the program runs.
        EXPECT_FALSE(Stored(RegManagerBaseKey, "RINEX").has_value());
    }
    // Every item is stored at exit, empty ones as empty strings, so Stored finds a string value
    // and not nullopt.
    EXPECT_EQ(Stored(RegManagerBaseKey, "Melvane4File"), "");
    EXPECT_EQ(Stored(RegManagerBaseKey, "RINEX"), "3.02");
    EXPECT_EQ(Stored(std::string(RegManagerBaseKey) + "\\RinexInfo", "CompanyName"), "");
    EXPECT_EQ(Stored(std::string(RegManagerBaseKey) + "\\RinexInfo\\NavInfo", "NavComments"), "");
    for (const char *name :
         {"MarkerName", "MarkerNum", "Observer", "Agency", "RxNum", "RxVer", "AntNum", "AntType", "ObsComments"})
        EXPECT_EQ(Obs(name), "") << name;
    for (const char *name : {"DeltaH", "DeltaN", "DeltaE"}) EXPECT_EQ(Obs(name), "0") << name;
}

TEST_F(RegistryStoreTest, HeaderItemsSourceAndVersionSurviveARestart) {
    {
        const auto forms = Start();
        TObsForm &obs = *forms->ObsForm;
        obs.CompanyName.Text = "Crew B";
        obs.MarkerEdit.Text = "PILLAR 7";
        obs.AgencyEdit.Text = "Survey Agency";
        obs.AntTypeEdit.Text = "CHOKE";
        // Carriage returns, line feeds and quotes check that the memo text is escaped and parsed
        // back unchanged.
        obs.CommentMemo.Text = "first line\r\nsecond \"quoted\" line\r\n";
        obs.DeltaHEdit.Text = "1.25";
        obs.DeltaNEdit.Text = "-0.5";
        // The OK click copies the dialog's items into the store; its true result means the deltas
        // passed validation.
        ASSERT_TRUE(obs.OkButtonClick());
        TNavForm &nav = *forms->NavForm;
        // FormShow fills the navigation dialog from the store, so the company typed in the
        // observation dialog shows here.
        nav.FormShow();
        EXPECT_EQ(nav.CompanyName.Text, "Crew B");  // one company for both dialogs
        nav.CommentMemo.Text = "nav comment";
        nav.OkButtonClick();
        forms->MainForm->LastInputFile = "/data/run.gps";
        // Both the index and the text are set, because both are checked after the restart, along
        // with SavedRinexVersion.
        forms->MainForm->cbRinexVersion.ItemIndex = 1;
        forms->MainForm->cbRinexVersion.Text = "3.01";
    }
    const auto forms = Start();
    const TObsForm &obs = *forms->ObsForm;
    EXPECT_EQ(obs.CompanyName.Text, "Crew B");
    EXPECT_EQ(obs.MarkerEdit.Text, "PILLAR 7");
    EXPECT_EQ(obs.AgencyEdit.Text, "Survey Agency");
    EXPECT_EQ(obs.AntTypeEdit.Text, "CHOKE");
    EXPECT_EQ(obs.CommentMemo.Text, "first line\r\nsecond \"quoted\" line\r\n");
    // Lines splits on CRLF and yields no entry after the final line break.
    EXPECT_EQ(obs.CommentMemo.Lines(), (std::vector<std::string>{"first line", "second \"quoted\" line"}));
    EXPECT_EQ(obs.DeltaHEdit.Text, "1.25");
    EXPECT_EQ(obs.DeltaNEdit.Text, "-0.5");
    EXPECT_EQ(forms->NavForm->CommentMemo.Text, "nav comment");
    // The writers read the store's own controls as well.
    EXPECT_EQ(forms->RegManager->CompanyName.Text, "Crew B");
    EXPECT_EQ(forms->RegManager->Agency.Text, "Survey Agency");
    EXPECT_EQ(forms->MainForm->LastInputFile, "/data/run.gps");
    EXPECT_EQ(forms->MainForm->SavedRinexVersion, "3.01");
    EXPECT_EQ(forms->MainForm->cbRinexVersion.Text, "3.01");
    EXPECT_EQ(forms->MainForm->cbRinexVersion.ItemIndex, 1);
}

// Once the keys exist, FormClose writes the items at once instead of waiting for the exit.
TEST_F(RegistryStoreTest, ClosingTheDialogSavesAtOnceOnceTheKeysExist) {
    { const auto first = Start(); }  // the first exit creates the keys
    const auto forms = Start();
    forms->ObsForm->ObserverEdit.Text = "Ann";
    ASSERT_TRUE(forms->ObsForm->FormClose());
    EXPECT_EQ(Obs("Observer"), "Ann");  // before the exit
}

TEST_F(RegistryStoreTest, DeltasAreShownWithTheUsersSeparatorAndStoredWithAPoint) {
    {
        const auto forms = Start();
        forms->ObsForm->DeltaHEdit.Text = "1.25";
        ASSERT_TRUE(forms->ObsForm->FormClose());
    }
    Application app;
    DbSession session;
    // The main form is built by hand so that the store can be given ',' as the decimal separator.
    TMainForm main(app, session, CommandLineArgs({"run.gps"}));
    {
        TRegManager store(main, ',');
        // The value stored as "1.25" is shown with the separator, as "1,25".
        EXPECT_EQ(store.DeltaH.Text, "1,25");
        TObsForm obs(store);
        EXPECT_EQ(obs.DeltaHEdit.Text, "1,25");
        EXPECT_TRUE(obs.CheckFloat(obs.DeltaHEdit));
        obs.DeltaNEdit.Text = "2,5";
        ASSERT_TRUE(obs.FormClose());
        // The close stores the comma text with a point: "2,5" becomes "2.5".
        EXPECT_EQ(Obs("DeltaN"), "2.5");
        obs.DeltaEEdit.Text = "2.5";  // the point is no separator in this format
        EXPECT_FALSE(obs.CheckFloat(obs.DeltaEEdit));
    }
    // DeltaH was saved by the close at 114, still as "1.25".
    EXPECT_EQ(Obs("DeltaH"), "1.25");
}

// Number is what CheckFloat must return, and InRange is what the exit handler must return.
// "1000000000" parses but is above 999999999.9999, and "-100000000" is below -99999999.9999. "1e3"
// is 1000, so it is in range. Surrounding spaces are accepted, while "nan" and an exponent with no
// digits are not.
TEST_F(RegistryStoreTest, DeltaValidation) {
    const auto forms = Start();
    TObsForm &obs = *forms->ObsForm;
    struct Case {
        const char *Text;
        bool Number;
        bool InRange;
    };
    // clang-format off
    const Case cases[] = {
        {"999999999.9999", true, true}, {"1000000000", true, false}, {"-99999999.9999", true, true},
        {"-100000000", true, false},    {" 12.5 ", true, true},      {"1e3", true, true},
        {"abc", false, false},          {"1.2.3", false, false},     {"", false, false},
        {"-", false, false},            {"1e", false, false},        {"nan", false, false},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Clearing before each call makes the size check count only that call's message.
        Messages.clear();
        obs.DeltaHEdit.Text = c.Text;
        EXPECT_EQ(obs.CheckFloat(obs.DeltaHEdit), c.Number) << c.Text;
        if (!c.Number) {
            ASSERT_EQ(Messages.size(), 1u);
            EXPECT_EQ(Messages[0].Text, "Value must be a floating point number");
            EXPECT_EQ(obs.ActiveControl, &obs.DeltaHEdit);
        }
        Messages.clear();
        EXPECT_EQ(obs.DeltaHEditExit(), c.InRange) << c.Text;
        // Only a parsable but out-of-range value is checked for the range message.
        if (c.Number && !c.InRange) {
            ASSERT_EQ(Messages.size(), 1u);
            EXPECT_EQ(Messages[0].Text, "Antenna Delta H must be between 999999999.9999 and -99999999.9999");
        }
    }
    // Typing a letter is refused at once; a change by program code is not checked.
    Messages.clear();
    obs.DeltaNEdit.Text = "x";
    // Modified false stands for a change made by program code, which DoubleEditChange lets through
    // silently.
    obs.DeltaNEdit.Modified = false;
    obs.DoubleEditChange(obs.DeltaNEdit);
    EXPECT_TRUE(Messages.empty());
    obs.DeltaNEdit.Modified = true;
    obs.DoubleEditChange(obs.DeltaNEdit);
    EXPECT_EQ(Messages.size(), 1u);
}

// A failed close still copies the items into the store and saves them. Even the bad delta text
// "north" reaches the store unvalidated.
TEST_F(RegistryStoreTest, ABadDeltaKeepsTheDialogOpenButTheItemsAreCopied) {
    { const auto first = Start(); }
    const auto forms = Start();
    TObsForm &obs = *forms->ObsForm;
    obs.MarkerEdit.Text = "M1";
    obs.DeltaNEdit.Text = "north";
    EXPECT_FALSE(obs.FormClose());
    EXPECT_EQ(forms->RegManager->MarkerName.Text, "M1");
    EXPECT_EQ(Obs("MarkerName"), "M1");
    EXPECT_EQ(forms->RegManager->DeltaN.Text, "north");
}

// Items outside ASCII in the settings (a hand edit, an older version) are shown as the
// headers write them, and a text set in a dialog without a view is cleaned when it closes;
// line breaks and the deltas stay as they are.
TEST_F(RegistryStoreTest, HeaderTextsOutsideAsciiAreShownAndStoredAsTheHeadersWriteThem) {
    {
        // These settings are written directly, before any form starts, to imitate a hand edit.
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(std::string(RegManagerBaseKey) + "\\RinexInfo", true));
        registry.WriteString("CompanyName", "Soci\xC3\xA9t\xC3\xA9");
        ASSERT_TRUE(registry.OpenKey(std::string(RegManagerBaseKey) + "\\RinexInfo\\NavInfo", true));
        registry.WriteString("NavComments", "\xE2\x80\x94 nav\r\n");
        ASSERT_TRUE(registry.OpenKey(std::string(RegManagerBaseKey) + "\\RinexInfo\\ObsInfo", true));
        registry.WriteString("MarkerName", "\xC3\x89glise");
        registry.WriteString("ObsComments",
                             "Gr\xC3\xB6\xC3\x9F"
                             "e\r\ncaf\xE9\nend");
        registry.WriteString("DeltaH", "1.5");
    }
    const auto forms = Start();
    TObsForm &obs = *forms->ObsForm;
    TNavForm &nav = *forms->NavForm;
    // Each character outside ASCII is shown as one '?'.
    EXPECT_EQ(obs.CompanyName.Text, "Soci?t?");
    EXPECT_EQ(obs.MarkerEdit.Text, "?glise");
    EXPECT_EQ(obs.CommentMemo.Text, "Gr??e\r\ncaf?\nend");
    EXPECT_EQ(obs.DeltaHEdit.Text, "1.5");
    EXPECT_EQ(nav.CompanyName.Text, "Soci?t?");
    EXPECT_EQ(nav.CommentMemo.Text, "? nav\r\n");
    // Showing changes no setting; closing stores what was shown.
    EXPECT_EQ(Obs("MarkerName"), "\xC3\x89glise");

    // The tab becomes a space, as the expected "J?rgen ?" shows.
    obs.ObserverEdit.Text = "J\xC3\xBCrgen\t\xF0\x9F\x98\x80";
    obs.AntTypeEdit.Text = "caf\xE9";
    ASSERT_TRUE(obs.OkButtonClick());
    // The OK click cleans the edit itself as well as the stored copy.
    EXPECT_EQ(obs.ObserverEdit.Text, "J?rgen ?");
    EXPECT_EQ(Obs("Observer"), "J?rgen ?");
    EXPECT_EQ(Obs("AntType"), "caf?");
    // Closing stores what was shown, so the marker's original bytes are replaced by the cleaned
    // text. LF and CRLF breaks survive in the comments.
    EXPECT_EQ(Obs("MarkerName"), "?glise");
    EXPECT_EQ(Obs("ObsComments"), "Gr??e\r\ncaf?\nend");
    // The deltas are stored as they were, without cleaning.
    EXPECT_EQ(Obs("DeltaH"), "1.5");
    EXPECT_EQ(forms->RegManager->CompanyName.Text, "Soci?t?");

    nav.CompanyName.Text = "\xC3\x86gir";
    nav.CommentMemo.Text = "\xC3\xB1\r\n\r\nok\r\n";
    nav.OkButtonClick();
    // The navigation dialog cleans the shared company and its comments the same way, keeping the
    // empty line.
    EXPECT_EQ(forms->RegManager->CompanyName.Text, "?gir");
    EXPECT_EQ(forms->RegManager->NavComments.Text, "?\r\n\r\nok\r\n");
}

TEST_F(RegistryStoreTest, ValuesOfAnotherTypeOrAnUnknownVersionKeepTheDefaults) {
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(RegManagerBaseKey, true));
        // "9.99" is not offered by the version list, so the list keeps "3.02" while
        // SavedRinexVersion keeps the raw text.
        registry.WriteString("RINEX", "9.99");
        registry.WriteString("Melvane4File", "/data/x.gps");
        ASSERT_TRUE(registry.OpenKey(std::string(RegManagerBaseKey) + "\\RinexInfo\\ObsInfo", true));
        // An integer where a string is expected leaves that item at its default. The string beside
        // it is still read.
        registry.WriteInteger("MarkerName", 5);
        registry.WriteString("Observer", "Bob");
    }
    const auto forms = Start();
    EXPECT_EQ(forms->MainForm->cbRinexVersion.Text, "3.02");
    EXPECT_EQ(forms->MainForm->SavedRinexVersion, "9.99");
    EXPECT_EQ(forms->MainForm->LastInputFile, "/data/x.gps");
    EXPECT_EQ(forms->RegManager->MarkerName.Text, "");
    EXPECT_EQ(forms->RegManager->Observer.Text, "Bob");
}

TEST_F(RegistryStoreTest, CRegistryWritesTheDefaultWhenReadingFails) {
    // CRegistry differs from TRegistry on failure: it returns a default instead of throwing, and a
    // write returns false.
    CRegistry registry;
    ASSERT_TRUE(registry.OpenKey("Test\\Key", true));
    {
        TRegistry raw;
        ASSERT_TRUE(raw.OpenKey("Test\\Key", false));
        raw.WriteInteger("Number", 3);
    }
    ASSERT_TRUE(registry.OpenKey("Test\\Key", false));
    // Reading a number as text gives the default and also writes it over the number, so the next
    // read with another default still returns "fallback".
    EXPECT_EQ(registry.ReadString("Number", "fallback"), "fallback");
    EXPECT_EQ(registry.ReadString("Number", "other"), "fallback");  // the default replaced the number
    // A missing value reads as empty, not as the default given.
    EXPECT_EQ(registry.ReadString("Missing", "x"), "");
    registry.SetAccess(RegistryAccess::ReadOnly);
    EXPECT_FALSE(registry.OpenKey("Other", true));
    ASSERT_TRUE(registry.OpenKey("Test\\Key", false));
    // In read-only mode, OpenKey with create fails, and a write reports false instead of throwing.
    EXPECT_FALSE(registry.WriteString("Name", "v"));
}

TEST_F(RegistryStoreTest, LogMarksAreWrittenBackAtExitAndReadAtTheNextStart) {
    std::string changedName;
    bool wasMarked = false;
    {
        const auto forms = Start();
        TLogSelectForm &select = *forms->LogSelectForm;
        select.FormShow();
        // The log list comes from the installed tables, so the test needs them.
        ASSERT_GT(select.StringGrid1.GetRowCount(), 1) << "the installed tables hold no log list";
        // It picks the first row that has a name in column 3 and toggles its mark in column 2.
        for (int row = 0; row < select.StringGrid1.GetRowCount() && changedName.empty(); ++row) {
            if (select.StringGrid1.Cell(3, row).empty()) continue;
            changedName = select.StringGrid1.Cell(3, row);
            wasMarked = select.StringGrid1.Cell(2, row) == "X";
            ASSERT_TRUE(select.StringGrid1SelectCell(2, row));
        }
        ASSERT_FALSE(changedName.empty());
    }
    const auto forms = Start();
    TLogSelectForm &select = *forms->LogSelectForm;
    // EnsureLogList fills the grid without showing the form.
    select.EnsureLogList();
    bool found = false;
    for (int row = 0; row < select.StringGrid1.GetRowCount(); ++row) {
        if (select.StringGrid1.Cell(3, row) != changedName) continue;
        found = true;
        // After the restart, the changed row's mark is the opposite of what it was before the
        // click.
        EXPECT_EQ(select.StringGrid1.Cell(2, row) == "X", !wasMarked) << changedName;
    }
    EXPECT_TRUE(found) << changedName;
}

}  // namespace
}  // namespace melvane::test
