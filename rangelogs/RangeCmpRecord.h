// The 24-byte RANGECMP record: packing a RANGE record into it and unpacking it again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "rangelogs/RangeRecord.h"

namespace melvane {

constexpr std::size_t RangeCmpRecordSize = 24;

// Pseudorange standard deviation in metres by 4-bit code.
inline constexpr std::array<float, 16> RangeCmpPseudorangeStdDevs = {0.050f,  0.075f,  0.113f,  0.169f,  0.253f, 0.380f,
                                                                     0.570f,  0.854f,  1.281f,  2.375f,  4.750f, 9.500f,
                                                                     19.000f, 38.000f, 76.000f, 152.000f};

// Rollover of the accumulated Doppler range kept by RANGECMP: 2^23 cycles.
constexpr double AdrRolloverCycles = 8388608.0;

// First code whose table entry covers the deviation; 15 above the table and for NaN.
std::uint32_t PseudorangeStdDevCode(float stdDev);
// Code c such that (c + 1) / 512 is the deviation rounded to a multiple of 1/512, within 1/512..16/512.
std::uint32_t AdrStdDevCode(float stdDev);

// (pseudorange argument / wavelength - adr) x 2^-23: how many rollovers, as a fraction,
// separate the stored range from the pseudorange argument in cycles. Nothing when the
// system and signal pair has no wavelength.
std::optional<double> ComputeADRRollover(std::uint32_t system, std::uint32_t signalType, std::uint16_t glonassFrequency,
                                         double pseudorange, double adr);

// Out-of-range values saturate at the ends of their fields; a pair without a wavelength keeps
// its accumulated Doppler range without rollover removal.
void PackRangeCmpRecord(const RangeRecord &record, std::span<std::uint8_t, RangeCmpRecordSize> bytes);
// Restores the rollovers from the pseudorange; a pair without a wavelength gets none.
RangeRecord UnpackRangeCmpRecord(std::span<const std::uint8_t, RangeCmpRecordSize> bytes);

}  // namespace melvane
