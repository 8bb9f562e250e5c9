// Encodes a record as an RTCA frame with its CRC-24.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/CorrectionWalk.h"
#include "msgconvert/RTCAMessageHeader.h"
#include "msgconvert/RTCATable.h"

namespace melvane {

class IOMessagetoRTCAClass : public CorrectionWalk {
public:
    IOMessagetoRTCAClass();
    // The frame goes to out (capacity bytes); 4, 1, 0 or 8. On 4 OutputLength holds its length.
    // A record the decoder filled is written by the decoded layout, from the frame's first
    // byte, whichever of the twin ids it carries.
    int Convert(const IOMessage *record, std::uint8_t *out, std::size_t capacity);

    std::int32_t OutputLength = 0;

protected:
    CorrectionField FieldAt(std::uint32_t typeId) override;

private:
    RTCAMessageHeaderClass Header;
    RTCATable Table;
};

}  // namespace melvane
