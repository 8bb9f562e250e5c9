// Feeds the RTCM v2 stream parser and decoder: either the input bytes as they are, or (when the
// first byte is odd) the rest of the input turned into parity-correct words first, so that the
// decoder sees messages. What decodes is encoded again under its carrier twin.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "msgconvert/CorrectionConverters.h"
#include "msgconvert/RTCMTable.h"
#include "fuzz/CodecFuzzSupport.h"

namespace {

struct Codecs {
    melvane::CorrectionDecoders Decoders;
    melvane::CorrectionEncoders Encoders;
    melvane::RTCMMessageGeneratorClass Generator;
    std::unique_ptr<melvane::IOMessage> Record = std::make_unique<melvane::IOMessage>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Codecs c;
    if (size == 0) return 0;
    // Each input starts a run of its own: parity chain and sequence numbers from 0.
    c.Generator.LastWord = 0;
    c.Encoders.RTCMGenerator.LastWord = 0;
    for (std::uint32_t &counter : c.Encoders.RTCMEncoder.SequenceCounters) counter = 0;
    std::vector<std::uint8_t> body;
    if (data[0] & 1u) {
        // A message image: the preamble, then the rest of the input, whole words only.
        std::vector<std::uint8_t> image = {0x66};
        image.insert(image.end(), data + 1, data + size);
        image.resize(image.size() / 3 * 3);
        body.resize(image.size() / 3 * 5);
        std::size_t length = 0;
        c.Generator.Mode = 2;
        if (c.Generator.Generate(image.data(), image.size(), body.data(), body.size(), length) != 1) std::abort();
        body.resize(length);
    } else {
        body.assign(data + 1, data + size);
    }
    melvane::ClearMessage(*c.Record);
    c.Record->Port = 1;
    if (c.Decoders.Convert(melvane::CorrectionKind::RTCM, body.data(), body.size(), c.Record.get()) !=
        melvane::ResultSuccess)
        return 0;
    melvane::RTCMTable table;
    if (table.FindMessageID(c.Record->MessageIDWord)) c.Record->MessageIDWord = table.GetEquivalentMessageID();
    std::vector<std::uint8_t> out(200);
    std::size_t length = 0;
    c.Encoders.Convert(melvane::CorrectionKind::RTCM, c.Record.get(), out.data(), out.size(), length);
    return 0;
}
