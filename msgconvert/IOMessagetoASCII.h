// Writes the generic record as one ASCII log line: '#' long, '%' short, '$' sentence or the
// abbreviated form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/CorrectionConverters.h"
#include "msgconvert/FieldFormat.h"
#include "msgconvert/IOMessage.h"
#include "msgconvert/MessagePlan.h"

namespace melvane {

struct TranslateRecord;

class IOMessagetoASCIIClass {
public:
    IOMessagetoASCIIClass();
    virtual ~IOMessagetoASCIIClass() = default;

    void Reset();
    void ResetStats();
    // The record's format bits must say ASCII (1) or abbreviated (2). At most capacity
    // characters are written, without a terminating NUL; the count is left in OutputLength.
    int Convert(const IOMessage *record, char *buffer, std::size_t capacity);
    // The log name with the suffix of its format ("B", "A", "A_1", "R" or none); 0 when the
    // store has no name for the id.
    int WriteLogName(std::uint8_t typeByte, std::uint32_t idWord, TextBuffer &out);

    std::uint32_t ErrorCount = 0;
    std::uint32_t LineCount = 0;
    std::int32_t OutputLength = 0;
    // Enumeration values printed as "ERROR" (no name) by the last Convert; such a line
    // cannot be read back.
    std::uint32_t UnnamedEnumCount = 0;
    // Enumeration values wider than 16 bits printed under the name of their low 16 bits;
    // such a line reads back with the low 16 bits only.
    std::uint32_t TruncatedEnumCount = 0;
    int Format = 0;
    int Nested = 0;

private:
    struct Walk;
    int ConvertInto(const IOMessage *record, TextBuffer &out);
    int WriteHeader(Walk &walk, int format, std::uint32_t style);
    // A carrier record's frame as hexadecimal text: 4 printed, 1 no room, 0 not a carrier or
    // refused by its encoder (the record is then printed field by field).
    int ConvertCorrection(std::uint32_t id, const IOMessage *record, TextBuffer &out);
    // The members of the parameter at parent: as a learnt run of fields when known, else
    // field by field.
    bool WriteParameters(Walk &walk, std::uint32_t parent);
    bool WalkParameters(Walk &walk, std::uint32_t parent);
    static void LearnTextRun(MessagePlan &plan, std::uint32_t parent);
    bool WriteElement(Walk &walk, std::uint32_t index, std::uint32_t next, PlanField &field);
    bool WriteEmbedded(Walk &walk);

    // Field writers: print one field at the read position and move past it.
    bool WriteScalar(Walk &walk, PlanField &field);
    ScalarForm ChooseScalarForm(PlanField &field);
    bool WriteEnum(Walk &walk, std::uint32_t enumId);
    bool WriteString(Walk &walk, std::size_t maximum);
    bool WriteHexBlock(Walk &walk, std::size_t count);
    bool WriteEscapedBytes(Walk &walk, std::size_t count);

    MessageDef *Messages;
    MessagePlans Plans;
    CorrectionEncoders Corrections;
    std::uint8_t FrameBuffer[MaxCorrectionFrameLength] = {};
};

}  // namespace melvane
