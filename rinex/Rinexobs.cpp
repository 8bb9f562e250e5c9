#include "rinex/Rinexobs.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>

#include "platform/Clock.h"
#include "rinex/GnssTime.h"
#include "rinex/HeaderFeeds.h"
#include "rinex/IonoUtc.h"
#include "rinex/RinexHeader.h"
#include "rinex/RinexMessageIds.h"
#include "rinex/RinexNumber.h"

namespace melvane {
namespace {

constexpr const char *FourTypes = "     4    C1    L1    D1    S1";
constexpr const char *EightTypes = "     8    C1    L1    D1    S1    P2    L2    D2    S2";
constexpr const char *ObsTimeTemplate = "     0     0     0     0     0    0.000000      GPS";

// Lock-time growth may differ from the epoch step by the receiver's lock-time resolution and
// its time-tag jitter before the lock counts as broken.
const double LockTimeTolerance = 0.03125 + 0.00625 + 0.0005;

constexpr int AntiSpoofing = 4;  // LLI bit 2
constexpr int LossOfLock = 1;    // LLI bit 0
constexpr std::size_t ListPerLine = 12;
constexpr std::size_t ListIndent = 32;

std::string Comment(const char *text) { return HeaderLine(text, "COMMENT"); }

std::uint32_t SatelliteKey(std::uint32_t system, std::uint16_t prn) { return system << 16 | prn; }

// The satellite's RINEX 2.10 id ("G05", "R01", "S22"), or nothing for a satellite the file
// cannot name: PRN 0, a GLONASS PRN outside slots 1 to 24, an SBAS PRN outside 120 to 158, a
// system 2.10 is not written for.
std::optional<std::array<char, 3>> SatelliteId(std::uint32_t system, std::uint16_t prn) {
    unsigned number = 0;
    char letter = 0;
    switch (system) {
    case RangeSystemGps:
        if (prn == 0 || prn > 99) return std::nullopt;
        letter = 'G', number = prn;
        break;
    case RangeSystemGlonass:
        if (prn < 38 || prn > 61) return std::nullopt;  // slot + 37
        letter = 'R', number = prn - 37u;
        break;
    case RangeSystemSbas:
        if (!IsRinexSbasPrn(prn)) return std::nullopt;
        letter = 'S', number = prn - 100u;
        break;
    default: return std::nullopt;
    }
    return std::array<char, 3>{letter, static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)};
}

// The signals that fill P2, L2, D2 and S2: GPS L2 P, L2 P codeless and L2C; GLONASS L2 C/A
// and L2 P. SBAS has no L2, and L5 is never taken for it.
bool IsL2Signal(std::uint32_t system, std::uint32_t signalType) {
    if (system == RangeSystemGps) return signalType == 5 || signalType == 9 || signalType == 17;
    if (system == RangeSystemGlonass) return signalType == 1 || signalType == 5;
    return false;
}

int SignalStrengthIndicator(float cNo) {
    if (std::isnan(cNo)) return 0;  // not known
    if (cNo <= 30.0f) return 1;
    if (cNo >= 50.0f) return 9;
    return 1 + static_cast<int>((static_cast<double>(cNo) - 30.0) * 0.05 * 9.0);
}

// A lock that is new, known to be lost, or whose time did not grow with the epoch time.
bool IsLockBroken(double epochStep, float lock, float previous) {
    if (!(previous > 0.0f)) return true;
    const double growth = static_cast<double>(lock) - static_cast<double>(previous);
    return !(std::fabs(growth - epochStep) <= LockTimeTolerance);
}

// Stores this epoch's lock time and tells whether the lock broke since the previous epoch.
int LossOfLockBit(std::map<std::uint32_t, float> &lockTimes, std::uint32_t key, double epochStep, float lock) {
    float &stored = lockTimes.try_emplace(key, 0.0f).first->second;
    const float previous = stored;
    stored = lock;
    return IsLockBroken(epochStep, lock, previous) ? LossOfLock : 0;
}

// TIME OF FIRST OBS and TIME OF LAST OBS: 5I6, F13.7, 5X, "GPS".
std::string ObsTimeLine(const CalendarTime &time, double seconds, const char *label) {
    char value[64];
    std::snprintf(value, sizeof value, "%6d%6.2d%6.2d%6.2d%6.2d%13.7f     GPS", time.Year, time.Month, time.Day,
                  time.Hour, time.Minute, seconds);
    return HeaderLine(value, label);
}

}  // namespace

void RinexObs::Initialise(const RinexEnvironment &environment, RinexFile &outputFile, RinexFile &tempObsFile) {
    Environment = environment;
    Output = &outputFile;
    Body = &tempObsFile;
    L2Present = false;

    Run = RunRecord{};
    auto &lines = Run.Lines;
    const RinexObsHeaderItems items = Environment.GetObsItems();
    lines[MarkerNameLine] = HeaderLine(items.MarkerName, "MARKER NAME");
    lines[MarkerNumberLine] = HeaderLine(items.MarkerNumber, "MARKER NUMBER");
    lines[ReceiverLine] = ReceiverTypeLine(items);
    lines[AntennaTypeLine] = AntennaNumberTypeLine(items, items.AntennaType);
    lines[ApproxPositionLine] = Run.Position.Line();
    lines[AntennaDeltaLine] = AntennaHenLine(HeaderNumber(items.DeltaH), items);
    lines[WavelengthLine] = HeaderLine("     1     0", "WAVELENGTH FACT L1/2");
    lines[TypesLine] = HeaderLine(FourTypes, "# / TYPES OF OBSERV");
    lines[FirstObsLine] = HeaderLine(ObsTimeTemplate, "TIME OF FIRST OBS");
    lines[LastObsLine] = HeaderLine(ObsTimeTemplate, "TIME OF LAST OBS");
    lines[LeapSecondsLine] = Comment("Leap Seconds Unknown");
    Run.WavelengthLists.fill(Comment(""));
    Initial = Run;
}

void RinexObs::Restart() { Run = Initial; }

void RinexObs::SetLeapSeconds(const IOMessage &message) {
    const std::optional<IonoUtcBody> body = ReadIonoUtc(message);
    if (!body) return;
    char value[16];
    const int length = std::snprintf(value, sizeof value, "%6d", static_cast<int>(body->LeapSeconds));
    if (length != 6) return;  // a count that does not fit I6 is no leap-second count
    Run.Lines[LeapSecondsLine] = HeaderLine(value, "LEAP SECONDS");
}

void RinexObs::SetApproxPosition(const IOMessage &message) {
    const std::optional<PositionFix> fix = ReadPositionFix(message);
    if (!fix || !Run.Position.Take(*fix)) return;
    Run.Lines[ApproxPositionLine] = Run.Position.Line();
}

void RinexObs::SetMarkerInfo(const IOMessage &message) {
    const std::optional<MarkerInfo> info = ReadMarkerInfo(message);
    if (!info) return;
    const RinexObsHeaderItems items = Environment.GetObsItems();
    auto &lines = Run.Lines;
    lines[MarkerNameLine] = MarkerNameLineOf(*info);
    lines[MarkerNumberLine] = MarkerNumberLineOf(*info);
    lines[AntennaTypeLine] = AntennaNumberTypeLine(items, info->AntennaType);
    lines[AntennaDeltaLine] = AntennaHenLine(info->AntennaHeight, items);
}

void RinexObs::SetReceiverVersion(const IOMessage &message) {
    const std::optional<ReceiverVersion> version = ReadReceiverVersion(message);
    if (!version || version->Components <= 0) return;
    Run.Lines[ReceiverLine] = ReceiverTypeLine(*version);
}

RinexObs::Observations RinexObs::Observe(const RangeRecord &record, std::map<std::uint32_t, float> &lockTimes,
                                         std::uint32_t key, double epochStep) {
    Observations o;
    o.Strength = SignalStrengthIndicator(record.CNo);
    o.LossOfLock = LossOfLockBit(lockTimes, key, epochStep, record.LockTime);
    o.Code = record.Pseudorange;
    o.Phase = -record.Adr;  // the accumulated Doppler range counts the other way
    o.Doppler = record.Doppler;
    o.CNo = record.CNo;
    return o;
}

bool RinexObs::CollectSatellites(double t, double previousEpochTime) {
    const double epochStep = t - previousEpochTime;
    std::bitset<300> listed;  // ids already in this epoch, by system and number
    bool l2Met = false;
    Satellites.clear();
    for (std::size_t i = 0; i < Records.size(); ++i) {
        const RangeRecord &record = Records[i];
        const std::uint32_t status = record.TrackingStatus;
        const std::uint32_t system = ChannelStatus::SatelliteSystem(status);
        const auto id = SatelliteId(system, record.Prn);
        if (!id || (status & ChannelStatus::PhaseLockFlag) == 0) continue;
        const std::uint32_t key = SatelliteKey(system, record.Prn);
        if ((status & ChannelStatus::ParityFlag) == 0) {
            Run.L1LockTimes[key] = -1.0f;  // a half-cycle ambiguity may remain: the lock counts as lost
            continue;
        }
        if (!ChannelStatus::IsL1Record(status)) continue;
        const std::size_t slot = system * 100u + static_cast<std::size_t>((id->at(1) - '0') * 10 + (id->at(2) - '0'));
        if (listed.test(slot)) continue;  // one line per satellite, whatever else the log repeats
        listed.set(slot);

        Satellite satellite{};
        std::copy(id->begin(), id->end(), satellite.Id);
        satellite.Base = AntiSpoofing;
        // The satellite's L2 record follows its L1 record, flagged as grouped with it; a
        // following record of another satellite, system or signal is not its L2.
        if ((status & ChannelStatus::GroupingFlag) != 0 && i + 1 < Records.size()) {
            const RangeRecord &l2 = Records[i + 1];
            const std::uint32_t l2Status = l2.TrackingStatus;
            if (l2.Prn == record.Prn && ChannelStatus::SatelliteSystem(l2Status) == system &&
                IsL2Signal(system, ChannelStatus::SignalType(l2Status))) {
                l2Met = true;
                if (ChannelStatus::SignalType(l2Status) / 4 == 1) satellite.Base = 0;  // P code: no anti-spoofing
                const bool locked = (l2Status & ChannelStatus::PhaseLockFlag) != 0;
                if (locked && (l2Status & ChannelStatus::ParityFlag) != 0) {
                    satellite.HasL2Data = true;
                    satellite.L2 = Observe(l2, Run.L2LockTimes, key, epochStep);
                } else if (locked) {
                    Run.L2LockTimes[key] = -1.0f;
                }
            }
        }
        satellite.L1 = Observe(record, Run.L1LockTimes, key, epochStep);
        Satellites.push_back(satellite);
    }
    if (l2Met) L2Present = true;
    return !Satellites.empty();
}

void RinexObs::FormatEpoch(double seconds, const std::string &dateText) {
    std::string &text = EpochText;
    text.clear();
    char head[64];
    std::snprintf(head, sizeof head, "%s%11.7f  0%3zu", dateText.c_str(), seconds, Satellites.size());
    text += head;
    // The satellite list: 12 a line, continuation lines indented to column 33, every line of
    // 80 columns.
    for (std::size_t k = 0; k < Satellites.size(); ++k) {
        if (k > 0 && k % ListPerLine == 0) text.append(ListIndent, ' ');
        text.append(Satellites[k].Id, 3);
        if ((k + 1) % ListPerLine == 0) text += "            \r\n";
    }
    if (Satellites.size() % ListPerLine != 0) {
        text.append(3 * (ListPerLine - Satellites.size() % ListPerLine) + 12, ' ');
        text += "\r\n";
    }
    // Five observations on the first line (C1 L1 D1 S1 P2), the other three of eight on the
    // second; missing L2 observations add nothing.
    for (const Satellite &s : Satellites) {
        const Observations &l1 = s.L1, &l2 = s.L2;
        AppendObservationCell(text, l1.Code, s.Base, l1.Strength);
        AppendObservationCell(text, l1.Phase, s.Base | l1.LossOfLock, l1.Strength);
        AppendObservationCell(text, l1.Doppler, s.Base, l1.Strength);
        AppendObservationCell(text, l1.CNo, -1, -1);
        if (s.HasL2Data) AppendObservationCell(text, l2.Code, s.Base, l2.Strength);
        text += "\r\n";
        if (!L2Present) continue;
        if (s.HasL2Data) {
            AppendObservationCell(text, l2.Phase, s.Base | l2.LossOfLock, l2.Strength);
            AppendObservationCell(text, l2.Doppler, s.Base, l2.Strength);
            AppendObservationCell(text, l2.CNo, -1, -1);
        }
        text += "\r\n";
    }
}

int RinexObs::WriteEpoch(const IOMessage &message) {
    if (Body == nullptr || message.TimeStatus <= MinimumTimeStatus) return 0;
    const std::span<const std::uint8_t> body(message.Data,
                                             std::min<std::size_t>(message.MessageLength, MaxMessageData));
    const std::optional<std::uint32_t> count = CountRangeRecords(body);
    if (!count) return 0;
    Records.clear();
    bool supported = false;
    for (std::uint32_t i = 0; i < *count; ++i) {
        Records.push_back(*RangeRecordAt(body, i));
        supported |= ChannelStatus::SatelliteSystem(Records.back().TrackingStatus) <= RangeSystemSbas;
    }
    if (!supported) return 0;

    const std::int64_t unixSeconds = GpsCalendarSeconds(Environment.Adjust(message.Week), message.Milliseconds / 1000);
    const std::optional<CalendarTime> time = BreakDownCalendar(unixSeconds);
    if (!time) return 0;
    const double t = message.Week * static_cast<double>(WeekSeconds) + message.Milliseconds * 0.001;
    const double seconds = std::fmod(message.Milliseconds * 0.001, 60.0);

    // An epoch not later than the last one written was written already (a range log logged
    // twice, on two ports) or would put the file out of order.
    if (!Run.FirstEpochPending && !(t > Run.LastEpochTime)) return 0;

    // The lock history compares with the previous epoch written, or with this one at the first.
    if (!CollectSatellites(t, Run.FirstEpochPending ? t : Run.LastEpochTime)) return 0;

    if (Run.FirstEpochPending) {
        Run.FirstEpochPending = false;
        Run.Lines[FirstObsLine] = ObsTimeLine(*time, seconds, "TIME OF FIRST OBS");
    }
    for (const Satellite &s : Satellites) {
        Run.GpsSeen |= s.Id[0] == 'G';
        Run.GlonassSeen |= s.Id[0] == 'R';
        Run.SbasSeen |= s.Id[0] == 'S';
    }

    char date[32];
    std::snprintf(date, sizeof date, " %02d %02d %02d %02d %02d", time->Year % 100, time->Month, time->Day, time->Hour,
                  time->Minute);
    FormatEpoch(seconds, date);
    const bool written = Body->Write(EpochText);

    Run.Lines[LastObsLine] = ObsTimeLine(*time, seconds, "TIME OF LAST OBS");
    Run.LastEpochTime = t;
    Run.Interval.Add(static_cast<std::int64_t>(message.Week) * WeekSeconds * 1000 + message.Milliseconds);
    return written ? 1 : 0;
}

void RinexObs::PrepareHeader() {
    if (Output == nullptr) return;  // never initialised: no lines to prepare
    auto &lines = Run.Lines;
    if (L2Present) {
        lines[WavelengthLine][11] = '1';  // full-cycle factors on both frequencies
        lines[TypesLine] = HeaderLine(EightTypes, "# / TYPES OF OBSERV");
    }
    // Every satellite met, seven a line, in seven lines at the most, with the default factors.
    std::vector<std::array<char, 3>> ids;
    for (const auto &[key, lock] : Run.L1LockTimes) {
        (void)lock;
        if (ids.size() == WavelengthListLines * WavelengthListWidth) break;
        if (const auto id = SatelliteId(key >> 16, static_cast<std::uint16_t>(key & 0xFFFFu))) ids.push_back(*id);
    }
    const std::string_view factors = std::string_view(lines[WavelengthLine]).substr(0, 12);
    for (std::size_t line = 0; line < WavelengthListLines; ++line) {
        const std::size_t first = line * WavelengthListWidth;
        if (first >= ids.size()) {
            Run.WavelengthLists[line] = Comment("");
            continue;
        }
        const std::size_t count = std::min(WavelengthListWidth, ids.size() - first);
        std::string value(factors);
        value += "     ";
        value += static_cast<char>('0' + count);
        for (std::size_t k = 0; k < count; ++k) {
            value += "   ";
            value.append(ids[first + k].data(), 3);
        }
        Run.WavelengthLists[line] = HeaderLine(value, "WAVELENGTH FACT L1/2");
    }
}

std::string RinexObs::SystemText() const {
    const int systems = int{Run.GpsSeen} + int{Run.GlonassSeen} + int{Run.SbasSeen};
    if (systems > 1) return "M (MIXED)";
    if (Run.GlonassSeen) return "R (GLONASS)";
    return "G (GPS)";
}

void RinexObs::WriteHeader() {
    if (Output == nullptr) return;
    const RinexObsHeaderItems items = Environment.GetObsItems();
    const auto &lines = Run.Lines;
    std::string header;
    header += VersionTypeLine("2.10", "OBSERVATION DATA", SystemText());
    header += Rinex2ProgramLine(Environment.GetCompanyName(), FormatUtc(Environment.GetNow(), "%d-%b-%Y %H:%M"));
    header += CommentLines(items.Comments);
    header += Comment("Signal Strength values S1,S2 are in dBHz");
    header += lines[MarkerNameLine];
    header += lines[MarkerNumberLine];
    header += ObserverAgencyLine(items);
    for (Line line : {ReceiverLine, AntennaTypeLine, ApproxPositionLine, AntennaDeltaLine, WavelengthLine})
        header += lines[line];
    for (const std::string &line : Run.WavelengthLists) header += line;
    header += lines[TypesLine];
    header += Run.Interval.HeaderLine();
    header += lines[FirstObsLine];
    header += lines[LastObsLine];
    header += lines[LeapSecondsLine];
    header += EndOfHeaderLine();
    Output->SeekStart();
    Output->Write(header);
    Output->Flush();
}

}  // namespace melvane
