// Wavelengths of RANGE signal types and RANGECMP3 carrier conversion.
#include <gtest/gtest.h>

#include <cmath>

#include "rangelogs/Carrier.h"
#include "rangelogs/Format.h"

namespace melvane {
namespace {

// Speed of light in metres per second. Each expected wavelength in the table is this divided by a
// carrier frequency, so 0.1902936727984 is C / 1575.42 MHz and 0.2442102134246 is C / 1227.6 MHz.
constexpr double C = 299792458.0;

// Each row gives a system code, a signal type and a GLONASS frequency number. A zero wavelength
// means the pair has no carrier and the lookup must return an empty optional; system codes 6 and 7
// have none even for signal 0.
TEST(Carrier, WavelengthBySystemAndSignalType) {
    const struct {
        std::uint32_t System, SignalType;
        std::uint16_t GlonassFrequency;
        double Wavelength;  // 0: none
        // clang-format off
    } cases[] = {
        {0, 0, 0, 0.1902936727984},   {0, 5, 0, 0.2442102134246},   {0, 9, 0, 0.2442102134246},
        {0, 17, 0, 0.2442102134246},  {0, 14, 0, 0.254828048790853}, {0, 1, 0, 0},
        {1, 0, 7, C / 1602e6},        {1, 0, 0, C / 1598062500.0},  {1, 0, 20, C / 1609312500.0},
        {1, 1, 7, C / 1246e6},        {1, 5, 0, C / (1246e6 - 7 * 437500.0)}, {1, 2, 7, 0},
        {2, 0, 0, 0.1902936727984},   {2, 6, 0, 0.254828048790853}, {2, 1, 0, 0},
        {3, 1, 0, 0.1902936727984},   {3, 2, 0, 0.1902936727984},   {3, 12, 0, 0.254828048790853},
        {3, 17, 0, 0.248349369584306}, {3, 20, 0, 0.251547000952345}, {3, 0, 0, 0},
        {4, 0, 0, 0.192039486310276}, {4, 4, 0, 0.192039486310276}, {4, 1, 0, 0.248349369584306},
        {4, 5, 0, 0.248349369584306}, {4, 2, 0, 0},
        {5, 0, 0, 0.1902936727984},   {5, 14, 0, 0.254828048790853}, {5, 17, 0, 0.2442102134246},
        {5, 9, 0, 0},                 {6, 0, 0, 0},                 {7, 0, 0, 0},
    };
    // clang-format on
    for (const auto &c : cases) {
        // GLONASS rows move with the frequency number k. On L1 the carrier is 1602 MHz + (k - 7) *
        // 562.5 kHz, so k = 0 gives 1598.0625 MHz and k = 20 gives 1609.3125 MHz. The L2 rows step
        // by 437.5 kHz from 1246 MHz.
        const auto wavelength = RangeCmpWavelength(c.System, c.SignalType, c.GlonassFrequency);
        SCOPED_TRACE(testing::Message() << "system " << c.System << " signal " << c.SignalType);
        if (c.Wavelength == 0) {
            EXPECT_FALSE(wavelength.has_value());
        } else {
            // ASSERT ends the test here, so the dereference below never reads an empty optional.
            ASSERT_TRUE(wavelength.has_value());
            EXPECT_DOUBLE_EQ(*wavelength, c.Wavelength);
        }
    }
}

// A range of 1 m must convert to -Hz / C cycles for every named signal. Names the conversion does
// not know, including the lower-case "gps", give zero.
TEST(Carrier, RangeToCyclesUsesTheSignalsCarrier) {
    const struct {
        const char *System;
        const char *Signal;
        std::uint16_t GlonassFrequency;
        double Hz;
        // clang-format off
    } cases[] = {
        {"GPS", "L1CA", 3, 1575420000.0},        {"GPS", "L2Y", 0, 1227600000.0},
        {"GPS", "L5Q", 0, 1176450000.0},         {"GPS", "L2C", 0, 1227600000.0},
        {"GLONASS", "L1CA", 7, 1602000000.0},    {"GLONASS", "L1CA", 0, 1598062500.0},
        {"GLONASS", "L1CA", 20, 1609312500.0},   {"GLONASS", "L2CA", 0, 1242937500.0},
        {"GLONASS", "L2P", 7, 1246000000.0},     {"GALILEO", "E1C", 0, 1575420000.0},
        {"GALILEO", "E5A", 0, 1176450000.0},     {"GALILEO", "E5B", 0, 1207140000.0},
        {"GALILEO", "ALTBOC", 0, 1191795000.0},  {"BEIDOU", "B1", 0, 1561098000.0},
        {"BEIDOU", "B1GEO", 0, 1561098000.0},    {"BEIDOU", "B2", 0, 1207140000.0},
        {"BEIDOU", "B2GEO", 0, 1207140000.0},    {"QZSS", "L2C", 0, 1227600000.0},
        {"QZSS", "L1CA", 0, 1575420000.0},       {"QZSS", "L5Q", 0, 1176450000.0},
        {"SBAS", "L1CA", 0, 1575420000.0},       {"SBAS", "L5I", 0, 1176450000.0},
        {"gps", "L1CA", 0, 0.0},                 {"IRNSS", "L5", 0, 0.0},
    };
    // clang-format on
    for (const auto &c : cases) {
        const long double cycles = TFormatForm::RangeToCycles(c.System, c.Signal, c.GlonassFrequency, 1.0);
        // The negated -Hz / C shows that cycles have the opposite sign to the range.
        EXPECT_NEAR(static_cast<double>(cycles), -c.Hz / C, 1e-12) << c.System << " " << c.Signal;
    }
    // Worked value: -1575.42e6 / 299792458 = -5.25503546857 cycles per metre for GPS L1CA, checked
    // here to a tighter tolerance.
    EXPECT_NEAR(static_cast<double>(TFormatForm::RangeToCycles("GPS", "L1CA", 0, 1.0)), -5.25503546857, 1e-11);
    // A zero range must come back as negative zero. EXPECT_EQ accepts either sign, so signbit
    // checks the sign separately.
    const long double zero = TFormatForm::RangeToCycles("GPS", "L1CA", 0, 0.0);
    EXPECT_EQ(zero, 0.0L);
    EXPECT_TRUE(std::signbit(zero));
}

}  // namespace
}  // namespace melvane
