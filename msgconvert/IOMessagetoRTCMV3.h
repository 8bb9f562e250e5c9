// Encodes a record of messages 1001 to 1006 as an RTCM v3 frame with its CRC-24.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/CorrectionWalk.h"
#include "msgconvert/RTCMV3MessageHeader.h"
#include "msgconvert/RTCMV3Table.h"

namespace melvane {

class IOMessagetoRTCMV3Class : public CorrectionWalk {
public:
    IOMessagetoRTCMV3Class();
    // The frame goes to out (capacity bytes); 4, 1, 0 or 8. On 4 OutputLength holds its length.
    int Convert(const IOMessage *record, std::uint8_t *out, std::size_t capacity);

    std::int32_t OutputLength = 0;

protected:
    CorrectionField FieldAt(std::uint32_t typeId) override;

private:
    RTCMV3MessageHeaderClass Header;
    RTCMV3Table Table;
};

}  // namespace melvane
