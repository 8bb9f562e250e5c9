/*
 * Describes the bit fields of the CMR frame layouts in static tables, with a cursor that selects
 * one entry. FindMessageID or FindCMRType moves Current, and every getter and field query then
 * reads the selected entry. Field indexes run from 1 across the four 8-bit header fields, then the
 * entry's fixed fields, then its repeated record. The bit counts of the fixed part and of the
 * record are sums of the widths.
 */
#include "msgconvert/CMRTable.h"

#include <array>

#include "msgconvert/CorrectionTable.h"

namespace melvane {
namespace {

using F = CMRFieldDescriptor;
// S and U mark a field as signed or unsigned; L2 marks fields present only when the satellite's
// second-frequency flag is set.
constexpr bool S = true;
constexpr bool U = false;
constexpr bool L2 = true;

// These fill indexes 1 to 4, so an entry's first fixed field is index 5.
constexpr F Header[] = {{8, U, false}, {8, U, false}, {8, U, false}, {8, U, false}};

// Version, station, CMR type, satellite count, epoch time, clock validity, clock offset.
constexpr F ObservablesFixed[] = {{3, U, false},  {5, U, false}, {3, U, false}, {5, U, false},
                                  {18, U, false}, {2, U, false}, {12, S, false}};
// One satellite; its fourth bit says whether the second-frequency fields follow.
constexpr F ObservablesRecord[] = {{5, U, false},  {1, U, false}, {1, U, false}, {1, U, false}, {24, U, false},
                                   {20, S, false}, {4, U, false}, {8, U, false}, {1, U, L2},    {1, U, L2},
                                   {1, U, L2},     {1, U, L2},    {1, U, L2},    {3, U, L2},    {16, S, L2},
                                   {20, S, L2},    {4, U, L2},    {8, U, L2}};
constexpr F CoordinatesFixed[] = {{3, U, false},  {5, U, false},  {3, U, false},  {1, U, false},  {1, U, false},
                                  {1, U, false},  {1, U, false},  {1, U, false},  {18, U, false}, {2, U, false},
                                  {12, U, false}, {34, S, false}, {14, S, false}, {34, S, false}, {14, S, false},
                                  {34, S, false}, {14, S, false}, {4, U, false},  {4, U, false}};
constexpr F DescriptionFixed[] = {{3, U, false},  {5, U, false}, {3, U, false}, {1, U, false},  {1, U, false},
                                  {1, U, false},  {1, U, false}, {1, U, false}, {18, U, false}, {2, U, false},
                                  {12, U, false}, {8, U, false}, {8, U, false}, {8, U, false},  {8, U, false}};
constexpr F GenericFixed[] = {{8, U, false}, {8, U, false}, {8, U, false}};
constexpr F GenericRecord[] = {{8, U, false}};

// An empty repeated part; entries that use it report 0 record bits.
constexpr std::span<const F> None{};
constexpr std::int32_t AnyCMRType = -1;

// Each entry holds its message ID, header type, CMR type, fixed fields and repeated record.
// Observables and coordinates each appear under two message IDs with the same CMR type, so a CMR
// type lookup cannot tell the two IDs of a pair apart.
constexpr std::array<CMRTableEntry, 7> Entries{{
    {104, 147, 0, ObservablesFixed, ObservablesRecord},
    {103, 147, 0, ObservablesFixed, ObservablesRecord},
    {106, 147, 1, CoordinatesFixed, None},
    {105, 147, 1, CoordinatesFixed, None},
    {310, 147, 2, DescriptionFixed, None},
    {712, 148, AnyCMRType, GenericFixed, GenericRecord},
    {717, 148, AnyCMRType, GenericFixed, GenericRecord},
}};

}  // namespace

bool CMRTable::FindMessageID(std::uint32_t id) {
    return SelectFirst(Entries, Current,
                       [&](const CMRTableEntry &e) { return static_cast<std::uint32_t>(e.MessageID) == id; });
}

bool CMRTable::FindCMRType(std::uint32_t headerType, std::uint32_t cmrType) {
    return SelectFirst(Entries, Current, [&](const CMRTableEntry &e) {
        // For header type 148 the CMR type is not compared, so both generic entries match any 148
        // frame.
        return static_cast<std::uint32_t>(e.HeaderType) == headerType &&
               (headerType == CMRGenericTypeByte || static_cast<std::uint32_t>(e.CMRType) == cmrType);
    });
}

std::uint32_t CMRTable::GetMessageID() const { return static_cast<std::uint32_t>(Entries[Current].MessageID); }
std::uint32_t CMRTable::GetHeaderType() const { return static_cast<std::uint32_t>(Entries[Current].HeaderType); }
// For observables the fixed part is 3+5+3+5+18+2+12 = 48 bits. The record is 64 bits plus 56
// second-frequency bits, so it reports 120.
std::uint32_t CMRTable::GetFixedBits() const { return SumOfWidths(Entries[Current].Fixed); }
std::uint32_t CMRTable::GetRecordBits() const { return SumOfWidths(Entries[Current].Repeated); }

const CMRFieldDescriptor *CMRTable::Descriptor(std::uint32_t index) const {
    return DescriptorAt<F>(index, {Header, Entries[Current].Fixed, Entries[Current].Repeated});
}

int CMRTable::GetFieldWidth(std::uint32_t index) const {
    const F *d = Descriptor(index);
    // An index past the descriptors yields a width of 0, so summing widths beyond the end adds
    // nothing.
    return d != nullptr ? d->Width : 0;
}

bool CMRTable::IsFieldSigned(std::uint32_t index) const {
    const F *d = Descriptor(index);
    return d != nullptr && d->Signed;
}

bool CMRTable::IsL2Field(std::uint32_t index) const {
    const F *d = Descriptor(index);
    return d != nullptr && d->SecondFrequency;
}

}  // namespace melvane
