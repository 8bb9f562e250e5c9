// Carrier wavelengths and frequencies by satellite system and signal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace melvane {

struct RangeCarrier {
    static constexpr double SpeedOfLight = 299792458.0;  // m/s
    static constexpr double L1Wavelength = 0.1902936727984;
    static constexpr double L2Wavelength = 0.2442102134246;
    static constexpr double L5Wavelength = 0.254828048790853;
    static constexpr double E5bWavelength = 0.248349369584306;
    static constexpr double E5AltBocWavelength = 0.251547000952345;
    static constexpr double E1Wavelength = 0.1902936727984;
    static constexpr double B1Wavelength = 0.192039486310276;
    static constexpr double B2Wavelength = 0.248349369584306;
    static constexpr double GlonassL1Base = 1602000000.0;  // Hz
    static constexpr double GlonassL1Spacing = 562500.0;
    static constexpr double GlonassL2Base = 1246000000.0;
    static constexpr double GlonassL2Spacing = 437500.0;
};

// Wavelength in metres of a RANGE or RANGECMP record, from its tracking-status system and
// signal type (GLONASS also from its frequency field, channel + 7); nothing for a pair the
// converter does not know.
std::optional<double> RangeCmpWavelength(std::uint32_t system, std::uint32_t signalType,
                                         std::uint16_t glonassFrequency);

// Carrier frequency in Hz of a RANGECMP3 signal, by the names the mask readers give;
// nothing for a system name outside the six. An unknown signal of a known system takes the
// system's last carrier.
std::optional<double> RangeCmp3CarrierFrequency(std::string_view systemName, std::string_view signalName,
                                                std::uint16_t glonassFrequency);

}  // namespace melvane
