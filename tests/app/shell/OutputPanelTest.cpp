/*
 * These tests check the main form's output panel, as the form fills it after a source is scanned.
 * The fixture builds a fresh TMainForm and wires in a time form, a progress form and a buffered
 * console. Source then fakes a scanned source, and Version and Hatanaka set the combo boxes. Each
 * test calls Start first, then Source, Version or Hatanaka, and then SelectConvertTo, which names
 * the output fields and shows or hides their rows. The free tests check the two naming helpers on
 * their own.
 */
#include "app/Main.h"
#include "app/progress.h"
#include "app/time.h"
#include "tests/app/shell/ShellFixture.h"

namespace melvane::test {
namespace {

// GPS week 1835 begins on 2015-03-08.
constexpr std::int64_t FirstStamp2015 = 1835 * SecondsPerWeek;

// The forms are held in members, so a loop that needs a clean form calls Session.Close and Start
// again for each case.
class OutputPanelTest : public ShellTest {
protected:
    void Start(std::vector<std::string> args = {"run.gps"}) {
        // Progress takes *Main, so Main must exist first, and Time.SetHost is given the new form
        // at the end; calling Start again replaces both forms.
        Main = std::make_unique<TMainForm>(App, Session, CommandLineArgs(std::move(args)));
        Progress = std::make_unique<TProgressForm>(*Main);
        Main->TimeForm = &Time;
        Main->ProgressForm = Progress.get();
        Main->ConsoleOut = &Out;
        Time.SetHost(Main.get());
    }
    // A validated source: GPS data found, time stamps as given.
    void Source(const std::string &path, bool timeStamps = true, bool gpsData = true) {
        // Nothing is named here: the fields only change when SelectConvertTo or a combo handler
        // runs later. FirstStamp2015 falls in 2015, which gives the year digits 15 seen in the
        // expected names, as in run.15O. A source without time stamps gives 00 instead, as in
        // r.00O.
        Main->OpenEdit.Text = path;
        Time.GPSDataFound = gpsData;
        Time.TimeStampsFound = timeStamps;
        Time.FirstTimeStamp = FirstStamp2015;
    }
    void Version(int index) {
        // The index and the text are both set, from the same Items entry, so they agree. Unlike
        // Hatanaka, this calls no change handler; tests call cbRinexVersionChange themselves where
        // they need it.
        Main->cbRinexVersion.ItemIndex = index;
        Main->cbRinexVersion.Text = Main->cbRinexVersion.Items[static_cast<std::size_t>(index)];
    }
    void Hatanaka(int option) {
        Main->cbHatanakaOptions.ItemIndex = option;
        Main->cbHatanakaOptions.Text = Main->cbHatanakaOptions.Items[static_cast<std::size_t>(option)];
        // The change handler runs at once; in decompression it empties the source and output
        // fields, which the tests rely on.
        Main->cbHatanakaOptionsChange();
    }
    std::vector<std::string> OutputTexts() const {
        const TMainForm &m = *Main;
        // The order is the destination first, then the eight rows in the order RowsVisible uses.
        // RowsVisible leaves out the destination, so its index i matches index i+1 here.
        return {m.SaveAsEdit.Text,    m.EphemEdit.Text,     m.GloEphemEdit.Text,
                m.GalEphemEdit.Text,  m.BeidEphemEdit.Text, m.SBASEphemEdit.Text,
                m.QZSSEphemEdit.Text, m.SBASBroadEdit.Text, m.HatanakaCmpEdit.Text};
    }
    std::vector<bool> RowsVisible() const {
        const TMainForm &m = *Main;
        return {m.EphemEdit.Visible,     m.GloEphemEdit.Visible,  m.GalEphemEdit.Visible,  m.BeidEphemEdit.Visible,
                m.SBASEphemEdit.Visible, m.QZSSEphemEdit.Visible, m.SBASBroadEdit.Visible, m.HatanakaCmpEdit.Visible};
    }

    Application App;
    DbSession Session;
    TTimeForm Time;
    BufferConsole Out;
    std::unique_ptr<TMainForm> Main;
    std::unique_ptr<TProgressForm> Progress;
};

TEST(DefaultOutputNames, FolderNameAndYear) {
    struct Case {
        const char *Destination;
        int Year;
        char Letter;
        const char *Expected;
    };
    // The cases show that only the last extension is replaced (a.b.c gives a.b.99B) and that a
    // name with no extension gets one appended. The year is always two digits (0 gives 00, 9 gives
    // 09), and a dot in a folder name is not taken as an extension.
    const Case cases[] = {
        {"/data/run.gps", 15, 'O', "/data/run.15O"}, {"/data/run.gps", 0, 'N', "/data/run.00N"},
        {"/data/run.15O", 15, 'L', "/data/run.15L"}, {"run", 9, 'D', "run.09D"},
        {"/data.d/run", 15, 'G', "/data.d/run.15G"}, {"/data/a.b.c", 99, 'B', "/data/a.b.99B"},
    };
    for (const Case &c : cases) EXPECT_EQ(DefaultOutputName(c.Destination, c.Year, c.Letter), c.Expected);
}

TEST(DefaultOutputNames, DecompressionYear) {
    struct Case {
        const char *Destination;
        int Year;
    };
    // Only the file name is read, so "/d.15d/x" gives 0. A .crx name or a one-digit extension also
    // gives 0, while "abcd1230.15d" gives 15.
    const Case cases[] = {
        {"/d/abcd1230.15d", 15}, {"/d/name.crx", 0}, {"/d/name.CRX", 0}, {"/d/a.1d", 0},   {"/d/noext", 0},
        {"/d/x.ab1", 0},         {"/d/x.1ad", 1},    {"/d/x.-1d", 0},    {"/d/x.99d", 99}, {"/d.15d/x", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(DecompressionYear(c.Destination), c.Year) << c.Destination;
}

TEST_F(OutputPanelTest, Rinex302NamesEveryOutputAfterTheFirstTimeStamp) {
    Start();
    Source("/data/run.gps");
    // With no Version call, RinexVersion reads 2, the same value the version test gets for
    // Rinex302.
    Main->SelectConvertTo(ConvertToRinex);
    EXPECT_EQ(Main->RinexVersion, 2);
    EXPECT_EQ(OutputTexts(), (std::vector<std::string>{"/data/run.15O", "/data/run.15N", "/data/run.15G",
                                                       "/data/run.15L", "/data/run.15C", "/data/run.15H",
                                                       "/data/run.15J", "/data/run.15B", "/data/run.15D"}));
    EXPECT_EQ(Main->SaveAsLabel.Caption, "        Observation &File:");
    // The rows are in OutputTexts order without the destination. The broadcast (B) and compression
    // (D) fields are named but hidden until their options are chosen.
    EXPECT_EQ(RowsVisible(), (std::vector<bool>{true, true, true, true, true, true, false, false}));
    EXPECT_TRUE(Main->GroupBox1.Visible && Main->GroupBox2.Visible && Main->GroupBox3.Visible);
    EXPECT_TRUE(Main->SBASBroadCBox.Visible);
    EXPECT_TRUE(Main->QZSSEphemBtn.Enabled && Main->HatanakaCmpBtn.Enabled);
    EXPECT_EQ(Main->OpenDialog1.Filter, GeneralFilter);
    EXPECT_TRUE(Main->ConvertBtn.Enabled);
}

TEST_F(OutputPanelTest, VersionDecidesWhichOutputsAreNamedAndShown) {
    struct Case {
        int Version;
        bool TimeStamps;
        std::vector<std::string> Texts;
        std::vector<bool> Rows;
    };
    // Fields that a version does not use are left empty rather than hidden with a name. For 2.1,
    // that means Galileo, BeiDou, SBAS and QZSS.
    const Case cases[] = {
        {Rinex21,
         true,
         {"/d/r.15O", "/d/r.15N", "/d/r.15G", "", "", "", "", "/d/r.15B", "/d/r.15D"},
         {true, true, false, false, false, false, false, false}},
        {Rinex301,
         false,
         {"/d/r.00O", "/d/r.00N", "/d/r.00G", "/d/r.00L", "", "", "", "/d/r.00B", "/d/r.00D"},
         {true, true, true, false, false, false, false, false}},
        {Rinex302,
         false,
         {"/d/r.00O", "/d/r.00N", "/d/r.00G", "/d/r.00L", "/d/r.00C", "/d/r.00H", "/d/r.00J", "/d/r.00B", "/d/r.00D"},
         {true, true, true, true, true, true, false, false}},
    };
    for (const Case &c : cases) {
        Session.Close();
        Start();
        Source("/d/r.gps", c.TimeStamps);
        Version(c.Version);
        Main->SelectConvertTo(ConvertToRinex);
        SCOPED_TRACE(c.Version);
        EXPECT_EQ(Main->RinexVersion, c.Version);
        EXPECT_EQ(OutputTexts(), c.Texts);
        EXPECT_EQ(RowsVisible(), c.Rows);
    }
}

TEST_F(OutputPanelTest, NoSourceOrNoGpsDataEmptiesEveryOutput) {
    Start();
    Source("/d/r.gps", true, false);
    Main->SelectConvertTo(ConvertToRinex);
    // When no GPS data is found, all nine fields are empty, even though OpenEdit holds a path.
    EXPECT_EQ(OutputTexts(), std::vector<std::string>(9));
    EXPECT_FALSE(Main->EphemBtn.Enabled);
    EXPECT_FALSE(Main->ConvertBtn.Enabled);
}

TEST_F(OutputPanelTest, DecompressionNamesTheExpandedFileAfterTheSource) {
    const std::pair<const char *, const char *> cases[] = {
        {"/d/abcd1230.15d", "/d/abcd1230.15O"},
        {"/d/name.crx", "/d/name.00O"},
        {"/d/name.1d", "/d/name.00O"},
    };
    for (const auto &[source, expected] : cases) {
        Session.Close();
        Start();
        Source(source, false, false);  // a compressed source is never scanned
        Hatanaka(HatanakaDecompression);
        // The source is set again after the combo change, because the decompression handler
        // empties OpenEdit.
        Main->OpenEdit.Text = source;  // the combo change emptied the fields
        Main->SelectConvertTo(ConvertToRinex);
        // In decompression the destination takes the source's stem plus the year from
        // DecompressionYear and the letter O. So "abcd1230.15d" gives "abcd1230.15O", and
        // "name.crx" gives "name.00O".
        EXPECT_EQ(Main->SaveAsEdit.Text, expected);
        EXPECT_EQ(Main->SaveAsLabel.Caption, "Hatanaka &Decomp.File:");
        EXPECT_EQ(RowsVisible(), std::vector<bool>(8, false));
        EXPECT_FALSE(Main->SBASBroadCBox.Visible);
        EXPECT_EQ(Main->OpenDialog1.Filter, CompressedFilter);
    }
}

TEST_F(OutputPanelTest, AsciiAndBinaryReplaceTheExtensionAndHideTheRinexRows) {
    Start();
    Source("/data/run.gps");
    Main->SelectConvertTo(ConvertToRinex);
    ASSERT_EQ(Main->SaveAsEdit.Text, "/data/run.15O");
    Main->SelectConvertTo(ConvertToAscii);
    // ASCII and binary output replace the RINEX extension with ASC or BIN, not a year and letter.
    EXPECT_EQ(Main->SaveAsEdit.Text, "/data/run.ASC");
    EXPECT_EQ(Main->SaveAsLabel.Caption, "        &Destination File:");
    EXPECT_EQ(RowsVisible(), std::vector<bool>(8, false));
    EXPECT_FALSE(Main->GroupBox1.Visible || Main->GroupBox2.Visible || Main->GroupBox3.Visible ||
                 Main->SBASBroadCBox.Visible);
    EXPECT_EQ(Main->EphemEdit.Text, "/data/run.15N");  // hidden fields keep their texts
    // The version index reads 0 outside RINEX, even though no version was picked.
    EXPECT_EQ(Main->RinexVersion, 0);
    Main->SelectConvertTo(ConvertToBinary);
    EXPECT_EQ(Main->SaveAsEdit.Text, "/data/run.BIN");
    EXPECT_TRUE(Main->ConvertBtn.Enabled);  // no GPS navigation file needed
}

TEST_F(OutputPanelTest, LeavingDecompressionForAsciiEmptiesSourceAndDestination) {
    Start();
    Main->SelectConvertTo(ConvertToRinex);
    Hatanaka(HatanakaDecompression);
    // The order matters here. Decompression is chosen before the source is set, because its
    // handler would otherwise empty the source. ConvertToRadioClick then turns the label into the
    // decompression caption.
    Source("/d/abcd1230.15d", false, false);
    Main->ConvertToRadioClick();
    ASSERT_EQ(Main->SaveAsLabel.Caption, DecompressionCaption);
    Main->SelectConvertTo(ConvertToAscii);
    // Leaving decompression for ASCII is recorded in LeftDecompression, and both file fields are
    // emptied, since a compressed source is no input for ASCII.
    EXPECT_TRUE(Main->LeftDecompression);
    EXPECT_EQ(Main->OpenEdit.Text, "");
    EXPECT_EQ(Main->SaveAsEdit.Text, "");
    EXPECT_EQ(Main->SaveAsLabel.Caption, DestinationCaption);
}

TEST_F(OutputPanelTest, OptionalRowsTakeTheFirstFreePlaces) {
    struct Case {
        int Version;
        int Option;
        bool Broadcast;
        int BroadcastTops[3];  // label, edit, button
        int HatanakaTops[3];
    };
    const Case cases[] = {
        {Rinex302, HatanakaCompression, true, {213, 210, 211}, {240, 237, 238}},
        // The broadcast row stays where the choice of RINEX output placed it.
        {Rinex302, HatanakaCompression, false, {213, 210, 211}, {213, 210, 211}},
        {Rinex302, HatanakaNone, true, {213, 210, 211}, {235, 235, 240}},
        {Rinex301, HatanakaCompression, true, {135, 135, 135}, {162, 159, 161}},
        {Rinex21, HatanakaCompression, true, {109, 108, 109}, {135, 135, 135}},
        {Rinex21, HatanakaNone, false, {109, 108, 109}, {235, 235, 240}},
    };
    for (const Case &c : cases) {
        Session.Close();
        Start();
        Source("/d/r.gps");
        Version(c.Version);
        Main->SelectConvertTo(ConvertToRinex);
        Hatanaka(c.Option);
        // Setting the check alone is not enough: the click handler is called so that visibility
        // and positions follow the box.
        Main->SetSBASBroadChecked(c.Broadcast);
        Main->SBASBroadCBoxClick();
        SCOPED_TRACE(std::to_string(c.Version) + " " + std::to_string(c.Option) + " " + std::to_string(c.Broadcast));
        const TMainForm &m = *Main;
        EXPECT_EQ(m.SBASBroadLabel.Top, c.BroadcastTops[0]);
        EXPECT_EQ(m.SBASBroadEdit.Top, c.BroadcastTops[1]);
        EXPECT_EQ(m.SBASBroadBtn.Top, c.BroadcastTops[2]);
        EXPECT_EQ(m.HatanakaCmpLabel.Top, c.HatanakaTops[0]);
        EXPECT_EQ(m.HatanakaCmpEdit.Top, c.HatanakaTops[1]);
        EXPECT_EQ(m.HatanakaCmpBtn.Top, c.HatanakaTops[2]);
        EXPECT_EQ(m.SBASBroadLabel.Left, 8);
        EXPECT_EQ(m.SBASBroadEdit.Left, 133);
        EXPECT_EQ(m.HatanakaCmpBtn.Left, 415);
        EXPECT_EQ(m.SBASBroadEdit.Visible, c.Broadcast);
        EXPECT_EQ(m.HatanakaCmpEdit.Visible, c.Option == HatanakaCompression);
        // The reference rows never move.
        EXPECT_EQ(m.QZSSEphemLabel.Top, 186);
        EXPECT_EQ(m.BeidEphemEdit.Top, 135);
    }
}

TEST_F(OutputPanelTest, HatanakaTogglesKeepOrEmptyTheFields) {
    Start();
    Source("/data/run.gps");
    Main->SelectConvertTo(ConvertToRinex);
    // Switching between compression and none keeps all nine names; only the visibility of the
    // compression row changes.
    const auto named = OutputTexts();
    Hatanaka(HatanakaCompression);
    EXPECT_EQ(OutputTexts(), named);
    EXPECT_TRUE(Main->HatanakaCmpEdit.Visible);
    Hatanaka(HatanakaNone);
    EXPECT_EQ(OutputTexts(), named);
    EXPECT_FALSE(Main->HatanakaCmpEdit.Visible);
    EXPECT_TRUE(Progress->ProgressBar1.Visible);

    // Decompression empties the source and all outputs, disables their buttons and records itself
    // in PreviousHatanakaOption. It also reshapes the progress window: the bar is hidden and the
    // label is 30 high at left 140.
    Hatanaka(HatanakaDecompression);
    EXPECT_EQ(Main->OpenEdit.Text, "");
    EXPECT_EQ(OutputTexts(), std::vector<std::string>(9));
    EXPECT_FALSE(Main->ConvertBtn.Enabled);
    EXPECT_FALSE(Main->SaveAsBtn.Enabled || Main->EphemBtn.Enabled || Main->HatanakaCmpBtn.Enabled);
    EXPECT_EQ(Main->PreviousHatanakaOption, HatanakaDecompression);
    // The progress window is readied for a run of the expansion tool.
    EXPECT_FALSE(Progress->ProgressBar1.Visible);
    EXPECT_EQ(Progress->ProgressBarLabel.Height, 30);
    EXPECT_EQ(Progress->ProgressBarLabel.Left, 140);
    EXPECT_FALSE(Progress->ShowStatsBtn.Visible);

    Source("/data/run.gps");
    Main->SaveAsEdit.Text = "/data/run.15O";
    // Any change away from decompression empties the fields again. It also puts the progress
    // window back: label 13 high at left 192, bar and statistics button visible.
    Hatanaka(HatanakaCompression);  // out of decompression: emptied again
    EXPECT_EQ(Main->OpenEdit.Text, "");
    EXPECT_EQ(Main->SaveAsEdit.Text, "");
    EXPECT_TRUE(Progress->ProgressBar1.Visible);
    EXPECT_EQ(Progress->ProgressBarLabel.Height, 13);
    EXPECT_EQ(Progress->ProgressBarLabel.Left, 192);
    EXPECT_TRUE(Progress->ShowStatsBtn.Visible);
    EXPECT_EQ(Progress->ProgressBarLabel.Caption, "% Complete");
    EXPECT_EQ(RowsVisible(), (std::vector<bool>{true, true, true, true, true, true, false, true}));
}

TEST_F(OutputPanelTest, VersionChangeRenamesOnlyTheNewVersionsOutputs) {
    Start();
    Source("/data/run.gps");
    Main->SelectConvertTo(ConvertToRinex);
    Main->EphemEdit.Text = "/mine/gps.nav";
    Version(Rinex21);
    Main->cbRinexVersionChange();
    // RinexVersion is the combo index, so 2.1 reads 0 and 3.01 reads 1.
    EXPECT_EQ(Main->RinexVersion, 0);
    EXPECT_EQ(Main->EphemEdit.Text, "/mine/gps.nav");
    // Going down to 2.1 renames nothing. The user's GPS path stays, and the Galileo name stays in
    // its now hidden field.
    EXPECT_EQ(Main->GalEphemEdit.Text, "/data/run.15L");
    EXPECT_EQ(RowsVisible(), (std::vector<bool>{true, true, false, false, false, false, false, false}));

    Main->GalEphemEdit.Text = "/mine/gal.nav";
    Main->BeidEphemEdit.Text = "/mine/bds.nav";
    Version(Rinex301);
    Main->cbRinexVersionChange();
    EXPECT_EQ(Main->RinexVersion, 1);
    // Going up to 3.01 renames only Galileo, the field that 3.01 adds over 2.1, and so overwrites
    // the user's Galileo path. BeiDou is not part of 3.01, so the user's BeiDou path survives.
    EXPECT_EQ(Main->GalEphemEdit.Text, "/data/run.15L");
    EXPECT_EQ(Main->BeidEphemEdit.Text, "/mine/bds.nav");
    EXPECT_EQ(Main->EphemEdit.Text, "/mine/gps.nav");
    EXPECT_TRUE(Main->GalEphemBtn.Visible && Main->GalEphemBtn.Enabled);

    Version(Rinex302);
    Main->cbRinexVersionChange();
    EXPECT_EQ(Main->BeidEphemEdit.Text, "/data/run.15C");
    EXPECT_EQ(Main->QZSSEphemEdit.Text, "/data/run.15J");
    EXPECT_EQ(RowsVisible(), (std::vector<bool>{true, true, true, true, true, true, false, false}));

    // Without a destination the new version's fields are emptied and their buttons disabled.
    Main->SaveAsEdit.Text.clear();
    // The change is repeated with 3.02 still selected; with the destination empty it clears the
    // 3.02 fields, as the Galileo and SBAS checks show, and disables their buttons.
    Main->cbRinexVersionChange();
    EXPECT_EQ(Main->GalEphemEdit.Text, "");
    EXPECT_EQ(Main->SBASEphemEdit.Text, "");
    EXPECT_FALSE(Main->QZSSEphemBtn.Enabled);
}

// The files of a version in the order the list names them.
std::string ListedFiles(const std::vector<std::pair<RinexOutputKind, const char *>> &files) {
    // Only the names are listed, under the folder given once; the kind in each pair is not used.
    // Each name is followed by a space before the newline.
    std::string text = "The output files are created in the following path:\n/data/\n";
    for (const auto &file : files) text += std::string(file.second) + " \n";
    return text;
}

TEST_F(OutputPanelTest, ConsoleListsTheOutputFilesOnce) {
    using K = RinexOutputKind;
    struct Case {
        int Version;
        bool Broadcast;
        bool TMainForm::*Flag;
        std::string Expected;
    };
    const Case cases[] = {
        {Rinex301, false, &TMainForm::ListOutputsR301,
         ListedFiles(
             {{K::Observation, "run.15O"}, {K::GpsNav, "run.15N"}, {K::GloNav, "run.15G"}, {K::GalNav, "run.15L"}})},
        {Rinex21, false, &TMainForm::ListOutputsR21,
         ListedFiles({{K::Observation, "run.15O"}, {K::GpsNav, "run.15N"}, {K::GloNav, "run.15G"}})},
        {Rinex302, true, &TMainForm::ListOutputsR302,
         ListedFiles({{K::Observation, "run.15O"},
                      {K::GpsNav, "run.15N"},
                      {K::GloNav, "run.15G"},
                      {K::GalNav, "run.15L"},
                      {K::BeidNav, "run.15C"},
                      {K::QzssNav, "run.15J"},
                      {K::SbasNav, "run.15H"},
                      {K::SbasBroadcast, "run.15B"}})},
    };
    for (const Case &c : cases) {
        Session.Close();
        Out.Out.clear();
        Start({"run.gps", "-batch", "-r"});
        Source("/data/run.gps");
        OutputSelection selection;
        selection.Kind = OutputKind::Rinex;
        selection.RinexVersion = c.Version;
        selection.SbasBroadcast = c.Broadcast;
        Main->SelectOutput(selection);
        // SelectOutput sets the flag for the chosen version; ConvertToRadioClick clears it and
        // prints nothing, and AnnounceOutputFiles prints the list once.
        EXPECT_TRUE((*Main).*c.Flag);
        Main->ConvertToRadioClick();
        // Kept until the files are open: a start that fails before announces nothing.
        EXPECT_EQ(Out.Out, "");
        EXPECT_FALSE((*Main).*c.Flag);
        Main->AnnounceOutputFiles();
        EXPECT_EQ(Out.Out, c.Expected);
        Out.Out.clear();
        // A second start sets no flag, so nothing is printed again.
        Main->ConvertToRadioClick();
        Main->AnnounceOutputFiles();
        EXPECT_EQ(Out.Out, "");
    }
}

TEST_F(OutputPanelTest, CommandLineSelectionsSetTheHiddenControls) {
    Start({"run.gps", "-batch", "-r"});
    Source("/data/run.gps");
    OutputSelection rinex;
    rinex.Kind = OutputKind::Rinex;
    rinex.RinexVersion = Rinex21;
    rinex.SbasBroadcast = true;
    rinex.Hatanaka = HatanakaOption::Compression;
    // A command-line selection sets the same hidden controls a user would. It picks RINEX, shows
    // "2.1", checks the broadcast box and runs its click handler, and sets the compression text.
    Main->SelectOutput(rinex);
    EXPECT_EQ(Main->ConvertToRadio.ItemIndex, ConvertToRinex);
    EXPECT_EQ(Main->cbRinexVersion.Text, "2.1");
    EXPECT_TRUE(Main->ListOutputsR21);
    EXPECT_TRUE(Main->SBASBroadCBox.Visible && Main->SBASBroadCBox.Checked);
    EXPECT_TRUE(Main->SBASBroadEdit.Visible);  // the box's click handler ran
    EXPECT_TRUE(Main->GroupBox2.Visible);
    EXPECT_EQ(Main->cbHatanakaOptions.Text, "Compression");

    OutputSelection binary;
    binary.Kind = OutputKind::Binary;
    // Binary unchecks and hides the broadcast box, and sets the Hatanaka combo back to None.
    Main->SelectOutput(binary);
    EXPECT_EQ(Main->ConvertToRadio.ItemIndex, ConvertToBinary);
    EXPECT_TRUE(Main->ListOutputsBinary);
    EXPECT_FALSE(Main->SBASBroadCBox.Visible || Main->SBASBroadCBox.Checked || Main->GroupBox2.Visible);
    EXPECT_EQ(Main->cbHatanakaOptions.Text, "None");

    Main->SetSourceFileName("/other/x.gps");
    EXPECT_EQ(Main->OpenEdit.Text, "/other/x.gps");
    EXPECT_TRUE(Main->OpenEdit.Modified);
    Main->CheckTimeFilter();
    EXPECT_TRUE(Main->TimeCBox.Checked && Main->TimeBtn.Enabled);
    // This forces RINEX output with the decompression option, whatever was chosen before.
    Main->SelectHatanakaDecompression();
    EXPECT_EQ(Main->ConvertToRadio.ItemIndex, ConvertToRinex);
    EXPECT_TRUE(Main->GroupBox2.Visible);
    EXPECT_EQ(Main->cbHatanakaOptions.ItemIndex, HatanakaDecompression);
}

TEST_F(OutputPanelTest, ConvertButtonNeedsDestinationAndForRinexTheGpsNavigationFile) {
    Start();
    struct Case {
        int Kind;
        const char *Destination;
        const char *Gps;
        bool Enabled;
    };
    const Case cases[] = {
        {ConvertToAscii, "/d/out.asc", "", true}, {ConvertToAscii, "", "/d/x.15N", false},
        {ConvertToRinex, "/d/r.15O", "", false},  {ConvertToRinex, "/d/r.15O", "/d/r.15N", true},
        {ConvertToBinary, "out.bin", "", true},
    };
    // One form serves every case, so each case sets the kind, the destination and the GPS path
    // again before asking for the button state. RINEX alone also needs the GPS navigation path.
    for (const Case &c : cases) {
        Main->ConvertToRadio.ItemIndex = c.Kind;
        Main->SaveAsEdit.Text = c.Destination;
        Main->EphemEdit.Text = c.Gps;
        Main->UpdateConvertButton();
        EXPECT_EQ(Main->ConvertBtn.Enabled, c.Enabled) << c.Kind << " " << c.Destination << " " << c.Gps;
    }
}

}  // namespace
}  // namespace melvane::test
