/*
 * Scans every capture file for binary frames whose CRC checks, and expects each frame that is not
 * a response to have a definition installed under its message id. Missing ids are gathered per
 * file and reported as one failure for each file. Without capture files the test skips. It also
 * requires more than 1000 checked frames, so a scan that finds almost nothing fails instead of
 * passing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msgconvert/CRC32.h"
#include "database/MessageDef.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/Files.h"

using namespace melvane;

namespace {

struct Frame {
    std::uint16_t Id;
    bool Response;
    std::uint32_t BodyLength;
};

// Every CRC-valid long (AA 44 12) and short (AA 44 13) frame of a file, found by a plain scan.
std::vector<Frame> ScanFrames(const std::vector<std::uint8_t> &b) {
    std::vector<Frame> frames;
    std::size_t i = 0;
    // 12 bytes is the short header, the least that can hold a frame's start.
    while (i + 12 <= b.size()) {
        if (b[i] != 0xAA || b[i + 1] != 0x44 || (b[i + 2] != 0x12 && b[i + 2] != 0x13)) {
            ++i;
            continue;
        }
        const bool isShort = b[i + 2] == 0x13;
        const std::size_t header = isShort ? 12 : b[i + 3];
        // A long header under 28 bytes, or one running past the buffer, is taken for a false sync,
        // and the scan moves on one byte.
        if (!isShort && (header < 28 || i + 28 > b.size())) {
            ++i;
            continue;
        }
        // Short frames keep the body length in byte 3; long ones keep it little-endian in bytes 8
        // and 9.
        const std::size_t length = isShort ? b[i + 3] : static_cast<std::size_t>(b[i + 8] | (b[i + 9] << 8));
        // Header, body and a 4-byte CRC: a short frame with an 8-byte body is 12 + 8 + 4 = 24
        // bytes.
        const std::size_t total = header + length + 4;
        if (i + total > b.size()) {
            ++i;
            continue;
        }
        std::uint32_t stored = 0;
        // The loop reads from the last byte backward, so the stored bytes 01 02 03 04 give
        // 0x04030201, the little-endian value.
        for (int k = 1; k <= 4; ++k) stored = (stored << 8) | b[i + total - static_cast<std::size_t>(k)];
        if (CRC32::CalculateBlockCRC32(total - 4, 0, &b[i]) != stored) {
            ++i;
            continue;
        }
        const std::uint16_t id = static_cast<std::uint16_t>(b[i + 4] | (b[i + 5] << 8));
        // Only long frames carry the response bit, 0x80 of byte 6; short frames always count as
        // logs.
        frames.push_back({id, !isShort && (b[i + 6] & 0x80) != 0, static_cast<std::uint32_t>(length)});
        // A valid frame is skipped whole, so its body is never scanned for a false start.
        i += total;
    }
    return frames;
}

}  // namespace

TEST(RealCaptures, EveryBinaryFrameHasADefinition) {
    const std::vector<std::filesystem::path> files = test::CaptureFiles();
    if (files.empty()) GTEST_SKIP() << test::NoCapturesText();
    auto defs = test::DefinitionsFixture::Installed();
    auto *store = MessageDef::Instance();
    std::size_t checked = 0;
    std::map<std::string, std::set<std::uint16_t>> missing;
    for (const auto &file : files) {
        for (const Frame &f : ScanFrames(test::ReadFileBytes(file))) {
            if (f.Response) continue;  // responses carry no log body
            ++checked;
            if (store->IsDefined(f.Id) == 0) missing[file.filename().string()].insert(f.Id);
        }
    }
    EXPECT_GT(checked, 1000u) << "the scan found too few frames";
    // The ids come sorted from each set, and every file with gaps gets one failure that lists them
    // all.
    for (auto &[file, ids] : missing) {
        std::string list;
        for (auto id : ids) list += " " + std::to_string(id);
        ADD_FAILURE() << file << ": no definition for message id" << list;
    }
}
