// The compressor on the hand-made samples: what stops it and what it keeps, what it drops
// and warns about, periodic full epochs, and line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CrinexTestSupport.h"

namespace melvane::test::crinex {
namespace {

using namespace std::string_literals;

// Text without lines `first` to `last` (counting from 1).
std::string WithoutLines(std::string_view text, std::size_t first, std::size_t last) {
    return FirstLines(text, first - 1) + std::string(FromLine(text, last + 1));
}

struct Refusal {
    const char *Name;
    std::string Input;
    int Status;
    std::string Message;    // the whole of standard error
    std::size_t KeptLines;  // lines of the sample's compact file written before the stop
    bool Rinex3;
};

// The sample lines (RINEX 2): 1-4 header, 5 epoch 1 with clock, 6-7 its satellites, 8 epoch 2
// with clock, 9-10, 11 epoch 3 without clock, 12-13. Compact: 6 header lines, then 4 per epoch.
// RINEX 3 compact: 7 header lines; epochs of 4, 2, 4, 4 lines, a 2-line event, 3 lines.
std::vector<Refusal> Refusals() {
    const std::string s2 = Rinex2Sample();
    const std::string s3 = Rinex3Sample();
    const std::string g21Epoch2 = "  22222022.222                          41.250";
    const std::string eventWithPoint = std::string(26, ' ') + ". 4  1\n" + std::string(60, ' ') + "COMMENT\n";
    const std::string cycleSlips = " 21  3  4  5  6 45.0000000  6 13G01G02G03G04G05G06G07G08G09G10G11G12\n";
    return {
        {"EmptyInput", "", 1, "rnx2crx: test: the input is empty\n", 0, false},
        {"NavigationFile", Replaced(s2, "OBSERVATION DATA    G", "NAVIGATION DATA     G"), 1,
         "rnx2crx: test, line 1: not a RINEX observation file: the first line must be RINEX VERSION / TYPE with O "
         "in column 21\n",
         0, false},
        {"VersionOne", Replaced(s2, "     2.11", "     1.00"), 1,
         "rnx2crx: test, line 1: RINEX version \"1.00\" cannot be compressed: only versions 2, 3 and 4 can\n", 0,
         false},
        {"NoVersion", Replaced(s2, "     2.11", "         "), 1,
         "rnx2crx: test, line 1: RINEX version \"\" cannot be compressed: only versions 2, 3 and 4 can\n", 0, false},
        // The expander reads the version from column 6; so must the compressor.
        {"VersionNotInColumn6", Replaced(s2, "     2.11    ", "   2  03.    "), 1,
         "rnx2crx: test, line 1: RINEX version \"2  03.\" cannot be compressed: only versions 2, 3 and 4 can\n", 0,
         false},
        // A CR written last on a line would come back as a line end.
        {"CarriageReturnAsFlag", Replaced(s2, "111111636.611 6", "111111636.611 \r"), 1,
         "rnx2crx: test, line 9: malformed observation flags\n", 10, false},
        {"ControlCharacterInEpochLine", Replaced(s2, "30.0000000  0  2G07G21", "30.0000000  0  2G07G21\t"), 1,
         "rnx2crx: test, line 11: malformed epoch line\n", 14, false},
        {"NulInTheHeader", Replaced(s2, "hand-made", "hand\0made"s), 1,
         "rnx2crx: test, line 2: line holding a NUL byte\n", 0, false},
        {"MalformedEpochLine", Replaced(s2, "15.0000000  0  2", "15.0000000  x  2"), 1,
         "rnx2crx: test, line 8: malformed epoch line\n", 10, false},
        {"BadClock", Replaced(s2, "-0.200000000", "-0.2000000x0"), 1,
         "rnx2crx: test, line 8: unreadable receiver clock offset \"-0.2000000x0\"\n", 10, false},
        {"NoFinalLineEnd", s2.substr(0, s2.size() - 1), 1,
         "rnx2crx: test, line 13: the last line has no line end: the file seems truncated\n", 14, false},
        {"EmptyLineBetweenEpochs", Replaced(s2, "\n 21  3  4  5  6 30", "\n\n 21  3  4  5  6 30"), 1,
         "rnx2crx: test, line 11: empty line where an epoch line is due\n", 14, false},
        {"BlankValueWithFlag", Replaced(s2, g21Epoch2, "  22222022.222                 5        41.250"), 1,
         "rnx2crx: test, line 10: blank observation with a loss-of-lock or signal-strength flag\n", 10, false},
        {"SatelliteTwice", Replaced(s2, "30.0000000  0  2G07G21", "30.0000000  0  2G07G07"), 1,
         "rnx2crx: test, line 13: satellite listed twice in one epoch\n", 14, false},
        {"TooManyObservations", Replaced(s2, "6        -0.500", "6        -0.500         1.000"), 1,
         "rnx2crx: test, line 12: more observations on a line than the header announces\n", 14, false},
        {"MalformedObservation", Replaced(s2, "21111211.111", "21111211,111"), 1,
         "rnx2crx: test, line 9: malformed observation \"  21111211,111\"\n", 10, false},
        {"LineTooLong", Replaced(s2, "21111211.111", "21111211.111" + std::string(2100, ' ')), 1,
         "rnx2crx: test, line 9: line longer than 2047 characters\n", 10, false},
        {"CycleSlipsOfThirteenSatellites", s2 + cycleSlips, 1,
         "rnx2crx: test, line 14: cycle-slip record (event flag 6) with more than 5 observation types or more than "
         "12 satellites: it cannot be compressed\n",
         18, false},
        {"EventWithPointInColumn27", s2 + eventWithPoint, 1,
         "rnx2crx: test, line 14: event line with a '.' in column 27\n", 18, false},
        {"SystemNotInTheHeader", Replaced(s3, "R10  20998501.000", "E10  20998501.000"), 1,
         "rnx2crx: test, line 15: satellite E10 of a system without a SYS / # / OBS TYPES line\n", 17, true},
        {"MoreThan100Satellites", Replaced(s3, "02  0.0000000  0  1", "02  0.0000000  0101"), 1,
         "rnx2crx: test, line 18: more than 100 satellites in one epoch\n", 23, true},
        {"FewerSatelliteLinesThanCounted", Replaced(s3, "01  0.0000000  0  2", "01  0.0000000  0  3"), 1,
         "rnx2crx: test, line 13: epoch line where an observation line is due: the epoch has fewer satellites than "
         "its count\n",
         13, true},
        // Warnings: the output is complete.
        {"EmptyLinesAtTheEnd", s2 + "\n  \n", 2,
         "rnx2crx: test, line 14: warning: empty lines at the end of the file were ignored\n", 18, false},
        {"NulBytesAtTheEnd", s2 + "\0\0\0"s, 2,
         "rnx2crx: test, line 14: warning: a last line of NUL bytes was ignored\n", 18, false},
        {"CtrlZAtTheEnd", s2 + "\x1a", 0, "", 18, false},
    };
}

TEST(CrinexCompressor, RefusalsStopWithTheirMessageAndKeepWhatWasComplete) {
    for (const Refusal &r : Refusals()) {
        SCOPED_TRACE(r.Name);
        const Converted out = Compress(r.Input);
        EXPECT_EQ(out.Status, r.Status);
        EXPECT_EQ(out.Messages, r.Message);
        EXPECT_TRUE(SameText(out.Text, FirstLines(r.Rinex3 ? Compact3() : Compact2(), r.KeptLines)));
    }
}

struct Salvage {
    const char *Name;
    std::string Input;
    std::string Warning;
    std::string Restored;       // what the expander makes of the result
    std::size_t FullEpochLine;  // a compact line that must start an epoch written in full; 0: none
};

TEST(CrinexCompressor, SalvagingDropsDamagedEpochsWithAWarning) {
    const std::string s2 = Rinex2Sample();
    const std::string s3 = Rinex3Sample();
    const Salvage cases[] = {
        // The epoch's lines are all read: the next epoch goes on differencing against epoch 1.
        {"MalformedObservation", Replaced(s2, "21111211.111", "21111211,111"),
         "rnx2crx: test, line 9: warning: malformed observation \"  21111211,111\"; the epoch was dropped\n",
         WithoutLines(Restored2(), 8, 10), 0},
        {"LineTooLong", Replaced(s2, "21111211.111", "21111211.111" + std::string(2100, ' ')),
         "rnx2crx: test, line 9: warning: line longer than 2047 characters; the epoch was dropped\n",
         WithoutLines(Restored2(), 8, 10), 0},
        // The next epoch line had to be searched for: the epoch after is written in full.
        {"MalformedEpochLine", Replaced(s2, "15.0000000  0  2", "15.0000000  x  2"),
         "rnx2crx: test, line 8: warning: malformed epoch line; the epoch was dropped\n",
         WithoutLines(Restored2(), 8, 10), 11},
        {"EmptyLineBetweenEpochs", Replaced(s2, "\n 21  3  4  5  6 30", "\n\n 21  3  4  5  6 30"),
         "rnx2crx: test, line 11: warning: empty line where an epoch line is due; the epoch was dropped\n", Restored2(),
         15},
        {"FewerSatelliteLinesThanCounted", Replaced(s3, "01  0.0000000  0  2", "01  0.0000000  0  3"),
         "rnx2crx: test, line 13: warning: epoch line where an observation line is due: the epoch has fewer "
         "satellites than its count; the epoch was dropped\n",
         WithoutLines(Restored3(), 10, 12), 0},
    };
    for (const Salvage &c : cases) {
        SCOPED_TRACE(c.Name);
        const Converted out = Compress(c.Input, 0, true);
        EXPECT_EQ(out.Status, ExitWarning);
        EXPECT_EQ(out.Messages, c.Warning);
        const Converted back = Expand(out.Text);
        EXPECT_EQ(back.Status, ExitSuccess) << back.Messages;
        EXPECT_TRUE(SameText(back.Text, c.Restored));
        if (c.FullEpochLine > 0) {
            EXPECT_EQ(LineOf(out.Text, c.FullEpochLine).substr(0, 3), "&21");
        }
    }
}

// With -e N every Nth epoch starts afresh: full epoch line, the clock and every value as new.
TEST(CrinexCompressor, PeriodicFullEpochs) {
    const Converted every = Compress(Rinex2Sample(), 1);
    ASSERT_EQ(every.Status, ExitSuccess) << every.Messages;
    EXPECT_EQ(LineOf(every.Text, 11), "&21  3  4  5  6 15.0000000  0  2G07G21");
    EXPECT_EQ(LineOf(every.Text, 12), "3&-200000000");
    EXPECT_EQ(LineOf(every.Text, 13), "3&21111211111 3&111111636611 3&250    6");
    EXPECT_EQ(LineOf(every.Text, 15), "&21  3  4  5  6 30.0000000  0  2G07G21");

    const Converted second = Compress(Rinex2Sample(), 2);
    EXPECT_EQ(LineOf(second.Text, 11), LineOf(Compact2(), 11));
    EXPECT_EQ(LineOf(second.Text, 15), "&21  3  4  5  6 30.0000000  0  2G07G21");
    for (const Converted *out : {&every, &second}) EXPECT_TRUE(SameText(Expand(out->Text).Text, Restored2()));

    EXPECT_TRUE(SameText(Compress(Rinex2Sample(), -3).Text, Compact2()));  // N <= 0: never
}

// The first line's line end is the output's: a file that only starts with LF gives LF.
TEST(CrinexCompressor, FirstLineEndDecidesTheOutputLineEnd) {
    const std::string sample = Rinex2Sample();
    const std::size_t first = sample.find('\n') + 1;
    const Converted out = Compress(sample.substr(0, first) + ToCrLf(sample.substr(first)));
    EXPECT_EQ(out.Status, ExitSuccess);
    EXPECT_TRUE(SameText(out.Text, Compact2()));
}

// Versions 3 and 4 are both Compact RINEX 3.0.
TEST(CrinexCompressor, Rinex4IsCompactRinex3) {
    const Converted out = Compress(Replaced(Rinex3Sample(), "     3.02", "     4.01"));
    ASSERT_EQ(out.Status, ExitSuccess) << out.Messages;
    EXPECT_TRUE(SameText(FromLine(out.Text, 4), FromLine(Compact3(), 4)));
    EXPECT_EQ(LineOf(out.Text, 1).substr(0, 3), "3.0");
    EXPECT_TRUE(SameText(Expand(out.Text).Text, Replaced(Restored3(), "     3.02", "     4.01")));
}

// Both tools take a RINEX 2 header without a type count for no types: satellites without
// observation lines.
TEST(CrinexCompressor, Rinex2WithoutTypeCount) {
    const std::string header = "     2.11           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n" +
                               std::string(60, ' ') + "END OF HEADER\n";
    const std::string rinex = header + " 21  3  4  5  6  0.0000000  0  2G07G21\n 21  3  4  5  6 30.0000000  0  1G07\n";
    const Converted compact = Compress(rinex);
    ASSERT_EQ(compact.Status, ExitSuccess) << compact.Messages;
    EXPECT_EQ(std::string(FromLine(compact.Text, 5)), "&21  3  4  5  6  0.0000000  0  2G07G21\n\n\n\n" +
                                                          std::string(16, ' ') + "3" + std::string(14, ' ') +
                                                          "1   &&&\n\n\n");
    const Converted restored = Expand(compact.Text);
    EXPECT_EQ(restored.Status, ExitSuccess) << restored.Messages;
    EXPECT_TRUE(SameText(restored.Text, rinex));
}

// Copied lines lose a CR that only blanks follow, as they lose the blanks.
TEST(CrinexCompressor, CopiedLinesEndWithoutCarriageReturn) {
    const std::string end = "\n" + std::string(60, ' ') + "END OF HEADER";
    const Converted compact = Compress(Replaced(Rinex2Sample(), end, "\nnote\r  " + end));
    ASSERT_EQ(compact.Status, ExitSuccess) << compact.Messages;
    EXPECT_TRUE(SameText(compact.Text, Replaced(Compact2(), end, "\nnote" + end)));
}

}  // namespace
}  // namespace melvane::test::crinex
