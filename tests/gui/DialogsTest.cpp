// Each dialog of the window as the user sees it: its controls and texts, what enables
// what, the messages it gives and when it refuses to close; and what it keeps.
#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "app/HeaderItems.h"
#include "app/Registrymanager.h"
#include "tests/gui/GuiTestSupport.h"

namespace melvane::test {

// Each private slot is one test case that QTEST_MAIN runs in turn, and each builds its own
// ProgramUnderTest, so no forms or settings carry over from one case to the next. The checks on a
// modal dialog are armed with WhenModal before the call that opens it, because exec and ShowModal
// do not return until the dialog is closed. A failed QCOMPARE inside such a callback returns only
// from the lambda. That leaves the test's checked flag false, so the QVERIFY after the opening
// call reports it.
class DialogsTest final : public QObject {
    Q_OBJECT

private:
    // Finds a descendant by object name, at any depth. When there is none, it logs the name and
    // returns nullptr, so a renamed control shows up in the test output by the name the test asked
    // for.
    template <class Widget = QWidget>
    static Widget *In(QWidget &dialog, const char *name) {
        auto *widget = dialog.findChild<Widget *>(QString::fromLatin1(name));
        if (widget == nullptr) qWarning("no %s", name);
        return widget;
    }
    // Reads the text of the child with this name, which must be a QLabel.
    static QString Text(QWidget &dialog, const char *name) { return In<QLabel>(dialog, name)->text(); }
    // Replaces what the edit holds rather than adding to it: the focus comes first so the keys
    // take the same path as a user's, and selectAll makes the first typed character overwrite the
    // old text.
    static void Type(QLineEdit *edit, const char *text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromUtf8(text));
    }
    // Every modal dialog of the window by its name, and how the window opens it; the call
    // returns once the dialog is closed.
    using ModalDialogs = std::vector<std::pair<const char *, std::function<void()>>>;
    // The lambdas hold references into the forms and views owned by program, so the list must not
    // outlive it. The seven entries are matched one for one against the table in
    // enterPressesTheFocusedButtonElseTheDefault, which compares the two counts.
    static ModalDialogs EveryModalDialog(ProgramUnderTest &program) {
        gui::Views &views = *program.Views;
        TFileOverWritten &prompt = *program.Forms->FileOverWritten;
        return {
            {"AboutBox", [&views] { views.About().exec(); }},
            {"TimeForm", [&views] { views.TimeWindow().exec(); }},
            {"LogSelectForm", [&views] { views.LogSelection().exec(); }},
            {"ObsForm", [&views] { views.ObsHeader().exec(); }},
            {"NavForm", [&views] { views.NavHeader().exec(); }},
            {"WeekRolloverForm", [&views] { views.WeekRollover().exec(); }},
            {"FileOverWritten", [&prompt] { prompt.ShowModal(); }},
        };
    }

private slots:
    // Walks the time window from its first look through the page step, the three input checks that
    // keep it open, and what the form keeps after OK and after Cancel.
    void timeWindow() {
        ProgramUnderTest program;
        TTimeForm &time = *program.Forms->TimeForm;
        // 2015-03-09 00:00:00 to 01:30:05 (GPS time in calendar form).
        time.FirstTimeStamp = 1835 * 604800 + 86400;
        // The file spans 5405 seconds, that is 0 days 1 hour 30 minutes 5 seconds, which is the "
        // 0 : 1 : 30 : 5" the sample period edit is expected to show.
        time.LastTimeStamp = time.FirstTimeStamp + 5405;
        // Set only at the end of the callback, so it proves both that the dialog opened and that
        // every check inside passed.
        bool checked = false;
        WhenModal([&](QWidget &dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Set Time Window"));
            auto *display = In<gui::RadioGroupBox>(dialog, "DisplayTimeRadio");
            QCOMPARE(display->title(), QStringLiteral("Display Time"));
            QCOMPARE(display->Button(0)->text(), QStringLiteral("&Local"));
            QCOMPARE(display->Button(1)->text(), QStringLiteral("&UTC"));
            QCOMPARE(display->Button(2)->text(), QStringLiteral("&GPS"));
            // Local is the display selected at first; since the suite runs in UTC, the local texts
            // read the same as UTC ones would.
            QVERIFY(display->Button(0)->isChecked());
            auto *start = In<QLineEdit>(dialog, "StartTimeEdit");
            // The start and stop edits only display the slider times; they are disabled, so they
            // are set through the sliders alone.
            QVERIFY(!start->isEnabled());
            QCOMPARE(start->text(), QStringLiteral("Mon Mar  9 00:00:00 2015"));  // TZ=UTC for this suite
            QCOMPARE(In<QLineEdit>(dialog, "StopTimeEdit")->text(), QStringLiteral("Mon Mar  9 01:30:05 2015"));
            QCOMPARE(In<QLineEdit>(dialog, "SamplePeriodEdit")->text(), QStringLiteral(" 0 : 1 : 30 : 5"));
            // clang-format off
            const std::pair<const char *, const char *> labels[] = {
                {"StartTimeLabel", "Start Time:"},   {"StopTimeLabel", "Stop Time:"},
                {"StartSliderLabel", "&Start:"},     {"StopSliderLabel", "S&top:"},
                {"ScrollByLabel", "Scroll Page &By:"}, {"ScrollByUnitsLabel", "Seconds"},
                {"SamplePeriodLabel", "Sample &Period:"}, {"SamplePeriodUnitsLabel", "Day: Hrs : Min : Sec"},
                {"RateUnitsLbl", "Seconds"},         {"laUTCOffsetSec", "Seconds"}};
            // Every label in the table must carry its text and also be bold.
            for (const auto &[name, text] : labels) {
                QCOMPARE(Text(dialog, name), QString::fromLatin1(text));
                QVERIFY2(In<QLabel>(dialog, name)->font().bold(), name);
            }
            // clang-format on
            auto *combo = In<QComboBox>(dialog, "ScrollByCombo");
            // The page step starts at 10 seconds; the combo offers four steps and the largest is
            // 10000.
            QCOMPARE(combo->currentText(), QStringLiteral("10"));
            QCOMPARE(combo->count(), 4);
            QCOMPARE(combo->itemText(3), QStringLiteral("10000"));
            auto *rate = In<QCheckBox>(dialog, "RateCBox");
            QCOMPARE(rate->text(), QStringLiteral("Sample &Rate:"));
            QCOMPARE(In<QLineEdit>(dialog, "RateEdit")->text(), QStringLiteral("10"));
            // The rate edit and its units label stay disabled until RateCBox is checked.
            QVERIFY(!In(dialog, "RateEdit")->isEnabled() && !In(dialog, "RateUnitsLbl")->isEnabled());
            QCOMPARE(In<QCheckBox>(dialog, "cbUTCOffset")->text(), QStringLiteral("UTC O&ffset:"));
            QVERIFY(!In(dialog, "edUTCOffset")->isEnabled());
            auto *satellite = In<gui::RadioGroupBox>(dialog, "SatelliteTimeRadio");
            QCOMPARE(satellite->title(), QStringLiteral("Satellite time option"));
            QCOMPARE(satellite->Button(2)->text(),
                     QString::fromUtf8("Include all records with satellite time in ra&nge \xC2\xB1 (seconds)"));
            QVERIFY(satellite->Button(0)->isChecked());
            // The satellite time range defaults to 3600 seconds, and its edit is disabled while
            // the first satellite option is selected.
            QCOMPARE(In<QLineEdit>(dialog, "eGPSTimeOffset")->text(), QStringLiteral("3600"));
            QVERIFY(!In(dialog, "eGPSTimeOffset")->isEnabled());
            QVERIFY(!In(dialog, "HelpBtn")->isEnabled());
            Grab(dialog, "time-window");

            // In GPS display the start shows as week and second of week: FirstTimeStamp is 1835 *
            // 604800 + 86400, so week 1835, second 86400.
            ClickMark(display->Button(2));
            QCOMPARE(start->text(), QStringLiteral("Week: 1835, Second: 86400"));
            // A page of the start slider is the combo's number of seconds.
            auto *slider = In<QScrollBar>(dialog, "StartTimeSlider");
            // One page step with the combo at 10 moves StartTime to first + 10. The remaining span
            // becomes 5405 - 10 = 5395 seconds, which shows as 0 : 1 : 29 : 55.
            slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
            QCOMPARE(time.StartTime, time.FirstTimeStamp + 10);
            QCOMPARE(start->text(), QStringLiteral("Week: 1835, Second: 86410"));
            QCOMPARE(In<QLineEdit>(dialog, "SamplePeriodEdit")->text(), QStringLiteral(" 0 : 1 : 29 : 55"));
            // The combo is editable: selecting its text and typing 100 makes the page step 100.
            // The next page then adds 100 to the earlier 10, giving first + 110.
            combo->setFocus();
            combo->lineEdit()->selectAll();
            QTest::keyClicks(combo, QStringLiteral("100"));
            slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
            QCOMPARE(time.StartTime, time.FirstTimeStamp + 110);

            // The rate check: armed by its box, refused below 1 on OK.
            ClickMark(rate);
            // Checking the rate box enables both the edit and its units label, and it sets the
            // form's RateCheck at once, before OK.
            QVERIFY(In(dialog, "RateEdit")->isEnabled() && In(dialog, "RateUnitsLbl")->isEnabled());
            QVERIFY(time.RateCheck);
            // A rate of 0 is refused on OK: exactly one message is given, and the dialog stays
            // open for a new value.
            Type(In<QLineEdit>(dialog, "RateEdit"), "0");
            QTest::mouseClick(In<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
            QCOMPARE(program.Messages.size(), std::size_t{1});
            QCOMPARE(program.Messages[0].Text,
                     std::string("A sample rate of less than 1 is not supported.  Please enter a new value."));
            QVERIFY(dialog.isVisible());
            // With the rate now valid, OK stops at the next check. Choosing the third satellite
            // option enables its offset, and -1 there gives the second message.
            Type(In<QLineEdit>(dialog, "RateEdit"), "5");
            ClickMark(satellite->Button(2));
            QVERIFY(In(dialog, "eGPSTimeOffset")->isEnabled());
            Type(In<QLineEdit>(dialog, "eGPSTimeOffset"), "-1");
            QTest::mouseClick(In<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
            QCOMPARE(program.Messages.size(), std::size_t{2});
            QCOMPARE(program.Messages[1].Text, std::string("An offset must be greater or equals 0"));
            QVERIFY(dialog.isVisible());
            // The UTC offset box enables its edit in the same way as the rate box does.
            ClickMark(In<QCheckBox>(dialog, "cbUTCOffset"));
            QVERIFY(In(dialog, "edUTCOffset")->isEnabled());
            Type(In<QLineEdit>(dialog, "edUTCOffset"), "18");
            Type(In<QLineEdit>(dialog, "eGPSTimeOffset"), "120");
            // With every value valid, OK closes the dialog and exec returns to TimeBtnClick.
            QTest::mouseClick(In<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
            checked = true;
        });
        // The main window's time button opens the dialog modally; the callback above runs while
        // this call is blocked.
        program.Main().TimeBtnClick();
        QVERIFY(checked);
        // After OK the form holds the typed satellite offset and rate text, and the start moved by
        // the slider.
        QCOMPARE(time.SatelliteTimeOffset, 120);
        QCOMPARE(time.RateEdit.Text, std::string("5"));
        QCOMPARE(time.StartTime, time.FirstTimeStamp + 110);  // the window keeps what was moved

        // Cancel applies nothing of its own, and the next opening starts from the whole file.
        WhenModal([&](QWidget &dialog) {
            // The second opening still shows the GPS display chosen before, but the start is back
            // at the file's first second, not at first + 110.
            QCOMPARE(In<QLineEdit>(dialog, "StartTimeEdit")->text(), QStringLiteral("Week: 1835, Second: 86400"));
            QCOMPARE(In<QLineEdit>(dialog, "edUTCOffset")->text(), QStringLiteral("18"));  // the user's text stays
            // A new offset typed and then cancelled must leave SatelliteTimeOffset at the 120
            // accepted earlier.
            Type(In<QLineEdit>(dialog, "eGPSTimeOffset"), "7");
            QTest::mouseClick(In<QPushButton>(dialog, "CancelBtn"), Qt::LeftButton);
        });
        program.Main().TimeBtnClick();
        QCOMPARE(time.SatelliteTimeOffset, 120);
    }

    // Tab reaches the sliders between the times they set and the page step; the arrows move
    // them a second, the page keys a page, Home and End to the ends of the file. The window's
    // length can be read, not typed.
    void timeWindowIsSetFromTheKeyboard() {
        // Drives the same dialog through the tab order, mnemonics and slider keys, with no mouse.
        ProgramUnderTest program;
        program.Window().show();
        TTimeForm &time = *program.Forms->TimeForm;
        const std::int64_t first = 1835 * 604800 + 86400;
        const std::int64_t last = first + 5405;
        time.FirstTimeStamp = first;
        time.LastTimeStamp = last;
        // The key steps below expect StartTime at first and StopTime at last before any key is
        // pressed, and this call is relied on to set them so.
        time.InitTimeWindow();
        bool checked = false;
        WhenModal([&](QWidget &dialog) {
            QWidget *start = In(dialog, "StartTimeSlider");
            QWidget *stop = In(dialog, "StopTimeSlider");
            // The first button of the display group is the start and end point of the tab walk.
            QWidget *from = In<gui::RadioGroupBox>(dialog, "DisplayTimeRadio")->Button(0);
            from->setFocus();
            // Focus on a freshly shown dialog can arrive only after events are processed, so the
            // check polls.
            QTRY_VERIFY(from->hasFocus());
            QStringList order;
            // Tabs until focus comes back to the starting button, recording each control's name.
            // The 20-step cap ends the loop if the tab chain never closes, and the comparison
            // below then fails.
            do {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                order << QApplication::focusWidget()->objectName();
            } while (QApplication::focusWidget() != from && order.size() < 20);
            // Ten stops in all: one button for each radio group, no labels, and none of the
            // disabled edits. The read-only period edit is included because it is still enabled.
            const QStringList expected = {QStringLiteral("StartTimeSlider"),
                                          QStringLiteral("StopTimeSlider"),
                                          QStringLiteral("ScrollByCombo"),
                                          QStringLiteral("SamplePeriodEdit"),
                                          QStringLiteral("RateCBox"),
                                          QStringLiteral("cbUTCOffset"),
                                          QStringLiteral("Satellite time option_0"),
                                          QStringLiteral("OKBtn"),
                                          QStringLiteral("CancelBtn"),
                                          QStringLiteral("Display Time_0")};
            QCOMPARE(order, expected);

            // One key press on the start slider and the start and stop times expected after it.
            struct Step {
                Qt::Key Key;
                std::int64_t Start, Stop;
            };
            // clang-format off
            const Step steps[] = {
                {Qt::Key_Right, first + 1, last},  {Qt::Key_PageDown, first + 11, last},
                {Qt::Key_Left, first + 10, last},  {Qt::Key_PageUp, first, last},
                {Qt::Key_End, last, last},         {Qt::Key_Home, first, last},
            };
            // clang-format on
            QTest::keyClick(&dialog, Qt::Key_S, Qt::AltModifier);  // "&Start:"
            QTRY_VERIFY(start->hasFocus());
            Grab(dialog, "time-window-start-slider-focused");
            // Traced from first: Right gives +1, PageDown adds the page of 10 (giving +11), Left
            // gives +10, and PageUp returns to first. End takes the start all the way to last,
            // Home brings it back, and the stop never moves.
            for (const Step &step : steps) {
                QTest::keyClick(start, step.Key);
                QCOMPARE(time.StartTime, step.Start);
                QCOMPARE(time.StopTime, step.Stop);
            }
            QTest::keyClick(&dialog, Qt::Key_T, Qt::AltModifier);  // "S&top:"
            QTRY_VERIFY(stop->hasFocus());
            // One step left on the stop gives last - 1; its text moves back a second, and the span
            // becomes 5404 seconds, that is 0 : 1 : 30 : 4.
            QTest::keyClick(stop, Qt::Key_Left);
            QCOMPARE(time.StopTime, last - 1);
            QCOMPARE(In<QLineEdit>(dialog, "StopTimeEdit")->text(), QStringLiteral("Mon Mar  9 01:30:04 2015"));
            QCOMPARE(In<QLineEdit>(dialog, "SamplePeriodEdit")->text(), QStringLiteral(" 0 : 1 : 30 : 4"));
            // Home would take the stop to the file's first second; it lands on first because the
            // start is there after the Home step above.
            QTest::keyClick(stop, Qt::Key_Home);
            QCOMPARE(time.StopTime, first);  // the stop never goes below the start

            auto *period = In<QLineEdit>(dialog, "SamplePeriodEdit");
            QTest::keyClick(&dialog, Qt::Key_P, Qt::AltModifier);  // "Sample &Period:"
            QTRY_VERIFY(period->hasFocus());
            // The period edit takes focus through its mnemonic but is read-only: a typed 9 changes
            // neither its text nor the form's SamplePeriodEdit.
            QVERIFY(period->isReadOnly());
            const QString span = period->text();
            QTest::keyClicks(period, QStringLiteral("9"));
            QCOMPARE(period->text(), span);
            QCOMPARE(time.SamplePeriodEdit.Text, gui::FromQ(span));
            Grab(dialog, "time-window-keyboard");
            checked = true;
            // Cancel ends exec so the call below returns.
            QTest::mouseClick(In<QPushButton>(dialog, "CancelBtn"), Qt::LeftButton);
        });
        // Opened straight through the views rather than the main window's button.
        program.Views->TimeWindow().exec();
        QVERIFY(checked);
    }

    // Covers the log list dialog's texts, how clicks and Space mark rows, Clear and Invert, and
    // that the marks survive a restart.
    void logSelection() {
        ProgramUnderTest program;
        program.Window().show();
        // The box fills the list; its Edit button shows it.
        program.Click("SelectedCBox");
        QVERIFY(program.Find("SelectedBtn")->isEnabled());
        TStringGrid &grid = program.Forms->LogSelectForm->StringGrid1;
        QVERIFY(grid.GetRowCount() > 1);
        // Searches the name column for RANGEA; if it occurs more than once, the last row found is
        // used.
        int rangeRow = -1;
        for (int row = 0; row < grid.GetRowCount(); ++row)
            if (grid.Cell(1, row) == "RANGEA") rangeRow = row;
        QVERIFY(rangeRow >= 0);
        bool checked = false;
        WhenModal([&](QWidget &dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Logs to Convert"));
            QCOMPARE(Text(dialog, "AsciiTitle"), QStringLiteral("ASCII"));
            QCOMPARE(Text(dialog, "BinaryTitle"), QStringLiteral("Binary"));
            QCOMPARE(Text(dialog, "DescriptionTitle"), QStringLiteral("Description"));
            const std::pair<const char *, const char *> buttons[] = {{"ASCIIBtn", "&ASCII"},   {"BinaryBtn", "&Binary"},
                                                                     {"InvertBtn", "&Invert"}, {"ClearBtn", "C&lear"},
                                                                     {"OKBtn", "&OK"},         {"HelpBtn", "&Help"}};
            for (const auto &[name, text] : buttons)
                QCOMPARE(In<QPushButton>(dialog, name)->text(), QString::fromLatin1(text));
            QVERIFY(!In(dialog, "HelpBtn")->isEnabled());
            auto *table = In<QTableWidget>(dialog, "StringGrid1");
            // The table shows the grid's rows one for one, so row numbers from the grid index the
            // table directly.
            QCOMPARE(table->rowCount(), grid.GetRowCount());
            QCOMPARE(table->columnWidth(1), 205);
            QCOMPARE(table->item(rangeRow, 1)->text(), QStringLiteral("RANGEA"));
            // The test relies on RANGEA_1 lying directly below RANGEA.
            QCOMPARE(table->item(rangeRow + 1, 1)->text(), QStringLiteral("RANGEA_1"));
            Grab(dialog, "log-selection");

            // Clicks the middle of a cell in viewport coordinates. visualRect gives a usable place
            // only for a cell in view, which is why the row is scrolled to first.
            const auto click = [&](int row, int column) {
                const QRect cell = table->visualRect(table->model()->index(row, column));
                QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
            };
            table->scrollToItem(table->item(rangeRow, 0));
            // Clear empties every mark, so the toggles below start from a blank row.
            QTest::mouseClick(In<QPushButton>(dialog, "ClearBtn"), Qt::LeftButton);
            QCOMPARE(table->item(rangeRow, 0)->text(), QString());
            // A click on the description column marks nothing.
            click(rangeRow, 4);  // the description: nothing
            QCOMPARE(grid.Cell(0, rangeRow), std::string());
            // A click on the ASCII name sets the ASCII mark in column 0, and a click on the mark
            // itself clears it again.
            click(rangeRow, 1);  // the name toggles its mark
            QCOMPARE(grid.Cell(0, rangeRow), std::string("X"));
            QCOMPARE(table->item(rangeRow, 0)->text(), QStringLiteral("X"));
            click(rangeRow, 0);
            QCOMPARE(grid.Cell(0, rangeRow), std::string());
            // The keyboard: Space on the current cell.
            table->setFocus();
            // Space works on the current cell: with column 3 current, it sets the mark in column
            // 2.
            table->setCurrentCell(rangeRow, 3);
            QTest::keyClick(table, Qt::Key_Space);
            QCOMPARE(grid.Cell(2, rangeRow), std::string("X"));
            // Invert flips both marks of the row: the empty ASCII mark becomes X and the binary X
            // becomes empty.
            QTest::mouseClick(In<QPushButton>(dialog, "InvertBtn"), Qt::LeftButton);
            QCOMPARE(grid.Cell(0, rangeRow), std::string("X"));
            QCOMPARE(grid.Cell(2, rangeRow), std::string());
            QTest::mouseClick(In<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
            checked = true;
        });
        program.Click("SelectedBtn");
        QVERIFY(checked);

        // The marks go back to the tables at exit and come back at the next start.
        std::vector<std::string> marks;
        // Records each row's two marks joined together, for comparison after the restart.
        for (int row = 0; row < grid.GetRowCount(); ++row) marks.push_back(grid.Cell(0, row) + grid.Cell(2, row));
        program.Restart();
        TLogSelectForm &again = *program.Forms->LogSelectForm;
        // The list is filled again after the restart, and it must have the same rows in the same
        // order for the index comparison to hold.
        again.EnsureLogList();
        QCOMPARE(again.StringGrid1.GetRowCount(), static_cast<int>(marks.size()));
        for (int row = 0; row < again.StringGrid1.GetRowCount(); ++row) {
            // The "_1" rows are not kept.
            if (again.StringGrid1.Cell(1, row).find("_1") != std::string::npos) continue;
            // Row by row, both marks must equal what was recorded before the restart.
            QCOMPARE(again.StringGrid1.Cell(0, row) + again.StringGrid1.Cell(2, row),
                     marks[static_cast<std::size_t>(row)]);
        }
    }

    // A click on a description, even a long one, must not scroll the grid sideways and push the
    // mark columns out of view.
    void logGridKeepsTheMarksInView() {
        ProgramUnderTest program;
        program.Window().show();
        program.Forms->LogSelectForm->EnsureLogList();
        const TStringGrid &grid = program.Forms->LogSelectForm->StringGrid1;
        // The longest description, which the column shows elided.
        int longest = 0;
        // Finds the row with the longest description; with equal lengths, the first such row is
        // kept.
        for (int row = 0; row < grid.GetRowCount(); ++row)
            if (grid.Cell(LogSelectDescription, row).size() > grid.Cell(LogSelectDescription, longest).size())
                longest = row;
        bool checked = false;
        WhenModal([&](QWidget &dialog) {
            auto *table = In<QTableWidget>(dialog, "StringGrid1");
            QScrollBar *sideways = table->horizontalScrollBar();
            // A click, and a moment later the view's scroll to the cell it made current.
            const auto clickDescription = [&](int row) {
                // The explicit scrollTo stands in for the scroll the view makes after a click, so
                // its effect can be checked at once.
                const QRect cell = table->visualRect(table->model()->index(row, LogSelectDescription));
                QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
                table->scrollTo(table->currentIndex());
            };
            // Both mark columns lie wholly in the visible width.
            const auto marksInView = [&] {
                // A column scrolled off to the left has a negative position; one running past the
                // right edge has its left plus width beyond the viewport width.
                for (const int column : {LogSelectAsciiMark, LogSelectBinaryMark}) {
                    const int left = table->columnViewportPosition(column);
                    if (left < 0 || left + table->columnWidth(column) > table->viewport()->width()) return false;
                }
                return true;
            };
            // A click on a description, anywhere down the list, leaves the marks where they are.
            for (const int row : {0, longest, grid.GetRowCount() - 1}) {
                // The first row, the longest and the last are tried, so that vertical scrolling is
                // involved as well.
                table->scrollToItem(table->item(row, 0));
                clickDescription(row);
                // The horizontal bar must stay at its minimum, and the message names the row's log
                // if the marks leave the view.
                QCOMPARE(sideways->value(), sideways->minimum());
                QVERIFY2(marksInView(), grid.Cell(1, row).c_str());
                if (row == longest) Grab(dialog, "log-selection-after-a-description-click");
            }
            // A long description shows whole as the cell's tip.
            QCOMPARE(table->item(longest, LogSelectDescription)->toolTip(),
                     QString::fromStdString(grid.Cell(LogSelectDescription, longest)));
            // Narrowed, the grid has a scroll bar to bring the marks back, and a click on a
            // description still leaves them where they are.
            dialog.resize(dialog.minimumSizeHint().width(), dialog.height());
            // Shrinking the dialog to its minimum width should make the horizontal bar appear; the
            // layout may take a while, hence the polling with a 30 second limit.
            QTRY_VERIFY_WITH_TIMEOUT(sideways->isVisible(), 30000);
            // The row below the top visible row is certainly in view, so the click lands on a
            // description.
            clickDescription(table->rowAt(0) + 1);
            QCOMPARE(sideways->value(), sideways->minimum());
            QVERIFY(marksInView());
            // Scrolling fully right must hide the marks and scrolling back must show them, which
            // proves that marksInView can fail.
            sideways->setValue(sideways->maximum());
            QVERIFY(!marksInView());
            sideways->setValue(sideways->minimum());
            QVERIFY(marksInView());
            checked = true;
        });
        program.Click("SelectedCBox");
        program.Click("SelectedBtn");
        QVERIFY(checked);
    }

    // The three titles above the grid must follow their columns while the grid is narrowed,
    // scrolled and widened again.
    void logSelectionTitlesScrollWithTheGrid() {
        ProgramUnderTest program;
        program.Window().show();
        program.Forms->LogSelectForm->EnsureLogList();
        bool checked = false;
        WhenModal([&](QWidget &dialog) {
            auto *table = In<QTableWidget>(dialog, "StringGrid1");
            QScrollBar *sideways = table->horizontalScrollBar();
            struct Title {
                const char *Name;
                int First, Last;  // the columns it stands over
            };
            // The ASCII and Binary titles each span a mark column and a name column; the
            // description title spans only its own column.
            const Title titles[] = {{"AsciiTitle", LogSelectAsciiMark, LogSelectAsciiName},
                                    {"BinaryTitle", LogSelectBinaryMark, LogSelectBinaryName},
                                    {"DescriptionTitle", LogSelectDescription, LogSelectDescription}};
            // Each title starts where its first column starts and ends where its last ends, in the
            // dialog, wherever the grid is scrolled.
            const auto checkTitles = [&](const char *where) {
                // The left edge is the first column's viewport position mapped into dialog
                // coordinates. The width runs from there to the end of the last column: a first
                // column at 0 that is 30 wide and a last column at 30 that is 200 wide give 230.
                for (const Title &t : titles) {
                    auto *label = In<QLabel>(dialog, t.Name);
                    const int left =
                        table->viewport()->mapTo(&dialog, QPoint(table->columnViewportPosition(t.First), 0)).x();
                    const int right = table->columnViewportPosition(t.Last) + table->columnWidth(t.Last) -
                                      table->columnViewportPosition(t.First);
                    const int at = label->mapTo(&dialog, QPoint(0, 0)).x();
                    QVERIFY2(at == left && label->width() == right,
                             qPrintable(QStringLiteral("%1 %2: at %3 wide %4, its columns at %5 wide %6")
                                            .arg(QString::fromLatin1(t.Name), QString::fromLatin1(where))
                                            .arg(at)
                                            .arg(label->width())
                                            .arg(left)
                                            .arg(right)));
                    // Above the grid, and no part of it beside the grid's visible width.
                    QVERIFY(label->mapTo(&dialog, QPoint(0, label->height())).y() <=
                            table->mapTo(&dialog, QPoint(0, 0)).y());
                    // The part of the title actually painted, in dialog coordinates. When it is
                    // scrolled wholly out it is empty, which is allowed; otherwise it must lie
                    // within the viewport's width.
                    const QRect shown =
                        label->visibleRegion().boundingRect().translated(label->mapTo(&dialog, QPoint(0, 0)));
                    const QRect grid(table->viewport()->mapTo(&dialog, QPoint(0, 0)), table->viewport()->size());
                    QVERIFY2(shown.isEmpty() || (shown.left() >= grid.left() && shown.right() <= grid.right()), t.Name);
                }
            };
            checkTitles("at first");
            // Narrowed, then scrolled to the right and halfway back.
            dialog.resize(dialog.minimumSizeHint().width(), dialog.height());
            // The bar must appear and have room to move before the scroll steps below mean
            // anything.
            QTRY_VERIFY_WITH_TIMEOUT(sideways->isVisible() && sideways->maximum() > 0, 30000);
            // Lets the title positions catch up with the layout change before they are measured.
            QApplication::processEvents();
            checkTitles("narrowed");
            sideways->setValue(sideways->maximum());
            checkTitles("scrolled right");
            Grab(dialog, "log-selection-narrowed-and-scrolled-right");
            sideways->setValue(sideways->maximum() / 2);
            checkTitles("scrolled halfway");
            // Widened again, the grid shows every column and the titles stand where they began.
            dialog.resize(dialog.sizeHint().width() + 200, dialog.height());
            // Wider than the size hint by 200, the grid needs no horizontal bar; polling waits for
            // it to go.
            QTRY_VERIFY_WITH_TIMEOUT(!sideways->isVisible(), 30000);
            QApplication::processEvents();
            checkTitles("widened");
            checked = true;
        });
        program.Click("SelectedCBox");
        program.Click("SelectedBtn");
        QVERIFY(checked);
    }

    // Covers the observation and navigation header dialogs: their limits and delta checks, the
    // company shared by both, the comment limit, and what is kept in settings.
    void rinexHeaderDialogs() {
        ProgramUnderTest program;
        bool checked = false;
        WhenModal([&](QWidget &dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Rinex Observation"));
            // Gathers every label's text, so the check does not depend on the labels' object
            // names.
            const QStringList labels = [&] {
                QStringList texts;
                for (QLabel *label : dialog.findChildren<QLabel *>()) texts << label->text();
                return texts;
            }();
            for (const char *text : {"&Company Name:", "&Marker Name:", "Mar&ker Number:", "O&bserver:", "&Agency:",
                                     "&Receiver Number:", "Receiver &Version:", "Antenna N&umber:", "Antenna &Type:",
                                     "Comment&s:", "Antenna Dellta &H", "Antenna Delta &N", "Antenna Delta &E"})
                QVERIFY2(labels.contains(QString::fromLatin1(text)), text);
            // The maximum length of each edit; the three deltas allow 14 characters.
            const std::pair<const char *, int> limits[] = {
                {"CompanyName", 20}, {"MarkerEdit", 60}, {"MarkerNumEdit", 20}, {"ObserverEdit", 20},
                {"AgencyEdit", 40},  {"RxNumEdit", 20},  {"RxVerEdit", 20},     {"AntNumEdit", 20},
                {"AntTypeEdit", 20}, {"DeltaHEdit", 14}, {"DeltaNEdit", 14},    {"DeltaEEdit", 14}};
            for (const auto &[name, limit] : limits) QCOMPARE(In<QLineEdit>(dialog, name)->maxLength(), limit);
            // Each antenna delta starts at 0.
            for (const char *delta : {"DeltaHEdit", "DeltaNEdit", "DeltaEEdit"})
                QCOMPARE(In<QLineEdit>(dialog, delta)->text(), QStringLiteral("0"));
            Grab(dialog, "obs-header");

            // A letter in a delta is refused at once; the field keeps the focus.
            auto *height = In<QLineEdit>(dialog, "DeltaHEdit");
            // Type leaves only "x" in the field, and the message comes at once, without the field
            // being left.
            Type(height, "x");
            QCOMPARE(program.Messages.size(), std::size_t{1});
            QCOMPARE(program.Messages[0].Text, std::string("Value must be a floating point number"));
            // The dialog does not close while a delta is not a number.
            QTest::mouseClick(In<QPushButton>(dialog, "OkButton"), Qt::LeftButton);
            // OK with a delta that is not a number leaves the dialog open and puts the focus back
            // on that delta.
            QVERIFY(dialog.isVisible());
            QTRY_COMPARE(dialog.focusWidget(), height);
            // Out of range when left.
            Type(height, "1000000000");
            // A tab-reason focus change to the next delta is what counts as leaving the field, and
            // that triggers the range check.
            In<QLineEdit>(dialog, "DeltaNEdit")->setFocus(Qt::TabFocusReason);
            QCOMPARE(program.Messages.back().Text,
                     std::string("Antenna Delta H must be between 999999999.9999 and -99999999.9999"));
            QTRY_COMPARE(dialog.focusWidget(), height);
            Type(height, "1.25");
            Type(In<QLineEdit>(dialog, "MarkerEdit"), "PILLAR 7");
            Type(In<QLineEdit>(dialog, "CompanyName"), "Survey Co");
            auto *comments = In<QPlainTextEdit>(dialog, "CommentMemo");
            comments->setFocus();
            // Return in the comment memo starts a new line; the memo's stored text holds that
            // break as CRLF.
            QTest::keyClicks(comments, QStringLiteral("line one"));
            QTest::keyClick(comments, Qt::Key_Return);
            QTest::keyClicks(comments, QStringLiteral("line two"));
            // With every field valid, OK closes the dialog and adds no message.
            const std::size_t messages = program.Messages.size();
            QTest::mouseClick(In<QPushButton>(dialog, "OkButton"), Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
            QCOMPARE(program.Messages.size(), messages);
            checked = true;
        });
        program.Main().ObsBtnClick();
        QVERIFY(checked);
        // The values are kept in the registry manager once OK is pressed.
        TRegManager &store = *program.Forms->RegManager;
        QCOMPARE(store.MarkerName.Text, std::string("PILLAR 7"));
        QCOMPARE(store.DeltaH.Text, std::string("1.25"));
        QCOMPARE(store.ObsComments.Text, std::string("line one\r\nline two"));

        // The company is one item of both dialogs.
        checked = false;
        WhenModal([&](QWidget &dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Rinex Navigation"));
            auto *company = In<QLineEdit>(dialog, "CompanyName");
            // The company typed in the observation dialog is already in the navigation one.
            QCOMPARE(company->text(), QStringLiteral("Survey Co"));
            QCOMPARE(company->maxLength(), 20);
            Grab(dialog, "nav-header");
            Type(company, "Other Co");
            auto *comments = In<QPlainTextEdit>(dialog, "CommentMemo");
            comments->setFocus();
            // 60 characters in all: the 61st is not taken.
            QTest::keyClicks(comments, QString(61, QLatin1Char('c')));
            // The comment memo takes 60 characters at most; the 61st key press is dropped.
            QCOMPARE(comments->toPlainText(), QString(60, QLatin1Char('c')));
            QTest::mouseClick(In<QPushButton>(dialog, "OkButton"), Qt::LeftButton);
            checked = true;
        });
        program.Main().NavBtnClick();
        QVERIFY(checked);
        // The company changed in the navigation dialog replaces the one stored earlier.
        QCOMPARE(store.CompanyName.Text, std::string("Other Co"));
        QCOMPARE(store.NavComments.Text, std::string(60, 'c'));

        // Kept in the settings for the next start.
        program.Restart();
        // After the restart, the forms are filled from the stored settings.
        QCOMPARE(program.Forms->ObsForm->CompanyName.Text, std::string("Other Co"));
        QCOMPARE(program.Forms->ObsForm->MarkerEdit.Text, std::string("PILLAR 7"));
        QCOMPARE(program.Forms->NavForm->CommentMemo.Text, std::string(60, 'c'));
    }

    // The header items take printable ASCII only: a character outside it is refused as it is
    // typed (whatever it is and wherever it goes), a paste holding one is refused whole; the
    // items and the dialog say so. Items of older settings are shown as the headers write them.
    void rinexHeaderDialogsTakeAsciiOnly() {
        // Feeds characters outside ASCII into the header items by key, by paste and from stored
        // settings, and checks what is kept.
        ProgramUnderTest program;
        TRegManager &store = *program.Forms->RegManager;
        // Stored items holding bytes outside ASCII, as older settings may.
        store.CompanyName.Text = "Soci\xC3\xA9t\xC3\xA9";
        store.ObsComments.Text =
            "Gr\xC3\xB6\xC3\x9F"
            "e\r\n";
        // The hint text that the dialog shows as a label and as each item's tooltip.
        const QString hint = QString::fromUtf8(HeaderItemsHint);
        // Characters from the keyboard, one at a time: Latin-1, beyond it, beyond 16 bits.
        const QString refused[] = {QStringLiteral("\u00e9"), QStringLiteral("\u20ac"), QStringLiteral("\U0001F600")};
        // Sends each character as the text of a key event with Key_unknown, so only the text
        // carries the character, whatever its code point.
        const auto typeEach = [&](QWidget *widget) {
            for (const QString &character : refused)
                QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, character, Qt::NoModifier);
        };
        bool checked = false;
        WhenModal([&](QWidget &dialog) {
            // Each character outside ASCII in the stored items appears as '?', and the stored CRLF
            // as a single newline.
            QCOMPARE(In<QLineEdit>(dialog, "CompanyName")->text(), QStringLiteral("Soci?t?"));
            auto *comments = In<QPlainTextEdit>(dialog, "CommentMemo");
            QCOMPARE(comments->toPlainText(), QStringLiteral("Gr??e\n"));
            QCOMPARE(In<QLabel>(dialog, "AsciiHint")->text(), hint);
            QVERIFY(In<QLabel>(dialog, "AsciiHint")->isVisible());
            // Every text item carries the hint as its tooltip; the numeric deltas are not in the
            // list.
            for (const char *name : {"CompanyName", "MarkerEdit", "MarkerNumEdit", "ObserverEdit", "AgencyEdit",
                                     "RxNumEdit", "RxVerEdit", "AntNumEdit", "AntTypeEdit", "CommentMemo"})
                QCOMPARE(In(dialog, name)->toolTip(), hint);

            auto *marker = In<QLineEdit>(dialog, "MarkerEdit");
            // Refused characters sent between "PIL" and "LAR 7" leave no trace, and typing goes on
            // where it stopped.
            Type(marker, "PIL");
            typeEach(marker);
            QTest::keyClicks(marker, QStringLiteral("LAR 7"));
            QCOMPARE(marker->text(), QStringLiteral("PILLAR 7"));
            // A paste holding a single character outside ASCII is refused as a whole; nothing of
            // it is inserted.
            QGuiApplication::clipboard()->setText(QStringLiteral(" r\u00e9f"));
            marker->paste();
            QCOMPARE(marker->text(), QStringLiteral("PILLAR 7"));
            // An all-ASCII paste is taken at the cursor, which sits at the end of the text.
            QGuiApplication::clipboard()->setText(QStringLiteral(" ref"));
            marker->paste();
            QCOMPARE(marker->text(), QStringLiteral("PILLAR 7 ref"));

            comments->setFocus();
            comments->moveCursor(QTextCursor::End);
            QTest::keyClicks(comments, QStringLiteral("ab"));
            QTextCursor cursor = comments->textCursor();
            // Puts the cursor between "a" and "b", so the refused characters and the X are typed
            // mid-line.
            cursor.setPosition(cursor.position() - 1);
            comments->setTextCursor(cursor);
            typeEach(comments);
            // Refused in the middle: what follows goes where it was typed.
            QTest::keyClicks(comments, QStringLiteral("X"));
            // The X lands where the refused characters were sent, giving "aXb".
            QCOMPARE(comments->toPlainText(), QStringLiteral("Gr??e\naXb"));
            // The refused paste includes its newline, so the memo keeps its line count as well.
            QGuiApplication::clipboard()->setText(QStringLiteral("\nline \u00fc"));
            comments->paste();
            QCOMPARE(comments->toPlainText(), QStringLiteral("Gr??e\naXb"));
            QGuiApplication::clipboard()->setText(QStringLiteral("\nline u"));
            // The ASCII paste goes at the end, after the cursor has been moved there.
            comments->moveCursor(QTextCursor::End);
            comments->paste();
            QCOMPARE(comments->toPlainText(), QStringLiteral("Gr??e\naXb\nline u"));
            Grab(dialog, "obs-header-ascii");
            QTest::mouseClick(In<QPushButton>(dialog, "OkButton"), Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
            checked = true;
        });
        program.Main().ObsBtnClick();
        QVERIFY(checked);
        // On OK the '?' forms replace the stored text, and the memo's line breaks are stored as
        // CRLF.
        QCOMPARE(store.CompanyName.Text, std::string("Soci?t?"));
        QCOMPARE(store.MarkerName.Text, std::string("PILLAR 7 ref"));
        QCOMPARE(store.ObsComments.Text, std::string("Gr??e\r\naXb\r\nline u"));

        checked = false;
        // The navigation dialog applies the same hint, tooltips and refusal of typed characters.
        WhenModal([&](QWidget &dialog) {
            auto *company = In<QLineEdit>(dialog, "CompanyName");
            QCOMPARE(company->toolTip(), hint);
            QCOMPARE(In(dialog, "CommentMemo")->toolTip(), hint);
            QVERIFY(In<QLabel>(dialog, "AsciiHint")->isVisible());
            Type(company, "Crew");
            typeEach(company);
            QCOMPARE(company->text(), QStringLiteral("Crew"));
            auto *comments = In<QPlainTextEdit>(dialog, "CommentMemo");
            comments->setFocus();
            QTest::keyClicks(comments, QStringLiteral("nav"));
            typeEach(comments);
            QCOMPARE(comments->toPlainText(), QStringLiteral("nav"));
            QTest::mouseClick(In<QPushButton>(dialog, "OkButton"), Qt::LeftButton);
            checked = true;
        });
        program.Main().NavBtnClick();
        QVERIFY(checked);
        QCOMPARE(store.CompanyName.Text, std::string("Crew"));
        QCOMPARE(store.NavComments.Text, std::string("nav"));
    }

    // Checks the about box's texts, the size and weight of its title, and that OK closes it.
    void aboutBox() {
        ProgramUnderTest program;
        program.Window().show();
        bool checked = false;
        WhenModal([&](QWidget &dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("About Quarlen Melvane"));
            QCOMPARE(Text(dialog, "Melvane4Label"), QStringLiteral("Quarlen Melvane"));
            QCOMPARE(Text(dialog, "VersionLabel"), QStringLiteral("Version: "));
            QCOMPARE(Text(dialog, "VersionString"), QStringLiteral("1.8.0 (Build 7)"));
            QCOMPARE(Text(dialog, "PhaseVersion"), QString());
            QCOMPARE(Text(dialog, "DateString"), QStringLiteral("Mar  3 2015"));
            // The internal use label exists but stays hidden.
            QVERIFY(In(dialog, "InternalUseLbl")->isHidden());
            QCOMPARE(In<QLabel>(dialog, "Melvane4Label")->font().pointSize(), 24);
            QVERIFY(In<QLabel>(dialog, "Melvane4Label")->font().bold());
            Grab(dialog, "about-box");
            QTest::mouseClick(In<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
            QVERIFY(!dialog.isVisible());
            checked = true;
        });
        program.Click("AboutBtn");
        QVERIFY(checked);
    }

    // Closing the overwrite prompt from its title bar must change neither the go-ahead nor
    // OverwriteResult; Cancel stops, and focus returns to Yes on the next prompt.
    void overwritePromptClosedFromItsTitleBarChangesNothing() {
        ProgramUnderTest program;
        TFileOverWritten &prompt = *program.Forms->FileOverWritten;
        prompt.TextMemo.Text = OverwritePromptText("/d/out.asc");
        // Preset so the check after the prompt shows that closing it left the value untouched.
        program.Main().OverwriteResult = -1;
        WhenModal([&](QWidget &dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("CAUTION"));
            QCOMPARE(In<QPushButton>(dialog, "YesBtn")->text(), QStringLiteral("&Yes"));
            QCOMPARE(In<QPushButton>(dialog, "NoBtn")->text(), QStringLiteral("&No"));
            QCOMPARE(In<QPushButton>(dialog, "CancelBtn")->text(), QStringLiteral("&Cancel"));
            QVERIFY(In<QPlainTextEdit>(dialog, "TextMemo")->isReadOnly());
            QVERIFY(!In<QLabel>(dialog, "Image1")->pixmap().isNull());
            // close() stands for the title bar's close button.
            dialog.close();
        });
        prompt.ShowModal();
        // After a title bar close, ProceedAfterPrompt is true.
        QVERIFY(prompt.ProceedAfterPrompt);
        QCOMPARE(program.Main().OverwriteResult, -1);

        // Cancel: the start stops, and the next prompt has its focus on Yes.
        WhenModal([&](QWidget &dialog) { QTest::mouseClick(In<QPushButton>(dialog, "CancelBtn"), Qt::LeftButton); });
        prompt.ShowModal();
        // Cancel sets ProceedAfterPrompt to false.
        QVERIFY(!prompt.ProceedAfterPrompt);
        WhenModal([&](QWidget &dialog) {
            // The next prompt puts its focus on Yes, even though Cancel was the last button
            // pressed.
            QCOMPARE(dialog.focusWidget(), In(dialog, "YesBtn"));
            dialog.close();
        });
        prompt.ShowModal();
    }

    // A RINEX file cannot be appended to: its prompt shows Yes and Cancel only.
    void overwritePromptForARinexFileOffersNoAppend() {
        // Asks for a RINEX name and for an ASCII name, and checks which buttons and closing hint
        // each prompt shows.
        ProgramUnderTest program;
        TFileOverWritten &prompt = *program.Forms->FileOverWritten;
        for (const bool appendAllowed : {false, true}) {
            bool shown = false;
            WhenModal([&](QWidget &dialog) {
                shown = true;
                // No is hidden exactly when appending is not allowed; Yes and Cancel are shown in
                // both cases.
                QCOMPARE(In<QPushButton>(dialog, "NoBtn")->isHidden(), !appendAllowed);
                QVERIFY(In<QPushButton>(dialog, "YesBtn")->isVisible());
                QVERIFY(In<QPushButton>(dialog, "CancelBtn")->isVisible());
                const QString hint = appendAllowed ? QStringLiteral("Choosing NO will append to existing file.")
                                                   : QStringLiteral("A RINEX file cannot be appended to.");
                // The memo's last line gives the reason matching the case.
                QVERIFY(In<QPlainTextEdit>(dialog, "TextMemo")->toPlainText().endsWith(hint));
                QTest::mouseClick(In<QPushButton>(dialog, "CancelBtn"), Qt::LeftButton);
            });
            // The second argument decides whether No is offered; the extensions mirror the two
            // kinds of output.
            prompt.Ask(appendAllowed ? "/d/out.ASC" : "/d/out.15O", appendAllowed);
            QVERIFY(shown);
            // After Cancel the chosen action stays AskUser, so the next name is asked about again.
            QCOMPARE(prompt.Chosen, ExistingOutputAction::AskUser);
        }
    }

    // The overwrite prompt and the week rollover dialog must be sized to their texts, with no
    // scrolling and no empty band.
    void promptAndRolloverSizeToTheirContent() {
        ProgramUnderTest program;
        program.Window().show();
        // Every line of the memo shows, and no empty band is left below the last.
        const auto fitsItsText = [](QWidget &dialog, const char *name) {
            // The text height is the sum of the block heights plus the document margin above and
            // below. The memo must need no vertical scroll, and the viewport may exceed that
            // height by less than one line.
            auto *memo = In<QPlainTextEdit>(dialog, name);
            const QTextDocument &document = *memo->document();
            qreal text = 2 * document.documentMargin();
            for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
                text += document.documentLayout()->blockBoundingRect(block).height();
            // More than one line is required, so that wrapping is part of what is measured.
            QVERIFY2(document.lineCount() > 1, name);
            QCOMPARE(memo->verticalScrollBar()->maximum(), 0);
            QVERIFY2(memo->viewport()->height() - text < memo->fontMetrics().lineSpacing(), name);
        };
        TFileOverWritten &prompt = *program.Forms->FileOverWritten;
        // A folder with 60 'x' in its name makes the prompt's path wrap over several lines.
        const std::string folder = "/data/surveys/" + std::string(60, 'x') + "/2015/march/";
        for (const std::string &path : {std::string("/d/out.asc"), folder + "site-07-long-session.asc"}) {
            prompt.TextMemo.Text = OverwritePromptText(path);
            bool checked = false;
            WhenModal([&](QWidget &dialog) {
                fitsItsText(dialog, "TextMemo");
                Grab(dialog, path.size() > 20 ? "overwrite-prompt-long-path" : "overwrite-prompt-short-path");
                checked = true;
                dialog.close();
            });
            prompt.ShowModal();
            QVERIFY(checked);
        }

        // A week is set so the rollover dialog has texts to measure.
        program.Forms->WeekRolloverForm->GpsWeek = 1835;
        bool checked = false;
        WhenModal([&](QWidget &dialog) {
            fitsItsText(dialog, "ExplanationMemo");
            for (const char *name : {"GpsWeekEdit", "GpsSecondsEdit", "UtcTimeEdit"}) {
                auto *edit = In<QLineEdit>(dialog, name);
                QStyleOptionFrame option;
                option.initFrom(edit);
                option.lineWidth =
                    edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
                // Works out the edit's text area as the style does for a line edit: the frame
                // width is taken only when the edit has a frame.
                const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
                // A line edit keeps two pixels clear on each side of its text.
                QVERIFY2(edit->fontMetrics().horizontalAdvance(edit->text()) <= contents.width() - 4, name);
            }
            checked = true;
            dialog.close();
        });
        program.Views->WeekRollover().exec();
        QVERIFY(checked);
    }

    // However long the name, the question lies on the screen with Yes, No and Cancel: where the
    // screen has no room for all of its text, the text scrolls, and the whole name is there.
    void overwritePromptForAVeryLongNameFitsTheScreen() {
        // A name far too long for the screen must leave the prompt, and each of its buttons,
        // within the available area, with the memo scrolling.
        ProgramUnderTest program;
        program.Window().show();
        // The window must be on screen before the dialog's screen and its geometry can be relied
        // on.
        QVERIFY(QTest::qWaitForWindowExposed(&program.Window()));
        std::string path;
        // Thirty folders of 110 letters each, 30 * 111 = 3330 characters with their slashes, plus
        // the 9 of "/site.asc".
        for (int i = 0; i < 30; ++i) path += "/" + std::string(110, static_cast<char>('a' + i % 26));
        path += "/site.asc";
        bool checked = false;
        WhenModal([&](QWidget &dialog) {
            // The available geometry leaves out the areas the desktop reserves, such as panels.
            const QRect area = dialog.screen()->availableGeometry();
            const QRect frame = dialog.frameGeometry();
            QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("prompt %1,%2 %3x%4 on %5x%6")
                                                          .arg(frame.x())
                                                          .arg(frame.y())
                                                          .arg(frame.width())
                                                          .arg(frame.height())
                                                          .arg(area.width())
                                                          .arg(area.height())));
            for (const char *name : {"YesBtn", "NoBtn", "CancelBtn"}) {
                auto *button = In<QPushButton>(dialog, name);
                QVERIFY2(button->isVisible(), name);
                // Each button's rectangle, in global coordinates, must lie inside the available
                // area.
                QVERIFY2(area.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())), name);
            }
            auto *memo = In<QPlainTextEdit>(dialog, "TextMemo");
            // The full path is in the memo, and the memo scrolls, so no part of the name is lost.
            QVERIFY(memo->toPlainText().contains(QString::fromStdString(path)));
            QVERIFY(memo->verticalScrollBar()->maximum() > 0);
            Grab(dialog, "overwrite-prompt-very-long-path");
            checked = true;
            QTest::mouseClick(In<QPushButton>(dialog, "CancelBtn"), Qt::LeftButton);
        });
        program.Forms->FileOverWritten->Ask(path, true);
        QVERIFY(checked);
        // A short name afterwards: all of its text again, nothing to scroll.
        checked = false;
        WhenModal([&](QWidget &dialog) {
            // After the long name, a short one again fits with nothing to scroll, so the prompt's
            // size follows each new text.
            QCOMPARE(In<QPlainTextEdit>(dialog, "TextMemo")->verticalScrollBar()->maximum(), 0);
            checked = true;
            dialog.close();
        });
        program.Forms->FileOverWritten->Ask("/d/out.asc", true);
        QVERIFY(checked);
    }

    // Checks the week rollover dialog's fields for a known first log and its Prev and Reset
    // buttons.
    void weekRollover() {
        ProgramUnderTest program;
        TWeekRolloverForm &form = *program.Forms->WeekRolloverForm;
        form.GpsWeek = 1835;
        form.GpsSeconds = 86400;
        bool checked = false;
        WhenModal([&](QWidget &dialog) {
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Week Rollover Detected"));
            QCOMPARE(In<QGroupBox>(dialog, "TimeStampGroup")->title(), QStringLiteral(" Time Stamp of First Log "));
            QCOMPARE(In<QLineEdit>(dialog, "GpsWeekEdit")->text(), QStringLiteral("1835"));
            QCOMPARE(In<QLineEdit>(dialog, "GpsSecondsEdit")->text(), QStringLiteral("86400"));
            // Week 1835, second 86400 shown as UTC, in the suite's UTC zone.
            QCOMPARE(In<QLineEdit>(dialog, "UtcTimeEdit")->text(), QStringLiteral("2015-03-09 00:00:00"));
            auto *prev = In<QPushButton>(dialog, "PrevButton");
            auto *next = In<QPushButton>(dialog, "NextButton");
            QCOMPARE(prev->text(), QStringLiteral("<<"));
            QCOMPARE(prev->toolTip(), QStringLiteral("Prev"));
            QCOMPARE(next->toolTip(), QStringLiteral("Next"));
            QVERIFY(prev->isEnabled() && next->isEnabled());
            Grab(dialog, "week-rollover");
            QTest::mouseClick(prev, Qt::LeftButton);
            // One press of Prev takes the week from 1835 to 811, a difference of 1024, and at 811
            // Prev is disabled.
            QCOMPARE(In<QLineEdit>(dialog, "GpsWeekEdit")->text(), QStringLiteral("811"));
            QVERIFY(!prev->isEnabled());
            // Reset restores the week the form was given.
            QTest::mouseClick(In<QPushButton>(dialog, "ResetButton"), Qt::LeftButton);
            QCOMPARE(In<QLineEdit>(dialog, "GpsWeekEdit")->text(), QStringLiteral("1835"));
            QTest::mouseClick(In<QPushButton>(dialog, "OKButton"), Qt::LeftButton);
            checked = true;
        });
        program.Views->WeekRollover().exec();
        QVERIFY(checked);
    }

    // Enter must press the focused button if it is one, or else the dialog's default button, and
    // exactly one button either way.
    void enterPressesTheFocusedButtonElseTheDefault() {
        ProgramUnderTest program;
        program.Window().show();
        TFileOverWritten &prompt = *program.Forms->FileOverWritten;
        // A real file in the program's root, so the prompt is about an existing file; the stream
        // is closed at the end of its statement, before the prompt opens.
        const std::string existing = program.Root + "/work/out.asc";
        { std::ofstream(existing) << "kept"; }
        prompt.TextMemo.Text = OverwritePromptText(existing);
        program.Forms->WeekRolloverForm->GpsWeek = 1835;
        struct Case {
            const char *Dialog;
            const char *Other;  // a button that is not the default; none when it is the only one
            const char *Field;  // a control that leaves Enter to the dialog
            const char *Default;
        };
        // One case for each modal dialog; dialogs with a single button have no other button, and
        // the about box has no field, so Enter goes to the dialog itself.
        const Case cases[] = {
            {"FileOverWritten", "CancelBtn", "Writechkbx", "YesBtn"},
            {"WeekRolloverForm", "PrevButton", "GpsWeekEdit", "OKButton"},
            {"LogSelectForm", "InvertBtn", "StringGrid1", "OKBtn"},
            {"TimeForm", "CancelBtn", "RateCBox", "OKBtn"},
            {"ObsForm", nullptr, "MarkerEdit", "OkButton"},
            {"NavForm", nullptr, "CompanyName", "OkButton"},
            {"AboutBox", nullptr, nullptr, "OKBtn"},
        };
        const ModalDialogs dialogs = EveryModalDialog(program);
        QCOMPARE(std::size(cases), dialogs.size());
        for (const Case &c : cases) {
            // Looks up the opening call by the same name the case uses.
            const auto open = std::find_if(dialogs.begin(), dialogs.end(), [&](const auto &dialog) {
                return std::strcmp(dialog.first, c.Dialog) == 0;
            });
            QVERIFY2(open != dialogs.end(), c.Dialog);
            // Enter on the other button, then on a control that is no button.
            std::vector<std::pair<const char *, bool>> steps;  // the control, and whether it is the button
            // The other button is tried first, then the field, each in its own opening of the
            // dialog.
            if (c.Other != nullptr) steps.emplace_back(c.Other, true);
            steps.emplace_back(c.Field, false);
            for (const auto &step : steps) {
                const char *focused = step.first;
                const bool button = step.second;
                bool checked = false;
                WhenModal([&](QWidget &dialog) {
                    QCOMPARE(dialog.objectName(), QString::fromLatin1(c.Dialog));
                    // With no field named, the key goes to the dialog itself.
                    QWidget *control = focused != nullptr ? In(dialog, focused) : &dialog;
                    PressedButtons pressed(dialog);
                    QTest::keyClick(control, Qt::Key_Return);
                    // The pressed buttons must be exactly one name: the focused button, or the
                    // default when focus is not on a button.
                    QCOMPARE(pressed.Names, QStringList{QString::fromLatin1(button ? focused : c.Default)});
                    checked = true;
                });
                // Opens the dialog; the callback presses Enter while the dialog is modal.
                open->second();
                QVERIFY2(checked, c.Dialog);
            }
        }
        QVERIFY(prompt.ProceedAfterPrompt);  // Yes came last
    }

    // Every modal dialog opens on the screen: centred before the main window is shown, and over it
    // afterwards.
    void dialogsOpenOnTheScreenWhereverTheMainWindowIs() {
        ProgramUnderTest program;
        program.Forms->FileOverWritten->TextMemo.Text = OverwritePromptText("/d/out.asc");
        const ModalDialogs dialogs = EveryModalDialog(program);
        // The primary screen is taken as the one both the window and the dialogs appear on.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Qt allows for a title bar and a border it cannot see yet: "centred" is within that.
        const auto near = [](int a, int b) { return std::abs(a - b) <= 50; };
        // Opens each dialog in turn and checks that its top-left corner, where the title bar
        // starts, is on the screen, then runs the case's own check.
        const auto openEach = [&](const char *where, const std::function<void(QWidget &)> &check) {
            for (const auto &entry : dialogs) {
                const char *name = entry.first;
                bool checked = false;
                WhenModal([&](QWidget &dialog) {
                    QCOMPARE(dialog.objectName(), QString::fromLatin1(name));
                    const QRect frame = dialog.frameGeometry();
                    QVERIFY2(screen.contains(frame.topLeft()), qPrintable(QStringLiteral("%1 %2").arg(name, where)));
                    check(dialog);
                    checked = true;
                    dialog.close();
                });
                entry.second();
                QVERIFY2(checked, name);
            }
        };
        // Before the main window is shown: in the middle of the screen.
        openEach("before the window", [&](QWidget &dialog) {
            // Centred means within 50 pixels of the screen's centre on each axis.
            const QPoint centre = dialog.frameGeometry().center();
            QVERIFY2(near(centre.x(), screen.center().x()) && near(centre.y(), screen.center().y()),
                     qPrintable(dialog.objectName()));
        });
        // Over a main window in the screen's top left corner: over it, title bar on the screen.
        QWidget &window = program.Window();
        // The window is moved to the screen's top-left corner before it is shown, and the test
        // waits up to 30 seconds for it to appear.
        window.move(screen.topLeft());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        openEach("over the window", [&](QWidget &dialog) {
            // The dialog's frame must overlap the main window's frame.
            QVERIFY2(dialog.frameGeometry().intersects(window.frameGeometry()), qPrintable(dialog.objectName()));
        });
    }

    // Every dialog, and the progress window before and with its details: each control shown
    // has a letter of its own.
    void everyDialogGivesEachControlALetterOfItsOwn() {
        // Walks every modal dialog, then the progress window with and without its details; each
        // walk adds to LetterCheck, and Failures lists what it found.
        ProgramUnderTest program;
        program.Window().show();
        // A week is set so the rollover dialog opens with its fields filled.
        program.Forms->WeekRolloverForm->GpsWeek = 1835;
        for (const auto &[name, open] : EveryModalDialog(program)) {
            LetterCheck letters;
            bool walked = false;
            // The name is captured by copy because a structured binding cannot be captured by a
            // lambda before C++20.
            WhenModal([&, name = name](QWidget &dialog) {
                // Pending layout requests are processed first, so the walk sees controls at their
                // final geometry and visibility.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                letters.Walk(dialog, QString::fromLatin1(name));
                walked = true;
                dialog.close();
            });
            open();
            QVERIFY2(walked, name);
            const QStringList failures = letters.Failures();
            QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
        }
        TProgressForm &form = *program.Forms->ProgressForm;
        form.FormShow();
        program.Views->RefreshAll();
        QWidget &window = program.Views->ProgressWindow();
        LetterCheck letters;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        letters.Walk(window, QStringLiteral("progress"));
        // More shows the details, and the second walk covers the controls that became visible.
        QTest::mouseClick(In<QPushButton>(window, "ShowStatsBtn"), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        letters.Walk(window, QStringLiteral("progress with its details"));
        const QStringList failures = letters.Failures();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    }

    // Checks the progress window's texts, the parts hidden at first, the More button, and that
    // closing it only hides it.
    void progressWindowTexts() {
        ProgramUnderTest program;
        TProgressForm &form = *program.Forms->ProgressForm;
        form.FormShow();
        program.Views->RefreshAll();
        QWidget &window = program.Views->ProgressWindow();
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowTitle(), QStringLiteral("Conversion Progress"));
        QCOMPARE(Text(window, "ProgressBarLabel"), QStringLiteral("% Complete"));
        QCOMPARE(Text(window, "Label4"), QStringLiteral("Logs &Read:"));
        QCOMPARE(Text(window, "Label5"), QStringLiteral("Logs &Written:"));
        // The ephemeris edit and its label are hidden.
        QVERIFY(In(window, "EphemEdit")->isHidden() && In(window, "EphemLabel")->isHidden());
        QCOMPARE(In<QPushButton>(window, "CancelBtn")->text(), QStringLiteral("&Cancel"));
        QCOMPARE(In<QPushButton>(window, "OKBtn")->text(), QStringLiteral("&OK"));
        QCOMPARE(In<QPushButton>(window, "ShowStatsBtn")->text(), QStringLiteral("&More >>"));
        QCOMPARE(In<QPushButton>(window, "SaveAsButton")->text(), QStringLiteral("&Save As..."));
        // The details stay hidden until More is pressed.
        QVERIFY(In(window, "Details")->isHidden());
        QStringList labels;
        for (QLabel *label : window.findChildren<QLabel *>()) labels << label->text();
        for (const char *text : {"So&urce File:", "&Destination File:", "&ASCII", "&Binary", "R&inex",
                                 "Unknown Lo&gs:", "CRC &Errors:", "Unknown B&ytes:", "Log Summary"})
            QVERIFY2(labels.contains(QString::fromLatin1(text)), text);
        QTest::mouseClick(In<QPushButton>(window, "ShowStatsBtn"), Qt::LeftButton);
        QVERIFY(!In(window, "Details")->isHidden());
        // Closing it from its title bar hides it and leaves the run alone.
        window.close();
        // Closing from the title bar leaves the form's Visible flag false.
        QVERIFY(!form.Visible);
    }
};

}  // namespace melvane::test

// QTEST_MAIN supplies main for this test class; the moc output is included because the Q_OBJECT
// class is declared in this source file.
QTEST_MAIN(melvane::test::DialogsTest)
#include "DialogsTest.moc"
