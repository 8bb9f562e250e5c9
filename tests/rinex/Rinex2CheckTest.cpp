// The structural reader finds what it is there to find: each fault planted in a good file is
// reported with its line.
#include <gtest/gtest.h>

#include <string>

#include "Rinex2Check.h"
#include "tests/support/Files.h"
#include "tests/support/Golden.h"

namespace melvane {
namespace {

// Checks that ReadRinex2Obs reads the golden mixed GPS, GLONASS and SBAS file with no errors and
// the expected values. It also checks that each fault, planted in the good text by one
// substitution, is reported with its expected words. GoodFile reads the golden file again for each
// test.
std::string GoodFile() { return test::ReadFileText(test::GoldenPath("mixed_gps_glonass_sbas.10o")); }

// Changes only the first occurrence, and throws when the text is absent, so a changed golden file
// cannot leave a case checking an unaltered file.
std::string Replace(std::string text, const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("not in the file: " + from);
    return text.replace(at, from.size(), to);
}

TEST(Rinex2Check, GoodFileReadsWhole) {
    const test::Rinex2File file = test::ReadRinex2Obs(GoodFile());
    // The streamed Errors.front() is evaluated only when the expectation fails, that is, only on a
    // non-empty list.
    EXPECT_TRUE(file.Errors.empty()) << file.Errors.front();
    ASSERT_EQ(file.Epochs.size(), 2u);
    EXPECT_EQ(file.Types.size(), 8u);
    ASSERT_EQ(file.Epochs[0].Satellites.size(), 5u);
    EXPECT_EQ(file.Epochs[0].Satellites[1].Id, "R03");
    // Satellites[1] is R03, the second id of the first epoch; its first two cells hold this value
    // and its LLI.
    EXPECT_DOUBLE_EQ(*file.Epochs[0].Satellites[1].Observations[0].Value, 24938271.560);
    EXPECT_EQ(file.Epochs[0].Satellites[1].Observations[1].Lli, '1');
    EXPECT_FALSE(file.Epochs[0].Satellites[2].Observations[4].Value) << "S22 has no P2";
}

// Each expected text is searched for in all errors joined together, so further errors that a fault
// causes, such as later lines read out of step, do not fail the case.
TEST(Rinex2Check, PlantedFaults) {
    const std::string good = GoodFile();
    const struct {
        const char *Fault;
        std::string File;
        const char *Reported;
        // clang-format off
    } cases[] = {
        {"count above the list", Replace(good, "  0  5G07R03S22G09G16", "  0  6G07R03S22G09G16"), "satellite 6 of 6"},
        {"count below the list", Replace(good, "  0  5G07R03S22G09G16", "  0  4G07R03S22G09G16"), "more satellites listed than counted"},
        {"no END OF HEADER", Replace(good, "END OF HEADER", "COMMENT      "), "Missing required header field: END OF HEADER"},
        {"six observations on a line", Replace(good, "    20864200.77345\r\n", "    20864200.77345         1.000  \r\n"), "more than 5 observations"},
        {"line feed alone", Replace(good, "END OF HEADER       \r\n", "END OF HEADER       \n"), "line 25, column 81: line does not end with CR LF"},
        {"short header line", Replace(good, "INTERVAL            ", "INTERVAL           "), "header line of 79 columns"},
        {"indicators on a blank", Replace(good, "        47.000    20864200.77345", "        47.000                45"), "indicators on a blank observation"},
        {"value not F14.3", Replace(good, "  20864197.523", "   20864197.52"), "observation is not F14.3"},
        {"position left-aligned", Replace(good, "  4478671.7173   593604.8983  4487598.0176    ", "4478671.7173   593604.8983  4487598.0176      "), "line 10, column 1: APPROX POSITION XYZ is not 3F14.4"},
        {"unknown label", Replace(good, "LEAP SECONDS        ", "LEAP SECOND         "), "unknown header label"},
    };
    // clang-format on
    for (const auto &c : cases) {
        const test::Rinex2File file = test::ReadRinex2Obs(c.File);
        std::string all;
        for (const std::string &error : file.Errors) all += error + "\n";
        EXPECT_NE(all.find(c.Reported), std::string::npos) << c.Fault << ":\n" << all;
    }
}

}  // namespace
}  // namespace melvane
