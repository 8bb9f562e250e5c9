// The RANGE observation record and the channel tracking-status word, as the range
// transcoders and the RINEX observation writers read them from a message body.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

namespace melvane {

// Little-endian access at offsets fixed at compile time, so every access is checked
// against the extent of the span it works on.
namespace rangelog_bytes {

template <class Byte>
constexpr void CheckByteType() {
    static_assert(std::is_same_v<std::remove_const_t<Byte>, std::uint8_t>, "byte spans only");
}

template <std::size_t Offset, class Byte, std::size_t N>
inline std::uint16_t GetU16(std::span<Byte, N> bytes) {
    CheckByteType<Byte>();
    static_assert(N != std::dynamic_extent && Offset + 2 <= N);
    return static_cast<std::uint16_t>(bytes[Offset] | (bytes[Offset + 1] << 8));
}

template <std::size_t Offset, class Byte, std::size_t N>
inline std::uint32_t GetU32(std::span<Byte, N> bytes) {
    CheckByteType<Byte>();
    static_assert(N != std::dynamic_extent && Offset + 4 <= N);
    return static_cast<std::uint32_t>(bytes[Offset]) | (static_cast<std::uint32_t>(bytes[Offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[Offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[Offset + 3]) << 24);
}

template <std::size_t Offset, class Byte, std::size_t N>
inline std::uint64_t GetU64(std::span<Byte, N> bytes) {
    static_assert(N != std::dynamic_extent && Offset + 8 <= N);
    return static_cast<std::uint64_t>(GetU32<Offset>(bytes)) |
           (static_cast<std::uint64_t>(GetU32<Offset + 4>(bytes)) << 32);
}

template <std::size_t Offset, std::size_t N>
inline void PutU16(std::span<std::uint8_t, N> bytes, std::uint16_t value) {
    static_assert(N != std::dynamic_extent && Offset + 2 <= N);
    bytes[Offset] = static_cast<std::uint8_t>(value);
    bytes[Offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

template <std::size_t Offset, std::size_t N>
inline void PutU32(std::span<std::uint8_t, N> bytes, std::uint32_t value) {
    static_assert(N != std::dynamic_extent && Offset + 4 <= N);
    for (std::size_t i = 0; i < 4; ++i) bytes[Offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template <std::size_t Offset, std::size_t N>
inline void PutU64(std::span<std::uint8_t, N> bytes, std::uint64_t value) {
    PutU32<Offset>(bytes, static_cast<std::uint32_t>(value));
    PutU32<Offset + 4>(bytes, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace rangelog_bytes

// Satellite system codes of tracking-status bits 16-18.
enum RangeSatelliteSystem : std::uint32_t {
    RangeSystemGps = 0,
    RangeSystemGlonass = 1,
    RangeSystemSbas = 2,
    RangeSystemGalileo = 3,
    RangeSystemBeidou = 4,
    RangeSystemQzss = 5,
};

// Channel tracking-status word, shared by RANGE and RANGECMP: the fields the converter uses.
struct ChannelStatus {
    static constexpr std::uint32_t PhaseLockFlag = 1u << 10;
    static constexpr std::uint32_t ParityFlag = 1u << 11;
    static constexpr std::uint32_t GroupingFlag = 1u << 20;

    static constexpr std::uint32_t SatelliteSystem(std::uint32_t word) { return (word >> 16) & 7u; }
    static constexpr std::uint32_t SignalType(std::uint32_t word) { return (word >> 21) & 31u; }
    static constexpr std::uint32_t Make(std::uint32_t system, std::uint32_t signalType) {
        return ((system & 7u) << 16) | ((signalType & 31u) << 21);
    }
    // An L1 record: the two lowest signal-type bits (status bits 21 and 22) are clear.
    static constexpr bool IsL1Record(std::uint32_t word) { return ((word >> 21) & 3u) == 0; }
};

constexpr std::size_t RangeRecordSize = 44;
constexpr std::size_t RangeCountSize = 4;  // the u32 observation count that opens the body

// Byte offsets inside one 44-byte record.
struct RangeRecordOffset {
    static constexpr std::size_t Prn = 0;
    static constexpr std::size_t GlonassFrequency = 2;
    static constexpr std::size_t Pseudorange = 4;
    static constexpr std::size_t PseudorangeStdDev = 12;
    static constexpr std::size_t Adr = 16;
    static constexpr std::size_t AdrStdDev = 24;
    static constexpr std::size_t Doppler = 28;
    static constexpr std::size_t CNo = 32;
    static constexpr std::size_t LockTime = 36;
    static constexpr std::size_t TrackingStatus = 40;
};

struct RangeRecord {
    std::uint16_t Prn = 0;               // PRN; GLONASS slot + 37
    std::uint16_t GlonassFrequency = 0;  // frequency channel number + 7
    double Pseudorange = 0.0;            // m
    float PseudorangeStdDev = 0.0f;      // m
    double Adr = 0.0;                    // accumulated Doppler range, cycles
    float AdrStdDev = 0.0f;              // cycles
    float Doppler = 0.0f;                // Hz
    float CNo = 0.0f;                    // dB-Hz
    float LockTime = 0.0f;               // s
    std::uint32_t TrackingStatus = 0;

    bool operator==(const RangeRecord &) const = default;
};

inline RangeRecord ReadRangeRecord(std::span<const std::uint8_t, RangeRecordSize> bytes) {
    using namespace rangelog_bytes;
    using O = RangeRecordOffset;
    RangeRecord record;
    record.Prn = GetU16<O::Prn>(bytes);
    record.GlonassFrequency = GetU16<O::GlonassFrequency>(bytes);
    record.Pseudorange = std::bit_cast<double>(GetU64<O::Pseudorange>(bytes));
    record.PseudorangeStdDev = std::bit_cast<float>(GetU32<O::PseudorangeStdDev>(bytes));
    record.Adr = std::bit_cast<double>(GetU64<O::Adr>(bytes));
    record.AdrStdDev = std::bit_cast<float>(GetU32<O::AdrStdDev>(bytes));
    record.Doppler = std::bit_cast<float>(GetU32<O::Doppler>(bytes));
    record.CNo = std::bit_cast<float>(GetU32<O::CNo>(bytes));
    record.LockTime = std::bit_cast<float>(GetU32<O::LockTime>(bytes));
    record.TrackingStatus = GetU32<O::TrackingStatus>(bytes);
    return record;
}

inline void WriteRangeRecord(const RangeRecord &record, std::span<std::uint8_t, RangeRecordSize> bytes) {
    using namespace rangelog_bytes;
    using O = RangeRecordOffset;
    PutU16<O::Prn>(bytes, record.Prn);
    PutU16<O::GlonassFrequency>(bytes, record.GlonassFrequency);
    PutU64<O::Pseudorange>(bytes, std::bit_cast<std::uint64_t>(record.Pseudorange));
    PutU32<O::PseudorangeStdDev>(bytes, std::bit_cast<std::uint32_t>(record.PseudorangeStdDev));
    PutU64<O::Adr>(bytes, std::bit_cast<std::uint64_t>(record.Adr));
    PutU32<O::AdrStdDev>(bytes, std::bit_cast<std::uint32_t>(record.AdrStdDev));
    PutU32<O::Doppler>(bytes, std::bit_cast<std::uint32_t>(record.Doppler));
    PutU32<O::CNo>(bytes, std::bit_cast<std::uint32_t>(record.CNo));
    PutU32<O::LockTime>(bytes, std::bit_cast<std::uint32_t>(record.LockTime));
    PutU32<O::TrackingStatus>(bytes, record.TrackingStatus);
}

// The observation count of a RANGE body, when the body is long enough to hold that many
// records (bytes after them are allowed: a message record's Data area is larger than its body).
inline std::optional<std::uint32_t> CountRangeRecords(std::span<const std::uint8_t> body) {
    if (body.size() < RangeCountSize) return std::nullopt;
    const std::uint32_t count = rangelog_bytes::GetU32<0>(body.first<RangeCountSize>());
    const std::uint64_t needed = RangeCountSize + std::uint64_t{count} * RangeRecordSize;
    if (needed > body.size()) return std::nullopt;
    return count;
}

// Record `index` of a RANGE body, or nothing when the body does not hold it.
inline std::optional<RangeRecord> RangeRecordAt(std::span<const std::uint8_t> body, std::uint32_t index) {
    const std::uint64_t offset = RangeCountSize + std::uint64_t{index} * RangeRecordSize;
    if (offset + RangeRecordSize > body.size()) return std::nullopt;
    return ReadRangeRecord(body.subspan(static_cast<std::size_t>(offset)).first<RangeRecordSize>());
}

}  // namespace melvane
