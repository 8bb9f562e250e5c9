/*
 * Holds the RTCA layouts as constant descriptor arrays and an ordered entry list. Each find stores
 * the chosen entry's index in Current through SelectFirst, and every getter reads
 * Entries[Current], so a find must come before the getters. Field queries number descriptors
 * across the fixed part and then the repeated record, through Descriptor.
 */
#include "msgconvert/RTCATable.h"

#include <array>

#include "msgconvert/CorrectionTable.h"

namespace melvane {
namespace {

using F = RTCAFieldDescriptor;
// Short forms of the Signed flag for the descriptor rows.
constexpr bool S = true;
constexpr bool U = false;

// The decoded layouts begin with the header: sync, station, message type as 2 + 6 bits and
// total length.
constexpr F Type4Frame[] = {{8, 1, U}, {24, 1, U}, {2, 1, U}, {6, 1, U}, {8, 1, U}, {13, 0.2, U}, {3, 1, U}};
// Type4Frame without its five header fields, which take 8+24+2+6+8 = 48 bits, the six header
// bytes. Fixed bits are therefore 64 for the frame layout and 16 for the data layout.
constexpr F Type4Data[] = {{13, 0.2, U}, {3, 1, U}};
// 48 bits per record. Scale is the value of one unit, so a raw 50 in the 0.02 field stands for
// 1.0.
constexpr F Type4Record[] = {{6, 1, U}, {16, 0.02, S}, {8, 1, U}, {12, 0.002, S}, {6, 0.2, U}};

// Fixed part of 48 + 120 bits and no repeated record. Fields 6 and 7 (8 and 3 bits) are the mark
// and variant the converter reads.
constexpr F Type7Variant0Frame[] = {{8, 1, U}, {24, 1, U},     {2, 1, U},      {6, 1, U},      {8, 1, U}, {8, 1, U},
                                    {3, 1, U}, {35, 0.001, S}, {35, 0.001, S}, {35, 0.001, S}, {4, 1, U}};
// Five fields of no width follow the carrier's data.
constexpr F Type7Variant0Data[] = {{8, 1, U}, {3, 1, U}, {35, 0.001, S}, {35, 0.001, S}, {35, 0.001, S}, {4, 1, U},
                                   {0, 0, U}, {0, 0, U}, {0, 0, U},      {0, 0, U},      {0, 0, U}};

// 116 fixed bits in the frame layout and 68 in the data layout; each record below takes 92 bits.
constexpr F Type7Variant1Frame[] = {{8, 1, U}, {24, 1, U}, {2, 1, U},  {6, 1, U},    {8, 1, U},
                                    {8, 1, U}, {3, 1, U},  {32, 1, S}, {13, 0.1, U}, {12, 1, U}};
constexpr F Type7Variant1Data[] = {{8, 1, U}, {3, 1, U}, {32, 1, S}, {13, 0.1, U}, {12, 1, U}};
constexpr F Type7Variant1Record[] = {{7, 1, U},      {2, 1, U},      {2, 1, U}, {25, 0.2, U}, {11, 0.25, S},
                                     {20, 0.002, S}, {17, 0.003, S}, {1, 1, U}, {7, 1, U}};

// 96 fixed bits in the frame layout and 48 in the data layout, followed by 8-bit records.
constexpr F Type7Variant2Frame[] = {{8, 1, U}, {24, 1, U}, {2, 1, U},  {6, 1, U}, {8, 1, U}, {8, 1, U},
                                    {3, 1, U}, {10, 1, U}, {20, 1, U}, {6, 1, U}, {1, 1, U}};
constexpr F Type7Variant2Data[] = {{8, 1, U}, {3, 1, U}, {10, 1, U}, {20, 1, U}, {6, 1, U}, {1, 1, U}};
constexpr F ByteRecord[] = {{8, 1, U}};

// An empty repeated part, so GetRecordBits gives 0 and field numbers end with the fixed part.
constexpr std::span<const F> None{};

// The order matters: a type's first entry is the id a decoded frame becomes, and twins are
// found in this order.
constexpr std::array<RTCATableEntry, 8> Entries{{
    {196, 4, AnyRTCAVariant, true, true, Type4Frame, Type4Record},
    {10, 4, AnyRTCAVariant, true, false, Type4Data, Type4Record},
    {80, 7, 0, false, true, Type7Variant0Frame, None},
    {11, 7, 0, false, false, Type7Variant0Data, None},
    {79, 7, 1, false, true, Type7Variant1Frame, Type7Variant1Record},
    {6, 7, 1, false, false, Type7Variant1Data, Type7Variant1Record},
    {348, 7, 2, false, true, Type7Variant2Frame, ByteRecord},
    {347, 7, 2, false, false, Type7Variant2Data, ByteRecord},
}};

}  // namespace

bool RTCATable::FindMessageID(std::uint32_t id) {
    return SelectFirst(Entries, Current,
                       [&](const RTCATableEntry &e) { return static_cast<std::uint32_t>(e.MessageID) == id; });
}

bool RTCATable::FindRTCAType(std::uint32_t type) {
    return SelectFirst(Entries, Current,
                       [&](const RTCATableEntry &e) { return static_cast<std::uint32_t>(e.RTCAType) == type; });
}

// The variant is compared exactly, so asking for 65535 matches only the type-4 entries.
bool RTCATable::FindRTCATypeAndVariant(std::uint32_t type, std::int32_t variant) {
    return SelectFirst(Entries, Current, [&](const RTCATableEntry &e) {
        return static_cast<std::uint32_t>(e.RTCAType) == type && e.Variant == variant;
    });
}

std::uint32_t RTCATable::GetMessageID() const { return static_cast<std::uint32_t>(Entries[Current].MessageID); }
std::uint32_t RTCATable::GetRTCAType() const { return static_cast<std::uint32_t>(Entries[Current].RTCAType); }
std::int32_t RTCATable::GetVariant() const { return Entries[Current].Variant; }
bool RTCATable::GetBitOrder() const { return Entries[Current].LsbFirst; }
bool RTCATable::IsFromFrameStart() const { return Entries[Current].FromFrameStart; }
// Sum of the fixed widths: 64 for id 196.
std::uint32_t RTCATable::GetFixedBits() const { return SumOfWidths(Entries[Current].Fixed); }
// 92 for ids 79 and 6, 0 for ids 80 and 11.
std::uint32_t RTCATable::GetRecordBits() const { return SumOfWidths(Entries[Current].Repeated); }

// Index 1 is the first fixed descriptor, and indexes past the fixed part go on into the repeated
// record; a null result makes the getters give 0 or false.
const RTCAFieldDescriptor *RTCATable::Descriptor(std::uint32_t index) const {
    return DescriptorAt<F>(index, {Entries[Current].Fixed, Entries[Current].Repeated});
}

int RTCATable::GetFieldWidth(std::uint32_t index) const {
    const F *d = Descriptor(index);
    return d != nullptr ? d->Width : 0;
}

double RTCATable::GetFieldScale(std::uint32_t index) const {
    const F *d = Descriptor(index);
    return d != nullptr ? d->Scale : 0.0;
}

bool RTCATable::IsFieldSigned(std::uint32_t index) const {
    const F *d = Descriptor(index);
    return d != nullptr && d->Signed;
}

// Pairs the entries of one type and variant, so 196 goes with 10, 80 with 11, 79 with 6 and 348
// with 347.
std::uint32_t RTCATable::GetEquivalentMessageID() const {
    return EquivalentMessageID(Entries, Current, [](const RTCATableEntry &a, const RTCATableEntry &b) {
        return a.RTCAType == b.RTCAType && a.Variant == b.Variant;
    });
}

}  // namespace melvane
