// Feeds the binary reader arbitrary frames; what it decodes goes through both writers, and
// what the binary writer makes must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/IOMessagetoASCII.h"
#include "msgconvert/IOMessagetoBinary.h"
#include "msgconvert/BinaryMessageHeader.h"
#include "msgconvert/CRC32.h"
#include "fuzz/CodecFuzzSupport.h"

namespace {

// Most mutations break the CRC; for inputs of even length it is put right, so that the
// fuzzer gets past it into the body walk.
void FixCRC(std::vector<std::uint8_t> &frame) {
    if (frame.size() % 2 != 0 || frame.size() < 12 || frame[0] != 0xAA || frame[1] != 0x44) return;
    std::size_t covered = 0;
    if (frame[2] == 0x13)
        covered = 12 + frame[3];
    else if (frame[2] == 0x12 && frame.size() >= 28)
        covered = 28 + melvane::ReadU16(frame.data() + 8);
    if (covered == 0 || covered + 4 > frame.size()) return;
    melvane::WriteU32(frame.data() + covered, melvane::CRC32::CalculateBlockCRC32(covered, 0, frame.data()));
}

struct Codecs {
    melvane::BinarytoIOMessageClass Reader;
    melvane::IOMessagetoBinaryClass BinaryWriter;
    melvane::IOMessagetoASCIIClass AsciiWriter;
    std::unique_ptr<melvane::IOMessage> Record = std::make_unique<melvane::IOMessage>();
    std::unique_ptr<melvane::IOMessage> Again = std::make_unique<melvane::IOMessage>();
    std::vector<std::uint8_t> Frame = std::vector<std::uint8_t>(70000);
    std::vector<char> Line = std::vector<char>(300000);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Codecs c;
    // An exact-size copy, so that any read past the input is caught.
    std::vector<std::uint8_t> input(data, data + size);
    FixCRC(input);
    melvane::ClearMessage(*c.Record);
    c.Reader.Reset();
    c.Reader.CheckMessageCRC = 1;
    if (!melvane::IsDecoded(c.Reader.Convert(input.data(), input.size(), c.Record.get()))) return 0;

    // As the dispatcher does: the writer is told the form it writes.
    melvane::SetMessageFormat(&c.Record->MessageIDWord, melvane::FormatBinary);
    c.BinaryWriter.Reset();
    if (c.BinaryWriter.Convert(c.Record.get(), c.Frame.data(), c.Frame.size()) == melvane::ResultSuccess) {
        const auto length = static_cast<std::size_t>(c.BinaryWriter.OutputLength);
        melvane::ClearMessage(*c.Again);
        c.Reader.Reset();
        if (c.Reader.Convert(c.Frame.data(), length, c.Again.get()) != melvane::ResultSuccess) std::abort();
    }
    melvane::SetMessageFormat(&c.Record->MessageIDWord, melvane::FormatAscii);
    c.AsciiWriter.Reset();
    c.AsciiWriter.Convert(c.Record.get(), c.Line.data(), c.Line.size());
    melvane::SetMessageFormat(&c.Record->MessageIDWord, melvane::FormatAbbreviated);
    c.AsciiWriter.Reset();
    c.AsciiWriter.Convert(c.Record.get(), c.Line.data(), 64);  // a buffer too small for most
    return 0;
}
