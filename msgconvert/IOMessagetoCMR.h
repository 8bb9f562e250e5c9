// Encodes a record as a CMR frame: header, data, checksum and ETX.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/CMRTable.h"
#include "msgconvert/CorrectionWalk.h"

namespace melvane {

constexpr std::size_t MaxCMRFrameLength = 4 + 255 + 2;

class IOMessagetoCMRClass : public CorrectionWalk {
public:
    IOMessagetoCMRClass();
    // The frame goes to out (capacity bytes); 4, 1, 0 or 8. On 4 OutputLength holds its length.
    int Convert(const IOMessage *record, std::uint8_t *out, std::size_t capacity);

    std::int32_t OutputLength = 0;
    std::uint32_t L2Present = 0;

protected:
    CorrectionField FieldAt(std::uint32_t typeId) override;
    int BeforeRecord() override;
    bool SkipsField() override;

private:
    CMRMessageHeader Header;
    CMRTable Table;
};

}  // namespace melvane
