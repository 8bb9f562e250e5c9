// Layouts of the RTCM v3 messages 1001 to 1006: the bit width and sign of each field type, and
// per message its decoded and carrier ids and the sizes of its fixed part and of one record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace melvane {

class RTCMV3Table {
public:
    RTCMV3Table();
    virtual ~RTCMV3Table() = default;

    // Selects the first message row whose decoded or carrier id equals id; false leaves row 0.
    bool FindMessageID(std::uint32_t id);
    bool FindRTCMV3Type(std::uint32_t number);
    std::uint32_t GetMessageID() const;  // the decoded id
    std::uint32_t GetCarrierID() const;
    std::uint32_t GetRTCMV3Type() const;
    // Both count the 24 bits of the frame header.
    std::uint32_t GetFixedBits() const;
    std::uint32_t GetRecordBits() const;

    // Index of the field-type row of typeId, or -1.
    int FindFieldType(std::uint32_t typeId) const;
    // 0 for an index past the rows.
    int GetFieldWidth(int row) const;
    bool IsFieldSigned(int row) const;

    int GetFieldTypeCount() const { return FieldTypeCount; }
    int GetMessageCount() const { return MessageCount; }

private:
    std::size_t Current = 0;
    int FieldTypeCount = 0;
    int MessageCount = 0;
};

}  // namespace melvane
