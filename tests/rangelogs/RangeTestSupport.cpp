/*
 * Helpers for the range transcoder tests build long-header frames and read them back. A frame is
 * three sync bytes, a 28-byte little-endian header, the body, and a CRC-32 over header and body.
 * The helpers fill RANGE and RANGECMP bodies from records, then read records and checksums back
 * out of frames. FakeRangeLogServices answers definition look-ups from its maps and turns
 * IOMessage records into frames and back with BuildFrame and LoadMessage. Its public flags and
 * optional results let a test force failures. LongFramesIn scans whole capture files for frames
 * whose CRC holds, and CapturesFolder tells the capture tests whether there is anything to scan.
 */
#include "RangeTestSupport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "msgconvert/CRC32.h"
#include "common/scaf/Scaf.h"
#include "rangelogs/RangeCmpRecord.h"
#include "tests/support/Captures.h"

namespace melvane::test {

namespace {

// Writes the value little-endian. at() throws std::out_of_range when the field does not fit in the
// vector.
void Put16(std::vector<std::uint8_t> &bytes, std::size_t offset, std::uint16_t value) {
    bytes.at(offset) = static_cast<std::uint8_t>(value);
    bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t> &bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// Reads little-endian without bounds checks, so offset + 1 (or offset + 3 for U32At) must lie
// inside bytes.
std::uint16_t U16At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t value = 0;
    // Walks from the highest byte down, so bytes 0D 0C 0B 0A at the offset give 0x0A0B0C0D.
    for (std::size_t i = 4; i-- > 0;) value = (value << 8) | bytes[offset + i];
    return value;
}

// The frame opens with the three sync bytes and the header length 28. The length field takes the
// body size as 16 bits, so bodies must stay under 65536 bytes for it to be right.
std::vector<std::uint8_t> BuildFrame(const FrameHeader &header, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> frame(28 + body.size(), 0);
    frame[0] = 0xAA;
    frame[1] = 0x44;
    frame[2] = 0x12;
    frame[3] = 28;
    Put16(frame, 4, header.MessageId);
    frame[6] = header.MessageType;
    frame[7] = header.Port;
    Put16(frame, 8, static_cast<std::uint16_t>(body.size()));
    Put16(frame, 10, header.Sequence);
    frame[12] = header.IdleTime;
    frame[13] = header.TimeStatus;
    Put16(frame, 14, header.Week);
    Put32(frame, 16, header.Milliseconds);
    Put32(frame, 20, header.ReceiverStatus);
    Put16(frame, 24, header.Reserved);
    Put16(frame, 26, header.SoftwareVersion);
    std::copy(body.begin(), body.end(), frame.begin() + 28);
    // The CRC covers header and body and is appended low byte first, giving 28 + body + 4 bytes.
    const std::uint32_t crc = CRC32::CalculateBlockCRC32(frame.size(), 0, frame.data());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return frame;
}

// Most fields differ from the FrameHeader defaults, so a field reset to its default or copied from
// elsewhere shows. Reserved 0x5A5A lets tests see that the transcoders replace it.
FrameHeader DistinctHeader(std::uint16_t messageId) {
    FrameHeader header;
    header.MessageId = messageId;
    header.MessageType = 0x00;
    header.Port = 0x21;
    header.Sequence = 3;
    header.IdleTime = 77;
    header.TimeStatus = 160;
    header.Week = 1767;
    header.Milliseconds = 203418000;
    header.ReceiverStatus = 0x00040020;
    header.Reserved = 0x5A5A;
    header.SoftwareVersion = 4711;
    return header;
}

// The body is a 32-bit record count followed by fixed-size records. Each record is written into a
// span of exactly RangeRecordSize bytes at its slot.
std::vector<std::uint8_t> RangeBody(const std::vector<RangeRecord> &records) {
    std::vector<std::uint8_t> body(RangeCountSize + records.size() * RangeRecordSize);
    Put32(body, 0, static_cast<std::uint32_t>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        WriteRangeRecord(records[i],
                         std::span(body).subspan(RangeCountSize + i * RangeRecordSize).first<RangeRecordSize>());
    }
    return body;
}

// Same layout as RangeBody, but with packed RANGECMP records of RangeCmpRecordSize bytes each.
std::vector<std::uint8_t> RangeCmpBody(const std::vector<RangeRecord> &records) {
    std::vector<std::uint8_t> body(RangeCountSize + records.size() * RangeCmpRecordSize);
    Put32(body, 0, static_cast<std::uint32_t>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i) {
        PackRangeCmpRecord(
            records[i], std::span(body).subspan(RangeCountSize + i * RangeCmpRecordSize).first<RangeCmpRecordSize>());
    }
    return body;
}

// The body is taken from offset 28 with the header's length, so the frame must hold that many
// bytes. An unreadable count gives no records; otherwise each counted record is taken to be
// present.
std::vector<RangeRecord> RangeRecordsOf(std::span<const std::uint8_t> frame) {
    const std::span<const std::uint8_t> body = frame.subspan(28, U16At(frame, 8));
    std::vector<RangeRecord> records;
    const std::optional<std::uint32_t> count = CountRangeRecords(body);
    if (!count) return records;
    for (std::uint32_t i = 0; i < *count; ++i) records.push_back(*RangeRecordAt(body, i));
    return records;
}

bool FrameCrcHolds(std::span<const std::uint8_t> frame) {
    // A frame shorter than header plus CRC, or whose size differs from 28 + length + 4, fails. The
    // stored CRC is read from just after the body.
    if (frame.size() < 32) return false;
    const std::size_t length = 28 + std::size_t{U16At(frame, 8)};
    if (frame.size() != length + 4) return false;
    return CRC32::CalculateBlockCRC32(length, 0, frame.data()) == U32At(frame, length);
}

// FindCalls counts every call, including ones that then throw. Names the map lacks give 0.
std::uint32_t FakeRangeLogServices::FindByName(const char *name) {
    ++FindCalls;
    if (FindThrows) throw std::runtime_error("the definition tables are held by another program");
    const auto found = Ids.find(name);
    return found == Ids.end() ? 0 : found->second;
}

// Ids without an entry in Crcs give 0.
std::uint32_t FakeRangeLogServices::GetMessageCRC(std::uint32_t id) {
    const auto found = Crcs.find(id);
    return found == Crcs.end() ? 0 : found->second;
}

// A forced non-success WriteResult is returned before frame is touched. ScafAbort is reached when
// WriteThrows is set or when the message is not in binary format.
int FakeRangeLogServices::WriteBinary(IOMessage &message, std::vector<std::uint8_t> &frame) {
    if (WriteThrows) ScafAbort(__FILE__, __LINE__);
    if (WriteResult && *WriteResult != ResultSuccess) return *WriteResult;
    if (GetMessageFormat(message.MessageIDWord) != FormatBinary) ScafAbort(__FILE__, __LINE__);
    FrameHeader header;
    header.MessageId = static_cast<std::uint16_t>(GetMessageID(message.MessageIDWord));
    header.MessageType = message.MessageTypeByte;
    header.Port = static_cast<std::uint8_t>(message.Port);
    header.Sequence = message.Sequence;
    header.IdleTime = message.IdleTime;
    header.TimeStatus = static_cast<std::uint8_t>(message.TimeStatus);
    header.Week = static_cast<std::uint16_t>(message.Week);
    header.Milliseconds = message.Milliseconds;
    header.ReceiverStatus = message.ReceiverStatus;
    header.Reserved = static_cast<std::uint16_t>(message.Reserved);
    header.SoftwareVersion = static_cast<std::uint16_t>(message.SoftwareVersion);
    // The body length is capped at MaxMessageData, so a MessageLength above the data area never
    // reads past message.Data.
    const std::size_t length = std::min<std::size_t>(message.MessageLength, MaxMessageData);
    frame = BuildFrame(header, std::span<const std::uint8_t>(message.Data, length));
    return ResultSuccess;
}

// MessageIDWord combines the 16-bit id with the message type byte in bits 16–23. MessageLength
// keeps the header's length even when only MaxMessageData bytes are copied. The frame must hold
// the body it announces; ReadBinary makes sure of that by checking the CRC first.
void LoadMessage(std::span<const std::uint8_t> frame, IOMessage &message) {
    const std::size_t length = U16At(frame, 8);
    message.MessageTypeByte = frame[6];
    message.MessageIDWord = U16At(frame, 4) | (std::uint32_t{frame[6]} << 16);
    message.Port = frame[7];
    message.Sequence = U16At(frame, 10);
    message.IdleTime = frame[12];
    message.TimeStatus = frame[13];
    message.Week = U16At(frame, 14);
    message.Milliseconds = U32At(frame, 16);
    message.ReceiverStatus = U32At(frame, 20);
    message.Reserved = U16At(frame, 24);
    message.SoftwareVersion = U16At(frame, 26);
    message.MessageLength = static_cast<std::uint32_t>(length);
    // Zeroing the whole data area first leaves every byte after the body at zero.
    std::memset(message.Data, 0, sizeof message.Data);
    std::copy_n(frame.begin() + 28, std::min(length, MaxMessageData), message.Data);
}

int FakeRangeLogServices::ReadBinary(std::span<const std::uint8_t> frame, IOMessage &message) {
    // The header length byte is not checked here. A frame with good sync but a bad CRC gives
    // ResultChecksum. A forced ReadResult is returned only after the message has been loaded.
    if (frame.size() < 32 || frame[0] != 0xAA || frame[1] != 0x44 || frame[2] != 0x12) return ResultFailure;
    if (!FrameCrcHolds(frame)) return ResultChecksum;
    LoadMessage(frame, message);
    return ReadResult.value_or(ResultSuccess);
}

// Reads the whole file, then slides one byte at a time until it finds the sync bytes followed by
// header length 28.
std::vector<std::vector<std::uint8_t>> LongFramesIn(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t at = 0;
    while (at + 28 <= bytes.size()) {
        if (bytes[at] != 0xAA || bytes[at + 1] != 0x44 || bytes[at + 2] != 0x12 || bytes[at + 3] != 28) {
            ++at;
            continue;
        }
        // A frame is taken only when it fits in the file and its CRC holds, and the scan then
        // jumps past it. Otherwise the scan moves on by one byte, so a false sync inside data
        // cannot hide a real frame starting within its span.
        const std::size_t length = 28 + std::size_t{U16At(bytes, at + 8)} + 4;
        if (at + length <= bytes.size()) {
            const std::span<const std::uint8_t> frame(bytes.data() + at, length);
            if (FrameCrcHolds(frame)) {
                frames.emplace_back(frame.begin(), frame.end());
                at += length;
                continue;
            }
        }
        ++at;
    }
    return frames;
}

// No capture files gives no folder, which makes the capture tests skip.
std::optional<std::string> CapturesFolder() {
    if (CaptureFiles().empty()) return std::nullopt;
    return FixturesFolder();
}

}  // namespace melvane::test
