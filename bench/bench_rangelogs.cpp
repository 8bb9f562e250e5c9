// Range log transcoding throughput in records per second: RANGECMP to RANGE and RANGE to
// RANGECMP, frame to frame, on the range logs of the real captures (generated ones when the
// captures are absent), and RANGECMP to RANGE through the whole message-record round trip.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "msgconvert/CRC32.h"
#include "rangelogs/Carrier.h"
#include "rangelogs/Format.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Little-endian: i runs from 3 down to 0, so byte at+3 ends up most significant. Bytes 26 00 00 00
// give 38.
std::uint32_t U32At(const Bytes &bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) value = (value << 8) | bytes[at + i];
    return value;
}

// Bytes 8–9 of the header, low byte first: 8C 06 gives 1676, the body Generate builds (4 + 38 ×
// 44).
std::size_t BodyLength(const std::uint8_t *frame) { return frame[8] | (static_cast<std::size_t>(frame[9]) << 8); }

// Header bytes other than the leading four, the id and the length stay zero. The CRC over the 28
// header bytes and the body is stored lowest byte first, so a frame is 28 + n + 4 bytes.
Bytes Frame(std::uint16_t id, const Bytes &body) {
    Bytes frame(28 + body.size() + 4, 0);
    frame[0] = 0xAA, frame[1] = 0x44, frame[2] = 0x12, frame[3] = 28;
    frame[4] = static_cast<std::uint8_t>(id), frame[5] = static_cast<std::uint8_t>(id >> 8);
    frame[8] = static_cast<std::uint8_t>(body.size()), frame[9] = static_cast<std::uint8_t>(body.size() >> 8);
    std::copy(body.begin(), body.end(), frame.begin() + 28);
    const std::uint32_t crc = melvane::CRC32::CalculateBlockCRC32(28 + body.size(), 0, frame.data());
    for (std::size_t i = 0; i < 4; ++i) frame[28 + body.size() + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return frame;
}

// Header fields and body bytes as they are: the range logs' binary layout is their record layout.
class PlainServices : public melvane::RangeLogServices {
public:
    // Only the two names used here resolve, to the ids Form assigns; any other name gives 0.
    std::uint32_t FindByName(const char *name) override {
        return std::strcmp(name, "RANGE") == 0 ? 43 : std::strcmp(name, "RANGECMP") == 0 ? 140 : 0;
    }
    std::uint32_t GetMessageCRC(std::uint32_t id) override { return id; }
    int WriteBinary(melvane::IOMessage &message, Bytes &frame) override {
        frame = Frame(
            static_cast<std::uint16_t>(message.MessageIDWord & 0xFFFF),
            Bytes(message.Data, message.Data + std::min<std::size_t>(message.MessageLength, melvane::MaxMessageData)));
        return melvane::ResultSuccess;
    }
    // The body length comes from the frame header and that many bytes are copied into Data; the id
    // is the two bytes at offset 4.
    int ReadBinary(std::span<const std::uint8_t> frame, melvane::IOMessage &message) override {
        const std::size_t length = BodyLength(frame.data());
        message.MessageIDWord = frame[4] | (static_cast<std::uint32_t>(frame[5]) << 8);
        message.MessageLength = static_cast<std::uint32_t>(length);
        std::memcpy(message.Data, frame.data() + 28, length);
        return melvane::ResultSuccess;
    }
};

// Frames of each kind, with the total of observation records they carry: the first 32-bit word of
// each body. Transcode rates items per second from these totals.
struct RangeLogs {
    std::vector<Bytes> Range;
    std::vector<Bytes> RangeCmp;
    std::size_t RangeRecords = 0;
    std::size_t RangeCmpRecords = 0;
};

// Every offset is tried as a frame start. A candidate must have the leading header bytes, fit in
// the file and pass its CRC, or the scan moves on one byte. Only ids 43 and 140 are kept, but
// every valid frame is skipped whole.
void ScanCaptures(RangeLogs &logs) {
    const fs::path dir{MELVANE_FIXTURES_DIR};
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t at = 0; at + 32 <= bytes.size(); ++at) {
            if (bytes[at] != 0xAA || bytes[at + 1] != 0x44 || bytes[at + 2] != 0x12 || bytes[at + 3] != 28) continue;
            const std::size_t length = 28 + BodyLength(&bytes[at]);
            if (at + length + 4 > bytes.size()) continue;
            // The CRC run over header, body and stored CRC together yields 0 only when the stored
            // value matches.
            if (melvane::CRC32::CalculateBlockCRC32(length + 4, 0, &bytes[at]) != 0) continue;
            const Bytes frame(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + length + 4));
            const std::uint32_t id = frame[4] | (static_cast<std::uint32_t>(frame[5]) << 8);
            if (id == 43) logs.Range.push_back(frame), logs.RangeRecords += U32At(frame, 28);
            if (id == 140) logs.RangeCmp.push_back(frame), logs.RangeCmpRecords += U32At(frame, 28);
            // Together with the loop's ++at this jumps length + 4, to the byte after the CRC.
            at += length + 3;
        }
    }
}

// 500 epochs of 38 GPS and GLONASS observations.
void Generate(RangeLogs &logs, melvane::TFormatForm &form) {
    // Each body starts with a 4-byte record count whose low byte is 38, then 38 records of 44
    // bytes.
    for (int epoch = 0; epoch < 500; ++epoch) {
        Bytes body(4 + 38 * 44, 0);
        body[0] = 38;
        for (std::uint32_t i = 0; i < 38; ++i) {
            melvane::RangeRecord record;
            // Records 0–21 are system 0 and 22–37 system 1. Even records use signal 0 and odd ones
            // 9 or 5, so PRNs come in pairs: 1 to 11 for system 0 and 49 to 56 for system 1 (38 +
            // 22 / 2 = 49).
            const std::uint32_t system = i < 22 ? 0 : 1;
            const std::uint32_t signal = i % 2 == 0 ? 0 : (system == 0 ? 9 : 5);
            record.Prn = static_cast<std::uint16_t>(system == 0 ? 1 + i / 2 : 38 + i / 2);
            record.GlonassFrequency = static_cast<std::uint16_t>(system == 1 ? i % 14 : 0);
            record.Pseudorange = 20000000.0 + 150000.0 * i + epoch * 12.3;
            // The dereference expects RangeCmpWavelength to return a wavelength for every system,
            // signal and frequency used here.
            record.Adr =
                -record.Pseudorange / *melvane::RangeCmpWavelength(system, signal, record.GlonassFrequency) + 1234.5;
            record.PseudorangeStdDev = 0.1f;
            record.AdrStdDev = 0.01f;
            record.Doppler = -2000.0f + 100.0f * static_cast<float>(i);
            record.CNo = 45.0f;
            record.LockTime = static_cast<float>(epoch) + 100.0f;
            record.TrackingStatus = melvane::ChannelStatus::Make(system, signal) | 0x1C04u;
            melvane::WriteRangeRecord(record, std::span(body).subspan(4 + 44 * i).first<44>());
        }
        logs.Range.push_back(Frame(43, body));
        logs.RangeRecords += 38;
        Bytes compressed;
        // Compressing each generated RANGE frame with the same form gives matching RANGECMP frames
        // when no captures exist.
        form.CompressRange(logs.Range.back(), compressed);
        logs.RangeCmp.push_back(compressed);
        logs.RangeCmpRecords += 38;
    }
}

// One form, owning its PlainServices, is shared by every benchmark and by Generate. Its ids are
// set again on each call to the values PlainServices resolves.
melvane::TFormatForm &Form() {
    static melvane::TFormatForm form(std::make_unique<PlainServices>());
    form.RangeId = 43;
    form.RangeCmpId = 140;
    return form;
}

const RangeLogs &Logs() {
    static const RangeLogs logs = [] {
        RangeLogs found;
        ScanCaptures(found);
        // If either kind is missing, everything found is dropped and all frames are generated, so
        // both directions run on data of one origin.
        if (found.Range.empty() || found.RangeCmp.empty()) {
            found = RangeLogs{};
            Generate(found, Form());
        }
        return found;
    }();
    return logs;
}

// The member-function pointer picks the direction. target is reused across frames so its storage
// can be kept, and a refused frame marks the run as skipped.
void Transcode(benchmark::State &state, const std::vector<Bytes> &frames, std::size_t records,
               bool (melvane::TFormatForm::*transcoder)(std::span<const std::uint8_t>, Bytes &)) {
    melvane::TFormatForm &form = Form();
    Bytes target;
    for (auto _ : state) {
        for (const Bytes &frame : frames) {
            if (!(form.*transcoder)(frame, target)) state.SkipWithError("a frame was refused");
            benchmark::DoNotOptimize(target.data());
        }
    }
    // Items are observation records, not frames, so the rate is records per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(records));
    state.counters["frames"] = static_cast<double>(frames.size());
}

void RangeCmpToRange(benchmark::State &state) {
    Transcode(state, Logs().RangeCmp, Logs().RangeCmpRecords, &melvane::TFormatForm::ExpandRangeCmp);
}

void RangeToRangeCmp(benchmark::State &state) {
    Transcode(state, Logs().Range, Logs().RangeRecords, &melvane::TFormatForm::CompressRange);
}

// Through ConvertRangeLog: frame written from the record, transcoded, read back, record replaced.
void RangeCmpToRangeMessages(benchmark::State &state) {
    melvane::TFormatForm &form = Form();
    // The setting stays on the shared form after this benchmark.
    form.Settings.ExpandChecked = true;
    auto message = std::make_unique<melvane::IOMessage>();
    std::vector<std::unique_ptr<melvane::IOMessage>> messages;
    PlainServices plain;
    for (const Bytes &frame : Logs().RangeCmp) {
        messages.push_back(std::make_unique<melvane::IOMessage>());
        // Clearing first leaves every field that ReadBinary does not set in its cleared state.
        melvane::ClearMessage(*messages.back());
        plain.ReadBinary(frame, *messages.back());
    }
    for (auto _ : state) {
        for (const auto &source : messages) {
            // ConvertRangeLog replaces the record it is given, so each conversion starts from a
            // fresh copy of the untouched RANGECMP message. The copy is inside the timed loop and
            // counts in the rate.
            std::memcpy(message.get(), source.get(), sizeof(melvane::IOMessage));
            if (form.ConvertRangeLog(*message) != melvane::RangeLogResult::Transcoded)
                state.SkipWithError("not transcoded");
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Logs().RangeCmpRecords));
}

}  // namespace

BENCHMARK(RangeCmpToRange)->Unit(benchmark::kMillisecond);
BENCHMARK(RangeToRangeCmp)->Unit(benchmark::kMillisecond);
BENCHMARK(RangeCmpToRangeMessages)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
