// Framer throughput in MB/s on real captures and on hostile input that makes every
// candidate be re-examined: sync characters without a line end, fake binary headers
// announcing long bodies, and random bytes. The input goes in 10240-byte blocks, as the
// worker thread reads files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pipeline/Gpsparser.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::size_t OneMegabyte = 1 << 20;
// A one-megabyte input is 102 full blocks plus a last Parse of 4096 bytes (1048576 − 102 × 10240),
// so every pass also ends on a short block.
constexpr std::size_t BlockSize = 10240;

// Folds each byte through the parser's own CalculateCharacterCRC32, starting from 0, so generated
// frames carry the checksum the parser computes.
std::uint32_t Crc32(const Bytes &data) {
    std::uint32_t crc = 0;
    for (auto b : data) crc = melvane::TGPSParser::CalculateCharacterCRC32(b, crc);
    return crc;
}

void AppendText(Bytes &out, const std::string &text) { out.insert(out.end(), text.begin(), text.end()); }

// Stand-in for the captures when they are absent: long binary frames, "#" logs, responses
// and a few stray bytes, about 2 MB.
Bytes GeneratedMix() {
    // A fixed seed makes the mix, and so the frame and unknown-byte counts, the same on every run.
    std::mt19937 rng(1);
    Bytes out;
    while (out.size() < 2 * OneMegabyte) {
        // A 28-byte header: byte 3 is the header length 28, byte 4 the message id, and bytes 8–9
        // the little-endian body length. The body is 64 to 2063 random bytes.
        Bytes frame(28, 0);
        frame[0] = 0xAA, frame[1] = 0x44, frame[2] = 0x12, frame[3] = 28;
        const auto bodyLength = static_cast<std::uint16_t>(64 + rng() % 2000);
        frame[4] = 43, frame[8] = static_cast<std::uint8_t>(bodyLength),
        frame[9] = static_cast<std::uint8_t>(bodyLength >> 8);
        for (std::uint16_t i = 0; i < bodyLength; ++i) frame.push_back(static_cast<std::uint8_t>(rng()));
        // The CRC covers header and body and is appended lowest byte first.
        const std::uint32_t crc = Crc32(frame);
        for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
        out.insert(out.end(), frame.begin(), frame.end());

        const std::string body =
            "BESTPOSA,COM1,0,58.5,FINESTEERING,1765,302400.000,00000000,0000,1234;SOL_COMPUTED,SINGLE,"
            "51.11636418333,-114.03820440937,1064.9520,-16.2712,WGS84,1.6961,1.3636,3.6449";
        char digits[16];
        // The checksum covers only the text between "#" and "*". It is printed as eight lowercase
        // hex digits before the CRLF.
        std::snprintf(digits, sizeof digits, "*%08x\r\n",
                      static_cast<unsigned>(Crc32(Bytes(body.begin(), body.end()))));
        AppendText(out, "#" + body + digits);
        AppendText(out, "<OK\r\n[COM1]");
        AppendText(out, "\r\n");
    }
    return out;
}

// Sorting makes the concatenation order independent of directory listing order. Errors go to ec
// instead of throwing, and an empty result falls back to GeneratedMix.
Bytes Captures() {
    const fs::path dir{MELVANE_FIXTURES_DIR};
    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
        for (const auto &entry : fs::directory_iterator(dir, ec)) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".gps" || ext == ".log")) files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    Bytes out;
    for (const auto &file : files) {
        std::ifstream in(file, std::ios::binary);
        out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out.empty() ? GeneratedMix() : out;
}

// Reserving one extra unit lets the last whole copy go in without reallocating before the trim. A
// 3-byte unit filling 1048576 bytes takes 349526 copies, 1048578 bytes, cut by 2.
Bytes Repeated(const Bytes &unit, std::size_t size) {
    Bytes out;
    out.reserve(size + unit.size());
    while (out.size() < size) out.insert(out.end(), unit.begin(), unit.end());
    out.resize(size);
    return out;
}

Bytes RandomBytes(std::size_t size) {
    std::mt19937 rng(2);
    Bytes out(size);
    for (auto &b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// A new parser each iteration keeps state from one pass out of the next. The counters add up
// across iterations and are divided by the iteration count at the end to give per-pass values.
void FrameAll(benchmark::State &state, const Bytes &input) {
    std::uint64_t frames = 0, unknown = 0;
    for (auto _ : state) {
        melvane::TGPSParser parser;
        // One lambda serves all five frame callbacks; the bool from size() > 0 adds 1 per
        // non-empty frame.
        parser.OnVorn4BinaryData = [&](melvane::TGPSParser &, Bytes data) { frames += data.size() > 0; };
        parser.OnVorn4AsciiData = parser.OnVorn3AsciiData = parser.OnAbbreviatedData = parser.OnVorn3BinaryData =
            parser.OnVorn4BinaryData;
        parser.OnUnknownData = [&](melvane::TGPSParser &, Bytes data) { unknown += data.size(); };
        for (std::size_t pos = 0; pos < input.size(); pos += BlockSize)
            parser.Parse(input.data() + pos, std::min(BlockSize, input.size() - pos));
        // Flush follows the last block, so the end of input is handled within the timed pass.
        parser.Flush();
        benchmark::DoNotOptimize(frames);
    }
    const auto iterations = static_cast<std::uint64_t>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(iterations * input.size()));
    state.counters["input_bytes"] = static_cast<double>(input.size());
    state.counters["frames"] = static_cast<double>(frames / iterations);
    state.counters["unknown_bytes"] = static_cast<double>(unknown / iterations);
}

void RealCaptures(benchmark::State &state) {
    // The static is built on the first call, before the timed loop starts, so building the input
    // is not measured.
    static const Bytes input = Captures();
    FrameAll(state, input);
}

// Every "#" opens a line that never ends: each is rejected after 46080 bytes.
void HashCharacters(benchmark::State &state) {
    static const Bytes input(OneMegabyte, '#');
    FrameAll(state, input);
}

// Read as a long header, "AA 44 12" repeated announces a body of 0xAA12 bytes at every third byte.
void FakeLongHeaders(benchmark::State &state) {
    static const Bytes input = Repeated({0xAA, 0x44, 0x12}, OneMegabyte);
    FrameAll(state, input);
}

void RandomInput(benchmark::State &state) {
    static const Bytes input = RandomBytes(OneMegabyte);
    FrameAll(state, input);
}

}  // namespace

BENCHMARK(RealCaptures)->Unit(benchmark::kMillisecond);
BENCHMARK(HashCharacters)->Unit(benchmark::kMillisecond);
BENCHMARK(FakeLongHeaders)->Unit(benchmark::kMillisecond);
BENCHMARK(RandomInput)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
