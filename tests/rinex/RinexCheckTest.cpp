// The structural checker finds what it is there to find: each fault planted in a sound file
// is reported with its line, column and what is wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/RinexCheck.h"

namespace melvane {
namespace {

using test::CheckRinexFile;
using test::DescribeProblems;

// An 80-column header line.
constexpr auto L = &test::HeaderText;

// Builds one 16-column observation cell: the value right-aligned in 14 columns, then the
// loss-of-lock and signal-strength characters; for example "45.000" (6 characters) gets 8 leading
// blanks.
std::string Cell(const char *value, char lli = ' ', char ssi = ' ') {
    std::string cell = value;
    cell.insert(0, 14 - cell.size(), ' ');
    return cell + lli + ssi;
}

// A sound RINEX 3.02 mixed observation file kept in pieces, so each planted-fault case can replace
// or edit just one piece before Text() joins them.
struct Rinex3File {
    std::string HeaderTop = L("     3.02           OBSERVATION DATA    M (MIXED)", "RINEX VERSION / TYPE") +
                            L("Melvane v1.8.0                          20231114 221320 UTC", "PGM / RUN BY / DATE") +
                            L("", "MARKER NAME") + L("", "OBSERVER / AGENCY") +
                            L("                    Quarlen Vantrel", "REC # / TYPE / VERS") + L("", "ANT # / TYPE") +
                            L("        0.0000        0.0000        0.0000", "APPROX POSITION XYZ") +
                            L("        0.0000        0.0000        0.0000", "ANTENNA: DELTA H/E/N");
    std::string Types =
        L("G    4 C1C L1C D1C S1C", "SYS / # / OBS TYPES") + L("R    4 C1C L1C D1C S1C", "SYS / # / OBS TYPES");
    std::string Times = L("  2015     3     4     0     0    0.0000000     GPS", "TIME OF FIRST OBS") +
                        L("  2015     3     4     0     0    1.0000000     GPS", "TIME OF LAST OBS");
    std::string Shifts = L("G L1C  0.00000  01 G05", "SYS / PHASE SHIFT") + L("  1 R01 -7", "GLONASS SLOT / FRQ #");
    std::string End = L("", "END OF HEADER");
    // The seconds field sits at indices 20–28 and the satellite count at index 34; blanks pad the
    // line to 56 columns, leaving the clock-offset field from index 41 empty.
    std::string Epoch0 = "> 2015 03 04 00 00  0.0000000  0  2                     \r\n";
    // L1C carries loss of lock '1' and strength '7', the values the reader test expects back.
    std::string G05 = "G05" + Cell("20000000.123", ' ', '7') + Cell("100000000.500", '1', '7') + Cell("1000.000") +
                      Cell("45.000") + "\r\n";
    // The L1C cell is left blank (16 spaces), so index 33 is that blank cell's loss-of-lock
    // column.
    std::string R01 =
        "R01" + Cell("19000000.000", ' ', '5') + std::string(16, ' ') + Cell("-10.250") + Cell("40.000") + "\r\n";
    // One second after Epoch0 with one satellite; Text() follows it with G05 again.
    std::string Epoch1 = "> 2015 03 04 00 00  1.0000000  0  1                     \r\n";

    std::string Text() const { return HeaderTop + Types + Times + Shifts + End + Epoch0 + G05 + R01 + Epoch1 + G05; }
};

TEST(RinexCheck, SoundFilesPass) {
    const Rinex3File good;
    EXPECT_EQ(DescribeProblems(CheckRinexFile(good.Text())), "");

    // A RINEX 2.10 file whose six types overflow the 80-column line: five cells, then the sixth on
    // a continuation line, and R01's continuation line is empty.
    const std::string rinex2 =
        L("     2.10           OBSERVATION DATA    M (MIXED)", "RINEX VERSION / TYPE") +
        L("Melvane v1.8.0      Agency              04-Mar-15 00:00", "PGM / RUN BY / DATE") + L("", "MARKER NAME") +
        L("", "OBSERVER / AGENCY") + L("", "REC # / TYPE / VERS") + L("", "ANT # / TYPE") +
        L("        0.0000        0.0000        0.0000", "APPROX POSITION XYZ") +
        L("        0.0000        0.0000        0.0000", "ANTENNA: DELTA H/E/N") +
        L("     1     1", "WAVELENGTH FACT L1/2") +
        L("     6    C1    L1    D1    S1    P2    L2", "# / TYPES OF OBSERV") +
        L("  2015     3     4     0     0    0.0000000     GPS", "TIME OF FIRST OBS") + L("", "END OF HEADER") +
        " 15  3  4  0  0  0.0000000  0  2G05R01" + std::string(42, ' ') + "\r\n" + Cell("20000000.123") +
        Cell("100000000.500", '1', '7') + Cell("1000.000") + Cell("45.000") + Cell("20000001.000") + "\r\n" +
        Cell("78000000.000") + "\r\n" + Cell("19000000.000") + "\r\n" + "\r\n";
    EXPECT_EQ(DescribeProblems(CheckRinexFile(rinex2)), "");
}

// Every case starts from a fresh sound file, plants one fault, and looks for its exact message
// among all reported problems.
TEST(RinexCheck, PlantedFaultsAreFound) {
    struct Case {
        const char *Name;
        void (*Plant)(Rinex3File &);
        const char *Expected;  // one of the problems, exactly
    };
    // clang-format off
    const Case cases[] = {
        {"short header line", [](Rinex3File &f) { f.End = std::string(59, ' ') + "END OF HEADER\r\n"; },
         "line 15, column 73: a header line of 72 columns, not 80"},
        {"label out of place",
         [](Rinex3File &f) { f.End = std::string(61, ' ') + "END OF HEADER      \r\n"; },
         "line 15, column 61: the label does not begin in column 61"},
        {"type count", [](Rinex3File &f) { f.Types = L("G    8 C1C L1C D1C S1C", "SYS / # / OBS TYPES") + L("R    4 C1C L1C D1C S1C", "SYS / # / OBS TYPES"); },
         "line 9, column 4: SYS / # / OBS TYPES of G counts 8 types and lists 4"},
        {"line wider than its types", [](Rinex3File &f) { f.G05.insert(f.G05.size() - 2, std::string(16, ' ')); },
         "line 17, column 68: the line carries 83 columns where 4 types take 67"},
        {"satellite count", [](Rinex3File &f) { f.Epoch1[34] = '2'; },
         "line 19, column 33: the epoch counts 2 satellites and 1 lines follow"},
        {"order", [](Rinex3File &f) { f.Epoch1 = f.Epoch0.substr(0, 34) + "1" + f.Epoch0.substr(35); },
         "line 19, column 1: epoch not later than the one before"},
        {"time of first obs",
         [](Rinex3File &f) { f.Epoch0.replace(20, 9, "0.5000000"); },
         "line 16, column 1: the first epoch differs from TIME OF FIRST OBS"},
        {"GLONASS slot", [](Rinex3File &f) { f.Shifts = L("G L1C  0.00000  01 G05", "SYS / PHASE SHIFT"); },
         "line 17, column 1: GLONASS satellite R01 missing from GLONASS SLOT / FRQ #"},
        {"phase shift of an unlisted type", [](Rinex3File &f) { f.Shifts.replace(2, 3, "L2W"); },
         "line 13, column 3: phase shift of G L2W, which SYS / # / OBS TYPES does not list"},
        {"phase shift count", [](Rinex3File &f) { f.Shifts.replace(16, 2, "02"); },
         "line 13, column 17: the phase-shift record counts 2 satellites and lists 1"},
        {"field wider than F14.3", [](Rinex3File &f) { f.G05.replace(3, 14, "20000000.12345"); },
         "line 17, column 4: '20000000.12345' is not an F14.3 value"},
        {"indicators of a blank", [](Rinex3File &f) { f.R01.replace(3 + 16 + 14, 1, "1"); },
         "line 18, column 34: indicators without an observation"},
        {"line end", [](Rinex3File &f) { f.Epoch0.replace(f.Epoch0.size() - 2, 2, "\n"); },
         "line 16, column 57: the line does not end with CR LF"},
        {"missing record", [](Rinex3File &f) { f.HeaderTop.erase(82 * 2, 82); },
         "Missing required header field: MARKER NAME"},
        {"unknown label", [](Rinex3File &f) { f.End = L("", "END OF HEADERS"); },
         "line 15, column 61: unknown label 'END OF HEADERS'"},
        {"negative zero observation", [](Rinex3File &f) { f.G05.replace(3 + 32, 14, Cell("-0.000").substr(0, 14)); },
         "line 17, column 44: a number printed as negative zero"},
        {"negative zero clock", [](Rinex3File &f) { f.Epoch1.replace(41, 15, "-0.000000000000"); },
         "line 19, column 42: a number printed as negative zero"},
        {"a UTF-8 character in a header text, the line 80 bytes",
         [](Rinex3File &f) { f.HeaderTop.replace(82 * 2, 9, "Soci\xC3\xA9t\xC3\xA9"); },
         "line 3, column 5: a byte outside printable ASCII"},
        {"a tab in an observation line", [](Rinex3File &f) { f.G05[1] = '\t'; },
         "line 17, column 2: a byte outside printable ASCII"},
        {"negative zero in the header",
         [](Rinex3File &f) { f.HeaderTop.replace(82 * 7 + 14, 14, "       -0.0000"); },
         "line 8, column 22: a number printed as negative zero"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // A new file per case keeps one case's fault out of the next.
        Rinex3File file;
        c.Plant(file);
        const std::string problems = DescribeProblems(CheckRinexFile(file.Text()));
        // Appending the newline means the expected text must end a reported line, not merely begin
        // a longer one; the whole report is printed on failure.
        EXPECT_NE(problems.find(std::string(c.Expected) + "\n"), std::string::npos) << c.Name << ":\n" << problems;
    }
}

// NegativeZeroColumn gives the 1-based column of the sign of a number equal to zero, counting a
// sign only at the line start or after a blank.
TEST(RinexCheck, NegativeZeroIsANumberAfterABlank) {
    const struct {
        const char *Line;
        // Compared through value_or(0), so 0 expects no result; for example "      -0.000" has its
        // sign at index 6, column 7.
        std::size_t Column;  // 0: none
    } cases[] = {
        {"      -0.000", 7},
        {"  -.000000000000D+00  .1D+01", 3},
        {"       -0.0000        1.0000", 8},
        {"       -0.0005", 0},
        {" -.100000000000D-04", 0},  // the exponent's sign is no number's
        {"G L2S -0.25000  01 G08", 0},
        {"RX-0042 -", 0},  // a sign inside a word, a sign alone
        {"-0", 1},
    };
    for (const auto &c : cases) {
        const auto column = test::NegativeZeroColumn(c.Line);
        EXPECT_EQ(column.value_or(0), c.Column) << c.Line;
    }
    // Text records are no numbers.
    EXPECT_FALSE(test::NegativeZeroColumn(L("site -0", "COMMENT").substr(0, 80)));
    // substr(0, 80) drops only CR LF, so the label in columns 61–80 stays with the line; the
    // ANTENNA record is numeric and its -0.0000 is found.
    EXPECT_TRUE(test::NegativeZeroColumn(
        L("        0.0000       -0.0000        0.0000", "ANTENNA: DELTA H/E/N").substr(0, 80)));
}

// Every RINEX golden file of the project, observation and navigation, passes the one checker.
TEST(RinexCheck, EveryGoldenFilePasses) {
    int checked = 0;
    // MELVANE_SOURCE_DIR points the scan at the source tree's golden folder, whatever the working
    // directory.
    for (const auto &entry : std::filesystem::directory_iterator(std::string(MELVANE_SOURCE_DIR) + "/tests/golden")) {
        if (!entry.is_regular_file()) continue;  // folders of other suites' goldens
        const std::string text = test::ReadFileText(entry.path());
        // Only files whose first line carries the "RINEX VERSION / TYPE" label in columns 61–80
        // count; the size test ensures the whole label fits in the text.
        if (text.size() < 80 || text.compare(60, 20, "RINEX VERSION / TYPE") != 0) continue;
        EXPECT_EQ(DescribeProblems(CheckRinexFile(text)), "") << entry.path().filename();
        ++checked;
    }
    // Requiring at least ten checked files keeps an empty or moved folder from passing with
    // nothing checked.
    EXPECT_GE(checked, 10);
}

// Reads the same sound file back and checks that fields land where the cells put them.
TEST(RinexCheck, ReaderTakesTheValuesOfAFile) {
    const Rinex3File good;
    std::string error;
    const auto file = test::ReadRinexObservationFile(good.Text(), &error);
    ASSERT_TRUE(file) << error;
    EXPECT_DOUBLE_EQ(file->Version, 3.02);
    // Two epoch lines make two epochs, whatever the number of data lines.
    ASSERT_EQ(file->Epochs.size(), 2u);
    const auto &g05 = file->Epochs[0].Satellites.at("G05");
    EXPECT_DOUBLE_EQ(*g05.at("L1C").Value, 100000000.5);
    EXPECT_EQ(g05.at("L1C").LossOfLock, '1');
    EXPECT_EQ(g05.at("C1C").Strength, '7');
    // R01's blank L1C cell yields no value rather than zero.
    EXPECT_FALSE(file->Epochs[0].Satellites.at("R01").at("L1C").Value);
    // The epochs at 0.0 and 1.0 seconds are exactly one second apart.
    EXPECT_DOUBLE_EQ(file->Epochs[1].Time() - file->Epochs[0].Time(), 1.0);
}

}  // namespace
}  // namespace melvane
