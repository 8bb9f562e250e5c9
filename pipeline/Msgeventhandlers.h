// The dispatcher: decodes every framed message into the one work record and takes it down
// one road: time-stamp scan, log name, selection and time filters, range-log transcoding,
// and the ASCII or binary writer into the destination, or the set of RINEX writers, which
// routes it by its id and the run's version. It also counts, keeps the unknown bytes and
// reports write errors.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/memfunc/ByteBuffer.h"
#include "database/MessageDef.h"
#include "msgconvert/ASCIItoIOMessage.h"
#include "msgconvert/BinarytoIOMessage.h"
#include "msgconvert/IOMessage.h"
#include "msgconvert/IOMessagetoASCII.h"
#include "msgconvert/IOMessagetoBinary.h"
#include "pipeline/Gpsparser.h"
#include "pipeline/Statistics.h"
#include "platform/Controls.h"
#include "rinex/RinexEnvironment.h"
#include "rinex/RinexOutputs.h"
#include "rinex/RinexWriters.h"

namespace melvane {

// What the main window hands the dispatcher for a run: the choices of its controls and the
// places the dispatcher reports to. Unset hooks are skipped.
struct DispatchContext {
    OutputKind Output = OutputKind::Ascii;
    bool SelectedOnly = false;  // SelectedCBox
    bool TimeFilter = false;    // TimeCBox
    bool Compress = false;      // CompressCBox
    bool Expand = false;        // ExpandCBox
    int OutputFile = -1;
    int UnknownBytesFile = -1;
    std::string UnknownBytesFileName;
    ConversionCounters *Counters = nullptr;
    const TStringGrid *LogSelection = nullptr;

    std::function<bool()> ScanMode;
    std::function<void(const IOMessage &)> ParseBinaryTimeStamp;
    std::function<void()> NoteGPSData;
    std::function<bool(const IOMessage &)> BinaryTimeIsOK;
    std::function<bool()> AsciiTimeIsOK;
    std::function<void(bool force)> UpdateCounters;
    std::function<void(const std::string &)> CountLogRead;
    std::function<void(const std::string &)> CountLogWritten;
    // Transcodes a range log in place; false when it had to and could not.
    std::function<bool(IOMessage &)> ConvertRangeLog;
    std::function<void(double)> SetUtcOffsetFromTimeLog;
    // A write to the destination failed: stop the worker. The errno is kept in WriteError.
    std::function<void()> StopWorker;
    // The destination is written by another thread than the one that parses (a window's
    // stream, whose write may wait on its reader): what the blocks gather is handed over
    // (HandedOutput) rather than written.
    bool HandOutputOver = false;
    // The writing thread: the destination has taken so many bytes of the messages handed over,
    // told after each write and now and then while it waits (WriteUnlessStopped).
    std::function<void(std::size_t taken)> HandedOutputTaken;
    // What the RINEX writers read from the window and its dialogs; its RinexVersion is the
    // run's (0 2.10, 1 3.01, 2 3.02).
    RinexEnvironment Rinex;
    // The SBAS broadcast data file is written (SBASBroadCBox visible and checked).
    bool SbasBroadcast = false;
    // The RINEX 2.10 restart: the per-log list is emptied and the source set back to its
    // start, so that the worker's next read begins the second pass. False, with errno set,
    // when the source cannot be set back.
    std::function<bool()> RestartSource;
};

class TMsgEventHandlerForm {
public:
    // settings: where the framer keeps its trace switch; none in tests, which keeps it off.
    explicit TMsgEventHandlerForm(TraceSettingStore *settings = nullptr);
    ~TMsgEventHandlerForm();
    TMsgEventHandlerForm(const TMsgEventHandlerForm &) = delete;
    TMsgEventHandlerForm &operator=(const TMsgEventHandlerForm &) = delete;

    DispatchContext Context;

    // Framing events. The data is the framer's, valid until the handler returns.
    void GPSParser1GPSVorn4AsciiData(TGPSParser &sender, std::span<const std::uint8_t> data);
    void GPSParser1GPSVorn4BinaryData(TGPSParser &sender, std::span<const std::uint8_t> data);
    void GPSParser1GPSVorn3AsciiData(TGPSParser &sender, std::span<const std::uint8_t> data);
    void HandleUnknownData(TGPSParser &sender, std::span<const std::uint8_t> data);
    void GPSParser1GPSCRCError(TGPSParser &sender);

    void ConvertIOMessage();
    // A hidden decoded correction record goes on under its carrier twin's id.
    void NormalizeCorrectionId(IOMessage &message) const;
    bool IsLogSelected(const std::string &name) const;
    void UpdateUtcOffset(const std::string &name, const char *written, std::size_t length);
    // A write failed: keeps the first error and the file it concerns (the destination when
    // path is empty), and stops the worker.
    void HandleWriteError(int error, const std::string &path = {});
    // Writes the messages gathered for the destination, and the unknown bytes gathered for
    // the scratch file; called at the end of each block and of the run. A failed write to
    // the destination takes its messages back from the written counters, keeps the error and
    // asks the worker to stop; their names reach CountLogWritten only once written. With
    // Context.HandOutputOver the messages are handed over instead, for WriteHandedOutput, and
    // count as written only as the destination takes them (CountTakenHandedOutput); what became
    // of the last ones handed over is settled first (SettleHandedOutput); messages gathered
    // after a failed or stopped write are taken back. False when nothing more is written.
    bool FlushOutput();
    // Any thread, while the parsing thread parses nothing: writes the messages handed over to
    // the destination, a wait for room ending once stop is set (WriteUnlessStopped). What became
    // of them is settled on the parsing thread.
    void WriteHandedOutput(const std::atomic<bool> &stop);
    // Messages have been handed over and not settled yet.
    bool HasHandedOutput() const { return !Handed.Messages.empty(); }
    // Parsing thread, also while another thread writes them: the messages handed over that the
    // destination has taken whole by now count as written (the counters, CountLogWritten); one
    // it took in part does not.
    void CountTakenHandedOutput();
    // Parsing thread: what became of the messages handed over. Those the destination took whole
    // count as written; a write that failed keeps its error (asking the worker to stop), and
    // one that a stop ended, or that never came, ends the writes with no error: nothing more is
    // written to the destination this run. False unless all of them were written.
    bool SettleHandedOutput();
    // Attaches or detaches the unknown-data handler (detached between runs).
    void AttachUnknownData(bool attach);

    // RINEX output. Writers of the chosen version start over (and the unknown-data handler is
    // attached again) at every conversion start, before any file is opened.
    void InitializeWriters();
    // Hands the work record to the RINEX writers of the run's version; the first L2 data of a
    // RINEX 2.10 run start it over (once).
    void DispatchRinex();
    // After the source has ended: writers that hold records back (the RINEX 2.10 GPS
    // navigation writer) write them.
    void vFinalize();
    // The header lines that depend on the whole run (the RINEX 2.10 observation types).
    void FinalizeRinex2Obs();
    // Every active writer writes its header at the start of its final file. A final file open
    // that no writer of the run fills is a write error ("No data available"): the run then
    // names no file with nothing in it.
    void FinalizeWriters();
    // The RINEX 2.10 run has started over in this conversion.
    bool Restarted() const { return Context.Output == OutputKind::Rinex && WriterSet.Restarted(); }
    // Writes what the RINEX files hold buffered; a failure is handled as a write error.
    bool FlushRinexFiles();
    // The final file and temporary body of every RINEX output, attached by the run.
    RinexOutputFiles RinexFiles;
    RinexOutput &RinexFilesOf(RinexOutputKind kind) { return RinexFiles[static_cast<std::size_t>(kind)]; }
    // Every RINEX writer, writing into RinexFiles.
    RinexWriters &Writers() { return WriterSet; }
    const RinexWriters &Writers() const { return WriterSet; }

    TGPSParser &Parser() { return GPSParser1; }
    // errno of the destination write that failed, 0 when none did.
    int GetWriteError() const { return WriteError; }
    // The file whose write failed; empty for the destination of ASCII and binary output.
    const std::string &GetWriteErrorPath() const { return WriteErrorPath; }
    // A run starts with no write error, nothing stopped and nothing handed over.
    void ClearWriteError() {
        WriteError = 0;
        WriteErrorPath.clear();
        WritesStopped = false;
        Handed.Clear();
        Handed.Bytes.shrink_to_fit();
        Handed.Messages.shrink_to_fit();
    }
    // A write to the destination was stopped (SettleHandedOutput): nothing more is written.
    bool WritesWereStopped() const { return WritesStopped; }
    // errno of the last failed write to the unknown-bytes file, 0 when none did.
    int GetUnknownWriteError() const { return UnknownWriteError; }

    ASCIItoIOMessageClass AsciiReader;
    IOMessagetoBinaryClass BinaryWriter;
    BinarytoIOMessageClass BinaryReader;
    IOMessagetoASCIIClass AsciiWriter;

private:
    ConversionCounters &Counters() { return Context.Counters != nullptr ? *Context.Counters : Spare; }
    // One more log that could not be decoded, written or fed to the writers; not one whose
    // definitions could not be read (the tables held by another program, or changed under the
    // run, which then stops). Inline: a source of unknown logs counts one each.
    void CountUnknownLog() {
        if (!DefinitionsUnreadable()) ++Counters().UnknownLogs;
    }
    // A RINEX file's first failure, as a write error of the run; true when none failed.
    bool CheckRinexFile(const RinexFile &file);
    // Counts what the writers wrote and checks the bodies they wrote to; a refused message
    // fails, and a RINEX 2.10 run starts over when the writers ask for it.
    void TakeRinexFeed(const RinexFeed &fed);
    // Everything the first pass put into the outputs, the writers, the counters and the
    // scratch file is discarded; the source is read again from its start.
    void RestartRinex2Run();
    // Gathers one message for the destination and counts it as written.
    bool WriteOutput(const void *data, std::size_t length, bool ascii, std::string name);
    void FlushUnknownBytes();
    void AfterDecode(std::span<const std::uint8_t> raw);

    std::unique_ptr<IOMessage> WorkMessage;
    // The binary frame being converted, which the binary writer may write back unchanged.
    std::span<const std::uint8_t> SourceFrame;
    // Messages gathered for the destination (PendingLength bytes), with room after them for
    // the next one, which the writers print in place.
    ByteBuffer PendingOutput;
    std::size_t PendingLength = 0;
    // A message gathered or handed over: its log's name, and where its bytes end.
    struct GatheredMessage {
        // Made in place: a message's name is moved once on the per-log path.
        GatheredMessage(std::string &&name, std::size_t end) : Name(std::move(name)), End(end) {}
        std::string Name;
        std::size_t End;
    };
    std::vector<GatheredMessage> PendingMessages;
    std::vector<std::uint8_t> PendingUnknown;
    long long PendingAscii = 0;
    long long PendingBinary = 0;
    // Takes the gathered messages back from the written counters and drops them.
    void TakeBackPending();
    // Drops the gathered messages, counted as they are.
    void ClearPending();
    // Messages handed over for another thread to write, and how their write ended.
    struct HandedMessages {
        std::vector<std::uint8_t> Bytes;
        std::vector<GatheredMessage> Messages;  // each End within Bytes
        std::size_t Counted = 0;                // the first ones, counted as written
        // What the destination took of Bytes, stored by the writing thread as it goes.
        std::atomic<std::size_t> Taken{0};
        bool Written = false;  // WriteHandedOutput ran since they were handed over
        int Error = 0;         // its errno, ECANCELED for a stop
        // Nothing handed over; the room stays for the next ones.
        void Clear() {
            Bytes.clear();
            Messages.clear();
            Counted = 0;
            Taken.store(0);
            Written = false;
            Error = 0;
        }
    };
    HandedMessages Handed;
    bool WritesStopped = false;
    int LastResult = 0;
    int WriteError = 0;
    std::string WriteErrorPath;
    int UnknownWriteError = 0;
    ConversionCounters Spare;
    TGPSParser GPSParser1;
    // After RinexFiles, which it writes into.
    RinexWriters WriterSet{RinexFiles};
};

}  // namespace melvane
