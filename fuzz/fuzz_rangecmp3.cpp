// Feeds arbitrary RANGECMP3 bodies to the range transcoder and checks that it either refuses
// them, leaving no image, or builds a RANGE image whose length, count and CRC agree. The same
// bytes also go through the RANGE and RANGECMP transcoders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "msgconvert/CRC32.h"
#include "rangelogs/Format.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class NoServices : public melvane::RangeLogServices {
public:
    std::uint32_t FindByName(const char *) override { return 0; }
    std::uint32_t GetMessageCRC(std::uint32_t id) override { return id * 2654435761u; }
    int WriteBinary(melvane::IOMessage &, Bytes &) override { return melvane::ResultFailure; }
    int ReadBinary(std::span<const std::uint8_t>, melvane::IOMessage &) override { return melvane::ResultFailure; }
};

std::uint32_t U32At(const Bytes &bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

Bytes Frame(std::uint16_t id, const std::uint8_t *body, std::size_t length) {
    Bytes frame(28, 0);
    frame[0] = 0xAA, frame[1] = 0x44, frame[2] = 0x12, frame[3] = 28;
    frame[4] = static_cast<std::uint8_t>(id), frame[5] = static_cast<std::uint8_t>(id >> 8);
    frame[8] = static_cast<std::uint8_t>(length), frame[9] = static_cast<std::uint8_t>(length >> 8);
    frame.insert(frame.end(), body, body + length);
    const std::uint32_t crc = melvane::CRC32::CalculateBlockCRC32(frame.size(), 0, frame.data());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return frame;
}

// A built image: header, body of its length field, CRC; `recordSize`-byte records after the count.
void CheckImage(const Bytes &image, std::size_t recordSize, std::uint16_t id) {
    if (image.size() < 36) std::abort();
    const auto length = static_cast<std::size_t>(image[8] | (image[9] << 8));
    if (image.size() != 28 + length + 4 || length > 46080) std::abort();
    if ((image[4] | (image[5] << 8)) != id) std::abort();
    if (length != 4 + recordSize * U32At(image, 28)) std::abort();
    if (melvane::CRC32::CalculateBlockCRC32(28 + length, 0, image.data()) != U32At(image, 28 + length)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0 || size > 46080) return 0;
    static melvane::TFormatForm form(std::make_unique<NoServices>());
    form.RangeId = 43;
    form.RangeCmpId = 140;

    // The first byte says whether the body's byte count is made to match its length, so that
    // the decoder gets past that check as often as it meets a wrong count.
    Bytes body(data + 1, data + size);
    if ((data[0] & 1) != 0 && body.size() >= 4) {
        const auto count = static_cast<std::uint32_t>(body.size() - 4);
        for (int i = 0; i < 4; ++i) body[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(count >> (8 * i));
    }

    Bytes image;
    const Bytes rangeCmp3 = Frame(1734, body.data(), body.size());
    if (form.ExpandRangeCmp3(rangeCmp3, image)) {
        CheckImage(image, 44, 43);
        Bytes again;
        if (!form.ExpandRangeCmp3(rangeCmp3, again) || again != image) std::abort();  // no state leaks between messages
    } else if (!image.empty()) {
        std::abort();
    }

    if (form.ExpandRangeCmp(Frame(140, body.data(), body.size()), image)) {
        CheckImage(image, 44, 43);
    } else if (!image.empty()) {
        std::abort();
    }
    if (form.CompressRange(Frame(43, body.data(), body.size()), image)) {
        CheckImage(image, 24, 140);
    } else if (!image.empty()) {
        std::abort();
    }
    return 0;
}
