// The RINEX 3.02 QZSS and BeiDou navigation writers, fed hand-built logs.
//
// Golden files (tests/golden/): made by the writers from the logs built here, under the fixed
// header date, then read line by line against the log values before they were kept.
#include <gtest/gtest.h>

#include "rinex/GnssTime.h"
#include "rinex/Rinex3qzssephem.h"
#include "tests/rinex/NavLogBuilders.h"
#include "tests/rinex/NavTestSupport.h"
#include "tests/support/Golden.h"
#include "tests/support/RinexNavCheck.h"

using namespace melvane;
using namespace melvane::test;

namespace {

TEST(Rinex3QzssEphem, HeaderAndRecordsDecodedAndRaw) {
    NavFiles files;
    Rinex3QzssEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    writer.SetIonoUtc(*QzssIonoUtc(7));
    EXPECT_EQ(writer.AddEphemeris(*QzssEphemeris(193, 324000.0, 1)), 1);
    EXPECT_EQ(writer.AddRawEphemeris(*QzssRawEphemeris(194)), 1);
    writer.WriteHeader();
    const std::string file = files.Assembled();
    // J01 and J02; codes on L2 2, L2 P flag 1; the fit interval flag of each record.
    EXPECT_TRUE(MatchesGolden(file, "qzss302_fit_flag_per_record.rnx"));
    const NavCheckResult check = CheckRinexNavFile(file);
    EXPECT_TRUE(check.Ok()) << check.Report();
    EXPECT_EQ(check.Records, 2);
    EXPECT_EQ(check.System, 'J');
}

TEST(Rinex3QzssEphem, L2PDataFlagIsOneAsQzssHasNoPCodeOnL2) {
    NavFiles files;
    Rinex3QzssEphem writer;
    writer.Initialise(files.Final, files.Body, files.Env);
    ASSERT_EQ(writer.AddEphemeris(*QzssEphemeris(193, 324000.0)), 1);
    ASSERT_EQ(writer.AddRawEphemeris(*QzssRawEphemeris(194)), 1);
    const std::string body = files.BodyText();
    constexpr std::size_t Line = 82, Record = 8 * Line;
    for (const std::size_t record : {0u, 1u}) {
        // Broadcast orbit 5: IDOT, codes on L2, week, L2 P data flag.
        EXPECT_EQ(body.substr(record * Record + 5 * Line + 61, 19), "  .100000000000D+01") << "record " << record;
    }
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
