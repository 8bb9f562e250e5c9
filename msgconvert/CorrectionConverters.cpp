/*
 * Routes a correction kind to its decoder or encoder. RTCA, CMR and RTCM v3 bodies go straight to
 * their decoder. RTCM v2 bodies first pass through the parser, which assembles the message words
 * the decoder reads, and bytes left after that message are kept. Encoding frames the record with
 * the kind's encoder; for RTCM v2 the encoder's image then goes through the word generator. Kind
 * None fails both ways.
 */
#include "msgconvert/CorrectionConverters.h"

#include "common/scaf/Scaf.h"

namespace melvane {

int CorrectionDecoders::Convert(CorrectionKind kind, const std::uint8_t *body, std::size_t length, IOMessage *record) {
    // Cleared first, so leftovers never belong to an earlier body.
    UnusedBytes.clear();
    switch (kind) {
    case CorrectionKind::RTCA: return RTCADecoder.Convert(body, length, record);
    case CorrectionKind::CMR: return CMRDecoder.Convert(body, length, record);
    case CorrectionKind::RTCMV3: return RTCMV3Decoder.Convert(body, length, record);
    case CorrectionKind::RTCM: {
        // Nothing of an earlier log's body is carried into this one.
        RTCMParser.Restart();
        RTCMParser.AddData(body, length);
        // Any parse result other than 5 refuses the body without calling the decoder.
        if (RTCMParser.Parse() != 5) return ResultFailure;
        const int result =
            RTCMDecoder.Convert(RTCMParser.Queue.MessageWords, RTCMParser.MessageBytes(), record, RTCMParser.Header);
        const std::size_t used = RTCMParser.ConsumedBytes();
        // Only a decoded message leaves leftovers. For example, a 100-byte body whose first
        // message used 60 bytes keeps its last 40.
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
    auto frame = [&](auto &encoder) {
        const int result = encoder.Convert(record, out, capacity);
        // length is set only on success, so a refusal leaves it at 0.
        if (result == ResultSuccess) length = static_cast<std::size_t>(encoder.OutputLength);
        return result;
    };
    switch (kind) {
    case CorrectionKind::RTCA: return frame(RTCAEncoder);
    case CorrectionKind::CMR: return frame(CMREncoder);
    case CorrectionKind::RTCMV3: return frame(RTCMV3Encoder);
    case CorrectionKind::RTCM: {
        std::uint8_t image[RTCMImageSize];
        const int result = RTCMEncoder.Convert(record, image, sizeof image);
        if (result != ResultSuccess) return result;
        if (RTCMGenerator.Generate(image, static_cast<std::size_t>(RTCMEncoder.OutputLength), out, capacity, length) !=
            1)
            ScafAbort(__FILE__, __LINE__);
        return ResultSuccess;
    }
    case CorrectionKind::None: break;
    }
    return ResultFailure;
}

}  // namespace melvane
