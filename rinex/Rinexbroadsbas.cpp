/*
 * Writes the RINEX 2.10 SBAS broadcast file, one record per raw SBAS frame log: an epoch line,
 * then the frame's bytes in hex. Initialise binds the output and clears all state, so it must come
 * first. AddFrame writes records straight into the body. SetReceiverVersion only gathers header
 * lines. WriteHeader runs later, uses those lines and marks the header as written.
 */
#include "rinex/Rinexbroadsbas.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/Clock.h"
#include "rinex/GnssTime.h"
#include "rinex/HeaderFeeds.h"
#include "rinex/MessageBody.h"
#include "rinex/RinexHeader.h"

namespace melvane {
namespace {

// The frame's bytes start 12 bytes into the log body, after the PRN word at byte 4 and the word at
// byte 8.
constexpr std::size_t FrameOffset = 12;
// Frame bytes on the type line, and on each line after it.
constexpr std::size_t BytesPerLine = 18;

// Two lowercase hex digits per byte, with one space between bytes; hex holds the two digits and
// the terminator.
void AppendBytes(std::string &line, const std::uint8_t *bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%2.2x", bytes[i]);
        if (i > 0) line += ' ';
        line += hex;
    }
}

}  // namespace

std::optional<std::string> RinexBSBASBroad::ReceiverIndex(const std::string &receiverNumber) {
    // Cleaned first, so that two characters are two columns of the record.
    std::string text = HeaderText(receiverNumber);
    // For "-123" atol is negative, so the '-' goes and "12" is returned; "+7" gives "7".
    if (std::atol(text.c_str()) < 0) text.erase(0, 1);
    if (text.empty()) return std::nullopt;
    if (text[0] == '+') return text.substr(1, 2);
    return text.substr(0, 2);
}

void RinexBSBASBroad::Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment) {
    Output.Bind(finalFile, body, environment);
    VersionSeen = false;
    Written = false;
    ReceiverLines.clear();
    LastFrameTime = {};
}

void RinexBSBASBroad::SetReceiverVersion(const IOMessage &message) {
    VersionSeen = true;
    const auto version = ReadReceiverVersion(message);
    // VersionSeen is set before the read is checked, so a log that yields no line still makes
    // WriteHeader leave out the receiver-number line.
    if (!version || version->Components < 1) return;
    const std::string number = HeaderText(Output.Env().GetObsItems().ReceiverNumber).substr(0, 2);
    // The number right-aligned in columns 5-6; the log's texts cut by characters, not bytes.
    std::string value(6 - number.size(), ' ');
    value += number;
    value.append(14, ' ');
    value += "QRL ";
    AppendColumns(value, version->Model, 16);
    AppendColumns(value, version->SoftwareVersion, 20);
    const std::string line = HeaderLine(value, "REC INDEX/TYPE/VERS");
    // Each receiver once, however often it reports.
    if (std::find(ReceiverLines.begin(), ReceiverLines.end(), line) == ReceiverLines.end())
        ReceiverLines.push_back(line);
}

int RinexBSBASBroad::AddFrame(const IOMessage &message) {
    const MessageBody body(message);
    const std::size_t length = body.Size();
    if (length < FrameOffset + 4) return 0;
    // The log's frame is 226 bits in 29 bytes; in its 48-byte binary body 3 bytes of alignment
    // padding follow them, which are no part of the frame and would read as its CRC.
    const std::size_t count = length == 70 || length == 48 ? 29 : length - 16;
    const auto prn = static_cast<int>(body.U32(4));
    if (!IsRinexSbasPrn(prn)) return 0;
    const std::int64_t second = message.Milliseconds / 1000;
    const std::int64_t time = static_cast<std::int64_t>(message.Week) * WeekSeconds + second;
    // Time is whole GPS seconds, so a second frame from the same PRN within the same second is
    // dropped.
    auto &last = LastFrameTime[static_cast<std::size_t>(prn - FirstSbasPrn)];
    if (last && *last == time) return 0;
    last = time;

    std::string epoch = FormatUtc(static_cast<std::time_t>(time + GpsEpochCalendar), "%y %m %d %H %M %S.0");
    // Index 15 is the tens digit of the seconds, so "07.0" becomes " 7.0".
    if (epoch.size() > 15 && epoch[15] == '0') epoch[15] = ' ';
    const auto index = ReceiverIndex(Output.Env().GetObsItems().ReceiverNumber);
    char text[160];
    // PRN in three columns, a space, the epoch, "L1", the frame byte count in three columns, then
    // the receiver index in three columns ("0" without one) and "SBA".
    std::snprintf(text, sizeof text, "%3d%-1.1s%s%2s%-2.2s%3s%3zu", prn, " ", epoch.c_str(), "", "L1", "", count);
    std::string record = text;
    if (index)
        std::snprintf(text, sizeof text, "%3s%3s", "", index->c_str());
    else
        std::snprintf(text, sizeof text, "%3s%3d", "", 0);
    record += text;
    record += "   SBA\r\n";

    const std::uint8_t *frame = body.Data() + FrameOffset;
    std::snprintf(text, sizeof text, "%1s%2u%5s", "", body.U32(8), "");
    record += text;
    AppendBytes(record, frame, std::min(count, BytesPerLine));
    record += "\r\n";
    std::size_t done = BytesPerLine;
    // The loop always writes at least one continuation line, blank when the frame has 18 bytes or
    // fewer. For 29 bytes it writes bytes 18-28 and stops at 36.
    do {
        record += "        ";
        if (done < count) AppendBytes(record, frame + done, std::min(count - done, BytesPerLine));
        record += "\r\n";
        done += BytesPerLine;
    } while (done < count);
    Output.WriteRecord(record);
    return 1;
}

void RinexBSBASBroad::WriteHeader() {
    const RinexEnvironment &env = Output.Env();
    const RinexObsHeaderItems obs = env.GetObsItems();
    std::string header = VersionTypeLine("2.10", "B", "");
    header += Rinex2ProgramLine(env.GetBroadcastAgency(), FormatUtc(env.GetNow(), "%d-%m-%y %H%M"));
    header += CommentLines(obs.Comments);
    if (VersionSeen) {
        for (const std::string &line : ReceiverLines) header += line;
    } else if (!obs.ReceiverNumber.empty()) {
        // ReceiverIndex cleans the number itself; a single character is the index as it is.
        const std::string number = HeaderText(obs.ReceiverNumber);
        // A lone "+" would give ReceiverIndex an empty index, so a single character is used
        // unchanged.
        const std::string index = number.size() == 1 ? number : ReceiverIndex(obs.ReceiverNumber).value_or("");
        std::string value(4, ' ');
        AppendColumns(value, index, 2);
        value.append(14, ' ');
        AppendColumns(value, ReceiverTypeName, 20);
        AppendColumns(value, obs.ReceiverVersion, 20);
        header += HeaderLine(value, "REC INDEX/TYPE/VERS");
    }
    header += EndOfHeaderLine();
    Output.WriteHeader(header);
    Written = true;
}

}  // namespace melvane
