// State of one line while the ASCII reader walks it; shared by the reader's source files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/ASCIItoIOMessage.h"

namespace melvane {

struct ASCIItoIOMessageClass::Line {
    char *Cursor;
    char *End;  // the walk's limit: the checksum '*' of '#' and '%' lines, else the line end
    int Form;   // 1 '#' and '%' lines, 2 abbreviated
    IOMessage *Record;
    std::size_t Write;    // write position in Data
    std::size_t BodyEnd;  // high-water mark of Data written
    std::uint32_t Id;
    std::uint32_t NumberofParms;
    MessagePlan *Plan;
    std::size_t *Used;  // end of the bytes of Data written, BodyEnd or beyond
    std::uint32_t CurrentParameter;
    std::uint32_t EndedAt;  // the parameter that met the end of the line
    bool Embedded;
    bool Placeholder;  // the next array holds its count only

    void RaiseBodyEnd(std::size_t end) {
        if (end > BodyEnd) BodyEnd = end;
        Touch(end);
    }
    // Data up to end may have been written (see MessageDataInUse).
    void Touch(std::size_t end) {
        if (end > *Used) *Used = end;
    }
    // Blanks, NULs, commas and carriage returns before the limit.
    void SkipFiller() {
        while (Cursor < End && (*Cursor == ' ' || *Cursor == '\0' || *Cursor == ',' || *Cursor == '\r')) ++Cursor;
    }
};

// Rules for a field that the splitter does not find (see TakeField).
enum FieldRule { RuleScalar, RuleEnum, RuleOptionalEnum, RuleCount };

}  // namespace melvane
