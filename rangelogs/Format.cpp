#include "rangelogs/Format.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <utility>

namespace melvane {

TFormatForm::TFormatForm(std::unique_ptr<RangeLogServices> services) : Services(std::move(services)) {}

TFormatForm::~TFormatForm() = default;

void TFormatForm::LookUpIds() {
    // A name the definitions do not know yet is asked again with the next message.
    if (RangeId == 0) RangeId = Services->FindByName("RANGE");
    if (RangeCmpId == 0) RangeCmpId = Services->FindByName("RANGECMP");
    if (RangeCmp3Id == 0) RangeCmp3Id = Services->FindByName("RANGECMP3");
}

std::uint16_t TFormatForm::ReservedFor(std::uint32_t id) {
    return static_cast<std::uint16_t>(Services->GetMessageCRC(id) & 0xFFFFu);
}

RangeLogResult TFormatForm::ConvertRangeLog(IOMessage &message) {
    try {
        LookUpIds();
    } catch (const std::exception &) {
        // Only tables that can be asked no more (held, failing, changed: the run stops for that,
        // and says so) fail the record, as a failed transcoding does; anything else is no
        // answer the run may go on without.
        if (!Services->DefinitionsUnreadable()) throw;
        ++FailureCount;
        return RangeLogResult::Failed;
    }
    const std::uint32_t id = GetMessageID(message.MessageIDWord);
    if (id == 0) return RangeLogResult::Untouched;

    Transcoder transcoder = nullptr;
    if (id == RangeCmpId && (Settings.RinexOutput || Settings.ExpandChecked)) {
        transcoder = Settings.AviationMode ? &TFormatForm::ExpandRangeCmpAviation : &TFormatForm::ExpandRangeCmp;
    } else if (id == RangeId && Settings.CompressChecked && !Settings.RinexOutput) {
        // The RINEX writers read RANGE only, so RANGE stays RANGE for RINEX output.
        transcoder = &TFormatForm::CompressRange;
    } else if (id == RangeCmp3Id && Settings.RinexOutput && !Settings.AviationMode) {
        transcoder = &TFormatForm::ExpandRangeCmp3;
    }
    if (transcoder == nullptr) return RangeLogResult::Untouched;

    if (Transcode(message, transcoder)) return RangeLogResult::Transcoded;
    ++FailureCount;
    return RangeLogResult::Failed;
}

bool TFormatForm::Transcode(IOMessage &message, Transcoder transcoder) {
    const std::uint32_t originalWord = message.MessageIDWord;
    try {
        SetMessageFormat(&message.MessageIDWord, FormatBinary);
        SourceImage.clear();
        TargetImage.clear();
        if (IsDecoded(Services->WriteBinary(message, SourceImage)) && (this->*transcoder)(SourceImage, TargetImage)) {
            if (!ReadBack)
                ReadBack = MakeClearedMessage();
            else
                ClearFilledMessage(*ReadBack);
            if (Services->ReadBinary(TargetImage, *ReadBack) == ResultSuccess) {
                // Only the part of Data that either record may use is copied or cleared: whole
                // records are 46 kB, range logs a few.
                const std::size_t used = MessageDataInUse(*ReadBack);
                const std::size_t stale = MessageDataInUse(message);
                std::memcpy(&message, ReadBack.get(), offsetof(IOMessage, Data));
                std::memcpy(message.Data, ReadBack->Data, used);
                if (stale > used) std::memset(message.Data + used, 0, stale - used);
                message.Flags = ReadBack->Flags;
                NoteMessageDataInUse(message, used);
                return true;
            }
        }
    } catch (const std::exception &) {
        // Counted as a failure like any other; the record keeps the original message.
    }
    message.MessageIDWord = originalWord;
    return false;
}

}  // namespace melvane
