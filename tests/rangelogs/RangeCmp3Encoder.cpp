/*
 * Builds RANGECMP3 message bodies for tests from per-system block specs given in physical units.
 * EncodeRangeCmp3Body orders the blocks by system and ORs each one into an 8-bit system mask. It
 * hands each block to EncodeBlock, which appends the satellite mask, signal mask, cell mask,
 * per-satellite headers and per-cell fields to one shared BitWriter. PutField checks every
 * measurement field against its width before writing it. The lookup functions after it take names,
 * codes, PRNs and carrier frequencies from a signal table and fixed mappings, and give what a
 * decoder is expected to report.
 */
#include "RangeCmp3Encoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace melvane::test {

// Writes the low `width` bits of value, least significant first, continuing at bit Bits. A zero
// byte is appended whenever the next bit falls past the end, so only 1 bits need ORing in.
// Example: Put(0b101, 3) from Bits 0 leaves byte 0x05 and Bits 3; a following Put(1, 6) sets bit
// 3, giving 0x0D.
void BitWriter::Put(std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i, ++Bits) {
        if (Bits / 8 >= Data.size()) Data.push_back(0);
        if ((value >> i) & 1u) Data[Bits / 8] = static_cast<std::uint8_t>(Data[Bits / 8] | (1u << (Bits % 8)));
    }
}

namespace {

std::int64_t Quantize(double value, double scale) { return std::llround(value / scale); }

// Signed fields hold -2^(width-1)..2^(width-1)-1 and unsigned ones hold 0..2^width-1, so a 20-bit
// signed offset covers -524288..524287. A value out of range throws instead of letting the bits
// wrap.
void CheckFits(std::int64_t value, unsigned width, bool isSigned) {
    const std::int64_t low = isSigned ? -(std::int64_t{1} << (width - 1)) : 0;
    const std::int64_t high = isSigned ? (std::int64_t{1} << (width - 1)) - 1 : (std::int64_t{1} << width) - 1;
    if (value < low || value > high) throw std::out_of_range("RANGECMP3 test field does not fit its width");
}

void PutField(BitWriter &writer, std::int64_t value, unsigned width, bool isSigned) {
    CheckFits(value, width, isSigned);
    // Negative values go out as their low `width` two's-complement bits.
    writer.PutSigned(value, width);
}

// The mask is the union of every cell's bit and ExtraSignalBits, so a bit can be set with no cell
// behind it. Such a bit still gets a cell-mask column for each satellite.
std::uint16_t SignalMaskOf(const Cmp3BlockSpec &block) {
    std::uint16_t mask = block.ExtraSignalBits;
    for (const auto &satellite : block.Satellites)
        for (const auto &cell : satellite.Cells) mask = static_cast<std::uint16_t>(mask | (1u << cell.SignalBit));
    return mask;
}

// Returns the first cell with the bit, or nullptr; if two cells share a bit, only the first is
// ever encoded.
const Cmp3CellSpec *CellFor(const Cmp3SatelliteSpec &satellite, int signalBit) {
    for (const auto &cell : satellite.Cells)
        if (cell.SignalBit == signalBit) return &cell;
    return nullptr;
}

void EncodeBlock(BitWriter &writer, const Cmp3BlockSpec &block) {
    std::uint64_t satelliteMask = 0;
    // PRN n sets bit n-1, so PRN 1 is bit 0 and PRN 64 is bit 63.
    for (const auto &satellite : block.Satellites) satelliteMask |= std::uint64_t{1} << (satellite.Prn - 1);
    writer.Put(satelliteMask, 64);
    const std::uint16_t signalMask = SignalMaskOf(block);
    writer.Put(signalMask, 16);

    std::vector<const Cmp3SatelliteSpec *> satellites;
    for (const auto &satellite : block.Satellites) satellites.push_back(&satellite);
    // Sorting by PRN makes the cell mask and the satellite records follow the satellite mask's bit
    // order even when Satellites is unsorted.
    std::sort(satellites.begin(), satellites.end(), [](auto *a, auto *b) { return a->Prn < b->Prn; });

    // Cell mask: for each satellite in PRN order, one bit per set signal-mask bit, lowest first;
    // the bit is 1 when the satellite has that cell.
    for (const auto *satellite : satellites)
        for (int bit = 0; bit < 16; ++bit)
            if ((signalMask >> bit) & 1u) writer.Put(CellFor(*satellite, bit) != nullptr ? 1 : 0, 1);

    for (const auto *satellite : satellites) {
        // Every satellite gets this header, skipped or not; a skipped one writes no cell records,
        // though its cell-mask bits stay as computed above.
        writer.Put(satellite->Skip ? 1 : 0, 1);
        writer.Put(0b101, 3);  // the field the decoder ignores
        // Written with Put rather than PutField, so only the low 5 bits of GlonassFrequency are
        // kept.
        if (block.System == Cmp3Sys::Glonass) writer.Put(satellite->GlonassFrequency, 5);
        if (satellite->Skip) continue;
        // The first present cell in signal-bit order carries the absolute pseudorange and rate;
        // later cells of the same satellite are written relative to it.
        bool reference = true;
        std::int64_t referencePseudorange = 0;
        std::int64_t referenceRate = 0;
        for (int bit = 0; bit < 16; ++bit) {
            const Cmp3CellSpec *cell = ((signalMask >> bit) & 1u) ? CellFor(*satellite, bit) : nullptr;
            if (cell == nullptr) continue;
            writer.Put(cell->Parity ? 1 : 0, 1);
            writer.Put(cell->Spare ? 1 : 0, 1);
            PutField(writer, Quantize(cell->CNo, 0.05), 11, false);
            PutField(writer, cell->LockTimeCode, 4, false);
            PutField(writer, cell->AdrStdDevCode, 4, false);
            PutField(writer, cell->PseudorangeStdDevCode, 4, false);
            std::int64_t pseudorange = 0;  // in 0.0005 m
            if (reference) {
                pseudorange = Quantize(cell->Pseudorange, 0.0005);
                referencePseudorange = pseudorange;
                PutField(writer, pseudorange, 37, false);
            } else {
                // Example: a reference of 20,000,000.0 m is 40,000,000,000 counts and 20,000,000.5
                // m is 40,000,001,000 counts, so the offset is 1000. The offset must fit 20 signed
                // bits, about ±262 m.
                const std::int64_t offset = Quantize(cell->Pseudorange, 0.0005) - referencePseudorange;
                PutField(writer, offset, 20, true);
                // This is the pseudorange a decoder rebuilds. It is kept so that the phase field
                // below is taken against the quantized value, not the input.
                pseudorange = referencePseudorange + offset;
            }
            // Phase range minus that pseudorange, in 0.0001 m: 20,000,000.1234 m against
            // 40,000,000,000 counts gives 1234.
            PutField(writer, Quantize(cell->PhaseRange - static_cast<double>(pseudorange) * 0.0005, 0.0001), 23, true);
            if (reference) {
                referenceRate = Quantize(cell->RangeRate, 0.0001);
                PutField(writer, referenceRate, 26, true);
            } else {
                // Later cells store their rate minus the reference rate in 14 signed bits, ±8191
                // counts or about ±0.82 m/s.
                PutField(writer, Quantize(cell->RangeRate, 0.0001) - referenceRate, 14, true);
            }
            reference = false;
        }
    }
}

}  // namespace

// The body is a 4-byte little-endian count of the bytes after it, then the system mask, a zero
// byte, and the bit stream padded with zero bits to a whole byte. Blocks go out in the enum order
// of System; std::sort is not stable, so two blocks of one system may come out in either order.
std::vector<std::uint8_t> EncodeRangeCmp3Body(const std::vector<Cmp3BlockSpec> &blocks, std::uint8_t extraSystemBits) {
    std::vector<const Cmp3BlockSpec *> ordered;
    for (const auto &block : blocks) ordered.push_back(&block);
    std::sort(ordered.begin(), ordered.end(), [](auto *a, auto *b) { return a->System < b->System; });

    std::uint8_t systemMask = extraSystemBits;
    BitWriter writer;
    for (const auto *block : ordered) {
        systemMask = static_cast<std::uint8_t>(systemMask | (1u << SystemMaskBitOf(block->System)));
        EncodeBlock(writer, *block);
    }
    std::vector<std::uint8_t> body(4, 0);
    body.push_back(systemMask);
    body.push_back(0);
    body.insert(body.end(), writer.Bytes().begin(), writer.Bytes().end());
    // Example: a 10-byte bit stream makes a 16-byte body whose count is 12.
    const auto count = static_cast<std::uint32_t>(body.size() - 4);
    for (int i = 0; i < 4; ++i) body[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count >> (8 * i));
    return body;
}

// Bits 3 and 4 are never produced, and a value outside the six enumerators falls back to bit 0.
unsigned SystemMaskBitOf(Cmp3Sys system) {
    switch (system) {
    case Cmp3Sys::Gps: return 0;
    case Cmp3Sys::Glonass: return 1;
    case Cmp3Sys::Sbas: return 2;
    case Cmp3Sys::Galileo: return 5;
    case Cmp3Sys::Beidou: return 6;
    case Cmp3Sys::Qzss: return 7;
    }
    return 0;
}

const char *SystemNameOf(Cmp3Sys system) {
    switch (system) {
    case Cmp3Sys::Gps: return "GPS";
    case Cmp3Sys::Glonass: return "GLONASS";
    case Cmp3Sys::Sbas: return "SBAS";
    case Cmp3Sys::Galileo: return "GALILEO";
    case Cmp3Sys::Beidou: return "BEIDOU";
    case Cmp3Sys::Qzss: return "QZSS";
    }
    return "";
}

namespace {

struct SignalRow {
    Cmp3Sys System;
    int Bit;
    const char *Name;
    std::uint32_t SignalType;
    double CarrierHz;  // 0: GLONASS, from the channel
};

// clang-format off
constexpr SignalRow SignalRows[] = {
    {Cmp3Sys::Gps, 0, "L1CA", 0, 1575.42e6},     {Cmp3Sys::Gps, 4, "L2Y", 9, 1227.60e6},
    {Cmp3Sys::Gps, 5, "L2C", 17, 1227.60e6},     {Cmp3Sys::Gps, 7, "L5Q", 14, 1176.45e6},
    {Cmp3Sys::Glonass, 0, "L1CA", 0, 0},         {Cmp3Sys::Glonass, 3, "L2CA", 1, 0},
    {Cmp3Sys::Glonass, 4, "L2P", 5, 0},          {Cmp3Sys::Sbas, 0, "L1CA", 0, 1575.42e6},
    {Cmp3Sys::Sbas, 2, "L5I", 6, 1176.45e6},     {Cmp3Sys::Galileo, 0, "E1C", 2, 1575.42e6},
    {Cmp3Sys::Galileo, 2, "E5A", 12, 1176.45e6}, {Cmp3Sys::Galileo, 3, "E5B", 17, 1207.14e6},
    {Cmp3Sys::Galileo, 4, "ALTBOC", 20, 1191.795e6}, {Cmp3Sys::Beidou, 0, "B1", 0, 1561.098e6},
    {Cmp3Sys::Beidou, 2, "B1GEO", 4, 1561.098e6}, {Cmp3Sys::Beidou, 3, "B2", 1, 1207.14e6},
    {Cmp3Sys::Beidou, 4, "B2GEO", 5, 1207.14e6}, {Cmp3Sys::Qzss, 0, "L1CA", 0, 1575.42e6},
    {Cmp3Sys::Qzss, 3, "L2C", 17, 1227.60e6},    {Cmp3Sys::Qzss, 4, "L5Q", 14, 1176.45e6},
};
// clang-format on

const SignalRow *RowOf(Cmp3Sys system, int bit) {
    // Linear scan in which the first row matching both system and bit wins.
    for (const auto &row : SignalRows)
        if (row.System == system && row.Bit == bit) return &row;
    return nullptr;
}

}  // namespace

std::string SignalNameOf(Cmp3Sys system, int signalBit) {
    const SignalRow *row = RowOf(system, signalBit);
    return row != nullptr ? row->Name : "";
}

// Codes 0..5 follow the enum order; a value outside the enumerators gives 7.
std::uint32_t SystemCodeOf(Cmp3Sys system) {
    switch (system) {
    case Cmp3Sys::Gps: return 0;
    case Cmp3Sys::Glonass: return 1;
    case Cmp3Sys::Sbas: return 2;
    case Cmp3Sys::Galileo: return 3;
    case Cmp3Sys::Beidou: return 4;
    case Cmp3Sys::Qzss: return 5;
    }
    return 7;
}

std::uint32_t SignalTypeOf(Cmp3Sys system, int signalBit) {
    const SignalRow *row = RowOf(system, signalBit);
    if (row == nullptr) throw std::invalid_argument("no signal type for an unnamed signal");
    return row->SignalType;
}

// GPS, Galileo and BeiDou PRNs pass through unchanged. GLONASS 1 becomes 38 and QZSS 1 becomes
// 193. SBAS splits at 54: PRN 1 becomes 120 and PRN 54 becomes 183.
std::uint16_t RangePrnOf(Cmp3Sys system, int prn) {
    switch (system) {
    case Cmp3Sys::Glonass: return static_cast<std::uint16_t>(prn + 37);
    case Cmp3Sys::Sbas: return static_cast<std::uint16_t>(prn >= 54 ? prn + 129 : prn + 119);
    case Cmp3Sys::Qzss: return static_cast<std::uint16_t>(prn + 192);
    default: return static_cast<std::uint16_t>(prn);
    }
}

// The table lookup comes first, so GLONASS bits missing from SignalRows throw too. For GLONASS the
// channel is glonassFrequency − 7: frequency 13 gives channel 6, and on bit 0 that is 1602 MHz + 6
// × 562.5 kHz = 1605.375 MHz. Every other bit uses the 1246 MHz base with 437.5 kHz steps.
double CarrierHzOf(Cmp3Sys system, int signalBit, unsigned glonassFrequency) {
    const SignalRow *row = RowOf(system, signalBit);
    if (row == nullptr) throw std::invalid_argument("no carrier for an unnamed signal");
    if (system != Cmp3Sys::Glonass) return row->CarrierHz;
    const double channel = static_cast<double>(glonassFrequency) - 7.0;
    return signalBit == 0 ? 1602e6 + channel * 562500.0 : 1246e6 + channel * 437500.0;
}

}  // namespace melvane::test
