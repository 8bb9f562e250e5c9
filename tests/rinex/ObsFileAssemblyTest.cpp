// The end of a RINEX output: bodies appended behind their headers, RINEX 3 satellite lines
// rebuilt in the header's order, bodies removed whatever happens.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "rinex/ObsFileAssembly.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"

namespace melvane {
namespace {

namespace fs = std::filesystem;

// The 64 characters of a signal's four fields, recognisable by the signal type.
std::string Fields(int type) {
    std::string fields;
    for (int k = 0; k < 4; ++k) {
        char cell[32];
        std::snprintf(cell, sizeof cell, "%14.3f  ", type * 1000.0 + k);
        fields += cell;
    }
    return fields;
}
std::string Block(int type) {
    const std::string n = std::to_string(type);
    return "ST" + n + "ST" + Fields(type) + "EN" + n + "EN";
}
const std::string Blank(64, ' ');

SignalTypeLists Lists(std::vector<int> gps, std::vector<int> glonass = {}, std::vector<int> galileo = {},
                      std::vector<int> sbas = {}, std::vector<int> qzss = {}, std::vector<int> beidou = {}) {
    return {gps, glonass, galileo, sbas, qzss, beidou};
}

std::string Rebuilt(const std::string &line, const SignalTypeLists &lists) {
    std::string out;
    ReorderObsLine(line, lists, out);
    return out;
}

TEST(ReorderObsLine, PutsTheBlocksInTheHeadersOrder) {
    // Types 5 and 0 in the line, 0, 5 and 9 in the header.
    EXPECT_EQ(Rebuilt("G05" + Block(5) + Block(0), Lists({0, 5, 9})), "G05" + Fields(0) + Fields(5) + Blank);
    // Types 1 and 11 are told apart.
    EXPECT_EQ(Rebuilt("E12" + Block(11) + Block(1), Lists({}, {}, {1, 11})), "E12" + Fields(1) + Fields(11));
    // A system without types keeps its identifier alone; a line of no system keeps three
    // characters.
    EXPECT_EQ(Rebuilt("S20" + Block(0), Lists({0})), "S20");
    EXPECT_EQ(Rebuilt("X01" + Block(0), Lists({0})), "X01");
    // A block whose end tag is missing is not there.
    EXPECT_EQ(Rebuilt("G05" + Block(0) + "ST9ST" + Fields(9), Lists({0, 9})), "G05" + Fields(0) + Blank);
    EXPECT_EQ(Rebuilt("G05", Lists({0, 9})), "G05" + Blank + Blank);
    // Blocks of other widths are taken up to their end tags; a short block ending the line too.
    EXPECT_EQ(Rebuilt("G05ST0STabcEN0EN" + Block(9), Lists({9, 0})), "G05" + Fields(9) + "abc");
    EXPECT_EQ(Rebuilt("G05ST0STab", Lists({0})), "G05" + Blank);
}

TEST(ReorderObsLine, BeiDouTypesStandInForTheirPartners) {
    // The header lists 4 and 1 (the first of each pair); the satellite has 0 and 5.
    const SignalTypeLists lists = Lists({}, {}, {}, {}, {}, ReduceBeiDouPairs({4, 1, 0, 5}));
    EXPECT_EQ(Rebuilt("C05" + Block(0) + Block(5), lists), "C05" + Fields(0) + Fields(5));
    EXPECT_EQ(Rebuilt("C06" + Block(1), lists), "C06" + Blank + Fields(1));
    // Other systems have no partners.
    EXPECT_EQ(Rebuilt("G05" + Block(0), Lists({4})), "G05" + Blank);
}

class AssemblyTest : public testing::Test {
protected:
    void SetUp() override { Folder = test::MakeTempFolder(); }
    void TearDown() override { test::RemoveFolder(Folder); }
    std::string Write(const std::string &name, const std::string &text) {
        const std::string path = Folder + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string Read(const std::string &path) { return test::ReadFileText(path); }
    std::string Folder;
};

TEST_F(AssemblyTest, RebuildsSatelliteLinesAndCopiesTheRest) {
    const std::string header = "HEADER\r\n";
    const std::string epoch = "> 2015 03 04 00 00  0.0000000  0  2      -0.000000000000\r\n";
    const std::string finalPath = Write("run.15O", header);
    const std::string bodyPath =
        Write("Temp_data1.txt", epoch + "G05" + Block(9) + Block(0) + "\r\n" + "R01" + Block(0) + "\r\n");
    const AssemblyError error = AssembleRinexObsFile(bodyPath, finalPath, true, Lists({0, 9}, {0, 5}));
    EXPECT_FALSE(error) << error.Error;
    EXPECT_EQ(Read(finalPath),
              header + epoch + "G05" + Fields(0) + Fields(9) + "\r\n" + "R01" + Fields(0) + Blank + "\r\n");
    EXPECT_FALSE(fs::exists(bodyPath));
}

TEST_F(AssemblyTest, Rinex210BodyArrivesUnchanged) {
    // Its lines may begin with a system letter; none is rebuilt.
    const std::string body =
        " 15  3  4  0  0  0.0000000  0  2G05R01\r\n"
        "  20000000.123 7 100000000.500 7      1000.000          45.000\r\n"
        "G05 is no satellite line here\r\n";
    const std::string finalPath = Write("run.15O", "H\r\n");
    const std::string bodyPath = Write("Temp_data2.txt", body);
    EXPECT_FALSE(AssembleRinexObsFile(bodyPath, finalPath, false, Lists({0})));
    EXPECT_EQ(Read(finalPath), "H\r\n" + body);
    EXPECT_FALSE(fs::exists(bodyPath));
}

TEST_F(AssemblyTest, EmptyBodyLeavesTheHeaderAlone) {
    const std::string finalPath = Write("run.15O", "HEADER\r\n");
    for (const bool rebuild : {true, false}) {
        const std::string bodyPath = Write("Temp_data3.txt", "");
        EXPECT_FALSE(AssembleRinexObsFile(bodyPath, finalPath, rebuild, Lists({0})));
        EXPECT_FALSE(fs::exists(bodyPath));
    }
    const std::string navBody = Write("Temp_datagpsnav4.txt", "");
    EXPECT_FALSE(AppendTempFile(navBody, finalPath));
    EXPECT_EQ(Read(finalPath), "HEADER\r\n");
    EXPECT_FALSE(fs::exists(navBody));
}

TEST_F(AssemblyTest, LongLinesAndLargeBodiesStreamWhole) {
    // Seven signals make a line of more than 511 characters; a line of 3 MB and a body of
    // many blocks must come through whole as well.
    std::vector<int> seven{0, 1, 2, 5, 9, 14, 17};
    std::string line = "G01";
    for (auto it = seven.rbegin(); it != seven.rend(); ++it) line += Block(*it);
    std::string expectedLine = "G01";
    for (const int type : seven) expectedLine += Fields(type);
    ASSERT_GT(line.size(), 511u);
    std::string body, expected;
    for (int i = 0; i < 20000; ++i) {
        body += "> epoch " + std::to_string(i) + "\r\n" + line + "\r\n";
        expected += "> epoch " + std::to_string(i) + "\r\n" + expectedLine + "\r\n";
    }
    const std::string giant = "> " + std::string(3u << 20, 'x') + "\r\n";
    body += giant;
    expected += giant;
    body += "G01" + Block(0);  // the last line without its line end
    expected += "G01" + Fields(0) + std::string(6 * 64, ' ') + "\r\n";
    const std::string finalPath = Write("big.15O", "");
    const std::string bodyPath = Write("Temp_data5.txt", body);
    EXPECT_FALSE(AssembleRinexObsFile(bodyPath, finalPath, true, Lists(seven)));
    const std::string result = Read(finalPath);
    ASSERT_EQ(result.size(), expected.size());
    EXPECT_TRUE(result == expected);
}

TEST_F(AssemblyTest, AppendCopiesEveryByte) {
    std::string body;
    for (int i = 0; i < 300000; ++i) body += static_cast<char>('a' + i % 23);
    body += "xyz";  // not a multiple of 4, no line end
    const std::string finalPath = Write("run.15N", "NAV HEADER\r\n");
    const std::string bodyPath = Write("Temp_datagpsnav6.txt", body);
    EXPECT_FALSE(AppendTempFile(bodyPath, finalPath));
    EXPECT_EQ(Read(finalPath), "NAV HEADER\r\n" + body);
    EXPECT_FALSE(fs::exists(bodyPath));
}

TEST_F(AssemblyTest, FilesThatDoNotOpenAreReportedAndTheBodyGoes) {
    const std::string bodyPath = Write("Temp_data7.txt", "> x\r\n");
    const std::string missing = Folder + "/gone/run.15O";
    AssemblyError error = AssembleRinexObsFile(bodyPath, missing, true, Lists({0}));
    EXPECT_EQ(error.Error, ENOENT);
    EXPECT_EQ(error.Path, missing);
    EXPECT_FALSE(fs::exists(bodyPath));

    const std::string finalPath = Write("run.15O", "H\r\n");
    error = AppendTempFile(Folder + "/no-body.txt", finalPath);
    EXPECT_EQ(error.Error, ENOENT);
    EXPECT_EQ(error.Path, Folder + "/no-body.txt");
    EXPECT_EQ(Read(finalPath), "H\r\n");
}

// The body and the final (staged) file are the run's own: a link put in the place of either is
// not followed, so another file is neither read into the output nor written to. The link goes
// with the body's name.
TEST_F(AssemblyTest, ALinkInPlaceOfTheBodyOrTheFinalFileIsNotFollowed) {
    struct Case {
        const char *What;
        bool BodyLinked;
        bool Rebuild;
    };
    const Case cases[] = {
        {"a linked body, rebuilt", true, true},
        {"a linked body, copied", true, false},
        {"a linked final file, rebuilt", false, true},
        {"a linked final file, copied", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const std::string other = Write("other.txt", "G01 another file's line\r\n");
        const std::string finalPath = Folder + "/.run.15O.part";
        const std::string bodyPath = Folder + "/.run.15O.body";
        fs::remove(finalPath);
        fs::remove(bodyPath);
        const std::string linked = c.BodyLinked ? bodyPath : finalPath;
        if (c.BodyLinked)
            Write(".run.15O.part", "HEADER\r\n");
        else
            Write(".run.15O.body", "> x\r\n");
        fs::create_symlink(other, linked);
        const AssemblyError error = c.Rebuild ? AssembleRinexObsFile(bodyPath, finalPath, true, Lists({0}))
                                              : AppendTempFile(bodyPath, finalPath);
        EXPECT_EQ(error.Error, ELOOP);
        EXPECT_EQ(error.Path, linked);
        EXPECT_EQ(Read(other), "G01 another file's line\r\n");
        if (c.BodyLinked) {
            EXPECT_EQ(Read(finalPath), "HEADER\r\n");
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(bodyPath)));
    }
}

TEST_F(AssemblyTest, WriteErrorsAreReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const std::string bodyPath = Write("Temp_data8.txt", "> x\r\nG01" + Block(0) + "\r\n");
    const AssemblyError error = AssembleRinexObsFile(bodyPath, "/dev/full", true, Lists({0}));
    EXPECT_EQ(error.Error, ENOSPC);
    EXPECT_EQ(error.Path, "/dev/full");
    EXPECT_FALSE(fs::exists(bodyPath));
}

}  // namespace
}  // namespace melvane
