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
