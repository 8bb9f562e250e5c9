// The message ids of the logs that the RINEX writers consume (the low 16 bits of the id word).
#pragma once

#include <cstdint>

namespace melvane {

enum RinexMessageId : std::uint16_t {
    GpsEphemerisMessage = 7,
    IonoUtcMessage = 8,
    ReceiverVersionMessage = 37,
    RawGpsEphemerisMessage = 41,
    BestPositionMessage = 42,
    RangeMessage = 43,
    PseudorangePositionMessage = 47,
    RtkPositionMessage = 141,
    MarkPositionMessage = 181,
    MarkerInfoMessage = 153,
    GloClockMessage = 719,
    GloEphemerisMessage = 723,
    RawGloEphemerisMessage = 792,
    // The raw SBAS frames of older receivers, laid out as 973.
    RawWaasFrameMessage = 287,
    RawSbasFrameMessage = 973,
    SbasUtcMessage = 979,
    SbasEphemerisMessage = 997,
    GalEphemerisMessage = 1122,
    RawQzssEphemerisMessage = 1331,
    QzssEphemerisMessage = 1336,
    QzssIonoUtcMessage = 1347,
    BdsEphemerisMessage = 1696,
};

// Writers that test the time status take a log only above this value: the receiver's clock
// is then set from the satellites.
constexpr std::uint32_t MinimumTimeStatus = 60;

// The SBAS PRNs that RINEX names, as S20 to S58 (the PRN less 100); any other would share a
// name with one of them.
constexpr int FirstSbasPrn = 120;
constexpr int LastSbasPrn = 158;
constexpr bool IsRinexSbasPrn(long prn) { return prn >= FirstSbasPrn && prn <= LastSbasPrn; }

}  // namespace melvane
