/*
 * Holds the RTCM v2 layouts as a constant table, with one selected row in Current. The Find
 * methods move the selection, and every getter then reads that row. Descriptors are numbered from
 * 1 across the 6 header fields, then the entry's fixed part, then one repeated record. For type
 * 18, indices 1 to 9 are fixed and 10 to 16 belong to a carrier-phase record. Each type has two or
 * more entries with different message ids, and type 59 has two variant pairs selected by its first
 * data field.
 */
#include "msgconvert/RTCMTable.h"

#include <array>

#include "msgconvert/CorrectionTable.h"

namespace melvane {
namespace {

using F = RTCMFieldDescriptor;
constexpr bool S = true;   // signed
constexpr bool U = false;  // unsigned

// Message type, station id, modified Z-count, sequence, length, health.
constexpr F Header[] = {{6, U}, {10, U}, {13, U}, {3, U}, {5, U}, {3, U}};

// Corrections of one satellite: scale factor, UDRE, id, range and range-rate corrections, IOD.
constexpr F CorrectionRecord[] = {{1, U}, {2, U}, {5, U}, {16, S}, {8, S}, {8, U}};
// Three 32-bit signed values, with no repeated part. Entries using it have a record size of 0.
constexpr F StationXYZ[] = {{32, S}, {32, S}, {32, S}};
constexpr F IonosphereRecord[] = {{2, U}, {1, U}, {5, U}, {14, U}, {14, S}};
constexpr F TextRecord[] = {{8, U}};
constexpr F ObservationFixed[] = {{2, U}, {2, U}, {20, U}};
constexpr F CarrierPhaseRecord[] = {{1, U}, {1, U}, {1, U}, {5, U}, {3, U}, {5, U}, {32, S}};
constexpr F PseudorangeRecord[] = {{1, U}, {1, U}, {1, U}, {5, U}, {4, U}, {4, U}, {32, U}};
constexpr F PhaseCorrectionRecord[] = {{1, U}, {1, U}, {1, U}, {5, U}, {3, U}, {5, U}, {8, U}, {24, S}};
constexpr F RangeCorrectionRecord[] = {{1, U}, {1, U}, {1, U}, {5, U},  {1, U}, {3, U},
                                       {1, U}, {3, U}, {8, U}, {16, S}, {8, S}};
constexpr F StationDelta[] = {{8, S}, {8, S}, {8, S}, {5, U}, {1, U}, {18, U}, {8, S}, {8, S}, {8, S}};
// The first 8-bit field is the variant: 'N' here, 'A' in ProprietaryAFixed. FindRTCMTypeAndVariant
// matches it against the Variant column.
constexpr F ProprietaryNFixed[] = {{8, U}, {32, S}, {5, S}, {3, U}};
constexpr F ProprietaryNRecord[] = {{6, U}, {2, U}, {26, U}, {24, S}};
constexpr F ProprietaryAFixed[] = {{8, U}, {8, U}, {8, U}, {5, U}, {1, U}, {2, U}, {32, U}};
constexpr F ProprietaryARecord[] = {{8, U}, {4, U}, {1, U}, {1, U}, {10, S}, {11, S}, {10, S}, {11, S}};
constexpr F AntennaFixed[] = {{1, U}, {1, U}, {1, U}, {5, U}, {8, U}, {8, U}, {3, U}, {5, U}, {8, U}};
constexpr F AntennaRecord[] = {{8, U}};
constexpr F ReferencePoint[] = {{38, S}, {2, U}, {38, S}, {2, U}, {38, S}, {1, U}, {1, U}, {18, U}, {6, U}};

// An empty span, whose width sum is 0. It stands for an entry with no fixed part or no repeated
// record.
constexpr std::span<const F> None{};

// The order matters: a type's first entry is the id a decoded frame becomes, and twins are
// found in this order.
constexpr std::array<RTCMTableEntry, 29> Entries{{
    {110, 1, NoVariant, None, CorrectionRecord},
    {107, 1, NoVariant, None, CorrectionRecord},
    {114, 3, NoVariant, StationXYZ, None},
    {117, 3, NoVariant, StationXYZ, None},
    {276, 9, NoVariant, None, CorrectionRecord},
    {275, 9, NoVariant, None, CorrectionRecord},
    {308, 15, NoVariant, None, IonosphereRecord},
    {307, 15, NoVariant, None, IonosphereRecord},
    {122, 18, NoVariant, ObservationFixed, CarrierPhaseRecord},
    {108, 18, NoVariant, ObservationFixed, CarrierPhaseRecord},
    {130, 16, NoVariant, None, TextRecord},
    {129, 16, NoVariant, None, TextRecord},
    {121, 19, NoVariant, ObservationFixed, PseudorangeRecord},
    {109, 19, NoVariant, ObservationFixed, PseudorangeRecord},
    {111, 20, NoVariant, ObservationFixed, PhaseCorrectionRecord},
    {120, 20, NoVariant, ObservationFixed, PhaseCorrectionRecord},
    {112, 21, NoVariant, ObservationFixed, RangeCorrectionRecord},
    {119, 21, NoVariant, ObservationFixed, RangeCorrectionRecord},
    {113, 22, NoVariant, StationDelta, None},
    {118, 22, NoVariant, StationDelta, None},
    {115, 59, 'N', ProprietaryNFixed, ProprietaryNRecord},
    {116, 59, 'N', ProprietaryNFixed, ProprietaryNRecord},
    {661, 59, 'A', ProprietaryAFixed, ProprietaryARecord},
    {662, 59, 'A', ProprietaryAFixed, ProprietaryARecord},
    {666, 23, NoVariant, AntennaFixed, AntennaRecord},
    {665, 23, 0, AntennaFixed, AntennaRecord},
    {668, 24, NoVariant, ReferencePoint, None},
    {667, 24, NoVariant, ReferencePoint, None},
    {621, 1, NoVariant, None, CorrectionRecord},
}};

// 6, so field 7 is the first field after the header. The decoder reads it as the variant.
constexpr std::uint32_t HeaderCount = static_cast<std::uint32_t>(std::size(Header));

}  // namespace

std::size_t RTCMTable::EntryCount() { return Entries.size(); }

bool RTCMTable::FindMessageID(std::uint32_t id) {
    // Returns the first entry with this id, so the table's order decides which of several matches
    // is selected.
    return SelectFirst(Entries, Current,
                       [&](const RTCMTableEntry &e) { return static_cast<std::uint32_t>(e.MessageID) == id; });
}

bool RTCMTable::FindRTCMType(std::uint32_t type) {
    // Type 1 matches entry 110 first, ahead of 107 and 621. A decoded frame takes the id of that
    // first entry.
    return SelectFirst(Entries, Current,
                       [&](const RTCMTableEntry &e) { return static_cast<std::uint32_t>(e.RTCMType) == type; });
}

bool RTCMTable::FindRTCMTypeAndVariant(std::uint32_t type, std::int32_t variant) {
    return SelectFirst(Entries, Current, [&](const RTCMTableEntry &e) {
        return static_cast<std::uint32_t>(e.RTCMType) == type && e.Variant == variant;
    });
}

std::uint32_t RTCMTable::GetMessageID() const { return static_cast<std::uint32_t>(Entries[Current].MessageID); }
std::uint32_t RTCMTable::GetRTCMType() const { return static_cast<std::uint32_t>(Entries[Current].RTCMType); }
std::int32_t RTCMTable::GetVariant() const { return Entries[Current].Variant; }
std::uint32_t RTCMTable::GetHeaderFieldCount() const { return HeaderCount; }
// 6 + 10 + 13 + 3 + 5 + 3 = 40 bits.
std::uint32_t RTCMTable::GetHeaderBits() const { return SumOfWidths<F>(Header); }
std::uint32_t RTCMTable::GetFixedBits() const { return SumOfWidths(Entries[Current].Fixed); }
std::uint32_t RTCMTable::GetRecordBits() const { return SumOfWidths(Entries[Current].Repeated); }

const RTCMFieldDescriptor *RTCMTable::Descriptor(std::uint32_t index) const {
    // An index past the three parts yields null. The two getters below then report width 0 and
    // unsigned.
    return DescriptorAt<F>(index, {Header, Entries[Current].Fixed, Entries[Current].Repeated});
}

int RTCMTable::GetFieldWidth(std::uint32_t index) const {
    const F *d = Descriptor(index);
    return d != nullptr ? d->Width : 0;
}

bool RTCMTable::IsFieldSigned(std::uint32_t index) const {
    const F *d = Descriptor(index);
    return d != nullptr && d->Signed;
}

// The comparison uses <=, so it includes the last fixed field. Descriptors count from 1: with a
// 6-field header and 3 fixed fields, index 9 is fixed and index 10 is not.
bool RTCMTable::IsFixedField(std::uint32_t index) const { return index <= HeaderCount + Entries[Current].Fixed.size(); }

std::uint32_t RTCMTable::GetEquivalentMessageID() const {
    // Twins must share both type and variant. So 115 and 661 both have type 59, but they are not
    // equivalent.
    return EquivalentMessageID(Entries, Current, [](const RTCMTableEntry &a, const RTCMTableEntry &b) {
        return a.RTCMType == b.RTCMType && a.Variant == b.Variant;
    });
}

}  // namespace melvane
