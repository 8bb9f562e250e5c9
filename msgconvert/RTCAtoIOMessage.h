// Decodes an RTCA frame (types 4 and 7) into the generic record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/CorrectionWalk.h"
#include "msgconvert/RTCAMessageHeader.h"
#include "msgconvert/RTCATable.h"

namespace melvane {

class RTCAtoIOMessageClass : public CorrectionWalk {
public:
    RTCAtoIOMessageClass();
    // frame: length bytes readable. 4, 1 or 2 (CRC-24 mismatch).
    int Convert(const std::uint8_t *frame, std::size_t length, IOMessage *record);

    std::uint32_t FillBits = 0;

protected:
    CorrectionField FieldAt(std::uint32_t typeId) override;
    int CountArray(const TranslateRecord &array, CorrectionArray &count) override;

private:
    RTCAMessageHeaderClass Header;
    RTCATable Table;
};

// The field at a descriptor of the selected entry, in the entry's bit order.
CorrectionField RTCAField(const RTCATable &table, std::uint32_t index);

}  // namespace melvane
