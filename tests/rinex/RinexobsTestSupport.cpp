/*
 * Builds test logs by writing each field at a fixed byte offset of a body buffer, which BodyLog
 * copies into a cleared message with a common header time and the body's length. Rinex2Run owns
 * two temporary files attached to RinexFile outputs, one for the final file and one for the body,
 * and hands each message to the RinexObs writer by id. On the first message that makes HasL2 true,
 * it truncates both outputs, restarts the writer and feeds the source once more from its start.
 * Finish writes the header and returns the output file's text followed by the body's, and Lines
 * splits that text for line-by-line checks.
 */
#include "RinexobsTestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>

#include "rinex/MessageBody.h"
#include "tests/support/Files.h"

namespace melvane::test {
namespace {

// Copies the value's bytes in host order at `offset`, growing the body first so that a field past
// the current end still fits; a double at 24, for example, needs at least 32 bytes.
template <class T>
void Put(std::vector<std::uint8_t> &body, std::size_t offset, T value) {
    if (body.size() < offset + sizeof value) body.resize(offset + sizeof value);
    std::memcpy(body.data() + offset, &value, sizeof value);
}

// Copies at most `width` characters and no terminator: a longer text is cut at `width`, and a
// shorter one leaves the rest of the field as it was, which is zero in a fresh body.
void PutText(std::vector<std::uint8_t> &body, std::size_t offset, const std::string &text, std::size_t width) {
    if (body.size() < offset + width) body.resize(offset + width);
    std::memcpy(body.data() + offset, text.data(), std::min(text.size(), width));
}

RangeRecord RecordOf(const Channel &channel) {
    RangeRecord record;
    record.Prn = channel.Prn;
    record.Pseudorange = channel.Pseudorange;
    record.Adr = channel.Adr;
    record.Doppler = channel.Doppler;
    record.CNo = channel.CNo;
    record.LockTime = channel.LockTime;
    // The status word joins the system and signal code from ChannelStatus::Make with one flag bit
    // each for phase lock, parity and grouping, set only when the channel asks for it.
    record.TrackingStatus =
        ChannelStatus::Make(channel.System, channel.Signal) | (channel.PhaseLock ? ChannelStatus::PhaseLockFlag : 0u) |
        (channel.Parity ? ChannelStatus::ParityFlag : 0u) | (channel.Grouped ? ChannelStatus::GroupingFlag : 0u);
    return record;
}

// Reads through the same descriptor the RinexFile writes to after Attach, which is why Finish and
// BodyText flush before reading.
std::string ReadAll(std::FILE *file) { return ReadDescriptor(::fileno(file)); }

}  // namespace

Message BodyLog(std::uint16_t id, const std::vector<std::uint8_t> &body) {
    // Every body log gets the same week, milliseconds and time status; RangeLog then overwrites
    // them with its own.
    Message message = MakeClearedMessage();
    message->MessageIDWord = id;
    message->Week = 1761;
    message->Milliseconds = 324000000;
    message->TimeStatus = 180;
    message->MessageLength = static_cast<std::uint32_t>(body.size());
    std::memcpy(message->Data, body.data(), body.size());
    return message;
}

Message RangeLog(std::uint32_t week, std::uint32_t milliseconds, const std::vector<Channel> &channels,
                 std::uint32_t timeStatus, const std::vector<Channel> &extra) {
    // Room for the count and for every channel and extra record; with 2 channels and 1 extra, the
    // body holds three records while the count written at 0 says 2.
    std::vector<std::uint8_t> body(RangeCountSize + RangeRecordSize * (channels.size() + extra.size()));
    Put(body, 0, static_cast<std::uint32_t>(channels.size()));
    std::size_t offset = RangeCountSize;
    // The extra records follow the channels in the same loop, so the offsets run on without a gap.
    for (const auto *list : {&channels, &extra})
        for (const Channel &channel : *list) {
            // The subspan at `offset` always has RangeRecordSize bytes left, because the body was
            // sized for all records.
            WriteRangeRecord(RecordOf(channel), std::span(body).subspan(offset).first<RangeRecordSize>());
            offset += RangeRecordSize;
        }
    Message message = BodyLog(43, body);
    message->Week = week;
    message->Milliseconds = milliseconds;
    message->TimeStatus = timeStatus;
    // The body's length is the count's: extra records lie in the data area only.
    message->MessageLength = static_cast<std::uint32_t>(RangeCountSize + RangeRecordSize * channels.size());
    return message;
}

Message PositionLog(std::uint32_t status, std::uint32_t datum, double latitude, double longitude, double height,
                    float undulation, float sigma) {
    // Status at 0, latitude, longitude and height as doubles at 8, 16 and 24, undulation at 32,
    // datum at 36 and the same sigma at 40, 44 and 48; bytes 4 to 7 and 52 to 71 stay zero.
    std::vector<std::uint8_t> body(72);
    Put(body, 0, status);
    Put(body, 8, latitude);
    Put(body, 16, longitude);
    Put(body, 24, height);
    Put(body, 32, undulation);
    Put(body, 36, datum);
    for (std::size_t offset : {40u, 44u, 48u}) Put(body, offset, sigma);
    return BodyLog(42, body);
}

Message MarkerLog(const std::string &number, const std::string &name, float antennaHeight,
                  const std::string &antennaType) {
    // The first four bytes stay zero; the number takes 8 characters at 4, the name 32 at 12, the
    // antenna height a float at 48, and the antenna type 32 characters at 52, ending at 84.
    std::vector<std::uint8_t> body(84);
    PutText(body, 4, number, 8);
    PutText(body, 12, name, 32);
    Put(body, 48, antennaHeight);
    PutText(body, 52, antennaType, 32);
    return BodyLog(153, body);
}

Message VersionLog(std::int32_t components, const std::string &model, const std::string &serial,
                   const std::string &software) {
    // `components` at 0 and a 1 at 4, then 16-character fields at 8, 24, 40 and 56 for model,
    // serial, a fixed hardware text and software; the rest of the 108 bytes stays zero.
    std::vector<std::uint8_t> body(4 + 108);
    Put(body, 0, components);
    Put(body, 4, std::uint32_t{1});
    PutText(body, 8, model, 16);
    PutText(body, 24, serial, 16);
    PutText(body, 40, "HW-1", 16);
    PutText(body, 56, software, 16);
    return BodyLog(37, body);
}

Message IonoUtcLog(std::int32_t leapSeconds) {
    std::vector<std::uint8_t> body(104);
    // Only the two fields at 96 and 100 are set, the second one greater by one (17 gives 17 and
    // 18); the first 96 bytes stay zero.
    Put(body, 96, leapSeconds);
    Put(body, 100, leapSeconds + 1);
    return BodyLog(8, body);
}

// Both items are lambdas, so each call of ObsItems builds a fresh copy of the same fixed header
// items.
RinexEnvironment TestEnvironment() {
    RinexEnvironment environment;
    environment.RinexVersion = RinexVersion210;
    environment.ObsItems = [] {
        RinexObsHeaderItems items;
        items.MarkerName = "DIALOG MARKER";
        items.MarkerNumber = "D-17";
        items.Observer = "Observer";
        items.Agency = "Survey Agency";
        items.ReceiverNumber = "RX-0042";
        items.ReceiverVersion = "FW 1.0";
        items.AntennaNumber = "ANT-7";
        items.AntennaType = "DIALOG ANTENNA";
        items.DeltaH = "1.2345";
        items.DeltaE = "-0.5";
        items.DeltaN = "0.25";
        items.Comments = {"Hand-built range logs"};
        return items;
    };
    environment.CompanyName = [] { return std::string("Test Company"); };
    return environment;
}

Rinex2Run::Rinex2Run(const RinexEnvironment &environment) {
    ::setenv("MELVANE_FIXED_TIME", FixedTimeForGoldens, 1);
    // Both scratch files are closed only by the destructor, which is why copying is deleted.
    OutputScratch = std::tmpfile();
    BodyScratch = std::tmpfile();
    if (OutputScratch == nullptr || BodyScratch == nullptr) throw std::runtime_error("no scratch file");
    // The writer writes through the descriptors; the FILE streams are kept only to read back and
    // to close.
    Output.Attach(::fileno(OutputScratch));
    Body.Attach(::fileno(BodyScratch));
    Writer.Initialise(environment, Output, Body);
}

Rinex2Run::~Rinex2Run() {
    std::fclose(OutputScratch);
    std::fclose(BodyScratch);
}

void Rinex2Run::Feed(const IOMessage &message) {
    // Ids 42, 47, 141 and 181 all set the approximate position, and only range logs (43) add to
    // Written, by what WriteEpoch returns; any other id is ignored.
    switch (MessageId(message)) {
    case 8: Writer.SetLeapSeconds(message); break;
    case 37: Writer.SetReceiverVersion(message); break;
    case 42:
    case 47:
    case 141:
    case 181: Writer.SetApproxPosition(message); break;
    case 43: Written += Writer.WriteEpoch(message); break;
    case 153: Writer.SetMarkerInfo(message); break;
    default: break;
    }
}

// Restarts goes up before anything else, so Convert restarts at most once; Written goes back to 0
// because the same epochs are written again into the truncated body.
void Rinex2Run::Restart() {
    ++Restarts;
    Written = 0;
    Output.Truncate();
    Body.Truncate();
    Writer.Restart();
}

// The list becomes a pass that stops at the first message the feed refuses; the other Convert then
// runs it again from the first message.
void Rinex2Run::Convert(const std::vector<Message> &messages, bool restart) {
    Convert(
        [&messages](const std::function<bool(const IOMessage &)> &feed) {
            for (const Message &message : messages)
                if (!feed(*message)) return;
        },
        restart);
}

void Rinex2Run::Convert(const std::function<void(const std::function<bool(const IOMessage &)> &)> &pass, bool restart) {
    bool again = false;
    // The feed answers false when the pass must stop: the source is read again from its start.
    const auto feed = [&](const IOMessage &message) {
        // HasL2 is read before the message, so a restart happens only on the message that first
        // turns it true, only when `restart` holds, and only while Restarts is 0, which a manual
        // Restart also prevents.
        const bool hadL2 = Writer.HasL2();
        Feed(message);
        if (restart && Restarts == 0 && !hadL2 && Writer.HasL2()) {
            Restart();
            again = true;
            return false;
        }
        return true;
    };
    // A pass that ends in a restart leaves `again` true, and the loop starts the source over; the
    // second pass cannot restart again because Restarts is no longer 0.
    do {
        again = false;
        pass(feed);
    } while (again);
}

std::string Rinex2Run::Finish() {
    // The header is built only after every message has been fed, and it goes to Output while the
    // epochs already sit in Body, so joining the two texts gives the assembled file.
    Writer.PrepareHeader();
    Writer.WriteHeader();
    Output.Flush();
    Body.Flush();
    // Checked after the flush, so a failure of a buffered write also counts.
    if (Output.Error() != 0 || Body.Error() != 0) throw std::runtime_error("write error");
    return ReadAll(OutputScratch) + ReadAll(BodyScratch);
}

std::string Rinex2Run::BodyText() {
    Body.Flush();
    return ReadAll(BodyScratch);
}

// Splits at LF and drops one CR from the end of each line: "a\r\nb" gives "a" and "b", "a\n\n"
// gives "a" and "", a final LF adds no empty line, and an empty text gives no lines.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

}  // namespace melvane::test
