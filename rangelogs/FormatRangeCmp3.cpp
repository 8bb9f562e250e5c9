// RANGECMP3 to RANGE: the system mask, and the satellite, signal and cell masks of each block.
#include <array>
#include <cstdint>

#include "common/scaf/Scaf.h"
#include "rangelogs/Format.h"
#include "rangelogs/RangeImage.h"

namespace melvane {

namespace {

// Block order: the blocks of present systems follow one another in the bit stream in this order.
// It indexes Cmp3Systems and StateOf, and Cmp3SystemCount (six) bounds every per-system loop.
enum Cmp3System : std::size_t { Cmp3Gps, Cmp3Glonass, Cmp3Sbas, Cmp3Galileo, Cmp3Beidou, Cmp3Qzss, Cmp3SystemCount };

struct Cmp3SystemInfo {
    const char *Name;                          // the name the cell decoder keys on
    unsigned SystemMaskBit;                    // bit of body byte 4
    // Sixteen entries, one per signal-mask bit. Entries past those listed are null, so those bits
    // become UnnamedSignal.
    std::array<const char *, 16> SignalNames;  // by signal-mask bit; null where the bit names no signal
};

// In block order. Each signal-mask bit stands for its own signal, the first set one included.
const std::array<Cmp3SystemInfo, Cmp3SystemCount> Cmp3Systems = {{
    {"GPS", 0, {"L1CA", nullptr, nullptr, nullptr, "L2Y", "L2C", nullptr, "L5Q"}},
    {"GLONASS", 1, {"L1CA", nullptr, nullptr, "L2CA", "L2P"}},
    {"SBAS", 2, {"L1CA", nullptr, "L5I"}},
    {"GALILEO", 5, {"E1C", nullptr, "E5A", "E5B", "ALTBOC"}},
    {"BEIDOU", 6, {"B1", nullptr, "B1GEO", "B2", "B2GEO"}},
    {"QZSS", 7, {"L1CA", nullptr, nullptr, "L2C", "L5Q"}},
}};

// Byte 4 is the first byte after the 32-bit count of packed bytes. The masks and cells are read as
// bits from byte 6 on.
constexpr std::size_t Cmp3SystemMaskByte = 4;
constexpr std::int32_t Cmp3StreamStart = 6;
constexpr int SatelliteMaskBits = 64;
constexpr int SignalMaskBits = 16;

}  // namespace

// Returns references into the member fields, so the mask readers update the state that
// DecodeSystemObservations later reads. An index outside the six aborts.
TFormatForm::SystemState TFormatForm::StateOf(std::size_t system) {
    switch (system) {
    case Cmp3Gps: return {GpsPresent, GpsPrns, GpsSignals};
    case Cmp3Glonass: return {GlonassPresent, GlonassPrns, GlonassSignals};
    case Cmp3Sbas: return {SbasPresent, SbasPrns, SbasSignals};
    case Cmp3Galileo: return {GalileoPresent, GalileoPrns, GalileoSignals};
    case Cmp3Beidou: return {BeidouPresent, BeidouPrns, BeidouSignals};
    case Cmp3Qzss: return {QzssPresent, QzssPrns, QzssSignals};
    default: ScafAbort(__FILE__, __LINE__);
    }
}

// Reads 64 bits, where bit n set means PRN n + 1. For example, bits 0 and 4 give PRNs 1 and 5 and
// a count of 2. Bits are consumed and counted even when the system is not Present, so the cursor
// stays aligned, but PRNs are kept only for a Present system.
int TFormatForm::ReadSatelliteMask(std::size_t system) {
    SystemState state = StateOf(system);
    SatelliteCount = 0;
    state.Prns.clear();
    SatMaskBit = false;
    for (int n = 0; n < SatelliteMaskBits; ++n) {
        SatMaskBit = Cursor.TakeBit();
        if (!SatMaskBit) continue;
        MaskIndex = n + 1;
        if (state.Present) state.Prns.push_back(MaskIndex);
        ++SatelliteCount;
    }
    return SatelliteCount;
}

// Reads 16 bits and appends one name per set bit. For GPS, bits 0, 1 and 4 give "L1CA",
// UnnamedSignal and "L2Y". MaskIndex is left at the last set bit.
int TFormatForm::ReadSignalMask(std::size_t system) {
    SystemState state = StateOf(system);
    const Cmp3SystemInfo &info = Cmp3Systems[system];
    SignalCount = 0;
    state.Signals.clear();
    for (int k = 0; k < SignalMaskBits; ++k) {
        SignalMaskBit = Cursor.TakeBit();
        if (!SignalMaskBit) continue;
        MaskIndex = k;
        // A bit without a name still has its column in the cell mask.
        const char *name = info.SignalNames[static_cast<std::size_t>(k)];
        if (state.Present) state.Signals.emplace_back(name != nullptr ? std::string_view(name) : UnnamedSignal);
        ++SignalCount;
    }
    return SignalCount;
}

// Reads one bit per pair of kept PRN and signal, PRN by PRN, so 2 PRNs and 3 signals take 6 bits.
// Cells of unnamed signals count too. Each PRN's list stays aligned with the signal order, with
// NoSignal at an absent cell.
int TFormatForm::ReadCellMask(std::size_t system) {
    SystemState state = StateOf(system);
    CellSignals.clear();
    int cells = 0;
    for (const int prn : state.Prns) {
        std::vector<std::string> list;
        list.reserve(state.Signals.size());
        for (const std::string &signal : state.Signals) {
            if (Cursor.TakeBit()) {
                list.push_back(signal);
                ++cells;
            } else {
                list.emplace_back(NoSignal);
            }
        }
        CellSignals.emplace(prn, std::move(list));
    }
    return cells;
}

int TFormatForm::ReadGpsSatelliteMask() { return ReadSatelliteMask(Cmp3Gps); }
int TFormatForm::ReadGlonassSatelliteMask() { return ReadSatelliteMask(Cmp3Glonass); }
int TFormatForm::ReadSbasSatelliteMask() { return ReadSatelliteMask(Cmp3Sbas); }
int TFormatForm::ReadGalileoSatelliteMask() { return ReadSatelliteMask(Cmp3Galileo); }
int TFormatForm::ReadBeidouSatelliteMask() { return ReadSatelliteMask(Cmp3Beidou); }
int TFormatForm::ReadQzssSatelliteMask() { return ReadSatelliteMask(Cmp3Qzss); }
int TFormatForm::ReadGpsSignalMask() { return ReadSignalMask(Cmp3Gps); }
int TFormatForm::ReadGlonassSignalMask() { return ReadSignalMask(Cmp3Glonass); }
int TFormatForm::ReadSbasSignalMask() { return ReadSignalMask(Cmp3Sbas); }
int TFormatForm::ReadGalileoSignalMask() { return ReadSignalMask(Cmp3Galileo); }
int TFormatForm::ReadBeidouSignalMask() { return ReadSignalMask(Cmp3Beidou); }
int TFormatForm::ReadQzssSignalMask() { return ReadSignalMask(Cmp3Qzss); }
int TFormatForm::ReadGpsCellMask() { return ReadCellMask(Cmp3Gps); }
int TFormatForm::ReadGlonassCellMask() { return ReadCellMask(Cmp3Glonass); }
int TFormatForm::ReadSbasCellMask() { return ReadCellMask(Cmp3Sbas); }
int TFormatForm::ReadGalileoCellMask() { return ReadCellMask(Cmp3Galileo); }
int TFormatForm::ReadBeidouCellMask() { return ReadCellMask(Cmp3Beidou); }
int TFormatForm::ReadQzssCellMask() { return ReadCellMask(Cmp3Qzss); }

// Starts the RANGE image with room only for the count; the decoder appends the records and writes
// the count afterwards.
bool TFormatForm::ExpandRangeCmp3(std::span<const std::uint8_t> source, std::vector<std::uint8_t> &target) {
    if (!BeginRangeImage(source, RangeCountSize, target)) return false;
    return DecodeRangeCmp3(source, target);
}

// Every outcome of the lambda releases the cursor, and every false clears `target`.
bool TFormatForm::DecodeRangeCmp3(std::span<const std::uint8_t> source, std::vector<std::uint8_t> &target) {
    const auto body = LongFrameBody(source);
    const bool decoded = [&] {
        if (!body || body->size() < static_cast<std::size_t>(Cmp3StreamStart)) return false;
        // The target must hold only the header and the count slot, as ExpandRangeCmp3 leaves it.
        if (target.size() != RangeImage::HeaderLength + RangeCountSize) return false;
        // The body opens with the byte count of the packed data; nothing past it is read.
        const std::uint32_t packedBytes = rangelog_bytes::GetU32<0>(body->first<RangeCountSize>());
        // This is compared with the room left, not added to the count's size, so a huge value
        // cannot overflow.
        if (packedBytes > body->size() - RangeCountSize) return false;
        const std::span<const std::uint8_t> packed = body->first(RangeCountSize + packedBytes);
        // A packed length short of the stream start is refused. For example, a packed count of 1
        // gives 5 bytes, fewer than 6.
        if (packed.size() < static_cast<std::size_t>(Cmp3StreamStart)) return false;

        RangeRecordCount = 0;
        // All flags are cleared before the mask is read, so no system keeps being treated as
        // present from an earlier message.
        for (std::size_t system = 0; system < Cmp3SystemCount; ++system) StateOf(system).Present = false;
        Cursor.Reset(packed, Cmp3StreamStart, 0);

        const std::uint8_t systemMask = packed[Cmp3SystemMaskByte];
        for (std::size_t system = 0; system < Cmp3SystemCount; ++system) {
            // A system whose bit is clear has no block and takes no bits from the stream.
            if (((systemMask >> Cmp3Systems[system].SystemMaskBit) & 1u) == 0) continue;
            StateOf(system).Present = true;
            ReadSatelliteMask(system);
            ReadSignalMask(system);
            ReadCellMask(system);
            // The masks are checked for an overrun before any observation is decoded from them.
            if (Cursor.Overrun) return false;
            if (!DecodeSystemObservations(target, Cmp3Systems[system].Name)) return false;
        }
        // The count is what was written: skipped satellites and unnamed signals give no record.
        rangelog_bytes::PutU32<0>(std::span(target).subspan(RangeImage::HeaderLength).first<RangeCountSize>(),
                                  static_cast<std::uint32_t>(RangeRecordCount));
        return FinishRangeImage(target, static_cast<std::uint16_t>(RangeId), ReservedFor(RangeId));
    }();
    // The cursor drops its view of `source`, which does not outlive this call.
    Cursor.Reset({});
    if (!decoded) target.clear();
    return decoded;
}

}  // namespace melvane
