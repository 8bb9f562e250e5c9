// RTCM v3 streams that an independent program made from the real captures, carried in logs:
// every frame decodes in binary and ASCII carrier logs alike, its observables agree with that
// program's own decoding, and the encoder gives the frame back byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "msgconvert/ASCIItoIOMessage.h"
#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/CRC24.h"
#include "msgconvert/IOMessagetoRTCMV3.h"
#include "tests/msgconvert/CorrectionTestSupport.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"

namespace melvane {
namespace {

namespace fs = std::filesystem;

// Metres that light travels in one millisecond (c × 0.001 s), used to turn the whole-millisecond
// ambiguity field of a satellite record into metres.
constexpr double LightMillisecond = 299792.458;  // m
// Carrier wavelengths in metres, c over frequency: L1 comes to about 0.1903 m; phase-ranges are
// divided by these to get cycles as the reference lists them.
constexpr double L1Wavelength = 299792458.0 / 1575.42e6;
constexpr double L2Wavelength = 299792458.0 / 1227.60e6;

// Offsets in the decoded records: every field takes 32 bits.
constexpr std::size_t TowOffset = 8;
// The satellite count sits at byte 28 and the satellite records start at byte 32, each
// SatelliteBytes long, so a record's length must be 32 + count × SatelliteBytes.
constexpr std::size_t CountOffset = 28;
constexpr std::size_t FirstSatellite = 32;

// Cuts a stream into frames by reading each frame's 10-bit length from the low 2 bits of byte 1
// and all of byte 2, adding 6 for the 3 header and 3 CRC bytes; for example, bytes 0x00 0x13 give
// 19 + 6 = 25. A wrong preamble or a frame running past the end fails the test and stops the
// split, while fewer than 6 trailing bytes are silently left out.
std::vector<std::vector<std::uint8_t>> SplitFrames(const std::vector<std::uint8_t> &stream) {
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t i = 0; i + 6 <= stream.size();) {
        const std::size_t total = ((static_cast<std::size_t>(stream[i + 1] & 3u) << 8) | stream[i + 2]) + 6;
        if (stream[i] != 0xD3 || i + total > stream.size()) {
            ADD_FAILURE() << "stream is not a plain sequence of frames at byte " << i;
            break;
        }
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(i),
                            stream.begin() + static_cast<std::ptrdiff_t>(i + total));
        i += total;
    }
    return frames;
}

// The 12-bit message number is byte 3 followed by the high nibble of byte 4: 0x3E and 0x9_ give
// 0x3E9 = 1001.
std::uint32_t MessageNumber(const std::vector<std::uint8_t> &frame) {
    return (static_cast<std::uint32_t>(frame[3]) << 4) | (frame[4] >> 4);
}

// Ties a message number to the log id and name it is carried under, the id its decoded record
// gets, and the size of each satellite record there.
struct Carrier {
    std::uint16_t Id;
    const char *Name;
    std::uint32_t DecodedId;
    std::size_t SatelliteBytes;
};

// The table is indexed by number − 1001, so its entries must stay in the order 1001 to 1004; any
// other number gives null, which the test asserts against.
const Carrier *CarrierOf(std::uint32_t number) {
    static const Carrier carriers[] = {
        {772, "RTCM1001", 771, 20}, {774, "RTCM1002", 773, 28}, {776, "RTCM1003", 775, 36}, {770, "RTCM1004", 769, 48}};
    return number >= 1001 && number <= 1004 ? &carriers[number - 1001] : nullptr;
}

// The independent decoding: per GPS time of week (ms) and satellite ("G03", "S29"), the
// values of the observation types the header lists for its system.
using Observations = std::map<std::tuple<long long, std::string, std::string>, double>;

// Days from 1970-01-01 to a Gregorian date, counting years from March so the leap day falls last,
// and whole 400-year eras of 146097 days. Tracing 1970-01-01: y = 1969, era 4, yoe 369, doy 306,
// doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
long long DaysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<long long>(era) * 146097 + doe - 719468;
}

// Reads observation types per system from the header, then fills a map keyed by time of week,
// satellite and type. A key absent from the map means the reference has no value there.
Observations ReadObservations(const fs::path &path) {
    Observations obs;
    std::ifstream in(path);
    std::string line;
    std::map<char, std::vector<std::string>> types;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
        if (line.find("SYS / # / OBS TYPES") == std::string::npos) continue;
        std::istringstream fields(line.substr(0, 60));
        char system;
        int count;
        fields >> system >> count;
        for (std::string t; types[system].size() < static_cast<std::size_t>(count) && fields >> t;)
            types[system].push_back(t);
    }
    // Stays −1 until the first epoch line, so satellite lines before any epoch are keyed under −1.
    long long tow = -1;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '>') {
            int y, mo, d, h, mi;
            double s;
            std::sscanf(line.c_str() + 1, "%d %d %d %d %d %lf", &y, &mo, &d, &h, &mi, &s);
            const long long days = DaysFromCivil(y, mo, d) - DaysFromCivil(1980, 1, 6);
            // Days since 1980-01-06 modulo 7 give the day of the week; for example, a date seven
            // days later gives 0, so only the time of day counts.
            tow = (days % 7) * 86400000LL + (h * 3600LL + mi * 60LL) * 1000LL + std::llround(s * 1000);
            continue;
        }
        // Each satellite line is a 3-character name followed by 16-column cells, of which the
        // first 14 columns hold the value. Blank cells are skipped, and a line too short for the
        // next cell ends that satellite.
        if (line.size() < 3) continue;
        const std::string sat = line.substr(0, 3);
        const auto &list = types[sat[0]];
        for (std::size_t k = 0; k < list.size(); ++k) {
            const std::size_t at = 3 + 16 * k;
            if (at + 14 > line.size()) break;
            const std::string cell = line.substr(at, 14);
            if (cell.find_first_not_of(' ') == std::string::npos) continue;
            obs[{tow, sat, list[k]}] = std::stod(cell);
        }
    }
    return obs;
}

std::string SatelliteName(std::uint32_t id) {
    char name[16];
    // GPS satellites 1 to 32; SBAS 120 to 138 as ids 40 to 58.
    if (id >= 40)
        std::snprintf(name, sizeof name, "S%02u", id + 80 - 100);
    else
        std::snprintf(name, sizeof name, "G%02u", id);
    // Id 49, for example, gives "S29".
    return name;
}

// Phases agree within the message's resolution, after the whole 1500-cycle steps by which the
// other program keeps a phase continuous when its phase-less-range field rolls over.
double PhaseDifference(double mine, double reference) {
    // Removes whole 1500-cycle steps: d = 1500.002 leaves 0.002, and d = −2999.999 rounds to −2
    // steps and leaves 0.001.
    const double d = mine - reference;
    return d - 1500.0 * std::round(d / 1500.0);
}

class RTCMV3Streams : public ::testing::TestWithParam<const char *> {
protected:
    // Without the fixtures folder the test is skipped. The definitions are installed before the
    // converters are made.
    void SetUp() override {
        Folder = test::RTCMFixturesFolder();
        if (Folder.empty()) GTEST_SKIP() << "RTCM v3 streams not found beside the repository (../shared/fixtures/rtcm)";
        Definitions = test::DefinitionsFixture::Installed();
        Binary = std::make_unique<BinarytoIOMessageClass>();
        Ascii = std::make_unique<ASCIItoIOMessageClass>();
        Encoder = std::make_unique<IOMessagetoRTCMV3Class>();
    }

    std::string Folder;
    std::unique_ptr<test::DefinitionsFixture> Definitions;
    std::unique_ptr<BinarytoIOMessageClass> Binary;
    std::unique_ptr<ASCIItoIOMessageClass> Ascii;
    std::unique_ptr<IOMessagetoRTCMV3Class> Encoder;
};

TEST_P(RTCMV3Streams, FramesDecodeAsTheReferenceAndEncodeBack) {
    const fs::path stream = fs::path(Folder) / GetParam();
    const auto frames = SplitFrames(test::ReadFileBytes(stream));
    ASSERT_FALSE(frames.empty()) << stream;
    const Observations reference = ReadObservations(stream.string() + ".obs");
    ASSERT_FALSE(reference.empty());

    auto record = test::NewMessage();
    auto fromAscii = test::NewMessage();
    std::vector<std::uint8_t> encoded(MaxRTCMV3FrameLength);
    std::map<std::uint32_t, int> decodedByType;
    int compared = 0;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const auto &frame = frames[f];
        const Carrier *carrier = CarrierOf(MessageNumber(frame));
        ASSERT_NE(carrier, nullptr) << "frame " << f;
        SCOPED_TRACE("frame " + std::to_string(f) + ", message " + std::to_string(MessageNumber(frame)));

        const auto log = test::BinaryCarrier(carrier->Id, frame);
        ClearMessage(*record);
        // Reset before each frame so no state from the previous frame carries into this one.
        Binary->Reset();
        ASSERT_EQ(Binary->Convert(log.data(), log.size(), record.get()), ResultSuccess);
        ASSERT_EQ(record->MessageIDWord, carrier->DecodedId);
        EXPECT_EQ(record->SourceFormat, SourceRTCMV3);
        const std::uint32_t count = test::U32At(*record, CountOffset);
        ASSERT_EQ(record->MessageLength, FirstSatellite + count * carrier->SatelliteBytes);
        EXPECT_EQ(test::U32At(*record, 0), MessageNumber(frame));
        ++decodedByType[MessageNumber(frame)];

        const std::string line = test::AsciiCarrier(carrier->Name, frame);
        ClearMessage(*fromAscii);
        Ascii->Reset();
        // The ASCII form of the same frame must give the same record length and the same bytes as
        // the binary form.
        ASSERT_EQ(Ascii->Convert(line.data(), line.size(), fromAscii.get()), ResultSuccess);
        ASSERT_EQ(fromAscii->MessageIDWord, carrier->DecodedId);
        ASSERT_EQ(fromAscii->MessageLength, record->MessageLength);
        EXPECT_EQ(std::memcmp(fromAscii->Data, record->Data, record->MessageLength), 0);

        ASSERT_EQ(Encoder->Convert(record.get(), encoded.data(), encoded.size()), ResultSuccess);
        ASSERT_EQ(static_cast<std::size_t>(Encoder->OutputLength), frame.size());
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), encoded.begin())) << "the encoder changed the frame";

        const std::uint32_t number = MessageNumber(frame);
        // Only 1002 and 1004 carry the ambiguity and CNR fields that the comparison uses; 1001 and
        // 1003 are checked only for decoding and encoding.
        if (number != 1002 && number != 1004) continue;
        const long long tow = test::U32At(*record, TowOffset);
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::size_t s = FirstSatellite + k * carrier->SatelliteBytes;
            const std::string sat = SatelliteName(test::U32At(*record, s));
            // Range in 0.02 m units plus whole light-milliseconds; a field of 1000000 with
            // ambiguity 70 gives 20000 + 20985472.06 = 21005472.06 m.
            const double psr1 = test::U32At(*record, s + 8) * 0.02 + test::U32At(*record, s + 20) * LightMillisecond;
            // The phase-range difference in 0.0005 m units is added to the L1 range, and the sum
            // is divided by the wavelength to give cycles.
            const double phase1 = (psr1 + test::I32At(*record, s + 12) * 0.0005) / L1Wavelength;
            // The CNR counts 0.25 dB-Hz steps, so the reference value must match exactly.
            const double cnr1 = test::U32At(*record, s + 24) * 0.25;
            const auto at = [&](const char *type) { return reference.find({tow, sat, type}); };
            ASSERT_NE(at("C1C"), reference.end()) << sat << " at " << tow;
            EXPECT_NEAR(psr1, at("C1C")->second, 0.0015) << sat << " at " << tow;
            EXPECT_NEAR(PhaseDifference(phase1, at("L1C")->second), 0.0, 0.003) << sat << " at " << tow;
            EXPECT_DOUBLE_EQ(cnr1, at("S1C")->second) << sat << " at " << tow;
            ++compared;
            // The reference lists no second frequency for SBAS satellites.
            if (number != 1004 || sat[0] != 'G') continue;
            // The L2 fields are differences from the L1 range, at offsets that hold only for the
            // 48-byte records of 1004.
            const double psr2 = psr1 + test::I32At(*record, s + 32) * 0.02;
            const double phase2 = (psr1 + test::I32At(*record, s + 36) * 0.0005) / L2Wavelength;
            ASSERT_NE(at("C2W"), reference.end()) << sat << " at " << tow;
            EXPECT_NEAR(psr2, at("C2W")->second, 0.0015) << sat << " at " << tow;
            EXPECT_NEAR(PhaseDifference(phase2, at("L2W")->second), 0.0, 0.003) << sat << " at " << tow;
            EXPECT_DOUBLE_EQ(test::U32At(*record, s + 44) * 0.25, at("S2W")->second) << sat << " at " << tow;
        }
    }
    // Every capture must hold at least one frame of each message from 1001 to 1004; a missing
    // number reads as 0 from the map.
    for (std::uint32_t number = 1001; number <= 1004; ++number)
        EXPECT_GT(decodedByType[number], 0) << "no frame of message " << number;
    // Guards against a reference that matched almost nothing, which the checks above would
    // otherwise pass quietly.
    EXPECT_GT(compared, 100);
}

INSTANTIATE_TEST_SUITE_P(RealCaptures, RTCMV3Streams, ::testing::Values("rx_20091218.rtcm3", "t1_rcvr1.rtcm3"),
                         [](const ::testing::TestParamInfo<const char *> &param) {
                             // Each instance is named after its file name up to the first dot.
                             const std::string name = param.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace melvane
