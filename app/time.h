// The time window: the "Set Time Window" dialog's state, the time-stamp scan of a
// source, the time filter applied to every decoded message and the GPS-time helpers
// the RINEX writers call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/Controls.h"

namespace melvane {

inline constexpr std::int64_t SecondsPerWeek = 604800;
// 1980-01-06 00:00:00 counted from 1970-01-01 00:00:00; no leap seconds anywhere.
inline constexpr std::int64_t GpsEpochUnixSeconds = 315964800;
inline constexpr std::int64_t WeeksPerRollover = 1024;
inline constexpr std::uint32_t SatelliteTimeStatus = 200;
inline constexpr std::size_t TimeScanBlockSize = 10240;
// The last time stamp is looked for in this many bytes at the end of the source first,
// then in a part eight times as long, and so on back to the start. It holds more than two
// frames of the largest size, so the last frame of a source lies whole in it unless data
// without time stamps follows.
inline constexpr std::int64_t LastStampWindow = 131072;

// The part of a decoded message that the time window looks at.
struct MessageTime {
    std::int64_t Week = 0;
    std::int64_t Milliseconds = 0;
    std::uint32_t TimeStatus = 0;

    // Any record with Week, Milliseconds and TimeStatus members (the generic message).
    template <class Message>
    static MessageTime Of(const Message &message) {
        return MessageTime{static_cast<std::int64_t>(message.Week), static_cast<std::int64_t>(message.Milliseconds),
                           static_cast<std::uint32_t>(message.TimeStatus)};
    }
};

// What the time window needs from the rest of the program. The main window
// implements it: it owns the source descriptor and reaches the dispatcher's framing
// component and the GLONASS navigation writers.
class TimeFormHost {
public:
    virtual ~TimeFormHost() = default;

    // Time-stamp scan over the open source (the main window's InputFile).
    virtual bool SourceIsOpen() const = 0;
    virtual std::int64_t SourceSize() = 0;
    virtual void SeekSource(std::int64_t offset) = 0;
    // Bytes read, 0 at the end of the source, -1 on a read error.
    virtual std::int64_t ReadSource(std::uint8_t *buffer, std::size_t size) = 0;
    // The framing component; its events reach ParseBinaryTimeStamp and NoteGPSData
    // through the dispatcher while ScanMode is set.
    virtual void ResetParser() = 0;
    virtual void ParseBlock(const std::uint8_t *buffer, std::size_t length) = 0;
    // The end of the source: the framing component settles what it still holds, as it
    // does at the end of a conversion, so a frame behind an unfinished one is still seen.
    virtual void FlushParser() = 0;
    virtual void SetStopParsing(bool stop) = 0;
    // Asked after each block of a scan: false stops the scan where it is (the window was
    // closed meanwhile). A window keeps its loop running from here.
    virtual bool ScanGoesOn() { return true; }

    // Both GLONASS navigation writers, the RINEX 2 one first.
    virtual void SetGloUtcOffsetByUser(double seconds) = 0;
    virtual void SetGloUtcOffsetByDate(std::int64_t week, std::int64_t secondsOfWeek) = 0;
    // The RINEX 3 GLONASS writer's current offset, shown when the user gave none.
    virtual double GloUtcOffset() const = 0;
};

class TTimeForm {
public:
    TTimeForm();

    void SetHost(TimeFormHost *host) { Host = host; }

    // Controls.
    std::string Caption = "Set Time Window";
    TRadioGroup DisplayTimeRadio;
    TLabel StartTimeLabel, StopTimeLabel;
    TEdit StartTimeEdit, StopTimeEdit;
    TLabel StartSliderLabel, StopSliderLabel;
    TScrollBar StartTimeSlider, StopTimeSlider;
    TLabel ScrollByLabel, ScrollByUnitsLabel;
    TComboBox ScrollByCombo;
    TLabel SamplePeriodLabel, SamplePeriodUnitsLabel;
    TEdit SamplePeriodEdit;
    TCheckBox RateCBox;
    TEdit RateEdit;
    TLabel RateUnitsLbl;
    TCheckBox cbUTCOffset;
    TEdit edUTCOffset;
    TLabel laUTCOffsetSec;
    TRadioGroup SatelliteTimeRadio;
    TEdit eGPSTimeOffset;
    TButton OKBtn, CancelBtn, HelpBtn;

    // Fields. Times are GPS seconds (week * 604800 + seconds of week), kept in 64 bits
    // so that no week number can overflow them.
    unsigned WeekRolloverCount = 0;
    bool SearchingFirst = false;
    bool TimeStampsFound = false;
    bool LastTimeStampFound = false;
    bool EndOfFile = false;
    bool GPSDataFound = false;
    std::int64_t DataSpan = 0;
    std::int64_t WeekOffset = -1;
    bool RateCheck = false;
    std::int64_t RateMilliseconds = 0;
    std::int64_t FirstTimeStamp = 0;
    std::int64_t LastTimeStamp = 0;
    std::int64_t SatelliteTimeOffset = 0;
    std::int64_t StartTime = 0;
    std::int64_t StopTime = 0;
    std::int64_t CurrentWeek = 0;
    std::int64_t CurrentMilliseconds = 0;
    bool ScanMode = false;
    // errno of a read that failed during the last scan, 0 when none did.
    int ReadError = 0;
    // The last scan was stopped by its host before it had read what it needed.
    bool ScanStopped = false;

    // Time-stamp scan: the first usable time stamp of the source, and the last one.
    bool FindFileTimeStamps();
    // Reads from the current position: while SearchingFirst, up to the block that holds the
    // first usable time stamp; otherwise to the end of the source, every usable time stamp
    // overwriting LastTimeStamp.
    void SearchForTimeStamp();
    void ParseBinaryTimeStamp(const MessageTime &message);
    template <class Message>
    void ParseBinaryTimeStamp(const Message &message) {
        ParseBinaryTimeStamp(MessageTime::Of(message));
    }
    void NoteGPSData() { GPSDataFound = true; }

    // Time filter.
    bool BinaryTimeIsOK(const MessageTime &message);
    template <class Message>
    bool BinaryTimeIsOK(const Message &message) {
        return BinaryTimeIsOK(MessageTime::Of(message));
    }
    bool AsciiTimeIsOK() const { return true; }

    // Dialog.
    void InitTimeWindow();
    void UpDateDataSpan();
    void DisplayTimeRadioClick();
    void StartTimeSliderScroll(std::int64_t position);
    void StopTimeSliderScroll(std::int64_t position);
    void ScrollByComboChange();
    void RateCBoxClick();
    void cbUTCOffsetClick();
    void SatelliteTimeRadioClick();
    void FormShow();
    // True when the dialog closes; false when a message box refused the values.
    bool OKBtnClick();
    bool CancelBtnClick() { return true; }

    // GPS time.
    int GetFirstTimeStampYear() const;
    std::int64_t AdjustWeek(std::int64_t week) const;
    std::int64_t GPSToUnixTime(std::int64_t week, std::int64_t milliseconds) const;
    std::int64_t MessageUnixTime(const MessageTime &message) const {
        return GPSToUnixTime(message.Week, message.Milliseconds);
    }
    template <class Message>
    std::int64_t MessageUnixTime(const Message &message) const {
        return MessageUnixTime(MessageTime::Of(message));
    }
    void SetWeekRolloverCount(unsigned count) { WeekRolloverCount = count; }
    unsigned GetWeekRolloverCount() const { return WeekRolloverCount; }

private:
    TimeFormHost *Host = nullptr;
};

// The run-time library's atol reading of an edit text: leading blanks, an optional
// sign, digits; 0 without leading digits. Saturates instead of overflowing.
std::int64_t EditTextToInt(std::string_view text);

// "Www Mmm dd hh:mm:ss yyyy" of a calendar time, as asctime prints it without its
// newline; empty when the time cannot be represented.
std::string AscTime(std::int64_t unixSeconds, bool local);

// " %d : %d : %d : %d" of a span in seconds: days, hours, minutes, seconds.
std::string FormatDataSpan(std::int64_t seconds);

}  // namespace melvane
