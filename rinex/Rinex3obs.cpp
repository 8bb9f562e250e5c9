/*
 * Builds RINEX 3.01 or 3.02 observation files from range logs. WriteEpoch filters and deduplicates
 * each log's records and notes their systems, signals and satellites into per-system state. It
 * then orders the records by satellite, writes one epoch block to the body and keeps lock-time
 * history for loss-of-lock flags. The header feeders store ready-made lines. WriteHeader seeks to
 * the start of its output and writes a header from everything gathered: observation types, phase
 * shifts, GLONASS slots, and first and last epoch times. Initialise resets all of this state and
 * must run before the first epoch.
 */
#include "rinex/Rinex3obs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "rangelogs/Carrier.h"
#include "rinex/GnssTime.h"
#include "rinex/HeaderFeeds.h"
#include "rinex/IonoUtc.h"
#include "rinex/MessageBody.h"
#include "rinex/RinexHeader.h"
#include "rinex/RinexMessageIds.h"
#include "rinex/RinexNumber.h"

namespace melvane {
namespace {

// ------------------------------------------------------------------ observation codes

// One signal of a system: its RINEX band digit and attribute letter.
struct CodeRow {
    // The range log's signal type number that this row matches.
    int SignalType;
    char Band;
    char Attribute;
};

// Signal type 17 is the civil L2C signal, attribute S; C would be an L2 C/A code.
constexpr CodeRow GpsCodes[] = {{0, '1', 'C'}, {5, '2', 'P'}, {9, '2', 'W'}, {14, '5', 'Q'}, {17, '2', 'S'}};
constexpr CodeRow GlonassCodes[] = {{0, '1', 'C'}, {1, '2', 'C'}, {5, '2', 'P'}};
constexpr CodeRow SbasCodes[] = {{0, '1', 'C'}, {6, '5', 'I'}};
constexpr CodeRow GalileoCodes[] = {{1, '1', 'B'}, {2, '1', 'C'}, {12, '5', 'Q'}, {17, '7', 'Q'}, {20, '8', 'Q'}};
// B1 is band 1, the convention of RINEX 3.02, the only version that carries BeiDou.
constexpr CodeRow BeiDouCodes[] = {{0, '1', 'I'}, {4, '1', 'I'}, {1, '7', 'I'}, {5, '7', 'I'}};
constexpr CodeRow QzssCodes[] = {{0, '1', 'C'}, {14, '5', 'Q'}, {17, '2', 'S'}};

// By system number.
constexpr std::span<const CodeRow> CodeTables[Rinex3SystemCount] = {GpsCodes,     GlonassCodes, SbasCodes,
                                                                    GalileoCodes, BeiDouCodes,  QzssCodes};

// A linear search of the system's table. It returns null for a system number out of range or a
// signal type with no row, and AcceptRecord drops records on that null.
const CodeRow *FindCode(int system, int signalType) {
    if (system < 0 || system >= Rinex3SystemCount) return nullptr;
    for (const CodeRow &row : CodeTables[system])
        if (row.SignalType == signalType) return &row;
    return nullptr;
}

// The observation-type letter of a measurement kind; 0 for a text that is none of the four.
char KindLetter(std::string_view kind) {
    if (kind == Rinex3Obs::Pseudorange) return 'C';
    if (kind == Rinex3Obs::CarrierPhase) return 'L';
    if (kind == Rinex3Obs::Doppler) return 'D';
    if (kind == Rinex3Obs::CarrierToNoise) return 'S';
    return 0;
}

// Example: GPS type 5 with the pseudorange kind gives "C2P". An unknown type or kind gives an
// empty string.
std::string CodeOf(int system, int signalType, std::string_view kind) {
    const CodeRow *row = FindCode(system, signalType);
    if (row == nullptr) return {};
    const char letter = KindLetter(kind);
    if (letter == 0) return {};
    return std::string{letter, row->Band, row->Attribute};
}

// ------------------------------------------------------------------ numbers and texts

constexpr int BeiDouPairOf(int signalType) {
    // Types 0 and 4 form pair 0 and types 1 and 5 form pair 1; any other type gives -1, outside
    // any pair.
    return signalType == 0 || signalType == 4 ? 0 : signalType == 1 || signalType == 5 ? 1 : -1;
}
// The receiver's lock time saturates here in the compressed range log; a lock time that stopped
// growing there says nothing about the phase.
constexpr float LockTimeSaturation = 65535.0f;
// A lock time that grew by this much less than the epoch time did was lost in between: the
// receiver's lock-time resolution (1/32 s) with room to spare.
constexpr double LockTimeTolerance = 0.03125 + 0.00625 + 0.0005;
// The GLONASS code-phase bias that the RINEX 3.02 phases carry, metres.
constexpr float GlonassCodePhaseBias = 71.95f;

// Example: ('G', 5) gives "G05".
std::string SatelliteId(char letter, int number) {
    char text[8];
    std::snprintf(text, sizeof text, "%c%02d", letter, number);
    return text;
}

// "ST", the signal type (0-31), "ST" (or the same with "EN"): a block's tag.
void AppendTag(std::string &line, const char (&letters)[3], int signalType) {
    // Six bytes hold the longest tag: two letters, two digits and two letters. Example: ("ST", 17)
    // gives "ST17ST" and ("EN", 3) gives "EN3EN".
    char tag[6];
    std::size_t n = 0;
    tag[n++] = letters[0];
    tag[n++] = letters[1];
    if (signalType >= 10) tag[n++] = static_cast<char>('0' + signalType / 10);
    tag[n++] = static_cast<char>('0' + signalType % 10);
    tag[n++] = letters[0];
    tag[n++] = letters[1];
    line.append(tag, n);
}

// A satellite number of 1 to 99 with two digits.
void AppendTwoDigits(std::string &line, int number) {
    line += static_cast<char>('0' + number / 10);
    line += static_cast<char>('0' + number % 10);
}

}  // namespace

char SystemLetter(int system) {
    static constexpr char Letters[Rinex3SystemCount] = {'G', 'R', 'S', 'E', 'C', 'J'};
    // Numbers 0 to 5 map to G, R, S, E, C and J; any other number gives 0.
    return system >= 0 && system < Rinex3SystemCount ? Letters[system] : 0;
}

// Keeps the first type met from each BeiDou pair, plus every unpaired type, in input order.
// Example: {4, 1, 0, 5, 7} gives {4, 1, 7}.
std::vector<int> ReduceBeiDouPairs(const std::vector<int> &types) {
    std::vector<int> kept;
    bool pairSeen[2] = {false, false};
    for (const int type : types) {
        const int pair = BeiDouPairOf(type);
        if (pair >= 0) {
            if (pairSeen[pair]) continue;
            pairSeen[pair] = true;
        }
        kept.push_back(type);
    }
    return kept;
}

// Each comma-separated piece goes through atol, so an empty or non-numeric piece becomes 0 and a
// trailing comma adds nothing. Example: "3,,17," gives {3, 0, 17}.
std::vector<int> ParseSignalList(std::string_view list) {
    std::vector<int> numbers;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string piece(list.substr(0, comma));
        numbers.push_back(static_cast<int>(std::atol(piece.c_str())));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return numbers;
}

// ------------------------------------------------------------------ code lookup

std::string Rinex3Obs::GetObsCode(int system, int signalType, std::string_view kind) {
    return CodeOf(system, signalType, kind);
}
std::string Rinex3Obs::GetGPSObsCode(int signalType, std::string_view kind) {
    return CodeOf(SystemGps, signalType, kind);
}
std::string Rinex3Obs::GetGLONASSObsCode(int signalType, std::string_view kind) {
    return CodeOf(SystemGlonass, signalType, kind);
}
std::string Rinex3Obs::GetSBASObsCode(int signalType, std::string_view kind) {
    return CodeOf(SystemSbas, signalType, kind);
}
std::string Rinex3Obs::GetGalileoObsCode(int signalType, std::string_view kind) {
    return CodeOf(SystemGalileo, signalType, kind);
}
std::string Rinex3Obs::GetBeiDouObsCode(int signalType, std::string_view kind) {
    return CodeOf(SystemBeiDou, signalType, kind);
}
std::string Rinex3Obs::GetQZSSObsCode(int signalType, std::string_view kind) {
    return CodeOf(SystemQzss, signalType, kind);
}

int Rinex3Obs::SignalStrengthIndicator(float cno) {
    if (!(cno > 30.0f)) return 1;  // NaN included
    if (cno >= 50.0f) return 9;
    // Between 30 and 50 the range is cut into nine steps. Example: 40 gives 1 + int(10 * 0.05 * 9)
    // = 1 + 4 = 5, and 49.9 gives 1 + 8 = 9.
    return 1 + static_cast<int>((static_cast<long double>(cno) - 30.0L) * 0.05L * 9.0L);
}

// ------------------------------------------------------------------ state

void Rinex3Obs::Initialise(const RinexEnvironment &environment) {
    Env = &environment;
    // Any version other than 3.02 is handled as 3.01.
    Version = environment.RinexVersion == RinexVersion302 ? RinexVersion302 : RinexVersion301;
    // Every system's lists, masks and shifts are cleared, so a second file starts with nothing
    // from the first.
    for (SystemState &s : Systems) {
        s.Seen = false;
        s.SignalTypes.clear();
        s.SignalMask = 0;
        for (auto &list : s.Satellites) list.clear();
        for (auto &seen : s.SatelliteSeen) seen.reset();
        // All shifts go to zero before the quarter-cycle signals are set below.
        s.PhaseShift.fill(0.0f);
    }
    // The quarter-cycle signals; every other signal has no shift.
    for (const auto &[system, type] : {std::pair{SystemGps, 14},
                                       {SystemGps, 17},
                                       {SystemGlonass, 1},
                                       {SystemGalileo, 12},
                                       {SystemGalileo, 17},
                                       {SystemGalileo, 20},
                                       {SystemQzss, 14},
                                       {SystemQzss, 17}})
        Systems[static_cast<std::size_t>(system)].PhaseShift[static_cast<std::size_t>(type)] = 0.25f;
    SeenSystems = 0;
    BeiDouPairFirst = {-1, -1};
    GlonassSlotItems.clear();
    GlonassSlotSeen.reset();
    // NoRangeLog stays true until WriteEpoch is first called. FirstEpoch stays true until an epoch
    // is written, and TimeOfObsLine prints zeros while it does.
    NoRangeLog = true;
    FirstEpoch = true;
    LastEpochTime = 0.0;
    Sampling.Clear();
    FirstObs = LastObs = EpochTime{};
    LockTimes.clear();
    ReceiverSeen = MarkerSeen = false;
    Position = ApproxPosition{};
    MarkerNameLine.clear();
    MarkerNumberLine.clear();
    ReceiverLine.clear();
    AntennaLine.clear();
    AntennaDeltaLine.clear();
    LeapSecondsLine.clear();
}

// ------------------------------------------------------------------ header feeders

void Rinex3Obs::SetLeapSeconds(const IOMessage &message) {
    if (const auto body = ReadIonoUtc(message)) TakeLeapSecondsLine(*body, LeapSecondsLine);
}

void Rinex3Obs::SetApproxPosition(const IOMessage &message) {
    const auto fix = ReadPositionFix(message);
    if (fix) Position.Take(*fix);
}

void Rinex3Obs::SetMarkerInfo(const IOMessage &message) {
    const auto info = ReadMarkerInfo(message);
    if (!info) return;
    // Without an environment, the antenna lines are built from default items.
    const RinexObsHeaderItems items = Env != nullptr ? Env->GetObsItems() : RinexObsHeaderItems{};
    MarkerSeen = true;
    MarkerNameLine = MarkerNameLineOf(*info);
    MarkerNumberLine = MarkerNumberLineOf(*info);
    AntennaLine = AntennaNumberTypeLine(items, info->AntennaType);
    AntennaDeltaLine = AntennaHenLine(info->AntennaHeight, items);
}

void Rinex3Obs::SetReceiverVersion(const IOMessage &message) {
    const auto version = ReadReceiverVersion(message);
    if (!version) return;
    ReceiverSeen = true;
    // ReceiverSeen is set even for a log with no components. WriteHeader then writes a line with
    // only the type name instead of the environment's receiver.
    if (version->Components < 1) return;
    ReceiverLine = ReceiverTypeLine(*version);
}

// ------------------------------------------------------------------ epochs

bool Rinex3Obs::AcceptRecord(const RangeRecord &record, EpochRecord &accepted) const {
    const int system = static_cast<int>(ChannelStatus::SatelliteSystem(record.TrackingStatus));
    const int signalType = static_cast<int>(ChannelStatus::SignalType(record.TrackingStatus));
    // Records with PRN 0, or a system with no code table, are dropped.
    if (record.Prn == 0 || system >= Rinex3SystemCount) return false;
    // BeiDou and QZSS are written only in 3.02 files.
    if (Version != RinexVersion302 && (system == SystemBeiDou || system == SystemQzss)) return false;
    int number = record.Prn;
    switch (system) {
    case SystemGlonass: {
        // GLONASS slots are the PRN less 37.
        number = record.Prn - 37;
        // A channel outside -7..+6 is no GLONASS channel: its slot could not be listed nor its
        // carrier known.
        const int channel = record.GlonassFrequency - 7;
        if (channel < -7 || channel > 6) return false;
        break;
    }
    case SystemSbas:
        if (!IsRinexSbasPrn(record.Prn)) return false;
        number = record.Prn - 100;
        break;
    case SystemQzss:
        if (record.Prn < 193 || record.Prn > 202) return false;
        number = record.Prn - 192;
        break;
    default: break;
    }
    // NoteRecord relies on slots 1 to 24 for its slot and channel index.
    if (system == SystemGlonass && (number < 1 || number > 24)) return false;
    // Identifiers have two digits.
    if (number < 1 || number > 99) return false;
    // A signal without an observation code has no place in the header's lists.
    if (FindCode(system, signalType) == nullptr) return false;
    accepted.Record = record;
    accepted.System = system;
    accepted.SatelliteNumber = number;
    accepted.SignalType = signalType;
    return true;
}

int Rinex3Obs::SignalKeyType(int system, int signalType) {
    if (system != SystemBeiDou) return signalType;
    // Both types of a BeiDou pair are filed under the one met first.
    const int pair = BeiDouPairOf(signalType);
    if (pair < 0) return signalType;
    // first refers into BeiDouPairFirst, so the first type met is stored for every later call
    // until Initialise.
    int &first = BeiDouPairFirst[static_cast<std::size_t>(pair)];
    // Example: if type 4 is met before type 0, both are keyed as 4 for the rest of the file.
    if (first < 0) first = signalType;
    return first;
}

void Rinex3Obs::NoteRecord(const EpochRecord &r) {
    SystemState &s = Systems[static_cast<std::size_t>(r.System)];
    if (!s.Seen) {
        s.Seen = true;
        // SeenSystems counts each system once; WriteHeader uses the count to pick the file type.
        ++SeenSystems;
    }
    // SignalMask marks the types already listed, so SignalTypes keeps first-seen order with no
    // repeats.
    const std::uint32_t bit = 1u << r.SignalType;
    if ((s.SignalMask & bit) == 0) {
        s.SignalMask |= bit;
        s.SignalTypes.push_back(r.SignalType);
    }
    const auto key = static_cast<std::size_t>(SignalKeyType(r.System, r.SignalType));
    const auto number = static_cast<std::size_t>(r.SatelliteNumber);
    // Satellites are listed under the signal key, so both types of a BeiDou pair add to one list.
    if (!s.SatelliteSeen[key].test(number)) {
        s.SatelliteSeen[key].set(number);
        s.Satellites[key].push_back(r.SatelliteNumber);
    }
    if (r.System == SystemGlonass) {
        // Slots 1-24, channels -7 to +6 (AcceptRecord saw to both).
        const auto slotChannel = static_cast<std::size_t>(r.SatelliteNumber * 14 + r.Record.GlonassFrequency);
        if (!GlonassSlotSeen.test(slotChannel)) {
            GlonassSlotSeen.set(slotChannel);
            char item[16];
            std::snprintf(item, sizeof item, "R%02d %2d ", r.SatelliteNumber, r.Record.GlonassFrequency - 7);
            GlonassSlotItems.emplace_back(item);
        }
    }
}

bool Rinex3Obs::LossOfLock(const EpochRecord &r, double time) {
    // The key packs system, signal type and PRN, so each signal of each satellite keeps its own
    // lock history across epochs.
    const std::uint32_t key =
        static_cast<std::uint32_t>(r.System) << 24 | static_cast<std::uint32_t>(r.SignalType) << 16 | r.Record.Prn;
    const float lock = r.Record.LockTime;
    const auto [it, inserted] = LockTimes.try_emplace(key, LockState{lock, time});
    // A signal's first epoch has no earlier lock time, so it is never flagged.
    if (inserted) return false;
    LockState &previous = it->second;
    // Lock time that went back, or grew less than the time since the satellite's last epoch:
    // the receiver lost lock in between.
    bool lost = lock < previous.LockTime;
    // Once the previous lock time has reached saturation, only a drop in lock time counts as a
    // loss.
    if (!lost && previous.LockTime < LockTimeSaturation)
        lost = static_cast<double>(lock) - static_cast<double>(previous.LockTime) <
               time - previous.Time - LockTimeTolerance;
    // The history is updated whether or not lock was lost, so the next epoch compares against this
    // one.
    previous = LockState{lock, time};
    return lost;
}

void Rinex3Obs::AppendSignalBlock(const EpochRecord &r, double time) {
    const RangeRecord &rec = r.Record;
    const int strength = SignalStrengthIndicator(rec.CNo);
    const bool phaseLock = (rec.TrackingStatus & ChannelStatus::PhaseLockFlag) != 0;
    const bool parity = (rec.TrackingStatus & ChannelStatus::ParityFlag) != 0;
    const bool lost = LossOfLock(r, time);
    int indicator = 0;
    // No phase lock gives 1. With lock, a missing parity flag adds 2 and a detected loss adds 1;
    // for example, a loss without parity gives 3.
    if (!phaseLock)
        indicator = 1;
    else
        indicator = (parity ? 0 : 2) | (lost ? 1 : 0);
    // Continuous lock with the half cycle known is a blank.
    const int lossOfLock = indicator == 0 ? -1 : indicator;

    // The block is made whole here and appended at once.
    AppendTag(Line, "ST", r.SignalType);
    // Only the phase cell takes the loss-of-lock value. The pseudorange cell gets -1 in its place,
    // and the Doppler and C/N0 cells get -1 for both values.
    AppendObservationCell(Line, rec.Pseudorange, -1, strength);
    // The 16 blanks keep the cell's width, so the cells after it stay aligned.
    if (rec.Adr == 0.0) {
        // No carrier phase was measured.
        Line.append(16, ' ');
    } else {
        double phase = -rec.Adr;
        if (Version == RinexVersion302 && r.System == SystemGlonass) {
            const int channel = rec.GlonassFrequency - 7;
            const bool g1 = r.SignalType == 0;
            // Example: channel +2 on G1 gives 1602 + 1.125 = 1603.125 MHz. The offset and the
            // wavelength are rounded to float before use.
            const float offset = static_cast<float>(channel * (g1 ? 0.5625 : 0.4375));
            const double frequency = ((g1 ? 1602.0 : 1246.0) + offset) * 1000000.0;
            const float wavelength = static_cast<float>(RangeCarrier::SpeedOfLight / frequency);
            // The metre bias becomes cycles by division by the wavelength. It is added only in
            // 3.02 files, whose header states GLONASS COD/PHS/BIS.
            phase += static_cast<double>(GlonassCodePhaseBias) / static_cast<double>(wavelength);
        }
        // The correction that SYS / PHASE SHIFT states (the shift, negated) is what the data
        // carry.
        phase -= static_cast<double>(Systems[static_cast<std::size_t>(r.System)]
                                         .PhaseShift[static_cast<std::size_t>(SignalKeyType(r.System, r.SignalType))]);
        AppendObservationCell(Line, phase, lossOfLock, strength);
    }
    AppendObservationCell(Line, rec.Doppler, -1, -1);
    AppendObservationCell(Line, rec.CNo, -1, -1);
    AppendTag(Line, "EN", r.SignalType);
}

EpochOutcome Rinex3Obs::WriteEpoch(const IOMessage &message, RinexFile &body) {
    // NoRangeLog is cleared even when the log is then refused.
    NoRangeLog = false;
    const MessageBody data(message);
    const std::span<const std::uint8_t> bytes(data.Data(), data.Size());
    const auto count = CountRangeRecords(bytes);
    // A body whose record count cannot be read is refused. A readable log with a poor time status
    // is only skipped.
    if (!count) return EpochOutcome::Refused;
    if (message.TimeStatus <= MinimumTimeStatus) return EpochOutcome::Skipped;

    // The records that can be written, each signal of a satellite once.
    EpochRecords.clear();
    EpochSatellites.clear();
    EpochSignals.clear();
    for (std::uint32_t i = 0; i < *count; ++i) {
        EpochRecord accepted;
        if (!AcceptRecord(*RangeRecordAt(bytes, i), accepted)) continue;
        const auto system = static_cast<std::uint32_t>(accepted.System);
        const std::uint32_t signal =
            system << 21 | static_cast<std::uint32_t>(accepted.SignalType) << 16 | accepted.Record.Prn;
        if (std::find(EpochSignals.begin(), EpochSignals.end(), signal) != EpochSignals.end()) continue;
        EpochSignals.push_back(signal);
        const std::uint32_t satellite = system << 16 | accepted.Record.Prn;
        const auto found = std::find(EpochSatellites.begin(), EpochSatellites.end(), satellite);
        // Satellite is the index of the satellite in first-seen order. A new satellite gets the
        // current size as its index before it is appended.
        accepted.Satellite = static_cast<std::size_t>(found - EpochSatellites.begin());
        if (found == EpochSatellites.end()) EpochSatellites.push_back(satellite);
        EpochRecords.push_back(accepted);
    }
    // Every record was rejected or a duplicate.
    if (EpochRecords.empty()) return EpochOutcome::Skipped;

    // GPS time of the epoch; a time not later than the last written epoch's was written
    // already (a capture that logs a range log twice per epoch) or would put the file out of
    // order.
    const double time = static_cast<double>(message.Week) * static_cast<double>(WeekSeconds) +
                        static_cast<double>(message.Milliseconds) * 0.001;
    if (!FirstEpoch && !(time > LastEpochTime)) return EpochOutcome::Skipped;

    // Only the calendar date uses the adjusted week; the order check above and Sampling use the
    // log's own week.
    const std::int64_t week = Env != nullptr ? Env->Adjust(message.Week) : message.Week;
    const std::optional<CalendarTime> calendar =
        BreakDownCalendar(GpsCalendarSeconds(week, message.Milliseconds / 1000));
    // Dates outside 1980 to 9999 would not fit the four-digit year field.
    if (!calendar || calendar->Year < 1980 || calendar->Year > 9999) return EpochOutcome::Skipped;
    EpochTime epoch;
    epoch.Year = calendar->Year;
    epoch.Month = calendar->Month;
    epoch.Day = calendar->Day;
    epoch.Hour = calendar->Hour;
    epoch.Minute = calendar->Minute;
    // Example: 345600123 ms is 345600.123 s, whose remainder by 60 is 0.123.
    epoch.Seconds = std::fmod(static_cast<double>(message.Milliseconds) * 0.001, 60.0);

    // What the header gathers, in record order.
    for (const EpochRecord &r : EpochRecords) NoteRecord(r);

    // One line per satellite: records in satellite order, each satellite's in record order.
    EpochFirstRecord.assign(EpochSatellites.size() + 1, 0);
    for (const EpochRecord &r : EpochRecords) ++EpochFirstRecord[r.Satellite + 1];
    for (std::size_t i = 1; i < EpochFirstRecord.size(); ++i) EpochFirstRecord[i] += EpochFirstRecord[i - 1];
    EpochOrdered.resize(EpochRecords.size());
    for (const EpochRecord &r : EpochRecords) EpochOrdered[EpochFirstRecord[r.Satellite]++] = r;

    // No log gives the receiver clock offset: its field (columns 42-56) stays blank, which
    // RINEX reads as "not known", where a zero would claim a measured offset.
    char epochLine[80];
    // The epoch line holds year to minute, seconds to seven decimals, epoch flag 0, the satellite
    // count, then 21 blanks.
    const int n = std::snprintf(epochLine, sizeof epochLine, "> %04d %02d %02d %02d %02d%11.7f  0%3d%21s\r\n",
                                epoch.Year, epoch.Month, epoch.Day, epoch.Hour, epoch.Minute, epoch.Seconds,
                                static_cast<int>(EpochSatellites.size()), "");
    // snprintf returns the untruncated length, so it is clamped to what the buffer holds; an error
    // result gives an empty line.
    Line.assign(epochLine, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof epochLine) - 1)));
    // No satellite index equals EpochOrdered.size(), so the first record always opens a new
    // satellite line.
    std::size_t satellite = EpochOrdered.size();  // none yet
    for (const EpochRecord &r : EpochOrdered) {
        if (r.Satellite != satellite) {
            // Each new satellite after the first ends the previous satellite's line.
            if (satellite != EpochOrdered.size()) Line += "\r\n";
            satellite = r.Satellite;
            Line += SystemLetter(r.System);
            AppendTwoDigits(Line, r.SatelliteNumber);
        }
        AppendSignalBlock(r, time);
    }
    // Lines end in CR LF, as the epoch line does.
    Line += "\r\n";
    body.Write(Line);

    // FirstObs is set once per file, while LastObs and LastEpochTime move with every written
    // epoch.
    if (FirstEpoch) {
        FirstEpoch = false;
        FirstObs = epoch;
    }
    // Sampling gets integer milliseconds of the unadjusted GPS time.
    Sampling.Add(static_cast<std::int64_t>(message.Week) * WeekSeconds * 1000 + message.Milliseconds);
    LastObs = epoch;
    LastEpochTime = time;
    return EpochOutcome::Written;
}

// ------------------------------------------------------------------ header

SignalTypeLists Rinex3Obs::SignalLists() const {
    SignalTypeLists lists;
    for (std::size_t i = 0; i < HeaderSystemOrder.size(); ++i) {
        const int system = HeaderSystemOrder[i];
        const std::vector<int> &types = Systems[static_cast<std::size_t>(system)].SignalTypes;
        // The lists follow HeaderSystemOrder, not system numbers. BeiDou lists are reduced so each
        // pair appears once.
        lists[i] = system == SystemBeiDou ? ReduceBeiDouPairs(types) : types;
    }
    return lists;
}

std::string Rinex3Obs::SignalTypesSeen(int system) const {
    if (system < 0 || system >= Rinex3SystemCount) return {};
    const std::vector<int> &types = Systems[static_cast<std::size_t>(system)].SignalTypes;
    if (types.empty()) return {};
    // Each type is followed by a comma after a leading one; for example, types 0 and 5 give
    // ",0,5,".
    std::string text = ",";
    for (const int type : types) text += std::to_string(type) + ",";
    return text;
}

std::string Rinex3Obs::ObsTypesLines(int system) const {
    if (system < 0 || system >= Rinex3SystemCount) return {};
    const std::vector<int> &types = Systems[static_cast<std::size_t>(system)].SignalTypes;
    std::vector<std::string> codes;
    // Each signal gets four codes in C, L, D, S order, matching the four cells of each block.
    for (const int type : system == SystemBeiDou ? ReduceBeiDouPairs(types) : types)
        for (const std::string_view kind : {Pseudorange, CarrierPhase, Doppler, CarrierToNoise})
            codes.push_back(GetObsCode(system, type, kind));
    // Thirteen codes fit a line. Each later line starts with six blanks in place of the system
    // letter and count.
    constexpr std::size_t PerLine = 13;
    std::string lines;
    std::size_t next = 0;
    // do/while writes one line even for a system with no codes, with a count of 0.
    do {
        std::string value;
        if (next == 0) {
            char head[16];
            // Example: GPS with three signal types gives "G   12", followed by 12 codes on one
            // line.
            std::snprintf(head, sizeof head, "%c  %3d", SystemLetter(system), static_cast<int>(codes.size()));
            value = head;
        } else {
            value.assign(6, ' ');
        }
        for (std::size_t i = 0; i < PerLine && next < codes.size(); ++i, ++next) value += " " + codes[next];
        lines += HeaderLine(value, "SYS / # / OBS TYPES");
    } while (next < codes.size());
    return lines;
}

std::string Rinex3Obs::GlonassSlotLines() const {
    if (GlonassSlotItems.empty()) return {};
    // Eight slot items fit a line, each "Rnn cc " seven characters wide.
    constexpr std::size_t PerLine = 8;
    std::string lines;
    std::size_t next = 0;
    while (next < GlonassSlotItems.size()) {
        std::string value;
        if (next == 0) {
            char head[8];
            std::snprintf(head, sizeof head, "%3d ", static_cast<int>(GlonassSlotItems.size()));
            value = head;
        } else {
            // Later lines start with four blanks in place of the count.
            value.assign(4, ' ');
        }
        for (std::size_t i = 0; i < PerLine && next < GlonassSlotItems.size(); ++i, ++next)
            value += GlonassSlotItems[next];
        lines += HeaderLine(value, "GLONASS SLOT / FRQ #");
    }
    return lines;
}

std::string Rinex3Obs::PhaseShiftLines(char letter, std::string_view code, float shift,
                                       const std::vector<int> &satellites) const {
    // A signal that no satellite was seen on gets no line.
    if (satellites.empty()) return {};
    // The two versions use different labels; 3.02 uses the singular form.
    const std::string_view label = Version == RinexVersion302 ? "SYS / PHASE SHIFT" : "SYS / PHASE SHIFTS";
    constexpr std::size_t PerLine = 10;
    // The correction as RINEX states it: what was added to the phases.
    const double correction = shift != 0.0f ? -static_cast<double>(shift) : 0.0;
    char head[48];
    std::snprintf(head, sizeof head, "%c %-3.3s %8.5f  %02d", letter, std::string(code).c_str(), correction,
                  static_cast<int>(std::min<std::size_t>(satellites.size(), 99)));
    std::string lines;
    std::string value = head;
    for (std::size_t i = 0; i < satellites.size(); ++i) {
        value += " " + SatelliteId(letter, satellites[i]);
        // Ten satellites fit a line; later lines start with 18 blanks under the head.
        if ((i + 1) % PerLine == 0 || i + 1 == satellites.size()) {
            lines += HeaderLine(value, label);
            value.assign(18, ' ');
        }
    }
    return lines;
}

std::string Rinex3Obs::GlonassCodPhsBisLine(float bias, const std::vector<int> &signalTypes) {
    std::string value;
    for (const int type : signalTypes) {
        char entry[32];
        // Example entry for type 0: " C1C   71.950".
        std::snprintf(entry, sizeof entry, " %-3.3s %8.3f", GetGLONASSObsCode(type, Pseudorange).c_str(),
                      static_cast<double>(bias));
        value += entry;
    }
    // An empty signal list gives a line with no entries.
    return HeaderLine(value, "GLONASS COD/PHS/BIS");
}

std::string Rinex3Obs::TimeOfObsLine(bool first) const {
    const std::string_view label = first ? "TIME OF FIRST OBS" : "TIME OF LAST OBS";
    // Before any epoch is written, the line holds zeros.
    if (FirstEpoch) return HeaderLine("     0     0     0     0     0    0.0000000", label);
    const EpochTime &t = first ? FirstObs : LastObs;
    // The epochs are GPS time whatever the systems.
    char value[80];
    // Five %6d fields and the seconds to seven decimals, then the time system.
    std::snprintf(value, sizeof value, "%6d%6d%6d%6d%6d%13.7f     GPS", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                  t.Seconds);
    return HeaderLine(value, label);
}

std::string Rinex3Obs::PhaseShiftSections() const {
    std::string lines;
    for (const int system : HeaderSystemOrder) {
        // BeiDou and QZSS get no phase-shift lines in 3.01 files, since AcceptRecord never lets
        // them in there.
        if (Version != RinexVersion302 && (system == SystemQzss || system == SystemBeiDou)) continue;
        const SystemState &s = Systems[static_cast<std::size_t>(system)];
        // A BeiDou pair is filed under its first type, which is the one the reduced list keeps.
        for (const int type : system == SystemBeiDou ? ReduceBeiDouPairs(s.SignalTypes) : s.SignalTypes) {
            const auto key = static_cast<std::size_t>(type);
            lines += PhaseShiftLines(SystemLetter(system), GetObsCode(system, type, CarrierPhase), s.PhaseShift[key],
                                     s.Satellites[key]);
        }
    }
    return lines;
}

void Rinex3Obs::WriteHeader(RinexFile &output) {
    const bool v302 = Version == RinexVersion302;
    const RinexObsHeaderItems items = Env != nullptr ? Env->GetObsItems() : RinexObsHeaderItems{};
    std::string h;

    std::string_view system;
    // One system seen names that system, two or more make a mixed file, and none leaves the type
    // blank; GPS is the last fallback.
    if (SeenSystems == 0)
        system = "";
    else if (SeenSystems >= 2)
        system = "M (MIXED)";
    else if (Systems[SystemGlonass].Seen)
        system = "R (GLONASS)";
    else if (Systems[SystemGalileo].Seen)
        system = "E (GALILEO)";
    else if (Systems[SystemSbas].Seen)
        system = "S (SBAS payload)";
    else if (v302 && Systems[SystemBeiDou].Seen)
        system = "C (BEIDOU)";
    else if (v302 && Systems[SystemQzss].Seen)
        system = "J (QZSS)";
    else
        system = "G (GPS)";
    h += VersionTypeLine(v302 ? "3.02" : "3.01", "OBSERVATION DATA", system);
    h += Rinex3ProgramLine(Env != nullptr ? Env->GetCompanyName() : std::string(),
                           Env != nullptr ? Env->GetNow() : std::time_t{0});
    h += HeaderLine(v302 ? "Rinex Version 3.02 Observation File" : "Rinex Version 3.01 Observation File", "COMMENT");
    h += CommentLines(items.Comments);

    if (MarkerSeen) {
        h += MarkerNameLine + MarkerNumberLine;
    } else {
        h += HeaderLine(items.MarkerName, "MARKER NAME");
        h += HeaderLine(items.MarkerNumber, "MARKER NUMBER");
    }
    h += ObserverAgencyLine(items);
    // A receiver log with components gives its own line, one without gives only the type name, and
    // no log falls back to the environment's items.
    if (ReceiverSeen && !ReceiverLine.empty())
        h += ReceiverLine;
    else if (ReceiverSeen)
        h += HeaderLine(PaddedColumns({{"", 20}, {ReceiverTypeName, 20}}), "REC # / TYPE / VERS");
    else
        h += ReceiverTypeLine(items);
    // A marker log supplies both antenna lines; without one, both come from the environment's
    // items.
    h += MarkerSeen ? AntennaLine : AntennaNumberTypeLine(items, items.AntennaType);
    h += Position.Line();
    h += MarkerSeen ? AntennaDeltaLine : AntennaHenLine(HeaderNumber(items.DeltaH), items);

    // Even a file with no observations gets one SYS / # / OBS TYPES line, with an empty value.
    if (SeenSystems == 0) {
        h += HeaderLine("", "SYS / # / OBS TYPES");
    } else {
        for (const int s : HeaderSystemOrder)
            if (Systems[static_cast<std::size_t>(s)].Seen) h += ObsTypesLines(s);
    }
    h += HeaderLine("DBHZ", "SIGNAL STRENGTH UNIT");
    h += Sampling.HeaderLine();
    h += TimeOfObsLine(true);
    h += TimeOfObsLine(false);
    h += PhaseShiftSections();
    h += GlonassSlotLines();
    // The bias line appears only in 3.02 files, matching the bias that AppendSignalBlock adds to
    // GLONASS phases there.
    if (v302 && Systems[SystemGlonass].Seen)
        h += GlonassCodPhsBisLine(GlonassCodePhaseBias, Systems[SystemGlonass].SignalTypes);
    h += LeapSecondsLine;  // empty until a log gave valid leap seconds
    h += EndOfHeaderLine();

    // Seeking first puts the header at the start of the output, whatever was written to it before.
    output.SeekStart();
    output.Write(h);
}

}  // namespace melvane
