/*
 * Writes RINEX 3.02 SBAS navigation files. SetTimeCorrection turns the SBAS network time/UTC log
 * into an SBUT time-correction line and a leap-seconds line. AddEphemeris writes one record per
 * satellite and reference time t0, keeping the last t0 of each PRN in LastReferenceTime.
 * WriteHeader joins both stored lines, so they appear only if SetTimeCorrection ran before it.
 * Initialise clears all of this state.
 */
#include "rinex/Rinex3hsbas.h"

#include <cmath>

#include "rinex/GnssTime.h"
#include "rinex/MessageBody.h"
#include "rinex/RinexHeader.h"

namespace melvane {

std::int64_t ResolveShortWeek(std::uint32_t week, std::int64_t fullWeek) {
    // Weeks above 255, and any week when the full week is 255 or less, are returned as given.
    if (week > 255 || fullWeek <= 255) return week;
    // Example: week 10 against full week 2300 (2300 % 256 = 252) gives 2300 - 252 + 10 = 2058.
    // That is 242 below, over 128, so 256 is added, giving 2314.
    std::int64_t resolved = fullWeek - fullWeek % 256 + week;
    if (resolved - fullWeek > 128) resolved -= 256;
    if (fullWeek - resolved > 128) resolved += 256;
    return resolved;
}

void Rinex3HSBAS::Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment) {
    Output.Bind(finalFile, body, environment);
    TimeCorrectionLine.clear();
    LeapSecondsLine.clear();
    LastReferenceTime = {};
}

void Rinex3HSBAS::SetTimeCorrection(const IOMessage &message) {
    const MessageBody body(message);
    // The body must reach byte 44, so the last read, the U32 at 40, lies inside it.
    if (!body.Holds(SbasUtcBodySize)) return;
    const double a1 = body.F64(4);
    const double a0 = body.F64(12);
    const std::uint32_t referenceTime = body.U32(20);
    const std::uint16_t referenceWeek = body.U16(24);
    // The leap seconds are read as signed 16-bit values, so negative counts keep their sign.
    const auto leapSeconds = static_cast<std::int16_t>(body.U16(26));
    const std::uint16_t leapWeek = body.U16(28);
    const std::uint16_t leapDay = body.U16(30);
    const auto futureLeapSeconds = static_cast<std::int16_t>(body.U16(32));
    const std::uint32_t gpsWeek = body.U32(40);

    // The log's weeks are 8-bit; both lines print the full week, adjusted as every writer's.
    const auto fullWeek = [&](std::uint16_t week) { return Output.Env().Adjust(ResolveShortWeek(week, gpsWeek)); };
    // The correction and the leap seconds each stand on their own data.
    if (std::isfinite(a0) && std::isfinite(a1))
        TimeCorrectionLine = TimeSystemCorrLine("SBUT", a0, a1, referenceTime, fullWeek(referenceWeek));
    // The leap line needs positive current leap seconds, nonzero future leap seconds, a nonzero
    // week and a day from 1 to 7. Otherwise any earlier line is kept unchanged.
    if (leapSeconds > 0 && futureLeapSeconds != 0 && leapWeek != 0 && leapDay >= 1 && leapDay <= 7)
        LeapSecondsLine = Rinex3LeapSecondsLine(leapSeconds, futureLeapSeconds, fullWeek(leapWeek), leapDay);
}

int Rinex3HSBAS::AddEphemeris(const IOMessage &message) {
    const MessageBody body(message);
    if (!body.Holds(SbasEphemerisBodySize)) return 0;
    const auto prn = static_cast<int>(body.U32(0));
    if (!IsRinexSbasPrn(prn)) return 0;
    const std::uint32_t t0 = body.U32(8);
    // One entry per SBAS PRN. A repeat of the same t0 for a PRN is not written again.
    auto &last = LastReferenceTime[static_cast<std::size_t>(prn - FirstSbasPrn)];
    if (last && *last == t0) return 0;
    last = t0;

    // The epoch is the ephemeris' reference time t0, in the week that puts it nearest the log;
    // the log's own time is when the message was received, the nearest to its transmission.
    const double received = message.Milliseconds / 1000.0;
    const std::int64_t week = static_cast<std::int64_t>(message.Week) + WeekShift(t0, received);
    // The transmission time is the receive time in seconds of the chosen week. Example: received
    // at 604790 s with the chosen week one higher gives 604790 - 604800 = -10.
    const double transmission = received + static_cast<double>((message.Week - week) * WeekSeconds);
    // The head numbers the satellite as prn - 100. The nine position, velocity and acceleration
    // terms are scaled by 0.001 as they are written.
    Output.WriteRecord(NavRecordLines(
        Rinex3NavHead('S', prn - 100, GpsCalendarSeconds(week, t0)), Rinex3NavIndent,
        {body.F64(88), body.F64(96), transmission,                                                      //
         body.F64(16) * 0.001, body.F64(40) * 0.001, body.F64(64) * 0.001, 0.0,                         //
         body.F64(24) * 0.001, body.F64(48) * 0.001, body.F64(72) * 0.001, GpsUraMetres(body.U32(12)),  //
         body.F64(32) * 0.001, body.F64(56) * 0.001, body.F64(80) * 0.001, static_cast<double>(body.U32(4))}));
    return 1;
}

void Rinex3HSBAS::WriteHeader() {
    // The header is stamped 3.02 whatever the environment's version.
    Output.WriteHeader(Output.Rinex3HeaderStart("S", "3.02") + TimeCorrectionLine + LeapSecondsLine +
                       EndOfHeaderLine());
}

}  // namespace melvane
