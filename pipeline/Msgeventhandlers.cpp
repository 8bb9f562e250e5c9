#include "pipeline/Msgeventhandlers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "database/MessageDef.h"
#include "msgconvert/RTCATable.h"
#include "msgconvert/RTCMTable.h"
#include "platform/DebugOutput.h"
#include "platform/FileIO.h"
#include "platform/MessageBox.h"
#include "rinex/MessageBody.h"
#include "rinex/RinexMessageIds.h"

namespace melvane {
namespace {

// Room for the longest line a 46080-byte body can print; the writers refuse anything longer.
constexpr std::size_t OutputCapacity = 1u << 20;

// Written messages are gathered and written together: one write per message cost more
// than the framing of a block. The worker's block end flushes as well.
constexpr std::size_t FlushThreshold = 1u << 16;

constexpr std::uint32_t TimeLogId = 101;

bool IsTimeLogFrame(const char *bytes, std::size_t length) {
    // A long binary frame of the time log: sync, id 101 at offset 4, body of at most 44 bytes.
    if (length < 28 + 24 + 4) return false;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    if (b[0] != 0xAA || b[1] != 0x44 || b[2] != 0x12) return false;
    const unsigned id = static_cast<unsigned>(b[4] | (b[5] << 8));
    const unsigned bodyLength = static_cast<unsigned>(b[8] | (b[9] << 8));
    return id == TimeLogId && bodyLength <= 44 && bodyLength >= 28 && length >= 28u + bodyLength;
}

}  // namespace

TMsgEventHandlerForm::TMsgEventHandlerForm(TraceSettingStore *settings)
    : WorkMessage(std::make_unique<IOMessage>()), OutputBuffer(OutputCapacity), GPSParser1(settings) {
    PendingOutput.reserve(FlushThreshold + 4096);
    PendingUnknown.reserve(FlushThreshold + 4096);
    ClearMessage(*WorkMessage);
    GPSParser1.SetBuffSize(0);
    GPSParser1.OnVorn3AsciiData = [this](TGPSParser &s, std::vector<std::uint8_t> d) {
        GPSParser1GPSVorn3AsciiData(s, std::move(d));
    };
    GPSParser1.OnVorn4AsciiData = [this](TGPSParser &s, std::vector<std::uint8_t> d) {
        GPSParser1GPSVorn4AsciiData(s, std::move(d));
    };
    GPSParser1.OnVorn4BinaryData = [this](TGPSParser &s, std::vector<std::uint8_t> d) {
        GPSParser1GPSVorn4BinaryData(s, std::move(d));
    };
    AttachUnknownData(true);
    GPSParser1.OnCRCError = [this](TGPSParser &s) { GPSParser1GPSCRCError(s); };
}

TMsgEventHandlerForm::~TMsgEventHandlerForm() = default;

ConversionCounters &TMsgEventHandlerForm::Counters() { return Context.Counters != nullptr ? *Context.Counters : Spare; }

void TMsgEventHandlerForm::AttachUnknownData(bool attach) {
    if (attach)
        GPSParser1.OnUnknownData = [this](TGPSParser &s, std::vector<std::uint8_t> d) { HandleUnknownData(s, std::move(d)); };
    else
        GPSParser1.OnUnknownData = nullptr;
}

void TMsgEventHandlerForm::NormalizeCorrectionId(IOMessage &message) const {
    if (!MessageDef::Instance()->IsHidden(message.MessageIDWord)) return;
    RTCMTable rtcm;
    RTCATable rtca;
    if (rtcm.FindMessageID(message.MessageIDWord))
        message.MessageIDWord = rtcm.GetEquivalentMessageID();
    else if (rtca.FindMessageID(message.MessageIDWord))
        message.MessageIDWord = rtca.GetEquivalentMessageID();
}

void TMsgEventHandlerForm::AfterDecode(std::vector<std::uint8_t> raw) {
    // What a carrier log's body held after its correction frame is unknown data; a frame
    // that goes there whole takes it along.
    for (std::vector<std::uint8_t> *unused : {&AsciiReader.Corrections.UnusedBytes, &BinaryReader.Corrections.UnusedBytes})
        if (!unused->empty()) {
            std::vector<std::uint8_t> bytes = std::exchange(*unused, {});
            if (IsDecoded(LastResult)) HandleUnknownData(GPSParser1, std::move(bytes));
        }
    // The writer may have changed LastResult: a frame that decoded but did not encode goes
    // to the unknown bytes as well.
    if (!IsDecoded(LastResult)) HandleUnknownData(GPSParser1, std::move(raw));
    if (Context.UpdateCounters) Context.UpdateCounters(false);
}

void TMsgEventHandlerForm::GPSParser1GPSVorn4AsciiData(TGPSParser &, std::vector<std::uint8_t> data) {
    // The framer ends the line with a NUL that its length counts; the raw copy leaves it out.
    const std::size_t length = data.empty() ? 0 : data.size() - 1;
    data.resize(length);
    try {
        ClearFilledMessage(*WorkMessage);
        AsciiReader.Reset();
        AsciiReader.CheckMessageCRC = 1;
        LastResult = AsciiReader.Convert(reinterpret_cast<const char *>(data.data()), length, WorkMessage.get(), 1);
    } catch (const std::exception &) {
        OutputDebugString("<TMsgEventHandlerForm::GPSParser1GPSVorn4AsciiData> Error in Common Code Database/Firmware mismatch");
        LastResult = ResultFailure;
    }
    if (IsDecoded(LastResult)) {
        ++Counters().AsciiRead;
        ConvertIOMessage();
    } else {
        ++Counters().UnknownLogs;
    }
    AfterDecode(std::move(data));
}

void TMsgEventHandlerForm::GPSParser1GPSVorn4BinaryData(TGPSParser &, std::vector<std::uint8_t> data) {
    try {
        ClearFilledMessage(*WorkMessage);
        BinaryReader.Reset();
        BinaryReader.CheckMessageCRC = 1;
        LastResult = BinaryReader.Convert(data.data(), data.size(), WorkMessage.get());
    } catch (const std::exception &) {
        OutputDebugString("<TMsgEventHandlerForm::GPSParser1GPSVorn4BinaryData> Error in Common Code Database/Firmware mismatch");
        LastResult = ResultFailure;
    }
    if (IsDecoded(LastResult)) {
        ++Counters().BinaryRead;
        ConvertIOMessage();
    } else {
        ++Counters().UnknownLogs;
    }
    AfterDecode(std::move(data));
}

void TMsgEventHandlerForm::ConvertIOMessage() {
    IOMessage &message = *WorkMessage;
    if (Context.ScanMode && Context.ScanMode()) {
        if (Context.ParseBinaryTimeStamp) Context.ParseBinaryTimeStamp(message);
        return;
    }
    NormalizeCorrectionId(message);

    MessageDef *store = MessageDef::Instance();
    const char *storeName = store->GetName(message.MessageIDWord);
    const std::string name = storeName != nullptr ? storeName : "";
    std::string readName = name;
    switch (GetMessageFormat(message.MessageIDWord)) {
    case FormatBinary: readName += message.MessageTypeByte == 1 ? "B_1" : "B"; break;
    case FormatAscii: readName += AsciiReader.HasSuffixOne() ? "A_1" : "A"; break;
    default: break;
    }
    if (Context.CountLogRead) Context.CountLogRead(readName);

    try {
        if (Context.SelectedOnly && !IsLogSelected(readName)) return;
    } catch (const std::exception &) {
        ++Counters().UnknownLogs;
        return;
    }
    if (Context.TimeFilter && Context.BinaryTimeIsOK && !Context.BinaryTimeIsOK(message)) return;
    if ((Context.Compress || Context.Expand || Context.Output == OutputKind::Rinex) && Context.ConvertRangeLog &&
        !Context.ConvertRangeLog(message)) {
        // Not what was asked for: counted and kept with the unknown bytes, as a log that
        // fails to encode is, rather than written in its original form.
        LastResult = ResultFailure;
        ++Counters().UnknownLogs;
        return;
    }

    // The record may hold another log now (a compressed or expanded range log).
    const char *writtenStore = store->GetName(message.MessageIDWord);
    const std::string writtenName = writtenStore != nullptr ? writtenStore : "";
    const bool suffixOne = message.MessageTypeByte == 1 || AsciiReader.HasSuffixOne();

    if (Context.Output == OutputKind::Ascii || Context.Output == OutputKind::Binary) {
        const bool ascii = Context.Output == OutputKind::Ascii;
        SetMessageFormat(&message.MessageIDWord, ascii ? FormatAscii : FormatBinary);
        std::size_t length = 0;
        try {
            if (ascii) {
                AsciiWriter.Reset();
                LastResult = AsciiWriter.Convert(&message, reinterpret_cast<char *>(OutputBuffer.data()), OutputBuffer.size());
                length = static_cast<std::size_t>(AsciiWriter.OutputLength);
            } else {
                BinaryWriter.Reset();
                LastResult = BinaryWriter.Convert(&message, OutputBuffer.data(), OutputBuffer.size());
                length = static_cast<std::size_t>(BinaryWriter.OutputLength);
            }
        } catch (const std::exception &) {
            OutputDebugString("<TMsgEventHandlerForm::ConvertIOMessage> Error in Common Code Database/Firmware mismatch");
            LastResult = ResultFailure;
        }
        if (!IsDecoded(LastResult) || length > OutputBuffer.size()) {
            if (IsDecoded(LastResult)) LastResult = ResultFailure;
            ++Counters().UnknownLogs;
            return;
        }
        if (!WriteOutput(OutputBuffer.data(), length, ascii,
                         writtenName + (ascii ? (suffixOne ? "A_1" : "A") : (suffixOne ? "B_1" : "B"))))
            return;
        UpdateUtcOffset(writtenName, reinterpret_cast<const char *>(OutputBuffer.data()), length);
    } else if (Context.Output == OutputKind::Rinex) {
        // RINEX 2.10 is routed to its writers once they exist.
        if (Context.Rinex.RinexVersion == RinexVersion301 || Context.Rinex.RinexVersion == RinexVersion302)
            DispatchRinex3();
    }
}

void TMsgEventHandlerForm::InitializeWriters() {
    const int version = Context.Rinex.RinexVersion;
    if (version == RinexVersion301 || version == RinexVersion302) {
        // The GPS and GLONASS navigation writers start here, before the observation writer.
        Rinex3ObsWriter.Initialise(Context.Rinex);
        // The Galileo navigation writer starts here; with 3.02 the BeiDou, SBAS and QZSS ones.
    }
    // RINEX 2.10 writers and the SBAS broadcast writer start here once they exist.
    AttachUnknownData(true);
}

void TMsgEventHandlerForm::DispatchRinex3() {
    const IOMessage &message = *WorkMessage;
    const std::uint16_t id = MessageId(message);
    switch (id) {
    case IonoUtcMessage:
        // The GPS navigation writer's ionosphere feeder comes first; the Galileo and GLONASS
        // leap-second feeders (and with 3.02 the BeiDou one) follow.
        Rinex3ObsWriter.SetLeapSeconds(message);
        break;
    case ReceiverVersionMessage:
        Rinex3ObsWriter.SetReceiverVersion(message);
        // The SBAS broadcast writer's feeder follows when its file is chosen.
        break;
    case BestPositionMessage:
    case PseudorangePositionMessage:
    case RtkPositionMessage:
    case MarkPositionMessage: Rinex3ObsWriter.SetApproxPosition(message); break;
    case MarkerInfoMessage: Rinex3ObsWriter.SetMarkerInfo(message); break;
    case RangeMessage: {
        RinexOutput &observation = RinexFilesOf(RinexOutputKind::Observation);
        switch (Rinex3ObsWriter.WriteEpoch(message, observation.Body)) {
        case EpochOutcome::Written: ++Counters().RinexWritten; break;
        case EpochOutcome::Skipped: break;
        case EpochOutcome::Refused:
            // A body shorter than its record count: a failed message, whose bytes go to the
            // unknown bytes.
            ++Counters().UnknownLogs;
            LastResult = ResultFailure;
            break;
        }
        CheckRinexFile(observation.Body);
        break;
    }
    // ---- Navigation rows: empty until the navigation writers fill them. ----
    case GpsEphemerisMessage:      // GPS navigation writer, + its result
    case RawGpsEphemerisMessage:   // GPS navigation writer (raw subframes), + its result
    case GloClockMessage:          // GLONASS navigation writer's time correction
    case GloEphemerisMessage:      // GLONASS navigation writer, + its result
    case RawGloEphemerisMessage:   // GLONASS navigation writer (raw), + its result
    case RawSbasFrameMessage:      // SBAS broadcast writer when chosen, + its result
    case SbasUtcMessage:           // 3.02: SBAS navigation writer's time correction
    case SbasEphemerisMessage:     // 3.02: SBAS navigation writer, + its result
    case GalEphemerisMessage:      // Galileo navigation writer, + its result
    case RawQzssEphemerisMessage:  // 3.02: QZSS navigation writer (raw), + its result
    case QzssEphemerisMessage:     // 3.02: QZSS navigation writer, + its result
    case QzssIonoUtcMessage:       // 3.02: QZSS navigation writer's ionosphere and UTC
    case BdsEphemerisMessage:      // 3.02: BeiDou navigation writer, + its result
        break;
    default: break;
    }
}

void TMsgEventHandlerForm::FinalizeWriters() {
    const int version = Context.Rinex.RinexVersion;
    if (version == RinexVersion301 || version == RinexVersion302) {
        // The GPS and GLONASS navigation headers come first, once their writers exist.
        RinexOutput &observation = RinexFilesOf(RinexOutputKind::Observation);
        if (observation.Final.IsOpen()) Rinex3ObsWriter.WriteHeader(observation.Final);
        // Then the Galileo header; with 3.02 the BeiDou, SBAS and QZSS ones.
    }
    // RINEX 2.10 headers and the SBAS broadcast header come with their writers.
}

bool TMsgEventHandlerForm::FlushRinexFiles() {
    bool flushed = true;
    for (RinexOutput &output : RinexFiles) {
        for (RinexFile *file : {&output.Final, &output.Body}) {
            if (file->IsOpen()) file->Flush();
            flushed = CheckRinexFile(*file) && flushed;
        }
    }
    return flushed;
}

bool TMsgEventHandlerForm::CheckRinexFile(const RinexFile &file) {
    if (file.Error() == 0) return true;
    if (WriteError == 0) HandleWriteError(file.Error(), file.Path());
    return false;
}

bool TMsgEventHandlerForm::WriteOutput(const void *data, std::size_t length, bool ascii, std::string name) {
    // After a failed write the destination gets nothing more: later messages written after
    // a gap would make a damaged file look whole.
    if (WriteError != 0) return false;
    if (Context.OutputFile < 0) {
        HandleWriteError(EBADF);
        return false;
    }
    // Counted as written now; taken back if the flush fails.
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    PendingOutput.insert(PendingOutput.end(), bytes, bytes + length);
    ++(ascii ? Counters().AsciiWritten : Counters().BinaryWritten);
    ++(ascii ? PendingAscii : PendingBinary);
    PendingNames.push_back(std::move(name));
    if (PendingOutput.size() >= FlushThreshold) return FlushOutput();
    return true;
}

bool TMsgEventHandlerForm::FlushOutput() {
    FlushUnknownBytes();
    bool written = true;
    if (!PendingOutput.empty()) {
        if (Context.OutputFile < 0 || !WriteAll(Context.OutputFile, PendingOutput.data(), PendingOutput.size())) {
            const int error = Context.OutputFile < 0 ? EBADF : errno;
            // None of these messages counts as written, even if some of their bytes were.
            Counters().AsciiWritten -= PendingAscii;
            Counters().BinaryWritten -= PendingBinary;
            PendingNames.clear();
            HandleWriteError(error);
            written = false;
        }
    }
    if (written && Context.CountLogWritten)
        for (const std::string &name : PendingNames) Context.CountLogWritten(name);
    PendingOutput.clear();
    PendingNames.clear();
    PendingAscii = 0;
    PendingBinary = 0;
    return written;
}

bool TMsgEventHandlerForm::IsLogSelected(const std::string &name) const {
    if (Context.LogSelection == nullptr) return false;
    const TStringGrid &grid = *Context.LogSelection;
    for (int r = 0; r < grid.GetRowCount(); ++r) {
        if (grid.Cell(1, r) == name && grid.Cell(0, r) == "X") return true;
        if (grid.Cell(3, r) == name && grid.Cell(2, r) == "X") return true;
    }
    return false;
}

void TMsgEventHandlerForm::UpdateUtcOffset(const std::string &name, const char *written, std::size_t length) {
    if (name != "TIME" || length == 0 || !Context.SetUtcOffsetFromTimeLog) return;
    if (written[0] == '#' || written[0] == '$' || written[0] == '%') {
        const std::string text(written + 1, length - 1);
        const std::size_t semicolon = text.find(';');
        if (semicolon == std::string::npos) return;
        std::size_t start = semicolon + 1;
        for (int item = 1; item < 4; ++item) {
            start = text.find(',', start);
            if (start == std::string::npos) return;
            ++start;
        }
        while (start < text.size() && text[start] == ' ') ++start;
        const std::size_t end = text.find_first_of(",*", start);
        const std::string field = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        char *stop = nullptr;
        const double value = std::strtod(field.c_str(), &stop);
        // A field that is not a number leaves the offset as it was.
        if (field.empty() || stop == nullptr || *stop != '\0') return;
        Context.SetUtcOffsetFromTimeLog(value);
    } else if (IsTimeLogFrame(written, length)) {
        double offset = 0;
        std::memcpy(&offset, written + 28 + 20, sizeof offset);
        Context.SetUtcOffsetFromTimeLog(offset);
    }
}

void TMsgEventHandlerForm::HandleWriteError(int error, const std::string &path) {
    WriteError = error != 0 ? error : EIO;
    WriteErrorPath = path;
    OutputDebugString(error == ENOSPC ? "No space left on device" : "Error with file");
    if (Context.StopWorker) Context.StopWorker();
}

void TMsgEventHandlerForm::GPSParser1GPSVorn3AsciiData(TGPSParser &, std::vector<std::uint8_t> data) {
    const std::size_t length = data.empty() ? 0 : data.size() - 1;
    const std::string sentence(reinterpret_cast<const char *>(data.data()), length);
    data.clear();
    if (Context.ScanMode && Context.ScanMode()) {
        if (Context.NoteGPSData) Context.NoteGPSData();
        return;
    }
    ++Counters().AsciiRead;
    // The name runs from the second character to the first comma.
    const std::size_t comma = sentence.find(',');
    const std::string name = comma != std::string::npos && comma >= 1 ? sentence.substr(1, comma - 1) : std::string();
    if (Context.UpdateCounters) Context.UpdateCounters(false);
    if (Context.CountLogRead) Context.CountLogRead(name);
    if (Context.Output != OutputKind::Ascii) return;
    if (Context.SelectedOnly) {
        // Every talker is looked up as the GPS talker; a name too short for that is not selected.
        if (name.size() < 2) return;
        std::string selection = name;
        selection[1] = 'P';
        if (!IsLogSelected(selection)) return;
    }
    if (Context.TimeFilter && Context.AsciiTimeIsOK && !Context.AsciiTimeIsOK()) return;
    if (!WriteOutput(sentence.data(), sentence.size(), true, name)) return;
    if (Context.UpdateCounters) Context.UpdateCounters(false);
}

void TMsgEventHandlerForm::GPSParser1GPSCRCError(TGPSParser &) {
    ++Counters().CRCErrors;
    if (Context.UpdateCounters) Context.UpdateCounters(false);
}

void TMsgEventHandlerForm::HandleUnknownData(TGPSParser &, std::vector<std::uint8_t> data) {
    Counters().UnknownBytesTotal += data.size();
    // The framer hands unclaimed bytes over one at a time; they are written in batches.
    if (Context.UnknownBytesFile < 0 || data.empty()) return;
    PendingUnknown.insert(PendingUnknown.end(), data.begin(), data.end());
    if (PendingUnknown.size() >= FlushThreshold) FlushUnknownBytes();
}

void TMsgEventHandlerForm::FlushUnknownBytes() {
    if (PendingUnknown.empty()) return;
    if (Context.UnknownBytesFile >= 0 && !WriteAll(Context.UnknownBytesFile, PendingUnknown.data(), PendingUnknown.size())) {
        UnknownWriteError = errno;
        char text[512];
        std::snprintf(text, sizeof text, "Error writing %d unknown bytes to %s: %s",
                      static_cast<int>(PendingUnknown.size()), Context.UnknownBytesFileName.c_str(),
                      std::strerror(UnknownWriteError));
        ShowMessageBox(text, "Melvane", MessageIcon::Error);
        // One report is enough: stop writing to a file that fails.
        Context.UnknownBytesFile = -1;
    }
    PendingUnknown.clear();
}

}  // namespace melvane
