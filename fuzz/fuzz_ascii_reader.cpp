// Feeds the ASCII reader arbitrary lines, and the abbreviated-reply reader the same text;
// what they decode goes through both writers, and a '#' line printed again must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "msgconvert/ASCIItoIOMessage.h"
#include "msgconvert/IOMessagetoASCII.h"
#include "msgconvert/IOMessagetoBinary.h"
#include "msgconvert/CRC32.h"
#include "fuzz/CodecFuzzSupport.h"

namespace {

struct Codecs {
    melvane::ASCIItoIOMessageClass Reader;
    melvane::IOMessagetoBinaryClass BinaryWriter;
    melvane::IOMessagetoASCIIClass AsciiWriter;
    std::unique_ptr<melvane::IOMessage> Record = std::make_unique<melvane::IOMessage>();
    std::unique_ptr<melvane::IOMessage> Again = std::make_unique<melvane::IOMessage>();
    std::vector<std::uint8_t> Frame = std::vector<std::uint8_t>(70000);
    std::vector<char> Line = std::vector<char>(300000);
};

// Most mutations break the CRC; for inputs of even length it is put right, so that the
// fuzzer gets past it into the header and the body.
void FixCRC(std::vector<char> &line) {
    if (line.size() % 2 != 0) return;
    std::size_t cr = 0;
    while (cr < line.size() && line[cr] != '\r') ++cr;
    if (cr == line.size() || cr < 10 || line[cr - 9] != '*') return;
    std::size_t sync = 0;
    while (sync < cr - 9 && line[sync] != '#' && line[sync] != '%') ++sync;
    if (sync >= cr - 9) return;
    const std::uint32_t crc = melvane::CRC32::CalculateBlockCRC32(cr - 9 - (sync + 1), 0, line.data() + sync + 1);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) line[cr - 8 + static_cast<std::size_t>(i)] = digits[(crc >> (28 - 4 * i)) & 0xF];
}

void WriteBoth(Codecs &c) {
    melvane::SetMessageFormat(&c.Record->MessageIDWord, melvane::FormatBinary);
    c.BinaryWriter.Reset();
    c.BinaryWriter.Convert(c.Record.get(), c.Frame.data(), c.Frame.size());
    melvane::SetMessageFormat(&c.Record->MessageIDWord, melvane::FormatAscii);
    c.AsciiWriter.Reset();
    if (c.AsciiWriter.Convert(c.Record.get(), c.Line.data(), c.Line.size()) != melvane::ResultSuccess) return;
    if (c.AsciiWriter.UnnamedEnumCount != 0) return;   // "ERROR" does not read back
    if (c.Line[0] != '#' && c.Line[0] != '%') return;  // '$' sentences are written only
    const auto length = static_cast<std::size_t>(c.AsciiWriter.OutputLength);
    melvane::ClearMessage(*c.Again);
    c.Reader.Reset();
    if (!melvane::IsDecoded(c.Reader.Convert(c.Line.data(), length, c.Again.get()))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Codecs c;
    std::vector<char> input(data, data + size);
    FixCRC(input);
    melvane::ClearMessage(*c.Record);
    c.Reader.Reset();
    c.Reader.CheckMessageCRC = 1;
    if (melvane::IsDecoded(c.Reader.Convert(input.data(), input.size(), c.Record.get(), 1))) WriteBoth(c);
    melvane::ClearMessage(*c.Record);
    c.Reader.Reset();
    if (melvane::IsDecoded(c.Reader.ConvertAbbreviatedReply(input.data(), input.size(), c.Record.get(), 1))) {
        melvane::SetMessageFormat(&c.Record->MessageIDWord, melvane::FormatAbbreviated);
        c.AsciiWriter.Reset();
        c.AsciiWriter.Convert(c.Record.get(), c.Line.data(), c.Line.size());
    }
    return 0;
}
