// Hand-built logs of the navigation writers' kinds, shared by the writer tests and the tests
// that run them through the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rinex/Rinex3galephem.h"
#include "rinex/Rinex3hsbas.h"
#include "rinex/Rinex3qzssephem.h"
#include "rinex/Rinexephem.h"
#include "rinex/Rinexgloephem.h"
#include "tests/rinex/NavTestSupport.h"

namespace melvane::test {

// A decoded GPS ephemeris (the values of a real one), with its toe, week and issue.
inline TestMessage GpsEphemeris(std::uint32_t prn, double toe, std::uint32_t iode = 46, std::uint16_t sequence = 0,
                                std::uint32_t week = 1761) {
    TestMessage m(7, GpsEphemerisBodySize);
    m.Time(week, 317610000).Sequence(sequence);
    m.U32(0, prn).F64(4, 317610.0).U32(12, 0).U32(16, iode).U32(20, iode).U32(24, week).U32(28, week);
    m.F64(32, toe).F64(40, 2.656042496e+07).F64(48, 5.016994692e-09).F64(56, 2.202551220e+00);
    m.F64(64, 2.4175213184e-03).F64(72, 4.0835285e-01).F64(80, -4.2840838e-07).F64(88, 6.4168125e-06);
    m.F64(96, 2.55188e+02).F64(104, -8.93750e+00).F64(112, -7.2643161e-08).F64(120, 2.7939677e-08);
    m.F64(128, 9.6044927e-01).F64(136, -7.5003124e-12).F64(144, 2.4381945e+00).F64(152, -8.1871267e-09);
    m.U32(160, iode).F64(164, toe).F64(172, 8.381903172e-09).F64(180, 8.3242543e-05).F64(188, 3.7516656e-12);
    m.F64(196, 0.0).U32(204, 1).F64(208, 1.458583610e-04).F64(216, 4.0);
    return m;
}

// A GPS ionosphere/UTC log of week 1761, leap seconds 15 (16 after week 1929's day leapDay).
inline TestMessage GpsIonoUtc(std::uint32_t leapDay = 7, std::int32_t leapSeconds = 15) {
    TestMessage m(8, 108);
    m.Time(1761, 317610000);
    const double alpha[4] = {1.1176e-08, 7.4506e-09, -5.9605e-08, -5.9605e-08};
    const double beta[4] = {90112.0, 0.0, -196608.0, -65536.0};
    for (std::size_t i = 0; i < 4; ++i) m.F64(8 * i, alpha[i]).F64(32 + 8 * i, beta[i]);
    m.U32(64, 1761).U32(68, 405504).F64(72, 9.3132257462e-10).F64(80, 1.509903313e-14);
    m.U32(88, 1929).U32(92, leapDay).I32(96, leapSeconds).I32(100, 16);
    return m;
}

// Raw subframes of PRN 11 (as the real receiver logged them), reference 1562 518400.
inline TestMessage RawGpsEphemeris(std::uint32_t prn = 11) {
    static const char *hex[3] = {
        "8b0868a7b7a68690007480c778965b0de75f4fede76e7e9000ffeefb69df",
        "8b0868a7b5a96e00504937e5caabce0096054fe1ec0949a10d9e7c7e907c",
        "8b0868a7b62d0029527f2be000592431d8111fca1f95d490ff9bcc6e0154",
    };
    TestMessage m(41, RawEphemerisBodySize);
    m.Time(1562, 515220000).U32(0, prn).U32(4, 1562).U32(8, 518400);
    for (std::size_t s = 0; s < 3; ++s)
        for (std::size_t i = 0; i < 30; ++i) {
            const unsigned byte = static_cast<unsigned>(std::stoul(std::string(hex[s] + 2 * i, 2), nullptr, 16));
            m.U8(12 + 30 * s + i, static_cast<std::uint8_t>(byte));
        }
    return m;
}

// A decoded GLONASS ephemeris (the values of a real one: slot 14, channel -7, 2009-12-18).
inline TestMessage GloEphemeris(std::uint16_t prn = 51, std::uint16_t frequency = 0,
                                std::uint32_t milliseconds = 515715000) {
    TestMessage m(723, GloEphemerisBodySize);
    m.Time(1562, 515205000);
    m.U16(0, prn).U16(2, frequency).U8(4, 1).U8(5, 18).U16(6, 1562).U32(8, milliseconds).U32(12, 10785);
    m.U16(16, 719).U32(20, 9).U32(24, 0);
    m.F64(28, -1.4556442382812500e+07).F64(36, 1.8190206054687500e+07).F64(44, 1.0285083007812500e+07);
    m.F64(52, -9.6497058868408203e+02).F64(60, 1.0513658523559570e+03).F64(68, -3.2290506362915039e+03);
    m.F64(76, 9.3132257461547852e-07).F64(84, -9.3132257461547852e-07).F64(92, -9.3132257461547852e-07);
    m.F64(100, 1.3084150850772858e-05).F64(108, 1.2107193470001221e-08).F64(116, 1.8189894035458565e-12);
    m.U32(124, 7590).U32(128, 3).U32(132, 4).U32(136, 0).U32(140, 12);
    return m;
}

// A GLONASS clock log of day number dayNumber.
inline TestMessage GloClockLog(std::uint16_t dayNumber, std::uint32_t week = 1562,
                               std::uint32_t milliseconds = 515205000) {
    TestMessage m(719, 61);
    m.Time(week, milliseconds).U16(32, dayNumber).F64(36, -9.3132257461547852e-09);
    return m;
}

// Bit k of an 85-bit string (85 first, 1 last) at offset 88 - k of its 11 bytes.
inline void PutGloBits(TestMessage &m, std::size_t string, int high, int low, std::uint32_t value) {
    for (int k = high; k >= low; --k) {
        if (((value >> (k - low)) & 1u) == 0) continue;
        const auto offset = static_cast<std::size_t>(88 - k);
        const std::size_t at = 20 + 12 * (string - 1) + offset / 8;
        const auto bit = static_cast<std::uint8_t>(0x80u >> (offset % 8));
        m.U8(at, static_cast<std::uint8_t>((*m).Data[at] | bit));
    }
}
inline void PutGloSigned(TestMessage &m, std::size_t string, int signBit, int low, bool negative,
                         std::uint32_t magnitude) {
    PutGloBits(m, string, signBit, signBit, negative ? 1u : 0u);
    PutGloBits(m, string, signBit - 1, low, magnitude);
}

// A raw GLONASS ephemeris whose strings carry chosen values.
inline TestMessage RawGloEphemeris(std::uint16_t prn = 52, std::uint32_t milliseconds = 515715000) {
    TestMessage m(792, 68);
    m.Time(1562, 515205000).U16(0, prn).U16(2, 20).U32(8, 1562).U32(12, milliseconds).U32(16, 4);
    PutGloBits(m, 1, 76, 72, 1);  // 01 h
    PutGloBits(m, 1, 71, 65, 1);  // 00 min 30 s
    PutGloSigned(m, 1, 64, 41, true, 123456);
    PutGloSigned(m, 1, 40, 36, true, 5);
    PutGloSigned(m, 1, 35, 9, false, 12345678);
    PutGloBits(m, 2, 80, 78, 4);
    PutGloSigned(m, 2, 64, 41, false, 654321);
    PutGloSigned(m, 2, 40, 36, false, 15);
    PutGloSigned(m, 2, 35, 9, true, 40000000);
    PutGloSigned(m, 3, 79, 69, true, 3);
    PutGloSigned(m, 3, 64, 41, true, 7);
    PutGloSigned(m, 3, 40, 36, false, 1);
    PutGloSigned(m, 3, 35, 9, false, 67108863);
    PutGloSigned(m, 4, 80, 59, true, 654321);
    PutGloBits(m, 4, 53, 49, 7);
    return m;
}

// A decoded Galileo ephemeris logged in week 1650 at 345600.5 s; the I/NAV clock refers to
// 345600 s, the F/NAV clock to 345000 s.
inline TestMessage GalEphemeris(std::uint32_t prn, bool fnav, bool inav, std::uint32_t iodNav = 77) {
    TestMessage m(1122, GalEphemerisBodySize);
    m.Time(1650, 345600500).Status(20);
    m.U32(0, prn).U32(4, fnav ? 1 : 0).U32(8, inav ? 1 : 0);
    m.U8(12, 0).U8(13, 0).U8(14, 0).U8(15, 0).U8(16, 0).U8(17, 0).U8(18, 107);
    m.U32(20, iodNav).U32(24, 345600);
    m.F64(28, 5440.61).F64(36, 3.1e-09).F64(44, -1.25).F64(52, 1.7e-04).F64(60, 0.75).F64(68, -2.2e-06);
    m.F64(76, 8.9e-06).F64(84, 182.5).F64(92, -45.0).F64(100, 1.1e-07).F64(108, -3.3e-08).F64(116, 0.97);
    m.F64(124, 1.4e-10).F64(132, -2.1).F64(140, -5.6e-09);
    m.U32(148, 345000).F64(152, -1.5e-04).F64(160, 2.0e-12).F64(168, 0.0);
    m.U32(176, 345600).F64(180, -1.4e-04).F64(188, 1.0e-12).F64(196, 0.0);
    m.F64(204, 4.2e-09).F64(212, 4.7e-09);
    return m;
}

// A decoded QZSS ephemeris: GPSEPHEM's layout and the fit interval flag at 224.
inline TestMessage QzssEphemeris(std::uint32_t prn, double toe, std::uint8_t fitFlag = 0) {
    TestMessage m(1336, QzssEphemerisBodySize);
    m.Time(1761, 317610000);
    m.U32(0, prn).F64(4, 317610.0).U32(12, 0).U32(16, 54).U32(20, 55).U32(24, 1761).U32(28, 1761);
    m.F64(32, toe).F64(40, 4.2164e+07).F64(48, 2.1e-09).F64(56, 1.3).F64(64, 7.5e-02).F64(72, -1.57);
    m.F64(80, -1.1e-06).F64(88, 9.8e-06).F64(96, -13.5).F64(104, -270.25).F64(112, 1.9e-07).F64(120, -4.5e-07);
    m.F64(128, 0.72).F64(136, 3.2e-10).F64(144, 2.4).F64(152, -2.1e-09);
    m.U32(160, 54).F64(164, toe).F64(172, -4.6e-09).F64(180, -2.9e-04).F64(188, 1.1e-11).F64(196, 0.0);
    m.U32(204, 1).F64(208, 7.29e-05).F64(216, 7.84).U8(224, fitFlag);
    return m;
}

inline TestMessage QzssIonoUtc(std::uint32_t leapDay) {
    TestMessage m(1347, 108);
    const double alpha[4] = {2.0e-08, 1.5e-08, -1.2e-07, -1.0e-07};
    const double beta[4] = {1.2e+05, 0.0, -2.6e+05, 6.5e+04};
    for (std::size_t i = 0; i < 4; ++i) m.F64(8 * i, alpha[i]).F64(32 + 8 * i, beta[i]);
    m.U32(64, 1761).U32(68, 61440).F64(72, 3.7e-09).F64(80, -8.9e-16);
    m.U32(88, 1929).U32(92, leapDay).I32(96, 16).I32(100, 17);
    return m;
}

// QZSS subframes 1-3 (the GPS layout), reference 1761 324000.
inline TestMessage QzssRawEphemeris(std::uint32_t prn) {
    TestMessage m(1331, RawEphemerisBodySize);
    m.Time(1761, 317610000).U32(0, prn).U32(4, 1761).U32(8, 324000);
    std::uint8_t s[3][30] = {};
    // Sent at 317610 s for toe and toc 324000 s (20250 x 16); week 737 (1761 mod 1024); fit
    // interval flag 1; health 0b000001; URA index 2.
    for (unsigned k = 0; k < 3; ++k) {
        PackBits(s[k], 24, 17, 52935 + k);
        PackBits(s[k], 43, 3, k + 1);
    }
    PackBits(s[0], 48, 10, 737);
    PackBits(s[0], 60, 4, 2);
    PackBits(s[0], 64, 6, 1);
    PackBits(s[0], 176, 16, 20250);
    PackBits(s[1], 216, 16, 20250);
    PackBits(s[1], 232, 1, 1);
    for (std::size_t k = 0; k < 3; ++k) m.Bytes(12 + 30 * k, s[k], 30);
    return m;
}

// A decoded BeiDou ephemeris: BDT week 405, toe and toc 345600.
inline TestMessage BdsEphemeris(std::uint32_t prn, std::uint32_t toe = 345600, std::uint32_t toc = 345600) {
    TestMessage m(1696, BdsEphemerisBodySize);
    m.Time(1761, 317610000).Status(20);
    m.U32(0, prn).U32(4, 405).F64(8, 2.0).U32(16, 0).F64(20, 8.2e-09).F64(28, -3.1e-09).U32(36, 1).U32(40, toc);
    m.F64(44, 2.4e-04).F64(52, 3.9e-11).F64(60, 0.0).U32(68, 1).U32(72, toe).F64(76, 6493.4);
    m.F64(84, 3.1e-04).F64(92, -2.6).F64(100, 1.2e-09).F64(108, 0.53).F64(116, -2.9).F64(124, 5.7e-10);
    m.F64(132, 0.08).F64(140, -3.2e-10).F64(148, 2.1e-06).F64(156, 1.3e-05).F64(164, -411.0).F64(172, 64.0);
    m.F64(180, -1.4e-08).F64(188, 4.3e-08);
    return m;
}

// SBAS network time and UTC: A1, A0, t0t 405504 s of week WNt 26 (8 bits; GPS week 1562),
// leap seconds 15 now and 15 after week 1560's day DN.
inline TestMessage SbasUtc(std::int16_t leapSeconds = 15, std::uint16_t leapDay = 7) {
    TestMessage m(979, 56);
    m.Time(1562, 515220000).U32(0, 129).F64(4, 1.509903313e-14).F64(12, 9.3132257462e-10).U32(20, 405504);
    m.U16(24, 26).U16(26, static_cast<std::uint16_t>(leapSeconds)).U16(28, 24).U16(30, leapDay).U16(32, 15);
    m.U16(34, 0).U32(36, 515220).U32(40, 1562);
    return m;
}

// An SBAS GEO ephemeris of reference time t0, logged in week 1562 at 515220 s.
inline TestMessage SbasEphemeris(std::uint32_t prn, std::uint32_t t0, std::uint32_t iodn = 105) {
    TestMessage m(997, SbasEphemerisBodySize);
    m.Time(1562, 515220000).Status(20);
    m.U32(0, prn).U32(4, iodn).U32(8, t0).U32(12, 2);
    m.F64(16, 42164000.0).F64(24, -1234567.125).F64(32, 25000.5);
    m.F64(40, 0.125).F64(48, -1.5).F64(56, 2.0);
    m.F64(64, -0.0025).F64(72, 0.0).F64(80, 1.25e-05);
    m.F64(88, -3.0e-08).F64(96, 9.0949470177e-13);
    return m;
}

// A raw SBAS frame: PRN, message type, frame bytes 0, 1, 2... of a body of `length` bytes.
inline TestMessage SbasFrame(std::uint32_t prn, std::uint32_t week, std::uint32_t milliseconds, std::size_t length = 48,
                             std::uint32_t type = 26) {
    TestMessage m(973, length);
    m.Time(week, milliseconds).U32(0, 1).U32(4, prn).U32(8, type);
    for (std::size_t i = 12; i < length; ++i) m.U8(i, static_cast<std::uint8_t>(i - 12));
    return m;
}

// A receiver version log of `components` components, the first of the given model and
// software version.
inline TestMessage VersionLog(int components, const std::string &model, const std::string &software) {
    TestMessage m(37, 4 + 108 * static_cast<std::size_t>(components > 0 ? components : 0));
    m.I32(0, components);
    if (components > 0) m.U32(4, 1).Text(8, model).Text(24, "SER123").Text(56, software);
    return m;
}

}  // namespace melvane::test
