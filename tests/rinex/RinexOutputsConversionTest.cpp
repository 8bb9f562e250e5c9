// Every RINEX output of a run of the built melvane4, as a user makes it: RINEX 2.10, 3.01 and
// 3.02 observation and navigation files and the SBAS broadcast file of the real captures
// through the structural checkers, with RinexWritten equal to the records the files hold; the
// 2.10 observation file against our own 3.02 file and against a peer's; single-point positions
// of an independent solver from our files against the receiver's own; every log the RINEX
// writers read routed by its id; and the one restart of a 2.10 run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/rinex/NavLogBuilders.h"
#include "tests/rinex/Rinex2Check.h"
#include "tests/rinex/Rinex2PeerComparison.h"
#include "tests/rinex/RinexConversionSupport.h"
#include "tests/support/Golden.h"
#include "tests/support/HatanakaTools.h"

namespace melvane {
namespace {

namespace fs = std::filesystem;
using test::ReadFileText;
using test::TestObservation;
using namespace test::conversion;
using namespace test::rinexrun;

const char *const VersionSwitches[] = {"-r2.1", "-r3.01", "-r3.02"};

// The ids of a capture's long-header binary logs with a good CRC, in file order.
std::vector<unsigned> LogIds(const Bytes &source) {
    std::vector<unsigned> ids;
    for (const ScannedFrame &f : ScanSource(source).Frames) {
        const std::uint8_t *frame = source.data() + f.Offset;
        if (f.Kind == FrameKind::Binary && frame[2] == 0x12)
            ids.push_back(frame[4] | static_cast<unsigned>(frame[5] << 8));
    }
    return ids;
}

bool HoldsAny(const std::vector<unsigned> &ids, std::initializer_list<unsigned> wanted) {
    return std::any_of(ids.begin(), ids.end(),
                       [&](unsigned id) { return std::find(wanted.begin(), wanted.end(), id) != wanted.end(); });
}

// The end of the console's line for a run without observation epochs, after the file's name.
constexpr const char *NoObservationsText = " not written: no range log gave an observation epoch\n";

// Range logs (RANGE, RANGECMP, RANGECMP3) or ephemerides (decoded and raw GPS, GLONASS).
bool HoldsRangeLogs(const std::vector<unsigned> &ids) { return HoldsAny(ids, {43, 140, 1734}); }
bool HoldsEphemerides(const std::vector<unsigned> &ids) { return HoldsAny(ids, {7, 41, 723, 792}); }

// The number after a summary label ("Rinex writed  : 153 \n").
long long SummaryCount(const std::string &out, const std::string &label) {
    const std::size_t at = out.find(label);
    if (at == std::string::npos) return -1;
    return std::atoll(out.c_str() + out.find(':', at) + 1);
}

// Epochs of an observation file of any version.
std::size_t EpochCount(const std::string &path) {
    const std::string text = ReadFileText(path);
    if (text.substr(5, 4) == "2.10") return test::ReadRinex2Obs(text).Epochs.size();
    const auto file = test::ReadRinexObservationFile(text);
    return file ? file->Epochs.size() : 0;
}

// ------------------------------------------------------------------ real captures

// Every capture with range logs or ephemerides, in every version with the SBAS broadcast file:
// exactly the version's files, each sound, named by the console, and RinexWritten the epochs
// and records they hold. A capture without range logs has no observation file, and the console
// says so after the files it names.
TEST_F(RinexConversion, EveryCaptureGivesSoundFilesInEveryVersion) {
    const std::string fixtures = test::FixturesFolder();
    if (fixtures.empty()) GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    int converted = 0;
    for (const auto &entry : fs::directory_iterator(fixtures)) {
        const std::vector<unsigned> ids = LogIds(test::ReadFileBytes(entry.path()));
        if (!HoldsRangeLogs(ids) && !HoldsEphemerides(ids)) continue;
        for (const std::string version : VersionSwitches) {
            SCOPED_TRACE(entry.path().filename().string() + " " + version);
            const Converted run = ConvertWith(entry.path(), {version, "-bsbas", "-s"});
            std::string letters = LettersOf(version, true);
            if (!HoldsRangeLogs(ids)) letters.erase(0, 1);
            std::string made, listed;
            for (const auto &[letter, path] : run.Files) made += letter;
            for (const char letter : letters) {
                const std::string path = run.Of(letter);
                ASSERT_FALSE(path.empty()) << letter;
                listed += fs::path(path).filename().string() + " \n";
            }
            if (!HoldsRangeLogs(ids)) {
                std::string observation = fs::path(run.Of('N')).filename().string();
                observation.back() = 'O';
                listed += observation + NoObservationsText;
            }
            std::string sorted = letters;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(made, sorted);
            EXPECT_EQ(run.Run.Out.rfind(std::string("\n\n") + (version == "-r3.02" ? "Settings are set" : "") +
                                            "The output files are created in the following path:\n" + run.Folder +
                                            "/\n" + listed + "\n\nConversion Summary",
                                        0),
                      0u)
                << run.Run.Out;

            long long records = 0;
            for (const auto &[letter, path] : run.Files) {
                ExpectSound(path);
                if (letter == 'O') {
                    records += static_cast<long long>(EpochCount(path));
                    if (HoldsRangeLogs(ids)) {
                        EXPECT_GT(EpochCount(path), 0u);
                    }
                } else {
                    records += test::CheckRinexNavFile(ReadFileText(path)).Records;
                }
            }
            EXPECT_EQ(SummaryCount(run.Run.Out, "Rinex writed"), records);
            if (version == "-r2.1" && HoldsRangeLogs(ids)) {
                const test::Rinex2File file = test::ReadRinex2Obs(ReadFileText(run.Of('O')));
                EXPECT_EQ(file.Types.size(), 8u) << "the captures carry L2";
            }
        }
        ++converted;
    }
    EXPECT_GE(converted, 3);
}

// The epoch time of a RINEX 2.10 epoch line (" yy mm dd hh mm ss.sssssss") and of a 3.0x
// epoch, as one text.
std::string EpochKey(int year, int month, int day, int hour, int minute, double seconds) {
    char key[64];
    std::snprintf(key, sizeof key, "%04d-%02d-%02d %02d:%02d:%010.7f", year, month, day, hour, minute, seconds);
    return key;
}

std::string EpochKey(const std::string &rinex2Time) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double seconds = 0;
    std::sscanf(rinex2Time.c_str(), "%d %d %d %d %d %lf", &year, &month, &day, &hour, &minute, &seconds);
    return EpochKey(year < 80 ? 2000 + year : 1900 + year, month, day, hour, minute, seconds);
}

// The 2.10 file holds what our 3.02 file of the same capture holds, under the codes' mapping:
// C1 L1 D1 S1 are C1C L1C D1C S1C; P2 L2 D2 S2 are the four of one L2 signal (2W, 2P, 2L for
// GPS, 2C or 2P for GLONASS), phases without the 3.02 header's phase shifts. A 3.02 satellite
// that 2.10 leaves out is one 2.10 cannot write: no L1 phase or a half-cycle ambiguity.
TEST_F(RinexConversion, Rinex210AgreesWithOurRinex302) {
    const std::string fixtures = test::FixturesFolder();
    if (fixtures.empty()) GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    int compared = 0;
    for (const auto &entry : fs::directory_iterator(fixtures)) {
        if (!HoldsRangeLogs(LogIds(test::ReadFileBytes(entry.path())))) continue;
        SCOPED_TRACE(entry.path().filename().string());
        const test::Rinex2File two = test::ReadRinex2Obs(ReadFileText(Convert(entry.path(), "-r2.1")));
        for (const std::string &error : two.Errors) ADD_FAILURE() << error;
        std::string error;
        const auto three = test::ReadRinexObservationFile(ReadFileText(Convert(entry.path(), "-r3.02")), &error);
        ASSERT_TRUE(three) << error;
        const PhaseCorrections shifts(*three);
        ASSERT_EQ(two.Types, (std::vector<std::string>{"C1", "L1", "D1", "S1", "P2", "L2", "D2", "S2"}));

        std::map<std::string, const test::RinexEpoch *> epochs;
        for (const auto &e : three->Epochs) epochs[EpochKey(e.Year, e.Month, e.Day, e.Hour, e.Minute, e.Seconds)] = &e;
        std::size_t values = 0, l2Values = 0, leftOut = 0;
        for (const test::Rinex2Epoch &epoch : two.Epochs) {
            const auto found = epochs.find(EpochKey(epoch.Time));
            ASSERT_NE(found, epochs.end()) << epoch.Time;
            std::set<std::string> inTwo;
            for (const test::Rinex2Satellite &s : epoch.Satellites) {
                inTwo.insert(s.Id);
                const auto sat = found->second->Satellites.find(s.Id);
                ASSERT_NE(sat, found->second->Satellites.end()) << epoch.Time << " " << s.Id;
                const auto &obs = sat->second;
                // The value of a 3.02 code, its phase shift taken off.
                const auto value = [&](const std::string &code) -> std::optional<double> {
                    const auto o = obs.find(code);
                    if (o == obs.end() || !o->second.Value) return std::nullopt;
                    return *o->second.Value - (code[0] == 'L' ? shifts.Of(s.Id, code) : 0.0);
                };
                const auto expectSame = [&](const std::optional<double> &mine, const std::string &code) {
                    const std::optional<double> theirs = value(code);
                    ASSERT_EQ(mine.has_value(), theirs.has_value()) << epoch.Time << " " << s.Id << " " << code;
                    // A GLONASS phase carries the code-phase bias, which the header prints to the
                    // millimetre: taken off, it leaves up to half a millimetre in cycles.
                    const double tolerance = code[0] == 'L' && s.Id[0] == 'R' ? 0.0005 + 0.0005 / 0.18 : 0.0005;
                    if (mine) {
                        EXPECT_NEAR(*mine, *theirs, tolerance) << epoch.Time << " " << s.Id << " " << code;
                    }
                    ++values;
                };
                for (std::size_t k = 0; k < 4; ++k)
                    expectSame(s.Observations[k].Value, std::string(1, "CLDS"[k]) + "1C");
                if (!s.Observations[4].Value) {
                    for (std::size_t k = 5; k < 8; ++k) EXPECT_FALSE(s.Observations[k].Value) << s.Id;
                    continue;
                }
                // The L2 signal whose pseudorange is P2.
                std::string attribute;
                for (const auto &[code, o] : obs)
                    if (code[0] == 'C' && code[1] == '2' && o.Value &&
                        std::fabs(*o.Value - *s.Observations[4].Value) < 0.0005)
                        attribute = code.substr(1);
                ASSERT_FALSE(attribute.empty()) << epoch.Time << " " << s.Id << ": no 3.02 L2 signal with its P2";
                for (std::size_t k = 5; k < 8; ++k)
                    expectSame(s.Observations[k].Value, std::string(1, "CLDS"[k - 4]) + attribute);
                ++l2Values;
            }
            for (const auto &[id, obs] : found->second->Satellites) {
                if (id[0] != 'G' && id[0] != 'R' && id[0] != 'S') continue;
                if (inTwo.count(id) != 0) continue;
                const auto phase = obs.find("L1C");
                const bool writable = phase != obs.end() && phase->second.Value &&
                                      (phase->second.LossOfLock == ' ' || ((phase->second.LossOfLock - '0') & 2) == 0);
                EXPECT_FALSE(writable) << epoch.Time << " " << id << " is in 3.02 only";
                ++leftOut;
            }
            epochs.erase(found);
        }
        EXPECT_TRUE(epochs.empty()) << epochs.size() << " epochs in 3.02 only";
        std::printf(
            "%s: %zu epochs, %zu values equal (%zu satellites with L2), %zu satellites 3.02 only "
            "(no L1 phase or a half cycle open)\n",
            entry.path().filename().c_str(), two.Epochs.size(), values, l2Values, leftOut);
        EXPECT_GT(l2Values, 0u);
        ++compared;
    }
    EXPECT_GE(compared, 3);
}

TEST_F(RinexConversion, Rinex210AgreesWithThePeer) {
    const std::string fixtures = test::FixturesFolder();
    const fs::path peer = fs::path(MELVANE_FIXTURES_DIR).parent_path() / "peer";
    if (fixtures.empty() || !fs::exists(peer))
        GTEST_SKIP() << "real captures or the peer's files not found beside the repository (../shared/fixtures)";
    for (const std::string capture : {"rx_20091218_rangecmp", "t1_rcvr1_range", "t2_rcvr1_rangecmp"}) {
        SCOPED_TRACE(capture);
        const std::string made = Convert(fs::path(fixtures) / (capture + ".gps"), "-r2.1");
        ASSERT_FALSE(made.empty());
        const test::Rinex2File file = test::ReadRinex2Obs(ReadFileText(made));
        for (const std::string &error : file.Errors) ADD_FAILURE() << error;
        test::ExpectAgreesWithPeer(file,
                                   test::ReadRinex2Obs(ReadFileText(peer / (capture + "_210.obs")), {.Strict = false}),
                                   capture + " (melvane4 -r2.1)");
    }
}

// ------------------------------------------------------------------ an independent solver

struct Xyz {
    double X = 0, Y = 0, Z = 0;
};

// The receiver's own positions by GPS second: BESTPOS (on WGS-84, its height above the
// ellipsoid) and BESTXYZ, solutions computed only.
std::map<long long, Xyz> ReceiverPositions(const Bytes &source) {
    std::map<long long, Xyz> fixes;
    for (const ScannedFrame &f : ScanSource(source).Frames) {
        const std::uint8_t *frame = source.data() + f.Offset;
        if (f.Kind != FrameKind::Binary || frame[2] != 0x12) continue;
        const unsigned id = frame[4] | static_cast<unsigned>(frame[5] << 8);
        if (id != 42 && id != 241) continue;
        const auto get = [&](std::size_t offset, auto value) {
            std::memcpy(&value, frame + 28 + offset, sizeof value);
            return value;
        };
        if (get(0, std::uint32_t{}) != 0) continue;  // no solution
        const unsigned week = frame[14] | static_cast<unsigned>(frame[15] << 8);
        std::uint32_t milliseconds = 0;
        std::memcpy(&milliseconds, frame + 16, sizeof milliseconds);
        const long long t = week * 604800LL + milliseconds / 1000;
        if (id == 241) {
            fixes[t] = {get(8, 0.0), get(16, 0.0), get(24, 0.0)};
            continue;
        }
        const double lat = get(8, 0.0) * std::numbers::pi / 180, lon = get(16, 0.0) * std::numbers::pi / 180;
        const double h = get(24, 0.0) + static_cast<double>(get(32, 0.0f));
        const double a = 6378137.0, f2 = 1 / 298.257223563, e2 = f2 * (2 - f2);
        const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
        fixes[t] = {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
                    (n * (1 - e2) + h) * std::sin(lat)};
    }
    return fixes;
}

// rnx2rtkp (Debian's rtklib) computes single-point positions from OUR observation and
// navigation files of every capture with ephemerides, in every version; their median distance
// from the receiver's own position logs of the same seconds stays within 5 m. GPS and GLONASS,
// the ionosphere by both frequencies: the captures' navigation files carry no usable
// ionosphere parameters (raw ephemerides, or none logged).
TEST_F(RinexConversion, SinglePointPositionsFromOurFilesNearTheReceiversOwn) {
    const std::string fixtures = test::FixturesFolder();
    if (fixtures.empty()) GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    if (!fs::exists("/usr/bin/rnx2rtkp")) GTEST_SKIP() << "rnx2rtkp is not installed (Debian package rtklib)";
    const std::string options = Work + "/single.conf";
    std::ofstream(options) << "pos1-posmode=single\npos1-navsys=5\npos1-ionoopt=dual-freq\npos1-tropopt=saas\n"
                              "out-solformat=xyz\nout-timesys=gpst\nout-timeform=tow\n";
    int runs = 0;
    for (const std::string capture : {"rx_20091218_rangecmp", "t1_rcvr1_range", "t2_rcvr1_rangecmp"}) {
        const fs::path source = fs::path(fixtures) / (capture + ".gps");
        if (!fs::exists(source)) continue;
        const auto fixes = ReceiverPositions(test::ReadFileBytes(source));
        ASSERT_FALSE(fixes.empty()) << capture;
        for (const std::string version : VersionSwitches) {
            SCOPED_TRACE(capture + " " + version);
            const Converted run = ConvertWith(source, {version});
            const std::string solution = run.Folder + "/solution.pos";
            std::vector<std::string> args{"-k", options, "-o", solution, run.Of('O')};
            for (const char letter : std::string("NGL"))
                if (!run.Of(letter).empty() && test::CheckRinexNavFile(ReadFileText(run.Of(letter))).Records > 0)
                    args.push_back(run.Of(letter));
            ASSERT_GE(args.size(), 6u) << "no navigation file with records";
            const test::ProgramRun solver = RunIn("/usr/bin/rnx2rtkp", args);
            ASSERT_EQ(solver.Status, 0) << solver;

            std::vector<double> distances;
            std::istringstream lines(ReadFileText(solution));
            for (std::string line; std::getline(lines, line);) {
                if (line.empty() || line[0] == '%') continue;
                std::istringstream fields(line);
                long long week = 0;
                double seconds = 0;
                Xyz p;
                fields >> week >> seconds >> p.X >> p.Y >> p.Z;
                ASSERT_TRUE(fields) << line;
                const auto fix = fixes.find(week * 604800LL + std::llround(seconds));
                if (fix == fixes.end()) continue;
                distances.push_back(std::hypot(p.X - fix->second.X, p.Y - fix->second.Y, p.Z - fix->second.Z));
            }
            ASSERT_GT(distances.size(), 30u);
            std::nth_element(distances.begin(), distances.begin() + static_cast<long>(distances.size() / 2),
                             distances.end());
            const double median = distances[distances.size() / 2];
            std::printf("rnx2rtkp on %s %s: median 3D distance %.2f m over %zu epochs\n", capture.c_str(),
                        version.c_str(), median, distances.size());
            EXPECT_LT(median, 5.0);
            ++runs;
        }
    }
    EXPECT_EQ(runs, 9);
}

// ------------------------------------------------------------------ routing

// The frame of a hand-built log, at the log's own time.
Bytes FrameOf(const test::TestMessage &log, unsigned id = 0) {
    const IOMessage &m = *log;
    const Bytes body(m.Data, m.Data + m.MessageLength);
    return LongFrame(id != 0 ? id : m.MessageIDWord & 0xFFFFu, body, FrameTime{m.Week, m.Milliseconds});
}

// One log of every kind the RINEX writers read, and one range log.
Bytes EveryLogKind() {
    using namespace test;
    Bytes source;
    for (const Bytes &frame :
         {FrameOf(VersionLog(1, "QX2B", "3.907")), FrameOf(GpsIonoUtc()), FrameOf(GpsEphemeris(5, 324000.0)),
          FrameOf(RawGpsEphemeris(11)), LongFrame(42, BestPosBody(), FrameTime{GoldenWeek, GoldenDay}),
          FrameOf(GloClockLog(719)), FrameOf(GloEphemeris(51)), FrameOf(RawGloEphemeris(52)),
          // The same frame of one satellite twice is one record; the older log id is read alike.
          FrameOf(SbasFrame(129, 1562, 515220000)), FrameOf(SbasFrame(129, 1562, 515220000)),
          // SBAS12 as the definitions lay it out: 58 bytes.
          FrameOf(SbasFrame(137, 1562, 515220000), 287), FrameOf(SbasUtc().Length(58)),
          FrameOf(SbasEphemeris(129, 515200)), FrameOf(GalEphemeris(11, true, true)), FrameOf(QzssRawEphemeris(193)),
          FrameOf(QzssEphemeris(194, 324000.0)), FrameOf(QzssIonoUtc(7)), FrameOf(BdsEphemeris(11))})
        source.insert(source.end(), frame.begin(), frame.end());
    const Bytes range = RangeSource({{GoldenDay, {Obs(0, 5, 0, 22000000.0, -115000000.0, 1.0f, 45.0f, 1.0f)}}});
    source.insert(source.end(), range.begin(), range.end());
    return source;
}

// A source of an ephemeris and a position log (no range log, so no observation epoch) in every
// version: no observation file, a file of its name left as it was, nothing compressed with
// -hc, the navigation files as ever; the console names the files written and says in one line
// what was not, and the run succeeds.
TEST_F(RinexConversion, ASourceWithoutObservationsMakesNoObservationFile) {
    const std::string source = Work + "/positions.gps";
    WriteBytes(source,
               Cat(FrameOf(test::GpsEphemeris(5, 324000.0)), LongFrame(42, BestPosBody(), FrameTime{1761, 317611000})));
    const std::string observation = Work + "/positions.13O", compressed = Work + "/positions.13D";
    const std::string previous = "previous observations\r\n";
    for (const std::string version : VersionSwitches) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(version + (existing ? ", over an observation file" : ", with -hc"));
            for (const auto &entry : fs::directory_iterator(Work))
                if (entry.path() != source) fs::remove_all(entry.path());
            if (existing) std::ofstream(observation, std::ios::binary) << previous;
            std::vector<std::string> args{source, "-batch", version, "-s"};
            if (!existing) args.push_back("-hc");
            const test::ProgramRun run = Run(args);
            EXPECT_EQ(run.Status, 0) << run;
            EXPECT_EQ(run.Err, "");
            EXPECT_TRUE(run.Leftovers.empty());
            EXPECT_EQ(Strays(Work, source), std::vector<std::string>{});
            if (existing)
                EXPECT_EQ(ReadFileText(observation), previous);
            else
                EXPECT_FALSE(fs::exists(observation));
            EXPECT_FALSE(fs::exists(compressed));

            std::string listed;
            for (const char letter : LettersOf(version, false).substr(1)) {
                const std::string path = Work + "/positions.13" + letter;
                ASSERT_TRUE(fs::exists(path)) << letter;
                ExpectSound(path);
                listed += fs::path(path).filename().string() + " \n";
            }
            EXPECT_EQ(test::CheckRinexNavFile(ReadFileText(Work + "/positions.13N")).Records, 1);
            const std::string line =
                std::string("positions.13O") + (existing ? "" : " and positions.13D") + NoObservationsText;
            EXPECT_EQ(run.Out.rfind("\n\nThe output files are created in the following path:\n" + Work + "/\n" +
                                        listed + line + "\n\nConversion Summary",
                                    0),
                      0u)
                << run.Out;
            EXPECT_EQ(SummaryCount(run.Out, "Rinex writed"), 1);
        }
    }
}

// Each log feeds the writers of its row for the version; RinexWritten grows by the records
// each wrote (not one per log); logs of another version's writers are dropped.
TEST_F(RinexConversion, EveryLogReachesTheWritersOfItsVersion) {
    const std::string source = Work + "/every.gps";
    WriteBytes(source, EveryLogKind());
    struct Case {
        const char *Version;
        std::map<char, int> Records;  // by the file's last letter
    };
    const Case cases[] = {
        {"-r2.1", {{'O', 1}, {'N', 2}, {'G', 2}, {'B', 2}}},
        {"-r3.01", {{'O', 1}, {'N', 2}, {'G', 2}, {'L', 2}, {'B', 2}}},
        {"-r3.02", {{'O', 1}, {'N', 2}, {'G', 2}, {'L', 2}, {'C', 1}, {'J', 2}, {'H', 1}, {'B', 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Version);
        const Converted run = ConvertWith(source, {c.Version, "-bsbas", "-s"});
        std::map<char, int> records;
        int total = 0;
        for (const auto &[letter, path] : run.Files) {
            ExpectSound(path);
            records[letter] = letter == 'O' ? static_cast<int>(EpochCount(path))
                                            : test::CheckRinexNavFile(ReadFileText(path)).Records;
            total += records[letter];
        }
        EXPECT_EQ(records, c.Records);
        EXPECT_EQ(SummaryCount(run.Run.Out, "Rinex writed"), total);
        EXPECT_EQ(SummaryCount(run.Run.Out, "Unknown logs"), 0);

        // The ionosphere/UTC logs: GPS's into the GPS file (and its leap seconds into the
        // others), QZSS's into the QZSS file alone; SBAS time into the SBAS file; the receiver
        // version into the broadcast file.
        const std::string gps = ReadFileText(run.Of('N'));
        const bool rinex2 = std::string(c.Version) == "-r2.1";
        EXPECT_NE(gps.find(rinex2 ? "ION ALPHA" : "GPSA"), std::string::npos);
        EXPECT_EQ(gps.find("QZSA"), std::string::npos);
        for (const char letter : std::string("OGLC")) {
            if (run.Of(letter).empty()) continue;
            EXPECT_NE(ReadFileText(run.Of(letter)).find("LEAP SECONDS"), std::string::npos) << letter;
        }
        if (std::string(c.Version) == "-r3.02") {
            EXPECT_NE(ReadFileText(run.Of('J')).find("QZSA"), std::string::npos);
            EXPECT_NE(ReadFileText(run.Of('H')).find("SBUT"), std::string::npos);
        }
        EXPECT_NE(ReadFileText(run.Of('B')).find("QRL QX2B"), std::string::npos);
    }
    // Without -bsbas the SBAS frames go nowhere and no broadcast file is made.
    const Converted plain = ConvertWith(source, {"-r2.1", "-s"});
    EXPECT_TRUE(plain.Of('B').empty());
    EXPECT_EQ(SummaryCount(plain.Run.Out, "Rinex writed"), 5);
}

// "-eo" adds its eras of 1024 weeks to the broadcast week of raw GPS ephemerides in RINEX 2.10;
// other versions leave it alone.
TEST_F(RinexConversion, WeekRolloverCountMovesRawEphemeridesOfRinex210) {
    const std::string source = Work + "/rollover.gps";
    WriteBytes(source, FrameOf(test::RawGpsEphemeris(11)));
    // The GPS week on the sixth line of the record (its third field).
    const auto week = [](const Converted &run) {
        const std::string text = ReadFileText(run.Of('N'));
        std::size_t line = text.find('\n', text.find("END OF HEADER")) + 1;
        for (int k = 0; k < 5; ++k) line = text.find('\n', line) + 1;
        const std::size_t indent = text.substr(5, 4) == "2.10" ? 3 : 4;
        std::string field = text.substr(line + indent + 2 * 19, 19);
        std::replace(field.begin(), field.end(), 'D', 'E');
        return std::stod(field);
    };
    EXPECT_EQ(week(ConvertWith(source, {"-r2.1"})), 1562.0);
    EXPECT_EQ(week(ConvertWith(source, {"-r2.1", "-eo", "1"})), 1562.0 + 1024.0);
    EXPECT_EQ(week(ConvertWith(source, {"-r3.02", "-eo", "1"})), 1562.0);
}

// ------------------------------------------------------------------ header items outside ASCII

// Header items of the settings outside ASCII, as a hand edit or an older version left them
// (UTF-8, and one Latin-1 byte in the comments).
void WriteSettingsOutsideAscii(const std::string &configFolder) {
    std::ofstream(configFolder + "/CurrentUser.settings", std::ios::binary)
        << "[SOFTWARE\\Quarlen Inc.\\Fennick 4]\n"
           "[SOFTWARE\\Quarlen Inc.\\Fennick 4\\RinexInfo]\n"
           "\"CompanyName\" = string \"Soci\xC3\xA9t\xC3\xA9 Gr\xC3\xB6\xC3\x9F"
           "e \xC3\xA6\xC3\xB8\xC3\xA5 Co Ltd\"\n"
           "[SOFTWARE\\Quarlen Inc.\\Fennick 4\\RinexInfo\\NavInfo]\n"
           "\"NavComments\" = string \"Navigation \xE2\x80\x94 \xC3\xB1\"\n"
           "[SOFTWARE\\Quarlen Inc.\\Fennick 4\\RinexInfo\\ObsInfo]\n"
           "\"MarkerName\" = string \"Pilier n\xC2\xBA 7 \xE2\x80\x94 \xC3\x89glise Saint-\xC3\x89tienne\"\n"
           "\"Observer\" = string \"J\xC3\xBCrgen M\xC3\xBCller-L\xC3\xBC"
           "denscheidt\"\n"
           "\"Agency\" = string \"Agence nationale de l'information g\xC3\xA9ographique\"\n"
           "\"RxNum\" = string \"\xC3\xA9"
           "1\"\n"
           "\"RxVer\" = string \"v\xE2\x82\xAC"
           "1.2\"\n"
           "\"AntNum\" = string \"\xE2\x84\x96"
           "12345\"\n"
           "\"AntType\" = string \"\xC3\x84NTENNE\"\n"
           "\"ObsComments\" = string \"Gr\xC3\xB6\xC3\x9F"
           "e\\r\\ncaf\\xE9 cr\xC3\xA8me\"\n";
}

// The RUN BY columns of a file's PGM / RUN BY / DATE line.
std::string RunBy(const std::string &text) {
    const std::size_t label = text.find("PGM / RUN BY / DATE");
    return label == std::string::npos || label < 60 ? std::string() : text.substr(label - 40, 20);
}

// Every file of every version, of a source with a receiver version log and of one without:
// printable ASCII throughout (the checkers refuse any other byte), each item one character
// per character and cut by characters in its columns.
TEST_F(RinexConversion, HeaderItemsOutsideAsciiAreWrittenInAscii) {
    using test::HeaderText;
    WriteSettingsOutsideAscii(Root + "/config");
    const Bytes withoutVersionLog =
        Cat(RangeSource({{GoldenDay, {Obs(0, 5, 0, 22000000.0, -115000000.0, 1.0f, 45.0f, 1.0f)}}}),
            FrameOf(test::SbasFrame(129, 1562, 515220000)));
    const std::string obsComments = HeaderText("Gr??e", "COMMENT") + HeaderText("caf? cr?me", "COMMENT");
    for (const bool versionLog : {true, false}) {
        const std::string source = Work + (versionLog ? "/every.gps" : "/ranges.gps");
        WriteBytes(source, versionLog ? EveryLogKind() : withoutVersionLog);
        for (const std::string version : VersionSwitches) {
            SCOPED_TRACE(fs::path(source).filename().string() + " " + version);
            const Converted run = ConvertWith(source, {version, "-bsbas"});
            ASSERT_EQ(run.Files.size(), LettersOf(version, true).size());
            for (const auto &[letter, path] : run.Files) {
                SCOPED_TRACE(path);
                ExpectSound(path);
                const std::string text = ReadFileText(path);
                EXPECT_EQ(RunBy(text), letter == 'B' ? "Agence nationale de " : "Soci?t? Gr??e ??? Co");
                if (letter == 'O' || letter == 'B')
                    EXPECT_NE(text.find(obsComments), std::string::npos);
                else
                    EXPECT_NE(text.find(HeaderText("Navigation ? ?", "COMMENT")), std::string::npos);
            }
            const std::string observation = ReadFileText(run.Of('O'));
            for (const std::string &line :
                 {HeaderText("Pilier n? 7 ? ?glise Saint-?tienne", "MARKER NAME"),
                  HeaderText("J?rgen M?ller-L?densAgence nationale de l'information g?ogra", "OBSERVER / AGENCY"),
                  HeaderText("?12345              ?NTENNE", "ANT # / TYPE")})
                EXPECT_NE(observation.find(line), std::string::npos) << line;
            const std::string broadcast = ReadFileText(run.Of('B'));
            if (!versionLog) {
                EXPECT_NE(observation.find(
                              HeaderText("?1                  Quarlen Vantrel     v?1.2", "REC # / TYPE / VERS")),
                          std::string::npos);
                EXPECT_NE(
                    broadcast.find(HeaderText("    ?1              Quarlen Vantrel     v?1.2", "REC INDEX/TYPE/VERS")),
                    std::string::npos);
            } else {
                EXPECT_NE(
                    broadcast.find(HeaderText("    ?1              QRL QX2B            3.907", "REC INDEX/TYPE/VERS")),
                    std::string::npos);
            }
            // The frame records' receiver index.
            EXPECT_NE(broadcast.find(" ?1   SBA\r\n"), std::string::npos);
        }
    }
}

// The files of a real capture under those settings read in an independent solver (Debian's
// rtklib), which gives positions from them in every version.
TEST_F(RinexConversion, FilesOfHeaderItemsOutsideAsciiReadInAnIndependentSolver) {
    const std::string fixtures = test::FixturesFolder();
    if (fixtures.empty()) GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    if (!fs::exists("/usr/bin/rnx2rtkp")) GTEST_SKIP() << "rnx2rtkp is not installed (Debian package rtklib)";
    const fs::path source = fs::path(fixtures) / "t1_rcvr1_range.gps";
    if (!fs::exists(source)) GTEST_SKIP() << source << " is missing";
    WriteSettingsOutsideAscii(Root + "/config");
    const std::string options = Work + "/single.conf";
    std::ofstream(options) << "pos1-posmode=single\npos1-navsys=5\npos1-ionoopt=dual-freq\nout-solformat=xyz\n";
    for (const std::string version : VersionSwitches) {
        SCOPED_TRACE(version);
        const Converted run = ConvertWith(source, {version});
        ASSERT_EQ(RunBy(ReadFileText(run.Of('O'))), "Soci?t? Gr??e ??? Co");
        const std::string solution = run.Folder + "/solution.pos";
        std::vector<std::string> args{"-k", options, "-o", solution, run.Of('O')};
        for (const char letter : std::string("NGL"))
            if (!run.Of(letter).empty() && test::CheckRinexNavFile(ReadFileText(run.Of(letter))).Records > 0)
                args.push_back(run.Of(letter));
        const test::ProgramRun solver = RunIn("/usr/bin/rnx2rtkp", args);
        ASSERT_EQ(solver.Status, 0) << solver;
        std::size_t positions = 0;
        std::istringstream lines(ReadFileText(solution));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '%') ++positions;
        EXPECT_GT(positions, 30u);
    }
}

// ------------------------------------------------------------------ the files of a run

// The files of a folder and what they hold (a pipe or a folder by its kind), but the source.
std::map<std::string, std::string> FolderState(const std::string &folder, const std::string &source) {
    std::map<std::string, std::string> state;
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.path() == source) continue;
        const std::string name = entry.path().filename().string();
        state[name] = entry.is_fifo() ? "<pipe>" : entry.is_directory() ? "<folder>" : ReadFileText(entry.path());
    }
    return state;
}

// Waits for a program to end by itself; one still running a minute later is killed and
// reported, so that a run which should have ended at once never hangs the test.
test::ProgramRun AwaitProgram(const test::StartedProgram &started) {
    EXPECT_TRUE(test::EndsWithin(started, 60)) << started.Program << " did not end";
    return test::FinishProgram(started);
}

// A 3.02 run with Hatanaka compression whose tool (a stand-in) waits to be let go: the run is
// held with every output written, on the disk and waiting to take its name. The source is
// "held.gps" in Work; its outputs are "held.15?", the compact file "held.15D".
class HeldRun : public RinexConversion {
protected:
    void SetUp() override {
        RinexConversion::SetUp();
        Source = Work + "/held.gps";
        Bytes bytes = FrameOf(test::GpsEphemeris(5, 345600.0, 46, 0, GoldenWeek));
        const Bytes range = RangeSource({{GoldenDay, {Obs(0, 5, 0, 22000000.0, -115000000.0, 1.0f, 45.0f, 1.0f)}}});
        bytes.insert(bytes.end(), range.begin(), range.end());
        WriteBytes(Source, bytes);
        const std::string tools = Root + "/tools";
        fs::create_directories(tools);
        test::SetHatanakaToolsFolder(Root + "/config", tools);
        // The programs' HOME is Root: the tool says there that it runs, and waits there to be
        // let go; then it compresses by copying.
        test::WriteFakeTool(tools, "rnx2crx",
                            "echo $$ > \"$HOME/tool-pid\"; touch \"$HOME/held\"; "
                            "while [ ! -e \"$HOME/go\" ]; do sleep 0.02; done; "
                            "cp \"$2\" \"${2%?}D\"");
    }
    std::string Output(char letter) const { return Work + "/held.15" + letter; }

    // Starts the run and returns once it is held; false, with the run ended, when it never got
    // there.
    bool StartHeld(test::StartedProgram &started) {
        fs::remove(Root + "/held");
        started = Start({Source, "-batch", "-r3.02", "-hc"});
        for (int i = 0; i < 3000 && started.Pid > 0; ++i) {
            if (fs::exists(Root + "/held")) return true;
            ::usleep(10000);
        }
        test::InterruptProgram(started, SIGKILL);
        started.Pid = -1;
        return false;
    }
    void LetGo() const { std::ofstream(Root + "/go") << "go"; }

    std::string Source;
};

// A run ended by a signal leaves every output as it was before the run: old files with their
// content, no file under a name that had none (the compact file's included), and nothing of
// its own beside them. The signal comes while every output of the run is written and waits to
// be put in place.
TEST_F(HeldRun, AnInterruptedRunLeavesThePreviousFiles) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signo);
        // Four of the outputs exist, the compact file too; the others do not.
        for (const auto &entry : fs::directory_iterator(Work))
            if (entry.path() != Source) fs::remove_all(entry.path());
        for (const char letter : std::string("ONCJD")) std::ofstream(Output(letter)) << "old " << letter << "\r\n";
        const std::map<std::string, std::string> before = FolderState(Work, Source);
        test::StartedProgram started;
        EXPECT_TRUE(StartHeld(started)) << "the compression tool never ran";
        const test::ProgramRun run = test::InterruptProgram(started, signo);
        EXPECT_EQ(run.Status, 128 + signo) << run;
        EXPECT_EQ(FolderState(Work, Source), before);
        EXPECT_TRUE(run.Leftovers.empty());
    }
}

// A run killed outright (SIGKILL: no handler runs) leaves no file under a name that had none
// and every old output as it was; the next run on the same outputs removes what it left
// beside them (its staged outputs, bodies and the compression's folder) and converts.
TEST_F(HeldRun, WhatAKilledRunLeftGoesWithTheNextRun) {
    for (const char letter : std::string("ONC")) std::ofstream(Output(letter)) << "old " << letter << "\r\n";
    const std::map<std::string, std::string> before = FolderState(Work, Source);
    test::StartedProgram started;
    ASSERT_TRUE(StartHeld(started)) << "the compression tool never ran";
    test::InterruptProgram(started, SIGKILL);
    // Its tool, left running without it, goes too.
    const pid_t tool = static_cast<pid_t>(std::stol(ReadFileText(Root + "/tool-pid")));
    ::kill(tool, SIGKILL);
    for (int i = 0; i < 1000 && ::kill(tool, 0) == 0; ++i) ::usleep(10000);
    std::map<std::string, std::string> visible = FolderState(Work, Source);
    std::erase_if(visible, [](const auto &entry) { return entry.first.front() == '.'; });
    EXPECT_EQ(visible, before);
    EXPECT_NE(FolderState(Work, Source).size(), before.size()) << "the killed run left nothing to remove";

    LetGo();
    const test::ProgramRun next = Run({Source, "-batch", "-r3.02", "-hc"});
    EXPECT_EQ(next.Status, 0) << next;
    std::set<std::string> names;
    for (const auto &[name, text] : FolderState(Work, Source)) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"held.15C", "held.15D", "held.15G", "held.15H", "held.15J", "held.15L",
                                            "held.15N", "held.15O"}));
}

// A second run on the outputs of a run under way ends at once, names the file it could not
// have and changes nothing; the first run goes on undisturbed and puts every output in place,
// the compact file with them.
TEST_F(HeldRun, ASecondRunOnTheSameOutputsIsRefused) {
    for (const char letter : std::string("ONLCJH")) std::ofstream(Output(letter)) << "old " << letter << "\r\n";
    const std::map<std::string, std::string> before = FolderState(Work, Source);
    test::StartedProgram first;
    ASSERT_TRUE(StartHeld(first)) << "the compression tool never ran";

    const test::ProgramRun second = AwaitProgram(Start({Source, "-batch", "-r3.02", "-s"}));
    EXPECT_EQ(second.Status, 3) << second;
    EXPECT_EQ(second.Out, "\n\n");
    EXPECT_EQ(second.Err, "Error opening " + Output('O') + "\nThe file is being written by another run\n");
    EXPECT_TRUE(second.Leftovers.empty());
    // Beside the first run's own files, under way, every output as it was.
    std::map<std::string, std::string> during = FolderState(Work, Source);
    std::erase_if(during, [](const auto &entry) { return entry.first.front() == '.'; });
    EXPECT_EQ(during, before);

    LetGo();
    const test::ProgramRun run = AwaitProgram(first);
    EXPECT_EQ(run.Status, 0) << run;
    const std::map<std::string, std::string> after = FolderState(Work, Source);
    std::set<std::string> names;
    for (const auto &[name, text] : after) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"held.15C", "held.15D", "held.15G", "held.15H", "held.15J", "held.15L",
                                            "held.15N", "held.15O"}));
    for (const char letter : std::string("ONGLCJH")) ExpectSound(Output(letter));
    EXPECT_EQ(ReadFileText(Output('D')), ReadFileText(Output('O')));
}

// A start refused because one output cannot be opened (here a folder) leaves every output as
// it was, whichever output it is: those opened before it are not emptied, and no file is left
// under a name that had none.
TEST_F(RinexConversion, AStartRefusedLeavesEveryOutputAsItWas) {
    const std::string source = Work + "/refused.gps";
    WriteBytes(source, RangeSource({{GoldenDay, {Obs(0, 5, 0, 22000000.0, -115000000.0, 1.0f, 45.0f, 1.0f)}}}));
    struct Case {
        char Folder;
        std::vector<std::string> Switches;
    };
    for (const Case &c : {Case{'N', {"-r3.02"}}, Case{'H', {"-r3.02"}}, Case{'B', {"-r2.1", "-bsbas"}}}) {
        SCOPED_TRACE(c.Folder);
        for (const auto &entry : fs::directory_iterator(Work))
            if (entry.path() != source) fs::remove_all(entry.path());
        const std::string folder = Work + "/refused.15" + c.Folder;
        fs::create_directories(folder);
        // The observation file and half the others exist.
        std::ofstream(Work + "/refused.15O") << "old observations\r\n";
        std::ofstream(Work + "/refused.15G") << "old GLONASS\r\n";
        std::ofstream(Work + "/refused.15C") << "old BeiDou\r\n";
        const std::map<std::string, std::string> before = FolderState(Work, source);
        std::vector<std::string> args{source, "-batch"};
        args.insert(args.end(), c.Switches.begin(), c.Switches.end());
        const test::ProgramRun run = Run(args);
        EXPECT_EQ(run.Status, 3) << run;
        EXPECT_EQ(run.Err, "Error opening " + folder + "\n" + folder + " is a folder, not a regular file\n");
        EXPECT_EQ(FolderState(Work, source), before);
        EXPECT_TRUE(run.Leftovers.empty());
    }
}

// Runs of one source started together: each either converts or is refused at once with the
// file it could not have; whatever their order, the outputs come out as one run makes them,
// never doubled or mixed, and nothing else is left. Without outputs at the first round, over
// the previous round's outputs after it.
TEST_F(RinexConversion, RunsStartedTogetherNeverMixTheirOutputs) {
    const std::string source = Work + "/together.gps";
    Bytes bytes = FrameOf(test::GpsEphemeris(5, 345600.0, 46, 0, GoldenWeek));
    const Bytes range = ManyEpochs(1500);
    bytes.insert(bytes.end(), range.begin(), range.end());
    WriteBytes(source, bytes);
    for (const char *output : {"-r3.02", "-b"}) {
        SCOPED_TRACE(output);
        ASSERT_EQ(Run({source, "-batch", output}).Status, 0);
        const std::map<std::string, std::string> once = FolderState(Work, source);
        std::vector<std::string> refusals;
        for (const auto &[name, content] : once)
            refusals.push_back("Error opening " + Work + "/" + name + "\nThe file is being written by another run\n");
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            if (round == 0)
                for (const auto &[name, content] : once) fs::remove(Work + "/" + name);
            std::vector<test::StartedProgram> started;
            for (int i = 0; i < 3; ++i) started.push_back(Start({source, "-batch", output}));
            for (const test::StartedProgram &program : started) {
                const test::ProgramRun run = AwaitProgram(program);
                if (run.Status != 0) {
                    EXPECT_EQ(run.Status, 3) << run;
                    EXPECT_NE(std::find(refusals.begin(), refusals.end(), run.Err), refusals.end()) << run.Err;
                }
                EXPECT_TRUE(run.Leftovers.empty());
            }
            const std::map<std::string, std::string> after = FolderState(Work, source);
            EXPECT_EQ(after.size(), once.size());
            for (const auto &[name, content] : after) {
                const auto expected = once.find(name);
                EXPECT_TRUE(expected != once.end() && expected->second == content)
                    << name << " is not what one run makes";
            }
        }
        for (const auto &[name, content] : once) fs::remove(Work + "/" + name);
    }
}

// ------------------------------------------------------------------ the RINEX 2.10 restart

// A record of the restart sources: ranges that grow with the epoch, L2 a little longer.
TestObservation RestartRecord(int system, int prn, int signal, int epoch, bool grouped) {
    const double range = 20000000.0 + prn * 123456.789 + epoch * 100.5 + (signal != 0 ? 3.25 : 0.0);
    TestObservation o = Obs(system, prn, signal, range, -range / (signal != 0 ? 0.24421021 : 0.19029367),
                            -1234.5f + static_cast<float>(prn) * (signal != 0 ? 78.0f : 100.25f),
                            signal != 0 ? 40.0f : 46.0f, 60.0f + static_cast<float>(epoch));
    if (grouped) o.ExtraStatus = 1u << 20;  // grouped with the next record
    return o;
}

// Four epochs of G05 and R03 with L2 from `firstL2Epoch` on and S22 on L1 alone; between them
// navigation logs and SBAS frames, before and after the first L2, and stray bytes.
Bytes RestartSource(int firstL2Epoch) {
    using namespace test;
    Bytes source = ToBytes("stray");
    const auto add = [&source](const Bytes &bytes) { source.insert(source.end(), bytes.begin(), bytes.end()); };
    add(FrameOf(VersionLog(1, "QX2B", "3.907")));
    add(LongFrame(42, BestPosBody(), FrameTime{GoldenWeek, GoldenDay}));
    for (int epoch = 0; epoch < 4; ++epoch) {
        const std::uint32_t ms = GoldenDay + static_cast<std::uint32_t>(epoch) * 1000;
        const bool l2 = epoch >= firstL2Epoch;
        std::vector<TestObservation> records;
        for (const auto &[system, prn, l2Signal] : {std::tuple{0, 5, 9}, std::tuple{1, 40, 1}}) {
            records.push_back(RestartRecord(system, prn, 0, epoch, l2));
            if (l2) records.push_back(RestartRecord(system, prn, l2Signal, epoch, true));
        }
        records.push_back(RestartRecord(2, 122, 0, epoch, false));
        add(RangeSource({{ms, records}}));
        add(FrameOf(SbasFrame(129, GoldenWeek, ms)));
        if (epoch == 0) add(FrameOf(GpsEphemeris(5, 345600.0, 46, 0, GoldenWeek)));
        if (epoch == 1) {
            add(FrameOf(RawGpsEphemeris(11)));
            add(FrameOf(GloEphemeris(51)));
        }
        if (epoch == 2) add(FrameOf(RawGloEphemeris(52)));
        add(ToBytes("\x01\x02"));
    }
    return source;
}

// L2 first seen in the third epoch starts the run over: every output, the counters and the
// unknown bytes end as a single pass with eight types would, byte for byte what the same
// source with L2 from its first epoch gives but for the L2 values the data lack. Golden files
// made by this test with MELVANE_UPDATE_GOLDEN=1, then read against the sources above.
TEST_F(RinexConversion, RestartedRunEndsAsASinglePass) {
    struct Variant {
        const char *Name;
        int FirstL2Epoch;
        Converted Run;
    };
    std::vector<Variant> variants{{"l2_from_first_epoch", 0, {}}, {"l2_first_seen_mid_run", 2, {}}};
    for (Variant &v : variants) {
        const std::string source = Work + "/" + v.Name + ".gps";
        WriteBytes(source, RestartSource(v.FirstL2Epoch));
        v.Run = ConvertWith(source, {"-r2.1", "-bsbas", "-s"});
        for (const auto &[letter, path] : v.Run.Files) ExpectSound(path);
        EXPECT_TRUE(test::MatchesGolden(ReadFileText(v.Run.Of('O')), std::string("restart_") + v.Name + ".10o"));
    }
    const Converted &single = variants[0].Run, &restarted = variants[1].Run;

    // The counters of one pass: 14 logs read (the version and position logs, 4 range logs,
    // 4 SBAS frames, 4 navigation logs), 13 bytes that belong to no frame, 12 records written
    // (4 epochs, 2 GPS and 2 GLONASS records, 4 SBAS frames).
    const std::string summary = restarted.Run.Out.substr(restarted.Run.Out.find("Conversion Summary"));
    EXPECT_EQ(summary, single.Run.Out.substr(single.Run.Out.find("Conversion Summary")));
    EXPECT_EQ(SummaryCount(summary, "Binary readed"), 2 + 4 * 2 + 4);
    EXPECT_EQ(SummaryCount(summary, "Unknown Bytes"), 5 + 4 * 2);
    EXPECT_EQ(SummaryCount(summary, "Rinex writed"), 4 + 2 + 2 + 4);

    // Navigation and broadcast files: each record once.
    for (const auto &[letter, golden] :
         {std::pair{'N', "restart_navigation_records_once.10n"}, std::pair{'G', "restart_navigation_records_once.10g"},
          std::pair{'B', "restart_sbas_frames_once.10b"}}) {
        EXPECT_EQ(ReadFileText(restarted.Of(letter)), ReadFileText(single.Of(letter))) << letter;
        EXPECT_TRUE(test::MatchesGolden(ReadFileText(restarted.Of(letter)), golden));
    }

    // The observation files: eight types from the first epoch in both; the same header, epochs,
    // satellites and L1 values; L2 values only where the source has them.
    const test::Rinex2File a = test::ReadRinex2Obs(ReadFileText(single.Of('O')));
    const test::Rinex2File b = test::ReadRinex2Obs(ReadFileText(restarted.Of('O')));
    EXPECT_EQ(b.HeaderLines, a.HeaderLines);
    ASSERT_EQ(b.Types.size(), 8u);
    ASSERT_EQ(b.Epochs.size(), 4u);
    ASSERT_EQ(a.Epochs.size(), 4u);
    for (std::size_t e = 0; e < 4; ++e) {
        EXPECT_EQ(b.Epochs[e].Time, a.Epochs[e].Time);
        ASSERT_EQ(b.Epochs[e].Satellites.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            const test::Rinex2Satellite &x = a.Epochs[e].Satellites[k], &y = b.Epochs[e].Satellites[k];
            EXPECT_EQ(y.Id, x.Id);
            for (std::size_t t = 0; t < 8; ++t) {
                const bool l2Lacking = t >= 4 && (e < 2 || y.Id[0] == 'S');
                if (l2Lacking) {
                    EXPECT_FALSE(y.Observations[t].Value) << e << " " << y.Id << " " << b.Types[t];
                } else {
                    EXPECT_EQ(y.Observations[t].Value, x.Observations[t].Value)
                        << e << " " << y.Id << " " << b.Types[t];
                }
            }
        }
    }
}

// Existing files are replaced by a restarted run with exactly what a run without them makes:
// the restart rewinds the run's own files only.
TEST_F(RinexConversion, ARestartedRunReplacesThePreviousFilesWhole) {
    const std::string source = Work + "/restart.gps";
    WriteBytes(source, RestartSource(2));
    ASSERT_EQ(Run({source, "-batch", "-r2.1", "-bsbas"}).Status, 0);
    std::map<char, std::string> fresh;
    for (const auto &[letter, path] : OutputsIn(Work)) fresh[letter] = ReadFileText(path);
    ASSERT_EQ(fresh.size(), 4u);
    for (const auto &[letter, path] : OutputsIn(Work)) std::ofstream(path, std::ios::binary) << "old content\r\n";
    const test::ProgramRun run = Run({source, "-batch", "-r2.1", "-bsbas"});
    ASSERT_EQ(run.Status, 0) << run;
    for (const auto &[letter, path] : OutputsIn(Work)) EXPECT_EQ(ReadFileText(path), fresh[letter]) << letter;
    EXPECT_EQ(Strays(Work, source), std::vector<std::string>{});
}

}  // namespace
}  // namespace melvane
