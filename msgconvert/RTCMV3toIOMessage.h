// Decodes an RTCM v3 frame (messages 1001 to 1006) into the generic record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/CorrectionWalk.h"
#include "msgconvert/RTCMV3MessageHeader.h"
#include "msgconvert/RTCMV3Table.h"

namespace melvane {

class RTCMV3toIOMessageClass : public CorrectionWalk {
public:
    RTCMV3toIOMessageClass();
    // frame: length bytes readable. 4, 1 or 2 (CRC-24 mismatch).
    int Convert(const std::uint8_t *frame, std::size_t length, IOMessage *record);

protected:
    CorrectionField FieldAt(std::uint32_t typeId) override;
    int CountArray(const TranslateRecord &array, CorrectionArray &count) override;

private:
    RTCMV3MessageHeaderClass Header;
    RTCMV3Table Table;
};

// The width and sign of an RTCM v3 field type; a type the table lacks is a definition fault.
CorrectionField RTCMV3Field(const RTCMV3Table &table, std::uint32_t typeId);

}  // namespace melvane
