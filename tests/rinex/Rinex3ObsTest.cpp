// The RINEX 3 observation writer on hand-built range logs: code tables, epochs and records,
// the repairs of what the range log can throw at it, the header records and the feeders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "rinex/Rinex3obs.h"
#include "rinex/RinexFile.h"
#include "tests/rinex/IntervalCases.h"
#include "tests/rinex/RangeLogBuilder.h"
#include "tests/support/Files.h"
#include "tests/support/RinexCheck.h"

namespace melvane {
namespace {

using test::RangeBody;
using test::TestObservation;

// An 80-column header line.
constexpr auto L = &test::HeaderText;

// A scratch file with its RinexFile.
struct Scratch {
    // Stream is declared before File, so it is opened first and File can take its descriptor; with
    // the two members the other way round, File would be built before Stream holds a file.
    Scratch() : Stream(std::tmpfile()), File(::fileno(Stream)) {}
    // A file from std::tmpfile is removed when it is closed, so nothing is left on disk after each
    // test.
    ~Scratch() { std::fclose(Stream); }
    std::string Text() {
        // Flush first so that text RinexFile has not yet passed to the descriptor is included when
        // it is read back.
        File.Flush();
        return test::ReadDescriptor(::fileno(Stream));
    }
    std::FILE *Stream;
    RinexFile File;
};

// 2015-03-04 00:00:00 GPS time.
constexpr std::uint32_t Week = 1834;
// Three days of milliseconds into the GPS week: 3 × 86,400,000 = 259,200,000, which the writer
// shows as 00:00:00 on the day above.
constexpr std::uint32_t Midnight = 259200000;

// Each test calls Start first. Epoch then fills the one shared message and hands it to the writer,
// which appends to Body. Header writes into a separate scratch file, so body and header are read
// apart and Header can be called at any point.
class Rinex3ObsTest : public testing::Test {
protected:
    // Defaults to 3.02. Start may be called again within a test to begin a new conversion; each
    // call re-initialises the writer and replaces Body.
    void Start(int version = RinexVersion302) {
        Env.RinexVersion = version;
        // A fixed clock keeps the PGM / RUN BY / DATE line the same in every run, so a whole
        // header can be compared as text.
        Env.Now = [] { return std::time_t{1700000000}; };
        Env.CompanyName = [] { return std::string("Survey Co"); };
        // The lambda captures the fixture and returns Items as they are at the time of the call,
        // so items set after Start, as most header tests do, still reach the header.
        Env.ObsItems = [this] { return Items; };
        Writer.Initialise(Env);
        // A fresh scratch file per Start means a test that loops over cases reads only the body of
        // its current case.
        Body = std::make_unique<Scratch>();
    }
    // The time status passes straight into the message; the default gives written epochs in these
    // tests, and the status test varies it.
    EpochOutcome Epoch(std::uint32_t milliseconds, const std::vector<TestObservation> &observations,
                       std::uint32_t timeStatus = 180) {
        test::FillRangeMessage(*Message, Week, milliseconds, RangeBody(observations), timeStatus);
        // Each call overwrites the same message, so an outcome always belongs to the log filled
        // last.
        return Writer.WriteEpoch(*Message, Body->File);
    }
    std::string BodyText() { return Body->Text(); }
    std::string Header() {
        Scratch out;
        // Written after the epochs, the header reports what they taught the writer: types, first
        // and last times, interval, phase shifts and GLONASS slots.
        Writer.WriteHeader(out.File);
        return out.Text();
    }
    RinexEnvironment Env;
    RinexObsHeaderItems Items;
    Rinex3Obs Writer;
    std::unique_ptr<Scratch> Body;
    // One cleared message is reused both by Epoch and by the feeder tests' FillMessage.
    std::unique_ptr<IOMessage> Message = MakeClearedMessage();
};

// GPS is system 0, and the other fields keep TestObservation's defaults. The ADR is negative
// because the writer prints the phase as its negation: -100000000.5 becomes 100000000.500.
TestObservation Gps(int prn, int signal, double psr = 20000000.123, double adr = -100000000.5) {
    TestObservation o;
    o.System = 0;
    o.Prn = prn;
    o.Signal = signal;
    o.Pseudorange = psr;
    o.Adr = adr;
    return o;
}

// Leaves pseudorange, ADR and the rest at TestObservation's defaults, for tests that care only
// about system, PRN and signal.
TestObservation Of(int system, int prn, int signal) {
    TestObservation o;
    o.System = system;
    o.Prn = prn;
    o.Signal = signal;
    return o;
}

// ------------------------------------------------------------------ codes

TEST(Rinex3ObsCodes, EverySignalOfEverySystem) {
    // One row per system and signal expected to have a code; any pair that is not listed must give
    // an empty code for every kind.
    struct Row {
        int System;
        int Signal;
        const char *BandAttribute;
    };
    const Row rows[] = {
        {0, 0, "1C"},  {0, 5, "2P"},  {0, 9, "2W"},  {0, 14, "5Q"}, {0, 17, "2S"}, {1, 0, "1C"},
        {1, 1, "2C"},  {1, 5, "2P"},  {2, 0, "1C"},  {2, 6, "5I"},  {3, 1, "1B"},  {3, 2, "1C"},
        {3, 12, "5Q"}, {3, 17, "7Q"}, {3, 20, "8Q"}, {4, 0, "1I"},  {4, 4, "1I"},  {4, 1, "7I"},
        {4, 5, "7I"},  {5, 0, "1C"},  {5, 14, "5Q"}, {5, 17, "2S"},
    };
    // Each kind maps to the first letter of its code, so system 0 signal 9 as CARRIERPHASE expects
    // L2W.
    const std::pair<const char *, char> kinds[] = {
        {"PSEUDORANGE", 'C'}, {"CARRIERPHASE", 'L'}, {"DOPPLER", 'D'}, {"CARRIERTONOISE", 'S'}};
    int coded = 0;
    // The sweep includes negative and large systems and signals, which must answer with an empty
    // code.
    for (int system = -1; system <= 7; ++system) {
        for (int signal = -1; signal <= 33; ++signal) {
            const Row *row = nullptr;
            // A linear search of the rows; row stays null for a pair that is not listed.
            for (const Row &r : rows)
                if (r.System == system && r.Signal == signal) row = &r;
            for (const auto &[kind, letter] : kinds) {
                const std::string code = Rinex3Obs::GetObsCode(system, signal, kind);
                EXPECT_EQ(code, row != nullptr ? letter + std::string(row->BandAttribute) : "")
                    << system << "/" << signal << " " << kind;
                if (!code.empty()) ++coded;
                // The direct table operations answer the same.
                const std::string direct = system == 0   ? Rinex3Obs::GetGPSObsCode(signal, kind)
                                           : system == 1 ? Rinex3Obs::GetGLONASSObsCode(signal, kind)
                                           : system == 2 ? Rinex3Obs::GetSBASObsCode(signal, kind)
                                           : system == 3 ? Rinex3Obs::GetGalileoObsCode(signal, kind)
                                           : system == 4 ? Rinex3Obs::GetBeiDouObsCode(signal, kind)
                                           : system == 5 ? Rinex3Obs::GetQZSSObsCode(signal, kind)
                                                         : code;
                // For systems without a table of their own, the fallback is the combined answer
                // itself, so this check bites only for systems 0 to 5.
                EXPECT_EQ(direct, code) << system << "/" << signal;
            }
        }
    }
    // 22 rows times 4 kinds gives 88 codes, so no extra pair may be coded.
    EXPECT_EQ(coded, 22 * 4);
    // Kinds are compared whole and case-sensitive.
    for (const char *kind : {"pseudorange", "PSEUDORANGE ", "PSEUDO", "", "CARRIER"})
        EXPECT_EQ(Rinex3Obs::GetObsCode(0, 0, kind), "") << kind;
}

TEST(Rinex3ObsCodes, SignalStrengthIndicator) {
    // The indicator is 1 at 30.5 dB-Hz and below, then 2 at 32.3, 3 at 35, 5 at 40 and 7 at 45,
    // and 9 from 48 up. Negative and NaN C/N0 give 1, so these inputs stay within 1 to 9.
    const std::pair<float, int> cases[] = {{0.0f, 1},  {30.0f, 1}, {30.5f, 1}, {32.3f, 2}, {35.0f, 3},
                                           {40.0f, 5}, {45.0f, 7}, {48.0f, 9}, {49.9f, 9}, {50.0f, 9},
                                           {75.0f, 9}, {-5.0f, 1}, {NAN, 1}};
    for (const auto &[cno, digit] : cases) EXPECT_EQ(Rinex3Obs::SignalStrengthIndicator(cno), digit) << cno;
}

TEST(Rinex3ObsCodes, SignalListsAndBeiDouPairs) {
    // Lists are comma-separated, and the trailing comma is optional.
    EXPECT_EQ(ParseSignalList("0,5,9,"), (std::vector<int>{0, 5, 9}));
    EXPECT_EQ(ParseSignalList("14,"), (std::vector<int>{14}));
    EXPECT_EQ(ParseSignalList(""), (std::vector<int>{}));
    // A field that is not a number is read as 0 and keeps its place in the list.
    EXPECT_EQ(ParseSignalList("x,3,"), (std::vector<int>{0, 3}));
    EXPECT_EQ(ParseSignalList("1,2"), (std::vector<int>{1, 2}));
    // Signals 0 and 4 share code 1I, and 1 and 5 share 7I. Only the first signal of a pair stays,
    // so 0 drops after 4 and 5 drops after 1.
    EXPECT_EQ(ReduceBeiDouPairs({4, 1, 0, 5}), (std::vector<int>{4, 1}));
    EXPECT_EQ(ReduceBeiDouPairs({4}), (std::vector<int>{4}));
    // Traced: 2, 0 and 3 are kept; 4 is dropped because 0 came first; 5 is kept; 1 is dropped
    // because 5 came first. The result is {2, 0, 3, 5}.
    EXPECT_EQ(ReduceBeiDouPairs({2, 0, 3, 4, 5, 1}), (std::vector<int>{2, 0, 3, 5}));
}

// ------------------------------------------------------------------ epochs and records

TEST_F(Rinex3ObsTest, EpochLineAndTaggedSatelliteLine) {
    Start();
    TestObservation l2 = Gps(5, 9, 20000001.75, -77000000.25);
    l2.CNo = 35.0f;
    l2.Doppler = -779.5f;
    // One satellite line carries both signals. Each block is framed by ST and EN tags around its
    // signal type, with four 16-column cells: pseudorange, phase, Doppler and C/N0. The
    // pseudorange and phase cells end in the strength digit, 7 at C/N0 45 and 3 at 35, as in
    // SignalStrengthIndicator.
    ASSERT_EQ(Epoch(Midnight, {Gps(5, 0), l2}), EpochOutcome::Written);
    EXPECT_EQ(BodyText(),
              "> 2015 03 04 00 00  0.0000000  0  1                     \r\n"
              "G05ST0ST  20000000.123 7 100000000.500 7      1000.000          45.000  EN0EN"
              "ST9ST  20000001.750 3  77000000.250 3      -779.500          35.000  EN9EN\r\n");
    // Signal types in the order first met, each between commas.
    EXPECT_EQ(Writer.SignalTypesSeen(SystemGps), ",0,9,");
}

TEST_F(Rinex3ObsTest, EpochTimeColumns) {
    Start();
    // 13 × 3,600,000 + 59 × 60,000 + 59,999 = 50,399,999 ms past midnight, shown as 13 59
    // 59.9990000.
    ASSERT_EQ(Epoch(Midnight + 3600000 * 13 + 60000 * 59 + 59999, {Gps(1, 0)}), EpochOutcome::Written);
    // The epoch line is 56 columns plus CRLF, 58 characters in all; later tests use 58 as the
    // start of the first satellite line.
    EXPECT_EQ(BodyText().substr(0, 58), "> 2015 03 04 13 59 59.9990000  0  1                     \r\n");
    const std::string header = Header();
    EXPECT_NE(header.find(L("  2015     3     4    13    59   59.9990000     GPS", "TIME OF FIRST OBS")),
              std::string::npos);
}

TEST_F(Rinex3ObsTest, TimeStatusAndSystemsDecideWhatIsWritten) {
    Start(RinexVersion301);
    // Time statuses 60 and 20 give skipped epochs, while status 61 below gives a written one.
    EXPECT_EQ(Epoch(Midnight, {Gps(1, 0)}, 60), EpochOutcome::Skipped);
    EXPECT_EQ(Epoch(Midnight, {Gps(1, 0)}, 20), EpochOutcome::Skipped);
    // 3.01 writes neither BeiDou nor QZSS: an epoch of only those is no epoch.
    EXPECT_EQ(Epoch(Midnight, {Of(4, 7, 0), Of(5, 193, 0)}), EpochOutcome::Skipped);
    // An epoch without observations is skipped too.
    EXPECT_EQ(Epoch(Midnight, {}), EpochOutcome::Skipped);
    EXPECT_EQ(BodyText(), "");
    // The skipped range logs still count as received, so NoRangeMessage is already false.
    EXPECT_FALSE(Writer.NoRangeMessage());
    ASSERT_EQ(Epoch(Midnight, {Gps(1, 0), Of(4, 7, 0)}, 61), EpochOutcome::Written);
    const std::string body = BodyText();
    // These columns hold epoch flag 0 and a satellite count of 1: C07 is left out under 3.01, so
    // only G01 remains.
    EXPECT_EQ(body.substr(30, 6), " 0  1 ");
    EXPECT_EQ(body.find("C07"), std::string::npos);
    // Only GPS counts as a system of the file.
    EXPECT_EQ(Writer.SystemCount(), 1);
}

TEST_F(Rinex3ObsTest, SatelliteNumbersByTheirSystems) {
    struct Case {
        int System, Prn;
        const char *Id;  // nullptr: not written
    };
    // clang-format off
    const Case cases[] = {
        {1, 38, "R01"}, {1, 61, "R24"}, {1, 37, nullptr}, {1, 62, nullptr}, {2, 120, "S20"}, {2, 138, "S38"},
        {5, 193, "J01"}, {5, 202, "J10"}, {5, 192, nullptr}, {5, 203, nullptr}, {0, 0, nullptr}, {3, 36, "E36"},
        {0, 100, nullptr}, {4, 63, "C63"}, {2, 158, "S58"},
        // SBAS PRNs outside 120-158 would share an identifier with one inside.
        {2, 20, nullptr}, {2, 119, nullptr}, {2, 159, nullptr}, {2, 220, nullptr},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Start per case gives a new writer and body, so earlier cases leave nothing behind.
        Start();
        // Galileo has no code for signal 0, so its case uses signal 1 (1B) to have a record to
        // write.
        TestObservation o = Of(c.System, c.Prn, c.System == 3 ? 1 : 0);
        const EpochOutcome outcome = Epoch(Midnight, {o});
        if (c.Id == nullptr) {
            EXPECT_EQ(outcome, EpochOutcome::Skipped) << c.System << "/" << c.Prn;
            continue;
        }
        ASSERT_EQ(outcome, EpochOutcome::Written) << c.Id;
        // The identifier follows the 58-character epoch line. By these cases, GLONASS PRN 38 to 61
        // become R01 to R24, SBAS 120 to 158 become S20 to S58, and QZSS 193 to 202 become J01 to
        // J10.
        EXPECT_EQ(BodyText().substr(58, 3), c.Id);
    }
}

TEST_F(Rinex3ObsTest, SignalWithoutCodeEntersNothing) {
    Start();
    // GPS signal type 1 has no observation code; G07 has nothing else.
    ASSERT_EQ(Epoch(Midnight, {Gps(5, 0), Gps(5, 1), Gps(7, 1), Gps(9, 16)}), EpochOutcome::Written);
    // Of G05, G07 and G09 only G05 remains, because neither signal 1 nor signal 16 has a GPS code.
    const std::string body = BodyText();
    EXPECT_EQ(body.substr(32, 3), "  1");  // one satellite
    EXPECT_EQ(body.find("ST1ST"), std::string::npos);
    EXPECT_EQ(body.find("G07"), std::string::npos);
    // Signal 1 is not among the types seen, because it has no code.
    EXPECT_EQ(Writer.SignalTypesSeen(SystemGps), ",0,");
    const std::string header = Header();
    EXPECT_NE(header.find(L("G    4 C1C L1C D1C S1C", "SYS / # / OBS TYPES")), std::string::npos);
    // The first "G" followed by four blanks must be the observation-types line, so no other GPS
    // record with that prefix comes before it.
    EXPECT_EQ(header.find("G    "), header.find("G    4"));
    // No phase shift record without a code.
    EXPECT_EQ(header.find("G     "), std::string::npos);
    // Only uncoded signals: no epoch.
    EXPECT_EQ(Epoch(Midnight + 1000, {Gps(7, 1)}), EpochOutcome::Skipped);
}

TEST_F(Rinex3ObsTest, OneLinePerSatelliteWhenItsRecordsAreApart) {
    Start();
    // G05 and G07 each have records in two places, with a GLONASS record between them; PRN 40
    // becomes R03.
    ASSERT_EQ(Epoch(Midnight, {Gps(5, 0), Gps(7, 0), Gps(5, 9), Of(1, 40, 0), Gps(7, 9)}), EpochOutcome::Written);
    const std::string body = BodyText();
    const std::size_t g05 = body.find("\r\nG05");
    const std::size_t g07 = body.find("\r\nG07");
    const std::size_t r03 = body.find("\r\nR03");
    ASSERT_NE(g05, std::string::npos);
    EXPECT_LT(g05, g07);
    EXPECT_LT(g07, r03);
    // Each identifier occurs once, so a satellite's later records join its first line.
    EXPECT_EQ(body.find("G05", g05 + 3), std::string::npos);
    EXPECT_EQ(body.find("G07", g07 + 3), std::string::npos);
    // Both blocks of G05 on its line, in record order.
    const std::string g05Line = body.substr(g05 + 2, body.find("\r\n", g05 + 2) - g05 - 2);
    // 3 columns of identifier plus, per signal, 10 columns of ST and EN tags and four 16-column
    // cells: 3 + 2 × 74 = 151.
    EXPECT_EQ(g05Line.size(), 3 + 2 * (10 + 64));
    EXPECT_EQ(g05Line.substr(3, 5), "ST0ST");
    // The second block starts 74 columns after the first, so record order is kept within the line.
    EXPECT_EQ(g05Line.substr(3 + 74, 5), "ST9ST");
    EXPECT_EQ(body.substr(32, 3), "  3");  // three satellites, three lines
    int lines = 0;
    for (std::size_t p = 0; (p = body.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
    // One epoch line plus one line per satellite, each ended by CRLF.
    EXPECT_EQ(lines, 1 + 3);
}

TEST_F(Rinex3ObsTest, SbasPrnThatWouldRepeatAnIdentifierIsSkipped) {
    for (const int version : {RinexVersion301, RinexVersion302}) {
        Start(version);
        // Pseudoranges 1111 and 2222 mark which PRN's record reaches the file.
        TestObservation s20 = Of(2, 20, 0), s120 = Of(2, 120, 0);
        s20.Pseudorange = 1111.0;
        s120.Pseudorange = 2222.0;
        // PRN 20 and PRN 159 are both skipped, leaving only PRN 120 as S20.
        ASSERT_EQ(Epoch(Midnight, {s20, s120, Of(2, 159, 0)}), EpochOutcome::Written);
        const std::string body = BodyText();
        EXPECT_EQ(body.substr(32, 3), "  1") << version;
        EXPECT_EQ(body.find("S20"), body.rfind("S20")) << version;
        EXPECT_EQ(body.find("1111.000"), std::string::npos) << "PRN 120's S20, not PRN 20's";
        EXPECT_NE(body.find("2222.000"), std::string::npos);
        // 3.02 labels the record SYS / PHASE SHIFT and 3.01 labels it SYS / PHASE SHIFTS; the S20
        // listed there is PRN 120.
        EXPECT_NE(Header().find(L("S L1C  0.00000  01 S20",
                                  version == RinexVersion302 ? "SYS / PHASE SHIFT" : "SYS / PHASE SHIFTS")),
                  std::string::npos);
    }
}

TEST_F(Rinex3ObsTest, GpsL2cIsAttributeSInHeaderAndBody) {
    for (const int version : {RinexVersion301, RinexVersion302}) {
        Start(version);
        // Signal 17 has band and attribute 2S in the code table.
        ASSERT_EQ(Epoch(Midnight, {Gps(8, 0), Gps(8, 17)}), EpochOutcome::Written);
        const std::string header = Header();
        EXPECT_NE(header.find(L("G    8 C1C L1C D1C S1C C2S L2S D2S S2S", "SYS / # / OBS TYPES")), std::string::npos)
            << version;
        // The header states a correction of -0.25 cycles for L2S of G08.
        EXPECT_NE(header.find(L("G L2S -0.25000  01 G08",
                                version == RinexVersion302 ? "SYS / PHASE SHIFT" : "SYS / PHASE SHIFTS")),
                  std::string::npos)
            << version;
        // No code with attribute C appears for band 2 in either version.
        EXPECT_EQ(header.find("2C "), std::string::npos) << version;
    }
}

TEST_F(Rinex3ObsTest, NoNumberIsWrittenAsNegativeZero) {
    Start();
    // -0.00001 rounds to zero at four decimals, and the header must not print it as -0.0000.
    Items.DeltaN = "-0.00001";
    TestObservation o = Gps(5, 0, 20000000.123, 0.0001);  // a phase of -0.0001 cycles
    o.Doppler = -0.0002f;
    ASSERT_EQ(Epoch(Midnight, {o}), EpochOutcome::Written);
    const std::string text = Header() + BodyText();
    // Every header and body line is checked, splitting at each CRLF.
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = text.substr(start, end - start);
        EXPECT_FALSE(test::NegativeZeroColumn(line)) << line;
    }
    // The phase of -0.0001 and the Doppler of -0.0002 both round to 0.000 and print without a
    // sign; the 7 after the phase is its strength digit.
    EXPECT_NE(text.find("         0.000 7         0.000  "), std::string::npos) << text;
}

TEST_F(Rinex3ObsTest, RepeatedSignalsWithinAnEpochCountOnce) {
    Start();
    TestObservation again = Gps(5, 0, 1.0, -2.0);
    // G05's signal 0 appears twice in one epoch, and the second copy, with pseudorange 1.0, is
    // dropped.
    ASSERT_EQ(Epoch(Midnight, {Gps(5, 0), again, Gps(6, 0)}), EpochOutcome::Written);
    const std::string body = BodyText();
    // The second ST0ST in the body must be G06's, right after its identifier, so G05's line
    // carries one block.
    EXPECT_EQ(body.find("ST0ST", body.find("ST0ST") + 1), body.find("G06") + 3);
    EXPECT_EQ(body.find("         1.000"), std::string::npos);
}

TEST_F(Rinex3ObsTest, EpochsAreWrittenOnceAndInOrder) {
    Start();
    // Epochs at or before the last written one are skipped: here a repeat of 1 s and a step back
    // to 0 s.
    EXPECT_EQ(Epoch(Midnight + 1000, {Gps(1, 0)}), EpochOutcome::Written);
    // The same epoch as a second range log of the capture, and one from the past.
    EXPECT_EQ(Epoch(Midnight + 1000, {Gps(1, 0)}), EpochOutcome::Skipped);
    EXPECT_EQ(Epoch(Midnight, {Gps(1, 0)}), EpochOutcome::Skipped);
    EXPECT_EQ(Epoch(Midnight + 2000, {Gps(1, 0)}), EpochOutcome::Written);
    EXPECT_EQ(Epoch(Midnight + 32000, {Gps(1, 0)}), EpochOutcome::Written);
    // First and last observation times follow only the written epochs, 1 s and 32 s.
    const std::string header = Header();
    EXPECT_NE(header.find(L("  2015     3     4     0     0    1.0000000     GPS", "TIME OF FIRST OBS")),
              std::string::npos);
    EXPECT_NE(header.find(L("  2015     3     4     0     0   32.0000000     GPS", "TIME OF LAST OBS")),
              std::string::npos);
}

TEST_F(Rinex3ObsTest, IntervalIsTheMostFrequentStep) {
    for (const int version : {RinexVersion301, RinexVersion302}) {
        // Each case's epochs go to a fresh writer. The header must carry the case's INTERVAL line,
        // or the Interval Unknown comment where the case gives no interval.
        for (const test::IntervalCase &c : test::IntervalCases()) {
            Start(version);
            // Outcomes are not checked here; only the header counts.
            for (const std::uint32_t ms : c.EpochsMs) Epoch(Midnight + ms, {Gps(1, 0)});
            const std::string header = Header();
            const std::string line =
                c.Interval != nullptr ? L(c.Interval, "INTERVAL") : L("Interval Unknown", "COMMENT");
            EXPECT_NE(header.find(line), std::string::npos) << c.Name << " (" << version << ")\n" << header;
        }
    }
}

TEST_F(Rinex3ObsTest, FirstObservationIsTheFirstEpochWritten) {
    Start();
    // Signal 1 has no GPS code, so no satellite is left and the epoch is skipped; it must not set
    // the first observation time.
    EXPECT_EQ(Epoch(Midnight, {Gps(7, 1)}), EpochOutcome::Skipped);  // no satellite left
    EXPECT_EQ(Epoch(Midnight + 5000, {Gps(7, 0)}), EpochOutcome::Written);
    EXPECT_NE(Header().find(L("  2015     3     4     0     0    5.0000000     GPS", "TIME OF FIRST OBS")),
              std::string::npos);
}

TEST_F(Rinex3ObsTest, TimeSystemIsGpsWhateverTheSystems) {
    // GLONASS PRN 45, Galileo PRN 11 on signal 2 (1C) and SBAS PRN 120: each single-system file
    // still states GPS as its time system.
    for (const int system : {1, 3, 2}) {
        Start();
        ASSERT_EQ(Epoch(Midnight, {Of(system,
                                      system == 1   ? 45
                                      : system == 2 ? 120
                                                    : 11,
                                      system == 3 ? 2 : 0)}),
                  EpochOutcome::Written);
        const std::string header = Header();
        EXPECT_NE(header.find(L("  2015     3     4     0     0    0.0000000     GPS", "TIME OF FIRST OBS")),
                  std::string::npos)
            << system;
        EXPECT_NE(header.find(L("  2015     3     4     0     0    0.0000000     GPS", "TIME OF LAST OBS")),
                  std::string::npos);
    }
}

TEST_F(Rinex3ObsTest, CellsOfMissingAndOutsizedValues) {
    Start();
    // An ADR of 0 counts as no phase, so the phase cell is blank rather than 0.000.
    TestObservation noPhase = Gps(1, 0, 21000000.0, 0.0);
    // 1e12 needs 17 characters as 1000000000000.000, more than the 14 columns of F14.3, so both
    // cells are left blank.
    TestObservation huge = Gps(2, 0, 1.0e12, -1.0e12);
    // The float nearest -123456.789 is -123456.7890625, which still prints as -123456.789.
    huge.Doppler = -123456.789f;
    ASSERT_EQ(Epoch(Midnight, {noPhase, huge}), EpochOutcome::Written);
    const std::string body = BodyText();
    // Cells start after the 3-column identifier and the 5-column ST0ST tag: pseudorange at 8,
    // phase at 24, Doppler at 40.
    const std::string g01 = body.substr(body.find("G01"), 3 + 10 + 64);
    EXPECT_EQ(g01.substr(8, 16), "  21000000.000 7");
    EXPECT_EQ(g01.substr(24, 16), std::string(16, ' '));  // no carrier phase: blank, not 0
    const std::string g02 = body.substr(body.find("G02"), 3 + 10 + 64);
    EXPECT_EQ(g02.substr(8, 32), std::string(32, ' '));  // 1e12 m does not fit F14.3
    EXPECT_EQ(g02.substr(40, 16), "   -123456.789  ");
}

TEST_F(Rinex3ObsTest, LossOfLockIndicators) {
    Start();
    // Each call writes one epoch into a fresh body and returns the phase's loss-of-lock column: 58
    // epoch-line characters, 8 of identifier and tag, 16 of pseudorange cell and 14 of phase
    // value.
    const auto lli = [&](std::uint32_t ms, TestObservation o) {
        Body = std::make_unique<Scratch>();
        EXPECT_EQ(Epoch(ms, {o}), EpochOutcome::Written);
        return BodyText()[58 + 8 + 16 + 14];
    };
    TestObservation o = Gps(3, 0);
    o.LockTime = 50.0f;
    EXPECT_EQ(lli(Midnight, o), ' ');  // first sight: nothing known against it
    o.LockTime = 51.0f;
    EXPECT_EQ(lli(Midnight + 1000, o), ' ');
    o.LockTime = 52.02f;  // resolution of the lock time
    // 1.02 s of lock gained in 1 s is within that resolution, so the phase still counts as
    // continuous.
    EXPECT_EQ(lli(Midnight + 2000, o), ' ');
    o.LockTime = 0.5f;  // went back: lost in between
    EXPECT_EQ(lli(Midnight + 3000, o), '1');
    o.LockTime = 1.5f;
    EXPECT_EQ(lli(Midnight + 4000, o), ' ');
    o.LockTime = 3.0f;  // 10 s passed, 1.5 s of lock: lost and regained
    EXPECT_EQ(lli(Midnight + 14000, o), '1');
    o.LockTime = 4.0f;
    o.Parity = false;
    // A cleared parity gives 2 on its own, even though the lock time grew from 3.0 to 4.0.
    EXPECT_EQ(lli(Midnight + 15000, o), '2');
    o.LockTime = 0.0f;
    // Lock time back to 0 while parity is still cleared sets both bits: 1 + 2 = 3.
    EXPECT_EQ(lli(Midnight + 16000, o), '3');
    o.PhaseLock = false;
    o.LockTime = 1.0f;
    // With phase lock cleared the digit is 1, and the still-cleared parity adds nothing.
    EXPECT_EQ(lli(Midnight + 17000, o), '1');
    // A lock time stuck at the receiver's maximum stays continuous.
    TestObservation saturated = Gps(4, 0);
    // This lock time does not grow over the next second, yet no loss is marked.
    saturated.LockTime = 65535.96875f;
    EXPECT_EQ(lli(Midnight + 18000, saturated), ' ');
    EXPECT_EQ(lli(Midnight + 19000, saturated), ' ');
}

TEST_F(Rinex3ObsTest, PhaseShiftAppliedAsTheHeaderStatesIt) {
    Start();
    // GPS L2C (attribute S) carries a quarter-cycle shift; the header states its correction,
    // -0.25, and the data carry the same correction.
    ASSERT_EQ(Epoch(Midnight, {Gps(8, 17, 20000000.0, 100.0), Gps(8, 0, 20000000.0, 100.0)}), EpochOutcome::Written);
    const std::string body = BodyText();
    const std::string line = body.substr(58);
    // An ADR of 100 gives a phase of -100, and the L2S correction of -0.25 makes it -100.250. The
    // offset skips the identifier, the 6-column ST17ST tag and the pseudorange cell.
    EXPECT_EQ(line.substr(3 + 6 + 16, 14), "      -100.250");
    // The L1C block comes after the first block's 64 columns, its EN17EN tag and the ST0ST tag;
    // L1C's correction is 0, giving -100.000.
    EXPECT_EQ(line.substr(3 + 6 + 64 + 6 + 5 + 16, 14), "      -100.000");
    const std::string header = Header();
    EXPECT_NE(header.find(L("G L2S -0.25000  01 G08", "SYS / PHASE SHIFT")), std::string::npos);
    EXPECT_NE(header.find(L("G L1C  0.00000  01 G08", "SYS / PHASE SHIFT")), std::string::npos);
}

TEST_F(Rinex3ObsTest, GlonassPhaseOf302CarriesTheCodePhaseBias) {
    for (const int version : {RinexVersion301, RinexVersion302}) {
        Start(version);
        TestObservation g1 = Of(1, 38, 0);
        g1.Adr = -100000000.0;
        g1.GlonassFrequency = 7;  // channel 0: 1602 MHz
        ASSERT_EQ(Epoch(Midnight, {g1}), EpochOutcome::Written);
        const double phase = std::stod(BodyText().substr(58 + 3 + 5 + 16, 14));
        // The channel-0 wavelength, 299792458 / 1602e6 ≈ 0.187136 m, rounded to float.
        const float wavelength = static_cast<float>(299792458.0 / 1602.0e6);
        const double expected =
            100000000.0 + (version == RinexVersion302 ? 71.95f / static_cast<double>(wavelength) : 0.0);
        EXPECT_NEAR(phase, expected, 0.0006) << version;
        const std::string header = Header();
        // The bias record is written only for 3.02.
        EXPECT_EQ(header.find("GLONASS COD/PHS/BIS") != std::string::npos, version == RinexVersion302);
        if (version == RinexVersion302) {
            EXPECT_NE(header.find(L(" C1C   71.950", "GLONASS COD/PHS/BIS")), std::string::npos);
        }
    }
}

TEST_F(Rinex3ObsTest, GlonassChannelsAndSlots) {
    Start();
    TestObservation west = Of(1, 38, 0);
    west.GlonassFrequency = 0;  // channel -7
    TestObservation east = Of(1, 39, 0);
    east.GlonassFrequency = 8;  // channel +1
    TestObservation wrong = Of(1, 40, 0);
    wrong.GlonassFrequency = 14;  // channel +7: no GLONASS channel
    // The channel is the frequency number minus 7, so 14 would be +7 and its satellite is dropped.
    // The repeated west record counts once, which leaves R01 and R02.
    ASSERT_EQ(Epoch(Midnight, {west, east, wrong, west}), EpochOutcome::Written);
    EXPECT_EQ(BodyText().substr(32, 3), "  2");
    EXPECT_EQ(Writer.GlonassSlotLines(), L("  2 R01 -7 R02  1", "GLONASS SLOT / FRQ #"));
}

TEST_F(Rinex3ObsTest, BeiDouPairsShareOneKey) {
    Start();
    // BeiDou signals 4 and 0 share code 1I, and 1 and 5 share 7I. C11 brings 4 and 5, and C12
    // brings 0.
    ASSERT_EQ(Epoch(Midnight, {Of(4, 11, 4), Of(4, 12, 0), Of(4, 11, 5)}), EpochOutcome::Written);
    const std::string body = BodyText();
    EXPECT_NE(body.find("C11ST4ST"), std::string::npos);
    EXPECT_NE(body.find("C12ST0ST"), std::string::npos);
    // All three signal types are seen, in first-met order, before pairs are reduced.
    EXPECT_EQ(Writer.SignalTypesSeen(SystemBeiDou), ",4,0,5,");
    // After reduction, 0 drops out as the partner of 4, as in ReduceBeiDouPairs.
    EXPECT_EQ(Writer.SignalLists()[5], (std::vector<int>{4, 5}));
    const std::string header = Header();
    EXPECT_NE(header.find(L("C    8 C1I L1I D1I S1I C7I L7I D7I S7I", "SYS / # / OBS TYPES")), std::string::npos);
    // L1I lists both satellites whichever signal of the pair each used, while L7I lists C11 alone.
    EXPECT_NE(header.find(L("C L1I  0.00000  02 C11 C12", "SYS / PHASE SHIFT")), std::string::npos);
    EXPECT_NE(header.find(L("C L7I  0.00000  01 C11", "SYS / PHASE SHIFT")), std::string::npos);
}

TEST_F(Rinex3ObsTest, BodyThatOverPromisesIsRefused) {
    Start();
    // The body claims three records but holds one.
    test::FillRangeMessage(*Message, Week, Midnight, RangeBody({Gps(1, 0)}, 3));
    EXPECT_EQ(Writer.WriteEpoch(*Message, Body->File), EpochOutcome::Refused);
    // A two-byte body, with no room for a whole record, is refused as well.
    test::FillRangeMessage(*Message, Week, Midnight, {1, 0});
    EXPECT_EQ(Writer.WriteEpoch(*Message, Body->File), EpochOutcome::Refused);
    // A count far beyond the record area.
    test::FillRangeMessage(*Message, Week, Midnight, RangeBody({Gps(1, 0)}, 0x7FFFFFFF));
    EXPECT_EQ(Writer.WriteEpoch(*Message, Body->File), EpochOutcome::Refused);
    // None of the refused messages wrote anything to the body.
    EXPECT_EQ(BodyText(), "");
    // Bytes after the records are allowed.
    std::vector<std::uint8_t> body = RangeBody({Gps(1, 0)});
    // Ten spare zero bytes after the one record do not change the outcome.
    body.resize(body.size() + 10, 0);
    test::FillRangeMessage(*Message, Week, Midnight, body);
    EXPECT_EQ(Writer.WriteEpoch(*Message, Body->File), EpochOutcome::Written);
}

TEST_F(Rinex3ObsTest, SecondConversionStartsAfresh) {
    Start();
    // The header before any epoch is the reference for the re-initialised writer.
    const std::string fresh = Header();
    TestObservation glo = Of(1, 40, 1);
    // GPS L2C, GLONASS and Galileo records fill the types seen, the slot list and the phase shifts
    // that Initialise must clear.
    ASSERT_EQ(Epoch(Midnight, {Gps(5, 17), glo, Of(3, 3, 12)}), EpochOutcome::Written);
    ASSERT_EQ(Epoch(Midnight + 1000, {Gps(5, 17), glo}), EpochOutcome::Written);
    // Same environment, as a second conversion would use. Body is kept, but only the header and
    // the writer's state are checked.
    Writer.Initialise(Env);
    EXPECT_EQ(Header(), fresh);
    EXPECT_TRUE(Writer.NoRangeMessage());
    for (int s = 0; s < Rinex3SystemCount; ++s) EXPECT_EQ(Writer.SignalTypesSeen(s), "");
    EXPECT_EQ(Writer.GlonassSlotLines(), "");
}

// ------------------------------------------------------------------ header records

TEST_F(Rinex3ObsTest, HeaderOfARunWithoutRangeLogs) {
    Start();
    Items.MarkerName = "PILLAR 7";
    Items.MarkerNumber = "10307M001";
    Items.Observer = "Ann";
    Items.Agency = "Institute";
    Items.ReceiverNumber = "RX-1";
    Items.ReceiverVersion = "7.4";
    Items.AntennaNumber = "A-9";
    Items.AntennaType = "CHOKE";
    // The empty second comment still gives its own COMMENT line.
    Items.Comments = {"first line", ""};
    Items.DeltaH = "1.5";
    // The antenna line orders the deltas H, E, N, so -0.25 lands in the third field.
    Items.DeltaN = "-0.25";
    // A delta that is not a number is written as 0.0000.
    Items.DeltaE = "not a number";
    // With no range log the types record is empty, the interval is unknown and both observation
    // times are all zero. No LEAP SECONDS, phase-shift or GLONASS records appear.
    EXPECT_EQ(Header(),
              L("     3.02           OBSERVATION DATA", "RINEX VERSION / TYPE") +
                  L("Melvane v1.8.0      Survey Co           20231114 221320 UTC", "PGM / RUN BY / DATE") +
                  L("Rinex Version 3.02 Observation File", "COMMENT") + L("first line", "COMMENT") + L("", "COMMENT") +
                  L("PILLAR 7", "MARKER NAME") + L("10307M001", "MARKER NUMBER") +
                  L("Ann                 Institute", "OBSERVER / AGENCY") +
                  L("RX-1                Quarlen Vantrel     7.4", "REC # / TYPE / VERS") +
                  L("A-9                 CHOKE", "ANT # / TYPE") +
                  L("        0.0000        0.0000        0.0000", "APPROX POSITION XYZ") +
                  L("        1.5000        0.0000       -0.2500", "ANTENNA: DELTA H/E/N") +
                  L("", "SYS / # / OBS TYPES") + L("DBHZ", "SIGNAL STRENGTH UNIT") + L("Interval Unknown", "COMMENT") +
                  L("     0     0     0     0     0    0.0000000", "TIME OF FIRST OBS") +
                  L("     0     0     0     0     0    0.0000000", "TIME OF LAST OBS") + L("", "END OF HEADER"));
}

TEST_F(Rinex3ObsTest, HeaderOfMixedFilesByVersion) {
    for (const int version : {RinexVersion301, RinexVersion302}) {
        Start(version);
        // GLONASS PRN 41 becomes R04. Signal 5 gives code 2P, and frequency number 3 gives channel
        // -4.
        TestObservation glo = Of(1, 41, 5);
        glo.GlonassFrequency = 3;
        ASSERT_EQ(Epoch(Midnight, {Gps(1, 0), glo}), EpochOutcome::Written);
        ASSERT_EQ(Epoch(Midnight + 1000, {Gps(1, 0), glo}), EpochOutcome::Written);
        const std::string header = Header();
        const std::string v = version == RinexVersion302 ? "3.02" : "3.01";
        // A file with two systems is M (MIXED).
        EXPECT_EQ(header.substr(0, 82),
                  L("     " + v + "           OBSERVATION DATA    M (MIXED)", "RINEX VERSION / TYPE"));
        EXPECT_NE(header.find(L("Rinex Version " + v + " Observation File", "COMMENT")), std::string::npos);
        // Epochs one second apart give an interval of 1.000.
        EXPECT_NE(header.find(L("     1.000", "INTERVAL")), std::string::npos);
        const std::string label = version == RinexVersion302 ? "SYS / PHASE SHIFT" : "SYS / PHASE SHIFTS";
        EXPECT_NE(header.find(L("R L2P  0.00000  01 R04", label)), std::string::npos);
        EXPECT_NE(header.find(L("  1 R04 -4", "GLONASS SLOT / FRQ #")), std::string::npos);
        EXPECT_EQ(header.find("GLONASS COD/PHS/BIS") != std::string::npos, version == RinexVersion302);
        if (version == RinexVersion302) {
            EXPECT_NE(header.find(L(" C2P   71.950", "GLONASS COD/PHS/BIS")), std::string::npos);
        }
        // Lines in the order the records come.
        const char *order[] = {"SYS / # / OBS TYPES",  "SIGNAL STRENGTH UNIT", "INTERVAL",
                               "TIME OF FIRST OBS",    "TIME OF LAST OBS",     "SYS / PHASE SHIFT",
                               "GLONASS SLOT / FRQ #", "END OF HEADER"};
        // Each record must lie after the one before. The search for SYS / PHASE SHIFT also finds
        // the 3.01 label SYS / PHASE SHIFTS.
        std::size_t last = 0;
        for (const char *record : order) {
            const std::size_t at = header.find(record);
            EXPECT_GT(at, last) << record;
            last = at;
        }
    }
}

TEST_F(Rinex3ObsTest, SystemTextOfSingleSystemFiles) {
    // Galileo uses signal 1 and QZSS uses PRN 194, which have codes and valid identifiers.
    const std::pair<TestObservation, const char *> cases[] = {
        {Of(0, 1, 0), "G (GPS)"},     {Of(1, 40, 0), "R (GLONASS)"},
        {Of(3, 1, 1), "E (GALILEO)"}, {Of(2, 120, 0), "S (SBAS payload)"},
        {Of(4, 1, 0), "C (BEIDOU)"},  {Of(5, 194, 0), "J (QZSS)"}};
    for (const auto &[observation, text] : cases) {
        Start();
        ASSERT_EQ(Epoch(Midnight, {observation}), EpochOutcome::Written) << text;
        // The system text fills columns 41 to 60 of the first header line, padded with blanks.
        EXPECT_EQ(Header().substr(40, 20), std::string(text) + std::string(20 - std::strlen(text), ' '));
    }
}

TEST_F(Rinex3ObsTest, ObservationTypesRunOverSeveralLines) {
    Start();
    // Four GPS signals give 16 codes: 13 on the first line, 3 on the next.
    ASSERT_EQ(Epoch(Midnight, {Gps(1, 0), Gps(1, 9), Gps(1, 17), Gps(1, 14)}), EpochOutcome::Written);
    // Thirteen codes fit on a line, and the rest continue after 7 blank columns. Codes follow the
    // signals in the order met: 1C, 2W, 2S, 5Q.
    EXPECT_EQ(Writer.ObsTypesLines(SystemGps),
              L("G   16 C1C L1C D1C S1C C2W L2W D2W S2W C2S L2S D2S S2S C5Q", "SYS / # / OBS TYPES") +
                  L("       L5Q D5Q S5Q", "SYS / # / OBS TYPES"));
    // Five Galileo signals: 20 codes.
    ASSERT_EQ(Epoch(Midnight + 1000, {Of(3, 2, 1), Of(3, 2, 2), Of(3, 2, 12), Of(3, 2, 17), Of(3, 2, 20)}),
              EpochOutcome::Written);
    const std::string galileo = Writer.ObsTypesLines(SystemGalileo);
    // Each header line is 80 columns plus CRLF, so the second line begins at 82.
    EXPECT_EQ(galileo.substr(0, 82),
              L("E   20 C1B L1B D1B S1B C1C L1C D1C S1C C5Q L5Q D5Q S5Q C7Q", "SYS / # / OBS TYPES"));
    EXPECT_EQ(galileo.substr(82), L("       L7Q D7Q S7Q C8Q L8Q D8Q S8Q", "SYS / # / OBS TYPES"));
    // Three signals: 12 codes on one line.
    Start();
    ASSERT_EQ(Epoch(Midnight, {Gps(1, 0), Gps(1, 9), Gps(1, 5)}), EpochOutcome::Written);
    EXPECT_EQ(Writer.ObsTypesLines(SystemGps),
              L("G   12 C1C L1C D1C S1C C2W L2W D2W S2W C2P L2P D2P S2P", "SYS / # / OBS TYPES"));
}

TEST_F(Rinex3ObsTest, GlonassSlotRecordRunsOverSeveralLines) {
    for (const int count : {8, 9, 16}) {
        Start();
        std::vector<TestObservation> satellites;
        for (int slot = 1; slot <= count; ++slot) {
            TestObservation o = Of(1, 37 + slot, 0);
            // Channel = slot % 14 - 7: slot 1 gives -6 and slot 14 gives -7.
            o.GlonassFrequency = slot % 14;
            satellites.push_back(o);
        }
        ASSERT_EQ(Epoch(Midnight, satellites), EpochOutcome::Written);
        std::string items;
        std::string lines;
        for (int slot = 1; slot <= count; ++slot) {
            char item[16];
            std::snprintf(item, sizeof item, "R%02d %2d ", slot, slot % 14 - 7);
            items += item;
            // Eight slots fit on a line. The count appears only on the first line, right-aligned
            // in 3 columns, and continuation lines start with 4 blanks.
            if (slot % 8 == 0 || slot == count) {
                lines += L((slot <= 8 ? (count >= 10 ? " " : "  ") + std::to_string(count) + " " : "    ") + items,
                           "GLONASS SLOT / FRQ #");
                items.clear();
            }
        }
        EXPECT_EQ(Writer.GlonassSlotLines(), lines) << count;
    }
}

TEST_F(Rinex3ObsTest, PhaseShiftRecordRunsOverSeveralLines) {
    Start(RinexVersion301);
    // No satellites give no lines at all.
    EXPECT_EQ(Writer.PhaseShiftLines('G', "L1C", 0.0f, {}), "");
    EXPECT_EQ(Writer.PhaseShiftLines('G', "L1C", 0.0f, {5}), L("G L1C  0.00000  01 G05", "SYS / PHASE SHIFTS"));
    std::vector<int> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The shift of 0.25 is stated as its correction, -0.25000; ten satellites fill one line.
    EXPECT_EQ(Writer.PhaseShiftLines('E', "L5Q", 0.25f, ten),
              L("E L5Q -0.25000  10 E01 E02 E03 E04 E05 E06 E07 E08 E09 E10", "SYS / PHASE SHIFTS"));
    std::vector<int> twelve = ten;
    twelve.push_back(11);
    twelve.push_back(12);
    // From the eleventh satellite the list continues under the first one, after 19 blanks.
    EXPECT_EQ(Writer.PhaseShiftLines('G', "L2C", 0.25f, twelve),
              L("G L2C -0.25000  12 G01 G02 G03 G04 G05 G06 G07 G08 G09 G10", "SYS / PHASE SHIFTS") +
                  L("                   G11 G12", "SYS / PHASE SHIFTS"));
}

TEST(Rinex3ObsHeader, GlonassCodePhaseBias) {
    // Signals 0, 1 and 5 give C1C, C2C and C2P, each with the same bias; an empty list still gives
    // the labelled line.
    EXPECT_EQ(Rinex3Obs::GlonassCodPhsBisLine(71.95f, {0, 1, 5}),
              L(" C1C   71.950 C2C   71.950 C2P   71.950", "GLONASS COD/PHS/BIS"));
    EXPECT_EQ(Rinex3Obs::GlonassCodPhsBisLine(71.95f, {}), L("", "GLONASS COD/PHS/BIS"));
}

// ------------------------------------------------------------------ feeders

// A message record with a body.
void FillMessage(IOMessage &message, std::uint16_t id, const std::vector<std::uint8_t> &body) {
    // Clearing first drops fields left by an earlier fill of the shared message.
    ClearMessage(message);
    message.MessageIDWord = id;
    message.MessageLength = static_cast<std::uint32_t>(body.size());
    std::memcpy(message.Data, body.data(), body.size());
}

// Builds an ionospheric and UTC log body of 104 bytes, field by field. Only week, day and the
// current and next leap seconds vary, and the LEAP SECONDS line shows them.
std::vector<std::uint8_t> IonoUtc(std::uint32_t week, std::uint32_t day, std::int32_t now, std::int32_t next) {
    test::BodyPacker p;
    for (int i = 0; i < 8; ++i) p.Put(0.0);
    p.Put(std::uint32_t{1929});
    p.Put(std::uint32_t{0});
    p.Put(0.0);
    p.Put(0.0);
    p.Put(week);
    p.Put(day);
    p.Put(now);
    p.Put(next);
    return p.Bytes;
}

// Builds a position log body: status, a fixed word, latitude, longitude, height, undulation,
// datum, three equal sigmas and 20 zero bytes. Tests vary status, datum and sigma to see which
// fixes are taken.
std::vector<std::uint8_t> Position(double lat, double lon, double height, float undulation, float sigma,
                                   std::uint32_t status = 0, std::uint32_t datum = 61) {
    test::BodyPacker p;
    p.Put(status);
    p.Put(std::uint32_t{16});
    p.Put(lat);
    p.Put(lon);
    p.Put(height);
    p.Put(undulation);
    p.Put(datum);
    p.Put(sigma);
    p.Put(sigma);
    p.Put(sigma);
    for (int i = 0; i < 20; ++i) p.Put(std::uint8_t{0});
    return p.Bytes;
}

TEST_F(Rinex3ObsTest, LeapSecondsOnlyFromValidLogs) {
    struct Case {
        std::uint32_t Week, Day;
        std::int32_t Now, Next;
        bool Valid;
    };
    // In these cases only week 1929 with day 7 or 1 and positive leap-second counts pass. Day 0 or
    // 8, week 0, or a zero or negative count each leave the record out.
    const Case cases[] = {{1929, 7, 18, 18, true}, {1929, 0, 18, 18, false}, {1929, 8, 18, 18, false},
                          {0, 7, 18, 18, false},   {1929, 7, 0, 18, false},  {1929, 7, 18, 0, false},
                          {1929, 1, 17, 18, true}, {1929, 7, -1, 18, false}};
    for (const Case &c : cases) {
        Start();
        FillMessage(*Message, 8, IonoUtc(c.Week, c.Day, c.Now, c.Next));
        Writer.SetLeapSeconds(*Message);
        char value[64];
        // The record's layout: current and next leap seconds, then week and day, six columns each.
        std::snprintf(value, sizeof value, "%6d%6d%6u%6u", c.Now, c.Next, c.Week, c.Day);
        EXPECT_EQ(Header().find(L(value, "LEAP SECONDS")) != std::string::npos, c.Valid) << c.Week << " " << c.Day;
    }
    // A later invalid log leaves the line of an earlier valid one.
    Start();
    FillMessage(*Message, 8, IonoUtc(1929, 7, 18, 18));
    Writer.SetLeapSeconds(*Message);
    // The day-9 log is refused, so the line from the first log stays.
    FillMessage(*Message, 8, IonoUtc(1929, 9, 19, 19));
    Writer.SetLeapSeconds(*Message);
    EXPECT_NE(Header().find(L("    18    18  1929     7", "LEAP SECONDS")), std::string::npos);
    // A short body is no log.
    Start();
    // 100 bytes is four short of the 104 that IonoUtc builds, so the log is ignored.
    FillMessage(*Message, 8, std::vector<std::uint8_t>(100, 0));
    Writer.SetLeapSeconds(*Message);
    EXPECT_EQ(Header().find("LEAP SECONDS"), std::string::npos);
}

TEST_F(Rinex3ObsTest, ApproximatePositionKeepsTheFirstFixAsItIs) {
    Start();
    // Latitude 90: X = Y = 0, Z = the semi-minor axis.
    FillMessage(*Message, 42, Position(90.0, 0.0, 0.0, 0.0f, 2.0f));
    Writer.SetApproxPosition(*Message);
    EXPECT_NEAR(Writer.ApproxX(), 0.0, 1e-6);
    // 6356752.3142 m is the WGS 84 semi-minor axis.
    EXPECT_NEAR(Writer.ApproxZ(), 6356752.3142, 1e-3);
    // No better: ignored. Another datum or status: ignored.
    FillMessage(*Message, 42, Position(0.0, 0.0, 0.0, 0.0f, 2.0f));
    Writer.SetApproxPosition(*Message);
    FillMessage(*Message, 47, Position(0.0, 0.0, 0.0, 0.0f, 1.0f, 0, 62));
    Writer.SetApproxPosition(*Message);
    // The fix with datum 62 and then the one with status 1, both at sigma 1.0, leave Z as it was.
    FillMessage(*Message, 141, Position(0.0, 0.0, 0.0, 0.0f, 1.0f, 1));
    Writer.SetApproxPosition(*Message);
    EXPECT_NEAR(Writer.ApproxZ(), 6356752.3142, 1e-3);
    // A better fix is averaged with the kept one: latitude 0, longitude 0 gives X = a.
    FillMessage(*Message, 181, Position(0.0, 0.0, 10.0, -4.0f, 1.0f));
    Writer.SetApproxPosition(*Message);
    // Averaged with the first fix: (6378137 + 6) / 2 = 3189071.5, and Z halves to 3178376.1571.
    EXPECT_NEAR(Writer.ApproxX(), (6378137.0 + 6.0) / 2, 1e-6);
    EXPECT_NEAR(Writer.ApproxZ(), 6356752.3142 / 2, 1e-3);
    EXPECT_NE(Header().find(L("  3189071.5000        0.0000  3178376.1571", "APPROX POSITION XYZ")), std::string::npos);
}

std::vector<std::uint8_t> Text(const std::string &text, std::size_t width) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // Pads with zero bytes or cuts at the width: 1234567890 at width 8 keeps 12345678.
    bytes.resize(width, 0);
    return bytes;
}

TEST_F(Rinex3ObsTest, MarkerAndReceiverFromTheirLogs) {
    Start();
    Items.AntennaNumber = "ANT-NUM";
    Items.DeltaE = "0.5";
    Items.DeltaN = "-1";
    test::BodyPacker marker;
    marker.Put(std::uint32_t{0});
    std::vector<std::uint8_t> body = marker.Bytes;
    // After a leading zero word comes an 8-byte number, a 32-byte name of all N with no
    // terminating zero, and 4 empty bytes.
    for (const auto &piece : {Text("1234567890", 8), Text(std::string(32, 'N'), 32), Text("", 4)})
        body.insert(body.end(), piece.begin(), piece.end());
    const float height = 1.25f;
    const auto *h = reinterpret_cast<const std::uint8_t *>(&height);
    // The antenna height float is copied in the host's byte order.
    body.insert(body.end(), h, h + 4);
    // The 0x01 byte after AERO does not appear in the header's antenna type.
    const auto type = Text("AERO\x01", 32);
    body.insert(body.end(), type.begin(), type.end());
    FillMessage(*Message, 153, body);
    Writer.SetMarkerInfo(*Message);

    test::BodyPacker version;
    // Two 32-bit words come before four 16-byte texts: model, serial number, an empty one and
    // firmware.
    version.Put(std::int32_t{1});
    version.Put(std::int32_t{0});
    std::vector<std::uint8_t> receiver = version.Bytes;
    for (const auto &piece : {Text("MODELX", 16), Text("SN123", 16), Text("", 16), Text("FW 1.2", 16)})
        receiver.insert(receiver.end(), piece.begin(), piece.end());
    FillMessage(*Message, 37, receiver);
    Writer.SetReceiverVersion(*Message);

    // The dialog's texts are not used where a log gave the item.
    Items.MarkerName = "DIALOG";
    // Items from logs win: the marker name is the 32 N, the number is 12345678, and the height is
    // 1.25 from the log, with E and N taken from Items.
    const std::string header = Header();
    EXPECT_NE(header.find(L(std::string(32, 'N'), "MARKER NAME")), std::string::npos);
    EXPECT_NE(header.find(L("12345678", "MARKER NUMBER")), std::string::npos);
    EXPECT_NE(header.find(L("ANT-NUM             AERO", "ANT # / TYPE")), std::string::npos);
    EXPECT_NE(header.find(L("        1.2500        0.5000       -1.0000", "ANTENNA: DELTA H/E/N")), std::string::npos);
    // The serial number fills the receiver number field, and the type is built from the model
    // name.
    EXPECT_NE(header.find(L("SN123               QRL MODELX          FW 1.2", "REC # / TYPE / VERS")),
              std::string::npos);
    EXPECT_EQ(header.find("DIALOG"), std::string::npos);

    // A version log without a component keeps the receiver type alone.
    Start();
    // A zero-filled log of 72 bytes, 8 + 4 × 16, that carries no text.
    FillMessage(*Message, 37, std::vector<std::uint8_t>(72, 0));
    Writer.SetReceiverVersion(*Message);
    Items.ReceiverNumber = "RX";
    // The number field stays blank although Items.ReceiverNumber is set, so the log's empty serial
    // wins, and the type is the fixed text alone.
    EXPECT_NE(Header().find(L("                    Quarlen Vantrel", "REC # / TYPE / VERS")), std::string::npos);
}

}  // namespace
}  // namespace melvane
