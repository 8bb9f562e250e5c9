// State of one record while the ASCII writer prints it; shared by the writer's source files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/IOMessagetoASCII.h"

namespace melvane {

struct IOMessagetoASCIIClass::Walk {
    TextBuffer *Out;
    const IOMessage *Record;
    std::size_t Read;        // position in Data of the next field
    std::size_t BodyLength;  // the record's MessageLength
    std::uint32_t Id;
    std::uint32_t NumberofParms;
    MessagePlan *Plan;
    char Separator;
    int Form;
    bool Printed;      // a field (and its separator) was printed
    bool Done;         // the body or an embedded message ended the walk
    bool Placeholder;  // the next array prints its count only
};

}  // namespace melvane
