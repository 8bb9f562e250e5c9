// Writes the generic record as one binary log frame into a caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/BinaryMessageHeader.h"
#include "msgconvert/CorrectionConverters.h"
#include "msgconvert/IOMessage.h"
#include "msgconvert/MessagePlan.h"

namespace melvane {

class IOMessagetoBinaryClass {
public:
    IOMessagetoBinaryClass();
    virtual ~IOMessagetoBinaryClass() = default;

    void Reset();
    void ResetStats();
    // The record's format bits must be 0 (binary). The frame is written into buffer, at most
    // capacity bytes; its length is left in OutputLength. A frame that does not fit fails.
    int Convert(const IOMessage *record, std::uint8_t *buffer, std::size_t capacity);
    // True when a correction encoder wrote the body into buffer at cursor (moved past it).
    bool ConvertCorrection(std::uint32_t id, const IOMessage *record, std::uint8_t *buffer, std::size_t capacity,
                           std::size_t &cursor);

    std::uint32_t ErrorCount = 0;
    std::uint32_t GoodCount = 0;
    std::int32_t OutputLength = 0;
    int Nested = 0;

private:
    struct Walk;
    int ConvertAt(const IOMessage *record, std::uint8_t *buffer, std::size_t capacity, std::size_t start);
    bool WriteParameters(Walk &walk, std::uint32_t parent);
    bool WriteClassArray(Walk &walk, std::uint32_t index);
    bool WriteEmbedded(Walk &walk);

    BinaryMessageHeaderClass LongHeader;
    CompressedBinaryHeaderClass ShortHeader;
    Vorn3BinaryMessageHeaderClass Vorn3Header;
    Vorn3BinaryMessageHeaderWithTimeClass Vorn3TimeHeader;
    MessageDef *Messages;
    MessagePlans Plans;
    CorrectionEncoders Corrections;
};

}  // namespace melvane
