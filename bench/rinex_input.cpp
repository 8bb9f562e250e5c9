// Builds the input of the RINEX benchmark: the real RANGECMP and RANGE captures, repeated until
// the file reaches the size asked for. Each repetition is moved one GPS week later (headers
// rewritten, CRC computed again), so its epochs come after the last one and are all written,
// as in one long recording.
//
//   bench_rinex_input OUTPUT MEGABYTES CAPTURE...
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "msgconvert/CRC32.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A whole long-header frame with a good CRC at offset `at`: its length, or 0.
std::size_t FrameAt(const Bytes &bytes, std::size_t at) {
    if (at + 28 > bytes.size() || bytes[at] != 0xAA || bytes[at + 1] != 0x44 || bytes[at + 2] != 0x12) return 0;
    const std::size_t length = 28 + (bytes[at + 8] | (static_cast<std::size_t>(bytes[at + 9]) << 8)) + 4;
    if (at + length > bytes.size()) return 0;
    return melvane::CRC32::CalculateBlockCRC32(length, 0, bytes.data() + at) == 0 ? length : 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUTPUT MEGABYTES CAPTURE...\n", argv[0]);
        return 2;
    }
    const std::size_t target = static_cast<std::size_t>(std::atol(argv[2])) << 20;
    std::vector<Bytes> captures;
    for (int i = 3; i < argc; ++i) {
        captures.push_back(ReadFile(argv[i]));
        if (captures.back().empty()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    std::size_t written = 0;
    for (unsigned round = 0; written < target; ++round) {
        for (const Bytes &capture : captures) {
            Bytes copy = capture;
            for (std::size_t at = 0; at < copy.size();) {
                const std::size_t length = FrameAt(capture, at);
                if (length == 0) {
                    ++at;
                    continue;
                }
                const unsigned week = copy[at + 14] | static_cast<unsigned>(copy[at + 15] << 8);
                if (week != 0) {
                    const unsigned moved = week + round;
                    copy[at + 14] = static_cast<std::uint8_t>(moved);
                    copy[at + 15] = static_cast<std::uint8_t>(moved >> 8);
                    const std::uint32_t crc = melvane::CRC32::CalculateBlockCRC32(length - 4, 0, copy.data() + at);
                    for (std::size_t i = 0; i < 4; ++i)
                        copy[at + length - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
                }
                at += length;
            }
            out.write(reinterpret_cast<const char *>(copy.data()), static_cast<std::streamsize>(copy.size()));
            written += copy.size();
        }
    }
    return out ? 0 : 1;
}
