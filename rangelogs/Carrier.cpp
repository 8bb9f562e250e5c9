/*
 * Maps a satellite system and signal to its carrier. RangeCmpWavelength works from the numeric
 * system and signal-type codes and returns the tabled wavelength, or for GLONASS the speed of
 * light over a channel-shifted frequency; any code it does not list gives nothing.
 * RangeCmp3CarrierFrequency works from system and signal names and returns hertz, giving nothing
 * only for an unlisted system name.
 */
#include "rangelogs/Carrier.h"

#include "rangelogs/RangeRecord.h"

namespace melvane {

namespace {

double GlonassWavelength(double base, double spacing, std::uint16_t glonassFrequency) {
    // The field holds channel + 7, so field 7 is channel 0. Example: field 8 on L1 gives 299792458
    // / (1602000000 + 562500) ≈ 0.18707 m.
    const int channel = static_cast<int>(glonassFrequency) - 7;
    return RangeCarrier::SpeedOfLight / (base + channel * spacing);
}

}  // namespace

std::optional<double> RangeCmpWavelength(std::uint32_t system, std::uint32_t signalType,
                                         std::uint16_t glonassFrequency) {
    using C = RangeCarrier;
    // Several signal-type codes can share one carrier, e.g. GPS types 5, 9 and 17 all give the L2
    // wavelength.
    switch (system) {
    case RangeSystemGps:
        switch (signalType) {
        case 0: return C::L1Wavelength;
        case 5:
        case 9:
        case 17: return C::L2Wavelength;
        case 14: return C::L5Wavelength;
        default: return std::nullopt;
        }
    case RangeSystemGlonass:
        switch (signalType) {
        case 0: return GlonassWavelength(C::GlonassL1Base, C::GlonassL1Spacing, glonassFrequency);
        case 1:
        case 5: return GlonassWavelength(C::GlonassL2Base, C::GlonassL2Spacing, glonassFrequency);
        default: return std::nullopt;
        }
    case RangeSystemSbas:
        switch (signalType) {
        case 0: return C::L1Wavelength;
        case 6: return C::L5Wavelength;
        default: return std::nullopt;
        }
    case RangeSystemGalileo:
        switch (signalType) {
        case 1:
        case 2: return C::E1Wavelength;
        case 12: return C::L5Wavelength;
        case 17: return C::E5bWavelength;
        case 20: return C::E5AltBocWavelength;
        default: return std::nullopt;
        }
    case RangeSystemBeidou:
        switch (signalType) {
        case 0:
        case 4: return C::B1Wavelength;
        case 1:
        case 5: return C::B2Wavelength;
        default: return std::nullopt;
        }
    case RangeSystemQzss:
        switch (signalType) {
        case 0: return C::L1Wavelength;
        case 14: return C::L5Wavelength;
        case 17: return C::L2Wavelength;
        default: return std::nullopt;
        }
    default: return std::nullopt;
    }
}

std::optional<double> RangeCmp3CarrierFrequency(std::string_view systemName, std::string_view signalName,
                                                std::uint16_t glonassFrequency) {
    if (systemName == "GPS") {
        if (signalName == "L1CA") return 1575420000.0;
        if (signalName == "L2Y") return 1227600000.0;
        if (signalName == "L5Q") return 1176450000.0;
        return 1227600000.0;
    }
    if (systemName == "GLONASS") {
        // The channel is formed in 16 bits, as the receiver's own decoder does.
        const auto channel = static_cast<std::int16_t>(glonassFrequency - 7);
        // Example: field 0 gives channel −7 and (1602 − 3.9375) × 10^6 = 1598.0625 MHz; every
        // GLONASS name other than L1CA takes the L2 formula.
        if (signalName == "L1CA") return (1602.0 + 0.5625 * channel) * 1000000.0;
        return (1246.0 + 0.4375 * channel) * 1000000.0;
    }
    if (systemName == "GALILEO") {
        if (signalName == "E1C") return 1575420000.0;
        if (signalName == "E5A") return 1176450000.0;
        if (signalName == "E5B") return 1207140000.0;
        // Galileo names other than E1C, E5A and E5B get 1191.795 MHz.
        return 1191795000.0;
    }
    if (systemName == "BEIDOU") {
        // B1 and B1GEO share 1561.098 MHz; every other BeiDou name gets 1207.14 MHz.
        if (signalName == "B1" || signalName == "B1GEO") return 1561098000.0;
        return 1207140000.0;
    }
    if (systemName == "QZSS") {
        if (signalName == "L2C") return 1227600000.0;
        if (signalName == "L1CA") return 1575420000.0;
        return 1176450000.0;
    }
    if (systemName == "SBAS") {
        if (signalName == "L1CA") return 1575420000.0;
        return 1176450000.0;
    }
    // Names are compared exactly, with case, so "gps" lands here and gives nothing.
    return std::nullopt;
}

}  // namespace melvane
