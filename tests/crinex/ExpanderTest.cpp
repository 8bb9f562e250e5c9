// The expander on the hand-made compact samples: what stops it, what it skips and marks,
// difference orders above three, and the value and clock ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CrinexTestSupport.h"

namespace melvane::test::crinex {
namespace {

// The event record that marks skipped epochs.
const std::string SkipNote2 =
    std::string(28, ' ') + "4  1\n*** epochs skipped: damaged compact data" + std::string(20, ' ') + "COMMENT\n";
// The RINEX 3 form of the same event record: it opens with '>' and its event flag 4 and line count
// 1 sit three columns further right than in SkipNote2, as the wider RINEX 3 epoch line places
// them.
const std::string SkipNote3 =
    ">" + std::string(30, ' ') + "4  1\n*** epochs skipped: damaged compact data" + std::string(20, ' ') + "COMMENT\n";

// One run of the expander. Salvage turns a fatal damage into a skip, Status is the expected exit
// status (0 clean, 1 stopped, 2 finished with skips in these cases), and Output is everything
// written before the run ended.
struct Case {
    const char *Name;
    std::string Input;
    bool Salvage;
    int Status;
    std::string Message;  // the whole of standard error
    std::string Output;
};

// Compact lines (RINEX 2): 1-2 CRINEX, 3-6 header, epochs of 4 lines from 7, 11 and 15.
// Restored: 4 header lines, epochs of 3 lines from 5, 8 and 11.
// Compact RINEX 3: 1-7 header, epochs from 8 (4 lines), 12 (2), 14 (4), 18 (4), the event at
// 22-23, the last epoch 24-26. Restored: 5 header lines, the event at 16-17, last epoch 18-19.
std::vector<Case> Cases() {
    // c2 and c3 are the compact samples; r2 and r3 are what they restore to, so expected outputs
    // are cut from r2 and r3 by line counts.
    const std::string c2 = Compact2();
    const std::string c3 = Compact3();
    const std::string r2 = Restored2();
    const std::string r3 = Restored3();
    // The restored headers alone: what a run leaves when it stops or skips inside its first epoch.
    const std::string header2 = FirstLines(r2, 4);
    const std::string header3 = FirstLines(r3, 5);
    // Ending of every warning that skips, appended to the warning text of the salvaged cases.
    const std::string skip = "; skipped to the next epoch written in full\n";
    return {
        {"NotCompact", Replaced(c2, "1.0                 COMPACT", "2.0                 COMPACT"), false, 1,
         "crx2rnx: test, line 1: not a Compact RINEX file: the first line must be CRINEX VERS / TYPE of version 1.0 "
         "or 3.0\n",
         ""},
        {"RinexVersionFive", Replaced(c2, "     2.11", "     5.11"), false, 1,
         "crx2rnx: test, line 3: the third line must be RINEX VERSION / TYPE of version 2, 3 or 4\n", ""},
        {"NoFinalLineEnd", c2.substr(0, c2.size() - 1), false, 1,
         "crx2rnx: test, line 18: the last line has no line end: the file seems truncated\n", FirstLines(r2, 10)},
        {"EndsInsideAnEpoch", FirstLines(c2, 17), false, 1,
         "crx2rnx: test, line 17: the file ends in the middle of a record: it seems truncated\n", FirstLines(r2, 10)},
        {"DifferenceWithoutArc", Replaced(c2, "3&21111111111 ", "21111111111 "), false, 1,
         "crx2rnx: test, line 9: observation difference without the start of its arc\n", header2},
        {"DifferenceWithoutArcSalvaged", Replaced(c2, "3&21111111111 ", "21111111111 "), true, 2,
         "crx2rnx: test, line 9: warning: observation difference without the start of its arc" + skip,
         header2 + SkipNote2},
        // A malformed epoch line is skipped even without -s.
        {"MalformedEpochLine", Replaced(c2, "\n                15\n", "\nx               15\n"), false, 2,
         "crx2rnx: test, line 11: warning: malformed epoch line" + skip, FirstLines(r2, 7) + SkipNote2},
        {"SatelliteCountOffTheList", Replaced(c3, "0  2      G05R10", "0  3      G05R10"), false, 2,
         "crx2rnx: test, line 8: warning: the satellite list does not match its count" + skip,
         header3 + SkipNote3 + std::string(FromLine(r3, 16))},
        {"ObservationTooLarge", Replaced(c2, "3&21111111111 ", "3&99999999999999 "), false, 1,
         "crx2rnx: test, line 9: observation too large for its field\n", header2},
        {"ClockTooLarge", Replaced(c2, "3&-12345", "3&100000000000"), false, 1,
         "crx2rnx: test, line 8: receiver clock offset too large for its field\n", header2},
        {"OrderNotADigit", Replaced(c2, "3&21111111111 ", ":&21111111111 "), false, 1,
         "crx2rnx: test, line 9: unreadable observation \":&21111111111\"\n", header2},
        {"MoreFlagsThanObservations", Replaced(c2, "3&44000   16", "3&44000   16   1"), false, 1,
         "crx2rnx: test, line 9: more flags than the satellite has observations\n", header2},
        {"SystemNotInTheHeader", Replaced(c3, "0  2      G05R10", "0  2      G05E10"), false, 1,
         "crx2rnx: test, line 11: satellite of system 'E' without a SYS / # / OBS TYPES line\n", header3},
        {"EventNotFollowedByAFullEpoch",
         Replaced(c3, "> 2021 03 04 05 02  0.0000000  0  1      G05", "                  2"), false, 1,
         "crx2rnx: test, line 24: differenced epoch line where one written in full is due (at the start or after an "
         "event)\n",
         FirstLines(r3, 17)},
        {"EventNotFollowedByAFullEpochSalvaged",
         Replaced(c3, "> 2021 03 04 05 02  0.0000000  0  1      G05", "                  2"), true, 2,
         "crx2rnx: test, line 24: warning: differenced epoch line where one written in full is due (at the start or "
         "after an event)" +
             skip,
         FirstLines(r3, 17) + SkipNote3},
        {"CtrlZEndsTheFile", c2 + "\x1a\nnot read\n", false, 0, "", r2},
        {"CommentLinesOfCompactRinex3",
         Replaced(c3, "\n                   3              0", "\n&a comment\n                   3              0"),
         false, 0, "", r3},
    };
}

// Each case expands its own input. SCOPED_TRACE tags every failed expectation with the case name,
// so one loop can report many cases separately.
TEST(CrinexExpander, FailuresAndSkipsWithTheirMessages) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.Name);
        const Converted out = Expand(c.Input, c.Salvage);
        EXPECT_EQ(out.Status, c.Status);
        EXPECT_EQ(out.Messages, c.Message);
        EXPECT_TRUE(SameText(out.Text, c.Output));
    }
}

TEST(CrinexExpander, OverflowOptionWritesWideValues) {
    const Converted out = Expand(Replaced(Compact2(), "3&21111111111 ", "3&99999999999999 "), false, true);
    EXPECT_EQ(out.Status, ExitSuccess) << out.Messages;
    EXPECT_EQ(LineOf(out.Text, 6), "99999999999.999   111111111.11116        44.000");
}

// Pads or cuts the text to exactly 60 columns, then appends the label from column 61, the RINEX
// header label position. Text longer than 60 characters loses its tail.
std::string HeaderLine(std::string_view text, std::string_view label) {
    std::string line(text);
    line.resize(60, ' ');
    return line.append(label) + "\n";
}

// Arcs may go above the third order the compressor uses; here to the fourth of a ninth-order arc.
TEST(CrinexExpander, HigherOrderArcs) {
    // A minimal compact RINEX 2 file with one observation type, C1. Its first epoch line starts
    // with '&', marking it as written in full. Its clock line is empty, and "9&100" opens a
    // ninth-order arc at 100 file units.
    std::string compact = HeaderLine("1.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
                          HeaderLine("hand-made", "CRINEX PROG / DATE") +
                          HeaderLine("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE") +
                          HeaderLine("     1    C1", "# / TYPES OF OBSERV") + HeaderLine("", "END OF HEADER") +
                          "&21  3  4  5  6  0.0000000  0  1G07\n\n9&100\n";
    // Each later epoch is a differenced epoch line: 17 blanks keep the first 17 columns and the
    // next character replaces the seconds digit. An empty clock line follows, then the arc's next
    // difference.
    const char *steps[][2] = {{"1", "5"}, {"2", "7"}, {"3", "1"}, {"4", "2"}};  // seconds, value difference
    for (const auto &step : steps) compact += std::string(17, ' ') + step[0] + "\n\n" + step[1] + "\n";
    const Converted out = Expand(compact);
    ASSERT_EQ(out.Status, ExitSuccess) << out.Messages;
    // E0 = 100; then E1 = 5; E2 = 7 (E1 12); E3 = 1 (E2 8, E1 20); E4 = 2 (E3 3, E2 11, E1 31).
    const char *values[] = {"          .100", "          .105", "          .117", "          .137", "          .168"};
    // Restored, the file has 3 header lines, so epoch e has its epoch line at 4 + 2e and its value
    // at 5 + 2e. The value 100 file units prints as ".100" with no leading zero.
    for (std::size_t epoch = 0; epoch < 5; ++epoch) {
        EXPECT_EQ(LineOf(out.Text, 4 + 2 * epoch), " 21  3  4  5  6  " + std::to_string(epoch) + ".0000000  0  1G07");
        EXPECT_EQ(LineOf(out.Text, 5 + 2 * epoch), std::string(values[epoch]));
    }
}

}  // namespace
}  // namespace melvane::test::crinex
