// The RINEX 2.10 observation writer driven the way the run drives it, on hand-built logs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Rinex2Check.h"
#include "RinexobsTestSupport.h"
#include "rinex/RinexHeader.h"
#include "tests/rinex/IntervalCases.h"
#include "tests/support/Golden.h"
#include "tests/support/RinexCheck.h"

namespace melvane {
namespace {

using test::Channel;
using test::Message;

// GPS week and millisecond of week for the first epoch. Every log time below is an offset in
// milliseconds from Start, so Start + 1000 gives the epoch line ending in 1.0000000.
constexpr std::uint32_t Week = 1761;
constexpr std::uint32_t Start = 324000000;  // 2013-10-09 18:00:00 GPS time

// Pseudorange grows 100.5 m per epoch index and is spread by 123456.789 m per PRN. For example,
// PRN 3 at epoch 0 gives 20370370.367 and PRN 120 gives 34814814.680; later tests look for both
// values in the written columns.
double Range(std::uint16_t prn, int epoch) { return 20000000.0 + prn * 123456.789 + epoch * 100.5; }
// Carrier phase in cycles is the range divided by the wavelength and negated. The writer gives the
// phase the opposite sign, as NoNumberIsWrittenAsNegativeZero shows, so the written L1 tracks the
// range.
double Phase(std::uint16_t prn, int epoch, double wavelength = 0.19029367) { return -Range(prn, epoch) / wavelength; }

// Only the PRN and the epoch index move the range, phase and Doppler. For PRN 3 the Doppler is
// -1234.5 + 300.75 = -933.75. The system is left as Channel sets it; Of replaces it.
Channel Gps(std::uint16_t prn, int epoch, float cNo, float lock) {
    Channel c;
    c.Prn = prn;
    c.Pseudorange = Range(prn, epoch);
    c.Adr = Phase(prn, epoch);
    c.Doppler = -1234.5f + static_cast<float>(prn) * 100.25f;
    c.CNo = cNo;
    c.LockTime = lock;
    return c;
}

// The L2 record that follows a grouped L1 record.
Channel L2Of(Channel l1, std::uint32_t signal) {
    // Keeps the PRN, system and lock time of the L1 record. It takes the given signal code, 3.25 m
    // more range and 6 dB-Hz less signal. The phase is built from epoch 0 at the second wavelength
    // plus half a cycle, so it does not advance with the epoch. The Doppler is scaled by 0.779,
    // close to the L2/L1 frequency ratio.
    l1.Signal = signal;
    l1.Grouped = true;
    l1.Pseudorange += 3.25;
    l1.Adr = Phase(l1.Prn, 0, 0.24421021) + 0.5;
    l1.Doppler *= 0.779f;
    l1.CNo -= 6.0f;
    return l1;
}

// A grouped record is the one that L2Cases requires before a same-satellite L2 record can count.
Channel Grouped(Channel c) {
    c.Grouped = true;
    return c;
}

// Also used with the raw values 6 and 7, which the tests treat as records with no system.
Channel Of(std::uint32_t system, Channel c) {
    c.System = system;
    return c;
}

// Order matters for the position logs. The last argument works as a quality where smaller is
// better, so the 3.0 fix is ignored and the 1.0 fix is averaged with the first. The 16 passed to
// the ionosphere/UTC log is what LEAP SECONDS shows, as FeedersAndDialog checks with -3.
std::vector<Message> HeaderLogs() {
    std::vector<Message> logs;
    logs.push_back(test::IonoUtcLog(16));
    logs.push_back(test::VersionLog(1, "MODEL-X", "SN12345", "SW 2.1"));
    logs.push_back(test::MarkerLog("M-001", "ROOF PILLAR", 1.5f, "CHOKE RING"));
    logs.push_back(test::PositionLog(0, 61, 45.0, 7.5, 300.0, 48.0f, 2.0f));
    logs.push_back(test::PositionLog(0, 61, 45.1, 7.5, 300.0, 48.0f, 3.0f));  // worse: ignored
    logs.push_back(test::PositionLog(0, 61, 45.0, 7.6, 310.0, 48.0f, 1.0f));  // better: averaged in
    return logs;
}

// GPS alone, L1 only: signal strengths 28, 40, 49.9 and 52.25 dB-Hz; a lock time that jumps
// (G12 at the second epoch), a record without parity (G29 at the second epoch, lost lock at
// the third), a log of too coarse a time and a Galileo-only log in between (no epoch).
std::vector<Message> GpsOnlySource() {
    // The log at Start + 500 passes time status 60, which LogsThatGiveNoEpoch shows gives no
    // epoch. G12's lock time grows 1.039 s over a 1000 ms step, just past the 1.037 s that
    // LossOfLockFollowsTheLockTime still treats as continuous.
    std::vector<Message> logs = HeaderLogs();
    logs.push_back(test::RangeLog(
        Week, Start, {Gps(5, 0, 28.0f, 100), Gps(12, 0, 40.0f, 250), Gps(29, 0, 49.9f, 10), Gps(2, 0, 52.25f, 1000)}));
    logs.push_back(test::RangeLog(Week, Start + 500, {Gps(5, 0, 28.0f, 100)}, 60));
    Channel noParity = Gps(29, 1, 49.9f, 11);
    noParity.Parity = false;
    logs.push_back(test::RangeLog(
        Week, Start + 1000, {Gps(5, 1, 28.0f, 101), Gps(12, 1, 40.0f, 251.039f), noParity, Gps(2, 1, 52.25f, 1001)}));
    logs.push_back(test::RangeLog(Week, Start + 1500, {Of(RangeSystemGalileo, Gps(11, 1, 45.0f, 10))}));
    logs.push_back(test::RangeLog(
        Week, Start + 2000,
        {Gps(5, 2, 28.0f, 102), Gps(12, 2, 40.0f, 252.076f), Gps(29, 2, 49.9f, 12), Gps(2, 2, 52.25f, 1002)}));
    return logs;
}

// GPS, GLONASS and SBAS with L2 from the first epoch, among records the file cannot carry.
std::vector<Message> MixedSource() {
    // Two epochs 30 s apart, with lock times growing 30 s per step, so lock stays continuous as
    // the 30000 ms case of LossOfLockFollowsTheLockTime shows. GLONASS PRN 40 is listed as R03
    // (PRN minus 37) and SBAS PRN 122 as S22 (PRN minus 100).
    std::vector<Message> logs = HeaderLogs();
    for (int epoch = 0; epoch < 2; ++epoch) {
        const std::uint32_t ms = Start + static_cast<std::uint32_t>(epoch) * 30000;
        const float lock = 300.0f + 30.0f * static_cast<float>(epoch);
        const Channel g7 = Grouped(Gps(7, epoch, 47.0f, lock));
        const Channel r3 = Grouped(Of(RangeSystemGlonass, Gps(40, epoch, 44.0f, lock)));
        const Channel s22 = Grouped(Of(RangeSystemSbas, Gps(122, epoch, 41.0f, lock)));
        const Channel g9 = Grouped(Gps(9, epoch, 46.0f, lock));
        // Signal code 9 is the GPS P-codeless L2 also used for g7; clearing parity here must keep
        // G09's L2 columns empty.
        Channel g9L2 = L2Of(g9, 9);
        g9L2.Parity = false;  // L2 locked without parity: no L2 observations
        const Channel g16 = Grouped(Gps(16, epoch, 43.0f, lock));
        // Records the file cannot carry sit between the pairs, so the writer must skip them
        // without losing the L1/L2 pairing of the records around them.
        logs.push_back(test::RangeLog(
            Week, ms,
            {g7, L2Of(g7, 9),                                   // P codeless: anti-spoofing
             Of(RangeSystemGalileo, Gps(11, epoch, 45, lock)),  // not in 2.10 files
             r3, L2Of(r3, 5),                                   // L2 P: no anti-spoofing
             Of(RangeSystemGlonass, Gps(0, epoch, 45, lock)),   // no slot
             Of(RangeSystemGlonass, Gps(70, epoch, 45, lock)),  // not a slot
             s22, L2Of(s22, 6),                                 // SBAS L5 is no L2
             Of(RangeSystemBeidou, Gps(14, epoch, 45, lock)), g9, g9L2, Of(RangeSystemQzss, Gps(193, epoch, 45, lock)),
             Of(6, Gps(3, epoch, 45, lock)),  // no system
             g16}));                          // grouped, last record
    }
    return logs;
}

// 12, 13 and 75 satellites in an epoch.
std::vector<Message> ManySatellitesSource() {
    // 32 GPS, 24 GLONASS (PRN 38 to 61, slots R01 to R24) and 19 SBAS records, 75 in all. An epoch
    // line holds 12 satellites, so 12 fit one line, 13 need one continuation line and 75 need
    // seven lines. No header logs are fed.
    std::vector<Message> logs;
    std::vector<Channel> all;
    for (std::uint16_t prn = 1; prn <= 32; ++prn) all.push_back(Gps(prn, 0, 45.0f, 50));
    for (std::uint16_t prn = 38; prn <= 61; ++prn) all.push_back(Of(RangeSystemGlonass, Gps(prn, 0, 42.0f, 50)));
    for (std::uint16_t prn = 120; prn <= 138; ++prn) all.push_back(Of(RangeSystemSbas, Gps(prn, 0, 38.0f, 50)));
    logs.push_back(test::RangeLog(Week, Start, std::vector<Channel>(all.begin(), all.begin() + 12)));
    logs.push_back(test::RangeLog(Week, Start + 5000, std::vector<Channel>(all.begin(), all.begin() + 13)));
    logs.push_back(test::RangeLog(Week, Start + 10000, all));
    return logs;
}

// G05 and R03 with L2 from `firstL2Epoch` of four epochs on.
std::vector<Message> L2FromSource(int firstL2Epoch) {
    // Four epochs 1 s apart, with lock growing 1 s per step. GPS pairs with signal 9 and GLONASS
    // with signal 1. Records are marked grouped only from firstL2Epoch on, so before that there is
    // nothing to pair.
    std::vector<Message> logs = HeaderLogs();
    for (int epoch = 0; epoch < 4; ++epoch) {
        const float lock = 60.0f + static_cast<float>(epoch);
        const bool l2 = epoch >= firstL2Epoch;
        Channel g5 = Gps(5, epoch, 48.0f, lock);
        Channel r3 = Of(RangeSystemGlonass, Gps(40, epoch, 45.0f, lock));
        std::vector<Channel> channels;
        for (Channel c : {g5, r3}) {
            c.Grouped = l2;
            channels.push_back(c);
            if (l2) channels.push_back(L2Of(c, c.System == RangeSystemGps ? 9u : 1u));
        }
        logs.push_back(test::RangeLog(Week, Start + static_cast<std::uint32_t>(epoch) * 1000, channels));
    }
    return logs;
}

// Runs the logs as the run does, with the restart when L2 turns up. Passing nullptr skips
// reporting the restart count, and Finish returns the whole file text.
std::string Convert(const std::vector<Message> &logs, int *restarts = nullptr) {
    test::Rinex2Run run;
    run.Convert(logs);
    if (restarts != nullptr) *restarts = run.Restarts;
    return run.Finish();
}

// Each parser error becomes its own non-fatal failure, so one test reports every problem in the
// file at once.
void ExpectWellFormed(const std::string &file) {
    const test::Rinex2File parsed = test::ReadRinex2Obs(file);
    for (const std::string &error : parsed.Errors) ADD_FAILURE() << error;
}

// Golden files: made by these tests with MELVANE_UPDATE_GOLDEN=1 under the fixed header date,
// then checked column by column against the sources above.
TEST(RinexObsGolden, GpsOnlyFourTypes) {
    // Starting at -1 makes a run that never sets the count fail the check for 0. L1-only data must
    // never restart.
    int restarts = -1;
    const std::string file = Convert(GpsOnlySource(), &restarts);
    EXPECT_EQ(restarts, 0);
    ExpectWellFormed(file);
    EXPECT_TRUE(test::MatchesGolden(file, "gps_only_four_types.10o"));
}

TEST(RinexObsGolden, MixedGpsGlonassSbas) {
    // The golden file carries L2 columns from the first epoch, since the grouped pairs come in at
    // once.
    const std::string file = Convert(MixedSource());
    ExpectWellFormed(file);
    EXPECT_TRUE(test::MatchesGolden(file, "mixed_gps_glonass_sbas.10o"));
}

TEST(RinexObsGolden, SatelliteListContinuationLines) {
    // Checks the satellite-list continuation lines for 13 and 75 satellites against the golden
    // file.
    const std::string file = Convert(ManySatellitesSource());
    ExpectWellFormed(file);
    EXPECT_TRUE(test::MatchesGolden(file, "satellite_list_continuation_lines.10o"));
}

TEST(RinexObsGolden, L2FirstSeenMidRun) {
    // L2 first appears at epoch 2, so the run restarts exactly once and rewrites all four epochs
    // with eight types.
    int restarts = 0;
    const std::string file = Convert(L2FromSource(2), &restarts);
    EXPECT_EQ(restarts, 1);
    ExpectWellFormed(file);
    EXPECT_TRUE(test::MatchesGolden(file, "l2_first_seen_mid_run.10o"));
}

// The restart: the run as a whole equals a single pass with eight types, wherever the restart
// happens, and differs from a source with L2 from its first epoch only where the data differ.
TEST(RinexObsRestart, RestartPointDoesNotMatter) {
    // The default Convert restarts as soon as L2 appears, at epoch 2.
    const std::vector<Message> source = L2FromSource(2);
    const std::string atFirstL2 = Convert(source);
    // Restarted only after the whole first pass, as if the run had noticed late.
    test::Rinex2Run late;
    // Passing false lets the first pass run to the end without restarting, so Restart is called by
    // hand afterwards. The pass still has to raise HasL2.
    late.Convert(source, false);
    ASSERT_TRUE(late.Writer.HasL2());
    late.Restart();
    late.Convert(source, false);
    EXPECT_EQ(late.Finish(), atFirstL2);
    // Written counts only the four epochs of the second pass, so Restart resets the count.
    EXPECT_EQ(late.Written, 4);
}

TEST(RinexObsRestart, SecondPassEqualsL2FromTheFirstEpochBarTheDataThatDiffer) {
    // With eight types in both files, the body has the same number of lines whether L2 starts at
    // epoch 2 or epoch 0.
    const std::vector<std::string> restarted = test::Lines(Convert(L2FromSource(2)));
    int restarts = -1;
    const std::vector<std::string> single = test::Lines(Convert(L2FromSource(0), &restarts));
    EXPECT_EQ(restarts, 1) << "L2 in the first epoch still raises HasL2 once";
    ASSERT_EQ(restarted.size(), single.size());
    // Only the header length is taken from the parsed file. The body loop relies on its fixed
    // layout of five lines per epoch.
    const test::Rinex2File parsed = test::ReadRinex2Obs(Convert(L2FromSource(0)));
    std::size_t firstBodyLine = parsed.HeaderLines.size();
    for (std::size_t i = 0; i < firstBodyLine; ++i) EXPECT_EQ(restarted[i], single[i]) << "header line " << i + 1;
    // Body: epoch lines equal; L1 observations (the first 64 columns) equal everywhere; the L2
    // observations differ in epochs 0 and 1 (none there) and in the L2 lock bit of epoch 2
    // (a new lock after the restart, a continued one in the single pass).
    for (std::size_t i = firstBodyLine; i < single.size(); ++i) {
        // Each satellite takes two lines. C1 L1 D1 S1 P2 fill 80 columns, and L2 D2 S2 fill 48
        // columns, or nothing when there is no L2.
        const std::size_t inEpoch = (i - firstBodyLine) % 5;  // epoch line, then two lines for each of two satellites
        const std::size_t epoch = (i - firstBodyLine) / 5;
        if (inEpoch == 0) {
            EXPECT_EQ(restarted[i], single[i]);
        } else if (inEpoch % 2 == 1) {
            // Each observation field is 16 columns: a 14-column value, a loss-of-lock indicator
            // and a signal strength indicator. The first 64 columns are the four L1 types.
            EXPECT_EQ(restarted[i].substr(0, 64), single[i].substr(0, 64)) << "line " << i + 1;
            // The line is 80 columns only once P2 exists. Before epoch 2 the restarted file ends
            // at S1.
            EXPECT_EQ(restarted[i].size() == 80, epoch >= 2) << "line " << i + 1;
            if (epoch >= 2) {
                EXPECT_EQ(restarted[i], single[i]) << "line " << i + 1;
            }
        } else if (epoch < 2) {
            EXPECT_EQ(restarted[i], "") << "line " << i + 1;
            EXPECT_EQ(single[i].size(), 48u) << "line " << i + 1;
        } else if (epoch == 2) {
            std::string expected = single[i];
            // Sets bit 0 of the first field's loss-of-lock indicator, the L2 lock in the restarted
            // file; for example '4' becomes '5'.
            expected[14] = static_cast<char>(expected[14] | 1);  // L2 lock bit
            EXPECT_EQ(restarted[i], expected) << "line " << i + 1;
        } else {
            EXPECT_EQ(restarted[i], single[i]) << "line " << i + 1;
        }
    }
}

TEST(RinexObsRestart, ForgetsTheFirstPassButKeepsEightTypes) {
    test::Rinex2Run fresh;
    // A run with no logs at all gives the header-only file the restarted run must equal.
    const std::string untouched = fresh.Finish();

    test::Rinex2Run run;
    // MixedSource includes the header logs, so matching the untouched header also shows that
    // Restart drops the marker, receiver and position they set.
    run.Convert(MixedSource(), false);
    ASSERT_TRUE(run.Writer.HasL2());
    run.Restart();
    std::string expected = untouched;
    // A failing ASSERT here leaves only the lambda, so the final comparison also fails and shows
    // the whole text.
    const auto replace = [&expected](const std::string &from, const std::string &to) {
        const std::size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    // Only the wavelength factor line and the list of observation types differ after a restart,
    // both switching to the L2 form.
    replace(HeaderLine("     1     0", "WAVELENGTH FACT L1/2"), HeaderLine("     1     1", "WAVELENGTH FACT L1/2"));
    replace(HeaderLine("     4    C1    L1    D1    S1", "# / TYPES OF OBSERV"),
            HeaderLine("     8    C1    L1    D1    S1    P2    L2    D2    S2", "# / TYPES OF OBSERV"));
    EXPECT_EQ(run.Finish(), expected);
    EXPECT_TRUE(run.Writer.HasL2());
}

// Which record fills P2, L2, D2 and S2 and raises HasL2.
struct L2Case {
    // Shown by SCOPED_TRACE so a failing case can be identified.
    const char *Name;
    // Records within the log's count, in order: the L1 record, then any candidate L2 record.
    std::vector<Channel> Channels;
    std::vector<Channel> Beyond;  // in the data area after the log's count
    // Whether the run should raise HasL2 and write the second observation line.
    bool L2;
};

// Grouped by default, because an L2 record counts only after a grouped L1 record of the same
// satellite.
Channel G5(bool grouped = true) {
    Channel c = Gps(5, 0, 45.0f, 20);
    c.Grouped = grouped;
    return c;
}

std::vector<L2Case> L2Cases() {
    const Channel l2 = L2Of(G5(), 9);
    // Signal 17 is L2C and signal 14 is GPS L5. otherPrn and prn0 keep signal 9 but change the
    // satellite.
    Channel l2C = L2Of(G5(), 17), l5 = L2Of(G5(), 14), otherPrn = L2Of(G5(), 9), prn0 = L2Of(G5(), 9);
    otherPrn.Prn = 6;
    prn0.Prn = 0;
    const Channel glonassSamePrn = Of(RangeSystemGlonass, L2Of(Of(RangeSystemGlonass, G5()), 1));
    Channel gpsPrn40 = G5();
    gpsPrn40.Prn = 40;
    const Channel s = Of(RangeSystemSbas, Gps(122, 0, 45.0f, 20));
    return {
        {"L2 P codeless of the same satellite", {G5(), l2}, {}, true},
        {"L2C of the same satellite", {G5(), l2C}, {}, true},
        {"GLONASS L2 C/A",
         {Of(RangeSystemGlonass, Grouped(Gps(40, 0, 45, 20))), Of(RangeSystemGlonass, L2Of(Gps(40, 0, 45, 20), 1))},
         {},
         true},
        {"L1 record not grouped", {G5(false), l2}, {}, false},
        {"GPS L5", {G5(), l5}, {}, false},
        {"SBAS L5", {Grouped(s), L2Of(s, 6)}, {}, false},
        {"another satellite's L2", {G5(), otherPrn}, {}, false},
        {"L2 of PRN 0", {G5(), prn0}, {}, false},
        {"same PRN number, other system", {Grouped(gpsPrn40), glonassSamePrn}, {}, false},
        {"grouped last record", {G5()}, {}, false},
        {"L2 beyond the log's count", {G5()}, {l2}, false},
    };
}

// Each case is a single epoch written without a restart. The satellite is written either way, and
// HasL2 decides the P2 field and the extra L2 line.
TEST(RinexObsL2, OnlyTheSameSatellitesL2RecordCounts) {
    for (const L2Case &c : L2Cases()) {
        SCOPED_TRACE(c.Name);
        test::Rinex2Run run;
        std::vector<Message> logs;
        // The 180 is the log's time status. The Beyond records sit in the body after the count,
        // where the writer must not read them.
        logs.push_back(test::RangeLog(Week, Start, c.Channels, 180, c.Beyond));
        run.Convert(logs, false);
        EXPECT_EQ(run.Written, 1);
        EXPECT_EQ(run.Writer.HasL2(), c.L2);
        const std::vector<std::string> lines = test::Lines(run.BodyText());
        ASSERT_GE(lines.size(), 2u);
        // A 64-column line is C1 to S1; 80 columns means P2 follows.
        EXPECT_EQ(lines[1].size(), c.L2 ? 80u : 64u) << "P2 is the fifth observation of the first line";
        EXPECT_EQ(lines.size(), c.L2 ? 3u : 2u) << "one satellite written, its L2 line only with L2";
    }
}

// Records the file does not carry leave both the satellite list and the lines that follow.
TEST(RinexObsEpoch, SkippedRecordsLeaveListAndLinesAlike) {
    // A record without phase lock, one without parity and an L2 record with no L1 before it, added
    // to the list of records the file skips.
    Channel noLock = Gps(8, 0, 45, 20), noParity = Gps(9, 0, 45, 20), l2Only = L2Of(Gps(10, 0, 45, 20), 9);
    noLock.PhaseLock = false;
    noParity.Parity = false;
    // clang-format off
    const std::vector<Channel> skipped = {
        Gps(0, 0, 45, 20), Gps(100, 0, 45, 20), Of(RangeSystemGlonass, Gps(0, 0, 45, 20)),
        Of(RangeSystemGlonass, Gps(37, 0, 45, 20)), Of(RangeSystemGlonass, Gps(62, 0, 45, 20)),
        Of(RangeSystemSbas, Gps(0, 0, 45, 20)), Of(RangeSystemGalileo, Gps(11, 0, 45, 20)),
        Of(RangeSystemBeidou, Gps(12, 0, 45, 20)), Of(RangeSystemQzss, Gps(193, 0, 45, 20)), Of(6, Gps(13, 0, 45, 20)),
        Of(7, Gps(14, 0, 45, 20)), noLock, noParity, l2Only};
    std::vector<Channel> channels = {Gps(3, 0, 45, 20)};
    channels.insert(channels.end(), skipped.begin(), skipped.end());
    // The duplicate G03 must not be listed twice. R24 is GLONASS PRN 61, the highest slot, since
    // PRN 62 is in the skipped list.
    channels.push_back(Gps(3, 1, 45, 20));  // G03 again
    channels.push_back(Of(RangeSystemGlonass, Gps(61, 0, 45, 20)));
    test::Rinex2Run run;
    std::vector<Message> logs;
    logs.push_back(test::RangeLog(Week, Start, channels));
    run.Convert(logs);
    const std::vector<std::string> lines = test::Lines(run.BodyText());
    ASSERT_EQ(lines.size(), 3u);
    // After the 26 time columns come the event flag 0 and the count 2, with the list padded with
    // spaces to 80 columns. The skipped records add neither entries nor observation lines, so
    // there are three lines in all.
    EXPECT_EQ(lines[0].substr(26), "  0  2G03R24" + std::string(42, ' '));

    // Nothing left to write: no epoch at all.
    test::Rinex2Run empty;
    std::vector<Message> none;
    none.push_back(test::RangeLog(Week, Start, skipped));
    empty.Convert(none);
    // A log whose every record is skipped writes no epoch, and TIME OF FIRST OBS stays all zeros.
    EXPECT_EQ(empty.Written, 0);
    EXPECT_EQ(empty.BodyText(), "");
    const test::Rinex2File parsed = test::ReadRinex2Obs(empty.Finish());
    EXPECT_EQ(parsed.Header("TIME OF FIRST OBS"), HeaderLine("     0     0     0     0     0    0.000000      GPS", "TIME OF FIRST OBS").substr(0, 80));
}

TEST(RinexObsEpoch, LogsThatGiveNoEpoch) {
    struct Case {
        const char *Name;
        Message Log;
    };
    // clang-format on
    Message shortBody = test::RangeLog(Week, Start, {Gps(3, 0, 45, 20)});
    // The count promises one record more than the body holds, so the log must be dropped rather
    // than read past its end.
    shortBody->MessageLength -= 1;  // the count promises more than the body holds
    Case cases[] = {{"time status 60", test::RangeLog(Week, Start, {Gps(3, 0, 45, 20)}, 60)},
                    {"only Galileo, BeiDou and no system",
                     test::RangeLog(Week, Start,
                                    {Of(RangeSystemGalileo, Gps(3, 0, 45, 20)),
                                     Of(RangeSystemBeidou, Gps(4, 0, 45, 20)), Of(7, Gps(5, 0, 45, 20))})},
                    {"body shorter than its count", std::move(shortBody)},
                    {"no channel", test::RangeLog(Week, Start, {})}};
    for (Case &c : cases) {
        test::Rinex2Run run;
        // WriteEpoch returns 0 for each of these logs and writes no text.
        EXPECT_EQ(run.Writer.WriteEpoch(*c.Log), 0) << c.Name;
        EXPECT_EQ(run.BodyText(), "") << c.Name;
    }
    test::Rinex2Run run;
    // The same single record with time status 61 is written, unlike status 60.
    EXPECT_EQ(run.Writer.WriteEpoch(*test::RangeLog(Week, Start, {Gps(3, 0, 45, 20)}, 61)), 1);
}

TEST(RinexObsEpoch, EachEpochOnceAndInOrder) {
    // The second range log of an epoch came from another port; one log is stamped 60 s early.
    std::vector<Message> logs;
    // Lock times 100, 101 and 102 a second apart are continuous. The early log's 41 would break
    // that if it reached the lock history.
    logs.push_back(test::RangeLog(Week, Start, {Gps(3, 0, 45, 100)}));
    logs.push_back(test::RangeLog(Week, Start + 1000, {Gps(3, 1, 45, 101)}));
    logs.push_back(test::RangeLog(Week, Start + 1000, {Gps(3, 1, 45, 101)}));
    // Same time, second port: dropped as a repeat of the epoch already written.
    logs.back()->Port = 2;
    // 59 s before the first epoch, so it falls before the epochs already written and is dropped.
    logs.push_back(test::RangeLog(Week, Start - 59000, {Gps(3, 1, 45, 41)}));
    logs.push_back(test::RangeLog(Week, Start + 2000, {Gps(3, 2, 45, 102)}));
    test::Rinex2Run run;
    run.Convert(logs);
    EXPECT_EQ(run.Written, 3);
    const std::vector<std::string> lines = test::Lines(run.BodyText());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].substr(0, 26), " 13 10 09 18 00  0.0000000");
    EXPECT_EQ(lines[2].substr(0, 26), " 13 10 09 18 00  1.0000000");
    EXPECT_EQ(lines[4].substr(0, 26), " 13 10 09 18 00  2.0000000");
    // The logs not written left the lock history alone: the lock is continuous.
    EXPECT_EQ(lines[5][30], '4');
    const std::string file = run.Finish();
    // The file checker reports no problems.
    EXPECT_EQ(test::DescribeProblems(test::CheckRinexFile(file)), "");
}

TEST(RinexObsEpoch, SbasPrnsOutside120To158AreNotListed) {
    const struct {
        std::uint16_t Prn;
        const char *Listed;  // after G03; "" for none
    } cases[] = {{120, "S20"}, {158, "S58"}, {20, ""}, {119, ""}, {159, ""}, {220, ""}};
    for (const auto &c : cases) {
        test::Rinex2Run run;
        run.Writer.WriteEpoch(
            *test::RangeLog(Week, Start, {Gps(3, 0, 45, 20), Of(RangeSystemSbas, Gps(c.Prn, 0, 45, 20))}));
        // Twelve columns from 26 hold the event flag, the satellite count and up to two satellite
        // names.
        const std::string list = test::Lines(run.BodyText()).at(0).substr(26, 12);
        EXPECT_EQ(list, std::string("  0  ") + (*c.Listed != '\0' ? "2G03" : "1G03") + c.Listed +
                            std::string(*c.Listed != '\0' ? 0 : 3, ' '))
            << c.Prn;
    }
    // PRN 20 and PRN 120 in one epoch: S20 is PRN 120's.
    test::Rinex2Run run;
    run.Writer.WriteEpoch(*test::RangeLog(
        Week, Start, {Of(RangeSystemSbas, Gps(20, 0, 45, 20)), Of(RangeSystemSbas, Gps(120, 0, 45, 20))}));
    const std::vector<std::string> lines = test::Lines(run.BodyText());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(26, 9), "  0  1S20");
    // PRN 120's range is 20000000 + 120 × 123456.789 = 34814814.680. PRN 20's would be
    // 22469135.780, so the observation line follows the listed satellite.
    EXPECT_EQ(lines[1].substr(0, 14), "  34814814.680") << "the pseudorange of PRN 120, not of PRN 20";
}

TEST(RinexObsHeader, IntervalIsTheMostFrequentStep) {
    // Epoch offsets come from IntervalCases. Each case either names the INTERVAL value or expects
    // no INTERVAL line.
    for (const test::IntervalCase &c : test::IntervalCases()) {
        test::Rinex2Run run;
        for (std::size_t k = 0; k < c.EpochsMs.size(); ++k)
            run.Writer.WriteEpoch(*test::RangeLog(Week, Start + c.EpochsMs[k], {Gps(3, static_cast<int>(k), 45, 20)}));
        const test::Rinex2File parsed = test::ReadRinex2Obs(run.Finish());
        if (c.Interval != nullptr) {
            EXPECT_EQ(parsed.Header("INTERVAL"), HeaderLine(c.Interval, "INTERVAL").substr(0, 80)) << c.Name;
        } else {
            EXPECT_FALSE(parsed.Header("INTERVAL")) << c.Name;
        }
    }
}

TEST(RinexObsEpoch, NoNumberIsWrittenAsNegativeZero) {
    RinexEnvironment environment = test::TestEnvironment();
    // A dialog value of -0.00001 rounds to zero at four decimals in ANTENNA: DELTA H/E/N and must
    // be written without a minus sign.
    environment.ObsItems = [] {
        RinexObsHeaderItems items = test::TestEnvironment().GetObsItems();
        items.DeltaE = "-0.00001";
        return items;
    };
    test::Rinex2Run run(environment);
    Channel c = Gps(3, 0, 45, 20);
    // The phase and Doppler also round to zero at three decimals, so every field has to drop the
    // sign.
    c.Adr = 0.0001;  // a phase of -0.0001 cycles
    c.Doppler = -0.0002f;
    ASSERT_EQ(run.Writer.WriteEpoch(*test::RangeLog(Week, Start, {c})), 1);
    const std::string file = run.Finish();
    for (const std::string &line : test::Lines(file)) EXPECT_FALSE(test::NegativeZeroColumn(line)) << line;
    // Each field is value, loss-of-lock and strength: L1 shows 0.000 with '5' (first seen) and '7'
    // (45 dB-Hz), and D1 shows 0.000 with '4' and '7'.
    EXPECT_EQ(test::Lines(run.BodyText()).at(1).substr(16, 32), "         0.00057         0.00047");
    EXPECT_EQ(test::DescribeProblems(test::CheckRinexFile(file)), "");
}

TEST(RinexObsEpoch, SignalStrengthIndicators) {
    // Pairs of signal strength in dB-Hz and the indicator expected. Anything at or below 30.5
    // gives '1', and 49.9 and above give '9'.
    const std::pair<float, char> cases[] = {{20.0f, '1'}, {30.0f, '1'}, {30.5f, '1'}, {35.0f, '3'},
                                            {40.0f, '5'}, {49.9f, '9'}, {50.0f, '9'}, {61.0f, '9'}};
    for (const auto &[cNo, ssi] : cases) {
        test::Rinex2Run run;
        run.Writer.WriteEpoch(*test::RangeLog(Week, Start, {Gps(3, 0, cNo, 20)}));
        const std::string line = test::Lines(run.BodyText()).at(1);
        // Column 15 is the strength indicator of the first 16-column field; 31 and 47 are those of
        // the next two fields.
        EXPECT_EQ(line[15], ssi) << cNo;          // C1
        EXPECT_EQ(line[31], ssi) << cNo;          // L1
        EXPECT_EQ(line[47], ssi) << cNo;          // D1
        EXPECT_EQ(line.substr(62), "  ") << cNo;  // S1 carries no indicators
    }
}

TEST(RinexObsEpoch, LossOfLockFollowsTheLockTime) {
    // (lock time growth, epoch step, L1 loss-of-lock indicator with anti-spoofing)
    struct Case {
        float Growth;
        std::uint32_t StepMs;
        char Lli;
    };
    // Over 1000 ms, growth of 1.0 or 1.037 s keeps lock ('4', anti-spoofing only). Growth of 1.039
    // or 0.962 s, zero or a drop sets the lost-lock bit ('5'). 30 s over 30000 ms is continuous.
    const Case cases[] = {{1.0f, 1000, '4'},   {1.037f, 1000, '4'}, {1.039f, 1000, '5'}, {0.962f, 1000, '5'},
                          {30.0f, 30000, '4'}, {0.0f, 1000, '5'},   {-10.0f, 1000, '5'}};
    for (const Case &c : cases) {
        test::Rinex2Run run;
        run.Writer.WriteEpoch(*test::RangeLog(Week, Start, {Gps(3, 0, 45, 100.0f)}));
        run.Writer.WriteEpoch(*test::RangeLog(Week, Start + c.StepMs, {Gps(3, 1, 45, 100.0f + c.Growth)}));
        const std::vector<std::string> lines = test::Lines(run.BodyText());
        ASSERT_EQ(lines.size(), 4u);
        // A satellite seen for the first time always has its lock treated as just gained.
        EXPECT_EQ(lines[1][30], '5') << "a satellite seen for the first time";
        EXPECT_EQ(lines[3][30], c.Lli) << c.Growth << " s in " << c.StepMs << " ms";
        // Column 14 is C1's loss-of-lock column, which never takes the lost-lock bit.
        EXPECT_EQ(lines[3][14], '4') << "C1 carries anti-spoofing only";
    }
}

TEST(RinexObsEpoch, ValuesThatDoNotFitAreBlank) {
    Channel c = Gps(3, 0, 45, 20);
    // The phase of 1.0e11 cycles needs 15 columns, one more than the 14 a value may use.
    c.Adr = -1.0e11;  // L1 would need 15 columns
    c.Doppler = 1.0e30f;
    test::Rinex2Run run;
    run.Writer.WriteEpoch(*test::RangeLog(Week, Start, {c}));
    const std::string line = test::Lines(run.BodyText()).at(1);
    ASSERT_EQ(line.size(), 64u);
    // C1 is 20370370.367 for PRN 3, followed by '4' and '7'.
    EXPECT_EQ(line.substr(0, 16), "  20370370.36747");
    // Both fields that do not fit are blank, indicators included, while the line keeps all 64
    // columns.
    EXPECT_EQ(line.substr(16, 32), std::string(32, ' '));
    EXPECT_EQ(line.substr(48), "        45.000  ");
    ExpectWellFormed(run.Finish());
}

// VERSION / TYPE by the systems the epochs listed.
TEST(RinexObsHeader, FileTypeBySystemsSeen) {
    // One record per system, each written as its own epoch.
    const Channel g = Gps(3, 0, 45, 20), r = Of(RangeSystemGlonass, Gps(40, 0, 45, 20)),
                  s = Of(RangeSystemSbas, Gps(122, 0, 45, 20));
    const std::pair<std::vector<Channel>, const char *> cases[] = {
        {{g}, "G (GPS)"}, {{g, r}, "M (MIXED)"}, {{g, s}, "M (MIXED)"}, {{r}, "R (GLONASS)"},
        {{s}, "G (GPS)"}, {{r, s}, "M (MIXED)"}, {{}, "G (GPS)"}};
    for (const auto &[channels, system] : cases) {
        test::Rinex2Run run;
        // Each system in an epoch of its own: the file's type depends on the whole run.
        std::uint32_t ms = Start;
        // ms is advanced before each use, so the epochs come 1000 ms apart from Start + 1000.
        for (const Channel &c : channels) run.Writer.WriteEpoch(*test::RangeLog(Week, ms += 1000, {c}));
        const test::Rinex2File parsed = test::ReadRinex2Obs(run.Finish());
        EXPECT_EQ(parsed.HeaderLines.at(0).substr(40, 20),
                  std::string(system) + std::string(20 - std::string(system).size(), ' '));
    }
}

TEST(RinexObsHeader, FeedersAndDialog) {
    test::Rinex2Run run;
    // Finishing with no logs shows the items taken from the test environment.
    const test::Rinex2File before = test::ReadRinex2Obs(run.Finish());
    // The dialog's items until logs bring their own.
    EXPECT_EQ(before.Header("MARKER NAME"), HeaderLine("DIALOG MARKER", "MARKER NAME").substr(0, 80));
    EXPECT_EQ(before.Header("REC # / TYPE / VERS"),
              HeaderLine("RX-0042             Quarlen Vantrel     FW 1.0", "REC # / TYPE / VERS").substr(0, 80));
    EXPECT_EQ(before.Header("ANT # / TYPE"),
              HeaderLine("ANT-7               DIALOG ANTENNA", "ANT # / TYPE").substr(0, 80));
    EXPECT_EQ(before.Header("ANTENNA: DELTA H/E/N"),
              HeaderLine("        1.2345       -0.5000        0.2500", "ANTENNA: DELTA H/E/N").substr(0, 80));
    // 3F14.4 before any fix, as with one.
    EXPECT_EQ(before.Header("APPROX POSITION XYZ"),
              HeaderLine("        0.0000        0.0000        0.0000", "APPROX POSITION XYZ").substr(0, 80));
    EXPECT_EQ(before.Header("COMMENT").value_or("").substr(0, 21), "Hand-built range logs");
    for (const char *unknown : {"Interval Unknown", "Leap Seconds Unknown"}) {
        bool found = false;
        for (const std::string &line : before.HeaderLines)
            found |= line == HeaderLine(unknown, "COMMENT").substr(0, 80);
        EXPECT_TRUE(found) << unknown;
    }

    // A version log without components, positions of another datum, not computed or no better,
    // leave their lines; a long marker name is cut at 32 columns.
    run.Feed(*test::VersionLog(0, "MODEL-Y", "SN9", "SW 9"));
    // Of the four positions, only the lat 90 fix with 2.0 is taken. The first two differ from it
    // in a leading argument, and the last has no smaller quality value.
    run.Feed(*test::PositionLog(0, 62, 45.0, 7.5, 300.0, 48.0f, 0.1f));
    run.Feed(*test::PositionLog(1, 61, 45.0, 7.5, 300.0, 48.0f, 0.1f));
    run.Feed(*test::PositionLog(0, 61, 90.0, 0.0, 0.0, 0.0f, 2.0f));
    run.Feed(*test::PositionLog(0, 61, 0.0, 0.0, 0.0, 0.0f, 2.0f));
    // The number is cut to eight characters and the name to 32. CR and LF in the antenna type
    // become spaces.
    run.Feed(*test::MarkerLog("NUMBER-123456", std::string(40, 'N'), 0.125f, "ANTENNA\r\nTYPE"));
    run.Feed(*test::IonoUtcLog(-3));
    run.Writer.WriteEpoch(*test::RangeLog(Week, Start, {Gps(3, 0, 45, 20)}));
    const test::Rinex2File after = test::ReadRinex2Obs(run.Finish());
    for (const std::string &error : after.Errors) ADD_FAILURE() << error;
    EXPECT_EQ(after.Header("REC # / TYPE / VERS"), before.Header("REC # / TYPE / VERS"));
    EXPECT_EQ(after.Header("APPROX POSITION XYZ"),
              HeaderLine("        0.0000        0.0000  6356752.3143", "APPROX POSITION XYZ").substr(0, 80));
    EXPECT_EQ(after.Header("MARKER NAME"), HeaderLine(std::string(32, 'N'), "MARKER NAME").substr(0, 80));
    EXPECT_EQ(after.Header("MARKER NUMBER"), HeaderLine("NUMBER-1", "MARKER NUMBER").substr(0, 80));
    EXPECT_EQ(after.Header("ANT # / TYPE"),
              HeaderLine("ANT-7               ANTENNA  TYPE", "ANT # / TYPE").substr(0, 80));
    EXPECT_EQ(after.Header("ANTENNA: DELTA H/E/N"),
              HeaderLine("        0.1250       -0.5000        0.2500", "ANTENNA: DELTA H/E/N").substr(0, 80));
    EXPECT_EQ(after.Header("LEAP SECONDS"), HeaderLine("    -3", "LEAP SECONDS").substr(0, 80));
    // A single epoch has no interval.
    EXPECT_FALSE(after.Header("INTERVAL"));
}

TEST(RinexObsHeader, WavelengthLinesListAtMost49Satellites) {
    // clang-format off
    const std::pair<std::uint16_t, std::vector<std::string>> cases[] = {
        {8, {"     1     0     7   G01   G02   G03   G04   G05   G06   G07", "     1     0     1   G08"}},
        {50, {"     1     0     7   G01   G02   G03   G04   G05   G06   G07", "     1     0     7   G08   G09   G10   G11   G12   G13   G14",
              "     1     0     7   G15   G16   G17   G18   G19   G20   G21", "     1     0     7   G22   G23   G24   G25   G26   G27   G28",
              "     1     0     7   G29   G30   G31   G32   R01   R02   R03", "     1     0     7   R04   R05   R06   R07   R08   R09   R10",
              "     1     0     7   R11   R12   R13   R14   R15   R16   R17"}}};
    for (const auto &[count, expected] : cases) {
        std::vector<Channel> channels;
        for (std::uint16_t k = 0; k < count; ++k) {
            // k from 32 on maps to PRN 38 and up, so the first GLONASS satellite is R01.
            const std::uint16_t prn = static_cast<std::uint16_t>(k < 32 ? k + 1 : k + 6);  // GPS 1-32, then GLONASS
            channels.push_back(Of(k < 32 ? RangeSystemGps : RangeSystemGlonass, Gps(prn, 0, 45, 20)));
        }
        test::Rinex2Run run;
        run.Writer.WriteEpoch(*test::RangeLog(Week, Start, channels));
        const test::Rinex2File parsed = test::ReadRinex2Obs(run.Finish());
        std::vector<std::string> lists;
        std::size_t blankComments = 0;
        for (std::size_t i = 0; i < parsed.HeaderLines.size(); ++i) {
            const std::string &line = parsed.HeaderLines[i];
            // The default wavelength line has blank satellite-count columns 12 to 17. A nonblank
            // count marks a line that lists satellites.
            if (line.substr(60) == "WAVELENGTH FACT L1/2" && line.substr(12, 6) != "      ")
                lists.push_back(std::string(HeaderValue(line)));
            blankComments += line == HeaderLine("", "COMMENT").substr(0, 80);
        }
        // Seven satellites per line and seven lines at most: 8 satellites take two lines, and 50
        // stop at R17 with the 50th left out.
        EXPECT_EQ(lists, expected) << count << " satellites";
        // Blank COMMENT lines fill the unused wavelength lines, five for 8 satellites and none for
        // 50.
        EXPECT_EQ(blankComments, 7 - expected.size()) << "the seven lines are always written";
    }
    // clang-format on
}

}  // namespace
}  // namespace melvane
