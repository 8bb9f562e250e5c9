#include "pipeline/Msgeventhandlers.h"

#include <unistd.h>

#include <bit>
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
#include "rinex/Timemessage.h"
#include "names/ShownText.h"

namespace melvane {
namespace {

// Room for the longest line a 46080-byte body can print; the writers refuse anything longer.
constexpr std::size_t OutputCapacity = 1u << 20;

// Written messages are gathered and written together: one write per message cost more
// than the framing of a block. The worker's block end flushes as well.
constexpr std::size_t FlushThreshold = 1u << 16;

}  // namespace

TMsgEventHandlerForm::TMsgEventHandlerForm(TraceSettingStore *settings)
    : WorkMessage(MakeClearedMessage()), PendingOutput(FlushThreshold + OutputCapacity), GPSParser1(settings) {
    PendingUnknown.reserve(FlushThreshold + 4096);
    GPSParser1.SetBuffSize(0);
    GPSParser1.OnVorn3AsciiData = [this](TGPSParser &s, std::vector<std::uint8_t> &d) {
        GPSParser1GPSVorn3AsciiData(s, d);
    };
    GPSParser1.OnVorn4AsciiData = [this](TGPSParser &s, std::vector<std::uint8_t> &d) {
        GPSParser1GPSVorn4AsciiData(s, d);
    };
    GPSParser1.OnVorn4BinaryData = [this](TGPSParser &s, std::vector<std::uint8_t> &d) {
        GPSParser1GPSVorn4BinaryData(s, d);
    };
    AttachUnknownData(true);
    GPSParser1.OnCRCError = [this](TGPSParser &s) { GPSParser1GPSCRCError(s); };
}

TMsgEventHandlerForm::~TMsgEventHandlerForm() = default;

void TMsgEventHandlerForm::AttachUnknownData(bool attach) {
    // In runs: a source of noise or text would otherwise cost an event per byte.
    if (attach)
        GPSParser1.OnUnknownRun = [this](TGPSParser &s, std::vector<std::uint8_t> &d) { HandleUnknownData(s, d); };
    else
        GPSParser1.OnUnknownRun = nullptr;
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

void TMsgEventHandlerForm::AfterDecode(std::span<const std::uint8_t> raw) {
    // What a carrier log's body held after its correction frame is unknown data; a frame
    // that goes there whole takes it along.
    for (std::vector<std::uint8_t> *unused :
         {&AsciiReader.Corrections.UnusedBytes, &BinaryReader.Corrections.UnusedBytes})
        if (!unused->empty()) {
            std::vector<std::uint8_t> bytes = std::exchange(*unused, {});
            if (IsDecoded(LastResult)) HandleUnknownData(GPSParser1, bytes);
        }
    // The writer may have changed LastResult: a frame that decoded but did not encode goes
    // to the unknown bytes as well; not one whose definitions could not be read.
    if (!IsDecoded(LastResult) && !DefinitionsUnreadable()) HandleUnknownData(GPSParser1, raw);
    if (Context.UpdateCounters) Context.UpdateCounters(false);
}

void TMsgEventHandlerForm::GPSParser1GPSVorn4AsciiData(TGPSParser &, std::span<const std::uint8_t> data) {
    // The framer ends the line with a NUL that its length counts; the raw bytes leave it out.
    const std::size_t length = data.empty() ? 0 : data.size() - 1;
    data = data.first(length);
    try {
        ClearFilledMessage(*WorkMessage);
        AsciiReader.Reset();
        AsciiReader.CheckMessageCRC = 1;
        AsciiReader.CRCChecked = 1;  // the framer delivers only lines whose CRC it checked
        LastResult = AsciiReader.Convert(reinterpret_cast<const char *>(data.data()), length, WorkMessage.get(), 1);
    } catch (const std::exception &) {
        OutputDebugString(
            "<TMsgEventHandlerForm::GPSParser1GPSVorn4AsciiData> Error in Common Code Database/Firmware mismatch");
        LastResult = ResultFailure;
    }
    if (IsDecoded(LastResult)) {
        ++Counters().AsciiRead;
        ConvertIOMessage();
    } else {
        CountUnknownLog();
    }
    AfterDecode(data);
}

void TMsgEventHandlerForm::GPSParser1GPSVorn4BinaryData(TGPSParser &, std::span<const std::uint8_t> data) {
    try {
        ClearFilledMessage(*WorkMessage);
        BinaryReader.Reset();
        BinaryReader.CheckMessageCRC = 1;
        BinaryReader.CRCChecked = 1;  // the framer delivers only frames whose CRC it checked
        LastResult = BinaryReader.Convert(data.data(), data.size(), WorkMessage.get());
        SourceFrame = data;
    } catch (const std::exception &) {
        OutputDebugString(
            "<TMsgEventHandlerForm::GPSParser1GPSVorn4BinaryData> Error in Common Code Database/Firmware mismatch");
        LastResult = ResultFailure;
    }
    if (IsDecoded(LastResult)) {
        ++Counters().BinaryRead;
        ConvertIOMessage();
    } else {
        CountUnknownLog();
    }
    SourceFrame = {};
    AfterDecode(data);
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
        CountUnknownLog();
        return;
    }
    if (Context.TimeFilter && Context.BinaryTimeIsOK && !Context.BinaryTimeIsOK(message)) return;
    if ((Context.Compress || Context.Expand || Context.Output == OutputKind::Rinex) && Context.ConvertRangeLog &&
        !Context.ConvertRangeLog(message)) {
        // Not what was asked for: counted and kept with the unknown bytes, as a log that
        // fails to encode is, rather than written in its original form.
        LastResult = ResultFailure;
        CountUnknownLog();
        return;
    }

    // The record may hold another log now (a compressed or expanded range log).
    const char *writtenStore = store->GetName(message.MessageIDWord);
    const std::string writtenName = writtenStore != nullptr ? writtenStore : "";
    const bool suffixOne = message.MessageTypeByte == 1 || AsciiReader.HasSuffixOne();

    if (Context.Output == OutputKind::Ascii || Context.Output == OutputKind::Binary) {
        const bool ascii = Context.Output == OutputKind::Ascii;
        SetMessageFormat(&message.MessageIDWord, ascii ? FormatAscii : FormatBinary);
        // Written in place after what waits for the destination: below the threshold, so the
        // room of the longest line is always there.
        std::uint8_t *const output = PendingOutput.data() + PendingLength;
        std::size_t length = 0;
        try {
            if (ascii) {
                AsciiWriter.Reset();
                LastResult = AsciiWriter.Convert(&message, reinterpret_cast<char *>(output), OutputCapacity);
                length = static_cast<std::size_t>(AsciiWriter.OutputLength);
            } else {
                BinaryWriter.Reset();
                BinaryWriter.SourceFrame = SourceFrame.data();
                BinaryWriter.SourceFrameLength = SourceFrame.size();
                LastResult = BinaryWriter.Convert(&message, output, OutputCapacity);
                length = static_cast<std::size_t>(BinaryWriter.OutputLength);
            }
        } catch (const std::exception &) {
            OutputDebugString(
                "<TMsgEventHandlerForm::ConvertIOMessage> Error in Common Code Database/Firmware mismatch");
            LastResult = ResultFailure;
        }
        if (!IsDecoded(LastResult) || length > OutputCapacity) {
            if (IsDecoded(LastResult)) LastResult = ResultFailure;
            CountUnknownLog();
            return;
        }
        if (!WriteOutput(output, length, ascii,
                         writtenName + (ascii ? (suffixOne ? "A_1" : "A") : (suffixOne ? "B_1" : "B"))))
            return;
        UpdateUtcOffset(writtenName, reinterpret_cast<const char *>(output), length);
    } else if (Context.Output == OutputKind::Rinex) {
        DispatchRinex();
    }
}

void TMsgEventHandlerForm::InitializeWriters() {
    // Only a RINEX run feeds the writers; another leaves them as they are.
    if (Context.Output == OutputKind::Rinex) WriterSet.Initialise(Context.Rinex, Context.SbasBroadcast);
    AttachUnknownData(true);
}

void TMsgEventHandlerForm::DispatchRinex() { TakeRinexFeed(WriterSet.Feed(*WorkMessage)); }

void TMsgEventHandlerForm::TakeRinexFeed(const RinexFeed &fed) {
    Counters().RinexWritten += fed.Records;
    if (fed.Refused) {
        // A body shorter than its record count: a failed message, whose bytes go to the
        // unknown bytes.
        CountUnknownLog();
        LastResult = ResultFailure;
    }
    for (std::uint32_t outputs = fed.Outputs; outputs != 0; outputs &= outputs - 1)
        CheckRinexFile(RinexFiles[static_cast<std::size_t>(std::countr_zero(outputs))].Body);
    if (fed.RestartRun) RestartRinex2Run();
}

void TMsgEventHandlerForm::RestartRinex2Run() {
    // The rest of the block is dropped: Parse returns after this message.
    GPSParser1.StopParsing = true;
    GPSParser1.Reset();
    Counters() = ConversionCounters{};
    if (Context.RestartSource && !Context.RestartSource()) {
        // A source that cannot be read again cannot give a file of one kind of epoch.
        HandleWriteError(errno != 0 ? errno : EIO, RinexFilesOf(RinexOutputKind::Observation).Final.Path());
        return;
    }
    // The bodies start empty again. The final files hold nothing of this run yet (headers
    // come last), so an appended file keeps its old content.
    for (RinexOutput &output : RinexFiles) {
        if (!output.Body.IsOpen()) continue;
        output.Body.Truncate();
        CheckRinexFile(output.Body);
    }
    // The unknown bytes of the first pass go as well: the second pass finds them again.
    PendingUnknown.clear();
    if (Context.UnknownBytesFile >= 0 &&
        (::ftruncate(Context.UnknownBytesFile, 0) != 0 || ::lseek(Context.UnknownBytesFile, 0, SEEK_SET) < 0))
        UnknownWriteError = errno;
    // What the writers recorded of the first pass goes; the observation writer keeps its
    // eight types.
    WriterSet.Restart();
}

void TMsgEventHandlerForm::vFinalize() {
    if (Context.Output == OutputKind::Rinex) TakeRinexFeed(WriterSet.Finish());
    if (Context.UpdateCounters) Context.UpdateCounters(true);
}

void TMsgEventHandlerForm::FinalizeRinex2Obs() { WriterSet.PrepareHeaders(); }

void TMsgEventHandlerForm::FinalizeWriters() {
    const std::uint32_t unfilled = WriterSet.WriteHeaders();
    if (unfilled != 0 && WriteError == 0)
        HandleWriteError(ENODATA, RinexFiles[static_cast<std::size_t>(std::countr_zero(unfilled))].Final.Path());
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
    if (WriteError != 0 || WritesStopped) return false;
    if (Context.OutputFile < 0) {
        HandleWriteError(EBADF);
        return false;
    }
    // Counted as written now; taken back if the flush fails.
    std::uint8_t *const end = PendingOutput.data() + PendingLength;
    if (data != end) std::memcpy(end, data, length);  // a writer's output is in place already
    PendingLength += length;
    ++(ascii ? Counters().AsciiWritten : Counters().BinaryWritten);
    ++(ascii ? PendingAscii : PendingBinary);
    PendingMessages.emplace_back(std::move(name), PendingLength);
    if (PendingLength >= FlushThreshold) return FlushOutput();
    return true;
}

bool TMsgEventHandlerForm::FlushOutput() {
    FlushUnknownBytes();
    if (Context.HandOutputOver) {
        if (Handed.Written) SettleHandedOutput();
        if (WriteError != 0 || WritesStopped) {
            TakeBackPending();
            return false;
        }
        // Handed over as they are: another thread writes them once the block is done, and they
        // count as written again as the destination takes them.
        const std::size_t start = Handed.Bytes.size();
        Handed.Bytes.insert(Handed.Bytes.end(), PendingOutput.data(), PendingOutput.data() + PendingLength);
        for (GatheredMessage &message : PendingMessages)
            Handed.Messages.emplace_back(std::move(message.Name), start + message.End);
        TakeBackPending();
        return true;
    }
    bool written = true;
    if (PendingLength != 0) {
        if (Context.OutputFile < 0 || !WriteAll(Context.OutputFile, PendingOutput.data(), PendingLength)) {
            const int error = Context.OutputFile < 0 ? EBADF : errno;
            // None of these messages counts as written, even if some of their bytes were.
            TakeBackPending();
            HandleWriteError(error);
            written = false;
        }
    }
    if (written && Context.CountLogWritten)
        for (const GatheredMessage &message : PendingMessages) Context.CountLogWritten(message.Name);
    ClearPending();
    return written;
}

void TMsgEventHandlerForm::TakeBackPending() {
    Counters().AsciiWritten -= PendingAscii;
    Counters().BinaryWritten -= PendingBinary;
    ClearPending();
}

void TMsgEventHandlerForm::ClearPending() {
    PendingLength = 0;
    PendingMessages.clear();
    PendingAscii = 0;
    PendingBinary = 0;
}

void TMsgEventHandlerForm::WriteHandedOutput(const std::atomic<bool> &stop) {
    if (Handed.Messages.empty() || Handed.Written) return;
    const auto took = [this](std::size_t taken) {
        Handed.Taken.store(taken);
        if (Context.HandedOutputTaken) Context.HandedOutputTaken(taken);
    };
    Handed.Error = Context.OutputFile < 0
                       ? EBADF
                       : WriteUnlessStopped(Context.OutputFile, Handed.Bytes.data(), Handed.Bytes.size(), stop, took);
    Handed.Written = true;
}

void TMsgEventHandlerForm::CountTakenHandedOutput() {
    const std::size_t taken = Handed.Taken.load();
    // One kind of output a run.
    long long &written = Context.Output == OutputKind::Binary ? Counters().BinaryWritten : Counters().AsciiWritten;
    for (; Handed.Counted < Handed.Messages.size() && Handed.Messages[Handed.Counted].End <= taken; ++Handed.Counted) {
        ++written;
        if (Context.CountLogWritten) Context.CountLogWritten(Handed.Messages[Handed.Counted].Name);
    }
}

bool TMsgEventHandlerForm::SettleHandedOutput() {
    if (Handed.Messages.empty()) return WriteError == 0 && !WritesStopped;
    const bool written = Handed.Written && Handed.Error == 0;
    // What the destination took counts, whatever ended the write: a message cut in the middle
    // is not written, nor any after it.
    if (written) Handed.Taken.store(Handed.Bytes.size());
    CountTakenHandedOutput();
    if (!written) {
        if (Handed.Written && Handed.Error != ECANCELED) {
            if (WriteError == 0) HandleWriteError(Handed.Error);
        } else {
            // Stopped (a Cancel, a close): no failure of the destination's, but a gap in it that
            // later messages must not hide.
            WritesStopped = true;
        }
    }
    Handed.Clear();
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
    } else {
        TTimeMessage time;
        if (time.Load(reinterpret_cast<const std::uint8_t *>(written), length))
            Context.SetUtcOffsetFromTimeLog(time.GetUtcOffset());
    }
}

void TMsgEventHandlerForm::HandleWriteError(int error, const std::string &path) {
    WriteError = error != 0 ? error : EIO;
    WriteErrorPath = path;
    OutputDebugString(error == ENOSPC ? "No space left on device" : "Error with file");
    if (Context.StopWorker) Context.StopWorker();
}

void TMsgEventHandlerForm::GPSParser1GPSVorn3AsciiData(TGPSParser &, std::span<const std::uint8_t> data) {
    const std::size_t length = data.empty() ? 0 : data.size() - 1;
    const std::string sentence(reinterpret_cast<const char *>(data.data()), length);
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

void TMsgEventHandlerForm::HandleUnknownData(TGPSParser &, std::span<const std::uint8_t> data) {
    Counters().UnknownBytesTotal += data.size();
    // The framer hands unclaimed bytes over in runs, often of one byte; they are written in
    // batches.
    if (Context.UnknownBytesFile < 0 || data.empty()) return;
    PendingUnknown.insert(PendingUnknown.end(), data.begin(), data.end());
    if (PendingUnknown.size() >= FlushThreshold) FlushUnknownBytes();
}

void TMsgEventHandlerForm::FlushUnknownBytes() {
    if (PendingUnknown.empty()) return;
    if (Context.UnknownBytesFile >= 0 &&
        !WriteAll(Context.UnknownBytesFile, PendingUnknown.data(), PendingUnknown.size())) {
        UnknownWriteError = errno;
        char text[512];
        std::snprintf(text, sizeof text, "Error writing %d unknown bytes to %s: %s",
                      static_cast<int>(PendingUnknown.size()), ShownText(Context.UnknownBytesFileName).c_str(),
                      std::strerror(UnknownWriteError));
        ShowMessageBox(text, "Melvane", MessageIcon::Error);
        // One report is enough: stop writing to a file that fails.
        Context.UnknownBytesFile = -1;
    }
    PendingUnknown.clear();
}

}  // namespace melvane
