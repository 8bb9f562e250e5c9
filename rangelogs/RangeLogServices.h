// What the range transcoder needs from the rest of the system: message ids and definition
// checksums from the definition store, and the binary log writer and reader that move a
// message record to a frame and back. Tests substitute their own.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "msgconvert/IOMessage.h"

namespace melvane {

class RangeLogServices {
public:
    virtual ~RangeLogServices() = default;

    // Message id of the named log, 0 when the definitions have none.
    virtual std::uint32_t FindByName(const char *name) = 0;
    // Whether the definition tables can be read no more, so that a look-up that threw tells
    // nothing of the log (the run stops for that, and says so).
    virtual bool DefinitionsUnreadable() { return false; }
    // Definition checksum of a message id; its low 16 bits go into the reserved header field.
    virtual std::uint32_t GetMessageCRC(std::uint32_t id) = 0;
    // Writes the record, whose format bits are binary, as one frame; returns a result code.
    virtual int WriteBinary(IOMessage &message, std::vector<std::uint8_t> &frame) = 0;
    // Reads one frame into the record; returns a result code.
    virtual int ReadBinary(std::span<const std::uint8_t> frame, IOMessage &message) = 0;
};

// The definition store and the binary log reader and writer of the codecs.
std::unique_ptr<RangeLogServices> MakeDefaultRangeLogServices();

}  // namespace melvane
