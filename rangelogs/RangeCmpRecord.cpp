/*
 * Converts between a RANGE record and the six little 32-bit words of a RANGECMP record.
 * Pseudorange, Doppler, lock time and C/No are scaled to fixed point and saturated into their bit
 * fields. Deviations become 4-bit codes, through a table for the pseudorange and a
 * single-precision linear scale for the ADR. The ADR is kept modulo whole rollovers. Packing
 * subtracts a rollover count estimated from the pseudorange, and unpacking adds back the count
 * that ComputeADRRollover derives; both use the wavelength of the channel's system and signal.
 */
#include "rangelogs/RangeCmpRecord.h"

#include <cmath>

#include "rangelogs/Carrier.h"

namespace melvane {

namespace {

using namespace rangelog_bytes;

// Single-precision constants of the accumulated Doppler range deviation code.
constexpr float AdrStdScale = 512.0f;
constexpr float AdrStdLower = 1.0f / AdrStdScale;
// This gives 16/512. The clamp range [1/512, 16/512] maps onto codes 0 to 15.
constexpr float AdrStdUpper = 15.0f * AdrStdLower + AdrStdLower;
constexpr float AdrStdOffset = -1.0f / AdrStdScale;

constexpr std::int64_t DopplerFieldMin = -(std::int64_t{1} << 27);
constexpr std::int64_t DopplerFieldMax = (std::int64_t{1} << 27) - 1;
constexpr std::int64_t PseudorangeFieldMax = (std::int64_t{1} << 36) - 1;
constexpr std::int64_t LockTimeFieldMax = (std::int64_t{1} << 21) - 1;
constexpr std::int64_t CNoFieldMax = 31;
constexpr double CNoFieldBase = 20.0;

// Truncation toward zero, clamped into [low, high]; NaN gives `low` clamped to 0 when possible.
std::int64_t TruncateSaturated(double value, std::int64_t low, std::int64_t high) {
    // A range that holds 0 gives 0 for NaN, otherwise `low`. Infinities fall into the clamps.
    if (std::isnan(value)) return low <= 0 && high >= 0 ? 0 : low;
    const double truncated = std::trunc(value);
    if (truncated <= static_cast<double>(low)) return low;
    if (truncated >= static_cast<double>(high)) return high;
    return static_cast<std::int64_t>(truncated);
}

// Low 32 bits of the two's-complement integer nearest zero from `value`, for any magnitude.
std::uint32_t TruncateLow32(double value) {
    if (!std::isfinite(value)) return 0;
    constexpr double span32 = 4294967296.0;
    // The value is reduced into [0, 2^32). For example, -1.5 truncates to -1 and wraps to
    // 0xFFFFFFFF.
    double reduced = std::fmod(std::trunc(value), span32);
    if (reduced < 0) reduced += span32;
    return static_cast<std::uint32_t>(reduced);
}

}  // namespace

// Gives the first code whose table value is at least `stdDev`. A value above them all, or NaN,
// gives 15.
std::uint32_t PseudorangeStdDevCode(float stdDev) {
    if (std::isnan(stdDev)) return 15;
    for (std::uint32_t code = 0; code < RangeCmpPseudorangeStdDevs.size(); ++code) {
        if (RangeCmpPseudorangeStdDevs[code] >= stdDev) return code;
    }
    return 15;
}

std::uint32_t AdrStdDevCode(float stdDev) {
    if (std::isnan(stdDev)) return 15;
    float a = stdDev;
    if (a >= AdrStdUpper) a = AdrStdUpper;
    if (a < AdrStdLower) a = AdrStdLower;
    // Rounds to the nearest code. For example, 0.004 gives trunc((0.004 - 1/512) * 512 + 0.5) =
    // trunc(1.548) = 1, while the bounds give 0 and 15.
    const double code = std::trunc((a + AdrStdOffset) * AdrStdScale + 0.5);
    return static_cast<std::uint32_t>(code);
}

std::optional<double> ComputeADRRollover(std::uint32_t system, std::uint32_t signalType, std::uint16_t glonassFrequency,
                                         double pseudorange, double adr) {
    const std::optional<double> wavelength = RangeCmpWavelength(system, signalType, glonassFrequency);
    if (!wavelength) return std::nullopt;
    // The result is a fractional rollover count; the caller rounds it. A channel with no
    // wavelength gives no count.
    return (pseudorange / *wavelength - adr) / AdrRolloverCycles;
}

void PackRangeCmpRecord(const RangeRecord &record, std::span<std::uint8_t, RangeCmpRecordSize> bytes) {
    const std::uint32_t status = record.TrackingStatus;
    const std::uint32_t system = ChannelStatus::SatelliteSystem(status);
    const std::uint32_t signalType = ChannelStatus::SignalType(status);

    // The pseudorange is kept in 1/128 m and saturated to 36 bits. For example, 20,000,000 m
    // becomes 2,560,000,000.
    const std::int64_t pseudorange = TruncateSaturated(record.Pseudorange * 128.0, 0, PseudorangeFieldMax);
    // The Doppler is kept in 1/256 Hz and saturated to the signed 28-bit field.
    const std::int64_t doppler =
        TruncateSaturated(static_cast<double>(record.Doppler) * 256.0, DopplerFieldMin, DopplerFieldMax);

    // Whole rollovers estimated from the pseudorange, kept in double so that neither a large
    // pseudorange nor a negative count is pushed through a 32-bit shift.
    double rollover = 0.0;
    const std::optional<double> wavelength = RangeCmpWavelength(system, signalType, record.GlonassFrequency);
    if (wavelength && std::isfinite(record.Pseudorange)) {
        // The count of whole rollovers is truncated toward zero. A non-finite pseudorange or an
        // unknown channel leaves the ADR unshifted.
        rollover = std::trunc(-record.Pseudorange / *wavelength / AdrRolloverCycles) * AdrRolloverCycles;
    }
    const std::uint32_t adr = TruncateLow32((record.Adr - rollover) * 256.0);

    const auto lockTime =
        static_cast<std::uint32_t>(TruncateSaturated(static_cast<double>(record.LockTime) * 32.0, 0, LockTimeFieldMax));
    // C/No is stored above 20 dB-Hz in whole steps, from 0 to 31.
    const auto cno =
        static_cast<std::uint32_t>(TruncateSaturated(static_cast<double>(record.CNo) - CNoFieldBase, 0, CNoFieldMax));

    // Word 1 holds the 28 Doppler bits with the low 4 pseudorange bits above them, and word 2
    // holds the other 32.
    const std::uint32_t word1 =
        (static_cast<std::uint32_t>(doppler) & 0x0FFFFFFFu) | (static_cast<std::uint32_t>(pseudorange & 0xF) << 28);
    const auto word2 = static_cast<std::uint32_t>(pseudorange >> 4);
    const std::uint32_t word4 = PseudorangeStdDevCode(record.PseudorangeStdDev) |
                                (AdrStdDevCode(record.AdrStdDev) << 4) |
                                ((static_cast<std::uint32_t>(record.Prn) & 0xFFu) << 8) | ((lockTime & 0xFFFFu) << 16);
    // Only the low 6 bits of the GLONASS frequency fit, in bits 10 to 15.
    const std::uint32_t word5 = ((lockTime >> 16) & 0x1Fu) | (cno << 5) |
                                ((static_cast<std::uint32_t>(record.GlonassFrequency) << 10) & 0xFC00u);

    PutU32<0>(bytes, status);
    PutU32<4>(bytes, word1);
    PutU32<8>(bytes, word2);
    PutU32<12>(bytes, adr);
    PutU32<16>(bytes, word4);
    PutU32<20>(bytes, word5);
}

RangeRecord UnpackRangeCmpRecord(std::span<const std::uint8_t, RangeCmpRecordSize> bytes) {
    const std::uint32_t word0 = GetU32<0>(bytes);
    const std::uint32_t word1 = GetU32<4>(bytes);
    const std::uint32_t word2 = GetU32<8>(bytes);
    const std::uint32_t word3 = GetU32<12>(bytes);
    const std::uint32_t word4 = GetU32<16>(bytes);
    const std::uint32_t word5 = GetU32<20>(bytes);

    RangeRecord record;
    record.TrackingStatus = word0;
    record.Prn = static_cast<std::uint16_t>((word4 >> 8) & 0xFFu);
    record.GlonassFrequency = static_cast<std::uint16_t>((word5 >> 10) & 0x3Fu);

    // 36 bits: more than 32 once the pseudorange passes 33,554,432 m (geostationary satellites).
    const std::uint64_t pseudorange = (std::uint64_t{word2} << 4) | (word1 >> 28);
    // The stored ADR holds only the residue; whole rollovers are added next.
    record.Pseudorange = static_cast<double>(pseudorange) / 128.0;
    record.PseudorangeStdDev = RangeCmpPseudorangeStdDevs[word4 & 0xFu];

    const double stored = static_cast<double>(word3) / 256.0;
    record.Adr = stored;
    const std::optional<double> rollover =
        ComputeADRRollover(ChannelStatus::SatelliteSystem(word0), ChannelStatus::SignalType(word0),
                           record.GlonassFrequency, -record.Pseudorange, stored);
    if (rollover) {
        // The count is rounded half away from zero, so -2.5 gives -3.
        const double count = *rollover > 0 ? std::trunc(*rollover + 0.5) : std::trunc(*rollover - 0.5);
        record.Adr = stored + count * AdrRolloverCycles;
    }
    // The code is decoded as (code + 1)/512, which differs from the code's own scale.
    record.AdrStdDev = static_cast<float>(static_cast<double>(((word4 >> 4) & 0xFu) + 1) / 512.0);

    // 28-bit two's complement.
    auto doppler = static_cast<std::int32_t>(word1 & 0x0FFFFFFFu);
    // The 28-bit field is sign-extended, so 0x0FFFFFFF gives -1, which is -1/256 Hz.
    if (doppler & 0x08000000) doppler -= 0x10000000;
    record.Doppler = static_cast<float>(doppler / 256.0);
    record.CNo = static_cast<float>(((word5 >> 5) & 0x1Fu) + 20u);
    // The 21-bit lock time is split into a low 16 bits in word 4's high half and a top 5 bits in
    // word 5, then divided by 32.
    record.LockTime =
        static_cast<float>((static_cast<double>(word4 >> 16) + 65536.0 * static_cast<double>(word5 & 0x1Fu)) / 32.0);
    return record;
}

}  // namespace melvane
