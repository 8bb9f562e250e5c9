// Decodes a CMR frame (types 147 and 148) into the generic record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/CMRTable.h"
#include "msgconvert/CorrectionWalk.h"

namespace melvane {

class CMRtoIOMessageClass : public CorrectionWalk {
public:
    CMRtoIOMessageClass();
    // frame: length bytes readable. 4, 1 or 2 (checksum mismatch).
    int Convert(const std::uint8_t *frame, std::size_t length, IOMessage *record);

    // The count of every array of the frame: its satellite count, or what its length holds.
    std::uint32_t SatelliteCount = 0;
    std::uint32_t L2Present = 0;

protected:
    CorrectionField FieldAt(std::uint32_t typeId) override;
    int CountArray(const TranslateRecord &array, CorrectionArray &count) override;
    int BeforeRecord() override;
    bool SkipsField() override;

private:
    CMRMessageHeader Header;
    CMRTable Table;
};

// Descriptors of an observables record: its first field, and its second-frequency flag.
constexpr std::uint32_t CMRRecordFirstField = 12;
constexpr std::uint32_t CMRSecondFrequencyFlag = 15;

}  // namespace melvane
