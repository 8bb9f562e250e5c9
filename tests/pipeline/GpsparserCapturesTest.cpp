// Real receiver captures, framed in blocks of many sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "ParserTestSupport.h"
#include "tests/support/Captures.h"
#include "tests/support/Files.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

const fs::path FixturesDir{MELVANE_FIXTURES_DIR};

// (third sync byte, message id) -> frames
using FrameCounts = std::map<std::pair<int, std::uint32_t>, int>;

std::uint32_t ReadLE(const std::uint8_t *p, int width) {
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// A plain scan: at each offset try the three binary forms, take a frame whose check holds,
// otherwise move on by one byte.
FrameCounts ScanBinaryFrames(const Bytes &d) {
    FrameCounts counts;
    const std::size_t n = d.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t length = 0;
        std::uint32_t id = 0;
        const int form = (i + 12 <= n && d[i] == 0xAA && d[i + 1] == 0x44) ? d[i + 2] : 0;
        if (form == 0x12 && i + 28 <= n) {
            const std::uint32_t body = ReadLE(&d[i + 8], 2);
            // The whole frame, CRC included, within the 46080-byte limit.
            if (32 + body <= 46080 && i + 32 + body <= n && BitwiseCrc32(&d[i], 32 + body) == 0)
                length = 32 + body, id = ReadLE(&d[i + 4], 2);
        } else if (form == 0x13) {
            const std::size_t total = 16u + d[i + 3];
            if (i + total <= n && BitwiseCrc32(&d[i], total) == 0) length = total, id = ReadLE(&d[i + 4], 2);
        } else if (form == 0x11) {
            const std::uint32_t total = ReadLE(&d[i + 8], 4);
            if (total >= 12 && total <= 46080 && i + total <= n) {
                std::uint8_t x = 0;
                for (std::size_t k = i; k < i + total; ++k) x ^= d[k];
                if (x == 0) length = total, id = ReadLE(&d[i + 4], 4);
            }
        }
        if (length == 0) {
            ++i;
            continue;
        }
        ++counts[{form, id}];
        i += length;
    }
    return counts;
}

FrameCounts CountDelivered(const std::vector<Event> &events) {
    FrameCounts counts;
    for (const auto &e : events) {
        if (e.What == Kind::Vorn4Binary) ++counts[{e.Data[2], ReadLE(&e.Data[4], 2)}];
        if (e.What == Kind::Vorn3Binary) ++counts[{e.Data[2], ReadLE(&e.Data[4], 4)}];
    }
    return counts;
}

std::vector<Event> Frame(const Bytes &data, const std::vector<std::size_t> &blockSizes) {
    TGPSParser parser;
    Recorder rec;
    rec.Attach(parser);
    std::size_t pos = 0;
    for (std::size_t k = 0; pos < data.size(); ++k) {
        const std::size_t n = std::min(blockSizes[k % blockSizes.size()], data.size() - pos);
        parser.Parse(data.data() + pos, n);
        pos += n;
    }
    parser.Flush();
    return rec.Events;
}

// Every capture the folder holds when the test runs, one after the other.
TEST(RealCaptures, SameEventsForEveryBlockSizeAndFramesMatchAPlainScan) {
    const std::vector<fs::path> files = test::CaptureFiles();
    if (files.empty()) GTEST_SKIP() << test::NoCapturesText();
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        const Bytes data = test::ReadFileBytes(file);
        ASSERT_FALSE(data.empty());

        const std::vector<Event> whole = Frame(data, {data.size()});
        // Every byte comes out exactly once, in order: as part of a frame or as an unknown byte.
        EXPECT_TRUE(Recorder{whole}.Concatenated() == data);
        EXPECT_EQ(CountDelivered(whole), ScanBinaryFrames(data));

        const std::vector<std::vector<std::size_t>> feeds = {{1},   {2},    {3},     {7},
                                                             {100}, {1021}, {10240}, {1, 29, 4096, 2, 513, 10240, 5}};
        for (const auto &sizes : feeds) {
            SCOPED_TRACE("first block size " + std::to_string(sizes[0]) + " of " + std::to_string(sizes.size()));
            const std::vector<Event> events = Frame(data, sizes);
            ASSERT_EQ(events.size(), whole.size());
            const auto mismatch = std::mismatch(events.begin(), events.end(), whole.begin());
            EXPECT_TRUE(mismatch.first == events.end())
                << "first difference at event " << (mismatch.first - events.begin()) << ": " << *mismatch.first
                << " vs " << *mismatch.second;
        }
    }
}

// The plain scan must itself agree with what the captures are known to hold.
TEST(RealCaptures, PlainScanFindsTheKnownLogsOfOneCapture) {
    const fs::path path = FixturesDir / "rx_20091218_rangecmp.gps";
    if (!fs::exists(path)) GTEST_SKIP() << "capture absent: " << path.string();
    const FrameCounts counts = ScanBinaryFrames(test::ReadFileBytes(path));
    EXPECT_EQ((counts.at({0x12, 140})), 46);
    EXPECT_EQ((counts.at({0x12, 41})), 25);
    EXPECT_EQ((counts.at({0x12, 723})), 8);
    EXPECT_EQ((counts.at({0x12, 42})), 49);
}

// The older-generation capture settles how those frames are checked: every complete frame
// comes to zero under an XOR of its bytes (its checksum byte included), while none leaves a
// CRC-32 residue of zero; the u32 at offset 8 is the whole frame's length.
TEST(RealCaptures, OlderFramesCarryAnXorCheckAndTheirWholeLength) {
    const fs::path path = FixturesDir / "older_framing_20090410.gps";
    if (!fs::exists(path)) GTEST_SKIP() << "capture absent: " << path.string();
    const Bytes data = test::ReadFileBytes(path);
    int complete = 0, xorZero = 0, crcZero = 0;
    for (std::size_t i = 0; i + 12 <= data.size(); ++i) {
        if (data[i] != 0xAA || data[i + 1] != 0x44 || data[i + 2] != 0x11) continue;
        const std::uint32_t length = ReadLE(&data[i + 8], 4);
        if (length < 12 || i + length > data.size()) continue;
        ++complete;
        std::uint8_t x = 0;
        for (std::size_t k = i; k < i + length; ++k) x ^= data[k];
        if (x == 0) ++xorZero;
        if (BitwiseCrc32(&data[i], length) == 0) ++crcZero;
    }
    EXPECT_EQ(complete, 73);
    EXPECT_EQ(xorZero, 73);
    EXPECT_EQ(crcZero, 0);
    // The plain scan and the framer take every one of them.
    int scanned = 0;
    for (const auto &[key, count] : ScanBinaryFrames(data))
        if (key.first == 0x11) scanned += count;
    EXPECT_EQ(scanned, 73);
    std::size_t delivered = 0;
    for (const Event &e : Frame(data, {data.size()}))
        if (e.What == Kind::Vorn3Binary) ++delivered;
    EXPECT_EQ(delivered, 73u);
}

}  // namespace
}  // namespace melvane::test
