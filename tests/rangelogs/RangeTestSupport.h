// Frames, a stand-in for the definition store and binary codecs, and capture scanning for the
// range transcoder tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "msgconvert/IOMessage.h"
#include "rangelogs/RangeLogServices.h"
#include "rangelogs/RangeRecord.h"

namespace melvane::test {

constexpr std::uint32_t RangeIdForTest = 43;
constexpr std::uint32_t RangeCmpIdForTest = 140;
constexpr std::uint32_t RangeCmp3IdForTest = 1734;

struct FrameHeader {
    std::uint16_t MessageId = RangeIdForTest;
    std::uint8_t MessageType = 0x00;
    std::uint8_t Port = 0x20;
    std::uint16_t Sequence = 0;
    std::uint8_t IdleTime = 0;
    std::uint8_t TimeStatus = 180;
    std::uint16_t Week = 1700;
    std::uint32_t Milliseconds = 0;
    std::uint32_t ReceiverStatus = 0;
    std::uint16_t Reserved = 0;
    std::uint16_t SoftwareVersion = 0;
};

// A long-header frame of the body, length field and CRC-32 set.
std::vector<std::uint8_t> BuildFrame(const FrameHeader &header, std::span<const std::uint8_t> body);
// A header with distinct values in every field, to see what passes through.
FrameHeader DistinctHeader(std::uint16_t messageId);

std::vector<std::uint8_t> RangeBody(const std::vector<RangeRecord> &records);
std::vector<std::uint8_t> RangeCmpBody(const std::vector<RangeRecord> &records);
// The records of a RANGE frame (count from the body).
std::vector<RangeRecord> RangeRecordsOf(std::span<const std::uint8_t> frame);

std::uint16_t U16At(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t offset);
// The CRC-32 stored after the body matches header and body.
bool FrameCrcHolds(std::span<const std::uint8_t> frame);

// Stand-in for the definition store and the binary reader and writer: frames carry the record's
// body bytes as they are, which is the binary layout for the range logs.
class FakeRangeLogServices : public RangeLogServices {
public:
    std::map<std::string, std::uint32_t> Ids{
        {"RANGE", RangeIdForTest}, {"RANGECMP", RangeCmpIdForTest}, {"RANGECMP3", RangeCmp3IdForTest}};
    std::map<std::uint32_t, std::uint32_t> Crcs{
        {RangeIdForTest, 0x1111ABCDu}, {RangeCmpIdForTest, 0x2222BCDEu}, {RangeCmp3IdForTest, 0x3333CDEFu}};
    std::optional<int> WriteResult;  // forced result of the writer
    std::optional<int> ReadResult;   // forced result of the reader
    bool WriteThrows = false;
    bool FindThrows = false;  // a look-up fails as one on held or failing tables does
    bool Unreadable = false;  // the definitions can be read no more
    int FindCalls = 0;

    std::uint32_t FindByName(const char *name) override;
    bool DefinitionsUnreadable() override { return Unreadable; }
    std::uint32_t GetMessageCRC(std::uint32_t id) override;
    int WriteBinary(IOMessage &message, std::vector<std::uint8_t> &frame) override;
    int ReadBinary(std::span<const std::uint8_t> frame, IOMessage &message) override;
};

// A record with its header fields and body set from a frame, as the binary reader leaves it.
void LoadMessage(std::span<const std::uint8_t> frame, IOMessage &message);

// Long-header frames with a good CRC found in a capture, in file order.
std::vector<std::vector<std::uint8_t>> LongFramesIn(const std::string &path);
// The folder of real captures, or nothing when it is absent.
// The captures' folder when it holds any capture.
std::optional<std::string> CapturesFolder();

}  // namespace melvane::test
