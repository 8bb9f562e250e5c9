#include "msgconvert/CorrectionConverters.h"

#include "common/scaf/Scaf.h"

namespace melvane {

int CorrectionDecoders::Convert(CorrectionKind kind, const std::uint8_t *body, std::size_t length, IOMessage *record) {
    UnusedBytes.clear();
    switch (kind) {
    case CorrectionKind::RTCA: return RTCADecoder.Convert(body, length, record);
    case CorrectionKind::CMR: return CMRDecoder.Convert(body, length, record);
    case CorrectionKind::RTCMV3: return RTCMV3Decoder.Convert(body, length, record);
    case CorrectionKind::RTCM: {
        // Nothing of an earlier log's body is carried into this one.
        RTCMParser.Restart();
        RTCMParser.AddData(body, length);
        if (RTCMParser.Parse() != 5) return ResultFailure;
        const int result = RTCMDecoder.Convert(RTCMParser.Queue.MessageWords, RTCMParser.MessageBytes(), record,
                                               RTCMParser.Header);
        const std::size_t used = RTCMParser.ConsumedBytes();
        if (IsDecoded(result) && used < length) UnusedBytes.assign(body + used, body + length);
        return result;
    }
    case CorrectionKind::None: break;
    }
    return ResultFailure;
}

int CorrectionEncoders::Convert(CorrectionKind kind, const IOMessage *record, std::uint8_t *out, std::size_t capacity,
                                std::size_t &length) {
    length = 0;
    int result = ResultFailure;
    switch (kind) {
    case CorrectionKind::RTCA:
        result = RTCAEncoder.Convert(record, out, capacity);
        if (result == ResultSuccess) length = static_cast<std::size_t>(RTCAEncoder.OutputLength);
        return result;
    case CorrectionKind::CMR:
        result = CMREncoder.Convert(record, out, capacity);
        if (result == ResultSuccess) length = static_cast<std::size_t>(CMREncoder.OutputLength);
        return result;
    case CorrectionKind::RTCMV3:
        result = RTCMV3Encoder.Convert(record, out, capacity);
        if (result == ResultSuccess) length = static_cast<std::size_t>(RTCMV3Encoder.OutputLength);
        return result;
    case CorrectionKind::RTCM: {
        std::uint8_t image[RTCMImageSize];
        result = RTCMEncoder.Convert(record, image, sizeof image);
        if (result != ResultSuccess) return result;
        if (RTCMGenerator.Generate(image, static_cast<std::size_t>(RTCMEncoder.OutputLength), out, capacity, length) !=
            1)
            ScafAbort(__FILE__, __LINE__);
        return ResultSuccess;
    }
    case CorrectionKind::None: break;
    }
    return result;
}

}  // namespace melvane
