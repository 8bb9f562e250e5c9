// Feeds the RTCM v3 decoder arbitrary frames (the CRC put right for inputs of even length, so
// that mutations reach the fields). What decodes must encode and decode again to the same
// record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "msgconvert/CRC24.h"
#include "msgconvert/IOMessagetoRTCMV3.h"
#include "msgconvert/RTCMV3toIOMessage.h"
#include "fuzz/CodecFuzzSupport.h"

namespace {

struct Codecs {
    melvane::RTCMV3toIOMessageClass Decoder;
    melvane::IOMessagetoRTCMV3Class Encoder;
    std::unique_ptr<melvane::IOMessage> Record = std::make_unique<melvane::IOMessage>();
    std::unique_ptr<melvane::IOMessage> Again = std::make_unique<melvane::IOMessage>();
};

// Leaves odd-length inputs, and frames shorter than their own length field claims, untouched, so
// the decoder also meets bad CRCs and short frames.
void FixCRC(std::vector<std::uint8_t> &frame) {
    if (frame.size() % 2 != 0 || frame.size() < 6) return;
    // The 10-bit length in bytes 1 and 2, plus 3 header and 3 CRC bytes: low bits 1 and byte 0x02
    // give 258 + 6 = 264.
    const std::size_t total = ((static_cast<std::size_t>(frame[1] & 3u) << 8) | frame[2]) + 6;
    if (total > frame.size()) return;
    const std::uint32_t crc =
        melvane::CRC24::CalculateBitsCRC24(frame.data(), 8 * (total - 3), melvane::RTCMV3Polynomial);
    // The CRC covers everything before it and is written high byte first.
    frame[total - 3] = static_cast<std::uint8_t>(crc >> 16);
    frame[total - 2] = static_cast<std::uint8_t>(crc >> 8);
    frame[total - 1] = static_cast<std::uint8_t>(crc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Static, so the codecs and both records persist from one input to the next.
    static Codecs c;
    if (melvane::fuzz::DecodeFrame(c.Decoder, data, size, *c.Record, FixCRC) != melvane::ResultSuccess) return 0;
    std::vector<std::uint8_t> out(melvane::MaxRTCMV3FrameLength);
    if (c.Encoder.Convert(c.Record.get(), out.data(), out.size()) != melvane::ResultSuccess) std::abort();
    // Keeps only the bytes the encoder reported writing, so the second decode sees exactly one
    // frame.
    out.resize(static_cast<std::size_t>(c.Encoder.OutputLength));
    melvane::ClearMessage(*c.Again);
    if (c.Decoder.Convert(out.data(), out.size(), c.Again.get()) != melvane::ResultSuccess) std::abort();
    // The round trip must give back the same message length and data bytes.
    if (c.Again->MessageLength != c.Record->MessageLength ||
        std::memcmp(c.Again->Data, c.Record->Data, c.Record->MessageLength) != 0)
        std::abort();
    return 0;
}
