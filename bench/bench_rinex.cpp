// RINEX 2.10 observation writer throughput: every RANGE log of the real captures (generated
// epochs when the captures are absent) written as epochs of the temporary body, to /dev/null,
// in epochs and output bytes per second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "msgconvert/CRC32.h"
#include "rangelogs/RangeRecord.h"
#include "rinex/Rinexobs.h"

namespace {

using Message = std::unique_ptr<melvane::IOMessage>;

// Wraps a RANGE body in a cleared message carrying id 43 and the given GPS week and milliseconds.
// The body is copied into Data and MessageLength is set to its size.
Message RangeMessage(std::uint32_t week, std::uint32_t milliseconds, std::span<const std::uint8_t> body) {
    Message message = melvane::MakeClearedMessage();
    message->MessageIDWord = 43;
    message->Week = week;
    message->Milliseconds = milliseconds;
    message->TimeStatus = 180;
    message->MessageLength = static_cast<std::uint32_t>(body.size());
    std::memcpy(message->Data, body.data(), body.size());
    return message;
}

// Little-endian, up to 4 bytes: the loop starts at the last byte, so that byte ends up most
// significant. 34 12 gives 0x1234.
std::uint32_t Le(const std::uint8_t *p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes; i-- > 0;) value = (value << 8) | p[i];
    return value;
}

// The RANGE logs of the captures: their binary body is the record layout the writer reads.
void ScanCaptures(std::vector<Message> &logs) {
    // A frame must have the leading header bytes, lie inside the file and give 0 from the CRC over
    // the whole frame. The header's week at bytes 14–15 and milliseconds at 16–19 become the
    // message time.
    std::error_code error;
    const std::filesystem::path folder{MELVANE_FIXTURES_DIR};
    if (!std::filesystem::is_directory(folder, error)) return;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t at = 0; at + 32 <= bytes.size(); ++at) {
            const std::uint8_t *frame = &bytes[at];
            if (frame[0] != 0xAA || frame[1] != 0x44 || frame[2] != 0x12 || frame[3] != 28) continue;
            const std::size_t length = 28 + Le(frame + 8, 2);
            if (at + length + 4 > bytes.size() || melvane::CRC32::CalculateBlockCRC32(length + 4, 0, frame) != 0)
                continue;
            if (Le(frame + 4, 2) == 43)
                logs.push_back(RangeMessage(Le(frame + 14, 2), Le(frame + 16, 4), std::span(frame + 28, length - 28)));
            // With the loop's ++at this steps past the CRC, so every valid frame, kept or not, is
            // skipped whole.
            at += length + 3;
        }
    }
}

// 500 epochs of 11 GPS and 8 GLONASS satellites with L1 and L2.
void Generate(std::vector<Message> &logs) {
    // Each epoch is 1000 milliseconds after the previous one in the same week, so the times only
    // move forward.
    for (std::uint32_t epoch = 0; epoch < 500; ++epoch) {
        std::vector<std::uint8_t> body(4 + 38 * 44, 0);
        body[0] = 38;
        for (std::uint32_t i = 0; i < 38; ++i) {
            melvane::RangeRecord record;
            // Records 0–21 are system 0 (PRNs 1 to 11) and 22–37 system 1 (PRNs 49 to 56), each
            // PRN with two signals.
            const std::uint32_t system = i < 22 ? 0 : 1;
            record.Prn = static_cast<std::uint16_t>(system == 0 ? 1 + i / 2 : 38 + i / 2);
            record.Pseudorange = 20000000.0 + 150000.0 * i + epoch * 12.3;
            record.Adr = -record.Pseudorange / 0.19 + 1234.5;
            record.Doppler = -2000.0f + 100.0f * static_cast<float>(i);
            record.CNo = 45.0f;
            record.LockTime = static_cast<float>(epoch) + 100.0f;
            record.TrackingStatus =
                melvane::ChannelStatus::Make(system, i % 2 == 0 ? 0 : (system == 0 ? 9 : 5)) | 0x100C00u;
            melvane::WriteRangeRecord(record, std::span(body).subspan(4 + 44 * i).first<44>());
        }
        logs.push_back(RangeMessage(1761, 324000000 + epoch * 1000, body));
    }
}

// Built once on first use; generated epochs appear only when the captures hold no valid RANGE
// frame.
const std::vector<Message> &Logs() {
    static const std::vector<Message> logs = [] {
        std::vector<Message> found;
        ScanCaptures(found);
        if (found.empty()) Generate(found);
        return found;
    }();
    return logs;
}

// One pass over the logs into the descriptor: the epochs written.
std::int64_t WritePass(melvane::RinexObs &writer, melvane::RinexFile &output, melvane::RinexFile &body) {
    writer.Initialise(melvane::RinexEnvironment{}, output, body);
    std::int64_t epochs = 0;
    for (const Message &log : Logs()) epochs += writer.WriteEpoch(*log);
    body.Flush();
    return epochs;
}

void RinexObsEpochs(benchmark::State &state) {
    melvane::RinexObs writer;
    // The bytes of one pass, measured once in a scratch file.
    std::FILE *scratch = std::tmpfile();
    melvane::RinexFile scratchOutput(::fileno(scratch)), scratchBody(::fileno(scratch));
    WritePass(writer, scratchOutput, scratchBody);
    const off_t passBytes = ::lseek(::fileno(scratch), 0, SEEK_END);
    std::fclose(scratch);

    // Writing to /dev/null keeps disk cost out of the timing, leaving formatting and the write
    // calls.
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    melvane::RinexFile output(fd), body(fd);
    std::int64_t epochs = 0;
    for (auto _ : state) epochs += WritePass(writer, output, body);
    ::close(fd);
    state.SetItemsProcessed(epochs);
    // The byte rate assumes each timed pass writes as many bytes as the scratch pass.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * passBytes);
    state.counters["logs"] = static_cast<double>(Logs().size());
}

}  // namespace

BENCHMARK(RinexObsEpochs)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
