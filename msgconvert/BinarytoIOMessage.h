// Reads one binary log frame (long or short header, with its CRC-32) into the generic record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/CorrectionConverters.h"
#include "msgconvert/IOMessage.h"
#include "msgconvert/MessagePlan.h"

namespace melvane {

class BinarytoIOMessageClass {
public:
    BinarytoIOMessageClass();
    virtual ~BinarytoIOMessageClass() = default;

    void Reset();
    void ResetStats();
    // frame: from the first sync byte; length: the bytes readable there. The caller clears
    // the record first.
    int Convert(const std::uint8_t *frame, std::size_t length, IOMessage *record);
    // True when id is a correction carrier; result then holds the outcome.
    bool ConvertCorrection(const std::uint8_t *body, std::uint32_t id, IOMessage *record, int &result,
                           std::size_t length);

    std::uint32_t ErrorCount = 0;
    std::uint32_t GoodCount = 0;
    std::uint32_t ResponseCount = 0;
    int Nested = 0;
    int CheckMessageCRC = 0;
    // The correction decoders; their UnusedBytes hold what the last carrier body left over.
    CorrectionDecoders Corrections;

private:
    struct Walk;
    int ConvertFrame(const std::uint8_t *origin, std::size_t originLength, std::size_t start, IOMessage *record);
    bool ReadParameters(Walk &walk, std::uint32_t parent);
    bool ReadClassArray(Walk &walk, std::uint32_t index);
    bool ReadEmbedded(Walk &walk);

    MessageDef *Messages;
    MessagePlans Plans;
};

}  // namespace melvane
