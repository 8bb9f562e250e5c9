// The ionosphere and UTC log (id 8) as the RINEX writers read it, and its leap-second test.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "msgconvert/IOMessage.h"

namespace melvane {

struct IonoUtcBody {
    std::array<double, 4> Alpha{};
    std::array<double, 4> Beta{};
    std::uint32_t UtcWeek = 0;           // UTC reference week
    std::uint32_t UtcTime = 0;           // UTC reference time of week, s
    double A0 = 0.0;                     // s
    double A1 = 0.0;                     // s/s
    std::uint32_t LeapWeek = 0;          // WN_LSF
    std::uint32_t LeapDay = 0;           // DN
    std::int32_t LeapSeconds = 0;        // delta t LS
    std::int32_t FutureLeapSeconds = 0;  // delta t LSF

    // The ionospheric parameters are numbers.
    bool IonosphereValid() const;
    // The UTC parameters are numbers of a known reference week.
    bool UtcValid() const;
    // The current leap seconds are known.
    bool CurrentLeapSecondsValid() const { return LeapSeconds > 0; }
    // The leap-second fields are usable: both counts positive, a week, a day of 1 to 7.
    bool LeapSecondsValid() const {
        return LeapSeconds > 0 && FutureLeapSeconds > 0 && LeapWeek != 0 && LeapDay >= 1 && LeapDay <= 7;
    }
};

constexpr std::size_t IonoUtcBodySize = 104;

// The body, or nothing when the message is shorter than the fields read.
std::optional<IonoUtcBody> ReadIonoUtc(const IOMessage &message);

// LEAP SECONDS of a RINEX 3 header from an ionosphere/UTC log: the line takes the log's leap
// seconds when they are valid and keeps what it held otherwise.
void TakeLeapSecondsLine(const IonoUtcBody &iono, std::string &line);

}  // namespace melvane
