/*
 * Tests the time-window dialog TTimeForm from the outside. It covers converting a GPS week and
 * milliseconds into calendar seconds, the filter that decides which messages fall inside the
 * window, the dialog's controls and handlers, and the scan that finds a source's first and last
 * time stamps. Each test sets public fields and controls directly, calls a handler, then reads
 * fields and control texts back. Debug lines and message boxes are caught through hooks that the
 * capture classes install for the life of one test. The scan runs against FakeScanHost, which
 * plays both the source and the framer by handing the form the messages placed at byte offsets
 * inside each block it pretends to read.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "app/time.h"
#include "common/scaf/Scaf.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"

namespace melvane {
namespace {

// Seconds in a GPS week, 604800 by the last-millisecond case below; times are written as week *
// Week + seconds, so week 1835 starts at 1835 * 604800 = 1109808000 GPS seconds.
constexpr std::int64_t Week = SecondsPerWeek;

// Builds a message stamped with a week and milliseconds of week; plain-record cases keep the
// default status 180, while every case named for satellite time passes 200.
MessageTime At(std::int64_t week, std::int64_t milliseconds, std::uint32_t status = 180) {
    return MessageTime{week, milliseconds, status};
}

// Collects the debugger lines for the duration of a test.
class DebugCapture {
public:
    // Routes each debug line into Lines; the hook captures this, so the destructor clears it
    // before the object goes and no later line reaches a dead capture.
    DebugCapture() {
        SetDebugOutputHook([this](const std::string &line) { Lines.push_back(line); });
    }
    ~DebugCapture() { SetDebugOutputHook({}); }
    // Compares whole lines, so a message checked here must match exactly, never just as a prefix.
    bool Contains(const std::string &line) const {
        for (const auto &l : Lines)
            if (l == line) return true;
        return false;
    }
    std::vector<std::string> Lines;
};

class MessageBoxCapture {
public:
    // Texts and Icons grow in step, so Texts[i] and Icons[i] belong to the same box; the caption
    // argument is ignored.
    MessageBoxCapture() {
        SetMessageBoxHandler([this](const std::string &text, const std::string &, MessageIcon icon) {
            Texts.push_back(text);
            Icons.push_back(icon);
        });
    }
    ~MessageBoxCapture() { SetMessageBoxHandler({}); }
    std::vector<std::string> Texts;
    std::vector<MessageIcon> Icons;
};

// ------------------------------------------------------------ GPS time

TEST(TimeFormGpsTime, ConvertsGpsWeekAndMillisecondsToCalendarSeconds) {
    TTimeForm form;
    struct Case {
        std::int64_t week, milliseconds, unixSeconds;
        const char *what;
    } cases[] = {
        {0, 0, 315964800, "GPS epoch 1980-01-06"},
        {0, 999, 315964800, "milliseconds truncate to whole seconds"},
        {1835, 86400000, 1425859200, "week 1835 plus one day is 2015-03-09"},
        {1024, 0, 935280000, "first rollover 1999-08-22"},
        {2048, 0, 1554595200, "second rollover 2019-04-07"},
        {1835, 604799999, 315964800 + 1835 * Week + 604799, "last millisecond of a week"},
        // A week the receiver's 32-bit field can hold must not overflow.
        {4000000, 0, 315964800 + 4000000LL * Week, "far week in 64 bits"},
    };
    // Each case is checked twice, directly and through MessageUnixTime on a record built by At, so
    // both routes must agree: week 1835 plus 86400000 ms gives 315964800 + 1109808000 + 86400 =
    // 1425859200.
    for (const auto &c : cases) {
        EXPECT_EQ(form.GPSToUnixTime(c.week, c.milliseconds), c.unixSeconds) << c.what;
        EXPECT_EQ(form.MessageUnixTime(At(c.week, c.milliseconds)), c.unixSeconds) << c.what;
    }
}

TEST(TimeFormGpsTime, MessageUnixTimeReadsAnyRecordWithTimeFields) {
    // Fields named as MessageUnixTime reads them but declared as 32-bit unsigned, so the call must
    // accept this record type and not only MessageTime.
    struct Record {
        std::uint32_t Week;
        std::uint32_t Milliseconds;
        std::uint32_t TimeStatus;
    } record{1835, 86400000, 180};
    TTimeForm form;
    EXPECT_EQ(form.MessageUnixTime(record), 1425859200);
}

TEST(TimeFormGpsTime, AdjustWeekAddsOnlyANonNegativeOffset) {
    TTimeForm form;
    // WeekOffset starts at -1, which AdjustWeek treats as no offset; an offset of 0 adds nothing
    // either.
    EXPECT_EQ(form.WeekOffset, -1);
    EXPECT_EQ(form.AdjustWeek(2048), 2048);
    form.WeekOffset = 0;
    EXPECT_EQ(form.AdjustWeek(2048), 2048);
    // With 1024 set, week 811 becomes 1835, and GPSToUnixTime applies the same adjustment: 811 +
    // 1024 weeks plus one day gives 1425859200.
    form.WeekOffset = 1024;
    EXPECT_EQ(form.AdjustWeek(811), 1835);
    EXPECT_EQ(form.GPSToUnixTime(811, 86400000), 1425859200);
}

TEST(TimeFormGpsTime, FirstTimeStampYearIsTwoDigits) {
    TTimeForm form;
    struct Case {
        std::int64_t gpsSeconds;
        int year;
    } cases[] = {
        {0, 80},                       // 1980
        {1835 * Week, 15},             // 2015
        {1024 * Week, 99},             // 1999-08-22
        {1042 * Week, 99},             // 1999-12-26
        {1043 * Week, 0},              // 2000-01-02
        {2048 * Week, 19},             // 2019
        {1425859200 - 315964800, 15},  // 2015-03-09 00:00:00
    };
    // FirstTimeStamp is in GPS seconds and the year comes from its calendar date: week 1042 starts
    // on 1999-12-26 and still gives 99, while week 1043 starts on 2000-01-02 and gives 0, not 100.
    for (const auto &c : cases) {
        form.FirstTimeStamp = c.gpsSeconds;
        EXPECT_EQ(form.GetFirstTimeStampYear(), c.year) << c.gpsSeconds;
    }
}

TEST(TimeFormGpsTime, WeekRolloverCountIsStoredAndStartsAtZero) {
    TTimeForm form;
    // The rollover count is plain stored state that nothing here derives from the weeks converted;
    // WeeksPerRollover is fixed at 1024.
    EXPECT_EQ(form.GetWeekRolloverCount(), 0u);
    form.SetWeekRolloverCount(2);
    EXPECT_EQ(form.GetWeekRolloverCount(), 2u);
    EXPECT_EQ(WeeksPerRollover, 1024);
}

// ------------------------------------------------------------ time filter

struct FilterCase {
    // Expected BinaryTimeIsOK result (passes) for one message under one SatelliteTimeRadio item
    // (satelliteOption) and one widening in seconds (satelliteOffset).
    const char *what;
    int satelliteOption;
    std::int64_t satelliteOffset;
    MessageTime message;
    bool passes;
};

TEST(TimeFormFilter, WindowIsInclusiveAndSatelliteTimeFollowsTheOption) {
    constexpr std::int64_t week = 1835;
    // Window from second 1000 to second 2000 of week 1835, in GPS seconds; message milliseconds
    // truncate to whole seconds before the compare, so 2000999 ms still counts as second 2000.
    const std::int64_t start = week * Week + 1000;
    const std::int64_t stop = week * Week + 2000;
    const auto ms = [](std::int64_t secondsOfWeek) { return secondsOfWeek * 1000; };
    // For status-200 messages, option 0 refuses even inside the window, option 1 passes them
    // wherever they are, and option 2 widens the window by the offset on each side, so with 10
    // seconds 990 and 2010 pass but 989 and 2011 do not. Plain records keep the exact window under
    // every option.
    const FilterCase cases[] = {
        {"at start", 0, 0, At(week, ms(1000)), true},
        {"at stop", 0, 0, At(week, ms(2000)), true},
        {"stop plus 999 ms truncates to stop", 0, 0, At(week, ms(2000) + 999), true},
        {"one second before start", 0, 0, At(week, ms(999)), false},
        {"one second after stop", 0, 0, At(week, ms(2001)), false},
        {"week 0 never passes", 1, 0, At(0, ms(1500)), false},
        {"satellite time inside, option 0", 0, 0, At(week, ms(1500), 200), false},
        {"satellite time inside, option 1", 1, 0, At(week, ms(1500), 200), true},
        {"satellite time outside, option 1", 1, 0, At(week, ms(99999), 200), true},
        {"satellite time inside, option 2", 2, 10, At(week, ms(1500), 200), true},
        {"satellite time within the offset before", 2, 10, At(week, ms(990), 200), true},
        {"satellite time within the offset after", 2, 10, At(week, ms(2010), 200), true},
        {"satellite time beyond the offset before", 2, 10, At(week, ms(989), 200), false},
        {"satellite time beyond the offset after", 2, 10, At(week, ms(2011), 200), false},
        {"plain record outside, option 2", 2, 10, At(week, ms(2005)), false},
        {"plain record outside, option 1", 1, 0, At(week, ms(2005)), false},
    };
    for (const auto &c : cases) {
        // A fresh form per case, so no rate, window or current time carries from one case into the
        // next.
        TTimeForm form;
        form.StartTime = start;
        form.StopTime = stop;
        form.SatelliteTimeRadio.ItemIndex = c.satelliteOption;
        form.SatelliteTimeOffset = c.satelliteOffset;
        EXPECT_EQ(form.BinaryTimeIsOK(c.message), c.passes) << c.what;
        // The message's week and milliseconds are recorded whether it passes or is refused.
        EXPECT_EQ(form.CurrentWeek, c.message.Week) << c.what;
        EXPECT_EQ(form.CurrentMilliseconds, c.message.Milliseconds) << c.what;
    }
}

TEST(TimeFormFilter, WeekZeroIsReportedToTheDebugger) {
    DebugCapture debug;
    TTimeForm form;
    // The stop is pushed far out so that only the week-zero rule can refuse the message.
    form.StopTime = 1 << 30;
    EXPECT_FALSE(form.BinaryTimeIsOK(At(0, 0)));
    EXPECT_TRUE(debug.Contains("<TTimeForm::BinaryTimeIsOK> Week number is 0"));
}

TEST(TimeFormFilter, RateTestKeepsWholeMultiplesOfTheRate) {
    DebugCapture debug;
    TTimeForm form;
    form.StartTime = 0;
    form.StopTime = 4000 * Week;
    // RateCBoxClick copies the box's state into RateCheck, which the filter reads, and enables the
    // rate edit.
    form.RateCBox.Checked = true;
    form.RateCBoxClick();
    EXPECT_TRUE(form.RateCheck);
    EXPECT_TRUE(form.RateEdit.Enabled);

    struct Case {
        const char *rate;
        std::int64_t milliseconds;
        bool passes;
        std::int64_t rateMilliseconds;
    } cases[] = {
        {"10", 20000, true, 10000}, {"10", 20500, false, 10000}, {"10", 25000, false, 10000}, {"1", 7000, true, 1000},
        {"1", 7001, false, 1000},   {" 5x", 15000, true, 5000},  // atol reads the leading digits
        {"3600", 0, true, 3600000},
    };
    // The rate text is read again on each call and turned into milliseconds: with rate 10, 20000
    // ms is 2 * 10000 and passes, while 20500 and 25000 leave a remainder and are refused.
    for (const auto &c : cases) {
        form.RateEdit.Text = c.rate;
        EXPECT_EQ(form.BinaryTimeIsOK(At(1835, c.milliseconds)), c.passes) << c.rate << " " << c.milliseconds;
        EXPECT_EQ(form.RateMilliseconds, c.rateMilliseconds);
    }
    EXPECT_TRUE(debug.Contains("<TTimeForm::BinaryTimeIsOK> Time not correct interval"));
}

TEST(TimeFormFilter, RateBelowOneSecondNeverReachesTheModulo) {
    TTimeForm form;
    form.StopTime = 4000 * Week;
    form.RateCBox.Checked = true;
    form.RateCBoxClick();
    // A rate that reads below 1 (zero, empty text, letters, a negative number) skips the multiple
    // test and lets the message through, so no division by zero or a negative period is reached.
    for (const char *rate : {"0", "", "abc", "-5"}) {
        form.RateEdit.Text = rate;
        EXPECT_TRUE(form.BinaryTimeIsOK(At(1835, 1234))) << "rate '" << rate << "'";
    }
    form.RateEdit.Text = "99999999999999999999999";  // saturates instead of overflowing
    // Even the saturated rate refuses a message at 1000 ms.
    EXPECT_FALSE(form.BinaryTimeIsOK(At(1835, 1000)));
}

TEST(TimeFormFilter, RateCheckOffIgnoresTheRate) {
    TTimeForm form;
    form.StopTime = 4000 * Week;
    form.RateEdit.Text = "10";
    // RateCheck starts off, so the rate of 10 in the edit is ignored and 20500 ms passes;
    // unchecking afterwards also disables the edit and its units label.
    EXPECT_TRUE(form.BinaryTimeIsOK(At(1835, 20500)));
    form.RateCBox.Checked = false;
    form.RateCBoxClick();
    EXPECT_FALSE(form.RateEdit.Enabled);
    EXPECT_FALSE(form.RateUnitsLbl.Enabled);
    EXPECT_TRUE(form.BinaryTimeIsOK(At(1835, 20500)));
    EXPECT_TRUE(form.AsciiTimeIsOK());
}

TEST(TimeFormFilter, EditTextToIntReadsLikeAtol) {
    // Leading whitespace is skipped, one sign is taken and reading stops at the first non-digit,
    // so ' - 3', with a space after the sign, reads 0; a value past the 64-bit range saturates to
    // INT64_MAX.
    const std::map<std::string, std::int64_t> cases{
        {"10", 10}, {"  42", 42}, {"-7", -7},  {"+8", 8},      {"12abc", 12},
        {"abc", 0}, {"", 0},      {" - 3", 0}, {"\t\n15", 15}, {"99999999999999999999", INT64_MAX},
    };
    for (const auto &[text, value] : cases) EXPECT_EQ(EditTextToInt(text), value) << "'" << text << "'";
}

// ------------------------------------------------------------ dialog

TEST(TimeFormDialog, StartsWithTheFormsDefaults) {
    // Defaults a freshly built form must hold before any handler runs; the satellite offset edit
    // stays disabled until option 2 is chosen.
    TTimeForm form;
    EXPECT_EQ(form.Caption, "Set Time Window");
    EXPECT_EQ(form.DisplayTimeRadio.ItemIndex, 0);
    EXPECT_EQ(form.DisplayTimeRadio.Items, (std::vector<std::string>{"&Local", "&UTC", "&GPS"}));
    EXPECT_EQ(form.ScrollByCombo.Text, "10");
    EXPECT_EQ(form.RateEdit.Text, "10");
    EXPECT_FALSE(form.RateEdit.Enabled);
    EXPECT_EQ(form.eGPSTimeOffset.Text, "3600");
    EXPECT_FALSE(form.eGPSTimeOffset.Enabled);
    EXPECT_EQ(form.SatelliteTimeRadio.ItemIndex, 0);
    EXPECT_EQ(form.SatelliteTimeRadio.Items.size(), 3u);
    EXPECT_FALSE(form.HelpBtn.Enabled);
    EXPECT_FALSE(form.StartTimeEdit.Enabled);
    EXPECT_FALSE(form.ScanMode);
    EXPECT_EQ(form.WeekOffset, -1);
}

TEST(TimeFormDialog, DataSpanIsShownInDaysHoursMinutesSeconds) {
    DebugCapture debug;
    TTimeForm form;
    struct Case {
        std::int64_t span;
        const char *text;
    } cases[] = {
        {90061, " 1 : 1 : 1 : 1"},    {0, " 0 : 0 : 0 : 0"},       {5405, " 0 : 1 : 30 : 5"},
        {86399, " 0 : 23 : 59 : 59"}, {864000, " 10 : 0 : 0 : 0"},
    };
    // The span is StopTime - StartTime, shown as days : hours : minutes : seconds with a leading
    // space: 90061 = 86400 + 3600 + 60 + 1 gives ' 1 : 1 : 1 : 1', and 5405 = 3600 + 1800 + 5
    // gives ' 0 : 1 : 30 : 5'.
    for (const auto &c : cases) {
        form.StartTime = 1000;
        form.StopTime = 1000 + c.span;
        form.UpDateDataSpan();
        EXPECT_EQ(form.DataSpan, c.span);
        EXPECT_EQ(form.SamplePeriodEdit.Text, c.text);
    }
    // A negative span leaves the text alone.
    form.StartTime = 2000;
    form.StopTime = 1000;
    form.UpDateDataSpan();
    EXPECT_EQ(form.SamplePeriodEdit.Text, " 10 : 0 : 0 : 0");
    // The refused span is still reported on the debug output.
    EXPECT_TRUE(debug.Contains("<TTimeForm::UpDateDataSpan> Start and Stop Filter times are incorrect"));
}

TEST(TimeFormDialog, DisplayShowsUtcAndGpsForms) {
    TTimeForm form;
    // Option 1 shows the UTC calendar in asctime's layout with a space-padded day; option 2 shows
    // week and second of week, 86400 + 3723 = 90123 for the stop.
    form.StartTime = 1835 * Week + 86400;        // 2015-03-09 00:00:00
    form.StopTime = 1835 * Week + 86400 + 3723;  // 01:02:03
    form.DisplayTimeRadio.ItemIndex = 1;
    form.DisplayTimeRadioClick();
    EXPECT_EQ(form.StartTimeEdit.Text, "Mon Mar  9 00:00:00 2015");
    EXPECT_EQ(form.StopTimeEdit.Text, "Mon Mar  9 01:02:03 2015");
    form.DisplayTimeRadio.ItemIndex = 2;
    form.DisplayTimeRadioClick();
    EXPECT_EQ(form.StartTimeEdit.Text, "Week: 1835, Second: 86400");
    EXPECT_EQ(form.StopTimeEdit.Text, "Week: 1835, Second: 90123");
}

TEST(TimeFormDialog, LocalDisplayFollowsTheTimeZone) {
    // Saved as a copy, because setenv may replace the string getenv returned.
    const char *previous = std::getenv("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("TZ", "XYZ-2", 1);  // two hours east of UTC, no daylight saving
    tzset();
    TTimeForm form;
    form.StartTime = 1835 * Week + 86400;
    // 23 hours after 2015-03-09 00:00 UTC is 23:00 UTC, which is 01:00 on the 10th at UTC+2, so
    // the local display crosses midnight.
    form.StopTime = form.StartTime + 23 * 3600;
    form.DisplayTimeRadio.ItemIndex = 0;
    form.DisplayTimeRadioClick();
    EXPECT_EQ(form.StartTimeEdit.Text, "Mon Mar  9 02:00:00 2015");
    EXPECT_EQ(form.StopTimeEdit.Text, "Tue Mar 10 01:00:00 2015");
    // The checks above are EXPECTs, not ASSERTs, so a failure still reaches this restore and later
    // tests see the original zone.
    if (previous != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(TimeFormDialog, InitTimeWindowStartsFromTheWholeFile) {
    // InitTimeWindow drops the earlier window of 1 to 2 and spans the whole file: sliders run from
    // FirstTimeStamp to LastTimeStamp, their large step comes from ScrollByCombo's text, and 7200
    // seconds show as two hours.
    TTimeForm form;
    form.FirstTimeStamp = 1835 * Week;
    form.LastTimeStamp = 1835 * Week + 7200;
    form.ScrollByCombo.Text = "100";
    form.StartTime = 1;
    form.StopTime = 2;
    form.DisplayTimeRadio.ItemIndex = 2;
    form.InitTimeWindow();
    EXPECT_EQ(form.StartTime, form.FirstTimeStamp);
    EXPECT_EQ(form.StopTime, form.LastTimeStamp);
    EXPECT_EQ(form.SamplePeriodEdit.Text, " 0 : 2 : 0 : 0");
    EXPECT_EQ(form.StartTimeEdit.Text, "Week: 1835, Second: 0");
    EXPECT_EQ(form.StartTimeSlider.Min, form.FirstTimeStamp);
    EXPECT_EQ(form.StartTimeSlider.Max, form.LastTimeStamp);
    EXPECT_EQ(form.StopTimeSlider.Position, form.LastTimeStamp);
    EXPECT_EQ(form.StartTimeSlider.Position, form.FirstTimeStamp);
    EXPECT_EQ(form.StartTimeSlider.LargeChange, 100);
    EXPECT_EQ(form.StopTimeSlider.LargeChange, 100);
}

TEST(TimeFormDialog, SlidersCannotCrossAndCancelKeepsTheMove) {
    TTimeForm form;
    form.FirstTimeStamp = 1000;
    form.LastTimeStamp = 5000;
    form.InitTimeWindow();

    // Window from 1000 to 5000; moving the start to 2000 updates the span at once to 5000 - 2000 =
    // 3000.
    form.StartTimeSliderScroll(2000);
    EXPECT_EQ(form.StartTime, 2000);
    EXPECT_EQ(form.DataSpan, 3000);
    form.StopTimeSliderScroll(1500);  // below the start: raised to it
    EXPECT_EQ(form.StopTime, 2000);
    form.StopTimeSliderScroll(4000);
    form.StartTimeSliderScroll(4500);  // beyond the stop: pulled back
    EXPECT_EQ(form.StartTime, 4000);
    // The start was clamped to the stop at 4000, so the span is 0.
    EXPECT_EQ(form.DataSpan, 0);
    EXPECT_EQ(form.SamplePeriodEdit.Text, " 0 : 0 : 0 : 0");

    // Cancel returns true and does not roll the window back.
    EXPECT_TRUE(form.CancelBtnClick());
    EXPECT_EQ(form.StartTime, 4000);  // the moved window stays for the next conversion
    form.InitTimeWindow();            // opening the dialog again shows the whole file
    EXPECT_EQ(form.StartTime, 1000);
    EXPECT_EQ(form.StopTime, 5000);
}

TEST(TimeFormDialog, ReversedTimeStampsNeverMakeASliderMinimumExceedItsMaximum) {
    // First stamp after the last: InitTimeWindow must still keep each slider's minimum at or below
    // its maximum.
    TTimeForm form;
    form.FirstTimeStamp = 5000;
    form.LastTimeStamp = 1000;
    form.InitTimeWindow();
    EXPECT_LE(form.StartTimeSlider.Min, form.StartTimeSlider.Max);
    EXPECT_LE(form.StopTimeSlider.Min, form.StopTimeSlider.Max);
}

TEST(TimeFormDialog, CheckBoxesAndOptionsEnableTheirEdits) {
    TTimeForm form;
    form.cbUTCOffset.Checked = true;
    form.cbUTCOffsetClick();
    EXPECT_TRUE(form.edUTCOffset.Enabled);
    EXPECT_TRUE(form.laUTCOffsetSec.Enabled);
    // The sequence returns to item 1 after 2, showing the offset edit is disabled again rather
    // than only enabled once.
    for (int item : {0, 1, 2, 1}) {
        form.SatelliteTimeRadio.ItemIndex = item;
        form.SatelliteTimeRadioClick();
        EXPECT_EQ(form.eGPSTimeOffset.Enabled, item == 2);
    }
}

// ------------------------------------------------------------ host fake

// A source of the given size holding messages and "$" sentences at byte offsets; the
// "framing component" hands each one in the block just read to the time window.
class FakeScanHost : public TimeFormHost {
public:
    using Entry = std::variant<MessageTime, std::monostate>;  // monostate: a "$" sentence

    // Registers with the form on construction and unregisters in the destructor; declared after
    // the form in each test, it is destroyed first, so the form never holds a pointer to a
    // destroyed host.
    FakeScanHost(TTimeForm &form, std::int64_t size) : Form(form), Size(size) { Form.SetHost(this); }
    ~FakeScanHost() override { Form.SetHost(nullptr); }

    // Entries are keyed by byte offset in a multimap, so they are delivered in offset order and
    // two may share an offset.
    void AddMessage(std::int64_t offset, MessageTime time) { Entries.emplace(offset, time); }
    void AddSentence(std::int64_t offset) { Entries.emplace(offset, std::monostate{}); }

    bool SourceIsOpen() const override { return Open; }
    std::int64_t SourceSize() override { return Size; }
    // Each seek is logged so tests can check where the search for the last stamp began.
    void SeekSource(std::int64_t offset) override {
        Position = offset;
        Seeks.push_back(offset);
    }
    // Fills nothing: it advances Position by what is left of Size, at most the size asked, and
    // remembers where this block began for ParseBlock. A failing read sets errno to EIO and
    // returns -1.
    std::int64_t ReadSource(std::uint8_t *, std::size_t size) override {
        ++Reads;
        if (FailReads) {
            errno = EIO;
            return -1;
        }
        const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(size), Size - Position);
        BlockStart = Position;
        Position += count;
        return count;
    }
    void ResetParser() override { ++Resets; }
    void FlushParser() override { ++Flushes; }
    // Delivers entries with offsets in [BlockStart, BlockStart + length) of the block just read: a
    // message through ParseBinaryTimeStamp, a sentence through NoteGPSData. Once the form sets
    // Stop the rest of the block is dropped, nothing is delivered while ScanMode is off, and
    // Delivered counts what got through.
    void ParseBlock(const std::uint8_t *, std::size_t length) override {
        const auto end = BlockStart + static_cast<std::int64_t>(length);
        for (auto it = Entries.lower_bound(BlockStart); it != Entries.end() && it->first < end; ++it) {
            if (Stop) break;
            if (!Form.ScanMode) continue;
            if (std::holds_alternative<MessageTime>(it->second))
                Form.ParseBinaryTimeStamp(std::get<MessageTime>(it->second));
            else
                Form.NoteGPSData();
            ++Delivered;
        }
    }
    void SetStopParsing(bool stop) override { Stop = stop; }
    // The scan is told to stop once this many blocks were read (-1: never).
    bool ScanGoesOn() override { return GoOnFor < 0 || Reads < GoOnFor; }
    // The two offset setters are recorded for the OK tests; GloUtcOffset answers with UtcOffset,
    // 18 unless a test changes it.
    void SetGloUtcOffsetByUser(double seconds) override { ByUser.push_back(seconds); }
    void SetGloUtcOffsetByDate(std::int64_t week, std::int64_t seconds) override { ByDate.emplace_back(week, seconds); }
    double GloUtcOffset() const override { return UtcOffset; }

    TTimeForm &Form;
    std::int64_t Size;
    bool Open = true;
    bool FailReads = false;
    bool Stop = false;
    int GoOnFor = -1;
    std::int64_t Position = 0;
    std::int64_t BlockStart = 0;
    int Reads = 0;
    int Resets = 0;
    int Flushes = 0;
    int Delivered = 0;
    std::vector<std::int64_t> Seeks;
    std::multimap<std::int64_t, Entry> Entries;
    std::vector<double> ByUser;
    std::vector<std::pair<std::int64_t, std::int64_t>> ByDate;
    double UtcOffset = 18;
};

// GPS seconds as the form keeps its stamps, milliseconds truncated: week 1835 and 2000 ms give
// 1109808000 + 2.
std::int64_t Gps(std::int64_t week, std::int64_t milliseconds) { return week * Week + milliseconds / 1000; }

TEST(TimeFormScan, SkipsWeekZeroAndSatelliteTimeAtTheStart) {
    TTimeForm form;
    FakeScanHost host(form, 5000);
    host.AddMessage(10, At(0, 5000));
    host.AddMessage(100, At(1835, 1000, 200));
    host.AddMessage(200, At(1835, 2000));
    host.AddMessage(300, At(1835, 3000));
    host.AddMessage(4000, At(1835, 9000));
    host.AddMessage(4500, At(1835, 9500, 200));  // satellite time: not the last stamp

    // The first stamp skips the week-0 message and the status-200 one and lands on 2000 ms; the
    // last skips the trailing status-200 message and takes 9000 ms.
    EXPECT_TRUE(form.FindFileTimeStamps());
    EXPECT_TRUE(form.GPSDataFound);
    EXPECT_TRUE(form.TimeStampsFound);
    EXPECT_FALSE(form.ScanMode);
    EXPECT_EQ(form.FirstTimeStamp, Gps(1835, 2000));
    EXPECT_EQ(form.LastTimeStamp, Gps(1835, 9000));
    // A small file is searched for its last stamp from offset 0.
    ASSERT_FALSE(host.Seeks.empty());
    EXPECT_EQ(host.Seeks.front(), 0);
    EXPECT_FALSE(host.Stop);
}

TEST(TimeFormScan, FirstSearchStopsInsideItsBlock) {
    TTimeForm form;
    FakeScanHost host(form, 20000);
    host.AddMessage(100, At(1835, 1000));
    host.AddMessage(200, At(1835, 2000));
    host.AddMessage(19000, At(1835, 8000));
    form.ScanMode = true;
    // Calls the first search directly with the state FindFileTimeStamps would set: scan mode on
    // and the first stamp sought.
    form.SearchingFirst = true;
    form.SearchForTimeStamp();
    EXPECT_EQ(form.FirstTimeStamp, Gps(1835, 1000));
    EXPECT_EQ(host.Delivered, 1);  // the rest of the block was dropped
    // One read only: the stamp ends the search before another block is asked for.
    EXPECT_EQ(host.Reads, 1);
}

TEST(TimeFormScan, LastStampIsTheSourcesLastUsableOne) {
    TTimeForm form;
    // Smaller than the first window at the end: the search for the last stamp reads the
    // whole source from its start, and every usable stamp after the first block counts.
    FakeScanHost host(form, 20000);
    host.AddMessage(100, At(1835, 1000));
    host.AddMessage(5000, At(1835, 5000));
    host.AddMessage(15000, At(1835, 7000));
    host.AddMessage(19000, At(1835, 9000, 200));  // satellite time: no time stamp
    EXPECT_TRUE(form.FindFileTimeStamps());
    EXPECT_EQ(host.Seeks, (std::vector<std::int64_t>{0}));
    // 7000 ms, not 9000: the source's last message is satellite time and gives no stamp.
    EXPECT_EQ(form.LastTimeStamp, Gps(1835, 7000));
    // The source's last message, usable or not, is what the validation dates the data by.
    EXPECT_EQ(form.CurrentWeek, 1835);
    EXPECT_EQ(form.CurrentMilliseconds, 9000);
}

TEST(TimeFormScan, LargeSourceIsReadOnlyAtItsEndForTheLastStamp) {
    TTimeForm form;
    constexpr std::int64_t size = 200'000'000;
    FakeScanHost host(form, size);
    host.AddMessage(50, At(1835, 1000));
    // The first window for the last stamp starts LastStampWindow bytes before the end.
    const std::int64_t start = size - LastStampWindow;
    host.AddMessage(start + 100, At(1836, 1000));
    // Several blocks further on, later in time: the last one wins, not the first block's.
    host.AddMessage(start + 15000, At(1836, 2000));
    host.AddMessage(size - 10, At(1836, 3000));
    EXPECT_TRUE(form.FindFileTimeStamps());
    EXPECT_EQ(form.LastTimeStamp, Gps(1836, 3000));
    // One seek only: the 200 MB source is not read between its first block and the end window.
    EXPECT_EQ(host.Seeks, (std::vector<std::int64_t>{start}));
    // The first block, then the window and the read that meets the end.
    EXPECT_EQ(host.Reads, 1 + (LastStampWindow + 10239) / 10240 + 1);
}

// A host that stops the scan (the window closed during it) stops it after the block just
// read, in either search: nothing more is read, flushed or sought, and nothing is found.
TEST(TimeFormScan, HostStopsTheScanAfterTheBlockJustRead) {
    constexpr std::int64_t size = 5'000'000;
    const struct {
        const char *Name;
        bool Data;    // a first stamp at the start, a last one at the end
        int GoOnFor;  // blocks read before the host says stop
        int Seeks;    // seeks made for the last stamp
    } cases[] = {
        {"during the first search of a source without data", false, 3, 0},
        {"at its first block", false, 1, 0},
        {"during the search for the last stamp", true, 4, 1},
    };
    // ScanGoesOn is asked after each block, so Reads equals GoOnFor. In the last case, the first
    // search ends in block one, then one seek to the end window and three reads there make four.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TTimeForm form;
        FakeScanHost host(form, size);
        if (c.Data) {
            host.AddMessage(50, At(1835, 1000));
            host.AddMessage(size - 10, At(1836, 3000));
        }
        host.GoOnFor = c.GoOnFor;
        EXPECT_FALSE(form.FindFileTimeStamps());
        EXPECT_TRUE(form.ScanStopped);
        EXPECT_EQ(host.Reads, c.GoOnFor);
        EXPECT_EQ(host.Flushes, 0);
        EXPECT_EQ(static_cast<int>(host.Seeks.size()), c.Seeks);
        EXPECT_FALSE(form.LastTimeStampFound);
        EXPECT_FALSE(form.ScanMode);
        EXPECT_EQ(form.ReadError, 0);
    }
}

TEST(TimeFormScan, WindowGrowsTowardsTheStartUntilItHoldsAStamp) {
    DebugCapture debug;
    TTimeForm form;
    constexpr std::int64_t size = 3'000'000;
    FakeScanHost host(form, size);
    host.AddMessage(50, At(1835, 1000));
    host.AddMessage(60, At(1835, 1500));
    host.AddSentence(size - 100);  // data, but no time stamp, near the end
    EXPECT_TRUE(form.FindFileTimeStamps());
    // Windows tried: LastStampWindow, then eight times it, then the whole source from 0. For 3 MB
    // the 1048576-byte second window still fits, and the sentence near the end is data without a
    // stamp, so only the third try reaches the stamps at the start.
    EXPECT_EQ(host.Seeks, (std::vector<std::int64_t>{size - LastStampWindow, size - 8 * LastStampWindow, 0}));
    EXPECT_EQ(form.LastTimeStamp, Gps(1835, 1500));
    EXPECT_TRUE(
        debug.Contains("<TTimeForm::FindFileTimeStamps> Could not find Last Timestamp in the last 131072 bytes"));
    EXPECT_TRUE(
        debug.Contains("<TTimeForm::FindFileTimeStamps> Could not find Last Timestamp in the last 1048576 bytes"));
    // Contains matches whole lines, so this checks that the failure line without a byte count was
    // never logged: the last try found its stamp.
    EXPECT_FALSE(debug.Contains("<TTimeForm::FindFileTimeStamps> Could not find Last Timestamp"));

    // A stamp inside the second window: no third attempt.
    TTimeForm second;
    FakeScanHost host2(second, size);
    host2.AddMessage(50, At(1835, 1000));
    // 500000 bytes from the end is outside a 131072-byte first window but inside the 1048576-byte
    // second one.
    host2.AddMessage(size - 500000, At(1835, 4000));
    EXPECT_TRUE(second.FindFileTimeStamps());
    EXPECT_EQ(host2.Seeks.size(), 2u);
    EXPECT_EQ(second.LastTimeStamp, Gps(1835, 4000));
}

TEST(TimeFormScan, EndOfSourceSettlesWhatTheFramerStillHolds) {
    TTimeForm form;
    FakeScanHost host(form, 5000);
    host.AddMessage(100, At(1835, 1000));
    EXPECT_TRUE(form.FindFileTimeStamps());
    // The first search stops inside its block; the search for the last stamp meets the end.
    EXPECT_EQ(host.Flushes, 1);

    TTimeForm none;
    FakeScanHost empty(none, 5000);
    // A source without entries reaches its end in the first search, flushes there once and never
    // starts the search for the last stamp.
    EXPECT_FALSE(none.FindFileTimeStamps());
    EXPECT_EQ(empty.Flushes, 1);
}

TEST(TimeFormScan, SentencesOnlyGiveDataWithoutTimeStamps) {
    DebugCapture debug;
    TTimeForm form;
    FakeScanHost host(form, 3000);
    host.AddSentence(10);
    host.AddSentence(2000);
    form.FirstTimeStamp = 77;
    EXPECT_FALSE(form.FindFileTimeStamps());
    // Sentences count as GPS data through NoteGPSData but give no stamp, so the scan fails while
    // GPSDataFound stays true.
    EXPECT_TRUE(form.GPSDataFound);
    EXPECT_FALSE(form.TimeStampsFound);
    EXPECT_EQ(form.FirstTimeStamp, 77);  // earlier values survive
    EXPECT_TRUE(debug.Contains("<TTimeForm::FindFileTimeStamps> Could not find First Timestamp"));
    EXPECT_TRUE(debug.Contains("<TTimeForm::SearchForTimeStamp> Reached End of File"));
}

TEST(TimeFormScan, EmptySourceHasNoGpsData) {
    DebugCapture debug;
    TTimeForm form;
    FakeScanHost host(form, 0);
    // Zero bytes give the form nothing to parse, so GPSDataFound stays false and scan mode ends
    // off.
    EXPECT_FALSE(form.FindFileTimeStamps());
    EXPECT_FALSE(form.GPSDataFound);
    EXPECT_FALSE(form.ScanMode);
    EXPECT_TRUE(debug.Contains("<TTimeForm::FindFileTimeStamps> Could not find GPS data"));
}

TEST(TimeFormScan, ReadErrorEndsTheSearchAndIsKept) {
    DebugCapture debug;
    TTimeForm form;
    FakeScanHost host(form, 5000);
    host.AddMessage(10, At(1835, 1000));
    host.FailReads = true;
    EXPECT_FALSE(form.FindFileTimeStamps());
    // The failing read is the only one: the search ends on it and keeps errno's EIO in ReadError.
    EXPECT_EQ(host.Reads, 1);
    EXPECT_EQ(form.ReadError, EIO);
    EXPECT_TRUE(debug.Contains("<TTimeForm::SearchForTimeStamp> Error reading file"));

    // The next scan starts without it.
    host.FailReads = false;
    EXPECT_TRUE(form.FindFileTimeStamps());
    EXPECT_EQ(form.ReadError, 0);
}

TEST(TimeFormScan, ClosedSourceIsABrokenInvariant) {
    TTimeForm form;
    FakeScanHost host(form, 100);
    host.Open = false;
    // Scanning a source the host reports closed throws ScafException instead of returning false.
    EXPECT_THROW(form.FindFileTimeStamps(), ScafException);
}

// ------------------------------------------------------------ OK and show

TEST(TimeFormDialog, OkRefusesBadRateAndOffsetAndAppliesTheRest) {
    TTimeForm form;
    FakeScanHost host(form, 0);
    MessageBoxCapture boxes;

    form.RateCBox.Checked = true;
    form.RateEdit.Text = "0";
    // With the rate box checked, a rate under 1 is refused with an error box and OK returns false.
    EXPECT_FALSE(form.OKBtnClick());
    form.RateEdit.Text = "5";
    form.SatelliteTimeRadio.ItemIndex = 2;
    form.eGPSTimeOffset.Text = "-1";
    EXPECT_FALSE(form.OKBtnClick());
    ASSERT_EQ(boxes.Texts.size(), 2u);
    EXPECT_EQ(boxes.Texts[0], "A sample rate of less than 1 is not supported.  Please enter a new value.");
    EXPECT_EQ(boxes.Texts[1], "An offset must be greater or equals 0");
    EXPECT_EQ(boxes.Icons[0], MessageIcon::Error);
    EXPECT_EQ(form.SatelliteTimeOffset, 0);  // nothing applied
    EXPECT_TRUE(host.ByDate.empty());

    form.eGPSTimeOffset.Text = "120";
    form.StartTime = 1835 * Week + 86400;
    // Once both values are valid, OK applies the satellite offset and passes the start's week and
    // second of week to the host: 1835 * 604800 + 86400 gives (1835, 86400).
    EXPECT_TRUE(form.OKBtnClick());
    EXPECT_EQ(form.SatelliteTimeOffset, 120);
    ASSERT_EQ(host.ByDate.size(), 1u);
    EXPECT_EQ(host.ByDate[0], (std::pair<std::int64_t, std::int64_t>{1835, 86400}));

    form.cbUTCOffset.Checked = true;
    form.edUTCOffset.Text = " 17.5 ";
    // With the UTC box checked, the offset text is read as a floating value, its surrounding
    // spaces allowed, and handed to the host.
    EXPECT_TRUE(form.OKBtnClick());
    EXPECT_EQ(host.ByUser, (std::vector<double>{17.5}));

    form.edUTCOffset.Text = "abc";
    form.eGPSTimeOffset.Text = "60";
    // An unreadable UTC offset is refused after the satellite offset was already applied, so that
    // part stays while the host gets no new offset.
    EXPECT_FALSE(form.OKBtnClick());
    EXPECT_EQ(boxes.Texts.back(), "'abc' is not a valid floating point value");
    EXPECT_EQ(form.SatelliteTimeOffset, 60);  // set before the offset text was read
    EXPECT_EQ(host.ByUser.size(), 1u);
}

TEST(TimeFormDialog, ShowFillsTheOffsetOnlyWhenTheUserGaveNone) {
    TTimeForm form;
    FakeScanHost host(form, 0);
    host.UtcOffset = 18;
    // With the box unchecked, showing fills the edit from the host's current offset, written
    // without trailing zeros: 18 and then -3.25.
    form.FormShow();
    EXPECT_EQ(form.edUTCOffset.Text, "18");
    host.UtcOffset = -3.25;
    form.FormShow();
    EXPECT_EQ(form.edUTCOffset.Text, "-3.25");
    form.cbUTCOffset.Checked = true;
    form.edUTCOffset.Text = "7";
    // Once the box is checked, showing keeps the user's typed text.
    form.FormShow();
    EXPECT_EQ(form.edUTCOffset.Text, "7");
}

}  // namespace
}  // namespace melvane
