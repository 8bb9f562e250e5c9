// The codecs allocate nothing per message once warmed up: every buffer is sized once.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msgconvert/ASCIItoIOMessage.h"
#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/IOMessagetoASCII.h"
#include "msgconvert/IOMessagetoBinary.h"
#include "tests/msgconvert/CodecDefinitions.h"
#include "tests/support/AllocationCount.h"
#include "tests/support/Files.h"

namespace melvane {
namespace {

TEST(CodecAllocations, NoneOnceWarmedUp) {
    const std::string capture = std::string(MELVANE_FIXTURES_DIR) + "/t1_rcvr1_range.gps";
    if (!std::filesystem::exists(capture)) GTEST_SKIP() << "capture absent: " << capture;
    auto definitions = test::DefinitionsFixture::Installed();
    const std::vector<std::uint8_t> bytes = test::ReadFileBytes(capture);
    std::vector<std::pair<std::size_t, std::size_t>> frames;
    // Frames are found by their header bytes, a 28-byte header (as the fourth byte gives), a body
    // length read at offset 8 and a 4-byte CRC; a candidate is kept only if the block CRC over all
    // its bytes, its own CRC included, comes to 0.
    for (std::size_t i = 0; i + 28 <= bytes.size(); ++i) {
        if (bytes[i] != 0xAA || bytes[i + 1] != 0x44 || bytes[i + 2] != 0x12 || bytes[i + 3] != 28) continue;
        const std::size_t total = 28 + ReadU16(&bytes[i + 8]) + 4;
        if (i + total > bytes.size() || CRC32::CalculateBlockCRC32(total, 0, &bytes[i]) != 0) continue;
        frames.emplace_back(i, total);
        // Skips to the frame's last byte so the loop's increment lands just past it: a frame at
        // 100 with a 72-byte body has total 104, and i becomes 203, then 204.
        i += total - 1;
    }
    ASSERT_GT(frames.size(), 100u);
    BinarytoIOMessageClass binaryReader;
    IOMessagetoBinaryClass binaryWriter;
    ASCIItoIOMessageClass asciiReader;
    IOMessagetoASCIIClass asciiWriter;
    auto record = test::NewMessage();
    // Output buffers are sized once, here, so the passes themselves allocate nothing for them.
    std::vector<std::uint8_t> frame(70000);
    std::vector<char> line(400000);
    std::size_t decoded = 0;
    auto pass = [&] {
        decoded = 0;
        for (const auto &[offset, length] : frames) {
            binaryReader.Reset();
            // A conversion that fails skips the rest of the round trip, so decoded counts only
            // frames that went all the way through.
            if (binaryReader.Convert(&bytes[offset], length, record.get()) != ResultSuccess) continue;
            binaryWriter.Reset();
            binaryWriter.Convert(record.get(), frame.data(), frame.size());
            SetMessageFormat(&record->MessageIDWord, FormatAscii);
            asciiWriter.Reset();
            if (asciiWriter.Convert(record.get(), line.data(), line.size()) != ResultSuccess) continue;
            asciiReader.Reset();
            if (asciiReader.Convert(line.data(), static_cast<std::size_t>(asciiWriter.OutputLength), record.get()) ==
                ResultSuccess)
                ++decoded;
        }
    };
    pass();  // the stores load their rows, the reader sizes its line buffer
    // Counting starts after the warm-up pass, so only the second pass's allocations are measured.
    const std::size_t before = test::Allocations.load();
    pass();
    EXPECT_EQ(test::Allocations.load() - before, 0u);
    // Every frame must have decoded, so a frame skipped midway cannot hide an allocation.
    EXPECT_EQ(decoded, frames.size());
}

}  // namespace
}  // namespace melvane
