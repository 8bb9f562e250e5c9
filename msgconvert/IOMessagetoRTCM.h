// Encodes a record as an RTCM v2 message image: the preamble byte, the 40 header bits, the
// fields and fill, 3 bytes a word, for the word generator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/CorrectionWalk.h"
#include "msgconvert/IO_RTCMMessageParser.h"
#include "msgconvert/RTCMTable.h"

namespace melvane {

constexpr std::size_t RTCMImageSize = 176;
constexpr std::uint32_t RTCMPortCount = 18;

class IOMessagetoRTCMClass : public CorrectionWalk {
public:
    IOMessagetoRTCMClass();
    // The image goes to image (capacity bytes); 4, 1, 0 or 8. On 4 OutputLength holds its
    // length.
    int Convert(const IOMessage *record, std::uint8_t *image, std::size_t capacity);

    std::int32_t OutputLength = 0;
    RTCMMessageHeader Header;
    // The next sequence number of each port code.
    std::uint32_t SequenceCounters[RTCMPortCount] = {};

protected:
    CorrectionField FieldAt(std::uint32_t typeId) override;
    int EncodeArrayCount(std::uint32_t count, bool &fixedPart) override;

private:
    RTCMTable Table;
};

}  // namespace melvane
