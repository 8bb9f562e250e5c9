// The structural checker of navigation files finds the faults it is there for, and says where.
#include <gtest/gtest.h>

#include "tests/support/Files.h"
#include "tests/support/Golden.h"
#include "tests/support/RinexNavCheck.h"

using namespace melvane::test;

namespace {

// The text of a golden file, found by its name.
std::string Golden(const std::string &name) { return ReadFileText(GoldenPath(name)); }

// Replaces only the first occurrence, and returns the text unchanged when `from` is absent. An
// edit that no longer matches leaves the good file, whose report then lacks the expected problem,
// so that case fails.
std::string Replace(std::string text, const std::string &from, const std::string &to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Each of these files must give no problem and at least one record.
TEST(RinexNavCheck, GoldenFilesPass) {
    for (const char *name :
         {"gps210_epoch_at_toc.nav", "gps302_decoded_and_raw_fit_per_record.rnx",
          "glo210_corr_to_system_time_columns.gnav", "glo302_frame_time_of_week.rnx", "gal302_inav_fnav_apart.rnx",
          "qzss302_fit_flag_per_record.rnx", "bds302_epoch_in_bdt_tgd2.rnx", "sbas302_epoch_at_t0.rnx",
          "sbas_broadcast_receivers_once.sbas"}) {
        const NavCheckResult check = CheckRinexNavFile(Golden(name));
        EXPECT_TRUE(check.Ok()) << name << "\n" << check.Report();
        EXPECT_GT(check.Records, 0) << name;
    }
}

TEST(RinexNavCheck, FindsEachFault) {
    // Every case is one edit of this file. The assert stops an empty read from turning each case
    // into a check of empty text.
    const std::string good = Golden("gps302_decoded_and_raw_fit_per_record.rnx");
    ASSERT_FALSE(good.empty());
    const struct {
        const char *What;
        std::string Text;
        const char *Problem;
        // clang-format off
    } cases[] = {
        {"a header line of 81 columns", Replace(good, "hand-built log ", "hand-built log  "),
         "line 3, column 82: header line of 81 columns, not 80"},
        {"an unknown label", Replace(good, "COMMENT    ", "COMMENTS   "), "line 3, column 61: unknown header label \"COMMENTS\""},
        {"a field one column too wide (a carry printed as 1.0)",
         Replace(good, "  .100000000000D+01  .176100000000D+04", " 0.1000000000000D+01 .176100000000D+04"),
         "line 14, column 24: \" 0.1000000000000D+0\" is not a D19.12 field"},
        {"a record one line short", good.substr(0, good.size() - 82), "line 17, column 1: record of 7 lines, not 8"},
        {"a line without CR", Replace(good, "END OF HEADER       \r\n", "END OF HEADER       \n"),
         "line 8, column 81: line ends in LF without CR"},
        {"no END OF HEADER", Replace(good, "END OF HEADER", "COMMENT      "), "Missing required header field: END OF HEADER"},
        {"a satellite of another system", Replace(good, "G11 2009", "R11 2009"), "line 17, column 1: satellite \"R11\" is not of system G"},
        {"a bad epoch", Replace(good, "G11 2009 12 19", "G11 2009 13 19"), "line 17, column 4: bad epoch \" 2009 13 19 00 00 00\""},
        {"a satellite's second record at one epoch", Replace(good, "G11 2009 12 19 00 00 00", "G01 2013 10 09 18 00 00"),
         "line 17, column 1: a second record of G01 at 2013 10 09 18 00 00 (the first at line 9)"},
        {"a UTF-8 character in a comment, the line 80 bytes", Replace(good, "hand-built log", "hand-built l\xC3\xB6"),
         "line 3, column 13: a byte outside printable ASCII"},
        {"a bad leap seconds value", Replace(good, "    15    16  1929", "    1a    16  1929"), "line 7, column 1: LEAP SECONDS is not an integer"},
    };
    // clang-format on
    for (const auto &c : cases) {
        // The report is searched for the message as a substring, so other faults caused by the
        // same edit may appear too.
        const NavCheckResult check = CheckRinexNavFile(c.Text);
        EXPECT_NE(check.Report().find(c.Problem), std::string::npos) << c.What << ":\n" << check.Report();
    }
}

}  // namespace
