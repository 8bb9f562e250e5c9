#include <gtest/gtest.h>

#include "rinex/RinexHeader.h"

using namespace melvane;

namespace {

TEST(HeaderLine, ValueAndLabelKeepTheirColumns) {
    const std::string line = HeaderLine("SHORT", "MARKER NAME");
    ASSERT_EQ(line.size(), 82u);
    EXPECT_EQ(line.substr(0, 5), "SHORT");
    EXPECT_EQ(line.substr(5, 55), std::string(55, ' '));
    EXPECT_EQ(line.substr(60, 20), "MARKER NAME         ");
    EXPECT_EQ(line.substr(80), "\r\n");

    // Over-long value and label are cut, never moved.
    const std::string longLine = HeaderLine(std::string(70, 'x'), "A LABEL OF TWENTY-FIVE CHARS");
    ASSERT_EQ(longLine.size(), 82u);
    EXPECT_EQ(longLine.substr(0, 60), std::string(60, 'x'));
    EXPECT_EQ(longLine.substr(60, 20), "A LABEL OF TWENTY-FI");
}

TEST(HeaderLine, ControlCharactersCannotEndTheLine) {
    EXPECT_EQ(HeaderLine("ROOF\r\nPILLAR\t", "MARKER\nNAME"), HeaderLine("ROOF  PILLAR ", "MARKER NAME"));
}

// Text from the settings (typed by hand, or by an older version) or from a log: every
// character outside printable ASCII becomes one '?', a UTF-8 sequence as a whole and a byte
// that begins none on its own.
TEST(HeaderText, OnePrintableCharacterPerCharacter) {
    const struct {
        const char *Text;
        const char *Shown;
    } cases[] = {
        {"Plain ~ASCII! 0-9", "Plain ~ASCII! 0-9"},
        {"Soci\xC3\xA9t\xC3\xA9", "Soci?t?"},  // two-byte sequences
        {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},    // three bytes each
        {"a\xF0\x9F\x98\x80"
         "b",
         "a?b"},                         // four bytes
        {"\xC2\x85", "?"},               // a control character beyond ASCII
        {"caf\xE9", "caf?"},             // a Latin-1 byte, no UTF-8 at all
        {"\xC3", "?"},                   // a sequence cut at the text's end
        {"\xE6\x97x", "??x"},            // cut inside: each byte on its own
        {"\xC0\xAF", "??"},              // overlong
        {"\xED\xA0\x80", "???"},         // a surrogate
        {"\xF4\x90\x80\x80", "????"},    // beyond U+10FFFF
        {"\x80\xBF", "??"},              // continuation bytes alone
        {"tab\there\x7F", "tab here "},  // controls stay blanks
    };
    for (const auto &c : cases) EXPECT_EQ(HeaderText(c.Text), c.Shown) << c.Text;
}

TEST(HeaderText, FieldsAreCutByCharactersAfterwards) {
    // A 20-column field of 24 bytes: four two-byte characters, 20 characters.
    const std::string company =
        "Soci\xC3\xA9t\xC3\xA9 Gr\xC3\xB6\xC3\x9F"
        "e Co Ltd";
    EXPECT_EQ(PaddedColumns({{company, 20}, {"|", 1}}), "Soci?t? Gr??e Co Ltd|");
    EXPECT_EQ(Rinex2ProgramLine("Soci\xC3\xA9t\xC3\xA9 Gr\xC3\xB6\xC3\x9F"
                                "e \xC3\xA6\xC3\xB8\xC3\xA5 Co",
                                "12-Dec-2026 21:52"),
              "Melvane v1.8.0      Soci?t? Gr??e ??? Co12-Dec-2026 21:52   PGM / RUN BY / DATE \r\n");
    EXPECT_EQ(Rinex3ProgramLine("\xC3\xA6\xC3\xB8\xC3\xA5", 1797112327),
              "Melvane v1.8.0      ???                 20261212 215207 UTC PGM / RUN BY / DATE \r\n");
    // A value of 61 characters in 122 bytes keeps the label in column 61.
    std::string marker;
    for (int i = 0; i < 61; ++i) marker += "\xC3\xA9";
    EXPECT_EQ(HeaderLine(marker, "MARKER NAME"), std::string(60, '?') + "MARKER NAME         \r\n");
    // A memo line of 61 characters is two COMMENT lines, the cut between characters.
    EXPECT_EQ(CommentLines({marker, "\xE2\x82\xAC 5"}),
              HeaderLine(std::string(60, '?'), "COMMENT") + HeaderLine("?", "COMMENT") + HeaderLine("? 5", "COMMENT"));
}

TEST(HeaderLine, SharedLines) {
    EXPECT_EQ(VersionTypeLine("3.02", "OBSERVATION DATA", "M (MIXED)"),
              "     3.02           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE\r\n");
    EXPECT_EQ(VersionTypeLine("2.10", "N: GPS NAV DATA", ""),
              "     2.10           N: GPS NAV DATA                         RINEX VERSION / TYPE\r\n");
    EXPECT_EQ(ProgramField(), "Melvane v1.8.0");
    // 2026-12-12 21:52:07 UTC.
    EXPECT_EQ(Rinex3ProgramLine("Agency", 1797112327),
              "Melvane v1.8.0      Agency              20261212 215207 UTC PGM / RUN BY / DATE \r\n");
    EXPECT_EQ(Rinex2ProgramLine("An agency longer than twenty", "12-Dec-2026 21:52"),
              "Melvane v1.8.0      An agency longer tha12-Dec-2026 21:52   PGM / RUN BY / DATE \r\n");
}

TEST(HeaderLine, CommentLinesCutTheMemoInSixties) {
    EXPECT_EQ(CommentLines({}), "");
    EXPECT_EQ(CommentLines({""}), HeaderLine("", "COMMENT"));
    const std::string memo(130, 'c');
    EXPECT_EQ(CommentLines({memo, "x"}), HeaderLine(std::string(60, 'c'), "COMMENT") +
                                             HeaderLine(std::string(60, 'c'), "COMMENT") +
                                             HeaderLine(std::string(10, 'c'), "COMMENT") + HeaderLine("x", "COMMENT"));
}

}  // namespace
