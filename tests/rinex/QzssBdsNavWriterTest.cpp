// The RINEX 3.02 QZSS and BeiDou navigation writers, fed hand-built logs.
//
// Golden files (tests/golden/): made by the writers from the logs built here, under the fixed
// header date, then read line by line against the log values before they were kept.
#include <gtest/gtest.h>

#include "rinex/GnssTime.h"
#include "rinex/Rinex3qzssephem.h"
#include "tests/rinex/NavTestSupport.h"
#include "tests/support/Golden.h"
#include "tests/support/RinexNavCheck.h"

using namespace melvane;
using namespace melvane::test;

namespace {

// A decoded QZSS ephemeris: GPSEPHEM's layout and the fit interval flag at 224.
TestMessage QzssEphemeris(std::uint32_t prn, double toe, std::uint8_t fitFlag = 0) {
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

TestMessage QzssIonoUtc(std::uint32_t leapDay) {
    TestMessage m(1347, 108);
    const double alpha[4] = {2.0e-08, 1.5e-08, -1.2e-07, -1.0e-07};
    const double beta[4] = {1.2e+05, 0.0, -2.6e+05, 6.5e+04};
    for (std::size_t i = 0; i < 4; ++i) m.F64(8 * i, alpha[i]).F64(32 + 8 * i, beta[i]);
    m.U32(64, 1761).U32(68, 61440).F64(72, 3.7e-09).F64(80, -8.9e-16);
    m.U32(88, 1929).U32(92, leapDay).I32(96, 16).I32(100, 17);
    return m;
}

// QZSS subframes 1-3 (the GPS layout), reference 1761 324000.
TestMessage QzssRawEphemeris(std::uint32_t prn) {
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
TestMessage BdsEphemeris(std::uint32_t prn, std::uint32_t toe = 345600, std::uint32_t toc = 345600) {
    TestMessage m(1696, BdsEphemerisBodySize);
    m.Time(1761, 317610000).Status(20);
    m.U32(0, prn).U32(4, 405).F64(8, 2.0).U32(16, 0).F64(20, 8.2e-09).F64(28, -3.1e-09).U32(36, 1).U32(40, toc);
    m.F64(44, 2.4e-04).F64(52, 3.9e-11).F64(60, 0.0).U32(68, 1).U32(72, toe).F64(76, 6493.4);
    m.F64(84, 3.1e-04).F64(92, -2.6).F64(100, 1.2e-09).F64(108, 0.53).F64(116, -2.9).F64(124, 5.7e-10);
    m.F64(132, 0.08).F64(140, -3.2e-10).F64(148, 2.1e-06).F64(156, 1.3e-05).F64(164, -411.0).F64(172, 64.0);
    m.F64(180, -1.4e-08).F64(188, 4.3e-08);
    return m;
}

TEST(Rinex3QzssEphem, HeaderAndRecordsDecodedAndRaw) {
    NavFiles files;
    Rinex3QzssEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.SetIonoUtc(*QzssIonoUtc(7));
    EXPECT_EQ(writer.AddEphemeris(*QzssEphemeris(193, 324000.0, 1)), 1);
    EXPECT_EQ(writer.AddRawEphemeris(*QzssRawEphemeris(194)), 1);
    writer.WriteHeader();
    const std::string file = files.Assembled();
    // J01 and J02; codes on L2 2, L2 P flag blank; the fit interval flag of each record.
    EXPECT_TRUE(MatchesGolden(file, "qzss302_fit_flag_per_record.rnx"));
    const NavCheckResult check = CheckRinexNavFile(file);
    EXPECT_TRUE(check.Ok()) << check.Report();
    EXPECT_EQ(check.Records, 2);
    EXPECT_EQ(check.System, 'J');
}

TEST(Rinex3QzssEphem, RepeatsBoundsAndHeaderLines) {
    NavFiles files;
    Rinex3QzssEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    EXPECT_EQ(writer.AddEphemeris(*QzssEphemeris(193, 324000.0)), 1);
    EXPECT_EQ(writer.AddEphemeris(*QzssEphemeris(193, 324000.0)), 0);
    EXPECT_EQ(writer.AddRawEphemeris(*QzssRawEphemeris(193)), 0);  // same key as the decoded one
    EXPECT_EQ(writer.AddRawEphemeris(*QzssRawEphemeris(195)), 1);
    EXPECT_EQ(writer.AddRawEphemeris(*QzssRawEphemeris(195)), 0);
    EXPECT_EQ(writer.AddEphemeris(*QzssEphemeris(192, 324000.0)), 0);  // below the base
    EXPECT_EQ(writer.AddEphemeris(*QzssEphemeris(225, 324000.0)), 0);
    TestMessage coarse = QzssEphemeris(196, 324000.0);
    coarse.Status(60);
    EXPECT_EQ(writer.AddEphemeris(*coarse), 0);
    TestMessage shortBody = QzssEphemeris(196, 324000.0);
    shortBody.Length(QzssEphemerisBodySize - 1);
    EXPECT_EQ(writer.AddEphemeris(*shortBody), 0);
    // DN 0: the leap seconds are not usable, the ionosphere and UTC parameters are.
    writer.SetIonoUtc(*QzssIonoUtc(0));
    writer.WriteHeader();
    EXPECT_EQ(CheckRinexNavFile(files.FinalText()).Labels,
              (std::vector<std::string>{"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT", "IONOSPHERIC CORR",
                                        "IONOSPHERIC CORR", "TIME SYSTEM CORR", "END OF HEADER"}));
}

TEST(Rinex3dot2BeidEphem, HeaderAndRecordInBeiDouTime) {
    NavFiles files;
    Rinex3dot2BeidEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    TestMessage iono(8, 108);
    iono.F64(0, 1.0e-08).U32(64, 1761).F64(72, 1.0e-09).U32(88, 1929).U32(92, 7).I32(96, 16).I32(100, 17);
    writer.SetIonoUtc(*iono);
    // toc 8 s before toe.
    EXPECT_EQ(writer.AddEphemeris(*BdsEphemeris(6, 345600, 345592)), 1);
    writer.WriteHeader();
    const std::string file = files.Assembled();
    // Epoch toc in BDT (week 405 from 2006-01-01), TGD2 from the log, transmission time
    // unknown, AODC; GPS's ionosphere and UTC parameters stay out of the header.
    EXPECT_TRUE(MatchesGolden(file, "bds302_epoch_in_bdt_tgd2.rnx"));
    const NavCheckResult check = CheckRinexNavFile(file);
    EXPECT_TRUE(check.Ok()) << check.Report();
    EXPECT_EQ(check.Labels, (std::vector<std::string>{"RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT",
                                                      "LEAP SECONDS", "END OF HEADER"}));
}

TEST(Rinex3dot2BeidEphem, RepeatsAndBounds) {
    NavFiles files;
    Rinex3dot2BeidEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    EXPECT_EQ(writer.AddEphemeris(*BdsEphemeris(6)), 1);  // time status 20: written all the same
    EXPECT_EQ(writer.AddEphemeris(*BdsEphemeris(6)), 0);
    EXPECT_EQ(writer.AddEphemeris(*BdsEphemeris(6, 349200)), 1);
    EXPECT_EQ(writer.AddEphemeris(*BdsEphemeris(63)), 1);
    EXPECT_EQ(writer.AddEphemeris(*BdsEphemeris(64)), 0);
    EXPECT_EQ(writer.AddEphemeris(*BdsEphemeris(0)), 0);
    TestMessage shortBody = BdsEphemeris(7);
    shortBody.Length(BdsEphemerisBodySize - 1);
    EXPECT_EQ(writer.AddEphemeris(*shortBody), 0);
    // A second conversion writes the same ephemeris again.
    writer.Initialise(files.Final, files.Body, files.Env);
    EXPECT_EQ(writer.AddEphemeris(*BdsEphemeris(6)), 1);
}

}  // namespace
