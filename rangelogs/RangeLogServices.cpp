/*
 * Backs RangeLogServices with the global message definitions and one binary writer and reader that
 * are built lazily. Id and checksum look-ups go straight to the definition store. WriteBinary and
 * ReadBinary share one Codecs instance and reset its converter before each conversion. WriteBinary
 * converts into a buffer sized for the largest frame and copies out only the bytes written. The
 * default TFormatForm constructor uses these services.
 */
#include "rangelogs/RangeLogServices.h"

#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/IOMessagetoBinary.h"
#include "database/MessageDef.h"
#include "rangelogs/Format.h"
#include "rangelogs/RangeImage.h"

namespace melvane {

namespace {

class CodecRangeLogServices : public RangeLogServices {
public:
    std::uint32_t FindByName(const char *name) override { return MessageDef::Instance()->FindByName(name); }

    bool DefinitionsUnreadable() override { return melvane::DefinitionsUnreadable(); }

    std::uint32_t GetMessageCRC(std::uint32_t id) override { return MessageDef::Instance()->GetMessageCRC(id); }

    int WriteBinary(IOMessage &message, std::vector<std::uint8_t> &frame) override {
        Codecs &codecs = Made();
        codecs.Writer.Reset();
        // The writer fills the shared buffer and reports how many bytes it wrote in OutputLength.
        const int result = codecs.Writer.Convert(&message, codecs.Buffer.data(), codecs.Buffer.size());
        const auto length = static_cast<std::size_t>(codecs.Writer.OutputLength);
        // The frame is filled only for a decoded result whose length fits the buffer; otherwise it
        // is left empty, so a caller can test the frame size as well as the code.
        if (IsDecoded(result) && length <= codecs.Buffer.size()) {
            frame.assign(codecs.Buffer.begin(), codecs.Buffer.begin() + static_cast<std::ptrdiff_t>(length));
        } else {
            frame.clear();
        }
        return result;
    }

    int ReadBinary(std::span<const std::uint8_t> frame, IOMessage &message) override {
        Codecs &codecs = Made();
        codecs.Reader.Reset();
        // Converts straight from the caller's span without copying it into the shared buffer.
        return codecs.Reader.Convert(frame.data(), frame.size(), &message);
    }

private:
    struct Codecs {
        IOMessagetoBinaryClass Writer;
        BinarytoIOMessageClass Reader;
        // Room for the largest frame a message record can give.
        std::vector<std::uint8_t> Buffer =
            std::vector<std::uint8_t>(RangeImage::HeaderLength + RangeImage::MaxBodyLength + RangeImage::CrcLength);
    };
    // Made with the first range log transcoded: most runs transcode none, and the codecs
    // with the frame room take a dozen fresh pages.
    Codecs &Made() {
        if (!Parts) Parts = std::make_unique<Codecs>();
        return *Parts;
    }
    // Empty until the first write or read.
    std::unique_ptr<Codecs> Parts;
};

}  // namespace

std::unique_ptr<RangeLogServices> MakeDefaultRangeLogServices() { return std::make_unique<CodecRangeLogServices>(); }

TFormatForm::TFormatForm() : TFormatForm(MakeDefaultRangeLogServices()) {}

}  // namespace melvane
