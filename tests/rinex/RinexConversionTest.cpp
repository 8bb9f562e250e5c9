// RINEX 3.01 and 3.02 observation files made by the built melvane4, as a user makes them:
// golden files of small hand-built range logs, the values of the real captures against a peer
// converter's files of the same captures, header items from their logs, and what a run leaves
// behind when a file fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/rinex/RinexConversionSupport.h"
#include "tests/support/Captures.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Golden.h"

namespace melvane {
namespace {

namespace fs = std::filesystem;
using test::ReadFileText;
using test::TestObservation;
using namespace test::conversion;
using namespace test::rinexrun;

// ------------------------------------------------------------------ golden files

// Each golden source, named after the quirk it pins.
struct GoldenCase {
    const char *Quirk;
    std::vector<TestEpoch> Epochs;
};

std::vector<GoldenCase> GoldenCases() {
    std::vector<GoldenCase> cases;
    // Every system; signals in the log in another order than the header lists them (GPS L2
    // before L1, GLONASS L2P before L1, Galileo E5b before E1, BeiDou B1 type 4 before B2,
    // QZSS L2 before L1). 3.01 leaves BeiDou and QZSS out.
    {
        std::vector<TestEpoch> epochs;
        for (int k = 0; k < 2; ++k) {
            const double s = k * 1000.0;
            const auto t = static_cast<float>(k);
            epochs.push_back({GoldenDay + static_cast<std::uint32_t>(k) * 1000,
                              {Obs(0, 12, 9, 21000002.5 + s, -110000000.25 - s, -512.5f, 41.5f, 300.0f + t),
                               Obs(0, 12, 0, 21000000.125 + s, -110350000.75 - s, -657.75f, 48.25f, 310.0f + t),
                               Obs(3, 11, 17, 24000001.0 + s, -121000000.5 - s, 700.0f, 44.0f, 50.0f + t),
                               Obs(3, 11, 1, 24000000.0 + s, -126000000.5 - s, 900.0f, 47.0f, 60.0f + t),
                               Obs(1, 45, 5, 19500003.75 + s, -81000000.0 - s, 200.0f, 39.0f, 80.0f + t, 4),
                               Obs(1, 45, 0, 19500000.5 + s, -104000000.0 - s, 260.0f, 46.0f, 90.0f + t, 4),
                               Obs(2, 133, 0, 37000000.0 + s, -194000000.0, 2.5f, 40.0f, 900.0f + t),
                               Obs(4, 14, 4, 38000000.0 + s, -198000000.0 - s, 10.0f, 38.0f, 40.0f + t),
                               Obs(4, 14, 5, 38000002.0 + s, -153000000.0 - s, 8.0f, 36.0f, 40.0f + t),
                               Obs(5, 195, 17, 36000003.0 + s, -145000000.0 - s, -20.0f, 42.0f, 70.0f + t),
                               Obs(5, 195, 0, 36000000.0 + s, -189000000.0 - s, -25.0f, 45.0f, 70.0f + t)}});
        }
        cases.push_back({"several_systems_signals_out_of_order", epochs});
    }
    // One satellite's records apart in the log: one line per satellite all the same.
    cases.push_back({"satellite_split_across_log",
                     {{GoldenDay,
                       {Obs(0, 5, 0, 22000000.0, -115000000.0, 100.0f, 45.0f, 20.0f),
                        Obs(0, 7, 0, 23000000.0, -120000000.0, -100.0f, 44.0f, 20.0f),
                        Obs(1, 38, 0, 20000000.0, -107000000.0, 50.0f, 43.0f, 20.0f, 0),
                        Obs(0, 5, 9, 22000003.0, -89000000.0, 78.0f, 38.0f, 20.0f),
                        Obs(0, 7, 9, 23000004.0, -93000000.0, -78.0f, 37.0f, 20.0f)}},
                      {GoldenDay + 1000,
                       {Obs(0, 7, 9, 23000104.0, -93000078.0, -78.0f, 37.0f, 21.0f),
                        Obs(0, 5, 0, 22000100.0, -115000100.0, 100.0f, 45.0f, 21.0f),
                        Obs(0, 7, 0, 23000100.0, -120000100.0, -100.0f, 44.0f, 21.0f),
                        Obs(0, 5, 9, 22000103.0, -89000078.0, 78.0f, 38.0f, 21.0f)}}}});
    // Signals without an observation code: GPS type 1, Galileo type 0, and a satellite that
    // has nothing else, which counts for nothing.
    cases.push_back({"signal_without_code",
                     {{GoldenDay,
                       {Obs(0, 5, 0, 22000000.0, -115000000.0, 100.0f, 45.0f, 20.0f),
                        Obs(0, 5, 1, 22000001.0, -115000001.0, 100.0f, 45.0f, 20.0f),
                        Obs(0, 9, 16, 25000000.0, -130000000.0, 10.0f, 35.0f, 20.0f),
                        Obs(3, 4, 0, 26000000.0, -136000000.0, 10.0f, 40.0f, 20.0f),
                        Obs(3, 4, 1, 26000000.5, -136000000.5, 11.0f, 41.0f, 20.0f)}},
                      {GoldenDay + 1000, {Obs(0, 9, 16, 25000000.0, -130000000.0, 10.0f, 35.0f, 21.0f)}},
                      {GoldenDay + 2000, {Obs(0, 5, 0, 22000200.0, -115000200.0, 100.0f, 45.0f, 22.0f)}}}});
    // Ten GLONASS slots over every channel sign, L1 and L2 C/A: the slot record takes two
    // lines, and L2 C/A carries its quarter cycle.
    {
        std::vector<TestObservation> records;
        for (int slot = 1; slot <= 10; ++slot) {
            const int frequency = (slot * 3) % 14;  // channels -7 to +6
            const double psr = 19000000.0 + slot * 100000.0;
            records.push_back(Obs(1, 37 + slot, 0, psr, -100000000.0 - slot, 10.0f * static_cast<float>(slot), 45.0f,
                                  30.0f, frequency));
            records.push_back(Obs(1, 37 + slot, 1, psr + 2.0, -78000000.0 - slot, 8.0f * static_cast<float>(slot),
                                  40.0f, 30.0f, frequency));
        }
        cases.push_back({"glonass_slots_two_lines", {{GoldenDay, records}}});
    }
    // What the carrier phase can be: no phase at all (blank), a slip (lock time went back),
    // an unknown half cycle, GPS L2C's quarter cycle; a value too wide for F14.3; a repeated
    // epoch written once, an epoch from the past left out, and a log whose count over-promises.
    cases.push_back({"phase_quirks",
                     {{GoldenDay,
                       {Obs(0, 3, 0, 20500000.0, 0.0, 300.0f, 44.0f, 5.0f),
                        Obs(0, 4, 0, 20600000.0, -108000000.0, 300.0f, 44.0f, 400.0f),
                        Obs(0, 4, 17, 20600002.0, -84000000.0, 233.0f, 39.0f, 400.0f),
                        Obs(0, 6, 0, 1.0e11, -1.0e12, 300.0f, 44.0f, 5.0f)}},
                      {GoldenDay + 1000,
                       {Obs(0, 3, 0, 20500100.0, 0.0, 300.0f, 44.0f, 6.0f),
                        Obs(0, 4, 0, 20600100.0, -108000500.0, 300.0f, 44.0f, 0.5f),
                        [] {
                            TestObservation o = Obs(0, 4, 17, 20600102.0, -84000400.0, 233.0f, 39.0f, 401.0f);
                            o.Parity = false;
                            return o;
                        }()}},
                      {GoldenDay + 1000, {Obs(0, 4, 0, 1.0, -2.0, 3.0f, 44.0f, 1.5f)}},
                      {GoldenDay + 500, {Obs(0, 4, 0, 1.0, -2.0, 3.0f, 44.0f, 1.5f)}},
                      {GoldenDay + 2000, {Obs(0, 4, 0, 1.0, -2.0, 3.0f, 44.0f, 1.5f)}, 5},
                      {GoldenDay + 3000, {Obs(0, 4, 0, 20600300.0, -108001500.0, 300.0f, 44.0f, 2.5f)}}}});
    return cases;
}

// Golden files: made by this test with MELVANE_UPDATE_GOLDEN=1 in the environment, then read
// line by line against what each quirk must give (the notes of the cases above) before they
// were committed. Compared byte for byte under the fixed clock.
TEST_F(RinexConversion, GoldenFiles) {
    for (const GoldenCase &golden : GoldenCases()) {
        const std::string source = Work + "/" + golden.Quirk + ".gps";
        WriteBytes(source, RangeSource(golden.Epochs));
        for (const char *version : {"-r3.01", "-r3.02"}) {
            SCOPED_TRACE(std::string(golden.Quirk) + " " + version);
            const std::string made = Convert(source, version);
            ASSERT_FALSE(made.empty());
            ExpectSound(made);
            EXPECT_TRUE(test::MatchesGolden(
                ReadFileText(made),
                std::string(golden.Quirk) + (std::string(version) == "-r3.01" ? "_301" : "_302") + ".rnx"));
        }
    }
}

// A range log logged twice for one epoch (the copy from another port), one stamped 60 s early,
// and SBAS PRN 20 beside PRN 120: every version writes each epoch once and in order, each
// satellite on one line, and the compact tool takes the file.
TEST_F(RinexConversion, EachEpochAndSatelliteOnceAsTheCompactToolNeeds) {
    const auto epoch = [](int k) {
        const double s = k * 100.0;
        const auto lock = 100.0f + static_cast<float>(k);
        return test::RangeBody({Obs(0, 5, 0, 22000000.0 + s, -115000000.0 - s, 100.0f, 45.0f, lock),
                                Obs(2, 120, 0, 37000000.0 + s, -194000000.0 - s, 2.5f, 40.0f, lock),
                                Obs(2, 20, 0, 36000000.0 + s, -189000000.0 - s, 3.5f, 41.0f, lock)});
    };
    Bytes source;
    const auto add = [&source](const Bytes &body, std::uint32_t ms, unsigned port) {
        const Bytes frame = LongFrame(43, body, FrameTime{GoldenWeek, ms}, 0, port);
        source.insert(source.end(), frame.begin(), frame.end());
    };
    add(epoch(0), GoldenDay, 0x20);
    add(epoch(1), GoldenDay + 1000, 0x20);
    add(epoch(1), GoldenDay + 1000, 0x40);
    add(epoch(1), GoldenDay - 59000, 0x20);
    add(epoch(2), GoldenDay + 2000, 0x20);
    for (const std::string version : {"-r2.1", "-r3.01", "-r3.02"}) {
        SCOPED_TRACE(version);
        const std::string folder = Work + "/once" + version;
        fs::create_directories(folder);
        WriteBytes(folder + "/once.gps", source);
        const test::ProgramRun run = Run({folder + "/once.gps", "-batch", version, "-hc"});
        EXPECT_EQ(run.Status, 0) << run;
        const std::string observations = ReadFileText(folder + "/once.15O");
        EXPECT_EQ(test::DescribeProblems(test::CheckRinexFile(observations)), "");
        const std::string epochStart = version == "-r2.1" ? "\r\n 15 03 04" : "\r\n> 2015 03 04";
        std::size_t epochs = 0;
        for (std::size_t at = 0; (at = observations.find(epochStart, at)) != std::string::npos; ++at) ++epochs;
        EXPECT_EQ(epochs, 3u);
        EXPECT_TRUE(fs::exists(folder + "/once.15D"));
    }
}

// ------------------------------------------------------------------ the peer's values

// Our files against the peer's, value by value. Where the peer has no GLONASS phase (it
// writes 0 for the phases of compressed range logs), ours is checked against its own
// pseudorange instead: carrier times wavelength minus code stays within metres over a pass.
TEST_F(RinexConversion, ValuesAgreeWithThePeersFiles) {
    const std::string fixtures = test::FixturesFolder();
    const fs::path peer = fs::path(MELVANE_FIXTURES_DIR).parent_path() / "peer";
    if (fixtures.empty() || !fs::exists(peer))
        GTEST_SKIP() << "real captures or the peer's files not found beside the repository (../shared/fixtures)";
    for (const char *capture : {"rx_20091218_rangecmp", "t1_rcvr1_range", "t2_rcvr1_rangecmp"}) {
        for (const char *version : {"301", "302"}) {
            SCOPED_TRACE(std::string(capture) + " " + version);
            const std::string made =
                Convert(fs::path(fixtures) / (std::string(capture) + ".gps"), std::string("-r3.") + (version + 1));
            ASSERT_FALSE(made.empty());
            std::string error;
            const auto ours = test::ReadRinexObservationFile(ReadFileText(made), &error);
            ASSERT_TRUE(ours) << error;
            const auto theirs = test::ReadRinexObservationFile(
                ReadFileText(peer / (std::string(capture) + "_" + version + ".obs")), &error);
            ASSERT_TRUE(theirs) << error;
            const PhaseCorrections ourCorrections(*ours);
            ASSERT_TRUE(PhaseCorrections(*theirs).None()) << "the peer's file states corrections";

            ASSERT_EQ(ours->Epochs.size(), theirs->Epochs.size());
            std::map<char, long> compared;
            std::map<std::pair<std::string, std::string>, std::vector<double>> codeMinusCarrier;
            for (std::size_t e = 0; e < ours->Epochs.size(); ++e) {
                const test::RinexEpoch &a = ours->Epochs[e];
                const test::RinexEpoch &b = theirs->Epochs[e];
                ASSERT_NEAR(a.Time(), b.Time(), 1e-6) << "epoch " << e;
                std::vector<std::string> satsA, satsB;
                for (const auto &[sat, obs] : a.Satellites) satsA.push_back(sat);
                for (const auto &[sat, obs] : b.Satellites) satsB.push_back(sat);
                ASSERT_EQ(satsA, satsB) << "epoch " << e;
                for (const auto &[sat, observations] : a.Satellites) {
                    const auto &peerObservations = b.Satellites.at(sat);
                    for (const auto &[code, o] : observations) {
                        const auto p = peerObservations.find(code);
                        if (p == peerObservations.end()) continue;
                        ASSERT_EQ(o.Value.has_value(), p->second.Value.has_value())
                            << sat << " " << code << " epoch " << e;
                        if (!o.Value) continue;
                        const double value = *o.Value, peerValue = *p->second.Value;
                        switch (code[0]) {
                        case 'C':
                        case 'D':
                            EXPECT_NEAR(value, peerValue, 0.0010001) << sat << " " << code << " epoch " << e;
                            break;
                        case 'S': EXPECT_NEAR(value, peerValue, 0.25) << sat << " " << code << " epoch " << e; break;
                        case 'L': {
                            const double measured = value - ourCorrections.Of(sat, code);
                            if (peerValue == 0.0 && sat[0] == 'R') {
                                const auto pseudorange = observations.find("C" + code.substr(1));
                                ASSERT_NE(pseudorange, observations.end());
                                codeMinusCarrier[{sat, code}].push_back(
                                    measured * GlonassWavelength(code[1], ourCorrections.Channel.at(sat)) -
                                    *pseudorange->second.Value);
                                break;
                            }
                            EXPECT_NEAR(measured, peerValue, 0.0010001) << sat << " " << code << " epoch " << e;
                            break;
                        }
                        }
                        ++compared[code[0]];
                    }
                }
            }
            for (const char kind : {'C', 'L', 'D', 'S'}) EXPECT_GT(compared[kind], 0) << kind;
            for (const auto &[key, differences] : codeMinusCarrier) {
                const auto [low, high] = std::minmax_element(differences.begin(), differences.end());
                EXPECT_LT(*high - *low, 30.0) << key.first << " " << key.second;
            }
            if (!codeMinusCarrier.empty())
                std::printf("%s %s: %zu GLONASS phase series the peer left at 0, checked against the pseudorange\n",
                            capture, version, codeMinusCarrier.size());
        }
    }
}

// ------------------------------------------------------------------ header items

Bytes Chars(const std::string &text, std::size_t width) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(width, 0);
    return bytes;
}

// The logs that carry header items reach the writer through the program: their layouts as
// the definitions decode them are the layouts the header reads.
TEST_F(RinexConversion, HeaderItemsComeFromTheirLogs) {
    test::BodyPacker iono;
    for (int i = 0; i < 8; ++i) iono.Put(1.0e-8);
    for (const std::uint32_t v : {1929u, 0u}) iono.Put(v);
    iono.Put(0.0);
    iono.Put(0.0);
    for (const std::uint32_t v : {1929u, 7u}) iono.Put(v);
    for (const std::int32_t v : {18, 18}) iono.Put(v);
    iono.Put(std::uint32_t{0});

    test::BodyPacker version;
    version.Put(std::uint32_t{1});
    version.Put(std::uint32_t{1});
    Bytes versionBody = version.Bytes;
    for (const Bytes &field : {Chars("TESTMODEL", 16), Chars("SN0042", 16), Chars("HW-1", 16), Chars("FW 7.01", 16),
                               Chars("BOOT", 16), Chars("2015/Mar/01", 12), Chars("12:00:00", 12)})
        versionBody.insert(versionBody.end(), field.begin(), field.end());

    test::BodyPacker marker;
    marker.Put(std::uint32_t{0});
    Bytes markerBody = marker.Bytes;
    for (const Bytes &field : {Chars("M042", 8), Chars("ROOFTOP", 32), Chars("", 4)})
        markerBody.insert(markerBody.end(), field.begin(), field.end());
    test::BodyPacker height;
    height.Put(1.5f);
    markerBody.insert(markerBody.end(), height.Bytes.begin(), height.Bytes.end());
    const Bytes antenna = Chars("ANT-X", 32);
    markerBody.insert(markerBody.end(), antenna.begin(), antenna.end());

    Bytes source;
    for (const Bytes &frame :
         {LongFrame(37, versionBody, FrameTime{GoldenWeek, GoldenDay}),
          LongFrame(8, iono.Bytes, FrameTime{GoldenWeek, GoldenDay}),
          LongFrame(153, markerBody, FrameTime{GoldenWeek, GoldenDay}),
          LongFrame(42, BestPosBody(), FrameTime{GoldenWeek, GoldenDay}),
          RangeSource({{GoldenDay, {Obs(0, 5, 0, 22000000.0, -115000000.0, 1.0f, 45.0f, 1.0f)}},
                       {GoldenDay + 1000, {Obs(0, 5, 0, 22000100.0, -115000100.0, 1.0f, 45.0f, 2.0f)}}})})
        source.insert(source.end(), frame.begin(), frame.end());
    const std::string path = Work + "/items.gps";
    WriteBytes(path, source);
    const test::ProgramRun run = Run({path, "-batch", "-r", "-s"});
    ASSERT_EQ(run.Status, 0) << run;
    EXPECT_NE(run.Out.find("Rinex writed  : 2 \n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Unknown logs  : 0 \n"), std::string::npos) << run.Out;
    const std::string made = Work + "/items.15O";
    ExpectSound(made);
    const std::string header = ReadFileText(made);

    // The position log's fix on WGS-84, its height above the ellipsoid.
    const double lat = 51.11636937989 * std::numbers::pi / 180, lon = -114.03825348307 * std::numbers::pi / 180;
    const double h = 1064.5187 - 16.9, a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    char position[64];
    std::snprintf(position, sizeof position, "%14.4f%14.4f%14.4f", (n + h) * std::cos(lat) * std::cos(lon),
                  (n + h) * std::cos(lat) * std::sin(lon), (n * (1 - e2) + h) * std::sin(lat));
    for (const std::string &line :
         {test::HeaderText("ROOFTOP", "MARKER NAME"), test::HeaderText("M042", "MARKER NUMBER"),
          test::HeaderText("SN0042              QRL TESTMODEL       FW 7.01", "REC # / TYPE / VERS"),
          test::HeaderText(std::string(20, ' ') + "ANT-X", "ANT # / TYPE"),
          test::HeaderText(position, "APPROX POSITION XYZ"),
          test::HeaderText("        1.5000        0.0000        0.0000", "ANTENNA: DELTA H/E/N"),
          test::HeaderText("    18    18  1929     7", "LEAP SECONDS")})
        EXPECT_NE(header.find(line), std::string::npos) << line;
}

// A RINEX file holds one header: the append switch is refused before anything is opened, and
// an existing observation file stays as it was.
TEST_F(RinexConversion, AppendIsRefused) {
    const std::string path = Work + "/append.gps";
    WriteBytes(path, RangeSource({{GoldenDay, {Obs(0, 5, 0, 22000000.0, -115000000.0, 1.0f, 45.0f, 1.0f)}}}));
    std::ofstream(Work + "/append.15O", std::ios::binary) << "old content\r\n";
    for (const char *version : {"-r2.1", "-r3.01", "-r3.02"}) {
        SCOPED_TRACE(version);
        const test::ProgramRun run = Run({path, "-batch", version, "-append"});
        EXPECT_EQ(run.Status, 1) << run;
        EXPECT_EQ(run.Out, "\n\n");
        EXPECT_EQ(run.Err,
                  "ERROR - -append cannot be used with RINEX output: a RINEX file cannot be appended to \n\n"
                  "Use /h for help \n");
        EXPECT_EQ(ReadFileText(Work + "/append.15O"), "old content\r\n");
        EXPECT_EQ(Strays(Work, path), std::vector<std::string>{});
    }
}

// ------------------------------------------------------------------ when files fail

TEST_F(RinexConversion, RefusedRangeLogCountsAsFailure) {
    const std::string source = Work + "/refused.gps";
    WriteBytes(source, RangeSource({{GoldenDay, {Obs(0, 5, 0, 22000000.0, -115000000.0, 1.0f, 45.0f, 1.0f)}},
                                    {GoldenDay + 1000, {Obs(0, 5, 0, 22000000.0, -115000000.0, 1.0f, 45.0f, 2.0f)}, 40},
                                    {GoldenDay + 2000, {Obs(0, 5, 0, 22000000.0, -115000000.0, 1.0f, 45.0f, 3.0f)}}}));
    const test::ProgramRun run = Run({source, "-batch", "-r", "-s"});
    ASSERT_EQ(run.Status, 0) << run;
    EXPECT_NE(run.Out.find("Rinex writed  : 2 \n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Unknown logs  : 1 \n"), std::string::npos) << run.Out;
    const std::string made = Work + "/refused.15O";
    ExpectSound(made);
    const auto file = test::ReadRinexObservationFile(ReadFileText(made));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Epochs.size(), 2u);
    EXPECT_DOUBLE_EQ(file->Version, 3.02);
}

// A run whose files cannot take what it writes (a full disk) fails: the write-error text names
// the file the user asked for, never a temporary one, the status is 3, and every output keeps
// what it held before the run; nothing of the run is left behind.
TEST_F(RinexConversion, AWriteErrorLeavesEveryOutputAsItWas) {
    const std::string source = Work + "/full.gps";
    WriteBytes(source, ManyEpochs(300));
    for (const char *version : {"-r2.1", "-r3.02"}) {
        SCOPED_TRACE(version);
        // A first run makes the outputs (and the program's data folder) while files may grow.
        ASSERT_EQ(Run({source, "-batch", version}).Status, 0);
        std::map<char, std::string> before;
        for (const auto &[letter, path] : OutputsIn(Work)) {
            before[letter] = std::string("old ") + letter + "\r\n";
            std::ofstream(path, std::ios::binary) << before[letter];
        }
        ASSERT_EQ(before.size(), LettersOf(version, false).size());
        test::ProgramRun run;
        {
            // The observation file's 300 epochs need far more.
            const test::FileSizeLimit limit(40000);
            run = Run({source, "-batch", version});
        }
        EXPECT_EQ(run.Status, 3) << run;
        EXPECT_EQ(run.Err, "Error writing " + Work + "/full.15O: File too large\n");
        // Neither completed nor a list of outputs: the run made none.
        EXPECT_EQ(run.Out, "\n\n");
        for (const auto &[letter, path] : OutputsIn(Work)) EXPECT_EQ(ReadFileText(path), before[letter]) << letter;
        EXPECT_EQ(Strays(Work, source), std::vector<std::string>{});
        EXPECT_TRUE(run.Leftovers.empty());
        for (const auto &[letter, path] : OutputsIn(Work)) fs::remove(path);
    }
}

// A file-size limit (`ulimit -f`, as a user sets it: SIGXFSZ left as the shell has it) stops a
// run as a full disk does: one line naming the output the user asked for (and the scratch
// folder, for a stream's file staged there), status 3, every output as it was, nothing of the
// run beside them or in the scratch folder. The signal that a
// write past the limit raises would otherwise end the program without a word and leave its
// hidden files behind.
TEST_F(RinexConversion, AFileSizeLimitIsAWriteErrorAsAFullDiskIs) {
    const std::vector<fs::path> captures = test::CaptureFiles();
    const auto capture = std::find_if(captures.begin(), captures.end(),
                                      [](const fs::path &file) { return file.filename() == "t1_rcvr1_range.gps"; });
    const std::string source = Work + "/t1.gps";
    if (capture != captures.end())
        fs::copy_file(*capture, source);
    else
        WriteBytes(source, ManyEpochs(300));  // the real capture's stand-in where it is absent
    // The outputs are made (and the program's data folder seeded) while files may grow.
    ASSERT_EQ(Run({source, "-batch", "-r3.02"}).Status, 0);
    ASSERT_EQ(Run({source, "-batch", "-a"}).Status, 0);
    const std::string observation = OutputsIn(Work).at('O');
    struct Case {
        const char *What;
        std::vector<std::string> Switches;
        std::string Failing;         // the output the text names
        const char *StreamedLetter;  // a RINEX output linked to standard output, or nullptr
    };
    const Case cases[] = {
        {"RINEX files replaced", {"-r3.02"}, observation, nullptr},
        {"an ASCII file replaced", {"-a"}, Work + "/t1.ASC", nullptr},
        {"an ASCII file appended to", {"-a", "-append"}, Work + "/t1.ASC", nullptr},
        {"an observation file staged in the scratch folder for a stream", {"-r3.02"}, observation, "O"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        std::map<std::string, std::string> before;
        for (const auto &entry : fs::directory_iterator(Work)) {
            const std::string path = entry.path().string();
            if (path == source) continue;
            before[path] = std::string("old ") + entry.path().filename().string() + "\r\n";
            std::ofstream(path, std::ios::binary) << before[path];
        }
        if (c.StreamedLetter != nullptr) {
            fs::remove(observation);
            fs::create_symlink("/dev/stdout", observation);
        }
        std::vector<std::string> args{"-c", "ulimit -f 1; exec \"$0\" \"$@\"", MELVANE4_BINARY, source, "-batch"};
        args.insert(args.end(), c.Switches.begin(), c.Switches.end());
        const test::ProgramRun run = RunIn("/bin/sh", args, "", -1, {FixedTime});
        EXPECT_EQ(run.Status, 3) << run;
        // An output into standard output has that stream to itself: the program's lines go to
        // standard error.
        const std::string lines = "\n\n";
        const bool streamed = c.StreamedLetter != nullptr;
        // The file past the limit is the one staged in the run's scratch folder, not the stream.
        const std::string failing = streamed ? "the file staged for " + c.Failing + " in the scratch folder " + Root +
                                                   "/tmp-" + std::to_string(Runs)
                                             : c.Failing;
        EXPECT_EQ(run.Err, (streamed ? lines : "") + "Error writing " + failing + ": File too large\n");
        EXPECT_EQ(run.Out, streamed ? "" : lines);
        if (c.StreamedLetter != nullptr) {
            EXPECT_TRUE(fs::is_symlink(observation));
            fs::remove(observation);
            std::ofstream(observation, std::ios::binary) << before[observation];
        }
        for (const auto &[path, text] : before) EXPECT_EQ(ReadFileText(path), text) << path;
        EXPECT_EQ(Strays(Work, source), std::vector<std::string>{"t1.ASC"});
        EXPECT_EQ(run.Leftovers, std::vector<std::string>{});
    }
}

TEST_F(RinexConversion, BodyThatCannotBeCreatedEndsTheRun) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions do not stop root";
    const std::string folder = Work + "/readonly";
    fs::create_directories(folder);
    const std::string source = folder + "/small.gps";
    WriteBytes(source, RangeSource({{GoldenDay, {Obs(0, 5, 0, 22000000.0, -115000000.0, 1.0f, 45.0f, 1.0f)}}}));
    // The observation file exists and can be written, but nothing new can be made beside it.
    std::ofstream(folder + "/small.15O") << "old";
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const test::ProgramRun run = Run({source, "-batch", "-r3.02"});
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(run.Status, 3) << run;
    // The output's staged file, beside it like its body, is the first that cannot be made.
    EXPECT_EQ(run.Err, "Error opening " + folder + "/small.15O\nPermission denied\n");
    EXPECT_EQ(Strays(folder, source), std::vector<std::string>{});
    // Nothing was written: the old observation file is kept.
    std::ifstream kept(folder + "/small.15O", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
}

// ------------------------------------------------------------------ streams

// The program's lines of a RINEX run that made the files of letters in folder.
std::string OutputListOf(const std::string &folder, const std::string &stem, const std::string &letters) {
    std::string text = "The output files are created in the following path:\n" + folder + "/\n";
    for (const char letter : letters) text += stem + ".15" + letter + " \n";
    return text;
}

// A RINEX file's header is written last, at its start, which a stream cannot seek back to: an
// output that is the program's standard output (redirected to a file, appended to one, or a
// pipe to another program) gets each whole file once it is complete, header first, and nothing
// else: the program's own lines go to standard error; a navigation file as an observation
// file. The files are those a run into regular files makes.
TEST_F(RinexConversion, AStreamGetsTheWholeFileHeaderFirst) {
    const std::string source = Work + "/stream.gps";
    WriteBytes(source, ManyEpochs(300));
    struct Case {
        const char *What;
        std::string Streamed;  // the letters of the outputs linked to standard output
        // How sh runs the program ("$0", with the source "$1" and the version "$2"), writing its
        // status to "$3" and what a user sees to standard output ("$4": a file of its own);
        // nullptr: standard output is a file of the test's.
        const char *Shell;
        std::string Before;  // what the user's file held before the run
    };
    const Case cases[] = {
        {"standard output redirected to a file", "O", nullptr, ""},
        {"a pipe to another program", "O", R"({ "$0" "$1" -batch "$2"; echo $? > "$3"; } | cat)", ""},
        {"standard output appended to a file", "O",
         R"(printf 'earlier lines\n' > "$4"; "$0" "$1" -batch "$2" >> "$4"; echo $? > "$3"; cat "$4")",
         "earlier lines\n"},
        {"a navigation file as well", "ON", nullptr, ""},
    };
    for (const char *version : {"-r2.1", "-r3.02"}) {
        for (const auto &[letter, path] : OutputsIn(Work)) fs::remove(path);
        ASSERT_EQ(Run({source, "-batch", version}).Status, 0);
        std::map<char, std::string> expected;
        for (const auto &[letter, path] : OutputsIn(Work)) expected[letter] = ReadFileText(path);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(version) + ", " + c.What);
            std::string streamed;
            for (const char letter : c.Streamed) {
                const std::string path = Work + "/stream.15" + letter;
                fs::remove(path);
                fs::create_symlink("/dev/stdout", path);
                streamed += expected[letter];
            }
            test::ProgramRun run;
            if (c.Shell != nullptr) {
                const std::string status = Root + "/status";
                run = RunIn("/bin/sh", {"-c", c.Shell, MELVANE4_BINARY, source, version, status, Root + "/seen"}, "",
                            -1, {FixedTime});
                const std::string code = ReadFileText(status);
                run.Status = code.empty() ? -1 : std::stoi(code);
                fs::remove(status);
            } else {
                run = Run({source, "-batch", version});
            }
            EXPECT_EQ(run.Status, 0) << run;
            const std::string completed = "Conversion Completed ! \n\n";
            const std::string list = OutputListOf(Work, "stream", LettersOf(version, false));
            EXPECT_EQ(run.Err, "\n\n" + list + completed);
            EXPECT_EQ(run.Out, c.Before + streamed);
            // The reader's view: the observation file as it came, checked as any other.
            const std::size_t start = c.Before.size();
            ASSERT_GE(run.Out.size(), start);
            EXPECT_EQ(test::DescribeProblems(test::CheckRinexFile(run.Out.substr(start, expected['O'].size()))), "");
            for (const auto &[letter, text] : expected)
                if (c.Streamed.find(letter) == std::string::npos) {
                    EXPECT_EQ(ReadFileText(Work + "/stream.15" + letter), text) << letter;
                }
            for (const char letter : c.Streamed) {
                EXPECT_TRUE(fs::is_symlink(Work + "/stream.15" + letter)) << letter;
                fs::remove(Work + "/stream.15" + letter);
            }
            EXPECT_EQ(Strays(Work, source), std::vector<std::string>{});
            EXPECT_TRUE(run.Leftovers.empty());
        }
    }
}

// A RINEX output into a stream is staged in the scratch folder: a scratch folder that cannot
// take its file stops the start with one line that says so and names that folder, not the
// output (which is fine), and leaves every output as it was.
TEST_F(RinexConversion, AScratchFolderThatCannotStageAStreamIsNamed) {
    const std::string source = Work + "/scratch.gps";
    WriteBytes(source, ManyEpochs(10));
    ASSERT_EQ(Run({source, "-batch", "-r3.02"}).Status, 0);
    for (const auto &[letter, path] : OutputsIn(Work)) std::ofstream(path, std::ios::binary) << "old\r\n";
    const std::string observation = OutputsIn(Work).at('O');
    const std::string navigation = OutputsIn(Work).at('N');
    std::ofstream(Root + "/a-file") << "not a folder\n";
    fs::create_directories(Root + "/read-only");
    fs::permissions(Root + "/read-only", fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        std::string Folder;  // TMPDIR
        const char *Reason;
        bool RootMayWrite;
    };
    const Case cases[] = {
        {Root + "/missing", "No such file or directory", false},
        {Root + "/a-file", "Not a directory", false},
        {Root + "/read-only", "Permission denied", true},
    };
    for (const std::string &streamed : {observation, navigation}) {
        fs::remove(streamed);
        fs::create_symlink("/dev/stdout", streamed);
        for (const Case &c : cases) {
            SCOPED_TRACE(streamed + " into " + c.Folder);
            if (c.RootMayWrite && ::geteuid() == 0) continue;
            const test::ProgramRun run =
                RunIn(MELVANE4_BINARY, {source, "-batch", "-r3.02"}, "", -1, {FixedTime, "TMPDIR=" + c.Folder});
            EXPECT_EQ(run.Status, 3) << run;
            // The program's lines went to standard error: the output was to have the stream.
            EXPECT_EQ(run.Err,
                      "\n\nCannot stage " + streamed + " in the scratch folder " + c.Folder + ": " + c.Reason + "\n");
            EXPECT_EQ(run.Out, "");
            EXPECT_TRUE(fs::is_symlink(streamed));
            for (const auto &[letter, path] : OutputsIn(Work)) {
                if (path == streamed) continue;
                EXPECT_EQ(ReadFileText(path), "old\r\n") << letter;
            }
            EXPECT_EQ(Strays(Work, source), std::vector<std::string>{});
        }
        fs::remove(streamed);
        std::ofstream(streamed, std::ios::binary) << "old\r\n";
    }
    EXPECT_FALSE(fs::exists(Root + "/missing"));
    EXPECT_EQ(ReadFileText(Root + "/a-file"), "not a folder\n");
    fs::permissions(Root + "/read-only", fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(Root + "/read-only"));
}

// A stream's file is written whole in the scratch folder first: a scratch folder that fills up
// meanwhile is named as the place that failed, with the output the file was for, never said as
// the output's own write error; a stream that refuses the file when it gets it is the output's.
TEST_F(RinexConversion, AFullScratchFolderIsNamedWithTheStreamItStagedFor) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system as the scratch folder needs root";
    const std::string source = Work + "/full.gps";
    WriteBytes(source, ManyEpochs(300));
    ASSERT_EQ(Run({source, "-batch", "-r3.02"}).Status, 0);
    const std::string observation = OutputsIn(Work).at('O');
    // Far more than the scratch folder holds.
    ASSERT_GT(ReadFileText(observation).size(), 150000u);
    const std::string small = Root + "/small";
    fs::create_directories(small);
    if (::mount("melvane-test", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    struct Unmount {
        std::string Path;
        ~Unmount() { ::umount(Path.c_str()); }
    } unmount{small};
    struct Case {
        const char *What;
        const char *Stream;  // what the observation file is a link to
        std::string Scratch;
        std::string Said;
    };
    const Case cases[] = {
        {"a full scratch folder", "/dev/null", small,
         "Error writing the file staged for " + observation + " in the scratch folder " + small +
             ": No space left on device\n"},
        {"a full stream", "/dev/full", Root + "/tmp-scratch",
         "Error writing " + observation + ": No space left on device\n"},
    };
    fs::create_directories(Root + "/tmp-scratch");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        if (!fs::exists(c.Stream)) continue;
        fs::remove(observation);
        fs::create_symlink(c.Stream, observation);
        const test::ProgramRun run =
            RunIn(MELVANE4_BINARY, {source, "-batch", "-r3.02"}, "", -1, {FixedTime, "TMPDIR=" + c.Scratch});
        EXPECT_EQ(run.Status, 3) << run;
        EXPECT_EQ(run.Err, c.Said);
        EXPECT_TRUE(fs::is_symlink(observation));
        EXPECT_TRUE(fs::is_empty(c.Scratch));
        EXPECT_EQ(Strays(Work, source), std::vector<std::string>{});
    }
}

// A FIFO as the observation file is opened once, where the run waits for its reader, and gets
// the whole file at the end; a reader that leaves ends the run with a broken pipe (status 3),
// before any file output takes its name: each stays as it was. The run never waits for a
// reader again.
TEST_F(RinexConversion, AFifoGetsTheWholeFileAndAReaderThatLeavesChangesNoFile) {
    const std::string source = Work + "/fifo.gps";
    WriteBytes(source, ManyEpochs(300));
    ASSERT_EQ(Run({source, "-batch", "-r3.02"}).Status, 0);
    const std::string observation = Work + "/fifo.15O";
    const std::string expected = ReadFileText(observation);
    // Far more than a pipe holds (64 KiB): a reader that leaves after a byte leaves the run
    // writing.
    ASSERT_GT(expected.size(), 150000u);
    std::map<char, std::string> before;
    for (const auto &[letter, path] : OutputsIn(Work)) {
        before[letter] = std::string("old ") + letter + "\r\n";
        std::ofstream(path, std::ios::binary) << before[letter];
    }
    fs::remove(observation);
    ASSERT_EQ(::mkfifo(observation.c_str(), 0600), 0);
    for (const bool leaves : {false, true}) {
        SCOPED_TRACE(leaves ? "a reader that leaves" : "a reader that reads it all");
        const test::StartedProgram started = Start({source, "-batch", "-r3.02"});
        // The reader comes a little after the run has started.
        ::usleep(200000);
        std::string read;
        std::thread reader([&] {
            const int in = ::open(observation.c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[65536];
            for (ssize_t got; in >= 0 && (got = ::read(in, buffer, leaves ? 1 : sizeof buffer)) > 0;) {
                read.append(buffer, static_cast<std::size_t>(got));
                if (leaves) break;
            }
            if (in >= 0) ::close(in);
        });
        const bool ended = test::EndsWithin(started, 60);
        reader.join();
        ASSERT_TRUE(ended) << "the run hangs on the FIFO";
        const test::ProgramRun run = test::FinishProgram(started);
        std::map<char, std::string> now;
        for (const auto &[letter, path] : OutputsIn(Work))
            if (letter != 'O') now[letter] = ReadFileText(path);
        if (leaves) {
            EXPECT_EQ(run.Status, 3) << run;
            EXPECT_EQ(run.Err, "Error writing " + observation + ": Broken pipe\n");
            EXPECT_EQ(run.Out, "\n\n");
            EXPECT_EQ(read, expected.substr(0, 1));
            for (const auto &[letter, text] : now) EXPECT_EQ(text, before[letter]) << letter;
        } else {
            EXPECT_EQ(run.Status, 0) << run;
            EXPECT_EQ(run.Err, "");
            EXPECT_EQ(run.Out, "\n\n" + OutputListOf(Work, "fifo", "ONGLCJH") + "Conversion Completed ! \n\n");
            EXPECT_EQ(read, expected);
            for (const auto &[letter, text] : now) EXPECT_NE(text, before[letter]) << letter;
            for (const auto &[letter, path] : OutputsIn(Work))
                if (letter != 'O') std::ofstream(path, std::ios::binary) << before[letter];
        }
        EXPECT_EQ(fs::status(observation).type(), fs::file_type::fifo);
        EXPECT_EQ(Strays(Work, source), std::vector<std::string>{});
        EXPECT_TRUE(run.Leftovers.empty());
    }
}

}  // namespace
}  // namespace melvane
