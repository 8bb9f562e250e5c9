// The RINEX 3.01 and 3.02 observation writer: each accepted range log becomes one epoch of
// the tagged temporary body (an epoch line, then one line per satellite whose signal blocks
// carry their signal type in tags), while the writer gathers what the header needs; at the
// end of the run the header goes to the start of the final file and the assembly appends
// the body in the header's order of observation types.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "msgconvert/IOMessage.h"
#include "rangelogs/RangeRecord.h"
#include "rinex/HeaderFeeds.h"
#include "rinex/RinexEnvironment.h"
#include "rinex/RinexFile.h"
#include "rinex/SamplingInterval.h"

namespace melvane {

// Satellite systems by their number in the range log's tracking status.
enum Rinex3System : int {
    SystemGps = 0,
    SystemGlonass = 1,
    SystemSbas = 2,
    SystemGalileo = 3,
    SystemBeiDou = 4,
    SystemQzss = 5,
};
constexpr int Rinex3SystemCount = 6;
constexpr int SignalTypeCount = 32;

// The order of the systems in the header's per-system records and in the assembly: G R E S J C.
inline constexpr std::array<int, Rinex3SystemCount> HeaderSystemOrder{SystemGps,  SystemGlonass, SystemGalileo,
                                                                      SystemSbas, SystemQzss,    SystemBeiDou};

// "G", "R", "S", "E", "C", "J" by system number; 0 for any other number.
char SystemLetter(int system);

// Per system, in header order, the signal types in the order the header lists their codes.
using SignalTypeLists = std::array<std::vector<int>, Rinex3SystemCount>;

// BeiDou signal types 0 and 4 share one set of codes, and so do 1 and 5: the list keeps the
// first type of each pair it holds, at its place, and every other type.
std::vector<int> ReduceBeiDouPairs(const std::vector<int> &types);

// "0,5,9," to 0, 5, 9: each piece before a comma read as atol reads it (no digits give 0); a
// last piece without its comma is read as well.
std::vector<int> ParseSignalList(std::string_view list);

// What became of a range log.
enum class EpochOutcome {
    Written,  // one epoch in the body
    Skipped,  // nothing to write: time status, no usable record, a time already written
    Refused,  // the body is shorter than its observation count promises
};

class Rinex3Obs {
public:
    // Measurement kinds of the code lookup.
    static constexpr std::string_view Pseudorange = "PSEUDORANGE";
    static constexpr std::string_view CarrierPhase = "CARRIERPHASE";
    static constexpr std::string_view Doppler = "DOPPLER";
    static constexpr std::string_view CarrierToNoise = "CARRIERTONOISE";

    // The three-character observation code of a system's signal type and a kind, or the empty
    // text when there is none. The same for RINEX 3.01 and 3.02.
    static std::string GetObsCode(int system, int signalType, std::string_view kind);
    static std::string GetGPSObsCode(int signalType, std::string_view kind);
    static std::string GetGLONASSObsCode(int signalType, std::string_view kind);
    static std::string GetSBASObsCode(int signalType, std::string_view kind);
    static std::string GetGalileoObsCode(int signalType, std::string_view kind);
    static std::string GetBeiDouObsCode(int signalType, std::string_view kind);
    static std::string GetQZSSObsCode(int signalType, std::string_view kind);

    // Signal strength digit 1 to 9 of a carrier-to-noise density in dB-Hz.
    static int SignalStrengthIndicator(float cno);

    // Starts a conversion: every field back to its first state. The environment (version,
    // dialogs, clock) must outlive the run.
    void Initialise(const RinexEnvironment &environment);

    // Header items from the logs that carry them.
    void SetLeapSeconds(const IOMessage &message);
    void SetApproxPosition(const IOMessage &message);
    void SetMarkerInfo(const IOMessage &message);
    void SetReceiverVersion(const IOMessage &message);

    // One range log: the epoch line and its satellite lines to the body.
    EpochOutcome WriteEpoch(const IOMessage &message, RinexFile &body);

    // The whole header from the start of the final file.
    void WriteHeader(RinexFile &output);

    // The signal types seen per system in header order, as the assembly orders the lines by
    // them (BeiDou pairs reduced).
    SignalTypeLists SignalLists() const;
    // The signal types of one system as text: a comma, then each type followed by a comma.
    std::string SignalTypesSeen(int system) const;

    // Header records, as text, for the header and for tests.
    std::string ObsTypesLines(int system) const;
    std::string GlonassSlotLines() const;
    std::string PhaseShiftLines(char letter, std::string_view code, float shift,
                                const std::vector<int> &satellites) const;
    static std::string GlonassCodPhsBisLine(float bias, const std::vector<int> &signalTypes);
    std::string TimeOfObsLine(bool first) const;

    // State the header reads, for tests.
    int SystemCount() const { return SeenSystems; }
    bool Seen(int system) const {
        return system >= 0 && system < Rinex3SystemCount && Systems[static_cast<std::size_t>(system)].Seen;
    }
    bool NoRangeMessage() const { return NoRangeLog; }
    // An epoch has been written in this run: without one there is no observation file.
    bool ObservationsWritten() const { return !FirstEpoch; }
    double ApproxX() const { return Position.Xyz[0]; }
    double ApproxY() const { return Position.Xyz[1]; }
    double ApproxZ() const { return Position.Xyz[2]; }

private:
    struct SystemState {
        bool Seen = false;
        std::vector<int> SignalTypes;  // in order of first appearance
        std::uint32_t SignalMask = 0;
        // Per signal key, the satellite numbers that carried it, in order of first appearance.
        std::array<std::vector<int>, SignalTypeCount> Satellites;
        std::array<std::bitset<100>, SignalTypeCount> SatelliteSeen;
        std::array<float, SignalTypeCount> PhaseShift{};
    };
    // A record that makes it into the epoch.
    struct EpochRecord {
        RangeRecord Record;
        int System = 0;
        int SatelliteNumber = 0;
        int SignalType = 0;
        std::size_t Satellite = 0;  // index into EpochSatellites
    };
    struct LockState {
        float LockTime = 0.0f;
        double Time = 0.0;
    };
    struct EpochTime {
        int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0;
        double Seconds = 0.0;
    };

    bool AcceptRecord(const RangeRecord &record, EpochRecord &accepted) const;
    int SignalKeyType(int system, int signalType);
    void NoteRecord(const EpochRecord &record);
    bool LossOfLock(const EpochRecord &record, double time);
    void AppendSignalBlock(const EpochRecord &record, double time);
    std::string PhaseShiftSections() const;

    const RinexEnvironment *Env = nullptr;
    int Version = RinexVersion302;

    std::array<SystemState, Rinex3SystemCount> Systems;
    int SeenSystems = 0;
    // BeiDou: the type of each pair {0, 4} and {1, 5} met first, -1 before.
    std::array<int, 2> BeiDouPairFirst{-1, -1};
    std::vector<std::string> GlonassSlotItems;
    std::bitset<25 * 14> GlonassSlotSeen;  // slot x 14 + channel + 7

    bool NoRangeLog = true;
    bool FirstEpoch = true;
    double LastEpochTime = 0.0;
    SamplingInterval Sampling;
    EpochTime FirstObs, LastObs;
    std::unordered_map<std::uint32_t, LockState> LockTimes;

    bool ReceiverSeen = false, MarkerSeen = false;
    ApproxPosition Position;
    std::string MarkerNameLine, MarkerNumberLine, ReceiverLine, AntennaLine, AntennaDeltaLine, LeapSecondsLine;

    // Scratch of one epoch, kept between epochs so that no epoch allocates.
    std::vector<EpochRecord> EpochRecords;
    std::vector<EpochRecord> EpochOrdered;
    std::vector<std::uint32_t> EpochSatellites;  // system << 16 | PRN
    std::vector<std::size_t> EpochFirstRecord;
    std::vector<std::uint32_t> EpochSignals;  // system << 21 | signal type << 16 | PRN
    std::string Line;
};

}  // namespace melvane
