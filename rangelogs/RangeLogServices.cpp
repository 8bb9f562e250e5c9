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

    std::uint32_t GetMessageCRC(std::uint32_t id) override { return MessageDef::Instance()->GetMessageCRC(id); }

    int WriteBinary(IOMessage &message, std::vector<std::uint8_t> &frame) override {
        Writer.Reset();
        const int result = Writer.Convert(&message, Buffer.data(), Buffer.size());
        const auto length = static_cast<std::size_t>(Writer.OutputLength);
        if (IsDecoded(result) && length <= Buffer.size()) {
            frame.assign(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(length));
        } else {
            frame.clear();
        }
        return result;
    }

    int ReadBinary(std::span<const std::uint8_t> frame, IOMessage &message) override {
        Reader.Reset();
        return Reader.Convert(frame.data(), frame.size(), &message);
    }

private:
    IOMessagetoBinaryClass Writer;
    BinarytoIOMessageClass Reader;
    // Room for the largest frame a message record can give.
    std::vector<std::uint8_t> Buffer =
        std::vector<std::uint8_t>(RangeImage::HeaderLength + RangeImage::MaxBodyLength + RangeImage::CrcLength);
};

}  // namespace

std::unique_ptr<RangeLogServices> MakeDefaultRangeLogServices() { return std::make_unique<CodecRangeLogServices>(); }

TFormatForm::TFormatForm() : TFormatForm(MakeDefaultRangeLogServices()) {}

}  // namespace melvane
