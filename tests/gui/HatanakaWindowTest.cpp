// The Hatanaka tools run from the window: the window keeps repainting while a tool runs
// ("Waiting for Decompression..." is seen), Convert cannot be pressed meanwhile, and a close
// during the tool ends the tool and the run at once, every output as it was. The tools are slow
// stand-ins (shell scripts) in a folder the settings name. A file of the user's under the compact
// file's name stops the start before anything runs, and a tool's refusal is told in the window's
// box in the tool's own words.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/Hatanaka.h"
#include "app/progress.h"
#include "gui/Bind.h"
#include "names/StandardStreams.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/Fifo.h"
#include "tests/support/HatanakaTools.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/WorkerGate.h"

namespace melvane::test {

namespace fs = std::filesystem;

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
    Q_OBJECT
public:
    explicit PaintCounter(QWidget &widget) { widget.installEventFilter(this); }
    int Paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++Paints;
        return QObject::eventFilter(watched, event);
    }
};

// What the window looked like at each tick of a timer while the stand-in tool ran (it leaves a
// file of the test's when it starts and writes its result when it ends).
struct DuringTheTool {
    int Ticks = 0;
    int PaintsAtFirstTick = -1;
    int PaintsAtLastTick = -1;
    bool ProgressShown = true;
    bool ConvertEnabled = false;
    QStringList Captions;
};

// Answers every modal window a start shows while it lives, keeping what each said: an overwrite
// prompt with Yes (its "remaining" box ticked first when asked), a message box with Enter.
class ModalAnswers final {
public:
    explicit ModalAnswers(bool yesToAll) {
        Timer.setInterval(5);
        QObject::connect(&Timer, &QTimer::timeout, [this, yesToAll] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                Boxes << WholeText(*box);
                Icons << box->icon();
                QTest::keyClick(box, Qt::Key_Return);
            } else if (modal->objectName() == QStringLiteral("FileOverWritten")) {
                Prompts << modal->findChild<QPlainTextEdit *>(QStringLiteral("TextMemo"))->toPlainText();
                if (yesToAll) ClickMark(modal->findChild<QCheckBox *>(QStringLiteral("Writechkbx")));
                QTest::mouseClick(modal->findChild<QPushButton *>(QStringLiteral("YesBtn")), Qt::LeftButton);
            } else {
                Others << modal->objectName();
                modal->hide();
            }
        });
        Timer.start();
    }
    QStringList Boxes;
    QList<QMessageBox::Icon> Icons;
    QStringList Prompts;
    QStringList Others;

private:
    QTimer Timer;
};

class HatanakaWindowTest final : public QObject {
    Q_OBJECT

private:
    // The window shown, and the stand-in tool written into the folder the settings name.
    static void Prepare(ProgramUnderTest &program, const char *tool, const std::string &script) {
        program.Window().show();
        program.Window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&program.Window(), 30000));
        const std::string tools = program.Root + "/tools";
        fs::create_directories(tools);
        WriteFakeTool(tools, tool, script);
        SetHatanakaToolsFolder(program.Root + "/config", tools);
    }
    static void TypeSource(ProgramUnderTest &program, const std::string &source) {
        auto *open = program.Find<QLineEdit>("OpenEdit");
        open->setFocus();
        QTest::keyClicks(open, QString::fromStdString(source));
        QTest::keyClick(open, Qt::Key_Return);
    }
    static void ChooseHatanaka(ProgramUnderTest &program, int downs) {
        ClickMark(program.Find<gui::RadioGroupBox>("ConvertToRadio")->Button(2));
        auto *options = program.Find<QComboBox>("cbHatanakaOptions");
        options->setFocus();
        for (int i = 0; i < downs; ++i) QTest::keyClick(options, Qt::Key_Down);
    }
    // A compression of the small range source range.gps in the working folder chosen and its
    // source typed, with the stand-in rnx2crx; the source's path.
    static std::string PrepareCompression(ProgramUnderTest &program, const std::string &script) {
        Prepare(program, "rnx2crx", script);
        const std::string source = program.Root + "/work/range.gps";
        WriteBytesFile(source, SmallRangeSource());
        ChooseHatanaka(program, 1);
        TypeSource(program, source);
        return source;
    }
    // A stand-in tool far slower than the test waits for, so only a tool that was ended lets
    // the test pass; its sleep keeps none of the test's output streams open once it is gone.
    // The run is set up to compress a source or to decompress a compact file, and the source
    // typed; `started` appears once the tool runs.
    static void PrepareSlowTool(ProgramUnderTest &program, bool compression, const std::string &started) {
        const std::string work = program.Root + "/work";
        const std::string script = "touch \"" + started +
                                   "\"\nsleep 20 </dev/null >/dev/null 2>&1\ncp \"$2\" \"${2%?}" +
                                   (compression ? "D" : "O") + "\"";
        Prepare(program, compression ? "rnx2crx" : "crx2rnx", script);
        std::string source;
        if (compression) {
            source = work + "/range.gps";
            WriteBytesFile(source, SmallRangeSource());
            ChooseHatanaka(program, 1);
        } else {
            source = work + "/site0010.15D";
            std::ofstream(source) << "compact\n";
            ChooseHatanaka(program, 2);
        }
        TypeSource(program, source);
    }
    // Presses Convert and watches the window until the run's end, each 50 ms while the tool
    // runs; `during` runs at the first tick.
    static void ConvertAndWatch(ProgramUnderTest &program, const std::string &started, const std::string &result,
                                DuringTheTool &seen, const std::function<void()> &during = {}) {
        auto *label = program.Find<QLabel>(program.Views->ProgressWindow(), "ProgressBarLabel");
        auto *convert = program.Find<QPushButton>("ConvertBtn");
        PaintCounter paints(*label);
        QTimer timer;
        timer.setInterval(50);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!fs::exists(started) || fs::exists(result)) return;
            ++seen.Ticks;
            if (seen.PaintsAtFirstTick < 0) {
                seen.PaintsAtFirstTick = paints.Paints;
                Grab(program.Views->ProgressWindow(), "progress-window-hatanaka-tool");
                if (during) during();
            }
            seen.PaintsAtLastTick = paints.Paints;
            seen.ProgressShown = seen.ProgressShown && program.Views->ProgressWindow().isVisible();
            seen.ConvertEnabled = seen.ConvertEnabled || convert->isEnabled();
            seen.Captions << label->text();
            // A press of the disabled button does nothing; the label is asked to repaint.
            QTest::mouseClick(convert, Qt::LeftButton);
            label->update();
        });
        timer.start();
        program.Click("ConvertBtn");
        QTRY_VERIFY_WITH_TIMEOUT(!program.Main().RunInProgress(), 60000);
        timer.stop();
        program.Views->RefreshAll();
    }

    // The slow stand-in tool's script: it leaves `started`, waits far longer than a test waits
    // for a tool that was ended, then writes its result (letter: the result's last one).
    static std::string SlowToolScript(const std::string &started, char letter) {
        return "touch \"" + started + "\"\nsleep 20 </dev/null >/dev/null 2>&1\ncp \"$2\" \"${2%?}" + letter + "\"";
    }
    // What the progress window showed while a tool ran.
    struct RunWindow {
        bool CancelOffered = false;
        bool BarShown = false;
        bool MoreShown = false;
        QString Caption;
        int Width = 0;
        // The part of the source's name that its field shows.
        QString SourceShown;
    };
    static RunWindow SeeProgress(ProgramUnderTest &program) {
        program.Views->RefreshAll();
        QWidget &progress = program.Views->ProgressWindow();
        const auto shown = [&](const char *name) {
            QWidget *widget = program.Find(progress, name);
            return widget != nullptr && widget->isVisible() && widget->isEnabled();
        };
        auto *source = program.Find<QLineEdit>(progress, "OpenEdit");
        // Each character that ends left of the field's right edge is shown.
        const int right = source->width() - source->contentsMargins().right() - 1;
        return {
            shown("CancelBtn"),    shown("ProgressBar1"),
            shown("ShowStatsBtn"), program.Find<QLabel>(progress, "ProgressBarLabel")->text(),
            progress.width(),      source->text().left(source->cursorPositionAt(QPoint(right, source->height() / 2)))};
    }
    // Ways to end a run from its progress window.
    enum class Stop { CancelClicked, Esc, CloseBox };
    // Presses Convert for a decompression with the slow tool; once the tool has started, `seen`
    // takes what the window shows and the tool is ended by `how`. The milliseconds from then to
    // the run's end.
    static qint64 DecompressAndStop(ProgramUnderTest &program, const std::string &started, Stop how, RunWindow &seen) {
        fs::remove(started);
        QWidget &progress = program.Views->ProgressWindow();
        bool stopped = false;
        QElapsedTimer sinceStop;
        QTimer timer;
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (stopped || !fs::exists(started)) return;
            stopped = true;
            seen = SeeProgress(program);
            sinceStop.start();
            // Each as a user does it: a button that is not shown cannot be clicked.
            if (how == Stop::CancelClicked) {
                if (auto *cancel = program.Find<QPushButton>(progress, "CancelBtn"); cancel->isVisible())
                    QTest::mouseClick(cancel, Qt::LeftButton);
            } else if (how == Stop::Esc) {
                QTest::keyClick(&progress, Qt::Key_Escape);
            } else {
                progress.close();
            }
        });
        timer.start();
        program.Click("ConvertBtn");
        [&] { QTRY_VERIFY_WITH_TIMEOUT(stopped, 30000); }();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!program.Main().RunInProgress(), 30000); }();
        timer.stop();
        program.Views->RefreshAll();
        return stopped ? sinceStop.elapsed() : -1;
    }

private slots:
    void decompressionRepaintsWhileTheToolRuns() {
        ProgramUnderTest program;
        // The tool works in a folder of the run's: it leaves its mark in one of the test's.
        const std::string started = program.Root + "/decompression.started";
        Prepare(program, "crx2rnx",
                "echo run >> \"$0.runs\"\ntouch \"" + started + "\"\nsleep 1.5\ncp \"$2\" \"${2%?}O\"");
        const std::string source = program.Root + "/work/site0010.15D";
        std::ofstream(source) << "compact\n";
        ChooseHatanaka(program, 2);
        QCOMPARE(program.Find<QComboBox>("cbHatanakaOptions")->currentText(), QStringLiteral("Decompression"));
        TypeSource(program, source);
        QCOMPARE(program.Find<QLineEdit>("SaveAsEdit")->text(),
                 QString::fromStdString(program.Root + "/work/site0010.15O"));
        QVERIFY(program.Find("ConvertBtn")->isEnabled());

        DuringTheTool seen;
        ConvertAndWatch(program, started, program.Root + "/work/site0010.15O", seen);
        // The timer ran through the tool's 1.5 s: the window's loop went on.
        QVERIFY2(seen.Ticks >= 5, qPrintable(QString::number(seen.Ticks)));
        QVERIFY(seen.ProgressShown);
        QVERIFY(!seen.ConvertEnabled);
        QCOMPARE(seen.Captions.front(), QStringLiteral("Waiting for Decompression..."));
        QCOMPARE(seen.Captions.back(), QStringLiteral("Waiting for Decompression..."));
        QVERIFY2(seen.PaintsAtLastTick > seen.PaintsAtFirstTick,
                 qPrintable(QStringLiteral("%1 -> %2").arg(seen.PaintsAtFirstTick).arg(seen.PaintsAtLastTick)));
        // One run of the tool, and its result where the destination names it.
        QCOMPARE(ReadFileText(program.Root + "/tools/crx2rnx.runs"), std::string("run\n"));
        QCOMPARE(ReadFileText(program.Root + "/work/site0010.15O"), std::string("compact\n"));
        QCOMPARE(program.Find<QLabel>(program.Views->ProgressWindow(), "ProgressBarLabel")->text(),
                 QStringLiteral("Decompression Completed"));
        QVERIFY(program.Messages.empty());
        QVERIFY(program.Find("ConvertBtn")->isEnabled());
    }

    void compressionAfterTheRunKeepsTheWindowAlive() {
        ProgramUnderTest program;
        // The tool reads the observation file in a folder of the run's: it says where it runs.
        const std::string started = program.Root + "/compression.started";
        Prepare(program, "rnx2crx", "touch \"" + started + "\"\nsleep 1.5\ncp \"$2\" \"${2%?}D\"");
        const std::string source = program.Root + "/work/range.gps";
        WriteBytesFile(source, SmallRangeSource());
        ChooseHatanaka(program, 1);
        QCOMPARE(program.Find<QComboBox>("cbHatanakaOptions")->currentText(), QStringLiteral("Compression"));
        TypeSource(program, source);
        const std::string observation = program.Root + "/work/range.15O";
        QCOMPARE(program.Find<QLineEdit>("SaveAsEdit")->text(), QString::fromStdString(observation));
        QCOMPARE(program.Find<QLineEdit>("HatanakaCmpEdit")->text(),
                 QString::fromStdString(program.Root + "/work/range.15D"));

        DuringTheTool seen;
        ConvertAndWatch(program, started, program.Root + "/work/range.15D", seen);
        QVERIFY2(seen.Ticks >= 5, qPrintable(QString::number(seen.Ticks)));
        QVERIFY(!seen.ConvertEnabled);
        QVERIFY(seen.PaintsAtLastTick > seen.PaintsAtFirstTick);
        // The run's outputs took their names together, the compact twin of the whole
        // observation file among them.
        QVERIFY(ReadFileText(observation).find("END OF HEADER") != std::string::npos);
        QCOMPARE(ReadFileText(program.Root + "/work/range.15D"), ReadFileText(observation));
        QVERIFY(program.Messages.empty());
        QVERIFY(!program.Forms->App.Terminated);
    }

    // The tool's wait lies below the window's loop: a close then ends the tool as a signal would
    // and the run with it, at once, as a close during a conversion does.
    void closingTheWindowDuringTheToolEndsItAndLeavesEveryOutput_data() {
        QTest::addColumn<bool>("compression");
        QTest::newRow("compression") << true;
        QTest::newRow("decompression") << false;
    }
    void closingTheWindowDuringTheToolEndsItAndLeavesEveryOutput() {
        QFETCH(bool, compression);
        ProgramUnderTest program;
        const std::string work = program.Root + "/work";
        const std::string started = program.Root + "/tool.started";
        PrepareSlowTool(program, compression, started);
        // Older files under the names of the run's main outputs.
        const std::vector<std::string> older = compression
                                                   ? std::vector<std::string>{work + "/range.15O", work + "/range.15D"}
                                                   : std::vector<std::string>{work + "/site0010.15O"};
        for (const std::string &path : older) std::ofstream(path, std::ios::binary) << "older " << path << "\r\n";
        const std::vector<std::string> before = FolderContents(work);
        if (compression)
            WhenModal([&](QWidget &prompt) {
                ClickMark(program.Find<QCheckBox>(prompt, "Writechkbx"));
                program.Click(prompt, "YesBtn");
            });
        BufferConsole console;
        program.Main().ConsoleOut = &console;
        bool closed = false;
        QElapsedTimer sinceClose;
        QTimer timer;
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (closed || !fs::exists(started)) return;
            closed = true;
            GrabScreen({&program.Window(), &program.Views->ProgressWindow()},
                       compression ? "closing-the-window-during-the-compression"
                                   : "closing-the-window-during-the-decompression");
            sinceClose.start();
            program.Window().close();
        });
        timer.start();
        program.Click("ConvertBtn");
        QTRY_VERIFY_WITH_TIMEOUT(closed, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(program.Forms->App.Terminated, 10000);
        timer.stop();
        QVERIFY2(sinceClose.elapsed() < 5000, qPrintable(QString::number(sinceClose.elapsed())));
        QVERIFY(!program.Main().RunInProgress());
        QVERIFY(!program.Window().isVisible());
        QCOMPARE(program.Forms->App.ExitCode, static_cast<int>(ExitStatus::Cancelled));
        QVERIFY(program.Main().LastRun.Interrupted);
        QCOMPARE(console.Err, std::string(InterruptedRunText));
        QVERIFY(program.Messages.empty());
        // Every older file as it was, nothing new beside them, nothing of the tool's left.
        for (const std::string &path : older) QCOMPARE(ReadFileText(path), "older " + path + "\r\n");
        QCOMPARE(FolderContents(work), before);
        program.Main().ConsoleOut = nullptr;
    }

    // Cancel while a tool runs is answered at once: the tool is ended as a close ends it, and
    // the run ends as a cancelled one. A compression keeps what a cancelled run keeps (the
    // outputs of the conversion) with the compact file left as it was; a decompression
    // restores nothing. The program and its windows go on.
    void cancelDuringTheToolEndsItAtOnce_data() {
        QTest::addColumn<bool>("compression");
        QTest::addColumn<int>("how");  // 0 Cancel clicked, 1 Esc, 2 the progress window's close box
        QTest::newRow("compression, Cancel") << true << 0;
        QTest::newRow("compression, Esc") << true << 1;
        QTest::newRow("compression, close box") << true << 2;
        QTest::newRow("decompression, Cancel") << false << 0;
    }
    void cancelDuringTheToolEndsItAtOnce() {
        QFETCH(bool, compression);
        QFETCH(int, how);
        ProgramUnderTest program;
        const std::string work = program.Root + "/work";
        const std::string started = program.Root + "/tool.started";
        PrepareSlowTool(program, compression, started);
        // The file the tool's result would replace.
        const std::string older = work + (compression ? "/range.15D" : "/site0010.15O");
        std::ofstream(older, std::ios::binary) << "older\r\n";
        const std::vector<std::string> before = FolderContents(work);
        QWidget &progress = program.Views->ProgressWindow();
        bool cancelled = false;
        QElapsedTimer sinceCancel;
        QTimer timer;
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (cancelled || !fs::exists(started)) return;
            cancelled = true;
            program.Views->RefreshAll();
            if (how == 0)
                Grab(progress, compression ? "cancel-during-the-compression" : "cancel-during-the-decompression");
            sinceCancel.start();
            if (how == 0)
                program.Click(progress, "CancelBtn");
            else if (how == 1)
                QTest::keyClick(&progress, Qt::Key_Escape);
            else
                progress.close();
        });
        timer.start();
        program.Click("ConvertBtn");
        QTRY_VERIFY_WITH_TIMEOUT(cancelled, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!program.Main().RunInProgress(), 30000);
        timer.stop();
        QVERIFY2(sinceCancel.elapsed() < 5000, qPrintable(QString::number(sinceCancel.elapsed())));
        program.Views->RefreshAll();
        QCOMPARE(program.Main().LastRun.Status, ExitStatus::Cancelled);
        QVERIFY(!program.Main().LastRun.Interrupted);
        QVERIFY(!program.Forms->App.Terminated);
        QVERIFY(program.Window().isVisible());
        QVERIFY(progress.isVisible());
        QVERIFY(program.Messages.empty());
        QCOMPARE(ReadFileText(older), std::string("older\r\n"));
        const QString said = program.Find<QLabel>(progress, "ProgressBarLabel")->text();
        if (compression) {
            QCOMPARE(said, QString::fromLatin1(CompressionCancelledCaption));
            // The conversion's outputs took their names, the observation file whole; nothing of
            // the run's or the tool's is left beside them.
            QVERIFY(ReadFileText(work + "/range.15O").find("END OF HEADER") != std::string::npos);
            for (const std::string &name : FolderNames(work))
                QVERIFY2(name.front() != '.' && (name == "range.gps" || name.rfind("range.15", 0) == 0), name.c_str());
        } else {
            QCOMPARE(said, QString::fromLatin1(DecompressionCancelledCaption));
            QCOMPARE(FolderContents(work), before);
        }
        GrabScreen({&program.Window(), &progress},
                   compression ? "after-cancel-during-the-compression" : "after-cancel-during-the-decompression");
        QVERIFY(program.Find("ConvertBtn")->isEnabled());
    }

    // Every decompression of a session offers Cancel, Esc and the close box as the first does:
    // also one after OK has cleared the window, and one with the last run's window still open.
    // Each ends the tool at once, and the file that the tool would replace stays as it was.
    void everyDecompressionOfASessionCanBeCancelled_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("Cancel") << static_cast<int>(Stop::CancelClicked);
        QTest::newRow("Esc") << static_cast<int>(Stop::Esc);
        QTest::newRow("close box") << static_cast<int>(Stop::CloseBox);
    }
    void everyDecompressionOfASessionCanBeCancelled() {
        QFETCH(int, how);
        ProgramUnderTest program;
        const std::string work = program.Root + "/work";
        const std::string started = program.Root + "/tool.started";
        const std::string source = work + "/site0010.15D";
        const std::string restored = work + "/site0010.15O";
        QWidget &progress = program.Views->ProgressWindow();
        // The session's first decompression runs to its end.
        Prepare(program, "crx2rnx", "cp \"$2\" \"${2%?}O\"");
        std::ofstream(source) << "compact 1\n";
        ChooseHatanaka(program, 2);
        TypeSource(program, source);
        program.Click("ConvertBtn");
        QTRY_VERIFY_WITH_TIMEOUT(!program.Main().RunInProgress(), 30000);
        QCOMPARE(ReadFileText(restored), std::string("compact 1\n"));
        // A later one left to its end would restore another text.
        std::ofstream(source, std::ios::trunc) << "compact 2\n";
        WriteFakeTool(program.Root + "/tools", "crx2rnx", SlowToolScript(started, 'O'));
        for (const bool afterOk : {true, false}) {
            const QString run = afterOk ? QStringLiteral("after OK") : QStringLiteral("the last window still open");
            program.Views->RefreshAll();
            QVERIFY2(progress.isVisible(), qPrintable(run));
            if (afterOk) {
                // OK clears the main window: the choice and the source are made again.
                program.Click(progress, "OKBtn");
                QVERIFY(progress.isHidden());
                ChooseHatanaka(program, 2);
                QCOMPARE(program.Find<QComboBox>("cbHatanakaOptions")->currentText(), QStringLiteral("Decompression"));
                TypeSource(program, source);
                QCOMPARE(program.Find<QLineEdit>("SaveAsEdit")->text(), QString::fromStdString(restored));
            }
            const std::vector<std::string> before = FolderContents(work);
            RunWindow seen;
            const qint64 took = DecompressAndStop(program, started, static_cast<Stop>(how), seen);
            QVERIFY2(seen.CancelOffered, qPrintable(run));
            QCOMPARE(seen.Caption, QString::fromLatin1(WaitingForDecompressionText));
            QVERIFY2(took >= 0 && took < 2000, qPrintable(run + ": " + QString::number(took) + " ms"));
            QCOMPARE(program.Main().LastRun.Status, ExitStatus::Cancelled);
            QVERIFY(!program.Main().LastRun.Interrupted);
            QVERIFY(progress.isVisible());
            QCOMPARE(program.Find<QLabel>(progress, "ProgressBarLabel")->text(),
                     QString::fromLatin1(DecompressionCancelledCaption));
            QCOMPARE(ReadFileText(restored), std::string("compact 1\n"));
            QCOMPARE(FolderContents(work), before);
            QVERIFY(program.Messages.empty());
            QVERIFY(!program.Forms->App.Terminated);
            QVERIFY(program.Find("ConvertBtn")->isEnabled());
        }
        GrabScreen({&program.Window(), &progress}, "after-a-later-decompression-cancelled");
    }

    // A run's progress window shows what that run does, whatever ran before it in the session,
    // and a decompression's is as wide as a conversion's: a decompression first, then a
    // conversion, then a decompression again. The conversion to ASCII leaves the Hatanaka option
    // on Decompression, so the last decompression follows it without a change of that choice.
    void eachRunsProgressWindowShowsItsControlsAtAConversionsWidth() {
        ProgramUnderTest program;
        const std::string started = program.Root + "/tool.started";
        // A source whose name is longer than its field: its start is shown.
        const std::string folder = program.Root + "/work/survey of the northern field, second week of June";
        fs::create_directories(folder);
        const std::string compact = folder + "/site0010.15D";
        std::ofstream(compact) << "compact\n";
        const std::string range = program.Root + "/work/range.gps";
        WriteBytesFile(range, SmallRangeSource());
        Prepare(program, "crx2rnx", SlowToolScript(started, 'O'));
        QWidget &progress = program.Views->ProgressWindow();

        const auto decompress = [&](RunWindow &seen, const char *picture) {
            // The window shows the choices given back by the run before, or a click is lost.
            program.Views->RefreshAll();
            QTRY_VERIFY(program.Find("ConvertToRadio")->isEnabled());
            ChooseHatanaka(program, 2);
            TypeSource(program, compact);
            QCOMPARE(program.Find<QComboBox>("cbHatanakaOptions")->currentText(), QStringLiteral("Decompression"));
            QCOMPARE(program.Main().ConvertToRadio.ItemIndex, ConvertToRinex);
            QTRY_VERIFY(program.Find("ConvertBtn")->isEnabled());
            DecompressAndStop(program, started, Stop::CancelClicked, seen);
            Grab(progress, picture);
        };
        RunWindow first;
        decompress(first, "progress-window-first-decompression");

        auto *radio = program.Find<gui::RadioGroupBox>("ConvertToRadio");
        ClickMark(radio->Button(0));
        TypeSource(program, range);
        WorkerGate gate;
        program.Main().Seams.AfterWorkerHandOver = gate.Hook();
        program.Click("ConvertBtn");
        QVERIFY(QTest::qWaitFor([&] { return gate.Held(); }, 30000));
        const RunWindow conversion = SeeProgress(program);
        Grab(progress, "progress-window-conversion-between-decompressions");
        gate.Release();
        QTRY_VERIFY_WITH_TIMEOUT(!program.Main().RunInProgress(), 60000);
        program.Main().Seams.AfterWorkerHandOver = nullptr;
        QVERIFY(program.Messages.empty());

        RunWindow after;
        decompress(after, "progress-window-decompression-after-a-conversion");

        QVERIFY(conversion.CancelOffered && conversion.BarShown && conversion.MoreShown);
        QCOMPARE(conversion.Caption, QString::fromLatin1(ProgressPercentCaption));
        for (const RunWindow *seen : {&first, &after}) {
            const QString run = seen == &first ? QStringLiteral("first") : QStringLiteral("after a conversion");
            QVERIFY2(seen->CancelOffered, qPrintable(run));
            QVERIFY2(!seen->BarShown && !seen->MoreShown, qPrintable(run));
            QCOMPARE(seen->Caption, QString::fromLatin1(WaitingForDecompressionText));
            QVERIFY2(seen->Width == conversion.Width,
                     qPrintable(
                         run + QStringLiteral(": %1 px, a conversion's %2 px").arg(seen->Width).arg(conversion.Width)));
            // The name from its start, at least as much of it as a conversion's window would show
            // of a name of 25 characters.
            QVERIFY2(QString::fromStdString(compact).startsWith(seen->SourceShown) &&
                         seen->SourceShown.size() >= std::min<qsizetype>(25, static_cast<qsizetype>(compact.size())),
                     qPrintable(run + ": " + seen->SourceShown));
        }
    }

    // What a run does is fixed at its start: a RINEX 2.10 run with compression whose Convert To,
    // version, Hatanaka option and SBAS box are tried in its middle, with the mouse and the
    // keyboard, makes the files an undisturbed run makes, and the window shows the run's choices.
    void choicesTriedDuringARunChangeNoneOfItsFiles() {
        ProgramUnderTest program;
        Prepare(program, "rnx2crx", "cp \"$2\" \"${2%?}D\"");
        // Both runs write the same date into the headers.
        struct FixedClock {
            FixedClock() { qputenv("MELVANE_FIXED_TIME", "1700000000"); }
            ~FixedClock() { qunsetenv("MELVANE_FIXED_TIME"); }
        } clock;
        const std::string work = program.Root + "/work";
        const std::string source = work + "/range.gps";
        WriteBytesFile(source, SmallRangeSource());
        ChooseHatanaka(program, 1);
        auto *versions = program.Find<QComboBox>("cbRinexVersion");
        auto *options = program.Find<QComboBox>("cbHatanakaOptions");
        auto *radio = program.Find<gui::RadioGroupBox>("ConvertToRadio");
        auto *broadcast = program.Find<QCheckBox>("SBASBroadCBox");
        versions->setFocus();
        QTest::keyClick(versions, Qt::Key_Up);
        QTest::keyClick(versions, Qt::Key_Up);
        QCOMPARE(versions->currentText(), QStringLiteral("2.1"));
        TypeSource(program, source);
        // A run's files by name, taken away so that the next run makes them anew.
        const auto takeOutputs = [&] {
            std::map<std::string, std::string> files;
            for (const std::string &name : FolderNames(work)) {
                if (name == "range.gps") continue;
                files[name] = ReadFileText(work + "/" + name);
                fs::remove(work + "/" + name);
            }
            return files;
        };
        program.Click("ConvertBtn");
        QTRY_VERIFY_WITH_TIMEOUT(!program.Main().RunInProgress(), 60000);
        const std::map<std::string, std::string> undisturbed = takeOutputs();
        QVERIFY(undisturbed.count("range.15O") == 1 && undisturbed.count("range.15D") == 1);

        WorkerGate gate;
        program.Main().Seams.AfterWorkerHandOver = gate.Hook();
        program.Click("ConvertBtn");
        QVERIFY(QTest::qWaitFor([&] { return gate.Held(); }, 30000));
        program.Views->RefreshAll();
        QWidget &window = program.Window();
        window.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &window);
        ClickMark(radio->Button(0));
        ClickMark(broadcast);
        QTest::keyClick(versions, Qt::Key_Down);
        QTest::keyClick(options, Qt::Key_Up);
        for (const Qt::Key letter : {Qt::Key_V, Qt::Key_K, Qt::Key_D, Qt::Key_B}) {
            QTest::keyClick(&window, letter, Qt::AltModifier);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        }
        program.Views->RefreshAll();
        QVERIFY(radio->Button(2)->isChecked());
        QCOMPARE(versions->currentText(), QStringLiteral("2.1"));
        QCOMPARE(options->currentText(), QStringLiteral("Compression"));
        QVERIFY(!broadcast->isChecked());
        gate.Release();
        QTRY_VERIFY_WITH_TIMEOUT(!program.Main().RunInProgress(), 60000);
        QVERIFY(program.Messages.empty());
        const std::map<std::string, std::string> disturbed = takeOutputs();
        for (const auto &[name, text] : undisturbed) {
            const auto made = disturbed.find(name);
            QVERIFY2(made != disturbed.end(), name.c_str());
            QVERIFY2(made->second == text, name.c_str());
        }
        QCOMPARE(disturbed.size(), undisturbed.size());
        // The run's end gives the choices back.
        QTRY_VERIFY(radio->isEnabled() && versions->isEnabled() && options->isEnabled() && broadcast->isEnabled());
    }

    void afterTheToolsErrorBoxTheFocusIsOnConvertNotOnExit() {
        ProgramUnderTest program;
        Prepare(program, "crx2rnx", "exit 1");
        const std::string source = program.Root + "/work/site0010.15D";
        std::ofstream(source) << "not compact\n";
        ChooseHatanaka(program, 2);
        TypeSource(program, source);
        bool terminated = false;
        program.Views->OnTerminated = [&] { terminated = true; };
        gui::InstallMessageBoxes();
        // Each failure's box is dismissed with Enter, as a user does.
        int boxes = 0;
        const auto dismissWithEnter = [&] {
            WhenModal([&](QWidget &modal) {
                auto *box = qobject_cast<QMessageBox *>(&modal);
                QVERIFY(box != nullptr);
                QCOMPARE(box->icon(), QMessageBox::Critical);
                ++boxes;
                QTest::keyClick(box, Qt::Key_Return);
            });
        };
        dismissWithEnter();
        // Convert pressed from the keyboard, as the next Enter will press what has the focus; the
        // start disables it.
        QTRY_VERIFY(program.Find("SaveAsEdit")->hasFocus());  // where Enter in the source field sent it
        auto *convert = program.Find<QPushButton>("ConvertBtn");
        convert->setFocus();
        QTest::keyClick(convert, Qt::Key_Return);
        QCOMPARE(boxes, 1);
        QTRY_VERIFY(!program.Main().RunInProgress());
        QWidget &window = program.Window();
        QTRY_COMPARE(window.focusWidget(), convert);
        QVERIFY(window.focusWidget() != program.Find("ExitBtn"));
        Grab(window, "main-window-after-the-hatanaka-error");
        // The next Enter tries again, and its box comes again: the window stays.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window, 30000));
        dismissWithEnter();
        QTest::keyClick(window.focusWidget(), Qt::Key_Return);
        QCOMPARE(boxes, 2);
        QVERIFY(!terminated);
        QVERIFY(!program.Forms->App.Terminated);
        QVERIFY(window.isVisible());
    }

    // A compact file's name other than the tool's own that a file already has is refused as the
    // run starts, before any output is taken, the source read or the tool run: no prompt asks
    // about the other outputs, and the files there before, and everything else in the folder,
    // stay as they were.
    void aTakenCompactFileNameIsRefusedAtTheStart_data() {
        QTest::addColumn<QString>("older");  // the last letters of the outputs there before
        QTest::addColumn<bool>("yesToAll");  // a prompt's "remaining" box ticked, were one shown
        QTest::newRow("no output there before") << QString() << false;
        QTest::newRow("older outputs") << QStringLiteral("ONGL") << false;
        QTest::newRow("older outputs, Yes to all") << QStringLiteral("ONGL") << true;
    }
    void aTakenCompactFileNameIsRefusedAtTheStart() {
        QFETCH(QString, older);
        QFETCH(bool, yesToAll);
        ProgramUnderTest program;
        const std::string work = program.Root + "/work";
        // A run of the tool leaves its mark beside it.
        const std::string source = PrepareCompression(program, "echo run >> \"$0.runs\"\ncp \"$2\" \"${2%?}D\"");
        QCOMPARE(program.Find<QLineEdit>("HatanakaCmpEdit")->text(), QString::fromStdString(work + "/range.15D"));
        const std::string taken = work + "/taken.15D";
        std::ofstream(taken, std::ios::binary) << "the user's file\n";
        for (const QChar letter : older) {
            const std::string name = "range.15" + QString(letter).toStdString();
            std::ofstream(work + "/" + name, std::ios::binary) << "older " << name << "\n";
        }
        auto *compact = program.Find<QLineEdit>("HatanakaCmpEdit");
        compact->setFocus();
        compact->selectAll();
        QTest::keyClicks(compact, QString::fromStdString(taken));
        QCOMPARE(QString::fromStdString(program.Main().HatanakaCmpEdit.Text), QString::fromStdString(taken));
        std::map<std::string, std::string> texts;
        for (const std::string &name : FolderNames(work)) texts[name] = ReadFileText(work + "/" + name);
        const std::vector<std::string> before = FolderContents(work);

        gui::InstallMessageBoxes();
        ModalAnswers answers(yesToAll);
        program.Click("ConvertBtn");
        QTRY_VERIFY_WITH_TIMEOUT(!answers.Boxes.isEmpty() && !program.Main().RunInProgress(), 60000);
        program.Views->RefreshAll();
        QCOMPARE(answers.Boxes, QStringList{QString::fromStdString(
                                    "Error opening " + taken +
                                    "\nThe file exists: a compression replaces no file but " + work + "/range.15D")});
        QCOMPARE(answers.Icons.front(), QMessageBox::Critical);
        QVERIFY2(answers.Others.isEmpty(), qPrintable(answers.Others.join(QLatin1Char(' '))));
        QVERIFY2(answers.Prompts.isEmpty(), qPrintable(answers.Prompts.join(QLatin1Char('\n'))));
        // Nothing was read, nothing written, the tool never ran.
        QVERIFY(!fs::exists(program.Root + "/tools/rnx2crx.runs"));
        const ConversionCounters &stats = program.Main().Stats;
        QCOMPARE(stats.AsciiRead + stats.BinaryRead + stats.RinexWritten, 0LL);
        QCOMPARE(FolderContents(work), before);
        for (const auto &[name, text] : texts) QVERIFY2(ReadFileText(work + "/" + name) == text, name.c_str());
        QCOMPARE(ReadFileText(taken), std::string("the user's file\n"));
        // No window says the run has ended well: a full bar beside "% Complete".
        QWidget &progress = program.Views->ProgressWindow();
        auto *bar = program.Find<QProgressBar>(progress, "ProgressBar1");
        const QString caption = program.Find<QLabel>(progress, "ProgressBarLabel")->text();
        QVERIFY2(!progress.isVisible() || !bar->isVisible() || bar->value() < bar->maximum() ||
                     caption != QString::fromLatin1(ProgressPercentCaption),
                 qPrintable(bar->text() + QLatin1Char(' ') + caption));
        QTRY_VERIFY(program.Find("ConvertBtn")->isEnabled());
    }

    // A tool that refuses the compact file says why on its standard error; the window's box
    // shows each of its lines whole, in order, between what the window says and the tool's
    // status, naming the compact file the user named rather than the run's copy the tool read.
    void theToolsReasonIsShownInTheWindowsBox_data() {
        QTest::addColumn<QStringList>("said");  // the tool's lines; %1 the file it was given
        QTest::newRow("one line") << QStringList{QStringLiteral("crx2rnx: %1: the file seems truncated")};
        QTest::newRow("two lines") << QStringList{QStringLiteral("crx2rnx: %1: no compact header"),
                                                  QStringLiteral("crx2rnx: %1: the file seems truncated")};
    }
    void theToolsReasonIsShownInTheWindowsBox() {
        QFETCH(QStringList, said);
        ProgramUnderTest program;
        const std::string work = program.Root + "/work";
        const std::string source = work + "/site0010.15D";
        std::string script = "echo \"$2\" > \"$0.input\"\n";
        for (const QString &line : said)
            script += "echo \"" + line.arg(QStringLiteral("$2")).toStdString() + "\" >&2\n";
        Prepare(program, "crx2rnx", script + "exit 1");
        std::ofstream(source) << "compact, cut short\n";
        ChooseHatanaka(program, 2);
        TypeSource(program, source);
        const std::vector<std::string> before = FolderContents(work);

        gui::InstallMessageBoxes();
        ModalAnswers answers(false);
        program.Click("ConvertBtn");
        QTRY_VERIFY_WITH_TIMEOUT(!answers.Boxes.isEmpty() && !program.Main().RunInProgress(), 30000);
        // The tool was given another name than the user's: its lines are said of the user's.
        const std::string given = ReadFileText(program.Root + "/tools/crx2rnx.input");
        QVERIFY2(!given.empty() && given != source + "\n", given.c_str());
        QStringList expected{QString::fromLatin1(InputNotCompressedText)};
        for (const QString &line : said) expected << line.arg(QString::fromStdString(source));
        expected << QString::fromStdString("Hatanaka tool failed with exit status 1: " + program.Root +
                                           "/tools/crx2rnx");
        QCOMPARE(answers.Boxes, QStringList{expected.join(QLatin1Char('\n'))});
        QCOMPARE(answers.Icons.front(), QMessageBox::Critical);
        QCOMPARE(FolderContents(work), before);
        QTRY_VERIFY(program.Find("ConvertBtn")->isEnabled());
    }

    // What refuses a compression's start, its tool missing or its compact file's name taken, is
    // said before anything is opened or converted, and the focus is in the field at fault once the
    // box is dismissed; an output refused once others were taken (a FIFO where the navigation
    // file's body goes) is said once they are let go again. Either way no name of the run's is
    // held while the box is up: a console run on the same outputs meets none of them, and the
    // progress window stays hidden.
    void aRefusedStartHoldsNothingWhileItsBoxIsUp_data() {
        QTest::addColumn<int>("refusal");  // 0 no tool, 1 the compact file's name taken, 2 a FIFO
        QTest::newRow("no compression tool") << 0;
        QTest::newRow("the compact file's name taken") << 1;
        QTest::newRow("a navigation file refused after the observation file was taken") << 2;
    }
    void aRefusedStartHoldsNothingWhileItsBoxIsUp() {
        QFETCH(int, refusal);
        ProgramUnderTest program;
        const std::string work = program.Root + "/work";
        const std::string tools = program.Root + "/tools";
        const std::string source = PrepareCompression(program, "echo run >> \"$0.runs\"\ncp \"$2\" \"${2%?}D\"");
        if (refusal == 0) fs::remove(tools + "/rnx2crx");
        auto *compact = program.Find<QLineEdit>("HatanakaCmpEdit");
        const std::string taken = work + "/taken.15D";
        if (refusal == 1) {
            std::ofstream(taken, std::ios::binary) << "the user's file\n";
            compact->setFocus();
            compact->selectAll();
            QTest::keyClicks(compact, QString::fromStdString(taken));
        }
        if (refusal == 2) QCOMPARE(::mkfifo((work + "/.range.15N.body").c_str(), 0600), 0);
        const std::vector<std::string> before = FolderNames(work);

        gui::InstallMessageBoxes();
        QString said;
        std::vector<std::string> duringTheBox;
        bool progressShown = true;
        ProgramRun console;
        WhenModal([&](QWidget &modal) {
            auto *box = qobject_cast<QMessageBox *>(&modal);
            QVERIFY(box != nullptr);
            said = WholeText(*box);
            duringTheBox = FolderNames(work);
            progressShown = program.Views->ProgressWindow().isVisible();
            // The same outputs, from the console, while the box is up.
            console = RunProgram(MELVANE4_BINARY, {source, "-batch", "-r"}, program.Root, work, 1);
            QTest::keyClick(box, Qt::Key_Return);
        });
        program.Click("ConvertBtn");
        QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty() && !program.Main().RunInProgress(), 60000);
        const std::string expected = refusal == 0   ? "Hatanaka tool not found: " + tools + "/rnx2crx"
                                     : refusal == 1 ? "Error opening " + taken +
                                                          "\nThe file exists: a compression replaces no file but " +
                                                          work + "/range.15D"
                                                    : "Error opening " + work + "/range.15N\n";
        QVERIFY2(said.startsWith(QString::fromStdString(expected)), qPrintable(said));
        QCOMPARE(duringTheBox, before);
        QVERIFY(!progressShown);
        QVERIFY2(console.Err.find("being written by another run") == std::string::npos, console.Err.c_str());
        if (refusal < 2) {
            QVERIFY2(console.Status == 0, console.Err.c_str());
            QVERIFY(ReadFileText(work + "/range.15O").find("END OF HEADER") != std::string::npos);
        }
        QVERIFY(!fs::exists(program.Root + "/tools/rnx2crx.runs"));
        const ConversionCounters &stats = program.Main().Stats;
        QCOMPARE(stats.AsciiRead + stats.BinaryRead + stats.RinexWritten, 0LL);
        if (refusal < 2) {
            QWidget *field =
                refusal == 0 ? static_cast<QWidget *>(program.Find<QComboBox>("cbHatanakaOptions")) : compact;
            QTRY_COMPARE(program.Window().focusWidget(), field);
        }
    }

    // A decompression refused at its start (its destination's name taken by another file) puts
    // the focus in the destination's field once its box is dismissed, not on Convert, where Enter
    // would only bring the same box back.
    void aRefusedDecompressionPutsTheFocusInTheFieldAtFault() {
        ProgramUnderTest program;
        const std::string work = program.Root + "/work";
        Prepare(program, "crx2rnx", "cp \"$2\" \"${2%?}O\"");
        const std::string source = work + "/site0010.15D";
        std::ofstream(source) << "compact\n";
        ChooseHatanaka(program, 2);
        TypeSource(program, source);
        auto *destination = program.Find<QLineEdit>("SaveAsEdit");
        const std::string taken = work + "/taken.15O";
        std::ofstream(taken) << "the user's file\n";
        destination->setFocus();
        destination->selectAll();
        QTest::keyClicks(destination, QString::fromStdString(taken));
        gui::InstallMessageBoxes();
        ModalAnswers answers(false);
        auto *convert = program.Find<QPushButton>("ConvertBtn");
        convert->setFocus();
        QTest::keyClick(convert, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!answers.Boxes.isEmpty() && !program.Main().RunInProgress(), 30000);
        QCOMPARE(answers.Boxes,
                 QStringList{QString::fromStdString("Error opening " + taken +
                                                    "\nThe file exists: a decompression replaces no file but " + work +
                                                    "/site0010.15O")});
        QTRY_COMPARE(program.Window().focusWidget(), static_cast<QWidget *>(destination));
        QCOMPARE(ReadFileText(taken), std::string("the user's file\n"));
    }

    // A compression whose tool fails leaves every output as it was, and the progress window says
    // so, where it would read as a run that wrote its files.
    void aFailedCompressionSaysNothingWasWritten() {
        ProgramUnderTest program;
        const std::string work = program.Root + "/work";
        const std::string source = PrepareCompression(program, "echo 'rnx2crx: broken' >&2; exit 3");
        const std::vector<std::string> before = FolderContents(work);
        gui::InstallMessageBoxes();
        ModalAnswers answers(false);
        program.Click("ConvertBtn");
        QTRY_VERIFY_WITH_TIMEOUT(!answers.Boxes.isEmpty() && !program.Main().RunInProgress(), 60000);
        QCOMPARE(answers.Boxes, QStringList{QString::fromStdString("rnx2crx: broken\nHatanaka tool failed with exit "
                                                                   "status 3: " +
                                                                   program.Root + "/tools/rnx2crx")});
        program.Views->RefreshAll();
        QCOMPARE(program.Find<QLabel>(program.Views->ProgressWindow(), "ProgressBarLabel")->text(),
                 QString::fromLatin1(CompressionFailedCaption));
        QCOMPARE(FolderContents(work), before);
    }

    // A window started with its standard error on a FIFO whose reader reads nothing (`2>&1 | less`,
    // left unscrolled): a tool that fails saying more than the pipe holds holds no thread of the
    // window. Standard error takes what it holds, whole lines, and the box counts the earlier lines
    // it did not take; the open file the window was given stays blocking for whoever shares it.
    // Should the window wait all the same, a reader comes late and drains the FIFO: the test
    // fails rather than hangs.
    void aStandardErrorThatIsNotReadHoldsNoThreadOfTheWindow() {
        ProgramUnderTest program;
        const std::string work = program.Root + "/work";
        const std::string source = work + "/site0010.15D";
        const std::string said = program.Root + "/said";
        // 5,000 lines of 80 bytes: 400 KB, more than a pipe holds.
        const int count = 5000;
        std::vector<std::string> lines;
        std::string text;
        for (int i = 1; i <= count; ++i) {
            std::string line = "crx2rnx: line " + std::to_string(100000 + i) + " of what the tool says ";
            line.resize(79, '.');
            lines.push_back(line + "\n");
            text += lines.back();
        }
        std::ofstream(said, std::ios::binary) << text;
        Prepare(program, "crx2rnx", "cat \"" + said + "\" >&2\nexit 1");
        std::ofstream(source) << "compact, cut short\n";
        ChooseHatanaka(program, 2);
        TypeSource(program, source);

        const std::string fifoPath = program.Root + "/stderr";
        HeldFifo fifo(fifoPath, 20);
        QVERIFY(fifo.Made && fifo.Holder.IsOpen());
        // Standard error on the FIFO as a shell opens it, then the window's start.
        const int given = ::open(fifoPath.c_str(), O_WRONLY | O_CLOEXEC);
        QVERIFY(given >= 0);
        struct StandardErrorOn {
            explicit StandardErrorOn(int fd) : Saved(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3)) {
                ::dup2(fd, STDERR_FILENO);
            }
            ~StandardErrorOn() { Restore(); }
            StandardErrorOn(const StandardErrorOn &) = delete;
            StandardErrorOn &operator=(const StandardErrorOn &) = delete;
            void Restore() {
                if (Saved < 0) return;
                ::dup2(Saved, STDERR_FILENO);
                ::close(Saved);
                Saved = -1;
            }
            int Saved;
        } onFifo(given);
        QVERIFY(onFifo.Saved >= 0);
        QVERIFY(OwnStreamNeverWaits(STDERR_FILENO));

        gui::InstallMessageBoxes();
        ModalAnswers answers(false);
        program.Click("ConvertBtn");
        QTRY_VERIFY_WITH_TIMEOUT(!answers.Boxes.isEmpty() && !program.Main().RunInProgress(), 60000);
        const std::string reached = fifo.Holder.Held();
        onFifo.Restore();
        const bool givenBlocking = (::fcntl(given, F_GETFL) & O_NONBLOCK) == 0;
        ::close(given);
        QVERIFY2(!fifo.Rescuer.Came(), "the window waited on its standard error");
        QVERIFY(givenBlocking);

        // Whole lines of the tool's, from its first, as many as the pipe held.
        int taken = 0;
        for (std::size_t at = 0; at < reached.size();) {
            const std::size_t end = reached.find('\n', at);
            QVERIFY2(end != std::string::npos, "a line cut short");
            QCOMPARE(reached.substr(at, end + 1 - at), lines[static_cast<std::size_t>(taken)]);
            ++taken;
            at = end + 1;
        }
        const int earlier = count - 20;
        QVERIFY2(taken > 0 && taken < earlier, qPrintable(QString::number(taken)));
        std::string expected = std::string(InputNotCompressedText) + "\n" + std::to_string(earlier) +
                               " earlier lines: " + std::to_string(taken) + " on standard error, " +
                               std::to_string(earlier - taken) + " that standard error did not take\n";
        for (int i = earlier; i < count; ++i) expected += lines[static_cast<std::size_t>(i)];
        expected += "Hatanaka tool failed with exit status 1: " + program.Root + "/tools/crx2rnx";
        QCOMPARE(answers.Boxes, QStringList{QString::fromStdString(expected)});
        QTRY_VERIFY(program.Find("ConvertBtn")->isEnabled());
    }

    // However long or many the lines a tool says, its box fits the screen it opens on, OK
    // included, with its details open too, and shows the window's sentence and the tool's status;
    // a line too wide for the box is shortened with a mark, never cut at the edge, and the
    // details keep the tool's last words.
    void theToolsBoxFitsTheScreenWhateverTheToolSays_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("length");  // characters of each line
        QTest::addColumn<bool>("blanks");
        QTest::newRow("one line of 5,000 characters with blanks") << 1 << 5000 << true;
        QTest::newRow("30 lines of 200 characters") << 30 << 200 << true;
        QTest::newRow("200 lines of 65 KB without blanks") << 200 << 65 * 1024 << false;
    }
    void theToolsBoxFitsTheScreenWhateverTheToolSays() {
        QFETCH(int, count);
        QFETCH(int, length);
        QFETCH(bool, blanks);
        ProgramUnderTest program;
        const std::string work = program.Root + "/work";
        const std::string source = work + "/site0010.15D";
        const std::string said = program.Root + "/said";
        Prepare(program, "crx2rnx", "cat \"" + said + "\" >&2\nexit 1");
        QStringList lines;
        std::string text;
        for (int i = 1; i <= count; ++i) {
            QString line = QStringLiteral("crx2rnx: line %1 of %2:").arg(i).arg(count);
            while (line.size() < length) line += blanks ? QStringLiteral(" word") : QStringLiteral("Wide");
            line.truncate(length);
            lines << line;
            text += line.toStdString() + "\n";
        }
        std::ofstream(said, std::ios::binary) << text;
        std::ofstream(source) << "compact, cut short\n";
        ChooseHatanaka(program, 2);
        TypeSource(program, source);
        const QString sentence = QString::fromLatin1(InputNotCompressedText);
        const QString status =
            QString::fromStdString("Hatanaka tool failed with exit status 1: " + program.Root + "/tools/crx2rnx");

        gui::InstallMessageBoxes();
        bool seen = false;
        WhenMessageBoxOnScreen([&](QMessageBox &box) {
            const QStringList shown = box.text().split(QLatin1Char('\n'));
            QCOMPARE(shown.front(), sentence);
            // The tool's name may be shortened, as long as the scratch folder's name is.
            QVERIFY2(KeepsItsWords(shown.back(), status), qPrintable(shown.back()));
            // The details keep every line, from the sentence to the status, the tool's last too.
            const QStringList whole = box.detailedText().split(QLatin1Char('\n'));
            QCOMPARE(whole.front(), sentence);
            QCOMPARE(whole.back(), status);
            QVERIFY2(whole[whole.size() - 2].startsWith(lines.back().left(40)),
                     qPrintable(whole[whole.size() - 2].left(100)));
            // Past the last 20, the box says how many went only to standard error.
            const QString earlier = QStringLiteral("%1 earlier lines on standard error").arg(count - 20);
            QCOMPARE(whole.contains(earlier), count > 20 && count * length < 256 * 1024);
            CheckShownLines(box, whole);
            const QString picture =
                QStringLiteral("message-box-of-a-tool-that-said-%1-lines-of-%2").arg(count).arg(length);
            Grab(box, qPrintable(picture));
            // The details open inside the screen too.
            OpenDetailsOnScreen(box);
            if (QTest::currentTestFailed()) return;
            Grab(box, qPrintable(picture + QStringLiteral("-with-details")));
            seen = true;
            QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
            QVERIFY(!box.isVisible());
        });
        program.Click("ConvertBtn");
        QTRY_VERIFY_WITH_TIMEOUT(seen && !program.Main().RunInProgress(), 30000);
        QTRY_VERIFY(program.Find("ConvertBtn")->isEnabled());
    }
};

}  // namespace melvane::test

QTEST_MAIN(melvane::test::HatanakaWindowTest)
#include "HatanakaWindowTest.moc"
