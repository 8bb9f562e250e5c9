/*
 * Decodes the ionosphere and UTC log at fixed offsets into IonoUtcBody, tests each part of it for
 * usable values, and passes valid leap seconds on to the RINEX 3 LEAP SECONDS line.
 */
#include "rinex/IonoUtc.h"

#include <cmath>

#include "rinex/MessageBody.h"
#include "rinex/RinexHeader.h"

namespace melvane {

bool IonoUtcBody::IonosphereValid() const {
    for (std::size_t i = 0; i < 4; ++i)
        if (!std::isfinite(Alpha[i]) || !std::isfinite(Beta[i])) return false;
    return true;
}

bool IonoUtcBody::UtcValid() const { return std::isfinite(A0) && std::isfinite(A1) && UtcWeek != 0; }

std::optional<IonoUtcBody> ReadIonoUtc(const IOMessage &message) {
    const MessageBody body(message);
    // One check covers all 104 bytes, because the last field read (offset 100, 4 bytes) ends
    // exactly there, so no read below falls back to zero.
    if (!body.Holds(IonoUtcBodySize)) return std::nullopt;
    IonoUtcBody b;
    for (std::size_t i = 0; i < 4; ++i) {
        b.Alpha[i] = body.F64(8 * i);
        b.Beta[i] = body.F64(32 + 8 * i);
    }
    b.UtcWeek = body.U32(64);
    b.UtcTime = body.U32(68);
    b.A0 = body.F64(72);
    b.A1 = body.F64(80);
    b.LeapWeek = body.U32(88);
    b.LeapDay = body.U32(92);
    b.LeapSeconds = body.I32(96);
    b.FutureLeapSeconds = body.I32(100);
    return b;
}

void TakeLeapSecondsLine(const IonoUtcBody &iono, std::string &line) {
    // An invalid set leaves line as it was, so a line taken from an earlier valid log survives a
    // later bad one.
    if (iono.LeapSecondsValid())
        line = Rinex3LeapSecondsLine(iono.LeapSeconds, iono.FutureLeapSeconds, iono.LeapWeek, iono.LeapDay);
}

}  // namespace melvane
