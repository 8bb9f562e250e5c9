// The week rollover dialog: steps the first log's GPS week by whole 1024-week eras.
// Nothing in the program shows it or reads its choice yet.
#pragma once

#include <cstdint>
#include <string>

#include "app/Controls.h"

namespace melvane {

class TWeekRolloverForm {
public:
    TWeekRolloverForm();

    std::string Caption = "Week Rollover Detected";
    TMemo ExplanationMemo;
    TEdit GpsWeekEdit, GpsSecondsEdit, UtcTimeEdit;
    TButton PrevButton, ResetButton, NextButton, OKButton;

    std::int32_t InitialGpsWeek = 0;
    std::int32_t WeekLimit = 0;
    std::int32_t GpsWeek = 0;
    std::int32_t GpsSeconds = 0;

    // nowUnixSeconds: the current calendar time, seconds since 1970.
    void FormShow(std::int64_t nowUnixSeconds);
    void PrevButtonClick();
    void NextButtonClick();
    void ResetButtonClick();
    void UpdateDisplay();
};

// The first multiple of 1024 above the GPS week of a calendar time.
std::int32_t RolloverWeekLimit(std::int64_t nowUnixSeconds);

}  // namespace melvane
