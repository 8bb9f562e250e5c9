// Test-side RANGECMP3 writer: builds message bodies from observations in physical units, the
// inverse of the transcoder's decoder, so that round trips check the decoder against the layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace melvane::test {

// Bits least significant first, bytes ascending.
class BitWriter {
public:
    void Put(std::uint64_t value, unsigned width);
    void PutSigned(std::int64_t value, unsigned width) { Put(static_cast<std::uint64_t>(value), width); }
    std::size_t BitCount() const { return Bits; }
    const std::vector<std::uint8_t> &Bytes() const { return Data; }

private:
    std::vector<std::uint8_t> Data;
    std::size_t Bits = 0;
};

enum class Cmp3Sys { Gps, Glonass, Sbas, Galileo, Beidou, Qzss };

struct Cmp3CellSpec {
    int SignalBit = 0;  // the signal-mask bit of the cell's signal
    bool Parity = true;
    bool Spare = false;
    double CNo = 45.0;  // dB-Hz
    unsigned LockTimeCode = 9;
    unsigned AdrStdDevCode = 3;
    unsigned PseudorangeStdDevCode = 2;
    double Pseudorange = 0.0;  // m
    double PhaseRange = 0.0;   // m
    double RangeRate = 0.0;    // m/s
};

struct Cmp3SatelliteSpec {
    int Prn = 1;  // 1..64, as the satellite mask numbers it
    bool Skip = false;
    unsigned GlonassFrequency = 0;  // channel + 7, GLONASS only
    std::vector<Cmp3CellSpec> Cells;
};

struct Cmp3BlockSpec {
    Cmp3Sys System = Cmp3Sys::Gps;
    std::vector<Cmp3SatelliteSpec> Satellites;  // ascending PRN
    std::uint16_t ExtraSignalBits = 0;          // signal-mask bits without any cell
};

// A RANGECMP3 body: byte count, system mask, spare byte, then the bit stream.
std::vector<std::uint8_t> EncodeRangeCmp3Body(const std::vector<Cmp3BlockSpec> &blocks,
                                              std::uint8_t extraSystemBits = 0);

// What the decoder must give for a cell, from the test's own reading of the layout.
unsigned SystemMaskBitOf(Cmp3Sys system);
const char *SystemNameOf(Cmp3Sys system);
// The signal name of a signal-mask bit, or empty when the bit names none.
std::string SignalNameOf(Cmp3Sys system, int signalBit);
std::uint32_t SystemCodeOf(Cmp3Sys system);
std::uint32_t SignalTypeOf(Cmp3Sys system, int signalBit);
std::uint16_t RangePrnOf(Cmp3Sys system, int prn);
double CarrierHzOf(Cmp3Sys system, int signalBit, unsigned glonassFrequency);

}  // namespace melvane::test
