// The main window driven as a user drives it: the source typed in or chosen, the output
// chosen, Convert pressed, the progress window watched to its end, and the output compared
// byte for byte with the same conversion from the command line; a run cancelled or closed
// in the middle; the overwrite prompt answered each way; the panel following the choices.
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QTableWidget>
#include <QTextEdit>
#include <QUrl>
#include <QWindow>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/CommandLine.h"
#include "app/ConversionRun.h"
#include "gui/Bind.h"
#include "gui/WindowRun.h"
#include "names/ShownText.h"
#include "platform/DebugOutput.h"
#include "platform/StagedOutput.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/pipeline/ConversionTestSupport.h"
#include "tests/rinex/RangeLogBuilder.h"
#include "tests/support/Fifo.h"
#include "tests/support/RunLeftovers.h"
#include "tests/support/WorkerGate.h"

namespace melvane::test {

namespace fs = std::filesystem;

// Catches what the desktop is asked to open.
class UrlCatcher final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Opened;
public slots:
    void open(const QUrl &url) { Opened << url; }
};

// Counts the paint events a widget gets.
class PaintCounter final : public QObject {
public:
    PaintCounter(QWidget &widget, int &paints) : Paints(paints) { widget.installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++Paints;
        return false;
    }

private:
    int &Paints;
};

// How the start of a test that needs the window and a capture went.
enum class Ready { Yes, NoCaptures, NeverActive };

// Such a test skips when the captures are absent and fails when the window never became
// active, each saying so.
#define REQUIRE_READY(start)                                                   \
    do {                                                                       \
        const Ready ready_ = (start);                                          \
        if (ready_ == Ready::NoCaptures) QSKIP(NoCapturesText().c_str());      \
        QVERIFY2(ready_ == Ready::Yes, "the main window never became active"); \
    } while (false)

// Chooses source as a desktop's own dialog or the command line gives it (the field itself takes
// no name that is not UTF-8), and validates it.
void ChooseSource(TMainForm &main, const std::string &source) {
    main.OpenEdit.Text = source;
    main.OpenEdit.Modified = true;
    main.ValidateInputFile();
}

class MainWindowTest final : public QObject {
    Q_OBJECT

private:
    // The window shown and active, with a capture copied into the program's work folder.
    static Ready Start(ProgramUnderTest &program, const char *capture, std::string &source) {
        source = CopyCapture(capture, program.Root + "/work");
        if (source.empty()) return Ready::NoCaptures;
        program.Window().show();
        program.Window().activateWindow();
        // The bound only guards against a hang.
        return QTest::qWaitForWindowActive(&program.Window(), 30000) ? Ready::Yes : Ready::NeverActive;
    }
    // Types the source's name into its field and presses Enter.
    static void TypeSource(ProgramUnderTest &program, const std::string &source) {
        auto *open = program.Find<QLineEdit>("OpenEdit");
        open->setFocus();
        open->selectAll();
        QTest::keyClicks(open, QString::fromStdString(source));
        QTest::keyClick(open, Qt::Key_Return);
    }
    // Types name into the destination's field as a user does, and leaves it by Tab.
    static QLineEdit *TypeDestination(ProgramUnderTest &program, const std::string &name) {
        auto *destination = program.Find<QLineEdit>("SaveAsEdit");
        destination->setFocus();
        destination->selectAll();
        QTest::keyClicks(destination, QString::fromStdString(name));
        QTest::keyClick(destination, Qt::Key_Tab);
        return destination;
    }
    // Watches the next modal a start opens: the overwrite question, noted in asked and answered
    // with button, or a message box, its whole text kept in text (and what it shows in shown).
    static void WatchTheStartsModal(ProgramUnderTest &program, bool &asked, QString &text, const char *button,
                                    QString *shown = nullptr) {
        WhenModal([&program, &asked, &text, button, shown](QWidget &modal) {
            if (modal.objectName() == QStringLiteral("FileOverWritten")) {
                asked = true;
                program.Click(modal, button);
            } else if (auto *box = qobject_cast<QMessageBox *>(&modal)) {
                text = WholeText(*box);
                if (shown != nullptr) *shown = box->text();
                box->accept();
            }
        });
    }
    // Convert with a FIFO that no program reads at an output's name, its start watched as
    // WatchTheStartsModal watches it. Should the start wait all the same, a reader comes late and
    // lets it go, so that the test fails rather than hangs.
    static void ConvertIntoAnUnreadFifo(ProgramUnderTest &program, const std::string &fifo, bool &asked, QString &text,
                                        QString &shown) {
        gui::InstallMessageBoxes();
        WatchTheStartsModal(program, asked, text, "YesBtn", &shown);
        LateReader lateReader(fifo);
        program.Click("ConvertBtn");
        lateReader.Stop();
        WaitForTheEnd(program);
        QVERIFY2(!lateReader.Came(), "the start waited for a reader");
    }
    // The same conversion from the command line, kept under reference's name.
    static void ConvertOnCommandLine(ProgramUnderTest &program, const std::string &source, const char *kindSwitch,
                                     const char *extension, const std::string &reference) {
        const int status = RunCommandLine(
            program.Root, {QString::fromStdString(source), QStringLiteral("-batch"), QString::fromLatin1(kindSwitch)},
            program.Root + "/work");
        QCOMPARE(status, 0);
        const fs::path output = fs::path(source).replace_extension(extension);
        QVERIFY(fs::exists(output));
        fs::rename(output, reference);
    }
    // A run of a capture started in the window and held after its first hand-over;
    // prepare does what the user does between choosing the source and pressing Convert.
    static Ready StartHeldRun(ProgramUnderTest &program, const char *capture, WorkerGate &gate, std::string &source,
                              const std::function<void()> &prepare = {}) {
        if (const Ready ready = Start(program, capture, source); ready != Ready::Yes) return ready;
        TypeSource(program, source);
        if (prepare) prepare();
        program.Main().Seams.AfterWorkerHandOver = gate.Hook();
        program.Click("ConvertBtn");
        static_cast<void>(QTest::qWaitFor([&] { return gate.Held(); }, 30000));  // the caller checks the gate
        return Ready::Yes;
    }
    // A run of source (already chosen) started with Convert and held after its first hand-over.
    static void ConvertHeld(ProgramUnderTest &program, WorkerGate &gate) {
        program.Main().Seams.AfterWorkerHandOver = gate.Hook();
        program.Click("ConvertBtn");
        QVERIFY(QTest::qWaitFor([&] { return gate.Held(); }, 30000));
        program.Views->RefreshAll();
    }
    // The bundled sample copied into the work folder under name.
    static std::string CopySample(ProgramUnderTest &program, const char *name) {
        const std::string copy = program.Root + "/work/" + name;
        fs::copy_file(MELVANE_SOURCE_DIR "/examples/sample.gps", copy);
        return copy;
    }
    static void ShowActive(QWidget &window) {
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window, 30000));
    }
    // The window itself active, not a dialog of it (a dialog's owner counts as active too).
    static void MakeActive(QWidget &window) {
        window.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &window);
    }
    static void WaitForTheEnd(ProgramUnderTest &program) {
        QTRY_VERIFY_WITH_TIMEOUT(!program.Main().RunInProgress(), 60000);
        program.Views->RefreshAll();
    }
    static QWidget &Progress(ProgramUnderTest &program) { return program.Views->ProgressWindow(); }
    static QLineEdit *ProgressEdit(ProgramUnderTest &program, const char *name) {
        return program.Find<QLineEdit>(Progress(program), name);
    }

private slots:
    void startsWithTheSourceRowAndTheChoicesOnly() {
        ProgramUnderTest program;
        QWidget &window = program.Window();
        window.show();
        QCOMPARE(window.windowTitle(), QStringLiteral("Quarlen Melvane"));
        struct Control {
            const char *Name;
            const char *Text;
            bool Enabled;
        };
        // clang-format off
        const Control buttons[] = {
            {"OpenBtn", "&Open...", true},       {"SaveAsBtn", "Save As...", false},
            {"SelectedBtn", "&Edit...", false},  {"TimeBtn", "Ed&it...", false},
            {"ConvertBtn", "&Convert File", false}, {"AboutBtn", "", true},
            {"btnHelp", "&Help", true},          {"ExitBtn", "E&xit", true},
        };
        // clang-format on
        for (const Control &c : buttons) {
            auto *button = program.Find<QAbstractButton>(c.Name);
            QVERIFY2(button != nullptr, c.Name);
            QCOMPARE(button->text(), QString::fromLatin1(c.Text));
            QCOMPARE(button->isEnabled(), c.Enabled);
            QVERIFY2(button->isVisible(), c.Name);
        }
        QCOMPARE(program.Find<QLabel>("OpenLabel")->text(), QStringLiteral("So&urce File:"));
        QCOMPARE(program.Find<QLabel>("SaveAsLabel")->text(), QStringLiteral("        &Destination File:"));
        QVERIFY(program.Find<QLineEdit>("OpenEdit")->isEnabled());
        QVERIFY(!program.Find<QLineEdit>("SaveAsEdit")->isEnabled());
        const Control boxes[] = {{"SelectedCBox", "&Selected", true},
                                 {"TimeCBox", "&Time", false},
                                 {"CompressCBox", "RangeB Log Co&mpression", true},
                                 {"ExpandCBox", "RangeCmpB Log Ex&pansion", true}};
        for (const Control &c : boxes) {
            auto *box = program.Find<QCheckBox>(c.Name);
            QCOMPARE(box->text(), QString::fromLatin1(c.Text));
            QCOMPARE(box->isEnabled(), c.Enabled);
            QVERIFY(!box->isChecked());
        }
        auto *radio = program.Find<gui::RadioGroupBox>("ConvertToRadio");
        QCOMPARE(radio->title(), QStringLiteral("Convert To:"));
        QCOMPARE(radio->Button(0)->text(), QStringLiteral("&ASCII"));
        QCOMPARE(radio->Button(1)->text(), QStringLiteral("&Binary"));
        QCOMPARE(radio->Button(2)->text(), QStringLiteral("&Rinex"));
        QVERIFY(radio->Button(0)->isChecked());
        // The RINEX choices and the optional rows wait for RINEX output.
        for (const char *hidden :
             {"GroupBox1", "GroupBox2", "GroupBox3", "SBASBroadCBox", "EphemEdit", "GloEphemEdit", "GalEphemEdit",
              "BeidEphemEdit", "SBASEphemEdit", "QZSSEphemEdit", "SBASBroadEdit", "HatanakaCmpEdit"})
            QVERIFY2(program.Find(hidden)->isHidden(), hidden);
        // Labels lead the keyboard to their fields.
        QCOMPARE(program.Find<QLabel>("SaveAsLabel")->buddy(), program.Find("SaveAsEdit"));
        QCOMPARE(program.Find<QLabel>("QZSSEphemLabel")->buddy(), program.Find("QZSSEphemEdit"));
        Grab(window, "main-window-at-start");
    }

    void windowTakesTheHeightItsRowsNeed() {
        ProgramUnderTest program;
        QWidget &window = program.Window();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        const std::string source = CopySample(program, "sample.gps");
        TypeSource(program, source);
        auto *radio = program.Find<gui::RadioGroupBox>("ConvertToRadio");
        auto *version = program.Find<QComboBox>("cbRinexVersion");
        const auto chooseVersion = [&](const char *text) {
            version->setFocus();
            QTest::keyClick(version, Qt::Key_Home);
            while (version->currentText() != QLatin1String(text) && version->currentIndex() + 1 < version->count())
                QTest::keyClick(version, Qt::Key_Down);
            QCOMPARE(version->currentText(), QString::fromLatin1(text));
        };
        struct State {
            const char *Picture;
            std::function<void()> Choose;
        };
        const State states[] = {
            {"main-window-ascii", [&] { ClickMark(radio->Button(0)); }},
            {"main-window-binary", [&] { ClickMark(radio->Button(1)); }},
            {"main-window-rinex-3.02", [&] { ClickMark(radio->Button(2)); }},
            {"main-window-rinex-2.10", [&] { chooseVersion("2.1"); }},
            {"main-window-ascii-after-rinex", [&] { ClickMark(radio->Button(0)); }},
            // OK after a run puts the window back to ASCII output.
            {"main-window-after-reset",
             [&] {
                 ClickMark(radio->Button(2));
                 chooseVersion("3.02");
                 program.Main().ResetUI();
                 program.Views->RefreshAll();
             }},
        };
        std::vector<int> heights;
        for (const State &state : states) {
            state.Choose();
            // The layout answers the rows shown and hidden before anything is measured.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // The window is as tall as its rows need, and the group of the output kind keeps its
            // natural height: nothing stretches.
            QTRY_VERIFY_WITH_TIMEOUT(
                window.height() == window.sizeHint().height() && radio->height() == radio->sizeHint().height(), 30000);
            heights.push_back(window.height());
            Grab(window, state.Picture);
        }
        const int ascii = heights[0];
        QCOMPARE(heights[1], ascii);
        QVERIFY2(heights[2] > heights[3] && heights[3] > ascii,
                 "RINEX 3.02 shows more rows than 2.10, 2.10 more than ASCII");
        QCOMPARE(heights[4], ascii);  // shrinks back
        QCOMPARE(heights[5], ascii);
    }

    void enterPressesTheFocusedButton() {
        ProgramUnderTest program;
        program.Window().show();
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            auto *about = program.Find<QPushButton>("AboutBtn");
            about->setFocus();
            bool shown = false;
            WhenModal([&](QWidget &dialog) {
                shown = dialog.objectName() == QLatin1String("AboutBox");
                dialog.close();
            });
            QTest::keyClick(about, key);
            QVERIFY(shown);
        }
        // The progress window's buttons too.
        program.Forms->ProgressForm->FormShow();
        program.Views->RefreshAll();
        QWidget &progress = Progress(program);
        auto *more = program.Find<QPushButton>(progress, "ShowStatsBtn");
        more->setFocus();
        QTest::keyClick(more, Qt::Key_Return);
        QVERIFY(!program.Find(progress, "Details")->isHidden());
    }

    // Every output kind, RINEX version and Hatanaka option shows its own rows; in each the
    // controls shown have letters of their own.
    void everyStateOfTheWindowGivesEachControlALetterOfItsOwn() {
        ProgramUnderTest program;
        QWidget &window = program.Window();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        const std::string source = CopySample(program, "sample.gps");
        TypeSource(program, source);
        TMainForm &main = program.Main();
        LetterCheck letters;
        const auto walk = [&](const QString &state) {
            program.Views->RefreshAll();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            letters.Walk(window, state);
        };
        walk(QStringLiteral("ASCII"));
        main.SelectConvertTo(ConvertToBinary);
        walk(QStringLiteral("Binary"));
        main.SelectConvertTo(ConvertToRinex);
        // Every row at once: the SBAS broadcast file too.
        main.SBASBroadCBox.Checked = true;
        main.SBASBroadCBoxClick();
        for (int version : {Rinex21, Rinex301, Rinex302}) {
            main.cbRinexVersion.Select(version);
            main.cbRinexVersionChange();
            for (int option : {HatanakaNone, HatanakaCompression, HatanakaDecompression}) {
                main.cbHatanakaOptions.Select(option);
                main.cbHatanakaOptionsChange();
                walk(QStringLiteral("RINEX %1, %2")
                         .arg(gui::ToQ(main.cbRinexVersion.Text), gui::ToQ(main.cbHatanakaOptions.Text)));
            }
        }
        const QStringList failures = letters.Failures();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    // With the focus in the source field, no Alt+letter changes its text: a letter that names
    // a control acts on it, one that names nothing does nothing.
    void altWithALetterNeverTypesIntoTheSourceField() {
        ProgramUnderTest program;
        QWidget &window = program.Window();
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window, 30000));
        TMainForm &main = program.Main();
        // What the letters open is counted, not shown; Exit does not close the window.
        main.Seams.ShowModal = [](ModalDialog) {};
        int helps = 0;
        main.Seams.OpenHelp = [&helps](const std::string &, int) { ++helps; };
        int exits = 0;
        main.Seams.CloseMainWindow = [&exits] { ++exits; };
        int opens = 0;
        main.OpenDialog1.OnExecute = [&opens](TFileDialog &) {
            ++opens;
            return false;
        };
        const std::string text = program.Root + "/work/source.gps";
        main.OpenEdit.Text = text;
        program.Views->RefreshAll();
        auto *open = program.Find<QLineEdit>("OpenEdit");
        for (int key = Qt::Key_A; key <= Qt::Key_Z; ++key) {
            const char letter = static_cast<char>('A' + (key - Qt::Key_A));
            open->setFocus();
            QTRY_VERIFY(open->hasFocus());
            open->setCursorPosition(static_cast<int>(text.size()));
            QTest::keyClick(open, static_cast<Qt::Key>(key), Qt::AltModifier);
            QTest::qWait(150);  // a button's letter presses it a moment later
            QVERIFY2(open->text() == QString::fromStdString(text), QByteArray(1, letter).constData());
            QCOMPARE(main.OpenEdit.Text, text);
        }
        // The letters that name a control did reach it.
        QCOMPARE(opens, 1);
        QCOMPARE(helps, 1);
        QCOMPARE(exits, 1);
        QVERIFY(main.SelectedCBox.Checked);
    }

    // A source name typed over an accepted one and confirmed neither by Enter nor by leaving
    // the field: Convert's letter checks it first, as a click on Convert does.
    void convertsLetterChecksASourceNameTypedWithoutEnter() {
        ProgramUnderTest program;
        QWidget &window = program.Window();
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window, 30000));
        const std::string first = CopySample(program, "first.gps");
        const std::string second = CopySample(program, "second.gps");
        TypeSource(program, first);
        QVERIFY(program.Find("ConvertBtn")->isEnabled());
        auto *open = program.Find<QLineEdit>("OpenEdit");
        const auto retype = [&](const std::string &name) {
            open->setFocus();
            QTRY_VERIFY(open->hasFocus());
            open->selectAll();
            QTest::keyClicks(open, QString::fromStdString(name));
            QTest::keyClick(open, Qt::Key_C, Qt::AltModifier);
            QTest::qWait(150);
        };
        // A name that is no file: said with the name and the reason, and nothing starts.
        const std::string missing = program.Root + "/work/missing.gps";
        retype(missing);
        QTRY_COMPARE(program.Messages.size(), std::size_t{1});
        QCOMPARE(program.Messages[0].Text, "Unable to open file: " + missing + "\nNo such file or directory");
        QVERIFY(!program.Main().RunInProgress());
        QVERIFY(!program.Find("ConvertBtn")->isEnabled());

        // Another source: converted into its own output, not into the one named for the first.
        TypeSource(program, first);
        program.Messages.clear();
        retype(second);
        // The letter's press, and so the run, may come after the short wait on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(
            fs::exists(fs::path(second).replace_extension(".ASC")) && !program.Main().RunInProgress(), 60000);
        QVERIFY(program.Messages.empty());
        QVERIFY(!fs::exists(fs::path(first).replace_extension(".ASC")));
    }

    void panelFollowsTheOutputChoices() {
        ProgramUnderTest program;
        std::string source;
        REQUIRE_READY(Start(program, "parsing_data.gps", source));
        TypeSource(program, source);
        const std::string stem = fs::path(source).replace_extension().string();
        QCOMPARE(program.Find<QLineEdit>("SaveAsEdit")->text(), QString::fromStdString(stem + ".ASC"));
        QTRY_VERIFY(program.Find("SaveAsEdit")->hasFocus());
        QVERIFY(program.Find("ConvertBtn")->isEnabled());
        QVERIFY(program.Find("TimeCBox")->isEnabled());

        auto *radio = program.Find<gui::RadioGroupBox>("ConvertToRadio");
        ClickMark(radio->Button(1));
        QCOMPARE(program.Find<QLineEdit>("SaveAsEdit")->text(), QString::fromStdString(stem + ".BIN"));
        ClickMark(radio->Button(2));
        QCOMPARE(program.Find<QLabel>("SaveAsLabel")->text(), QStringLiteral("        Observation &File:"));
        for (const char *shown : {"GroupBox1", "GroupBox2", "GroupBox3", "SBASBroadCBox", "EphemEdit", "GloEphemEdit",
                                  "GalEphemEdit", "BeidEphemEdit", "SBASEphemEdit", "QZSSEphemEdit"})
            QVERIFY2(!program.Find(shown)->isHidden(), shown);
        QVERIFY(program.Find("SBASBroadEdit")->isHidden());
        QCOMPARE(program.Find<QComboBox>("cbRinexVersion")->currentText(), QStringLiteral("3.02"));
        // Default names: the source's name, the year of its first time stamp and a letter per file.
        const QString year = QString::asprintf(".%02d", program.Forms->TimeForm->GetFirstTimeStampYear());
        QCOMPARE(program.Find<QLineEdit>("SaveAsEdit")->text(), QString::fromStdString(stem) + year + "O");
        QCOMPARE(program.Find<QLineEdit>("QZSSEphemEdit")->text(), QString::fromStdString(stem) + year + "J");
        QCOMPARE(program.Find<QLabel>("GalEphemLabel")->text(), QStringLiteral(" GALILEO NAV File:"));

        // The SBAS broadcast row and the Hatanaka row go below the QZSS row, in that order.
        ClickMark(program.Find<QCheckBox>("SBASBroadCBox"));
        auto *hatanaka = program.Find<QComboBox>("cbHatanakaOptions");
        hatanaka->setFocus();
        QTest::keyClick(hatanaka, Qt::Key_Down);
        QCOMPARE(hatanaka->currentText(), QStringLiteral("Compression"));
        QVERIFY(!program.Find("SBASBroadEdit")->isHidden());
        QVERIFY(!program.Find("HatanakaCmpEdit")->isHidden());
        QCOMPARE(program.Find<QLineEdit>("HatanakaCmpEdit")->text(), QString::fromStdString(stem) + year + "D");
        QApplication::processEvents();
        const int qzss = program.Find("QZSSEphemEdit")->y();
        const int broadcast = program.Find("SBASBroadEdit")->y();
        const int compressed = program.Find("HatanakaCmpEdit")->y();
        QVERIFY(qzss < broadcast && broadcast < compressed);
        Grab(program.Window(), "main-window");

        // RINEX 2.1: the navigation rows of the newer versions go, the texts stay.
        auto *version = program.Find<QComboBox>("cbRinexVersion");
        version->setFocus();
        QTest::keyClick(version, Qt::Key_Up);
        QTest::keyClick(version, Qt::Key_Up);
        QCOMPARE(version->currentText(), QStringLiteral("2.1"));
        QCOMPARE(program.Main().RinexVersion, 0);
        for (const char *hidden : {"GalEphemEdit", "BeidEphemEdit", "SBASEphemEdit", "QZSSEphemEdit"})
            QVERIFY2(program.Find(hidden)->isHidden(), hidden);
        QApplication::processEvents();
        QVERIFY(program.Find("GloEphemEdit")->y() < program.Find("SBASBroadEdit")->y());

        // Into decompression: source, destination and every output field are emptied.
        hatanaka->setFocus();
        QTest::keyClick(hatanaka, Qt::Key_Down);
        QCOMPARE(program.Find<QLabel>("SaveAsLabel")->text(), QStringLiteral("Hatanaka &Decomp.File:"));
        QVERIFY(program.Find<QLineEdit>("OpenEdit")->text().isEmpty());
        QVERIFY(!program.Find("ConvertBtn")->isEnabled());
        for (const char *hidden : {"EphemEdit", "GloEphemEdit", "SBASBroadEdit", "HatanakaCmpEdit", "SBASBroadCBox"})
            QVERIFY2(program.Find(hidden)->isHidden(), hidden);
        ClickMark(radio->Button(0));
        QCOMPARE(program.Find<QLabel>("SaveAsLabel")->text(), QStringLiteral("        &Destination File:"));
        QVERIFY(program.Find("GroupBox2")->isHidden());
    }

    void convertsAsciiAndBinaryAsTheCommandLineDoes() {
        ProgramUnderTest program;
        std::string source;
        REQUIRE_READY(Start(program, "parsing_data.gps", source));
        const std::string reference = program.Root + "/reference";
        ConvertOnCommandLine(program, source, "-a", ".ASC", reference + ".ASC");
        ConvertOnCommandLine(program, source, "-b", ".BIN", reference + ".BIN");

        TypeSource(program, source);
        struct Kind {
            int Item;
            const char *Extension;
            const char *Picture;
        };
        for (const Kind &kind : {Kind{0, ".ASC", "progress-window"}, Kind{1, ".BIN", "progress-window-binary"}}) {
            ClickMark(program.Find<gui::RadioGroupBox>("ConvertToRadio")->Button(kind.Item));
            const std::string output = fs::path(source).replace_extension(kind.Extension).string();
            QCOMPARE(program.Find<QLineEdit>("SaveAsEdit")->text(), QString::fromStdString(output));
            program.Click("ConvertBtn");
            QVERIFY(!program.Find("ConvertBtn")->isEnabled());  // one run at a time
            QVERIFY(Progress(program).isVisible());
            WaitForTheEnd(program);
            auto *bar = program.Find<QProgressBar>(Progress(program), "ProgressBar1");
            QCOMPARE(bar->value(), bar->maximum());
            QCOMPARE(bar->text(), QStringLiteral("100%"));
            QCOMPARE(ProgressEdit(program, "OpenEdit")->text(), QString::fromStdString(source));
            QCOMPARE(ProgressEdit(program, "SaveAsEdit")->text(), QString::fromStdString(output));
            QVERIFY(!program.Find(Progress(program), "CancelBtn")->isEnabled());
            QVERIFY(program.Find("ConvertBtn")->isEnabled());  // back once the run has ended
            QVERIFY(ReadFileText(output) == ReadFileText(reference + kind.Extension));
            const ConversionCounters &stats = program.Main().Stats;
            QCOMPARE(ProgressEdit(program, "TotalReadEdit")->text().toLongLong(), stats.AsciiRead + stats.BinaryRead);
            QCOMPARE(ProgressEdit(program, "TotalWrittenEdit")->text().toLongLong(),
                     stats.AsciiWritten + stats.BinaryWritten);
            QVERIFY(stats.AsciiWritten + stats.BinaryWritten > 0);
            Grab(Progress(program), kind.Picture);
        }
    }

    void convertsRinexAsTheCommandLineDoes_data() {
        QTest::addColumn<int>("upKeys");  // presses of Up in the version box from 3.02
        QTest::addColumn<QString>("versionSwitch");
        QTest::addColumn<QString>("letters");  // the last letters of the files the run makes
        QTest::newRow("3.02") << 0 << QStringLiteral("-r3.02") << QStringLiteral("ONGLCJH");
        QTest::newRow("3.01") << 1 << QStringLiteral("-r3.01") << QStringLiteral("ONGL");
        QTest::newRow("2.1") << 2 << QStringLiteral("-r2.1") << QStringLiteral("ONG");
    }
    void convertsRinexAsTheCommandLineDoes() {
        QFETCH(int, upKeys);
        QFETCH(QString, versionSwitch);
        QFETCH(QString, letters);
        ProgramUnderTest program;
        std::string source;
        REQUIRE_READY(Start(program, "t2_rcvr1_rangecmp.gps", source));
        // Both runs write the same date into the header.
        struct FixedClock {
            FixedClock() { qputenv("MELVANE_FIXED_TIME", "1700000000"); }
            ~FixedClock() { qunsetenv("MELVANE_FIXED_TIME"); }
        } clock;
        TypeSource(program, source);
        ClickMark(program.Find<gui::RadioGroupBox>("ConvertToRadio")->Button(2));
        auto *version = program.Find<QComboBox>("cbRinexVersion");
        version->setFocus();
        for (int i = 0; i < upKeys; ++i) QTest::keyClick(version, Qt::Key_Up);
        QCOMPARE(QStringLiteral("-r") + version->currentText(), versionSwitch);
        const QString year = QString::asprintf(".%02dO", program.Forms->TimeForm->GetFirstTimeStampYear());
        const std::string observation = fs::path(source).replace_extension(year.toStdString()).string();
        QCOMPARE(program.Find<QLineEdit>("SaveAsEdit")->text(), QString::fromStdString(observation));
        QCOMPARE(RunCommandLine(program.Root, {QString::fromStdString(source), QStringLiteral("-batch"), versionSwitch},
                                program.Root + "/work"),
                 0);
        QVERIFY(fs::exists(observation));
        // The observation file and the navigation files of the command line's run, kept aside
        // so that the window's run makes them anew.
        std::vector<std::pair<std::string, std::string>> outputs;
        for (const char letter : letters.toStdString()) {
            std::string made = observation;
            made.back() = letter;
            QVERIFY2(fs::exists(made), made.c_str());
            outputs.emplace_back(made, program.Root + "/reference." + letter);
            fs::rename(made, outputs.back().second);
        }

        QVERIFY(program.Find("ConvertBtn")->isEnabled());
        program.Click("ConvertBtn");
        WaitForTheEnd(program);
        QVERIFY(program.Messages.empty());
        for (const auto &[made, reference] : outputs)
            QVERIFY2(ReadFileText(made) == ReadFileText(reference), made.c_str());
        QVERIFY(program.Main().Stats.RinexWritten > 0);
        QCOMPARE(ProgressEdit(program, "RinexOut")->text().toLongLong(), program.Main().Stats.RinexWritten);
        // Nothing the run kept is left beside it or in the scratch folder.
        const std::vector<std::string> left = RunLeftovers(program.Root + "/work", program.Root + "/tmp");
        QVERIFY2(left.empty(), left.empty() ? "" : left.front().c_str());
    }

    void overwritePromptIsAnsweredEachWay() {
        ProgramUnderTest program;
        std::string source;
        REQUIRE_READY(Start(program, "parsing_data.gps", source));
        TypeSource(program, source);
        const std::string output = fs::path(source).replace_extension(".ASC").string();
        program.Click("ConvertBtn");
        WaitForTheEnd(program);
        const std::string once = ReadFileText(output);
        QVERIFY(!once.empty());

        const auto convertAnswering = [&](const char *button, bool tick) {
            bool asked = false;
            WhenModal([&](QWidget &prompt) {
                asked = true;
                QCOMPARE(prompt.objectName(), QStringLiteral("FileOverWritten"));
                QCOMPARE(prompt.windowTitle(), QStringLiteral("CAUTION"));
                const QString question = program.Find<QPlainTextEdit>(prompt, "TextMemo")->toPlainText();
                QCOMPARE(question, QString(97, QLatin1Char(' ')) + "Overwrite file " + QString::fromStdString(output) +
                                       "?\nChoosing NO will append to existing file.");
                auto *box = program.Find<QCheckBox>(prompt, "Writechkbx");
                QCOMPARE(box->text(), QStringLiteral("&Do this for the remaining conflicts"));
                QVERIFY(!box->isChecked());
                if (tick) ClickMark(box);
                if (std::string(button) == "YesBtn") Grab(prompt, "overwrite-prompt");
                program.Click(prompt, button);
            });
            program.Click("ConvertBtn");
            QVERIFY(asked);
            WaitForTheEnd(program);
        };
        convertAnswering("YesBtn", false);
        QVERIFY(ReadFileText(output) == once);
        convertAnswering("NoBtn", true);
        QVERIFY(ReadFileText(output) == once + once);
        // Cancel stops the start: nothing runs, the file stays, and the next start asks again.
        convertAnswering("CancelBtn", false);
        QVERIFY(!program.Main().ParseThread || program.Main().ParseThread->Finished());
        QVERIFY(ReadFileText(output) == once + once);
        QVERIFY(program.Find("ConvertBtn")->isEnabled());
        convertAnswering("YesBtn", false);
        QVERIFY(ReadFileText(output) == once);
    }

    void cancelStopsTheRunWithWhatWasRead() {
        ProgramUnderTest program;
        std::string source;
        const std::string reference = program.Root + "/reference.ASC";
        WorkerGate gate;
        REQUIRE_READY(StartHeldRun(program, "t1_rcvr1_range.gps", gate, source,
                                   [&] { ConvertOnCommandLine(program, source, "-a", ".ASC", reference); }));
        QVERIFY(gate.Held());
        program.Views->RefreshAll();
        auto *bar = program.Find<QProgressBar>(Progress(program), "ProgressBar1");
        QVERIFY(bar->value() > 0 && bar->value() < bar->maximum());
        QVERIFY(program.Find(Progress(program), "CancelBtn")->isEnabled());
        QVERIFY(!program.Find("OpenEdit")->isEnabled());  // the source of a run stays as it is
        Grab(Progress(program), "progress-window-during-a-run");

        // Esc is Cancel.
        Progress(program).activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&Progress(program), 30000));
        QTest::keyClick(&Progress(program), Qt::Key_Escape);
        QTRY_VERIFY(program.Main().ParseThread->Terminated());
        gate.Release();
        WaitForTheEnd(program);
        QVERIFY(Progress(program).isVisible());  // Cancel leaves the window open
        QVERIFY(!program.Find(Progress(program), "CancelBtn")->isEnabled());
        const std::string output = fs::path(source).replace_extension(".ASC").string();
        const std::string written = ReadFileText(output);
        const std::string whole = ReadFileText(reference);
        QVERIFY(!written.empty());
        QVERIFY(written.size() < whole.size());
        QVERIFY(whole.compare(0, written.size(), written) == 0);
        QVERIFY(program.Find("ConvertBtn")->isEnabled());
        QCOMPARE(program.Find<QLineEdit>("OpenEdit")->text(), QString::fromStdString(source));
    }

    void okDuringARunResetsTheWindowOnceTheRunHasEnded() {
        ProgramUnderTest program;
        std::string source;
        WorkerGate gate;
        REQUIRE_READY(StartHeldRun(program, "t1_rcvr1_range.gps", gate, source));
        QVERIFY(gate.Held());
        program.Click(Progress(program), "OKBtn");
        QVERIFY(Progress(program).isHidden());
        QCOMPARE(program.Find<QLineEdit>("OpenEdit")->text(), QString::fromStdString(source));  // not yet
        gate.Release();
        WaitForTheEnd(program);
        QVERIFY(program.Find<QLineEdit>("OpenEdit")->text().isEmpty());
        QVERIFY(program.Find<QLineEdit>("SaveAsEdit")->text().isEmpty());
        QVERIFY(program.Find("OpenEdit")->isEnabled());
        QVERIFY(!program.Find("ConvertBtn")->isEnabled());
        QTRY_COMPARE(program.Window().focusWidget(), program.Find("OpenEdit"));
        // The run's destination was finished with what was read.
        QVERIFY(fs::file_size(fs::path(source).replace_extension(".ASC")) > 0);
    }

    void aRinexRunEndsAsItStartedWhateverTheWindowShowsMeanwhile() {
        ProgramUnderTest program;
        std::string source;
        std::string observation;
        auto *radio = program.Find<gui::RadioGroupBox>("ConvertToRadio");
        WorkerGate gate;
        REQUIRE_READY(StartHeldRun(program, "t1_rcvr1_range.gps", gate, source, [&] {
            ClickMark(radio->Button(2));
            observation = gui::FromQ(program.Find<QLineEdit>("SaveAsEdit")->text());
        }));
        QVERIFY(gate.Held());
        // A click on ASCII under the run changes nothing: the window keeps the run's choice. Then OK.
        ClickMark(radio->Button(0));
        QCOMPARE(gui::FromQ(program.Find<QLineEdit>("SaveAsEdit")->text()), observation);
        program.Click(Progress(program), "OKBtn");
        gate.Release();
        WaitForTheEnd(program);
        // The observation file got its header and its body, and no body is left behind.
        const std::string text = ReadFileText(observation);
        QVERIFY(text.find("END OF HEADER") != std::string::npos);
        QVERIFY(text.find("END OF HEADER") < text.find("\n> "));
        const std::vector<std::string> left = RunLeftovers(program.Root + "/work", program.Root + "/tmp");
        QVERIFY2(left.empty(), left.empty() ? "" : left.front().c_str());
        QVERIFY(!fs::exists(fs::path(source).replace_extension(".ASC")));
        QVERIFY(program.Find<QLineEdit>("OpenEdit")->text().isEmpty());  // reset once the run had ended
        QVERIFY(program.Messages.empty());
    }

    void closingTheWindowDuringARunLeavesTheOldOutput() {
        ProgramUnderTest program;
        std::string source;
        std::string output;
        const std::string old("an older conversion\0\r\n", 22);
        std::vector<std::string> before;
        WorkerGate gate;
        REQUIRE_READY(StartHeldRun(program, "t1_rcvr1_range.gps", gate, source, [&] {
            output = fs::path(source).replace_extension(".ASC").string();
            std::ofstream(output, std::ios::binary) << old;
            before = FolderContents(program.Root + "/work");
            WhenModal([&](QWidget &prompt) { program.Click(prompt, "YesBtn"); });
        }));
        QVERIFY(gate.Held());
        program.Views->RefreshAll();
        GrabScreen({&program.Window(), &Progress(program)}, "closing-the-window-during-a-run");
        SetDebugOutputHook([&](const std::string &text) {
            if (text == "<ConversionRun::CutRunShort> Stopping the conversion") gate.Release();
        });
        bool terminated = false;
        program.Views->OnTerminated = [&] { terminated = true; };
        program.Window().close();
        SetDebugOutputHook(nullptr);
        QVERIFY(terminated);
        QVERIFY(program.Window().isHidden());
        QVERIFY(!program.Main().RunInProgress());
        QVERIFY(program.Main().LastRun.Interrupted);
        QCOMPARE(program.Forms->App.ExitCode, static_cast<int>(ExitStatus::Cancelled));
        // The old output byte for byte, and nothing of the run beside it.
        QVERIFY(ReadFileText(output) == old);
        QCOMPARE(FolderContents(program.Root + "/work"), before);
    }

    void afterARunTheFocusIsOnConvertNotOnExit() {
        ProgramUnderTest program;
        QWidget &window = program.Window();
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window, 30000));
        const std::string source = CopySample(program, "sample.gps");
        TypeSource(program, source);
        bool terminated = false;
        program.Views->OnTerminated = [&] { terminated = true; };
        // Convert pressed from the keyboard, as the next Enter will press what has the focus; the
        // start disables it.
        QTRY_VERIFY(program.Find("SaveAsEdit")->hasFocus());  // where Enter in the source field sent it
        auto *convert = program.Find<QPushButton>("ConvertBtn");
        convert->setFocus();
        QTest::keyClick(convert, Qt::Key_Return);
        QVERIFY(program.Main().RunInProgress());
        WaitForTheEnd(program);
        QTRY_COMPARE(window.focusWidget(), convert);
        QVERIFY(window.focusWidget() != program.Find("ExitBtn"));
        Grab(window, "main-window-after-a-run");
        // Enter in the main window goes on with another run of the same file: the overwrite prompt
        // asks, and its Cancel stops that start.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window, 30000));
        QString asked;
        WhenModal([&](QWidget &prompt) {
            asked = prompt.objectName();
            program.Click(prompt, "CancelBtn");
        });
        QTest::keyClick(window.focusWidget(), Qt::Key_Return);
        QCOMPARE(asked, QStringLiteral("FileOverWritten"));
        QVERIFY(!terminated);
        QVERIFY(!program.Forms->App.Terminated);
        QVERIFY(window.isVisible());
    }

    // Where the main window lies: the progress window opens over it, wholly on the screen.
    void progressWindowOpensOverTheMainWindow_data() {
        QTest::addColumn<int>("place");     // 0 the middle of the screen, 1 its top left, 2 past its bottom right
        QTest::addColumn<bool>("centred");  // the progress window's centre is the main window's
        QTest::newRow("middle") << 0 << true;
        QTest::newRow("top left") << 1 << true;
        QTest::newRow("past the bottom right") << 2 << false;
    }
    void progressWindowOpensOverTheMainWindow() {
        QFETCH(int, place);
        QFETCH(bool, centred);
        ProgramUnderTest program;
        QWidget &window = program.Window();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize size = window.frameGeometry().size();
        const QPoint corners[] = {screen.center() - QPoint(size.width() / 2, size.height() / 2), screen.topLeft(),
                                  screen.bottomRight() - QPoint(size.width() / 4, size.height() / 4)};
        window.move(corners[place]);
        const std::string source = CopySample(program, "sample.gps");
        TypeSource(program, source);
        program.Click("ConvertBtn");
        QWidget &progress = Progress(program);
        QVERIFY(progress.isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&progress, 30000));
        WaitForTheEnd(program);
        const QRect main = window.frameGeometry();
        const QRect frame = progress.frameGeometry();
        QVERIFY2(
            screen.contains(frame),
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        QVERIFY(frame.intersects(main));
        if (centred) {
            // Within a pixel: an odd size has no middle pixel.
            QVERIFY2(std::abs(frame.center().x() - main.center().x()) <= 1 &&
                         std::abs(frame.center().y() - main.center().y()) <= 1,
                     qPrintable(QStringLiteral("progress centre %1,%2, main centre %3,%4")
                                    .arg(frame.center().x())
                                    .arg(frame.center().y())
                                    .arg(main.center().x())
                                    .arg(main.center().y())));
        }
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        GrabScreen({&window, &progress}, qPrintable(QStringLiteral("progress-window-over-the-main-window-") + tag));
        // Grown by its details, it stays on the screen.
        program.Click(progress, "ShowStatsBtn");
        QVERIFY(!program.Find(progress, "Details")->isHidden());
        QVERIFY(screen.contains(progress.frameGeometry()));
        GrabScreen({&window, &progress}, qPrintable(QStringLiteral("progress-details-over-the-main-window-") + tag));
    }

    void enterInTheProgressWindowIsOkOnlyOnceTheRunHasEnded() {
        ProgramUnderTest program;
        std::string source;
        WorkerGate gate;
        REQUIRE_READY(StartHeldRun(program, "t1_rcvr1_range.gps", gate, source));
        QVERIFY(gate.Held());
        program.Views->RefreshAll();
        QWidget &progress = Progress(program);
        auto *ok = program.Find<QPushButton>(progress, "OKBtn");
        progress.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&progress, 30000));
        const auto enter = [&progress] {
            QWidget *focused = progress.focusWidget();
            // Not on a button: Enter on a button presses that button.
            QVERIFY(qobject_cast<QPushButton *>(focused) == nullptr);
            QTest::keyClick(focused != nullptr ? focused : &progress, Qt::Key_Return);
        };
        // While the run goes on there is no default button: Enter neither cancels nor ends it.
        QVERIFY(!ok->isDefault());
        PressedButtons pressed(progress);
        enter();
        QVERIFY(pressed.Names.isEmpty());
        QVERIFY(!program.Forms->ProgressForm->CancelRequested);
        QVERIFY(!program.Main().ParseThread->Terminated());
        QVERIFY(progress.isVisible());
        gate.Release();
        WaitForTheEnd(program);
        // Then OK is: Enter closes the window and resets the main window.
        QVERIFY(ok->isDefault());
        QVERIFY(progress.isVisible());
        progress.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&progress, 30000));
        Grab(progress, "progress-window-at-the-end");
        enter();
        QCOMPARE(pressed.Names, QStringList{QStringLiteral("OKBtn")});
        QVERIFY(progress.isHidden());
        QVERIFY(program.Find<QLineEdit>("OpenEdit")->text().isEmpty());
        // The next Enter, in the main window, goes on there and does not end the program; what
        // is typed goes into the source field.
        QWidget &window = program.Window();
        QTRY_COMPARE(window.focusWidget(), program.Find("OpenEdit"));
        bool terminated = false;
        program.Views->OnTerminated = [&] { terminated = true; };
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window, 30000));
        QTest::keyClick(window.focusWidget(), Qt::Key_Return);
        QVERIFY(!terminated);
        QVERIFY(window.isVisible());
        QTest::keyClicks(window.focusWidget(), QStringLiteral("next.gps"));
        QCOMPARE(program.Find<QLineEdit>("OpenEdit")->text(), QStringLiteral("next.gps"));
    }

    void aStrayEnterInTheNextRunStopsNothing() {
        ProgramUnderTest program;
        ShowActive(program.Window());
        // A first run, its window dismissed with a click on OK: the window keeps the button that
        // had the focus.
        TypeSource(program, CopySample(program, "first.gps"));
        program.Click("ConvertBtn");
        WaitForTheEnd(program);
        QWidget &progress = Progress(program);
        program.Click(progress, "OKBtn");
        QVERIFY(progress.isHidden());
        QCOMPARE(progress.focusWidget(), program.Find(progress, "OKBtn"));

        // The next run, held in its middle, in a window of its own again.
        const std::string source = CopySample(program, "second.gps");
        ShowActive(program.Window());
        TypeSource(program, source);
        WorkerGate gate;
        ConvertHeld(program, gate);
        ShowActive(progress);
        // The focus is on the source's name, where Enter stops nothing.
        QWidget *focused = progress.focusWidget();
        QCOMPARE(focused, program.Find(progress, "OpenEdit"));
        Grab(progress, "progress-window-focus-in-the-next-run");
        PressedButtons pressed(progress);
        QTest::keyClick(focused, Qt::Key_Return);
        QVERIFY(pressed.Names.isEmpty());
        QVERIFY(!program.Forms->ProgressForm->CancelRequested);
        QVERIFY(!program.Main().ParseThread->Terminated());
        QVERIFY(progress.isVisible());
        QCOMPARE(program.Find<QLineEdit>("OpenEdit")->text(), QString::fromStdString(source));

        // Cancel reached on purpose, with Tab, still stops the run.
        for (int tab = 0; tab < 10 && progress.focusWidget() != program.Find(progress, "CancelBtn"); ++tab)
            QTest::keyClick(progress.focusWidget(), Qt::Key_Tab);
        QCOMPARE(progress.focusWidget(), program.Find(progress, "CancelBtn"));
        QTest::keyClick(progress.focusWidget(), Qt::Key_Return);
        QCOMPARE(pressed.Names, QStringList{QStringLiteral("CancelBtn")});
        QVERIFY(program.Main().ParseThread->Terminated());
        gate.Release();
        WaitForTheEnd(program);
        QVERIFY(progress.isVisible());
    }

    // During a run the focus never falls to Exit, the control after Convert (which the start
    // disables): one Enter there would end the run and the program. Two ordinary ways bring
    // the keyboard back to the main window: a click on it during the run, and a second run
    // started while the last run's progress window is still open.
    void noStrayKeyInEitherWindowEndsARun_data() {
        QTest::addColumn<bool>("secondRun");
        QTest::newRow("a click on the main window during the run") << false;
        QTest::newRow("a second run with the last window still open") << true;
    }
    void noStrayKeyInEitherWindowEndsARun() {
        QFETCH(bool, secondRun);
        ProgramUnderTest program;
        QWidget &window = program.Window();
        QWidget &progress = Progress(program);
        ShowActive(window);
        if (secondRun) {
            TypeSource(program, CopySample(program, "first.gps"));
            QTRY_VERIFY(program.Find("SaveAsEdit")->hasFocus());
            // The letter presses the button a moment later, as a click shows.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
            QTRY_VERIFY(progress.isVisible());
            WaitForTheEnd(program);
            QVERIFY(progress.isVisible());
            QTRY_COMPARE(window.focusWidget(), program.Find("ConvertBtn"));
            // Left open; the next source typed into the main window's field after a click there.
            MakeActive(window);
            QTest::mouseClick(program.Find("OpenEdit"), Qt::LeftButton);
            QVERIFY(program.Find("OpenEdit")->hasFocus());
        }
        TypeSource(program, CopySample(program, "second.gps"));
        QTRY_VERIFY(program.Find("SaveAsEdit")->hasFocus());
        WorkerGate gate;
        // Should the run be ended meanwhile, its worker is let go, so that the test fails
        // instead of waiting for it.
        SetDebugOutputHook([&](const std::string &text) {
            if (text == "<ConversionRun::CutRunShort> Stopping the conversion") gate.Release();
        });
        bool terminated = false;
        program.Views->OnTerminated = [&] { terminated = true; };
        program.Main().Seams.AfterWorkerHandOver = gate.Hook();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
        QVERIFY(QTest::qWaitFor([&] { return gate.Held(); }, 30000));
        program.Views->RefreshAll();
        const auto describe = [](const QWidget *widget) {
            return widget == nullptr ? QStringLiteral("nothing") : widget->objectName();
        };
        const auto onNoButton = [](const QWidget *widget) {
            return qobject_cast<const QAbstractButton *>(widget) == nullptr;
        };
        // The run's progress window takes the keyboard, the second run's too; the main window's
        // focus is on no button.
        QTRY_COMPARE(QApplication::activeWindow(), &progress);
        QVERIFY2(onNoButton(window.focusWidget()), qPrintable(describe(window.focusWidget())));
        Grab(window, secondRun ? "main-window-during-a-second-run" : "main-window-during-a-run");
        if (!secondRun) {
            // The main window clicked during the run: its greyed source field.
            MakeActive(window);
            QTest::mouseClick(program.Find("OpenEdit"), Qt::LeftButton);
        }
        QWidget *keys = QApplication::focusWidget();
        QVERIFY(keys != nullptr);
        QCOMPARE(keys->window(), secondRun ? &progress : &window);
        QVERIFY2(onNoButton(keys), qPrintable(describe(keys)));
        PressedButtons pressedInMain(window);
        PressedButtons pressedInProgress(progress);
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) QTest::keyClick(keys, key);
        SetDebugOutputHook(nullptr);
        QVERIFY(pressedInMain.Names.isEmpty());
        QVERIFY(pressedInProgress.Names.isEmpty());
        QVERIFY(!terminated);
        QVERIFY(!program.Forms->App.Terminated);
        QVERIFY(!program.Forms->ProgressForm->CancelRequested);
        QVERIFY(!program.Main().ParseThread->Terminated());
        QVERIFY(window.isVisible());
        gate.Release();
        WaitForTheEnd(program);
        // The run ended as a whole one; then the focus is on Convert, as after every run.
        QVERIFY(program.Main().LastRun.Finalised);
        QTRY_COMPARE(window.focusWidget(), program.Find("ConvertBtn"));
    }

    // The progress window is a dialog of the main window, not a window of its own: the window
    // manager keeps it above the main window, a click there does not hide it, during the run
    // and after it. It is no modal dialog: the main window's Exit and close stay within reach.
    void progressWindowIsKeptAboveTheMainWindow() {
        ProgramUnderTest program;
        QWidget &window = program.Window();
        ShowActive(window);
        TypeSource(program, CopySample(program, "sample.gps"));
        WorkerGate gate;
        ConvertHeld(program, gate);
        QWidget &progress = Progress(program);
        QVERIFY(QTest::qWaitForWindowExposed(&progress, 30000));
        const auto keptAbove = [&] {
            QCOMPARE(progress.windowType(), Qt::Dialog);
            QVERIFY(progress.windowHandle() != nullptr);
            QCOMPARE(progress.windowHandle()->transientParent(), window.windowHandle());
            QVERIFY(!progress.isModal());
        };
        keptAbove();
        gate.Release();
        WaitForTheEnd(program);
        QVERIFY(progress.isVisible());
        keptAbove();
    }

    // What a run does is fixed at its start: during the run every control that chooses it is
    // greyed and shows the run's choice (the RINEX version and the Hatanaka option among them);
    // About, Help and Exit stay. The run's end gives each control back as it was.
    void theRunsChoicesAreHeldUntilItsEnd_data() {
        QTest::addColumn<int>("kind");      // the Convert To item
        QTest::addColumn<int>("upKeys");    // presses of Up in the version box from 3.02
        QTest::addColumn<int>("downKeys");  // presses of Down in the Hatanaka box from None
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("option");
        QTest::newRow("ASCII") << 0 << 0 << 0 << QString() << QString();
        QTest::newRow("RINEX 3.02") << 2 << 0 << 0 << QStringLiteral("3.02") << QStringLiteral("None");
        QTest::newRow("RINEX 2.1 with compression")
            << 2 << 2 << 1 << QStringLiteral("2.1") << QStringLiteral("Compression");
    }
    void theRunsChoicesAreHeldUntilItsEnd() {
        QFETCH(int, kind);
        QFETCH(int, upKeys);
        QFETCH(int, downKeys);
        QFETCH(QString, version);
        QFETCH(QString, option);
        ProgramUnderTest program;
        QWidget &window = program.Window();
        ShowActive(window);
        TypeSource(program, CopySample(program, "sample.gps"));
        ClickMark(program.Find<gui::RadioGroupBox>("ConvertToRadio")->Button(kind));
        auto *versions = program.Find<QComboBox>("cbRinexVersion");
        auto *options = program.Find<QComboBox>("cbHatanakaOptions");
        for (const auto &[box, key, count] :
             {std::tuple{versions, Qt::Key_Up, upKeys}, std::tuple{options, Qt::Key_Down, downKeys}}) {
            box->setFocus();
            for (int i = 0; i < count; ++i) QTest::keyClick(box, key);
        }
        // Every control of the window and whether it could be used before the start.
        std::vector<std::pair<QWidget *, bool>> before;
        for (QWidget *widget : window.findChildren<QWidget *>())
            if (widget->window() == &window &&
                (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget) ||
                 qobject_cast<QComboBox *>(widget) || qobject_cast<QGroupBox *>(widget)))
                before.emplace_back(widget, widget->isEnabled());
        WorkerGate gate;
        ConvertHeld(program, gate);
        const QStringList staying{QStringLiteral("AboutBtn"), QStringLiteral("btnHelp"), QStringLiteral("ExitBtn")};
        for (const auto &held : before) {
            QWidget *widget = held.first;
            if (!widget->isVisible()) continue;
            const bool stays = staying.contains(widget->objectName());
            QVERIFY2(widget->isEnabled() == stays, qPrintable(widget->objectName()));
        }
        if (!version.isEmpty()) {
            for (const auto &[box, shown] : {std::pair{versions, version}, std::pair{options, option}}) {
                QVERIFY(box->isVisible());
                QCOMPARE(box->currentText(), shown);
            }
            // Its own letter leads nowhere now.
            QTest::keyClick(&window, Qt::Key_V, Qt::AltModifier);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            QCOMPARE(versions->currentText(), version);
        }
        GrabScreen(
            {&window, &Progress(program)},
            qPrintable(QStringLiteral("choices-held-during-a-run-") +
                       QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
        gate.Release();
        WaitForTheEnd(program);
        for (const auto &[widget, enabled] : before)
            QVERIFY2(widget->isEnabled() == enabled, qPrintable(widget->objectName()));
    }

    void eachRunsProgressWindowStartsAtItsOwnSizeOverTheMainWindow() {
        ProgramUnderTest program;
        QWidget &window = program.Window();
        ShowActive(window);
        // The main window in the middle of the screen, at the height its rows need.
        const auto chooseOutput = [&](int item) {
            ClickMark(program.Find<gui::RadioGroupBox>("ConvertToRadio")->Button(item));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            const QSize frame = window.frameGeometry().size();
            window.move(screen.center() - QPoint(frame.width() / 2, frame.height() / 2));
        };
        QWidget &progress = Progress(program);
        const auto centred = [&] {
            const QPoint over = window.frameGeometry().center();
            const QPoint centre = progress.frameGeometry().center();
            return std::abs(centre.x() - over.x()) <= 1 && std::abs(centre.y() - over.y()) <= 1;
        };
        // A RINEX run of positions only: its end says in a long line why no observation file
        // was written, and the window grows to show it.
        const std::string positions = program.Root + "/work/positions_only_source_with_a_long_name.gps";
        {
            using namespace conversion;
            const Bytes logs =
                Cat(LongFrame(42, BestPosBody(), {1834, 259200000}), LongFrame(42, BestPosBody(), {1834, 259201000}));
            std::ofstream(positions, std::ios::binary) << ToText(logs);
        }
        TypeSource(program, positions);
        chooseOutput(2);
        WorkerGate first;
        ConvertHeld(program, first);
        QVERIFY(QTest::qWaitForWindowExposed(&progress, 30000));
        const int width = progress.width();
        QVERIFY(centred());
        first.Release();
        WaitForTheEnd(program);
        QVERIFY(program.Forms->ProgressForm->ProgressBarLabel.Caption.find("not written") != std::string::npos);
        // The window grows as its layout takes the line, a moment after the line is set.
        QTRY_VERIFY2(progress.width() > width, qPrintable(QStringLiteral("%1 -> %2").arg(width).arg(progress.width())));
        GrabScreen({&window, &progress}, "progress-window-after-a-long-line");

        // The next run, its window still open: the window it needs, over the main window.
        TypeSource(program, CopySample(program, "sample.gps"));
        chooseOutput(0);
        WorkerGate second;
        ConvertHeld(program, second);
        QCOMPARE(progress.width(), width);
        QVERIFY(centred());
        GrabScreen({&window, &progress}, "progress-window-in-the-next-run");
        second.Release();
        WaitForTheEnd(program);
        // And the one after it, its window dismissed first.
        program.Click(progress, "OKBtn");
        TypeSource(program, CopySample(program, "third.gps"));
        WorkerGate third;
        ConvertHeld(program, third);
        QCOMPARE(progress.width(), width);
        QVERIFY(centred());
        third.Release();
        WaitForTheEnd(program);
    }

    void closingTheProgressWindowIsCancelDuringARunAndOkAfterIt() {
        ProgramUnderTest program;
        ShowActive(program.Window());
        const std::string source = CopySample(program, "sample.gps");
        TypeSource(program, source);
        WorkerGate gate;
        ConvertHeld(program, gate);
        QWidget &progress = Progress(program);
        QVERIFY(progress.isVisible());
        // Its title bar's close: the run stops as with Cancel, and its window stays.
        PressedButtons pressed(progress);
        QVERIFY(!progress.close());
        QVERIFY(progress.isVisible());
        QVERIFY(program.Forms->ProgressForm->CancelRequested);
        QVERIFY(program.Main().ParseThread->Terminated());
        QCOMPARE(program.Find<QLineEdit>("OpenEdit")->text(), QString::fromStdString(source));
        gate.Release();
        WaitForTheEnd(program);
        QVERIFY(progress.isVisible());
        QVERIFY(!program.Find(progress, "CancelBtn")->isEnabled());
        QVERIFY(program.Find("ConvertBtn")->isEnabled());
        // What was read is kept, as Cancel keeps it.
        QVERIFY(fs::file_size(fs::path(source).replace_extension(".ASC")) > 0);
        Grab(progress, "progress-window-closed-during-a-run");

        // After the run it dismisses the window as OK does: the main window is cleared, ready
        // for the next source.
        QVERIFY(progress.close());
        QVERIFY(progress.isHidden());
        QVERIFY(pressed.Names.isEmpty());
        QVERIFY(program.Find<QLineEdit>("OpenEdit")->text().isEmpty());
        QVERIFY(!program.Find("ConvertBtn")->isEnabled());
        QTRY_COMPARE(program.Window().focusWidget(), program.Find("OpenEdit"));
        QVERIFY(!program.Forms->App.Terminated);
    }

    void aRunsErrorBoxOpensOverTheProgressWindow() {
        if (!fs::exists("/dev/full")) QSKIP("no /dev/full to make the run's writes fail");
        ProgramUnderTest program;
        QWidget &window = program.Window();
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window, 30000));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        window.move(screen.center() - QPoint(window.frameGeometry().width() / 2, window.frameGeometry().height() / 2));
        const std::string source = CopySample(program, "sample.gps");
        TypeSource(program, source);
        // Every write of the run fails: the disk is full.
        auto *destination = program.Find<QLineEdit>("SaveAsEdit");
        destination->setFocus();
        destination->selectAll();
        QTest::keyClicks(destination, QStringLiteral("/dev/full"));
        QTest::keyClick(destination, Qt::Key_Tab);
        QCOMPARE(program.Main().SaveAsEdit.Text, std::string("/dev/full"));
        gui::InstallMessageBoxes();
        QWidget &progress = Progress(program);
        QString text;
        QWidget *parent = nullptr;
        QRect box;
        QRect over;
        // A device is written as it is: no one is asked about it.
        WhenModal([&](QWidget &modal) {
            auto *message = qobject_cast<QMessageBox *>(&modal);
            QVERIFY(message != nullptr);
            text = message->text();
            parent = message->parentWidget();
            box = message->frameGeometry();
            over = progress.frameGeometry();
            GrabScreen({&window, &progress, message}, "error-box-of-a-run");
            message->accept();
        });
        program.Click("ConvertBtn");
        WaitForTheEnd(program);
        QCOMPARE(text, QStringLiteral("Error writing /dev/full: No space left on device"));
        // Over the progress window, which lies over the main window.
        QCOMPARE(parent, &progress);
        QVERIFY(screen.contains(box));
        QVERIFY(over.contains(box.center()));
        QVERIFY(window.frameGeometry().contains(box.center()));
    }

    // A FIFO at the destination's name that no program reads would hold the window in the open
    // until one came: the start is refused at once with its box, no question is asked, and the
    // destination's name is selected for mending; the window goes on, and once a reader is
    // there the same start writes into it. Should a start wait all the same, a reader comes
    // late and lets it go, so that the test fails rather than hangs. Its name, too long for the
    // box whatever the scratch folder's, is shortened there, and the reason's words are kept.
    void aFifoThatNoProgramReadsIsRefusedAtOnce() {
        ProgramUnderTest program;
        QWidget &window = program.Window();
        ShowActive(window);
        const std::string source = CopySample(program, "sample.gps");
        TypeSource(program, source);
        const std::string folder = program.Root + "/work/" + std::string(150, 'f');
        fs::create_directory(folder);
        const std::string pipe = folder + "/pipe.ASC";
        QCOMPARE(::mkfifo(pipe.c_str(), 0600), 0);
        QLineEdit *destination = TypeDestination(program, pipe);
        bool asked = false;
        QString text, shown;
        ConvertIntoAnUnreadFifo(program, pipe, asked, text, shown);
        QVERIFY(!asked);
        const QStringList said{QString::fromStdString("Error opening " + pipe),
                               QString::fromStdString(pipe + " is a FIFO that no program reads; start its reader, "
                                                             "then convert again")};
        QTRY_COMPARE(text, said.join(QLatin1Char('\n')));
        const QStringList lines = shown.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines != said, qPrintable(shown));
        for (qsizetype i = 0; i < 2; ++i) QVERIFY2(KeepsItsWords(lines[i], said[i]), qPrintable(lines[i]));
        QTRY_COMPARE(window.focusWidget(), destination);
        QCOMPARE(destination->selectedText(), destination->text());
        QVERIFY(program.Find("ConvertBtn")->isEnabled());

        // Its reader there, Convert again writes into it.
        const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        QCOMPARE(::fcntl(reader, F_SETFL, 0), 0);
        std::string read;
        program.Click("ConvertBtn");
        std::thread reading([&] { read = ReadToEnd(reader); });
        WaitForTheEnd(program);
        reading.join();
        QVERIFY(program.Messages.empty());
        QVERIFY(!read.empty());
        QCOMPARE(fs::status(pipe).type(), fs::file_type::fifo);
    }

    // The box of a start refused for a FIFO that no program reads at the output's name, where the
    // source's name of 265 bytes holds blanks and control bytes: the name is shortened as one,
    // and every word of the reason stays; the marks that tell the box where the names lie show
    // nowhere.
    void aNameWithBlanksIsShortenedAsOneInTheRefusalsBox() {
        ProgramUnderTest program;
        ShowActive(program.Window());
        const std::string folder = program.Root + "/work/field notes \x07 day 2";
        fs::create_directory(folder);
        std::string stem = folder + "/rover \x01 run";
        while (stem.size() < 261) stem += " of the survey";
        stem.resize(261);
        const std::string source = stem + ".gps";
        QCOMPARE(source.size(), std::size_t{265});
        fs::copy_file(MELVANE_SOURCE_DIR "/examples/sample.gps", source);
        const std::string output = stem + ".ASC";
        QCOMPARE(::mkfifo(output.c_str(), 0600), 0);
        ChooseSource(program.Main(), source);
        program.Views->RefreshAll();
        QCOMPARE(program.Main().SaveAsEdit.Text, output);
        bool asked = false;
        QString text, shown;
        ConvertIntoAnUnreadFifo(program, output, asked, text, shown);
        const std::string said = ErrorOpeningText(output, UnreadPipeText(output));
        QTRY_COMPARE(text, QString::fromStdString(ShownLines(said)));
        const QStringList marked = QString::fromStdString(ShownLines(said, NameMarks::Kept)).split(QLatin1Char('\n'));
        const QStringList lines = shown.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        for (qsizetype i = 0; i < 2; ++i) QVERIFY2(KeepsItsWords(lines[i], marked[i]), qPrintable(lines[i]));
        QVERIFY2(
            lines[1].endsWith(QStringLiteral(" is a FIFO that no program reads; start its reader, then convert again")),
            qPrintable(lines[1]));
    }

    // A FIFO whose reader opened it and reads nothing (a pager nobody scrolls) holds no thread of
    // the window's. An ASCII run's writes wait on the worker: the window repaints, and the
    // progress window's close box cancels the run at once, the stream keeping what it took. A
    // RINEX run's observation file is delivered at the end while the window's loop runs: the
    // main window's close box then ends the run and the program as a close during a run does
    // (status 5), the navigation file not made. Should the window wait all the same, a reader
    // comes late and drains the pipe, so that the test fails rather than hangs.
    void aReaderThatHoldsAStreamHoldsNoThreadOfTheWindow() {
        for (const bool rinex : {false, true}) {
            ProgramUnderTest program;
            QWidget &window = program.Window();
            ShowActive(window);
            using namespace conversion;
            Bytes logs = LongFrame(42, BestPosBody(), {1834, 259200000});
            for (std::uint32_t i = 0; i < (rinex ? 1500u : 3000u); ++i)
                logs = Cat(std::move(logs),
                           rinex ? LongFrame(43, RangeBody({TestObservation{}}), {1834, 259200000 + 1000 * i})
                                 : LongFrame(42, BestPosBody(), {1834, 259200000 + 1000 * i}));
            const std::string source = program.Root + "/work/big.gps";
            std::ofstream(source, std::ios::binary) << ToText(logs);
            TypeSource(program, source);
            if (rinex) ClickMark(program.Find<gui::RadioGroupBox>("ConvertToRadio")->Button(2));
            const std::string pipe = program.Root + "/work/pipe";
            HeldFifo fifo(pipe, 20);
            QVERIFY(fifo.Made && fifo.Holder.IsOpen());
            HoldingReader &holder = fifo.Holder;
            TypeDestination(program, pipe);
            const std::string navigation = program.Main().EphemEdit.Text;
            int paints = 0;
            PaintCounter counter(Progress(program), paints);
            bool terminated = false;
            program.Views->OnTerminated = [&] { terminated = true; };
            // Once the reader holds the pipe full and the window has painted meanwhile, the
            // user closes the progress window (an ASCII run) or the main window (a RINEX run).
            bool acted = false;
            int paintsWhenFull = -1;
            QTimer user;
            QObject::connect(&user, &QTimer::timeout, [&] {
                if (acted || !holder.Full()) return;
                if (paintsWhenFull < 0) {
                    paintsWhenFull = paints;
                    Progress(program).update();
                    return;
                }
                if (paints == paintsWhenFull) return;
                acted = true;
                if (rinex)
                    window.close();
                else
                    Progress(program).close();
            });
            user.start(10);
            program.Click("ConvertBtn");
            QTRY_VERIFY_WITH_TIMEOUT(acted && !program.Main().RunInProgress(), 60000);
            user.stop();
            QVERIFY2(!fifo.Rescuer.Came(), "the window waited for the reader");
            QVERIFY(program.Messages.empty());
            QCOMPARE(program.Main().LastRun.Status, ExitStatus::Cancelled);
            const std::string held = holder.Held();
            QCOMPARE(held.substr(0, 9), std::string(rinex ? "     3.02" : "#BESTPOSA"));
            if (rinex) {
                QTRY_VERIFY(terminated);
                QVERIFY(program.Main().LastRun.Interrupted);
                QCOMPARE(program.Forms->App.ExitCode, static_cast<int>(ExitStatus::Cancelled));
                QVERIFY(!fs::exists(navigation));
            } else {
                QVERIFY(!terminated);
                QVERIFY(Progress(program).isVisible());
                QVERIFY(program.Find("ConvertBtn")->isEnabled());
            }
            const std::vector<std::string> left = RunLeftovers(program.Root + "/work", program.Root + "/tmp");
            QVERIFY2(left.empty(), left.empty() ? "" : left.front().c_str());
        }
    }

    // A folder or a socket at an output's name is no file to overwrite: the start is refused at
    // once, saying what it is, with no question first, and the focus goes to the name at fault.
    void aFolderOrASocketAtAnOutputsNameIsRefusedWithoutAQuestion() {
        ProgramUnderTest program;
        QWidget &window = program.Window();
        ShowActive(window);
        const std::string source = CopySample(program, "sample.gps");
        TypeSource(program, source);
        const std::string folder = program.Root + "/work/folder.ASC";
        fs::create_directory(folder);
        const std::string socketPath = program.Root + "/work/socket.ASC";
        QCOMPARE(MakeSocketAt(socketPath), 0);
        gui::InstallMessageBoxes();
        for (const auto &[output, kind] : {std::pair<std::string, std::string>{folder, "a folder"},
                                           std::pair<std::string, std::string>{socketPath, "a socket"}}) {
            QLineEdit *destination = TypeDestination(program, output);
            bool asked = false;
            QString text;
            // A question is cancelled, so that no box follows it.
            WatchTheStartsModal(program, asked, text, "CancelBtn");
            program.Click("ConvertBtn");
            WaitForTheEnd(program);
            QVERIFY2(!asked, kind.c_str());
            QTRY_COMPARE(text, QString::fromStdString("Error opening " + output + "\n" + output + " is " + kind +
                                                      ", not a regular file"));
            QTRY_COMPARE(window.focusWidget(), destination);
            QCOMPARE(destination->selectedText(), destination->text());
            QVERIFY(program.Find("ConvertBtn")->isEnabled());
        }
        QVERIFY(fs::is_directory(folder));
        QCOMPARE(fs::status(socketPath).type(), fs::file_type::socket);
    }

    void detailsShowTheCountsAndSaveTheUnknownBytes() {
        ProgramUnderTest program;
        std::string source;
        REQUIRE_READY(Start(program, "t2_rcvr1_rangecmp.gps", source));
        TypeSource(program, source);
        program.Click("ConvertBtn");
        WaitForTheEnd(program);
        QWidget &progress = Progress(program);
        QVERIFY(program.Find(progress, "Details")->isHidden());
        program.Click(progress, "ShowStatsBtn");
        QCOMPARE(program.Find<QPushButton>(progress, "ShowStatsBtn")->text(), QStringLiteral("<< &Less"));
        QVERIFY(!program.Find(progress, "Details")->isHidden());
        auto *table = program.Find<QTableWidget>(progress, "LogSummaryStringGrid");
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Log Name"));
        QVERIFY(table->rowCount() > 0);
        const TStringGrid &grid = program.Forms->ProgressForm->LogSummaryStringGrid;
        QCOMPARE(table->item(0, 0)->text(), QString::fromStdString(grid.Cell(0, 1)));
        QCOMPARE(table->item(0, 1)->text(), QString::fromStdString(grid.Cell(1, 1)));
        const ConversionCounters &stats = program.Main().Stats;
        QCOMPARE(ProgressEdit(program, "UnknownBytesEdit")->text().toLongLong(), stats.UnknownBytesTotal);
        QCOMPARE(ProgressEdit(program, "CRCReadEdit")->text().toLongLong(), stats.CRCErrors);
        QVERIFY(stats.UnknownBytesTotal > 0);
        Grab(progress, "progress-window-details");

        const std::string saved = program.Root + "/work/unknown.gps";
        WhenModal([&](QWidget &modal) {
            auto *dialog = qobject_cast<QFileDialog *>(&modal);
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Save Unknown Bytes to File"));
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
            QCOMPARE(dialog->defaultSuffix(), QStringLiteral("gps"));
            QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
            dialog->selectFile(QString::fromStdString(saved));
            static_cast<QDialog *>(dialog)->accept();
        });
        program.Click(progress, "SaveAsButton");
        QVERIFY(program.Messages.empty());
        QVERIFY(ReadFileText(saved) == ReadFileText(program.Main().UnknownBytesFileName));
        QCOMPARE(static_cast<long long>(fs::file_size(saved)), stats.UnknownBytesTotal);
        program.Click(progress, "ShowStatsBtn");
        QVERIFY(program.Find(progress, "Details")->isHidden());
    }

    void openDialogValidatesTheChoiceAndErrorsSelectTheField() {
        ProgramUnderTest program;
        std::string source;
        REQUIRE_READY(Start(program, "parsing_data.gps", source));
        WhenModal([&](QWidget &modal) {
            auto *dialog = qobject_cast<QFileDialog *>(&modal);
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
            QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
            QVERIFY(dialog->nameFilters().contains(QStringLiteral("ASCII/Binary/GPS Files (*.asc *.bin *.gps *.pdc)")));
            dialog->selectFile(QString::fromStdString(source));
            static_cast<QDialog *>(dialog)->accept();
        });
        program.Click("OpenBtn");
        QCOMPARE(program.Find<QLineEdit>("OpenEdit")->text(), QString::fromStdString(source));
        QCOMPARE(program.Find<QLineEdit>("SaveAsEdit")->text(),
                 QString::fromStdString(fs::path(source).replace_extension(".ASC").string()));
        QVERIFY(program.Find("ConvertBtn")->isEnabled());

        // A file without GPS data: the real message box, then the field all selected.
        const std::string empty = program.Root + "/work/empty.gps";
        { std::ofstream(empty) << "nothing to convert"; }
        gui::InstallMessageBoxes();
        QString shown;
        WhenModal([&](QWidget &modal) {
            auto *box = qobject_cast<QMessageBox *>(&modal);
            QVERIFY(box != nullptr);
            QCOMPARE(box->icon(), QMessageBox::Critical);
            shown = WholeText(*box);
            box->accept();
        });
        TypeSource(program, empty);
        QCOMPARE(shown, QString::fromStdString("File " + empty + " does not contain GPS data "));
        auto *open = program.Find<QLineEdit>("OpenEdit");
        QCOMPARE(open->selectedText(), open->text());
        QVERIFY(!program.Find("SaveAsEdit")->isEnabled());
        QVERIFY(!program.Find("ConvertBtn")->isEnabled());
    }

    // A source in a folder whose name is not UTF-8 (a Latin-1 byte): every field that holds a
    // name shows the byte as U+FFFD and keeps it through the user's edits wherever they leave it
    // alone; the run then reads the source and writes into that folder, and makes no folder of
    // another name.
    void aNameThatIsNotUtf8KeepsItsBytesThroughEdits() {
        ProgramUnderTest program;
        QWidget &window = program.Window();
        ShowActive(window);
        const std::string folder = program.Root + "/work/d\xff";
        fs::create_directory(folder);
        const std::string source = folder + "/x.gps";
        fs::copy_file(MELVANE_SOURCE_DIR "/examples/sample.gps", source);
        TMainForm &main = program.Main();
        ChooseSource(main, source);
        program.Views->RefreshAll();
        QVERIFY(program.Messages.empty());
        auto *open = program.Find<QLineEdit>("OpenEdit");
        QCOMPARE(open->text(), gui::NameToQ(source));
        QVERIFY(open->text().contains(QChar::ReplacementCharacter));
        // Types text at the end of a field after taking back as many characters, and leaves it.
        const auto editEnd = [&](const char *name, int back, const QString &typed, Qt::Key leave) {
            auto *field = program.Find<QLineEdit>(name);
            QVERIFY2(field != nullptr && field->isVisible(), name);
            field->setFocus();
            field->end(false);
            for (int i = 0; i < back; ++i) QTest::keyClick(field, Qt::Key_Backspace);
            QTest::keyClicks(field, typed);
            QTest::keyClick(field, leave);
            program.Views->RefreshAll();
        };

        // Every field of a RINEX run with compression: each name's last letter typed again.
        ClickMark(program.Find<gui::RadioGroupBox>("ConvertToRadio")->Button(2));
        main.cbHatanakaOptions.Select(HatanakaCompression);
        main.cbHatanakaOptionsChange();
        program.Views->RefreshAll();
        for (TEdit *edit :
             {&main.SaveAsEdit, &main.EphemEdit, &main.GloEphemEdit, &main.GalEphemEdit, &main.HatanakaCmpEdit}) {
            const std::string before = edit->Text;
            QVERIFY2(before.rfind(folder + "/x.", 0) == 0, before.c_str());
            QWidget *widget = program.Views->MainWindow().WidgetOf(edit);
            QVERIFY(widget != nullptr);
            editEnd(qPrintable(widget->objectName()), 1, QString(QChar::fromLatin1(before.back())), Qt::Key_Tab);
            QCOMPARE(edit->Text, before);
        }
        // The source's last letter typed again (which validates it and names the destination
        // after it), then the destination's extension changed.
        ClickMark(program.Find<gui::RadioGroupBox>("ConvertToRadio")->Button(0));
        editEnd("OpenEdit", 1, QStringLiteral("s"), Qt::Key_Return);
        QCOMPARE(main.OpenEdit.Text, source);
        QVERIFY(program.Messages.empty());
        QCOMPARE(main.SaveAsEdit.Text, folder + "/x.ASC");
        editEnd("SaveAsEdit", 3, QStringLiteral("TXT"), Qt::Key_Tab);
        QCOMPARE(main.SaveAsEdit.Text, folder + "/x.TXT");

        program.Click("ConvertBtn");
        WaitForTheEnd(program);
        QVERIFY2(program.Messages.empty(), program.Messages.empty() ? "" : program.Messages[0].Text.c_str());
        QVERIFY(!ReadFileText(folder + "/x.TXT").empty());
        QCOMPARE(FolderNames(program.Root + "/work"), std::vector<std::string>{"d\xff"});
    }

    // A source whose name has two bytes side by side that are not UTF-8 (a Latin-1 name with two
    // accented letters in a row): Backspace between their two marks in the destination's name
    // deletes the first, and the run writes the name with the second, which the user kept.
    void anEditBetweenTwoMarksChangesTheByteItTouched() {
        ProgramUnderTest program;
        ShowActive(program.Window());
        const std::string work = program.Root + "/work";
        const std::string source = work +
                                   "/a\xff\xfe"
                                   "b.gps";
        fs::copy_file(MELVANE_SOURCE_DIR "/examples/sample.gps", source);
        TMainForm &main = program.Main();
        ChooseSource(main, source);
        program.Views->RefreshAll();
        QVERIFY(program.Messages.empty());
        ClickMark(program.Find<gui::RadioGroupBox>("ConvertToRadio")->Button(0));
        auto *destination = program.Find<QLineEdit>("SaveAsEdit");
        QCOMPARE(destination->text(), gui::NameToQ(work + "/a\xff\xfe"
                                                          "b.ASC"));
        destination->setFocus();
        QTest::keyClick(destination, Qt::Key_End);
        // Past "b.ASC" and the second mark.
        for (int i = 0; i < 6; ++i) QTest::keyClick(destination, Qt::Key_Left);
        QTest::keyClick(destination, Qt::Key_Backspace);
        QTest::keyClick(destination, Qt::Key_Tab);
        program.Views->RefreshAll();
        const std::string kept = work +
                                 "/a\xfe"
                                 "b.ASC";
        QCOMPARE(main.SaveAsEdit.Text, kept);

        program.Click("ConvertBtn");
        WaitForTheEnd(program);
        QVERIFY2(program.Messages.empty(), program.Messages.empty() ? "" : program.Messages[0].Text.c_str());
        QVERIFY(!ReadFileText(kept).empty());
        QVERIFY(!fs::exists(work + "/a\xff"
                                   "b.ASC"));
    }

    // A name with a title set, a bell and a C1 control in the window's boxes and its overwrite
    // question: each shows the bytes as \xHH, none as an empty square or a command.
    void aNamesControlBytesAreShownAsHexInTheBoxes() {
        ProgramUnderTest program;
        ShowActive(program.Window());
        const std::string crafted = program.Root +
                                    "/work/a\x1b]0;T\x07"
                                    "b\xc2\x9b";
        const std::string source = crafted + ".gps";
        { std::ofstream(source) << "nothing to convert"; }
        const std::string shownSource = program.Root + "/work/a\\x1b]0;T\\x07b\\xc2\\x9b.gps";
        QCOMPARE(ShownText(source), shownSource);
        gui::InstallMessageBoxes();
        QString shown;
        WhenModal([&](QWidget &modal) {
            auto *box = qobject_cast<QMessageBox *>(&modal);
            QVERIFY(box != nullptr);
            shown = WholeText(*box);
            Grab(*box, "crafted-name-box");
            box->accept();
        });
        ChooseSource(program.Main(), source);
        QCOMPARE(shown, QString::fromStdString("File " + shownSource + " does not contain GPS data "));

        QString question;
        WhenModal([&](QWidget &prompt) {
            question = program.Find<QPlainTextEdit>(prompt, "TextMemo")->toPlainText();
            program.Click(prompt, "CancelBtn");
        });
        program.Forms->FileOverWritten->Ask(crafted + ".ASC", true);
        QCOMPARE(question, QString(97, QLatin1Char(' ')) + "Overwrite file " +
                               QString::fromStdString(ShownText(crafted + ".ASC")) +
                               "?\nChoosing NO will append to existing file.");
        QVERIFY(!question.contains(QChar(0x1b)));
    }

    void helpOpensTheGuideWithTheDesktopsViewer() {
        ProgramUnderTest program;
        program.Window().show();
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        program.Click("btnHelp");
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(catcher.Opened.size(), 1);
        QCOMPARE(catcher.Opened[0],
                 QUrl::fromLocalFile(QStringLiteral(MELVANE_SHARE_DIR_BUILD "/Quarlen_Melvane_Help_v1.html")));
        QVERIFY(program.Messages.empty());
    }

    void helpWithoutAViewerSaysSoAndNamesThePage() {
        ProgramUnderTest program;
        program.Window().show();
        // No program on the search path can show a page.
        struct EmptyPath {
            std::string Saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
            EmptyPath() { qputenv("PATH", ""); }
            ~EmptyPath() { qputenv("PATH", Saved.c_str()); }
        } path;
        program.Click("btnHelp");
        const std::string page = MELVANE_SHARE_DIR_BUILD "/Quarlen_Melvane_Help_v1.html";
        QCOMPARE(program.Messages.size(), std::size_t{1});
        QCOMPARE(program.Messages[0].Text,
                 "No program was found to show the help page " + page + "; open it with a web browser.");
        QCOMPARE(program.Messages[0].Icon, MessageIcon::Warning);
    }

    void endingAtTheFirstIdleMomentLeavesTheFieldsAlone() {
        // The command line ends the program while its window is still shown: the source field
        // loses the focus as it goes, which is no user leaving it.
        ProgramUnderTest program;
        program.Views.reset();  // the window run makes its own
        program.Main().Seams.ParseCommandLine = [&] { program.Forms->App.Terminate(0); };
        BufferConsole console;
        QCOMPARE(gui::RunWindow(*program.Forms, console), 0);
        QVERIFY(program.Messages.empty());
    }

    void aRefusedArgumentIsShownBeforeTheWindowCloses() {
        const std::vector<std::string> line{"run.gps", "-x"};
        ProgramUnderTest program(line);
        program.Views.reset();  // the window run makes its own
        // The command line as the program runs it at the window's first idle moment.
        BufferConsole console;
        MainFormCommandLineHost host(program.Main());
        FeatureAvailability features;
        features.Window = true;
        const CommandLineArgs args(line);
        program.Main().Seams.ParseCommandLine = [&] {
            const CommandLineOutcome outcome = ParseCommandLine(args, host, console, features);
            if (outcome.ConsoleRun) program.Forms->App.Terminate(static_cast<int>(outcome.Status));
        };
        QString shown;
        bool windowShown = false;
        WhenModal([&](QWidget &modal) {
            auto *box = qobject_cast<QMessageBox *>(&modal);
            QVERIFY(box != nullptr);
            QCOMPARE(box->icon(), QMessageBox::Critical);
            shown = box->text();
            for (QWidget *window : QApplication::topLevelWidgets())
                if (window->objectName() == QLatin1String("MainForm")) windowShown = window->isVisible();
            Grab(*box, "refused-argument");
            box->accept();
        });
        QCOMPARE(gui::RunWindow(*program.Forms, console), 1);
        // The console keeps its text; the box says the same.
        const std::string refused = UnknownArgumentText("-x") + "Use /h for help \n";
        QCOMPARE(console.Err, refused);
        QCOMPARE(shown, QStringLiteral("ERROR - Unknown argument -x \n\nUse /h for help"));
        QVERIFY(windowShown);
    }

    // A source without frames that takes long to read (a sparse file of a terabyte: holes,
    // read as zeros) is chosen: the scan lets the window repaint and answer, holds the choices
    // meanwhile, and Exit (or closing the window) stops it and ends the program at once, with
    // nothing left behind.
    void closingDuringALongScanOfTheSourceEndsTheProgram_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Exit") << false;
        QTest::newRow("the window's close box") << true;
    }
    void closingDuringALongScanOfTheSourceEndsTheProgram() {
        QFETCH(bool, closeBox);
        ProgramUnderTest program;
        QWidget &window = program.Window();
        ShowActive(window);
        const std::string source = program.Root + "/work/holes.gps";
        { std::ofstream created(source); }
        std::error_code error;
        fs::resize_file(source, std::uintmax_t{1} << 40, error);
        if (error) QSKIP(qPrintable(QStringLiteral("no sparse file of a terabyte here: ") + error.message().c_str()));
        bool terminated = false;
        program.Views->OnTerminated = [&] { terminated = true; };

        QElapsedTimer clock;
        int paints = 0;
        PaintCounter counter(window, paints);
        // What the window offers while the scan runs, and the close once it has shown that it
        // answers (timer ticks and repaints seen, however slow the build), or after a long
        // while all the same, which the checks below then refuse.
        bool openHeld = false, convertToHeld = false;
        qint64 exitAt = -1;
        const auto closeNow = [&] {
            if (exitAt >= 0) return;
            openHeld = !program.Find("OpenEdit")->isEnabled() && !program.Find("OpenBtn")->isEnabled();
            convertToHeld = !program.Find("ConvertToRadio")->isEnabled();
            exitAt = clock.elapsed();
            if (closeBox)
                window.close();
            else
                program.Click("ExitBtn");
        };
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(20);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            ++ticks;
            window.update();
            if (ticks >= 5 && paints >= 2) closeNow();
        });
        QTimer::singleShot(15000, &window, closeNow);
        clock.start();
        ticker.start();
        TypeSource(program, source);
        const qint64 returnedAt = clock.elapsed();
        ticker.stop();

        QVERIFY2(exitAt >= 0, "the window was never closed during the scan");
        QVERIFY2(returnedAt - exitAt < 1500,
                 qPrintable(QStringLiteral("the scan ended %1 ms after Exit").arg(returnedAt - exitAt)));
        QVERIFY2(ticks >= 5, qPrintable(QStringLiteral("%1 timer ticks during the scan").arg(ticks)));
        QVERIFY2(paints >= 2, qPrintable(QStringLiteral("%1 repaints during the scan").arg(paints)));
        QVERIFY(openHeld);
        QVERIFY(convertToHeld);
        QVERIFY(terminated);
        QVERIFY(window.isHidden());
        QCOMPARE(program.Forms->App.ExitCode, 0);
        // No box about the source, no descriptor of it kept, nothing made beside it.
        QVERIFY(program.Messages.empty());
        for (const auto &fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ignored;
            QVERIFY(fs::read_symlink(fd.path(), ignored) != fs::path(source));
        }
        QCOMPARE(std::distance(fs::directory_iterator(program.Root + "/work"), fs::directory_iterator()), 1);
        QCOMPARE(std::distance(fs::directory_iterator(program.Root + "/tmp"), fs::directory_iterator()), 0);
    }

    // A message box opens centred: over the main window once it is on the screen, else (the
    // window hidden, or shown a moment ago and not placed yet, as when a source named on the
    // command line is checked at the first idle moment) in the middle of the screen.
    void aMessageBoxOpensCentred_data() {
        QTest::addColumn<int>("mainWindow");
        QTest::newRow("main window hidden") << 0;
        QTest::newRow("main window shown a moment ago") << 1;
        QTest::newRow("main window on the screen") << 2;
    }
    void aMessageBoxOpensCentred() {
        QFETCH(int, mainWindow);
        ProgramUnderTest program;
        QWidget &window = program.Window();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // In the screen's corner, so that the two centres lie apart.
        window.move(screen.topLeft());
        if (mainWindow == 1) window.show();
        if (mainWindow == 2) {
            ShowActive(window);
            window.move(screen.topLeft() + QPoint(20, 10));
            QTRY_VERIFY(window.windowHandle()->isExposed());
        }
        const QPoint expected = mainWindow == 2 ? window.frameGeometry().center() : screen.center();
        QVERIFY((expected - window.frameGeometry().center()).manhattanLength() > 40 || mainWindow == 2);
        gui::InstallMessageBoxes();
        QRect box;
        WhenModal([&](QWidget &modal) {
            box = modal.frameGeometry();
            GrabScreen({&window, &modal},
                       qPrintable(QStringLiteral("message-box-centred-") + QString::number(mainWindow)));
            static_cast<QDialog &>(modal).accept();
        });
        ShowMessageBox("File /work/noise.gps does not contain GPS data ", "Melvane", MessageIcon::Error);
        QVERIFY(box.isValid());
        QVERIFY2((box.center() - expected).manhattanLength() <= 4,
                 qPrintable(QStringLiteral("box centre (%1, %2), expected (%3, %4)")
                                .arg(box.center().x())
                                .arg(box.center().y())
                                .arg(expected.x())
                                .arg(expected.y())));
    }

    // Every box fits the free area of its screen, OK included, its details open too: a text too
    // tall keeps its first line and its last ones with a line saying how many are left out
    // between, a line too wide for the widest box is shortened with a mark, and the details hold
    // the whole text. A text that fits is shown as it is, without details. The sizes are counted
    // in the screen's.
    void aMessageBoxFitsTheScreen_data() {
        QTest::addColumn<int>("screensHigh");  // lines: this many times the rows the screen has
        QTest::addColumn<int>("screensWide");  // the second line: this many times the screen's width
        QTest::addColumn<bool>("blanks");      // in the wide line
        QTest::newRow("a short text") << 0 << 0 << false;
        QTest::newRow("more lines than the screen has rows") << 3 << 0 << false;
        QTest::newRow("a line far wider than the screen, with blanks") << 0 << 3 << true;
        QTest::newRow("a line far wider than the screen, without blanks") << 0 << 3 << false;
        QTest::newRow("both") << 3 << 3 << false;
    }
    void aMessageBoxFitsTheScreen() {
        QFETCH(int, screensHigh);
        QFETCH(int, screensWide);
        QFETCH(bool, blanks);
        ProgramUnderTest program;
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QFontMetrics metrics(QApplication::font());
        QStringList whole{QStringLiteral("File /work/noise.gps does not contain GPS data")};
        QString wide = QStringLiteral("the wide line:");
        while (metrics.horizontalAdvance(wide) < screensWide * area.width())
            wide += blanks ? QStringLiteral(" word") : QStringLiteral("Word");
        whole << wide;
        for (int i = 0; i < screensHigh * area.height() / metrics.lineSpacing(); ++i)
            whole << QStringLiteral("line %1").arg(i);
        whole << QStringLiteral("the last line");
        const QString text = whole.join(QLatin1Char('\n'));
        const bool asItIs = screensHigh == 0 && screensWide == 0;

        gui::InstallMessageBoxes();
        bool seen = false;
        WhenMessageBoxOnScreen([&](QMessageBox &box) {
            if (asItIs) {
                QCOMPARE(box.text(), text);
                QVERIFY(box.detailedText().isEmpty());
                QCOMPARE(box.buttons().size(), 1);
            } else {
                QCOMPARE(box.detailedText(), text);
                const QStringList shown = box.text().split(QLatin1Char('\n'));
                QCOMPARE(shown.front(), whole.front());
                QCOMPARE(shown.back(), whole.back());
                CheckShownLines(box, whole);
                if (screensHigh > 0) {
                    // The first line, the count of those left out, the last ones.
                    const qsizetype last = shown.size() - 2;
                    QVERIFY(last >= 1);
                    QCOMPARE(shown.mid(2), whole.mid(whole.size() - last));
                    const QString leftOut = QString::number(whole.size() - last - 1);
                    QVERIFY2(shown[1].contains(QStringLiteral(" ") + leftOut + QStringLiteral(" ")),
                             qPrintable(shown[1] + QStringLiteral(", not ") + leftOut));
                }
                // The details open inside the screen too.
                OpenDetailsOnScreen(box);
                if (QTest::currentTestFailed()) return;
            }
            Grab(box, qPrintable(QStringLiteral("message-box-fitted-%1-%2%3")
                                     .arg(screensHigh)
                                     .arg(screensWide)
                                     .arg(blanks ? QStringLiteral("-blanks") : QString())));
            seen = true;
            // Enter closes the box, its details or not.
            QTest::keyClick(&box, Qt::Key_Return);
            QVERIFY(!box.isVisible());
        });
        ShowMessageBox(text.toStdString(), "Melvane", MessageIcon::Error);
        QVERIFY(seen);
    }

    // Enter answers OK after a click on Show Details… (which takes the focus) as before it, the
    // details shown or hidden again, whichever widget the key reaches.
    void enterAnswersOkAfterTheDetailsButtonWasClicked_data() {
        QTest::addColumn<int>("clicks");    // on the details' button
        QTest::addColumn<int>("key");       // Qt::Key_Return or Qt::Key_Enter
        QTest::addColumn<bool>("toFocus");  // to the box's focused widget, or to the box itself
        QTest::newRow("details shown, Return to the focus") << 1 << int(Qt::Key_Return) << true;
        QTest::newRow("details shown, Enter to the focus") << 1 << int(Qt::Key_Enter) << true;
        QTest::newRow("details shown, Return to the box") << 1 << int(Qt::Key_Return) << false;
        QTest::newRow("details hidden again, Return to the focus") << 2 << int(Qt::Key_Return) << true;
    }
    void enterAnswersOkAfterTheDetailsButtonWasClicked() {
        QFETCH(int, clicks);
        QFETCH(int, key);
        QFETCH(bool, toFocus);
        ProgramUnderTest program;
        ShowActive(program.Window());
        const QFontMetrics metrics(QApplication::font());
        // Taller than the screen: the box shows it in part, the whole in its details.
        QStringList whole{QStringLiteral("File /work/noise.gps does not contain GPS data")};
        const int rows = 2 * QGuiApplication::primaryScreen()->availableGeometry().height() / metrics.lineSpacing();
        for (int i = 0; i < rows; ++i) whole << QStringLiteral("line %1").arg(i);

        gui::InstallMessageBoxes();
        bool seen = false;
        WhenMessageBoxOnScreen([&](QMessageBox &box) {
            QAbstractButton *details = nullptr;
            for (QAbstractButton *button : box.buttons())
                if (box.buttonRole(button) == QMessageBox::ActionRole) details = button;
            QVERIFY(details != nullptr);
            auto *edit = box.findChild<QTextEdit *>();
            QVERIFY(edit != nullptr);
            for (int i = 0; i < clicks; ++i) {
                QTest::mouseClick(details, Qt::LeftButton);
                QTRY_COMPARE(edit->isVisible(), i % 2 == 0);
            }
            QWidget *target = toFocus && box.focusWidget() != nullptr ? box.focusWidget() : &box;
            QTest::keyClick(target, static_cast<Qt::Key>(key));
            // Had the key toggled the details instead, the box would still be open.
            QVERIFY(!box.isVisible());
            QCOMPARE(box.clickedButton(), box.button(QMessageBox::Ok));
            seen = true;
        });
        ShowMessageBox(whole.join(QLatin1Char('\n')).toStdString(), "Melvane", MessageIcon::Error);
        QVERIFY(seen);
    }

    void exitClosesTheWindowAndEndsTheProgram() {
        ProgramUnderTest program;
        program.Window().show();
        bool terminated = false;
        program.Views->OnTerminated = [&] { terminated = true; };
        program.Click("ExitBtn");
        QVERIFY(terminated);
        QVERIFY(program.Window().isHidden());
        QVERIFY(program.Forms->App.Terminated);
        QCOMPARE(program.Forms->App.ExitCode, 0);
    }
};

}  // namespace melvane::test

QTEST_MAIN(melvane::test::MainWindowTest)
#include "MainWindowTest.moc"
