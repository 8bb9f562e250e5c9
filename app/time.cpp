/*
 * Implements the time-window dialog's logic: a two-phase scan that finds a source's first and last
 * usable GPS time stamps, a filter that passes or drops each decoded message by window,
 * satellite-time option and sample rate, and the helpers that show those times as text.
 * FindFileTimeStamps drives SearchForTimeStamp, which feeds blocks to the host's parser; the
 * parser's events come back through ParseBinaryTimeStamp, which records stamps into fields the
 * scan then checks. InitTimeWindow copies the scanned stamps into StartTime and StopTime, the
 * slider handlers keep them ordered and shown, and OKBtnClick validates the entries that
 * BinaryTimeIsOK later reads. Times are kept as GPS seconds and become Unix seconds only for
 * display, by adding GpsEpochUnixSeconds.
 */
#include "app/time.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>

#include "common/scaf/Scaf.h"
#include "database/MessageDef.h"
#include "platform/DebugOutput.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "names/ShownText.h"

namespace melvane {

namespace {

// Prints up to 15 significant digits and drops trailing zeros, so 18.0 shows as "18"; the 64-byte
// buffer holds any %.15g result.
std::string FloatToText(double value) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.15g", value);
    return std::string(buffer.data());
}

}  // namespace

std::int64_t EditTextToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // The test runs before the multiplication: value*10+digit exceeds the int64 maximum
        // exactly when value is above (limit-digit)/10, so a 20-digit input stops at the maximum
        // instead of overflowing, and with a minus sign it becomes minus the maximum.
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    // For example, "  -42abc" skips two blanks, takes the sign, reads 4 and 2, stops at 'a' and
    // gives -42, while "abc" gives 0.
    return negative ? -value : value;
}

std::string AscTime(std::int64_t unixSeconds, bool local) {
    static constexpr std::array<const char *, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char *, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // time_t may be narrower than 64 bits, so a value it cannot hold yields an empty string
    // instead of a wrapped time.
    if (unixSeconds < std::numeric_limits<std::time_t>::min() || unixSeconds > std::numeric_limits<std::time_t>::max())
        return {};
    const auto t = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    // The reentrant forms fill the caller's tm, so no static buffer is shared between calls; a
    // failed conversion also yields an empty string.
    if ((local ? localtime_r(&t, &parts) : gmtime_r(&t, &parts)) == nullptr) return {};
    // Guards the two table indexes used below.
    if (parts.tm_wday < 0 || parts.tm_wday > 6 || parts.tm_mon < 0 || parts.tm_mon > 11) return {};
    std::array<char, 64> buffer{};
    // %3d right-aligns the day in three columns, as asctime does; 315964800 in UTC prints "Sun Jan
    // 6 00:00:00 1980". The year is widened to long long before 1900 is added.
    std::snprintf(buffer.data(), buffer.size(), "%.3s %.3s%3d %.2d:%.2d:%.2d %lld",
                  days[static_cast<std::size_t>(parts.tm_wday)], months[static_cast<std::size_t>(parts.tm_mon)],
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<long long>(parts.tm_year) + 1900);
    return std::string(buffer.data());
}

std::string FormatDataSpan(std::int64_t seconds) {
    std::array<char, 128> buffer{};
    // Division and remainder split the span: 90061 gives " 1 : 1 : 1 : 1", being 90061/86400 = 1
    // day, 90061%86400/3600 = 1 hour, 90061%3600/60 = 1 minute and 90061%60 = 1 second.
    std::snprintf(buffer.data(), buffer.size(), " %lld : %lld : %lld : %lld", static_cast<long long>(seconds / 86400),
                  static_cast<long long>(seconds % 86400 / 3600), static_cast<long long>(seconds % 3600 / 60),
                  static_cast<long long>(seconds % 60));
    return std::string(buffer.data());
}

// Each edit tied to a check box or radio choice starts disabled, and RateCBoxClick,
// cbUTCOffsetClick and SatelliteTimeRadioClick enable it. The defaults are local display, paging
// by 10, a rate of 10 seconds, a satellite offset of 3600, and satellite-time records skipped.
TTimeForm::TTimeForm() {
    DisplayTimeRadio.Caption = "Display Time";
    DisplayTimeRadio.Items = {"&Local", "&UTC", "&GPS"};
    DisplayTimeRadio.ItemIndex = 0;
    StartTimeLabel.Caption = "Start Time:";
    StopTimeLabel.Caption = "Stop Time:";
    StartTimeEdit.Enabled = false;
    StopTimeEdit.Enabled = false;
    StartSliderLabel.Caption = "&Start:";
    StopSliderLabel.Caption = "S&top:";
    ScrollByLabel.Caption = "Scroll Page &By:";
    ScrollByUnitsLabel.Caption = "Seconds";
    ScrollByCombo.Items = {"10", "100", "1000", "10000"};
    ScrollByCombo.Text = "10";
    SamplePeriodLabel.Caption = "Sample &Period:";
    SamplePeriodUnitsLabel.Caption = "Day: Hrs : Min : Sec";
    RateCBox.Caption = "Sample &Rate:";
    RateEdit.Text = "10";
    RateEdit.Enabled = false;
    RateUnitsLbl.Caption = "Seconds";
    RateUnitsLbl.Enabled = false;
    cbUTCOffset.Caption = "UTC O&ffset:";
    edUTCOffset.Enabled = false;
    laUTCOffsetSec.Caption = "Seconds";
    laUTCOffsetSec.Enabled = false;
    SatelliteTimeRadio.Caption = "Satellite time option";
    SatelliteTimeRadio.Items = {"S&kip all records with satellite time", "&Include all records with satellite time",
                                "Include all records with satellite time in ra&nge \xC2\xB1 (seconds)"};
    SatelliteTimeRadio.ItemIndex = 0;
    eGPSTimeOffset.Text = "3600";
    eGPSTimeOffset.Enabled = false;
    OKBtn.Caption = "&OK";
    CancelBtn.Caption = "&Cancel";
    HelpBtn.Caption = "&Help";
    HelpBtn.Enabled = false;
}

// ---------------------------------------------------------------- time-stamp scan

bool TTimeForm::FindFileTimeStamps() {
    // Needs a host with the source open. The flags are reset so nothing from an earlier scan
    // carries over, and ScanMode stays set for the whole scan so parser events reach this form.
    SCAF_ASSERT(Host != nullptr && Host->SourceIsOpen());
    ScanMode = true;
    TimeStampsFound = false;
    SearchingFirst = true;
    LastTimeStampFound = false;
    GPSDataFound = false;
    EndOfFile = false;
    ReadError = 0;
    ScanStopped = false;

    // First phase: reads from the current position until ParseBinaryTimeStamp reports a usable
    // stamp or the source ends.
    SearchForTimeStamp();

    bool result = false;
    // The failures are tested in order: a stopped scan, then no time message at all, then time
    // messages whose weeks were all unusable (0 or satellite time).
    if (ScanStopped) {
        OutputDebugString("<TTimeForm::FindFileTimeStamps> Stopped");
    } else if (!GPSDataFound) {
        OutputDebugString("<TTimeForm::FindFileTimeStamps> Could not find GPS data");
    } else if (!TimeStampsFound) {
        OutputDebugString("<TTimeForm::FindFileTimeStamps> Could not find First Timestamp");
    } else {
        // Second phase: with SearchingFirst off, SearchForTimeStamp reads to the end and each
        // stamp overwrites LastTimeStamp. The stop flag that ParseBinaryTimeStamp raised on the
        // first stamp is lowered first.
        SearchingFirst = false;
        TimeStampsFound = false;
        Host->SetStopParsing(false);
        const std::int64_t size = Host->SourceSize();

        // The end of the source first, so that a large source is never read whole; each
        // attempt reads on to the end, so the stamp found is the source's last one.
        for (std::int64_t window = LastStampWindow;; window *= 8) {
            // Windows grow 131072, 1048576, 8388608 bytes and so on. For a 2000000-byte source the
            // starts are 1868928, then 951424, then 0, after which the loop ends whether or not a
            // stamp was found.
            const std::int64_t start = size > window ? size - window : 0;
            EndOfFile = false;
            Host->SeekSource(start);
            SearchForTimeStamp();
            // A read error or a stopped scan also ends the search, rather than leading to a wider
            // window.
            if (LastTimeStampFound || ReadError != 0 || ScanStopped || start == 0) break;
            OutputDebugString("<TTimeForm::FindFileTimeStamps> Could not find Last Timestamp in the last " +
                              std::to_string(window) + " bytes");
        }
        if (ScanStopped) {
            OutputDebugString("<TTimeForm::FindFileTimeStamps> Stopped");
        } else if (!LastTimeStampFound) {
            OutputDebugString("<TTimeForm::FindFileTimeStamps> Could not find Last Timestamp");
            EndOfFile = true;
        } else {
            Host->SetStopParsing(false);
            result = true;
        }
    }
    // Cleared on every path before returning.
    ScanMode = false;
    return result;
}

void TTimeForm::SearchForTimeStamp() {
    // Without a host nothing is read, and the flags stay as the caller set them.
    if (Host == nullptr) return;
    // No partial frame from an earlier position may survive the seek.
    Host->SetStopParsing(false);
    Host->ResetParser();
    std::array<std::uint8_t, TimeScanBlockSize> buffer{};
    // While the first stamp is sought, the loop ends as soon as one is found. Otherwise it runs
    // until EndOfFile, which the end of the source, a read error or a stopped scan all set.
    while (!EndOfFile && !(SearchingFirst && TimeStampsFound)) {
        const std::int64_t count = Host->ReadSource(buffer.data(), buffer.size());
        if (count > 0) {
            // Clamps the count to the buffer, so a host that reports more than was asked never
            // makes ParseBlock read past it.
            const auto length =
                static_cast<std::size_t>(count) < buffer.size() ? static_cast<std::size_t>(count) : buffer.size();
            // The definitions the block's messages need are read together.
            const DefinitionReads reads;
            Host->ParseBlock(buffer.data(), length);
            // Polled after every block, so a stop takes effect within one block of
            // TimeScanBlockSize bytes.
            if (!Host->ScanGoesOn()) {
                ScanStopped = true;
                EndOfFile = true;
            }
        } else if (count == 0) {
            OutputDebugString("<TTimeForm::SearchForTimeStamp> Reached End of File");
            // A frame left unfinished at the end may hide complete ones behind its start.
            const DefinitionReads reads;
            Host->FlushParser();
            EndOfFile = true;
        } else {
            // Repeating a failing read would never end; give up as at the end of the file.
            ReadError = errno != 0 ? errno : EIO;
            OutputDebugString("<TTimeForm::SearchForTimeStamp> Error reading file");
            EndOfFile = true;
        }
    }
}

void TTimeForm::ParseBinaryTimeStamp(const MessageTime &message) {
    // Any time message counts as GPS data, even one with an unusable week; this is how
    // FindFileTimeStamps tells "no GPS data" from "no usable stamp".
    GPSDataFound = true;
    CurrentWeek = message.Week;
    CurrentMilliseconds = message.Milliseconds;
    // Week 0 and satellite-time stamps never become the first or last stamp, and CurrentWeek keeps
    // the raw week for them.
    if (message.Week == 0 || message.TimeStatus == SatelliteTimeStatus) {
        OutputDebugString("<TTimeForm::ParseBinaryTimeStamp> Week number is 0");
        return;
    }
    CurrentWeek = AdjustWeek(message.Week);
    TimeStampsFound = true;
    // Milliseconds are truncated to whole seconds. Week 2000 with 345600500 ms gives 345600 +
    // 2000*604800 = 1209945600 when no WeekOffset is set.
    const std::int64_t t = CurrentMilliseconds / 1000 + CurrentWeek * SecondsPerWeek;
    if (SearchingFirst) {
        // The first usable stamp of the file: drop the rest of the block.
        if (Host != nullptr) {
            // Stopping and resetting the parser drops the rest of the current block.
            // SearchForTimeStamp's loop then ends because TimeStampsFound is set.
            Host->SetStopParsing(true);
            Host->ResetParser();
        }
        FirstTimeStamp = t;
    } else {
        // In the second phase each stamp overwrites the one before, so after reading to the end
        // LastTimeStamp holds the source's final usable stamp.
        LastTimeStampFound = true;
        LastTimeStamp = t;
    }
}

// ---------------------------------------------------------------- time filter

bool TTimeForm::BinaryTimeIsOK(const MessageTime &message) {
    // The zero test below sees the week after AdjustWeek.
    CurrentWeek = AdjustWeek(message.Week);
    CurrentMilliseconds = message.Milliseconds;
    if (CurrentWeek == 0) {
        OutputDebugString("<TTimeForm::BinaryTimeIsOK> Week number is 0");
        return false;
    }
    const bool satelliteTime = message.TimeStatus == SatelliteTimeStatus;
    // The satellite option is 0 to skip every satellite-time record, 1 to keep them all, and 2 to
    // keep those within SatelliteTimeOffset seconds of the window.
    const int satelliteOption = SatelliteTimeRadio.ItemIndex;
    if (satelliteTime && satelliteOption == 0) return false;

    const std::int64_t t = CurrentMilliseconds / 1000 + CurrentWeek * SecondsPerWeek;
    // Records inside [StartTime, StopTime] pass this stage under any option; outside it, only a
    // satellite-time record can still pass. With a window of 1000..2000 and an offset of 3600, a
    // satellite stamp at 4000 passes under option 2 (4000 <= 5600), and a non-satellite one at
    // 4000 never does.
    if (t < StartTime || t > StopTime) {
        if (!satelliteTime) return false;
        if (satelliteOption == 2) {
            if (t < StartTime - SatelliteTimeOffset || t > StopTime + SatelliteTimeOffset) return false;
        } else if (satelliteOption != 1) {
            return false;
        }
    }
    if (!RateCheck) return true;

    // The rate is read from the edit on every call, so a change applies from the next message.
    const std::int64_t rate = EditTextToInt(RateEdit.Text);
    // The dialog refuses a rate below one second only on OK; until then the test
    // stays out of the way rather than divide by zero.
    if (rate < 1) return true;
    // Clamping the rate to max/1000 keeps the multiplication by 1000 within int64.
    constexpr std::int64_t maxRate = std::numeric_limits<std::int64_t>::max() / 1000;
    RateMilliseconds = (rate > maxRate ? maxRate : rate) * 1000;
    // Only stamps on whole multiples of the rate within the week pass. A rate of 10 gives 10000
    // ms, so 345610000 passes and 345600500 (remainder 500) is dropped.
    if (CurrentMilliseconds % RateMilliseconds != 0) {
        OutputDebugString("<TTimeForm::BinaryTimeIsOK> Time not correct interval");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- dialog

void TTimeForm::InitTimeWindow() {
    // The page step is set first. StartTime and StopTime come from the scan before the span and
    // edit texts are built from them. The slider ranges are set before the positions.
    ScrollByComboChange();
    StartTime = FirstTimeStamp;
    StopTime = LastTimeStamp;
    UpDateDataSpan();
    DisplayTimeRadioClick();
    StartTimeSlider.SetRange(StartTime, StopTime);
    StopTimeSlider.SetRange(StartTime, StopTime);
    StartTimeSlider.SetPosition(StartTime);
    StopTimeSlider.SetPosition(StopTime);
}

void TTimeForm::UpDateDataSpan() {
    DataSpan = StopTime - StartTime;
    // A negative span leaves the previous text in SamplePeriodEdit.
    if (DataSpan < 0) {
        OutputDebugString("<TTimeForm::UpDateDataSpan> Start and Stop Filter times are incorrect");
        return;
    }
    SamplePeriodEdit.Text = FormatDataSpan(DataSpan);
}

void TTimeForm::DisplayTimeRadioClick() {
    switch (DisplayTimeRadio.ItemIndex) {
    case 0:
    case 1: {
        const bool local = DisplayTimeRadio.ItemIndex == 0;
        // Stored times are GPS seconds; adding the GPS epoch gives the Unix seconds AscTime
        // expects, with no leap seconds added.
        StartTimeEdit.Text = AscTime(StartTime + GpsEpochUnixSeconds, local);
        StopTimeEdit.Text = AscTime(StopTime + GpsEpochUnixSeconds, local);
        break;
    }
    case 2: {
        // Splits GPS seconds back into week and second of week: 1209945600 prints "Week: 2000,
        // Second: 345600".
        const auto gps = [](std::int64_t t) {
            std::array<char, 96> buffer{};
            std::snprintf(buffer.data(), buffer.size(), "Week: %lld, Second: %lld",
                          static_cast<long long>(t / SecondsPerWeek), static_cast<long long>(t % SecondsPerWeek));
            return std::string(buffer.data());
        };
        StartTimeEdit.Text = gps(StartTime);
        StopTimeEdit.Text = gps(StopTime);
        break;
    }
    default: break;
    }
}

void TTimeForm::StartTimeSliderScroll(std::int64_t position) {
    // Clamps to the stop slider so StartTime never exceeds StopTime. StartTime is then read back
    // from the slider, and the edit texts and span follow it.
    if (position > StopTimeSlider.Position) position = StopTimeSlider.Position;
    StartTimeSlider.SetPosition(position);
    StartTime = StartTimeSlider.Position;
    DisplayTimeRadioClick();
    UpDateDataSpan();
}

void TTimeForm::StopTimeSliderScroll(std::int64_t position) {
    // Mirrors StartTimeSliderScroll: the stop position never falls below the start.
    if (position < StartTimeSlider.Position) position = StartTimeSlider.Position;
    StopTimeSlider.SetPosition(position);
    StopTime = StopTimeSlider.Position;
    DisplayTimeRadioClick();
    UpDateDataSpan();
}

void TTimeForm::ScrollByComboChange() {
    // A scroll bar cannot page by less than one step.
    std::int64_t step = EditTextToInt(ScrollByCombo.Text);
    // Text without leading digits reads as 0, so the sliders page by 1.
    if (step < 1) step = 1;
    StartTimeSlider.LargeChange = step;
    StopTimeSlider.LargeChange = step;
}

void TTimeForm::RateCBoxClick() {
    RateEdit.Enabled = RateCBox.Checked;
    RateUnitsLbl.Enabled = RateCBox.Checked;
    // BinaryTimeIsOK tests RateCheck, not the check box itself.
    RateCheck = RateCBox.Checked;
}

void TTimeForm::cbUTCOffsetClick() {
    edUTCOffset.Enabled = cbUTCOffset.Checked;
    laUTCOffsetSec.Enabled = cbUTCOffset.Checked;
}

// Only option 2 uses the offset edit.
void TTimeForm::SatelliteTimeRadioClick() { eGPSTimeOffset.Enabled = SatelliteTimeRadio.ItemIndex == 2; }

void TTimeForm::FormShow() {
    // When the user has given no offset, the edit shows the host's current one; text the user
    // typed under a checked box is kept.
    if (!cbUTCOffset.Checked && Host != nullptr) edUTCOffset.Text = FloatToText(Host->GloUtcOffset());
}

bool TTimeForm::OKBtnClick() {
    // Both integer checks run before any value is stored.
    if (RateCBox.Checked && EditTextToInt(RateEdit.Text) < 1) {
        ShowMessageBox("A sample rate of less than 1 is not supported.  Please enter a new value.", "Error",
                       MessageIcon::Error);
        return false;
    }
    if (SatelliteTimeRadio.ItemIndex == 2 && EditTextToInt(eGPSTimeOffset.Text) < 0) {
        ShowMessageBox("An offset must be greater or equals 0", "Error", MessageIcon::Error);
        return false;
    }
    // Stored whatever satellite option is chosen; BinaryTimeIsOK uses it only under option 2.
    SatelliteTimeOffset = EditTextToInt(eGPSTimeOffset.Text);
    if (cbUTCOffset.Checked) {
        double offset = 0.0;
        if (!TextToFloat(edUTCOffset.Text, offset)) {
            ShowMessageBox("'" + ShownText(edUTCOffset.Text) + "' is not a valid floating point value", "Error",
                           MessageIcon::Error);
            return false;
        }
        if (Host != nullptr) Host->SetGloUtcOffsetByUser(offset);
    } else if (Host != nullptr) {
        // Without a user offset, the host derives one from the window's start, split into GPS week
        // and second of week.
        Host->SetGloUtcOffsetByDate(StartTime / SecondsPerWeek, StartTime % SecondsPerWeek);
    }
    return true;
}

// ---------------------------------------------------------------- GPS time

int TTimeForm::GetFirstTimeStampYear() const {
    // Returns the two-digit UTC year of the first stamp, or 0 when it cannot be converted; a first
    // stamp in 2019 gives tm_year 119 and so 19.
    const std::int64_t unixSeconds = FirstTimeStamp + GpsEpochUnixSeconds;
    if (unixSeconds < std::numeric_limits<std::time_t>::min() || unixSeconds > std::numeric_limits<std::time_t>::max())
        return 0;
    const auto t = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    if (gmtime_r(&t, &parts) == nullptr) return 0;
    const int year = parts.tm_year % 100;
    // Before 1900 tm_year is negative and % keeps the sign, so 100 is added: tm_year -1 (1899)
    // gives 99.
    return year < 0 ? year + 100 : year;
}

// A negative WeekOffset, as the default -1, means no offset.
std::int64_t TTimeForm::AdjustWeek(std::int64_t week) const { return WeekOffset >= 0 ? week + WeekOffset : week; }

std::int64_t TTimeForm::GPSToUnixTime(std::int64_t week, std::int64_t milliseconds) const {
    // Week 2000 at 0 ms without an offset gives 2000*604800 + 315964800 = 1525564800.
    return milliseconds / 1000 + AdjustWeek(week) * SecondsPerWeek + GpsEpochUnixSeconds;
}

}  // namespace melvane
