/*
 * Lets the user step the first log's GPS week by whole rollover eras and see the UTC time that
 * results. FormShow keeps the starting week and takes an upper bound from the current time. Each
 * button then changes GpsWeek and redraws through UpdateDisplay. Callers set GpsWeek and
 * GpsSeconds before FormShow.
 */
#include "app/Weekrollover.h"

#include <cstdio>
#include <ctime>
#include <limits>

#include "app/time.h"

namespace melvane {

std::int32_t RolloverWeekLimit(std::int64_t nowUnixSeconds) {
    const std::int64_t week = (nowUnixSeconds - GpsEpochUnixSeconds) / SecondsPerWeek;
    // Rounds up to the next era boundary strictly above the current week: with 1024-week eras,
    // week 2300 gives (2300+1024)/1024*1024 = 3072, and week 2048 also gives 3072.
    const std::int64_t limit = (week + WeeksPerRollover) / WeeksPerRollover * WeeksPerRollover;
    if (limit > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    // A time before the GPS epoch can yield a negative limit, which is clamped to 0.
    return limit < 0 ? 0 : static_cast<std::int32_t>(limit);
}

TWeekRolloverForm::TWeekRolloverForm() {
    ExplanationMemo.ReadOnly = true;
    ExplanationMemo.Text =
        "Some receivers report the GPS week already corrected for the rollover that happens every 1024 "
        "weeks, others report the raw broadcast week.\r\n"
        "The program uses the time stamps for time filtering and for RINEX output.\r\n"
        "Step with Next or Prev until the right GPS time of the first log is shown.";
    PrevButton.Caption = "<<";
    ResetButton.Caption = "&Reset";
    NextButton.Caption = ">>";
    OKButton.Caption = "&OK";
}

void TWeekRolloverForm::FormShow(std::int64_t nowUnixSeconds) {
    InitialGpsWeek = GpsWeek;
    WeekLimit = RolloverWeekLimit(nowUnixSeconds);
    UpdateDisplay();
}

void TWeekRolloverForm::UpdateDisplay() {
    const std::int64_t week = GpsWeek;
    GpsWeekEdit.Text = std::to_string(GpsWeek);
    GpsSecondsEdit.Text = std::to_string(GpsSeconds);
    PrevButton.Enabled = week - WeeksPerRollover >= 0;
    // Next stays enabled only while one more step keeps the week strictly below the limit.
    NextButton.Enabled = week + WeeksPerRollover < WeekLimit;
    const std::int64_t seconds = week * SecondsPerWeek + GpsSeconds + GpsEpochUnixSeconds;
    std::tm parts{};
    const auto t = static_cast<std::time_t>(seconds);
    char text[80] = "";
    // If gmtime_r fails, the UTC field shows the empty text.
    if (gmtime_r(&t, &parts) != nullptr)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                      parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    UtcTimeEdit.Text = text;
}

void TWeekRolloverForm::PrevButtonClick() {
    // Checks the same bound as the button state, in 64 bits so the subtraction cannot overflow.
    if (static_cast<std::int64_t>(GpsWeek) - WeeksPerRollover >= 0)
        GpsWeek -= static_cast<std::int32_t>(WeeksPerRollover);
    UpdateDisplay();
}

void TWeekRolloverForm::NextButtonClick() {
    if (static_cast<std::int64_t>(GpsWeek) + WeeksPerRollover < WeekLimit)
        GpsWeek += static_cast<std::int32_t>(WeeksPerRollover);
    UpdateDisplay();
}

void TWeekRolloverForm::ResetButtonClick() {
    GpsWeek = InitialGpsWeek;
    UpdateDisplay();
}

}  // namespace melvane
