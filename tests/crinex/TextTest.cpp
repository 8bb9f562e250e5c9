// Differences of texts, number fields, output names and the line reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "crinex/LineReader.h"
#include "crinex/Messages.h"
#include "crinex/Numbers.h"
#include "crinex/Text.h"
#include "crinex/Tool.h"

namespace melvane::crinex {
namespace {

using namespace std::string_literals;

// Writing a difference and applying it must give back the new text. Equal characters become
// blanks, changed ones are copied, a character newly blanked becomes '&', and the old text's extra
// tail is blanked with '&'. Example: " 20 30.0" to " 20 15.0" differs only in columns 5 and 6,
// giving "    15".
TEST(CrinexText, DiffAndApplyAreInverse) {
    struct Case {
        const char *Old;
        const char *New;
        const char *Diff;  // chopped
    };
    const Case cases[] = {
        {"&", " 20  1", "&20  1"},  // initialization: the leading blank becomes '&'
        {"&", "> 2020", "> 2020"},
        {" 20 30.0", " 20 15.0", "    15"},
        {"  17  ", "   7  ", "  &"},        // a character blanked
        {"G05R10", "G05", "   &&&"},        // the old text longer: its rest is blanked
        {"G05", "G05R10  X", "   R10  X"},  // the new text longer: copied, blanks too
        {"abc", "abc", ""},
        {"", "  1", "  1"},
    };
    // Diffs are compared after Chop, and the rebuilt text too, because the difference carries no
    // trailing blanks.
    for (const Case &c : cases) {
        std::string diff;
        AppendDiff(diff, c.Old, c.New);
        EXPECT_EQ(Chop(diff), c.Diff) << c.Old << " -> " << c.New;
        std::string text = c.Old;
        ApplyDiff(text, Chop(diff));
        EXPECT_EQ(Chop(text), Chop(c.New)) << c.Old << " -> " << c.New;
    }
}

// CopiedLine drops trailing blanks, but a line of only blanks keeps one blank, so it does not
// become an empty line. Only ' ' counts: tabs stay.
TEST(CrinexText, CopiedLineKeepsOneBlankOfABlankLine) {
    EXPECT_EQ(CopiedLine("COMMENT   "), "COMMENT");
    EXPECT_EQ(CopiedLine("     "), " ");
    EXPECT_EQ(CopiedLine(""), "");
    EXPECT_EQ(CopiedLine("\ta\t "), "\ta\t");  // only blanks are trailing blanks
}

// FormatFixed writes a scaled integer right-aligned into Width characters with Decimals digits
// after the point and no zero before it (-125, 3 decimals gives "-.125"). It returns false when
// the text would not fit. Example: 9999999999999 fills all 14 columns, while 10^13 needs 15.
TEST(CrinexNumbers, FixedFieldsHaveNoLeadingZeroAndRefuseWhatDoesNotFit) {
    struct Case {
        std::int64_t Value;
        int Decimals;
        std::size_t Width;
        const char *Text;  // nullptr: does not fit
    };
    // For negatives the minus takes a column, so the largest fitting magnitude is ten times
    // smaller: -999999999.999 fits and -1000000000.000 does not. INT64_MIN is refused too.
    const Case cases[] = {
        {0, 3, 14, "          .000"},
        {125, 3, 14, "          .125"},
        {-125, 3, 14, "         -.125"},
        {1000, 3, 14, "         1.000"},
        {-987654321987, 3, 14, "-987654321.987"},
        {9999999999999, 3, 14, "9999999999.999"},
        {10000000000000, 3, 14, nullptr},
        {-999999999999, 3, 14, "-999999999.999"},
        {-1000000000000, 3, 14, nullptr},
        // Receiver clock offsets, F12.9 and F15.12; the negative whole tenths are the values
        // the reference expander gets wrong.
        {123456, 9, 12, "  .000123456"},
        {-100000000, 9, 12, " -.100000000"},
        {-1000000000, 9, 12, "-1.000000000"},
        {-1500000000, 9, 12, "-1.500000000"},
        {99999999999, 9, 12, "99.999999999"},
        {100000000000, 9, 12, nullptr},
        {-10000000000, 9, 12, nullptr},
        {-100000000, 12, 15, " -.000100000000"},
        {-500000000000, 12, 15, " -.500000000000"},
        {0, 12, 15, "  .000000000000"},
        {INT64_MIN, 3, 14, nullptr},
    };
    for (const Case &c : cases) {
        // Zeroed so a run that writes nothing still leaves defined bytes; only the first Width
        // characters are compared.
        char text[32] = {};
        const bool fits = FormatFixed(c.Value, c.Decimals, c.Width, text);
        if (c.Text == nullptr) {
            EXPECT_FALSE(fits) << c.Value;
            // For every refused value, the unbounded form returns a length greater than the field
            // width, so the value's full text is there for the caller to write wide.
            char wide[48];
            EXPECT_GT(FormatFixedWide(c.Value, c.Decimals, wide), c.Width) << c.Value;
        } else {
            ASSERT_TRUE(fits) << c.Value;
            EXPECT_EQ(std::string(text, c.Width), c.Text) << c.Value;
        }
    }
    char wide[48];
    // The refused -10^12 with 3 decimals comes out as 15 characters, one more than F14.3 holds.
    EXPECT_EQ(std::string(wide, FormatFixedWide(-1000000000000, 3, wide)), "-1000000000.000");
}

// ParseFixed expects the decimal point at index Point and exactly Decimals digits after it. A zero
// before the point is optional, and "-0.000" reads as 0. A blank inside the digits, a comma, a
// short decimal part or a plus sign is refused.
TEST(CrinexNumbers, FixedFieldsAreReadStrictly) {
    struct Case {
        const char *Text;
        std::size_t Point;
        int Decimals;
        bool Good;
        std::int64_t Value;
    };
    const Case cases[] = {
        {"  23456789.012", 10, 3, true, 23456789012},
        {"        -0.125", 10, 3, true, -125},
        {"         -.125", 10, 3, true, -125},
        {"          .125", 10, 3, true, 125},
        {"        -0.000", 10, 3, true, 0},
        {"9999999999.999", 10, 3, true, 9999999999999},
        {"  234567 9.012", 10, 3, false, 0},  // a blank inside the number
        {"  23456789,012", 10, 3, false, 0},
        {"  23456789.01 ", 10, 3, false, 0},
        {"  -2345678-.012", 10, 3, false, 0},
        {"  +23456789.012", 10, 3, false, 0},
        {" 0.000123456", 2, 9, true, 123456},
        {"-0.000000123", 2, 9, true, -123},
        {" -.000000123", 2, 9, true, -123},
        {"-1.500000000", 2, 9, true, -1500000000},
        {" 0.0001234", 2, 9, false, 0},  // a short field
        {" 0.000123456789", 2, 12, true, 123456789},
    };
    for (const Case &c : cases) {
        std::int64_t value = 0;
        EXPECT_EQ(ParseFixed(c.Text, c.Point, c.Decimals, value), c.Good) << '"' << c.Text << '"';
        if (c.Good) {
            EXPECT_EQ(value, c.Value) << '"' << c.Text << '"';
        }
    }
}

// ParseInteger takes an optional minus and digits only: no plus, no blanks, no empty text.
// Eighteen digits are accepted, but the nineteen-digit 1234567890123456789 is refused, though an
// int64 could hold it.
TEST(CrinexNumbers, IntegersAndCounts) {
    std::int64_t value = 0;
    EXPECT_TRUE(ParseInteger("-123", value));
    EXPECT_EQ(value, -123);
    EXPECT_TRUE(ParseInteger("999999999999999999", value));
    EXPECT_EQ(value, 999999999999999999);
    for (const char *bad : {"", "-", "1-2", "12a", "+5", " 5", "1234567890123456789"})
        EXPECT_FALSE(ParseInteger(bad, value)) << '"' << bad << '"';

    // IntegerTextSize is enough for the longest value, INT64_MIN with its sign. FormatInteger
    // returns the length written.
    char text[IntegerTextSize];
    EXPECT_EQ(std::string(text, FormatInteger(INT64_MIN, text)), "-9223372036854775808");
    EXPECT_EQ(std::string(text, FormatInteger(0, text)), "0");

    // ParseCount reads columns [29, 32), here " 14". Columns past the end of a short line read as
    // blanks and give 0. A blank between digits or a letter makes the field bad.
    int count = -1;
    EXPECT_TRUE(ParseCount(" 20  1  1  0  0  0.0000000  0 14G01", 29, 32, count));
    EXPECT_EQ(count, 14);
    EXPECT_TRUE(ParseCount("short", 29, 32, count));  // beyond the line: blanks
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(ParseCount("  1 2", 0, 5, count));
    EXPECT_FALSE(ParseCount("  1x", 0, 4, count));
}

// The count is read in columns 1-6 for RINEX 2, and after a system letter for RINEX 3. A blank
// count marks a continuation line, giving None. A count of 101 is TooMany, and an unreadable count
// is Bad. Of returns a system's count, or -1 for a system never declared.
TEST(CrinexText, ObservationTypeCounts) {
    ObservationTypes rinex2(2);
    EXPECT_EQ(rinex2.Read("     5    C1    L1    L2    P2    S1                        # / TYPES OF OBSERV"),
              ObservationTypes::Update::Set);
    EXPECT_EQ(rinex2.Rinex2Count(), 5);
    // A continuation line (blank count) changes nothing.
    EXPECT_EQ(rinex2.Read("          S2                                                # / TYPES OF OBSERV"),
              ObservationTypes::Update::None);
    EXPECT_EQ(rinex2.Rinex2Count(), 5);
    EXPECT_EQ(rinex2.Read("   101    C1                                                # / TYPES OF OBSERV"),
              ObservationTypes::Update::TooMany);
    // A label-less short line is no count line.
    EXPECT_EQ(rinex2.Read(""), ObservationTypes::Update::None);

    ObservationTypes rinex3(3);
    EXPECT_EQ(rinex3.Read("G   14 C1C L1C D1C S1C C2W L2W D2W S2W C5Q L5Q D5Q S5Q C1L  SYS / # / OBS TYPES"),
              ObservationTypes::Update::Set);
    EXPECT_EQ(rinex3.Read("       L1L D1L                                              SYS / # / OBS TYPES"),
              ObservationTypes::Update::None);
    EXPECT_EQ(rinex3.Of('G'), 14);
    EXPECT_EQ(rinex3.Of('R'), -1);
    EXPECT_EQ(rinex3.Read("R   x4 C1C                                                  SYS / # / OBS TYPES"),
              ObservationTypes::Update::Bad);
}

// Compression maps the two-digit-year extension ending in o to d, and rnx to crx; expansion maps
// back. Case follows the input, but only all-lowercase or all-uppercase extensions are taken
// ("a.Rnx", "a.cRx" are refused). The dot must lie in the file name, not a directory.
TEST(CrinexToolNames, OutputNamesFollowTheExtension) {
    struct Case {
        Tool Direction;
        const char *Input;
        const char *Output;  // "" refused
    };
    const Case cases[] = {
        {Tool::Compress, "site0010.20o", "site0010.20d"},
        {Tool::Compress, "dir.x/SITE0010.13O", "dir.x/SITE0010.13D"},
        {Tool::Compress, "ABCD00JPN_R_20200010000_01D_30S_MO.rnx", "ABCD00JPN_R_20200010000_01D_30S_MO.crx"},
        {Tool::Compress, "a.RNX", "a.CRX"},
        {Tool::Compress, "a.Rnx", ""},
        {Tool::Compress, "a.txt", ""},
        {Tool::Compress, "a.20do", ""},
        {Tool::Compress, "a.20d", ""},
        {Tool::Compress, "noextension", ""},
        {Tool::Compress, "dir.20o/file", ""},
        {Tool::Expand, "site0010.20d", "site0010.20o"},
        {Tool::Expand, "SITE0010.13D", "SITE0010.13O"},
        {Tool::Expand, "ABCD00JPN_R_20200010000_01D_30S_MO.crx", "ABCD00JPN_R_20200010000_01D_30S_MO.rnx"},
        {Tool::Expand, "a.CRX", "a.RNX"},
        {Tool::Expand, "a.20o", ""},
        {Tool::Expand, "a.cRx", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(OutputName(c.Direction, c.Input), c.Output) << c.Input;
}

struct ReadLine {
    LineReader::Result Result;
    std::string Text;
};

// Collects every result up to End, including TooLong, Nul and Unterminated, each with the text the
// reader gave for it.
std::vector<ReadLine> ReadAll(const std::string &input) {
    std::istringstream in(input);
    LineReader reader(in);
    std::vector<ReadLine> lines;
    std::string_view line;
    for (;;) {
        const LineReader::Result result = reader.Next(line);
        if (result == LineReader::Result::End) break;
        lines.push_back({result, std::string(line)});
    }
    return lines;
}

TEST(CrinexLineReader, LineEndsLongLinesNulAndTheLastLine) {
    const std::string tooLong(LineReader::MaxLineLength + 1, 'x');
    const std::string longest(LineReader::MaxLineLength, 'y');
    // Eight lines: CR LF and LF both end a line; a line one over MaxLineLength is TooLong, while
    // one of exactly MaxLineLength passes; a NUL byte makes its line Nul; an empty line still
    // counts; and text after the last line end comes back as Unterminated.
    const std::string input = "crlf\r\nlf\nlone\rcr\n" + tooLong + "\n" + longest + "\r\nnul\0here\n\ntail"s;
    const auto lines = ReadAll(input);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].Text, "crlf");
    EXPECT_EQ(lines[1].Text, "lf");
    EXPECT_EQ(lines[2].Text, "lone\rcr");  // a lone CR is no line end
    EXPECT_EQ(lines[3].Result, LineReader::Result::TooLong);
    EXPECT_EQ(lines[4].Result, LineReader::Result::Line);
    EXPECT_EQ(lines[4].Text, longest);
    EXPECT_EQ(lines[5].Result, LineReader::Result::Nul);
    EXPECT_EQ(lines[6].Text, "");
    EXPECT_EQ(lines[7].Result, LineReader::Result::Unterminated);
    EXPECT_EQ(lines[7].Text, "tail");

    // FirstLineCrLf is false until the first line has been read and then reports its ending.
    // Unread hands back the same line on the next Next without counting it again, so LineNumber
    // stays 2.
    std::istringstream in("first\r\nsecond\n");
    LineReader reader(in);
    std::string_view line;
    EXPECT_FALSE(reader.FirstLineCrLf());
    reader.Next(line);
    EXPECT_TRUE(reader.FirstLineCrLf());
    reader.Next(line);
    reader.Unread();
    EXPECT_EQ(reader.Next(line), LineReader::Result::Line);
    EXPECT_EQ(line, "second");
    EXPECT_EQ(reader.LineNumber(), 2u);
    EXPECT_EQ(reader.Next(line), LineReader::Result::End);
}

// Lines across the reader's buffer boundaries, and a huge line without a line end, come out
// whole and in order.
TEST(CrinexLineReader, ManyLinesAcrossTheBuffer) {
    // 20000 lines whose lengths cycle through 97 values, so line ends fall at many positions
    // within the reader's buffer.
    std::string input;
    for (int i = 0; i < 20000; ++i)
        input += std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '.') + "\n";
    // The 200000-character tail has no line end but comes back TooLong, not Unterminated, so
    // length is judged before the missing line end.
    const auto lines = ReadAll(input + std::string(200000, 'z'));
    ASSERT_EQ(lines.size(), 20001u);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(lines[static_cast<std::size_t>(i)].Text,
                  std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '.'));
    EXPECT_EQ(lines.back().Result, LineReader::Result::TooLong);
}

// A line far longer than any line of either format is no damage to skip but another kind of
// input: the run stops there, with or without a line end after it, and wherever it lies.
TEST(CrinexLineReader, ARunawayLineStopsTheRun) {
    // A runaway line of NULs still ends the run with a Fatal Failure, not a Nul result, carrying
    // that line's number. Every line before it is returned first, so Line - 1 results are
    // collected. A line of exactly RunawayLength is only TooLong, and reading continues.
    const std::string runaway(LineReader::RunawayLength + 1, '\0');
    const std::string longest(LineReader::RunawayLength, 'x');
    struct Case {
        const char *Name;
        std::string Input;
        bool Stops;
        std::uint64_t Line;  // of the runaway line
    } cases[] = {
        {"without a line end", runaway, true, 1},
        {"with a line end", runaway + "\n", true, 1},
        {"after other lines", "first\nsecond\n" + runaway + "\nlast\n", true, 3},
        {"at the bound: skipped as too long", longest + "\nlast\n", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::istringstream in(c.Input);
        LineReader reader(in);
        std::string_view line;
        std::vector<LineReader::Result> results;
        try {
            for (LineReader::Result result; (result = reader.Next(line)) != LineReader::Result::End;)
                results.push_back(result);
            EXPECT_FALSE(c.Stops);
            EXPECT_EQ(results,
                      (std::vector<LineReader::Result>{LineReader::Result::TooLong, LineReader::Result::Line}));
        } catch (const Failure &failure) {
            EXPECT_TRUE(c.Stops);
            EXPECT_EQ(failure.What, Failure::Kind::Fatal);
            EXPECT_EQ(failure.Line, c.Line);
            EXPECT_EQ(results.size(), c.Line - 1);
        }
    }
}

}  // namespace
}  // namespace melvane::crinex
