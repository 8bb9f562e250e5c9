// Frames per second of the four log codecs over the real RANGE capture (t1_rcvr1_range.gps):
// every CRC-valid binary frame is read, or its record printed, once per iteration. Bytes per
// second count the source of each conversion: the binary frames (also for the writers, whose
// records came from them), or the lines for the ASCII reader. The three conversions at the end
// run a reader and a writer in turn as the dispatcher does, clearing the record before each read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "msgconvert/ASCIItoIOMessage.h"
#include "msgconvert/BinaryMessageHeader.h"
#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/CRC32.h"
#include "msgconvert/IOMessagetoASCII.h"
#include "msgconvert/IOMessagetoBinary.h"
#include "database/Dbmanager.h"
#include "platform/DbTables.h"

namespace {

using namespace melvane;

// Holds what every benchmark shares, built once by Load: the raw capture, each frame that passed
// the CRC test, and, for each frame that decoded and printed, its record and line at matching
// indexes.
struct Capture {
    std::vector<std::uint8_t> Bytes;
    std::vector<std::pair<std::size_t, std::size_t>> Frames;  // offset, length
    std::vector<std::unique_ptr<IOMessage>> Records;          // decoded, ASCII format set
    std::vector<std::string> Lines;                           // the records printed
    std::int64_t FrameBytes = 0;                              // of all frames
    std::int64_t RecordFrameBytes = 0;                        // of the frames the records came from
    std::int64_t LineBytes = 0;
    bool Ready = false;
};

Capture &Load() {
    static Capture capture;
    // The work runs only once. Later calls, including those after a failure, get the same capture,
    // and its Ready flag tells whether it can be used.
    static bool tried = false;
    if (tried) return capture;
    tried = true;
    // Static, so the session and the manager outlive Load and last the whole run.
    static DbSession session;
    static std::unique_ptr<TDBmanagerForm> form;
    session.Open(MELVANE_TABLES, true);
    form = std::make_unique<TDBmanagerForm>(session);
    // Without the definition tables the capture stays empty and every benchmark is skipped.
    if (!form->InitializeTables()) return capture;
    std::ifstream in(std::string(MELVANE_FIXTURES_DIR) + "/t1_rcvr1_range.gps", std::ios::binary);
    capture.Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const auto &b = capture.Bytes;
    // Scans byte by byte for frames. A frame starts with the four header bytes tested below, and
    // its length is 28 plus the 16-bit value at offset 8 plus 4.
    for (std::size_t i = 0; i + 28 <= b.size(); ++i) {
        if (b[i] != 0xAA || b[i + 1] != 0x44 || b[i + 2] != 0x12 || b[i + 3] != 28) continue;
        const std::size_t total = 28 + ReadU16(&b[i + 8]) + 4;
        // A candidate that runs past the end, or whose CRC over all its bytes is not 0, is
        // skipped, and the search goes on from the next byte.
        if (i + total > b.size() || CRC32::CalculateBlockCRC32(total, 0, &b[i]) != 0) continue;
        capture.Frames.emplace_back(i, total);
        capture.FrameBytes += static_cast<std::int64_t>(total);
        // Jumps to the frame's last byte, so the loop's ++i resumes right after the frame and no
        // frame is found inside another.
        i += total - 1;
    }
    BinarytoIOMessageClass reader;
    IOMessagetoASCIIClass writer;
    // One buffer serves every record; each line is copied out by its length.
    std::vector<char> line(400000);
    for (const auto &[offset, length] : capture.Frames) {
        auto record = std::make_unique<IOMessage>();
        ClearMessage(*record);
        reader.Reset();
        // Frames that fail to decode or print are left out of Records and Lines but still count in
        // Frames and FrameBytes. RecordFrameBytes is kept apart for this reason.
        if (!IsDecoded(reader.Convert(&b[offset], length, record.get()))) continue;
        // Records are stored with the ASCII format set, which AsciiWriter uses as it is.
        SetMessageFormat(&record->MessageIDWord, FormatAscii);
        writer.Reset();
        if (writer.Convert(record.get(), line.data(), line.size()) != ResultSuccess) continue;
        capture.Lines.emplace_back(line.data(), static_cast<std::size_t>(writer.OutputLength));
        capture.Records.push_back(std::move(record));
        capture.RecordFrameBytes += static_cast<std::int64_t>(length);
        capture.LineBytes += writer.OutputLength;
    }
    // Ready needs at least one record; a missing file gives no frames and so no records.
    capture.Ready = !capture.Records.empty();
    return capture;
}

// Marks the benchmark as failed and returns true when the capture cannot be used, so the caller
// returns at once.
bool Skip(benchmark::State &state, const Capture &capture) {
    if (capture.Ready) return false;
    state.SkipWithError("t1_rcvr1_range.gps or the definition tables not found");
    return true;
}

void Count(benchmark::State &state, std::size_t items, std::int64_t bytes) {
    // Items and bytes are the totals for one pass times the number of passes, so the items per
    // second are frames or lines per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(items));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}

void BinaryReader(benchmark::State &state) {
    Capture &capture = Load();
    if (Skip(state, capture)) return;
    BinarytoIOMessageClass reader;
    auto record = std::make_unique<IOMessage>();
    // Each iteration is one pass over all frames, and every read overwrites the same record
    // without clearing it.
    for (auto _ : state) {
        for (const auto &[offset, length] : capture.Frames) {
            reader.Reset();
            benchmark::DoNotOptimize(reader.Convert(&capture.Bytes[offset], length, record.get()));
        }
    }
    Count(state, capture.Frames.size(), capture.FrameBytes);
}

void AsciiWriter(benchmark::State &state) {
    Capture &capture = Load();
    if (Skip(state, capture)) return;
    IOMessagetoASCIIClass writer;
    std::vector<char> line(400000);
    for (auto _ : state) {
        for (const auto &record : capture.Records) {
            writer.Reset();
            benchmark::DoNotOptimize(writer.Convert(record.get(), line.data(), line.size()));
        }
    }
    // The bytes are those of the records' source frames, not of the printed lines.
    Count(state, capture.Records.size(), capture.RecordFrameBytes);
}

void BinaryWriter(benchmark::State &state) {
    Capture &capture = Load();
    if (Skip(state, capture)) return;
    IOMessagetoBinaryClass writer;
    std::vector<std::uint8_t> frame(70000);
    std::vector<std::unique_ptr<IOMessage>> records;
    // Works on copies with the binary format set, so the shared records keep the ASCII format that
    // AsciiWriter and AsciiReader's lines came from.
    for (const auto &r : capture.Records) {
        records.push_back(std::make_unique<IOMessage>(*r));
        SetMessageFormat(&records.back()->MessageIDWord, FormatBinary);
    }
    for (auto _ : state) {
        for (const auto &record : records) {
            writer.Reset();
            benchmark::DoNotOptimize(writer.Convert(record.get(), frame.data(), frame.size()));
        }
    }
    Count(state, records.size(), capture.RecordFrameBytes);
}

void AsciiReader(benchmark::State &state) {
    Capture &capture = Load();
    if (Skip(state, capture)) return;
    ASCIItoIOMessageClass reader;
    auto record = std::make_unique<IOMessage>();
    for (auto _ : state) {
        for (const auto &line : capture.Lines) {
            reader.Reset();
            benchmark::DoNotOptimize(reader.Convert(line.data(), line.size(), record.get()));
        }
    }
    Count(state, capture.Lines.size(), capture.LineBytes);
}

// Binary frames to ASCII lines or binary frames, as the dispatcher converts them.
void FromBinary(benchmark::State &state, bool toAscii) {
    Capture &capture = Load();
    if (Skip(state, capture)) return;
    BinarytoIOMessageClass reader;
    IOMessagetoASCIIClass asciiWriter;
    IOMessagetoBinaryClass binaryWriter;
    auto record = std::make_unique<IOMessage>();
    std::vector<std::uint8_t> output(1 << 20);
    for (auto _ : state) {
        for (const auto &[offset, length] : capture.Frames) {
            // The record is cleared before each read, as the dispatcher does, and CRC checking is
            // set again after every Reset.
            ClearMessage(*record);
            reader.Reset();
            reader.CheckMessageCRC = 1;
            // Undecodable frames are skipped but still counted in the items and bytes below.
            if (!IsDecoded(reader.Convert(&capture.Bytes[offset], length, record.get()))) continue;
            SetMessageFormat(&record->MessageIDWord, toAscii ? FormatAscii : FormatBinary);
            if (toAscii) {
                asciiWriter.Reset();
                benchmark::DoNotOptimize(
                    asciiWriter.Convert(record.get(), reinterpret_cast<char *>(output.data()), output.size()));
            } else {
                binaryWriter.Reset();
                benchmark::DoNotOptimize(binaryWriter.Convert(record.get(), output.data(), output.size()));
            }
        }
    }
    Count(state, capture.Frames.size(), capture.FrameBytes);
}

void BinaryToAscii(benchmark::State &state) { FromBinary(state, true); }
void BinaryToBinary(benchmark::State &state) { FromBinary(state, false); }

void AsciiToBinary(benchmark::State &state) {
    Capture &capture = Load();
    if (Skip(state, capture)) return;
    ASCIItoIOMessageClass reader;
    IOMessagetoBinaryClass writer;
    auto record = std::make_unique<IOMessage>();
    std::vector<std::uint8_t> output(1 << 20);
    for (auto _ : state) {
        for (const auto &line : capture.Lines) {
            // Same order as FromBinary: clear, reset, enable the CRC check, then read.
            ClearMessage(*record);
            reader.Reset();
            reader.CheckMessageCRC = 1;
            if (!IsDecoded(reader.Convert(line.data(), line.size(), record.get()))) continue;
            SetMessageFormat(&record->MessageIDWord, FormatBinary);
            writer.Reset();
            benchmark::DoNotOptimize(writer.Convert(record.get(), output.data(), output.size()));
        }
    }
    Count(state, capture.Lines.size(), capture.LineBytes);
}

}  // namespace

// Each iteration is a whole pass over the capture, so times are per pass, reported in
// milliseconds.
BENCHMARK(BinaryReader)->Unit(benchmark::kMillisecond);
BENCHMARK(AsciiWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BinaryWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(AsciiReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BinaryToAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BinaryToBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(AsciiToBinary)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
