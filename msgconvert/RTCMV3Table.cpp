/*
 * Describes RTCM v3 messages with two constant tables. Field-type rows give a width and a sign,
 * and message rows give ids and sizes. Both tables end in a -1 sentinel that the constructor
 * counts up to. The Find methods select a message row in Current for the getters. Field types are
 * looked up by id, and the row index returned feeds the width and sign getters.
 */
#include "msgconvert/RTCMV3Table.h"

#include <span>

#include "msgconvert/CorrectionTable.h"

namespace melvane {
namespace {

struct FieldTypeRow {
    std::int32_t TypeID;  // -1 ends the rows
    std::uint8_t Width;
    bool Signed;
};

struct MessageRow {
    std::int32_t Number;  // -1 ends the rows
    std::int32_t MessageID;
    std::int32_t CarrierID;
    std::int32_t FixedBits;
    std::int32_t RecordBits;
};

constexpr FieldTypeRow FieldTypes[] = {
    {266, 1, false},  {267, 2, false},  {268, 3, false},  {269, 14, true},  {270, 20, true},
    {271, 38, true},  {272, 5, false},  {273, 6, false},  {274, 7, false},  {275, 8, false},
    {276, 12, false}, {277, 16, false}, {278, 17, false}, {279, 20, false}, {280, 24, false},
    {281, 25, false}, {282, 27, false}, {283, 30, false}, {-1, 0, false},
};

// Fixed bits include the 24 frame-header bits. For 1004, 88 = 24 + 64. Messages 1005 and 1006 have
// no records.
constexpr MessageRow Messages[] = {
    {1001, 771, 772, 88, 58}, {1002, 773, 774, 88, 74}, {1003, 775, 776, 88, 101}, {1004, 769, 770, 88, 125},
    {1005, 764, 765, 176, 0}, {1006, 767, 768, 192, 0}, {-1, 0, 0, 0, 0},
};

}  // namespace

RTCMV3Table::RTCMV3Table() {
    while (FieldTypes[FieldTypeCount].TypeID != -1) ++FieldTypeCount;
    while (Messages[MessageCount].Number != -1) ++MessageCount;
}

bool RTCMV3Table::FindMessageID(std::uint32_t id) {
    return SelectFirst(std::span(Messages, static_cast<std::size_t>(MessageCount)), Current, [&](const MessageRow &m) {
        // A row matches on either its decoded id or its carrier id. With 771 or 772, row 1001 is
        // selected.
        return static_cast<std::uint32_t>(m.MessageID) == id || static_cast<std::uint32_t>(m.CarrierID) == id;
    });
}

bool RTCMV3Table::FindRTCMV3Type(std::uint32_t number) {
    return SelectFirst(std::span(Messages, static_cast<std::size_t>(MessageCount)), Current,
                       [&](const MessageRow &m) { return static_cast<std::uint32_t>(m.Number) == number; });
}

std::uint32_t RTCMV3Table::GetMessageID() const { return static_cast<std::uint32_t>(Messages[Current].MessageID); }
std::uint32_t RTCMV3Table::GetCarrierID() const { return static_cast<std::uint32_t>(Messages[Current].CarrierID); }
std::uint32_t RTCMV3Table::GetRTCMV3Type() const { return static_cast<std::uint32_t>(Messages[Current].Number); }
std::uint32_t RTCMV3Table::GetFixedBits() const { return static_cast<std::uint32_t>(Messages[Current].FixedBits); }
std::uint32_t RTCMV3Table::GetRecordBits() const { return static_cast<std::uint32_t>(Messages[Current].RecordBits); }

int RTCMV3Table::FindFieldType(std::uint32_t typeId) const {
    for (int i = 0; i < FieldTypeCount; ++i)
        if (static_cast<std::uint32_t>(FieldTypes[i].TypeID) == typeId) return i;
    return -1;
}

// Because -1 from FindFieldType falls outside the range, an unknown type has width 0.
int RTCMV3Table::GetFieldWidth(int row) const { return row >= 0 && row < FieldTypeCount ? FieldTypes[row].Width : 0; }

bool RTCMV3Table::IsFieldSigned(int row) const { return row >= 0 && row < FieldTypeCount && FieldTypes[row].Signed; }

}  // namespace melvane
