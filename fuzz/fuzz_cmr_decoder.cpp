// Feeds the CMR decoder arbitrary frames (the checksum put right for inputs of even length).
// What decodes is encoded again under its own id.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "msgconvert/CMRtoIOMessage.h"
#include "msgconvert/IOMessagetoCMR.h"
#include "fuzz/CodecFuzzSupport.h"

namespace {

struct Codecs {
    melvane::CMRtoIOMessageClass Decoder;
    melvane::IOMessagetoCMRClass Encoder;
    std::unique_ptr<melvane::IOMessage> Record = std::make_unique<melvane::IOMessage>();
};

void FixChecksum(std::vector<std::uint8_t> &frame) {
    if (frame.size() % 2 != 0 || frame.size() < 5 || frame[3] + 5u > frame.size()) return;
    unsigned sum = 0;
    for (std::size_t i = 1; i < frame[3] + 4u; ++i) sum += frame[i];
    frame[frame[3] + 4u] = static_cast<std::uint8_t>(sum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Codecs c;
    if (melvane::fuzz::DecodeFrame(c.Decoder, data, size, *c.Record, FixChecksum) != melvane::ResultSuccess) return 0;
    std::vector<std::uint8_t> out(melvane::MaxCMRFrameLength);
    c.Encoder.Convert(c.Record.get(), out.data(), out.size());
    return 0;
}
