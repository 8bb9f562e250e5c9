// Decodes an RTCM v2 message, as the stream parser gathered it, into the generic record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/CorrectionWalk.h"
#include "msgconvert/IO_RTCMMessageParser.h"
#include "msgconvert/RTCMTable.h"

namespace melvane {

class RTCMtoIOMessageClass : public CorrectionWalk {
public:
    RTCMtoIOMessageClass();
    // words: the message's words, 3 bytes each, wordBytes of them readable; header: what the
    // parser read from the two header words. 4 or 1.
    int Convert(const std::uint8_t *words, std::size_t wordBytes, IOMessage *record, const RTCMMessageHeader &header);

    std::uint32_t FillBits = 0;

protected:
    CorrectionField FieldAt(std::uint32_t typeId) override;
    int CountArray(const TranslateRecord &array, CorrectionArray &count) override;
    bool OmitsElements(std::uint32_t paramIndex) override;
    void OnReadParameters() override { SerialPresent = 1; }
    void AfterField(std::uint32_t paramIndex, std::size_t at) override;

private:
    RTCMTable Table;
    std::uint32_t DataWords = 0;
    std::uint32_t MessageId = 0;
    IOMessage *Record = nullptr;
    // Antenna records (id 666): parameter 12 says whether the later arrays are in the frame.
    std::uint32_t SerialPresent = 1;
};

}  // namespace melvane
