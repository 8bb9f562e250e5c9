// RANGECMP3 observation data: satellite headers, reference and offset cells, RANGE records.
#include <algorithm>
#include <cstdint>
#include <string>

#include "rangelogs/BitStrings.h"
#include "rangelogs/Carrier.h"
#include "rangelogs/Format.h"
#include "rangelogs/RangeImage.h"

namespace melvane {

namespace {

constexpr double PseudorangeScale = 0.0005;     // m
constexpr double PhaseRangeScale = 0.0001;      // m
constexpr double RangeRateScale = 0.0001;       // m/s
constexpr double CNoScale = 0.05;               // dB-Hz
constexpr double PhaseLockLimit = 68719476.74;  // m: the 37-bit pseudorange range, as the receiver rounds it

// A wide field the way the receiver's decoder forms it: rendered as text, inverted when the
// sign bit is set, reversed so that character k is bit k.
struct TextField {
    // Set when a signed field's first character is '1'. Bits then holds the inverted text, so the
    // magnitude read from it is one less than the absolute value.
    bool Negative = false;
    std::string Bits;
};

TextField ReadTextField(BitCursor &cursor, unsigned width, bool isSigned) {
    TextField field;
    // The cursor advances by `width` bits even when the field is later not used.
    std::string text = RenderBitString(cursor.TakeBits(width), width);
    field.Negative = isSigned && text.front() == '1';
    if (field.Negative) text = InvertBitString(std::move(text));
    field.Bits = ReverseBitString(std::move(text));
    return field;
}

double SignedDoubleField(BitCursor &cursor, unsigned width) {
    const TextField field = ReadTextField(cursor, width, true);
    const double magnitude = BitStringToDouble(field.Bits);
    // The magnitude is negated and one is added to it, which recovers the two's-complement value.
    // For example, a 4-bit "1101" inverts to "0010", whose magnitude 2 gives -3.
    return field.Negative ? -(magnitude + 1.0) : magnitude;
}

std::int32_t SignedIntField(BitCursor &cursor, unsigned width) {
    const TextField field = ReadTextField(cursor, width, true);
    // The same two's-complement recovery as SignedDoubleField, in 32-bit integers.
    const std::int32_t magnitude = BitStringToInt(field.Bits);
    return field.Negative ? -(magnitude + 1) : magnitude;
}

// Range rates go through single precision at every step, as the receiver's decoder has them.
float SingleRangeRate(BitCursor &cursor, unsigned width) {
    const TextField field = ReadTextField(cursor, width, true);
    float value = static_cast<float>(BitStringToInt(field.Bits));
    // The negation is done in double and the result is stored back to float.
    if (field.Negative) value = static_cast<float>(-(static_cast<double>(value) + 1.0));
    return static_cast<float>(static_cast<double>(value) * RangeRateScale);
}

struct RecordLabel {
    std::uint32_t System = 0;
    std::uint32_t SignalType = 0;
    std::uint16_t Prn = 0;
};

// System code, signal type and RANGE satellite number of a cell; an unknown system name keeps
// the PRN and leaves both codes 0.
RecordLabel LabelOf(const std::string &systemName, const std::string &signalName, std::uint16_t prn) {
    // The addition wraps within 16 bits, like the field it fills.
    const auto offset = [prn](int add) { return static_cast<std::uint16_t>(prn + add); };
    if (systemName == "GPS") {
        const std::uint32_t type = signalName == "L1CA" ? 0 : signalName == "L2Y" ? 9 : signalName == "L5Q" ? 14 : 17;
        return {RangeSystemGps, type, prn};
    }
    if (systemName == "GLONASS") {
        const std::uint32_t type = signalName == "L1CA" ? 0 : signalName == "L2CA" ? 1 : 5;
        return {RangeSystemGlonass, type, offset(37)};
    }
    if (systemName == "SBAS") {
        const std::uint32_t type = signalName == "L1CA" ? 0 : 6;
        // SBAS PRNs 54 to 64 move by 129 and the others by 119. For example, PRN 55 becomes 184
        // and PRN 10 becomes 129.
        return {RangeSystemSbas, type, offset(prn >= 54 && prn <= 64 ? 129 : 119)};
    }
    if (systemName == "GALILEO") {
        const std::uint32_t type = signalName == "E1C" ? 2 : signalName == "E5A" ? 12 : signalName == "E5B" ? 17 : 20;
        return {RangeSystemGalileo, type, prn};
    }
    if (systemName == "BEIDOU") {
        const std::uint32_t type = signalName == "B1" ? 0 : signalName == "B1GEO" ? 4 : signalName == "B2" ? 1 : 5;
        return {RangeSystemBeidou, type, prn};
    }
    if (systemName == "QZSS") {
        // Any QZSS signal other than L2C and L1CA gets the L5Q type.
        const std::uint32_t type = signalName == "L2C" ? 17 : signalName == "L1CA" ? 0 : 14;
        return {RangeSystemQzss, type, offset(192)};
    }
    return {0, 0, prn};
}

}  // namespace

long double TFormatForm::RangeToCycles(std::string_view systemName, std::string_view signalName,
                                       std::uint16_t glonassFrequency, double value) {
    // A system and signal with no carrier frequency give 0 cycles rather than failing the cell.
    const std::optional<double> frequency = RangeCmp3CarrierFrequency(systemName, signalName, glonassFrequency);
    if (!frequency) return 0.0L;
    const long double inverseSpeedOfLight = 1.0L / static_cast<long double>(RangeCarrier::SpeedOfLight);
    // The value is multiplied by the frequency, negated and then multiplied by 1/c, all in long
    // double. A phase range of 0 m gives 0 cycles.
    return ((static_cast<long double>(value) * static_cast<long double>(*frequency)) * -1.0L) * inverseSpeedOfLight;
}

// Satellites are taken in ascending PRN order. Each one opens with a skip bit and 3 unused bits,
// plus 5 frequency bits for GLONASS only, and is then followed by its present cells in signal
// order.
bool TFormatForm::DecodeSystemObservations(std::vector<std::uint8_t> &rangeImage, const std::string &systemName) {
    const bool glonass = systemName == "GLONASS";
    for (const auto &[prn, cells] : CellSignals) {
        const bool skip = Cursor.TakeBit();
        Cursor.TakeBits(3);  // not used
        const auto glonassFrequency = static_cast<std::uint16_t>(glonass ? Cursor.TakeBits(5) : 0);
        SatelliteSignalCount = static_cast<std::int32_t>(std::count_if(
            cells.begin(), cells.end(), [](const std::string &s) { return s != NoSignal && s != UnnamedSignal; }));
        if (Cursor.Overrun) return false;
        // The header is read even for a skipped satellite, so its bits are consumed before the
        // skip.
        if (skip) continue;  // no data follows for the satellite, and it gives no record

        // The first present cell, named or not, is the reference. The reference values are reset
        // for each satellite, so an offset cell never uses another satellite's reference.
        bool referencePending = true;
        for (const std::string &signal : cells) {
            if (signal == NoSignal) continue;
            const bool isReference = referencePending;
            if (referencePending) {
                RefPseudorange = 0.0;
                RefRangeRate = 0.0f;
                referencePending = false;
            }
            // A cell of an unnamed signal is decoded all the same: it may be the reference of the others.
            const RangeRecord record = DecodeSatelliteObservations(static_cast<std::uint16_t>(prn), isReference,
                                                                   glonassFrequency, signal, systemName);
            if (Cursor.Overrun) return false;
            if (signal == UnnamedSignal) continue;
            // A record that would carry the image past a message record's body fails the whole
            // message rather than truncating it.
            if (rangeImage.size() + RangeRecordSize > RangeImage::HeaderLength + RangeImage::MaxBodyLength)
                return false;
            const std::size_t at = rangeImage.size();
            rangeImage.resize(at + RangeRecordSize);
            WriteRangeRecord(record, std::span(rangeImage).subspan(at).first<RangeRecordSize>());
            ++RangeRecordCount;
        }
    }
    return true;
}

RangeRecord TFormatForm::DecodeSatelliteObservations(std::uint16_t prn, bool isReference,
                                                     std::uint16_t glonassFrequency, const std::string &signalName,
                                                     const std::string &systemName) {
    // Each cell opens with 25 bits: parity, a spare bit, C/No, and three 4-bit codes. The
    // reference adds 37 + 23 + 26 bits and the others 20 + 23 + 14, giving the 111 and 82 bits.
    const bool parity = Cursor.TakeBit();
    Cursor.TakeBit();  // spare
    // At 0.05 dB-Hz per step, for example 900 gives 45 dB-Hz.
    const auto cno = static_cast<float>(static_cast<double>(Cursor.TakeBits(11)) * CNoScale);
    const auto lockTimeCode = static_cast<std::uint16_t>(Cursor.TakeBits(4));
    const auto adrStdDevCode = static_cast<std::uint16_t>(Cursor.TakeBits(4));
    const auto pseudorangeStdDevCode = static_cast<std::uint16_t>(Cursor.TakeBits(4));

    double pseudorange = 0.0;
    double phaseRange = 0.0;
    float rangeRate = 0.0f;
    if (isReference) {
        // The reference pseudorange is unsigned and absolute. It becomes the base for the other
        // cells of the satellite.
        pseudorange = BitStringToDouble(ReadTextField(Cursor, 37, false).Bits) * PseudorangeScale;
        RefPseudorange = pseudorange;
        phaseRange = SignedIntField(Cursor, 23) * PhaseRangeScale + RefPseudorange;
        rangeRate = SingleRangeRate(Cursor, 26);
        RefRangeRate = rangeRate;
    } else {
        // An offset cell's pseudorange is a signed 20-bit step from the reference, and its range
        // rate is a signed 14-bit step from the reference rate.
        pseudorange = SignedDoubleField(Cursor, 20) * PseudorangeScale + RefPseudorange;
        // The phase range is relative to this cell's own pseudorange, not the reference one.
        phaseRange = SignedIntField(Cursor, 23) * PhaseRangeScale + pseudorange;
        rangeRate = SingleRangeRate(Cursor, 14) + RefRangeRate;
    }

    const RecordLabel label = LabelOf(systemName, signalName, prn);
    std::uint32_t status = ChannelStatus::Make(label.System, label.SignalType);
    // The phase-lock flag is set only for a pseudorange within [0, PhaseLockLimit] metres.
    if (pseudorange >= 0.0 && pseudorange <= PhaseLockLimit) status |= ChannelStatus::PhaseLockFlag;
    if (parity) status |= ChannelStatus::ParityFlag;
    if (SatelliteSignalCount > 1) status |= ChannelStatus::GroupingFlag;

    RangeRecord record;
    record.Prn = label.Prn;
    record.GlonassFrequency = glonassFrequency;
    record.Pseudorange = pseudorange;
    // The 4-bit codes are stored as floats, unchanged, in the deviation and lock-time fields.
    record.PseudorangeStdDev = static_cast<float>(pseudorangeStdDevCode);
    record.Adr = static_cast<double>(RangeToCycles(systemName, signalName, glonassFrequency, phaseRange));
    record.AdrStdDev = static_cast<float>(adrStdDevCode);
    record.Doppler = static_cast<float>(RangeToCycles(systemName, signalName, glonassFrequency, rangeRate));
    record.CNo = cno;
    record.LockTime = static_cast<float>(lockTimeCode);
    record.TrackingStatus = status;
    return record;
}

}  // namespace melvane
