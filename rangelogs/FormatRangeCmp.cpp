// RANGE to RANGECMP and back, record by record.
#include <cstdint>
#include <optional>

#include "rangelogs/Format.h"
#include "rangelogs/RangeCmpRecord.h"
#include "rangelogs/RangeImage.h"

namespace melvane {

namespace {

using namespace rangelog_bytes;

// The record count of a body that holds exactly that many records of `recordSize` bytes.
std::optional<std::uint32_t> ExactRecordCount(std::span<const std::uint8_t> body, std::size_t recordSize) {
    // With fewer bytes than the 32-bit count itself, there is nothing to read, so the result is
    // empty rather than a read past the end.
    if (body.size() < RangeCountSize) return std::nullopt;
    const std::uint32_t count = GetU32<0>(body.first<RangeCountSize>());
    // The sum is formed in 64 bits, so a count near 2^32 cannot wrap around and seem to match. The
    // body must hold exactly `count` records with no bytes left over. For example, count 3 with a
    // record size of 24 matches only a body of RangeCountSize + 72 bytes.
    if (RangeCountSize + std::uint64_t{count} * recordSize != body.size()) return std::nullopt;
    return count;
}

// Reads `count` source records of one size and writes them as target records of the other.
template <std::size_t SourceSize, std::size_t TargetSize, class Convert>
void ConvertRecords(std::span<const std::uint8_t> sourceBody, std::span<std::uint8_t> targetBody, std::uint32_t count,
                    Convert convert) {
    // The count goes first. Record i then sits at RangeCountSize + i * size on both sides, so
    // source record i always becomes target record i.
    PutU32<0>(targetBody.first<RangeCountSize>(), count);
    for (std::size_t i = 0; i < count; ++i) {
        convert(sourceBody.subspan(RangeCountSize + i * SourceSize).template first<SourceSize>(),
                targetBody.subspan(RangeCountSize + i * TargetSize).template first<TargetSize>());
    }
}

}  // namespace

bool TFormatForm::CompressRange(std::span<const std::uint8_t> source, std::vector<std::uint8_t> &target) {
    // Cleared first, so every early false leaves `target` empty.
    target.clear();
    const auto body = LongFrameBody(source);
    if (!body) return false;
    const auto count = ExactRecordCount(*body, RangeRecordSize);
    if (!count) return false;
    // The target body is sized from the exact count before any record is converted.
    if (!BeginRangeImage(source, RangeCountSize + std::size_t{*count} * RangeCmpRecordSize, target)) return false;
    ConvertRecords<RangeRecordSize, RangeCmpRecordSize>(
        *body, std::span(target).subspan(RangeImage::HeaderLength), *count,
        [](std::span<const std::uint8_t, RangeRecordSize> in, std::span<std::uint8_t, RangeCmpRecordSize> out) {
            PackRangeCmpRecord(ReadRangeRecord(in), out);
        });
    // The header gets the RANGECMP id cut to 16 bits and the low 16 bits of that message's CRC
    // from the definitions. A failed finish drops the partial image.
    if (FinishRangeImage(target, static_cast<std::uint16_t>(RangeCmpId), ReservedFor(RangeCmpId))) return true;
    target.clear();
    return false;
}

bool TFormatForm::ExpandRangeCmp(std::span<const std::uint8_t> source, std::vector<std::uint8_t> &target) {
    target.clear();
    const auto body = LongFrameBody(source);
    if (!body) return false;
    const auto count = ExactRecordCount(*body, RangeCmpRecordSize);
    if (!count) return false;
    // A RANGECMP body of more than 1,047 records expands past what a message record holds.
    if (!BeginRangeImage(source, RangeCountSize + std::size_t{*count} * RangeRecordSize, target)) return false;
    ConvertRecords<RangeCmpRecordSize, RangeRecordSize>(
        *body, std::span(target).subspan(RangeImage::HeaderLength), *count,
        [](std::span<const std::uint8_t, RangeCmpRecordSize> in, std::span<std::uint8_t, RangeRecordSize> out) {
            // Unpacking also restores the ADR's whole rollovers before the full RANGE record is
            // written.
            WriteRangeRecord(UnpackRangeCmpRecord(in), out);
        });
    if (FinishRangeImage(target, static_cast<std::uint16_t>(RangeId), ReservedFor(RangeId))) return true;
    target.clear();
    return false;
}

}  // namespace melvane
