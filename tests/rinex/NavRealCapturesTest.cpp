// The real captures' ephemeris logs, decoded by the binary reader with the project's
// definitions, fed to the navigation writers as the dispatcher feeds them: every file passes
// the structural check, its records hold the decoded logs' own values, agree with the peer's
// navigation files to the printed precision, and give single-point positions (rnx2rtkp of
// Debian's rtklib, when installed) near the receiver's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/CRC32.h"
#include "rinex/GnssTime.h"
#include "rinex/HeaderFeeds.h"
#include "rinex/MessageBody.h"
#include "rinex/Rinex3ephem.h"
#include "rinex/Rinex3galephem.h"
#include "rinex/Rinex3gloephem.h"
#include "rinex/Rinex3hsbas.h"
#include "rinex/Rinex3qzssephem.h"
#include "rinex/Rinexbroadsbas.h"
#include "rinex/Rinexephem.h"
#include "rinex/Rinexgloephem.h"
#include "tests/rinex/NavTestSupport.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"
#include "tests/support/RinexNavCheck.h"

// The process environment, handed unchanged to the solver that RunProgram spawns.
extern char **environ;

namespace melvane {
namespace {

namespace fs = std::filesystem;
using Messages = std::vector<std::unique_ptr<IOMessage>>;

// The peer's files live in a "peer" folder beside the fixtures folder, which is found as the
// sibling of MELVANE_FIXTURES_DIR.
const fs::path PeerFolder = fs::path(MELVANE_FIXTURES_DIR).parent_path() / "peer";

// The logs the navigation writers read, and the receiver's position logs.
bool Wanted(std::uint16_t id) {
    // Every id that WriteNavigation dispatches, plus 42 and 241, which only ReceiverPositions
    // reads. The lookup is a linear search over these 18 entries.
    static const std::uint16_t ids[] = {7,   8,   37,  41,  42,   241,  287,  719,  723,
                                        792, 973, 979, 997, 1122, 1331, 1336, 1347, 1696};
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

// Every CRC-valid long-header log frame of a capture, decoded, in file order.
Messages DecodeCapture(const fs::path &path) {
    const auto bytes = test::ReadFileBytes(path);
    Messages messages;
    BinarytoIOMessageClass reader;
    // A frame has at least its 28-byte header, so scanning stops once fewer than 28 bytes remain.
    for (std::size_t i = 0; i + 28 <= bytes.size();) {
        // Each frame needs the three sync bytes and a header length of 28 at byte 3. On any
        // mismatch the scan slides one byte and tries again, which lets it resynchronise after
        // garbage.
        if (bytes[i] != 0xAA || bytes[i + 1] != 0x44 || bytes[i + 2] != 0x12 || bytes[i + 3] != 28) {
            ++i;
            continue;
        }
        // The frame is the header, the body length (little-endian at bytes 8–9) and a 4-byte CRC.
        // A body of 140 bytes gives 28 + 140 + 4 = 172.
        const std::size_t total = 28 + static_cast<std::size_t>(bytes[i + 8] | bytes[i + 9] << 8) + 4;
        // A frame cut off by the end of the file, or one whose block CRC over all its bytes (the
        // trailing CRC included) is not zero, is treated as a false sync. The scan then moves on
        // by one byte, not by the frame.
        if (i + total > bytes.size() || CRC32::CalculateBlockCRC32(total, 0, &bytes[i]) != 0) {
            ++i;
            continue;
        }
        // The message id is little-endian at bytes 4–5.
        const auto id = static_cast<std::uint16_t>(bytes[i + 4] | bytes[i + 5] << 8);
        // Frames with the top bit of byte 6 set are passed over, even when their id is wanted.
        if (Wanted(id) && (bytes[i + 6] & 0x80) == 0) {
            auto message = MakeClearedMessage();
            // The reader is reset before each frame, so each conversion starts from the same state
            // whatever came before.
            reader.Reset();
            // Frames that fail to convert are dropped without a record.
            if (reader.Convert(&bytes[i], total, message.get()) == ResultSuccess)
                messages.push_back(std::move(message));
        }
        // Once a frame is CRC-valid, all of it is skipped, whether or not it was kept.
        i += total;
    }
    return messages;
}

// The navigation files of one conversion, each header followed by its body.
struct NavOutputs {
    // Each text is the header file followed by the body file. It is empty for any system whose
    // writer this version never drove.
    std::map<std::string, std::string> Files;  // "G", "R", "E", "C", "J", "S", "B"
    // Records per system as returned by the Add calls (and by Finish in 2.10). A key appears only
    // once a call for that system has run, so readers must treat a missing key as zero.
    std::map<std::string, int> Written;
};

// Each system gets its own NavFiles pair, and each writer is bound to one pair. Messages are
// dispatched in capture order, and headers are written only after every message has been fed and
// every Set call has run. The output assembles each pair as header then body.
NavOutputs WriteNavigation(const Messages &messages, int version) {
    std::map<std::string, std::unique_ptr<test::NavFiles>> files;
    // Each NavFiles makes its own temporary folder, which is removed when the map goes out of
    // scope at return.
    for (const char *s : {"G", "R", "E", "C", "J", "S", "B"}) files[s] = std::make_unique<test::NavFiles>(version);
    NavOutputs out;
    auto &written = out.Written;
    // Initialise gives the writer the header file, the body file and the fixed-date environment of
    // one system letter.
    const auto bind = [&](auto &writer, const char *s) {
        writer.Initialise(files[s]->Final, files[s]->Body, files[s]->Env);
    };
    // The broadcast writer is driven and given a header in every version.
    RinexBSBASBroad broadcast;
    bind(broadcast, "B");
    // RINEX 2.10 drives only the GPS, GLONASS and broadcast writers, so the E, C, J and S files
    // stay empty.
    if (version == RinexVersion210) {
        RinexEphem gps;
        RinexGloEphem glo;
        bind(gps, "G");
        bind(glo, "R");
        for (const auto &m : messages) {
            switch (MessageId(*m)) {
            case 7: written["G"] += gps.AddEphemeris(*m); break;
            case 8:
                // One log of id 8 feeds both the GPS ionosphere/UTC values and the GLONASS leap
                // seconds.
                gps.SetIonoUtc(*m);
                glo.SetLeapSeconds(*m);
                break;
            case 41: written["G"] += gps.AddRawEphemeris(*m); break;
            case 719: glo.SetTimeCorrection(*m); break;
            case 723: written["R"] += glo.AddEphemeris(*m); break;
            case 792: written["R"] += glo.AddRawEphemeris(*m); break;
            case 37: broadcast.SetReceiverVersion(*m); break;
            case 287:
            case 973: written["B"] += broadcast.AddFrame(*m); break;
            default: break;
            }
        }
        // Only the 2.10 GPS writer has a Finish step, and whatever it returns counts as written
        // GPS records.
        written["G"] += gps.Finish();
        gps.WriteHeader();
        glo.WriteHeader();
    } else {
        // Under 3.01 the BeiDou, QZSS and SBAS logs are ignored and those headers are never
        // written, so their files stay empty. Only 3.02 drives them.
        const bool three02 = version == RinexVersion302;
        Rinex3Ephem gps;
        Rinex3GloEphem glo;
        Rinex3GalEphem gal;
        Rinex3dot2BeidEphem bds;
        Rinex3QzssEphem qzss;
        Rinex3HSBAS sbas;
        bind(gps, "G");
        bind(glo, "R");
        bind(gal, "E");
        bind(bds, "C");
        bind(qzss, "J");
        bind(sbas, "S");
        for (const auto &m : messages) {
            switch (MessageId(*m)) {
            case 7: written["G"] += gps.AddEphemeris(*m); break;
            case 41: written["G"] += gps.AddRawEphemeris(*m); break;
            case 8:
                gps.SetIonoUtc(*m);
                gal.SetLeapSeconds(*m);
                glo.SetLeapSeconds(*m);
                if (three02) bds.SetIonoUtc(*m);
                break;
            case 719: glo.SetTimeCorrection(*m); break;
            case 723: written["R"] += glo.AddEphemeris(*m); break;
            case 792: written["R"] += glo.AddRawEphemeris(*m); break;
            case 1122: written["E"] += gal.AddEphemeris(*m); break;
            case 979:
                if (three02) sbas.SetTimeCorrection(*m);
                break;
            case 997:
                if (three02) written["S"] += sbas.AddEphemeris(*m);
                break;
            case 1331:
                if (three02) written["J"] += qzss.AddRawEphemeris(*m);
                break;
            case 1336:
                if (three02) written["J"] += qzss.AddEphemeris(*m);
                break;
            case 1347:
                if (three02) qzss.SetIonoUtc(*m);
                break;
            case 1696:
                if (three02) written["C"] += bds.AddEphemeris(*m);
                break;
            case 37: broadcast.SetReceiverVersion(*m); break;
            case 287:
            case 973: written["B"] += broadcast.AddFrame(*m); break;
            default: break;
            }
        }
        gps.WriteHeader();
        glo.WriteHeader();
        gal.WriteHeader();
        if (three02) {
            bds.WriteHeader();
            qzss.WriteHeader();
            sbas.WriteHeader();
        }
    }
    broadcast.WriteHeader();
    // Assembled flushes both files and concatenates header then body, as the final file of a run
    // looks.
    for (auto &[system, f] : files) out.Files[system] = f->Assembled();
    return out;
}

// One navigation record as printed: its satellite, epoch and fields (19 columns each).
struct PrintedRecord {
    // ' ' until ParseRecords sets it, either from the file's first-line system (2.10) or from
    // column 0 (3.0x).
    char System = ' ';
    int Number = 0;
    std::string Epoch;  // "yyyy mm dd hh mm ss"
    // The first line contributes three fields, because its first 19-column slot is taken by the
    // satellite and epoch, and every later line contributes four. An eight-line GPS record
    // therefore has 31 fields, and a four-line GLONASS or SBAS record has 15.
    std::vector<std::string> Fields;
};

// Fortran-style exponents are accepted: "1.5D-03" becomes 1.5e-03. std::stod throws on a field
// with no number in it.
double Number(const std::string &field) {
    std::string text = field;
    std::replace(text.begin(), text.end(), 'D', 'E');
    return std::stod(text);
}

// The records of a RINEX 2.10 or 3.0x navigation file (mixed files included).
std::vector<PrintedRecord> ParseRecords(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // CR/LF files parse the same as LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    std::size_t i = 0;
    while (i < lines.size() && lines[i].find("END OF HEADER") == std::string::npos) ++i;
    // The version is read from columns 5–8 of the first line, so "     3.02" gives "3.02".
    // Anything other than "2.10" is parsed with the 3.0x layout.
    const std::string version = lines.empty() ? "" : lines[0].substr(5, 4);
    const bool rinex2 = version == "2.10";
    char fileSystem = 'G';
    // A 2.10 file names its system only in its first line. Records default to GPS unless that line
    // mentions GLONASS.
    if (rinex2 && lines[0].find("GLONASS") != std::string::npos) fileSystem = 'R';
    std::vector<PrintedRecord> records;
    // ++i steps past the END OF HEADER line. If there is no such line, i is already past the end
    // and no records are read.
    for (++i; i < lines.size();) {
        const std::string &first = lines[i];
        PrintedRecord r;
        std::size_t indent = 0;
        if (rinex2) {
            r.System = fileSystem;
            // In 2.10 the satellite number is in columns 0–1 and the two-digit year in columns
            // 3–4.
            r.Number = std::stoi(first.substr(0, 2));
            const int year = std::stoi(first.substr(3, 2));
            // Two-digit years below 80 are taken as 20xx and the rest as 19xx, so 09 becomes 2009
            // and 95 becomes 1995. The next 15 characters are appended as printed.
            r.Epoch = std::to_string(year < 80 ? 2000 + year : 1900 + year) + first.substr(5, 15);
            indent = 3;
        } else {
            // In 3.0x, column 0 holds the system letter, columns 1–2 the number and columns 4–22
            // the epoch.
            r.System = first[0];
            r.Number = std::stoi(first.substr(1, 2));
            r.Epoch = first.substr(4, 19);
            indent = 4;
        }
        // GLONASS and SBAS records are four lines long, and all others eight.
        const std::size_t count = r.System == 'R' || r.System == 'S' ? 4 : 8;
        // i advances once per record line, so the next record starts right after this one. A
        // record cut off by the end of the file keeps only the lines present.
        for (std::size_t k = 0; k < count && i < lines.size(); ++k, ++i)
            for (std::size_t f = k == 0 ? 1 : 0; f < 4; ++f) {
                // A field's column is the indent plus 19 per slot. Starting the first line at slot
                // 1 skips the satellite and epoch, so a 3.0x first field starts at 4 + 19 = 23.
                const std::size_t at = indent + 19 * f;
                // A line that ends early yields blank fields, so every record keeps its full
                // count.
                r.Fields.push_back(at < lines[i].size() ? lines[i].substr(at, 19) : std::string(19, ' '));
                // A final field shorter than 19 columns is padded with spaces, so all fields
                // compare at one width.
                r.Fields.back().resize(19, ' ');
            }
        records.push_back(r);
    }
    return records;
}

// An empty string also counts as blank.
bool Blank(const std::string &field) { return field.find_first_not_of(' ') == std::string::npos; }

// Two printed values agree when they differ by at most one unit of their twelfth digit.
bool AgreePrinted(const std::string &a, const std::string &b) {
    // A blank field agrees only with another blank field.
    if (Blank(a) || Blank(b)) return Blank(a) && Blank(b);
    const double x = Number(a), y = Number(b);
    // The bound is relative to the larger magnitude: for values near 3.0 it is about 3.0e-11. The
    // factor slightly above 1 absorbs rounding in the text-to-double conversion.
    return std::fabs(x - y) <= 1.0000001e-12 * std::max(std::fabs(x), std::fabs(y)) * 10.0;
}

// A printed value holds the log's own value to its twelve digits.
bool Holds(const std::string &field, double value) {
    // A blank field never holds a value, so a field the writer left out fails.
    if (Blank(field)) return false;
    // The relative bound is 1e-11 of the log value: 5153.6 allows about 5.2e-8. The 1e-300 term
    // keeps the bound above zero.
    return std::fabs(Number(field) - value) <= 1e-11 * std::fabs(value) + 1e-300;
}

// Each printed field at[k] holds expected[k] (a zero prints as zero).
template <std::size_t N>
void ExpectHolds(const std::vector<std::string> &fields, const std::vector<std::size_t> &at,
                 const double (&expected)[N], const std::string &where) {
    // Each expected value must be paired with a field index.
    ASSERT_EQ(at.size(), N);
    for (std::size_t k = 0; k < N; ++k) {
        const std::string &field = fields.at(at[k]);
        // A zero is compared exactly, not within the relative bound.
        if (expected[k] == 0.0)
            EXPECT_EQ(Number(field), 0.0) << where << " field " << at[k];
        else
            EXPECT_TRUE(Holds(field, expected[k]))
                << where << " field " << at[k] << ": " << field << " vs " << expected[k];
    }
}

// For example "G5 2009 12 18 00 00 00". The number comes from stoi, so "G05" and "G 5" give the
// same key.
std::string Key(const PrintedRecord &r) { return std::string(1, r.System) + std::to_string(r.Number) + " " + r.Epoch; }

// Each test works on freshly decoded captures, with the GLONASS UTC offset of both writer classes
// set from that capture alone.
class NavRealCaptures : public testing::Test {
protected:
    void SetUp() override {
        // The whole suite skips when the captures folder cannot be found.
        if (test::FixturesFolder().empty()) GTEST_SKIP() << "real captures not found at " << MELVANE_FIXTURES_DIR;
        Definitions = test::DefinitionsFixture::Installed();
        // The GLONASS UTC offset is reset through class-level calls, so it is cleared here and in
        // TearDown. This keeps one test's capture from shaping the next.
        RinexGloEphem::ResetUtcOffset();
        Rinex3GloEphem::ResetUtcOffset();
    }
    void TearDown() override {
        RinexGloEphem::ResetUtcOffset();
        Rinex3GloEphem::ResetUtcOffset();
    }
    // Returns an empty list when the capture is absent. Each caller skips on that.
    Messages Capture(const std::string &name) {
        const fs::path path = fs::path(test::FixturesFolder()) / name;
        if (!fs::exists(path)) return {};
        Messages messages = DecodeCapture(path);
        // The time window sets the GLONASS UTC offset from the first time stamp.
        for (const auto &m : messages)
            if (m->Week != 0) {
                // Only the first message with a nonzero week sets the offset, with its
                // milliseconds truncated to whole seconds. This must happen before WriteNavigation
                // runs on the messages.
                RinexGloEphem::SetUtcOffsetByDate(m->Week, m->Milliseconds / 1000);
                Rinex3GloEphem::SetUtcOffsetByDate(m->Week, m->Milliseconds / 1000);
                break;
            }
        return messages;
    }
    // Kept alive for the whole test.
    std::unique_ptr<test::DefinitionsFixture> Definitions;
};

// Three captures are used. The positioning test expects all of them, each with three versions of
// peer observations.
const char *const Captures[] = {"rx_20091218_rangecmp.gps", "t1_rcvr1_range.gps", "t2_rcvr1_rangecmp.gps"};

TEST_F(NavRealCaptures, EveryFilePassesTheStructuralCheck) {
    for (const char *name : Captures) {
        const Messages messages = Capture(name);
        if (messages.empty()) continue;
        for (int version : {RinexVersion210, RinexVersion301, RinexVersion302}) {
            const NavOutputs out = WriteNavigation(messages, version);
            for (const auto &[system, text] : out.Files) {
                if (text.empty()) continue;  // a writer this version does not drive
                const test::NavCheckResult check = test::CheckRinexNavFile(text);
                EXPECT_TRUE(check.Ok()) << name << " version " << version << " system " << system << "\n"
                                        << check.Report();
                const auto written = out.Written.find(system);
                // The structural checker's record count must equal what the writers reported. A
                // system with no Written entry must have zero records.
                EXPECT_EQ(check.Records, written == out.Written.end() ? 0 : written->second)
                    << name << " version " << version << " system " << system;
            }
        }
    }
}

TEST_F(NavRealCaptures, DecodedGpsEphemeridesHoldTheirOwnValues) {
    for (const char *name : {"t1_rcvr1_range.gps", "t2_rcvr1_rangecmp.gps"}) {
        const Messages messages = Capture(name);
        if (messages.empty()) continue;
        for (int version : {RinexVersion210, RinexVersion302}) {
            const auto records = ParseRecords(WriteNavigation(messages, version).Files.at("G"));
            std::map<std::string, const PrintedRecord *> byKey;
            for (const auto &r : records) byKey[Key(r)] = &r;
            int checked = 0;
            for (const auto &m : messages) {
                if (MessageId(*m) != 7) continue;
                const MessageBody b(*m);
                // The week at offset 24 and the clock time at 164 give the record's epoch. GPS
                // navigation epochs are printed in GPS time, so no leap seconds are removed here,
                // unlike in the GLONASS test.
                const double toe = b.F64(32), toc = b.F64(164);
                // The clock time is truncated to whole seconds before the calendar conversion.
                const std::int64_t epoch = GpsCalendarSeconds(b.U32(24), static_cast<std::int64_t>(toc));
                char text[32];
                const std::time_t t = epoch;
                // gmtime formats the seconds without any zone shift, giving the same layout as the
                // parsed 3.0x epoch.
                std::strftime(text, sizeof text, "%Y %m %d %H %M %S", std::gmtime(&t));
                // Offset 0 holds the satellite number, and the key is built as Key builds it.
                const std::string key = "G" + std::to_string(b.U32(0)) + " " + text;
                const auto found = byKey.find(key);
                ASSERT_NE(found, byKey.end()) << name << ": no record " << key;
                const auto &f = found->second->Fields;
                // Field k holds expected[k] for k from 0 to 27. Fields 10 and 23 hold the square
                // roots of the values at offsets 40 and 216, field 20 is fixed at 1.0, and field
                // 22 must be exactly zero.
                const double expected[] = {b.F64(180),
                                           b.F64(188),
                                           b.F64(196),
                                           static_cast<double>(b.U32(20)),
                                           b.F64(104),
                                           b.F64(48),
                                           b.F64(56),
                                           b.F64(80),
                                           b.F64(64),
                                           b.F64(88),
                                           std::sqrt(b.F64(40)),
                                           toe,
                                           b.F64(112),
                                           b.F64(144),
                                           b.F64(120),
                                           b.F64(128),
                                           b.F64(96),
                                           b.F64(72),
                                           b.F64(152),
                                           b.F64(136),
                                           1.0,
                                           static_cast<double>(b.U32(24)),
                                           0.0,
                                           std::sqrt(b.F64(216)),
                                           static_cast<double>(b.U32(12)),
                                           b.F64(172),
                                           static_cast<double>(b.U32(160)),
                                           b.F64(4)};
                std::vector<std::size_t> at(std::size(expected));
                for (std::size_t k = 0; k < at.size(); ++k) at[k] = k;
                ExpectHolds(f, at, expected, std::string(name) + " " + key);
                ++checked;
            }
            // Each capture and version must print more than ten decoded GPS ephemerides.
            EXPECT_GT(checked, 10) << name;
        }
    }
}

TEST_F(NavRealCaptures, DecodedGlonassEphemeridesHoldTheirOwnValues) {
    const Messages messages = Capture("rx_20091218_rangecmp.gps");
    if (messages.empty()) GTEST_SKIP() << "rx_20091218_rangecmp.gps not found";
    for (int version : {RinexVersion210, RinexVersion302}) {
        const auto records = ParseRecords(WriteNavigation(messages, version).Files.at("R"));
        std::map<std::string, const PrintedRecord *> byKey;
        for (const auto &r : records) byKey[Key(r)] = &r;
        int checked = 0;
        for (const auto &m : messages) {
            if (MessageId(*m) != 723) continue;
            const MessageBody b(*m);
            // UTC: GPS time less the log's leap seconds (10800 less its time offset).
            const std::time_t t =
                GpsCalendarSeconds(b.U16(6), (b.U32(8) + (version == RinexVersion210 ? 500 : 0)) / 1000) + b.U32(12) -
                10800;
            // The 2.10 path rounds the milliseconds to the nearest second (+500 before dividing),
            // while 3.02 truncates. For example, 345599600 ms gives 345600 s under 2.10 and 345599
            // s under 3.02.
            char text[32];
            std::strftime(text, sizeof text, "%Y %m %d %H %M %S", std::gmtime(&t));
            // The slot number is the value at offset 0 less 37, so 38 becomes R1.
            const std::string key = "R" + std::to_string(b.U16(0) - 37) + " " + text;
            const auto found = byKey.find(key);
            ASSERT_NE(found, byKey.end()) << "no record " << key;
            const auto &f = found->second->Fields;
            // Field 0 is the negated value at offset 100. The values at offsets 28 through 92 are
            // scaled by 0.001. The value at offset 2 less 7 goes to field 10. Field 2 is left
            // unchecked.
            const double expected[] = {-b.F64(100),       b.F64(116),
                                       b.F64(28) * 0.001, b.F64(52) * 0.001,
                                       b.F64(76) * 0.001, static_cast<double>(b.U32(24)),
                                       b.F64(36) * 0.001, b.F64(60) * 0.001,
                                       b.F64(84) * 0.001, static_cast<double>(b.U16(2)) - 7,
                                       b.F64(44) * 0.001, b.F64(68) * 0.001,
                                       b.F64(92) * 0.001, static_cast<double>(b.U32(136))};
            const std::size_t at[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
            ExpectHolds(f, {std::begin(at), std::end(at)}, expected, key);
            ++checked;
        }
        // The capture must hold exactly eight such logs, and each must be found.
        EXPECT_EQ(checked, 8);
    }
}

// Ours against the peer's, record by record (same satellite and epoch), field by field.
void ComparePeer(const std::string &ours, const std::string &peerFile, char system, std::size_t expectedRecords,
                 const std::vector<std::size_t> &skipFields = {}) {
    // A missing peer file reads as empty text, and the count checks then fail.
    std::ifstream in(PeerFolder / peerFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A repeated peer key keeps the last record seen.
    std::map<std::string, PrintedRecord> peer;
    for (const auto &r : ParseRecords(text.str()))
        if (r.System == system) peer[Key(r)] = r;
    // Each satellite and epoch once, as in the peer's file: the capture logs some GLONASS
    // ephemerides twice, with another message frame time only.
    const std::vector<PrintedRecord> records = ParseRecords(ours);
    std::map<std::string, PrintedRecord> mine;
    // emplace keeps the first of any repeated satellite and epoch.
    for (const auto &r : records) mine.emplace(Key(r), r);
    // Our total, our unique count and the peer's count must all equal expectedRecords. A duplicate
    // in our output therefore fails the first check.
    EXPECT_EQ(records.size(), expectedRecords) << peerFile;
    EXPECT_EQ(mine.size(), expectedRecords) << peerFile;
    EXPECT_EQ(peer.size(), expectedRecords) << peerFile;
    for (const auto &[key, r] : mine) {
        const auto found = peer.find(key);
        // ASSERT leaves this helper at the first record the peer lacks, and the test then carries
        // on with the next comparison.
        ASSERT_NE(found, peer.end()) << peerFile << ": the peer has no record " << key;
        // Fields are matched by position, with any index in skipFields passed over.
        for (std::size_t k = 0; k < r.Fields.size(); ++k) {
            if (std::find(skipFields.begin(), skipFields.end(), k) != skipFields.end()) continue;
            EXPECT_TRUE(AgreePrinted(r.Fields[k], found->second.Fields[k]))
                << peerFile << " " << key << " field " << k << ": ours \"" << r.Fields[k] << "\", peer's \""
                << found->second.Fields[k] << "\"";
        }
    }
}

TEST_F(NavRealCaptures, AgreeWithThePeerToThePrintedPrecision) {
    const Messages messages = Capture("rx_20091218_rangecmp.gps");
    if (messages.empty()) GTEST_SKIP() << "rx_20091218_rangecmp.gps not found";
    if (!fs::exists(PeerFolder)) GTEST_SKIP() << "the peer's files are not at " << PeerFolder.string();
    const NavOutputs r210 = WriteNavigation(messages, RinexVersion210);
    // For 2.10 the peer keeps GPS and GLONASS in separate files, with 9 and 5 records.
    ComparePeer(r210.Files.at("G"), "rx_20091218_rangecmp_210.nav", 'G', 9);
    ComparePeer(r210.Files.at("R"), "rx_20091218_rangecmp_210.gnav", 'R', 5);
    for (const auto &[version, peerFile] : {std::pair{RinexVersion301, "rx_20091218_rangecmp_301.nav"},
                                            std::pair{RinexVersion302, "rx_20091218_rangecmp_302.nav"}}) {
        const NavOutputs r3 = WriteNavigation(messages, version);
        ComparePeer(r3.Files.at("G"), peerFile, 'G', 9);
        // In 3.0x, one mixed peer file serves both systems, filtered by system letter.
        ComparePeer(r3.Files.at("R"), peerFile, 'R', 5);
    }
}

// The full path of a program on PATH, or empty.
std::string FindOnPath(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    // PATH entries are tried in order, empty entries are ignored, and the first executable match
    // wins. An unset PATH gives an empty result.
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / program;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// Runs a program with its arguments (no shell), its output discarded; its exit status.
int RunProgram(const std::vector<std::string> &arguments) {
    std::vector<char *> argv;
    // posix_spawn takes non-const pointers. These ones point into arguments, which outlives the
    // child's start.
    for (const auto &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The solver's standard output and error both go to /dev/null.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be the full path that FindOnPath returns.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // -1 stands for a failed spawn, a failed wait, or a child that ended without exiting normally,
    // such as on a signal.
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Position {
    double X = 0, Y = 0, Z = 0;
};

// The receiver's own computed positions by GPS second: BESTPOS (through the observation
// writers' reader) and BESTXYZ.
std::map<std::int64_t, Position> ReceiverPositions(const Messages &messages) {
    std::map<std::int64_t, Position> positions;
    for (const auto &m : messages) {
        // Positions are keyed by GPS seconds since the week count's origin, with milliseconds
        // truncated.
        const std::int64_t t = static_cast<std::int64_t>(m->Week) * WeekSeconds + m->Milliseconds / 1000;
        if (MessageId(*m) == 42) {
            // Log 42 is decoded by ReadPositionFix, and only a fix it returns is used.
            if (const auto fix = ReadPositionFix(*m)) positions[t] = {fix->X, fix->Y, fix->Z};
        } else if (MessageId(*m) == 241) {
            const MessageBody b(*m);
            // Log 241 is used only when b.Holds(32) and its first word is zero. A later log of the
            // same second overwrites an earlier one.
            if (b.Holds(32) && b.U32(0) == 0) positions[t] = {b.F64(8), b.F64(16), b.F64(24)};
        }
    }
    return positions;
}

// Median 3D distance between the solutions of a position file ("week seconds x y z ...") and
// the receiver's positions of the same second; -1 when no second matches.
double MedianDistance(const std::string &positionFile, const std::map<std::int64_t, Position> &receiver, int &matched) {
    std::ifstream in(positionFile);
    std::vector<double> distances;
    for (std::string line; std::getline(in, line);) {
        // Lines starting with '%' are the solver's header and are skipped, as is any line without
        // five leading numbers.
        if (line.empty() || line[0] == '%') continue;
        std::istringstream fields(line);
        double week = 0, seconds = 0;
        Position p;
        if (!(fields >> week >> seconds >> p.X >> p.Y >> p.Z)) continue;
        // Seconds are rounded to the nearest whole second to meet the receiver's truncated keys.
        const auto found = receiver.find(static_cast<std::int64_t>(week) * WeekSeconds + std::llround(seconds));
        if (found == receiver.end()) continue;
        distances.push_back(std::hypot(p.X - found->second.X, p.Y - found->second.Y, p.Z - found->second.Z));
    }
    // matched is set even when nothing matches, so callers can report it alongside -1.
    matched = static_cast<int>(distances.size());
    if (distances.empty()) return -1.0;
    // nth_element picks index size/2, so for four distances the larger of the two middle values is
    // taken.
    std::nth_element(distances.begin(), distances.begin() + static_cast<long>(distances.size() / 2), distances.end());
    return distances[distances.size() / 2];
}

TEST_F(NavRealCaptures, SinglePointPositionsNearTheReceiversOwn) {
    const std::string solver = FindOnPath("rnx2rtkp");
    if (solver.empty()) GTEST_SKIP() << "rnx2rtkp (Debian's rtklib) is not installed";
    if (!fs::exists(PeerFolder)) GTEST_SKIP() << "the peer's observation files are not at " << PeerFolder.string();
    // The scratch folder is removed by the destructor on every way out of the test, including
    // failed ASSERTs.
    const struct Folder {
        std::string Path = test::MakeTempFolder();
        ~Folder() { test::RemoveFolder(Path); }
    } scratch;
    const std::string &folder = scratch.Path;
    // Single-point positions from the dual-frequency ionosphere-free combination, GPS and
    // GLONASS: what remains of the error is the orbits and clocks of the navigation files.
    // (The captures without an ionosphere/UTC log leave only a default ionosphere model for
    // L1 alone, some 20 m off in 2013.)
    const std::string options = folder + "/single.conf";
    // The options file is written once and shared by all nine runs.
    std::ofstream(options) << "pos1-posmode=single\npos1-frequency=l1+l2\npos1-ionoopt=dual-freq\n"
                              "pos1-tropopt=saas\npos1-navsys=5\nout-solformat=xyz\nout-timeform=tow\n";
    int runs = 0;
    for (const char *name : Captures) {
        const Messages messages = Capture(name);
        if (messages.empty()) continue;
        const auto receiver = ReceiverPositions(messages);
        ASSERT_FALSE(receiver.empty()) << name;
        // The stem picks the peer observations, so "t1_rcvr1_range" with "210" gives
        // "t1_rcvr1_range_210.obs".
        const std::string stem = fs::path(name).stem().string();
        for (const auto &[version, suffix] : {std::pair{RinexVersion210, "210"}, std::pair{RinexVersion301, "301"},
                                              std::pair{RinexVersion302, "302"}}) {
            const fs::path observations = PeerFolder / (stem + "_" + suffix + ".obs");
            // A missing observation file is skipped here, but the final run count then fails.
            if (!fs::exists(observations)) continue;
            const NavOutputs out = WriteNavigation(messages, version);
            const std::string solutions = folder + "/" + stem + suffix + ".pos";
            // The solver takes the options with -k and the output with -o, then the observation
            // file, then the navigation files.
            std::vector<std::string> arguments = {solver, "-k", options, "-o", solutions, observations.string()};
            for (const char *system : {"G", "R"}) {
                // Only GPS and GLONASS files that received records are passed to the solver.
                if (out.Written.count(system) == 0 || out.Written.at(system) == 0) continue;
                const std::string nav = folder + "/" + stem + suffix + "." + system + "nav";
                std::ofstream(nav, std::ios::binary) << out.Files.at(system);
                arguments.push_back(nav);
            }
            ASSERT_EQ(RunProgram(arguments), 0) << name << " " << suffix;
            int matched = 0;
            const double median = MedianDistance(solutions, receiver, matched);
            std::printf("%s RINEX %s: median distance %.2f m over %d epochs\n", name, suffix, median, matched);
            // More than 30 matched epochs are required, and the median must be non-negative (some
            // epoch matched) and below 5 m.
            EXPECT_GT(matched, 30) << name << " " << suffix;
            EXPECT_GE(median, 0.0) << name << " " << suffix;
            EXPECT_LT(median, 5.0) << name << " " << suffix;
            ++runs;
        }
    }
    // Nine runs means three captures times three versions, so every capture and every peer
    // observation file must be present.
    EXPECT_EQ(runs, 9);
}

}  // namespace
}  // namespace melvane
