// The correction-frame converters a log reader or writer owns, and the one place that picks
// the converter of a carrier id's kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "msgconvert/CMRtoIOMessage.h"
#include "msgconvert/CorrectionIds.h"
#include "msgconvert/IO_RTCMMessageParser.h"
#include "msgconvert/IOMessagetoCMR.h"
#include "msgconvert/IOMessagetoRTCA.h"
#include "msgconvert/IOMessagetoRTCM.h"
#include "msgconvert/IOMessagetoRTCMV3.h"
#include "msgconvert/RTCAtoIOMessage.h"
#include "msgconvert/RTCMV3toIOMessage.h"
#include "msgconvert/RTCMtoIOMessage.h"

namespace melvane {

// The largest correction frame a log body carries: an RTCM v3 frame of a 1023-byte message.
constexpr std::size_t MaxCorrectionFrameLength = MaxRTCMV3FrameLength;

class CorrectionDecoders {
public:
    // Decodes a carrier log's body (length bytes) into record: a result code of the decoder.
    // An RTCM v2 body is parsed on its own, from its first byte; the bytes after its first
    // message are left in UnusedBytes.
    int Convert(CorrectionKind kind, const std::uint8_t *body, std::size_t length, IOMessage *record);

    // Bytes of the last body that no decoded message used.
    std::vector<std::uint8_t> UnusedBytes;

    RTCAtoIOMessageClass RTCADecoder;
    CMRtoIOMessageClass CMRDecoder;
    RTCMtoIOMessageClass RTCMDecoder;
    IO_RTCMMessageParserClass RTCMParser;
    RTCMV3toIOMessageClass RTCMV3Decoder;
};

class CorrectionEncoders {
public:
    // Words without line ends, as the log writers need them.
    CorrectionEncoders() { RTCMGenerator.Mode = 2; }
    // The frame of a carrier record at out (capacity bytes), its length in length: 4, or the
    // encoder's refusal. A failing RTCM v2 word generator is an assertion.
    int Convert(CorrectionKind kind, const IOMessage *record, std::uint8_t *out, std::size_t capacity,
                std::size_t &length);

    IOMessagetoRTCAClass RTCAEncoder;
    IOMessagetoCMRClass CMREncoder;
    IOMessagetoRTCMClass RTCMEncoder;
    RTCMMessageGeneratorClass RTCMGenerator;
    IOMessagetoRTCMV3Class RTCMV3Encoder;
};

}  // namespace melvane
