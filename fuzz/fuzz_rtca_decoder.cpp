// Feeds the RTCA decoder arbitrary frames (the CRC put right for inputs of even length). What
// decodes is encoded under its carrier twin, as the dispatcher has it written.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "msgconvert/CRC24.h"
#include "msgconvert/IOMessagetoRTCA.h"
#include "msgconvert/RTCATable.h"
#include "msgconvert/RTCAtoIOMessage.h"
#include "fuzz/CodecFuzzSupport.h"

namespace {

struct Codecs {
    melvane::RTCAtoIOMessageClass Decoder;
    melvane::IOMessagetoRTCAClass Encoder;
    std::unique_ptr<melvane::IOMessage> Record = std::make_unique<melvane::IOMessage>();
};

void FixCRC(std::vector<std::uint8_t> &frame) {
    if (frame.size() % 2 != 0 || frame.size() < 9 || frame[5] < 9 || frame[5] > frame.size()) return;
    const std::size_t at = frame[5] - 3u;
    const std::uint32_t crc = melvane::CRC24::CalculateBlockCRC24(at, frame.data(), 0);
    frame[at] = static_cast<std::uint8_t>(crc);
    frame[at + 1] = static_cast<std::uint8_t>(crc >> 8);
    frame[at + 2] = static_cast<std::uint8_t>(crc >> 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Codecs c;
    if (melvane::fuzz::DecodeFrame(c.Decoder, data, size, *c.Record, FixCRC) != melvane::ResultSuccess) return 0;
    melvane::RTCATable table;
    if (table.FindMessageID(c.Record->MessageIDWord)) c.Record->MessageIDWord = table.GetEquivalentMessageID();
    std::vector<std::uint8_t> out(melvane::MaxRTCAFrameLength);
    c.Encoder.Convert(c.Record.get(), out.data(), out.size());
    return 0;
}
