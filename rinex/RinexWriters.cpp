#include "rinex/RinexWriters.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "msgconvert/IOMessage.h"
#include "rinex/MessageBody.h"
#include "rinex/Rinex3ephem.h"
#include "rinex/Rinex3galephem.h"
#include "rinex/Rinex3gloephem.h"
#include "rinex/Rinex3hsbas.h"
#include "rinex/Rinex3obs.h"
#include "rinex/Rinex3qzssephem.h"
#include "rinex/RinexMessageIds.h"
#include "rinex/Rinexbroadsbas.h"
#include "rinex/Rinexephem.h"
#include "rinex/Rinexgloephem.h"
#include "rinex/Rinexobs.h"

namespace melvane {

void RinexFeed::Add(const RinexFeed &other) {
    Records += other.Records;
    Outputs |= other.Outputs;
    Refused = Refused || other.Refused;
    RestartRun = RestartRun || other.RestartRun;
}

// The writers, one of each kind, and what the run's steps need beside them.
struct RinexWriterSet {
    explicit RinexWriterSet(RinexOutputFiles &files) : Files(files) {}

    RinexOutput &FilesOf(RinexOutputKind kind) { return Files[static_cast<std::size_t>(kind)]; }
    bool Runs(RinexOutputKind kind) const { return ((RunningOutputs >> static_cast<unsigned>(kind)) & 1u) != 0; }

    RinexEphem Gps2;
    RinexGloEphem Glo2;
    RinexObs Obs2;
    Rinex3Ephem Gps3;
    Rinex3GloEphem Glo3;
    Rinex3Obs Obs3;
    Rinex3GalEphem Gal3;
    Rinex3dot2BeidEphem Bds3;
    Rinex3HSBAS Sbas3;
    Rinex3QzssEphem Qzss3;
    RinexBSBASBroad Broadcast;

    RinexOutputFiles &Files;
    // The run's, which the writers read as they go.
    const RinexEnvironment *Environment = nullptr;
    // The run's version (its column in the tables below), and one bit per output whose writer
    // runs in it.
    int Version = RinexVersion302;
    std::uint32_t RunningOutputs = 0;
    bool Restarted = false;
    // Range logs the RINEX 2.10 observation writer has been given in this run.
    long long Rinex2RangeLogs = 0;
    // The RINEX 2.10 GLONASS writer's UTC offset at the start of the run.
    GloUtcOffset RunStartUtcOffset;
};

namespace {

using Set = RinexWriterSet;
constexpr std::size_t VersionCount = 3;  // 2.10, 3.01, 3.02: the columns of the tables

bool IsVersion(int version) { return version >= 0 && static_cast<std::size_t>(version) < VersionCount; }

std::uint32_t Bit(RinexOutputKind kind) { return 1u << static_cast<unsigned>(kind); }

// ------------------------------------------------------------------ the writers of each version

template <auto Writer>
void StartWriter(Set &set, RinexOutput &files, const RinexEnvironment &environment) {
    (set.*Writer).Initialise(files.Final, files.Body, environment);
}

template <auto Writer>
void WriteHeaderOf(Set &set, RinexOutput &) {
    (set.*Writer).WriteHeader();
}

using K = RinexOutputKind;
using Versions = std::array<bool, VersionCount>;
constexpr Versions In210{true, false, false}, In3{false, true, true}, In302{false, false, true};
constexpr Versions InAll{true, true, true};

// One writer: the output it fills, the versions it runs in (an output written on request runs
// only when chosen), and its part in each step of a run. Initialisation and the headers go in
// the table's order.
struct WriterRow {
    RinexOutputKind Output;
    Versions InVersion;
    void (*Start)(Set &, RinexOutput &, const RinexEnvironment &);
    void (*WriteHeader)(Set &, RinexOutput &);
    // The RINEX 2.10 second pass; a writer without this step starts again.
    void (*Restart)(Set &) = nullptr;
    // After the source has ended, the records a writer held back.
    int (*Finish)(Set &) = nullptr;
    // The header lines that depend on the whole run.
    void (*PrepareHeader)(Set &) = nullptr;
    // An observation writer: whether it wrote an epoch.
    bool (*Wrote)(const Set &) = nullptr;
};

constexpr auto WriterTable = std::to_array<WriterRow>({
    {.Output = K::GpsNav,
     .InVersion = In210,
     .Start = StartWriter<&Set::Gps2>,
     .WriteHeader = WriteHeaderOf<&Set::Gps2>,
     .Finish = [](Set &set) { return set.Gps2.Finish(); }},
    {K::GloNav, In210, StartWriter<&Set::Glo2>, WriteHeaderOf<&Set::Glo2>},
    {.Output = K::Observation,
     .InVersion = In210,
     .Start = [](Set &set, RinexOutput &files,
                 const RinexEnvironment &environment) { set.Obs2.Initialise(environment, files.Final, files.Body); },
     .WriteHeader = WriteHeaderOf<&Set::Obs2>,
     .Restart = [](Set &set) { set.Obs2.Restart(); },
     .PrepareHeader = [](Set &set) { set.Obs2.PrepareHeader(); },
     .Wrote = [](const Set &set) { return set.Obs2.ObservationsWritten(); }},
    {K::GpsNav, In3, StartWriter<&Set::Gps3>, WriteHeaderOf<&Set::Gps3>},
    {K::GloNav, In3, StartWriter<&Set::Glo3>, WriteHeaderOf<&Set::Glo3>},
    // Handed its body with each epoch; its final file only for the header.
    {.Output = K::Observation,
     .InVersion = In3,
     .Start = [](Set &set, RinexOutput &, const RinexEnvironment &environment) { set.Obs3.Initialise(environment); },
     .WriteHeader = [](Set &set, RinexOutput &files) { set.Obs3.WriteHeader(files.Final); },
     .Wrote = [](const Set &set) { return set.Obs3.ObservationsWritten(); }},
    {K::GalNav, In3, StartWriter<&Set::Gal3>, WriteHeaderOf<&Set::Gal3>},
    {K::BeidNav, In302, StartWriter<&Set::Bds3>, WriteHeaderOf<&Set::Bds3>},
    {K::SbasNav, In302, StartWriter<&Set::Sbas3>, WriteHeaderOf<&Set::Sbas3>},
    {K::QzssNav, In302, StartWriter<&Set::Qzss3>, WriteHeaderOf<&Set::Qzss3>},
    {K::SbasBroadcast, InAll, StartWriter<&Set::Broadcast>, WriteHeaderOf<&Set::Broadcast>},
});

// The outputs' version columns (rinex/RinexOutputs.h) say which files a run opens and names;
// the rows above, which writers fill them. Each output is in a version exactly when one writer
// of it runs there: a writer row left out (or an output added without one) would leave an
// opened file with nothing in it, named as made. The build stops here instead.
constexpr bool EachOutputHasOneWriterInEachOfItsVersions() {
    for (const RinexOutputInfo &output : RinexOutputTable) {
        for (std::size_t version = 0; version < VersionCount; ++version) {
            int writers = 0;
            for (const WriterRow &writer : WriterTable)
                if (writer.Output == output.Kind && writer.InVersion[version]) ++writers;
            if (writers != (output.InVersion(static_cast<int>(version)) ? 1 : 0)) return false;
        }
    }
    return true;
}
static_assert(EachOutputHasOneWriterInEachOfItsVersions(),
              "RinexOutputTable's versions and WriterTable's rows disagree: one writer per output and version");

// ------------------------------------------------------------------ which message feeds what

using Feeder = RinexFeed (*)(Set &, const IOMessage &);

// One operation of one writer; an operation that writes records says how many.
template <auto Writer, auto Operation>
RinexFeed Call(Set &set, const IOMessage &message) {
    if constexpr (std::is_void_v<decltype(((set.*Writer).*Operation)(message))>) {
        ((set.*Writer).*Operation)(message);
        return {};
    } else {
        return {.Records = ((set.*Writer).*Operation)(message)};
    }
}

RinexFeed WriteRinex2Epoch(Set &set, const IOMessage &message) {
    const bool hadL2 = set.Obs2.HasL2();
    RinexFeed fed{.Records = set.Obs2.WriteEpoch(message)};
    // L2 in the first range log of the run: nothing was written with four types, so there is
    // nothing to do again.
    const bool earlierRangeLogs = set.Rinex2RangeLogs++ > 0;
    if (!hadL2 && set.Obs2.HasL2() && earlierRangeLogs && !set.Restarted) {
        set.Restarted = true;
        fed.RestartRun = true;
    }
    return fed;
}

RinexFeed WriteRinex3Epoch(Set &set, const IOMessage &message) {
    switch (set.Obs3.WriteEpoch(message, set.FilesOf(RinexOutputKind::Observation).Body)) {
    case EpochOutcome::Written: return {.Records = 1};
    case EpochOutcome::Skipped: break;
    case EpochOutcome::Refused: return {.Refused = true};
    }
    return {};
}

// A message feeds every row of its id whose column of the run's version names an operation, in
// the table's order, when the row's output runs. Rows that write count what they wrote, and
// the run checks the body they wrote to.
struct Route {
    std::uint16_t Id;
    RinexOutputKind Output;
    bool Writes;
    std::array<Feeder, VersionCount> InVersion;  // 2.10, 3.01, 3.02; null: the version ignores it
};

constexpr bool Writes = true, Keeps = false;

// By id, for the lookup.
// clang-format off
constexpr auto RouteTable = std::to_array<Route>({
    {GpsEphemerisMessage, K::GpsNav, Writes,
     {Call<&Set::Gps2, &RinexEphem::AddEphemeris>, Call<&Set::Gps3, &Rinex3Ephem::AddEphemeris>,
      Call<&Set::Gps3, &Rinex3Ephem::AddEphemeris>}},
    {IonoUtcMessage, K::GpsNav, Keeps,
     {Call<&Set::Gps2, &RinexEphem::SetIonoUtc>, Call<&Set::Gps3, &Rinex3Ephem::SetIonoUtc>,
      Call<&Set::Gps3, &Rinex3Ephem::SetIonoUtc>}},
    {IonoUtcMessage, K::Observation, Keeps,
     {Call<&Set::Obs2, &RinexObs::SetLeapSeconds>, Call<&Set::Obs3, &Rinex3Obs::SetLeapSeconds>,
      Call<&Set::Obs3, &Rinex3Obs::SetLeapSeconds>}},
    {IonoUtcMessage, K::GalNav, Keeps,
     {nullptr, Call<&Set::Gal3, &Rinex3GalEphem::SetLeapSeconds>, Call<&Set::Gal3, &Rinex3GalEphem::SetLeapSeconds>}},
    // The GLONASS writers turn GPS time into UTC by the log's leap seconds.
    {IonoUtcMessage, K::GloNav, Keeps,
     {Call<&Set::Glo2, &RinexGloEphem::SetLeapSeconds>, Call<&Set::Glo3, &Rinex3GloEphem::SetLeapSeconds>,
      Call<&Set::Glo3, &Rinex3GloEphem::SetLeapSeconds>}},
    {IonoUtcMessage, K::BeidNav, Keeps, {nullptr, nullptr, Call<&Set::Bds3, &Rinex3dot2BeidEphem::SetIonoUtc>}},
    {ReceiverVersionMessage, K::Observation, Keeps,
     {Call<&Set::Obs2, &RinexObs::SetReceiverVersion>, Call<&Set::Obs3, &Rinex3Obs::SetReceiverVersion>,
      Call<&Set::Obs3, &Rinex3Obs::SetReceiverVersion>}},
    {ReceiverVersionMessage, K::SbasBroadcast, Keeps,
     {Call<&Set::Broadcast, &RinexBSBASBroad::SetReceiverVersion>,
      Call<&Set::Broadcast, &RinexBSBASBroad::SetReceiverVersion>,
      Call<&Set::Broadcast, &RinexBSBASBroad::SetReceiverVersion>}},
    {RawGpsEphemerisMessage, K::GpsNav, Writes,
     {Call<&Set::Gps2, &RinexEphem::AddRawEphemeris>, Call<&Set::Gps3, &Rinex3Ephem::AddRawEphemeris>,
      Call<&Set::Gps3, &Rinex3Ephem::AddRawEphemeris>}},
    {BestPositionMessage, K::Observation, Keeps,
     {Call<&Set::Obs2, &RinexObs::SetApproxPosition>, Call<&Set::Obs3, &Rinex3Obs::SetApproxPosition>,
      Call<&Set::Obs3, &Rinex3Obs::SetApproxPosition>}},
    {RangeMessage, K::Observation, Writes, {WriteRinex2Epoch, WriteRinex3Epoch, WriteRinex3Epoch}},
    {PseudorangePositionMessage, K::Observation, Keeps,
     {Call<&Set::Obs2, &RinexObs::SetApproxPosition>, Call<&Set::Obs3, &Rinex3Obs::SetApproxPosition>,
      Call<&Set::Obs3, &Rinex3Obs::SetApproxPosition>}},
    {RtkPositionMessage, K::Observation, Keeps,
     {Call<&Set::Obs2, &RinexObs::SetApproxPosition>, Call<&Set::Obs3, &Rinex3Obs::SetApproxPosition>,
      Call<&Set::Obs3, &Rinex3Obs::SetApproxPosition>}},
    {MarkerInfoMessage, K::Observation, Keeps,
     {Call<&Set::Obs2, &RinexObs::SetMarkerInfo>, Call<&Set::Obs3, &Rinex3Obs::SetMarkerInfo>,
      Call<&Set::Obs3, &Rinex3Obs::SetMarkerInfo>}},
    {MarkPositionMessage, K::Observation, Keeps,
     {Call<&Set::Obs2, &RinexObs::SetApproxPosition>, Call<&Set::Obs3, &Rinex3Obs::SetApproxPosition>,
      Call<&Set::Obs3, &Rinex3Obs::SetApproxPosition>}},
    {RawWaasFrameMessage, K::SbasBroadcast, Writes,
     {Call<&Set::Broadcast, &RinexBSBASBroad::AddFrame>, Call<&Set::Broadcast, &RinexBSBASBroad::AddFrame>,
      Call<&Set::Broadcast, &RinexBSBASBroad::AddFrame>}},
    {GloClockMessage, K::GloNav, Keeps,
     {Call<&Set::Glo2, &RinexGloEphem::SetTimeCorrection>, Call<&Set::Glo3, &Rinex3GloEphem::SetTimeCorrection>,
      Call<&Set::Glo3, &Rinex3GloEphem::SetTimeCorrection>}},
    {GloEphemerisMessage, K::GloNav, Writes,
     {Call<&Set::Glo2, &RinexGloEphem::AddEphemeris>, Call<&Set::Glo3, &Rinex3GloEphem::AddEphemeris>,
      Call<&Set::Glo3, &Rinex3GloEphem::AddEphemeris>}},
    {RawGloEphemerisMessage, K::GloNav, Writes,
     {Call<&Set::Glo2, &RinexGloEphem::AddRawEphemeris>, Call<&Set::Glo3, &Rinex3GloEphem::AddRawEphemeris>,
      Call<&Set::Glo3, &Rinex3GloEphem::AddRawEphemeris>}},
    {RawSbasFrameMessage, K::SbasBroadcast, Writes,
     {Call<&Set::Broadcast, &RinexBSBASBroad::AddFrame>, Call<&Set::Broadcast, &RinexBSBASBroad::AddFrame>,
      Call<&Set::Broadcast, &RinexBSBASBroad::AddFrame>}},
    {SbasUtcMessage, K::SbasNav, Keeps, {nullptr, nullptr, Call<&Set::Sbas3, &Rinex3HSBAS::SetTimeCorrection>}},
    {SbasEphemerisMessage, K::SbasNav, Writes, {nullptr, nullptr, Call<&Set::Sbas3, &Rinex3HSBAS::AddEphemeris>}},
    {GalEphemerisMessage, K::GalNav, Writes,
     {nullptr, Call<&Set::Gal3, &Rinex3GalEphem::AddEphemeris>, Call<&Set::Gal3, &Rinex3GalEphem::AddEphemeris>}},
    {RawQzssEphemerisMessage, K::QzssNav, Writes,
     {nullptr, nullptr, Call<&Set::Qzss3, &Rinex3QzssEphem::AddRawEphemeris>}},
    {QzssEphemerisMessage, K::QzssNav, Writes, {nullptr, nullptr, Call<&Set::Qzss3, &Rinex3QzssEphem::AddEphemeris>}},
    {QzssIonoUtcMessage, K::QzssNav, Keeps, {nullptr, nullptr, Call<&Set::Qzss3, &Rinex3QzssEphem::SetIonoUtc>}},
    {BdsEphemerisMessage, K::BeidNav, Writes,
     {nullptr, nullptr, Call<&Set::Bds3, &Rinex3dot2BeidEphem::AddEphemeris>}},
});
// clang-format on

static_assert(std::is_sorted(RouteTable.begin(), RouteTable.end(),
                             [](const Route &a, const Route &b) { return a.Id < b.Id; }),
              "the rows of an id follow each other");

// Every message of a RINEX run is looked up: by its id, at once. The first row of each id
// below RoutedIds; RouteTable.size() where there is none.
constexpr std::size_t RoutedIds = 2048;
static_assert(RouteTable.back().Id < RoutedIds);
static_assert(RouteTable.size() < 256);
constexpr auto FirstRoute = [] {
    std::array<std::uint8_t, RoutedIds> first{};
    first.fill(static_cast<std::uint8_t>(RouteTable.size()));
    for (std::size_t row = RouteTable.size(); row-- > 0;) first[RouteTable[row].Id] = static_cast<std::uint8_t>(row);
    return first;
}();

// One bit per output whose writer runs in the version; none for a version without a column.
std::uint32_t RunningOutputs(int version, bool sbasBroadcast) {
    std::uint32_t running = 0;
    if (!IsVersion(version)) return running;
    for (const WriterRow &writer : WriterTable)
        if (writer.InVersion[static_cast<std::size_t>(version)] &&
            (!RinexOutputOf(writer.Output).OnRequest || sbasBroadcast))
            running |= Bit(writer.Output);
    return running;
}

// Runs step on every writer of the run, in the table's order.
template <class Step>
void ForEachRunning(Set &set, Step step) {
    if (!IsVersion(set.Version)) return;
    for (const WriterRow &writer : WriterTable)
        if (writer.InVersion[static_cast<std::size_t>(set.Version)] && set.Runs(writer.Output)) step(writer);
}

}  // namespace

RinexWriters::RinexWriters(RinexOutputFiles &files) : Files(files) {}

RinexWriters::~RinexWriters() = default;

RinexWriterSet &RinexWriters::Made() const {
    if (!Writers) {
        Writers = std::make_unique<RinexWriterSet>(Files);
        // Until a run initialises them, messages go to the writers of the default version.
        Writers->RunningOutputs = RunningOutputs(Writers->Version, false);
    }
    return *Writers;
}

void RinexWriters::Initialise(const RinexEnvironment &environment, bool sbasBroadcast) {
    Set &set = Made();
    set.Environment = &environment;
    set.Version = environment.RinexVersion;
    set.RunningOutputs = RunningOutputs(set.Version, sbasBroadcast);
    ForEachRunning(set, [&set, &environment](const WriterRow &writer) {
        writer.Start(set, set.FilesOf(writer.Output), environment);
    });
    set.Restarted = false;
    set.Rinex2RangeLogs = 0;
    set.RunStartUtcOffset = RinexGloEphem::SavedUtcOffset();
}

RinexFeed RinexWriters::Feed(const IOMessage &message) {
    Set &set = Made();
    RinexFeed fed;
    if (!IsVersion(set.Version)) return fed;
    const std::uint16_t id = MessageId(message);
    if (id >= RoutedIds) return fed;
    for (std::size_t row = FirstRoute[id]; row < RouteTable.size() && RouteTable[row].Id == id; ++row) {
        const Route &route = RouteTable[row];
        const Feeder feeder = route.InVersion[static_cast<std::size_t>(set.Version)];
        if (feeder == nullptr || !set.Runs(route.Output)) continue;
        RinexFeed one = feeder(set, message);
        if (route.Writes) one.Outputs = Bit(route.Output);
        fed.Add(one);
    }
    return fed;
}

void RinexWriters::Restart() {
    Set &set = Made();
    if (set.Environment == nullptr) return;  // nothing has started
    ForEachRunning(set, [&set](const WriterRow &writer) {
        if (writer.Restart != nullptr)
            writer.Restart(set);
        else
            writer.Start(set, set.FilesOf(writer.Output), *set.Environment);
    });
    RinexGloEphem::RestoreUtcOffset(set.RunStartUtcOffset);
}

bool RinexWriters::Restarted() const { return Writers != nullptr && Writers->Restarted; }

RinexFeed RinexWriters::Finish() {
    Set &set = Made();
    RinexFeed fed;
    ForEachRunning(set, [&set, &fed](const WriterRow &writer) {
        if (writer.Finish != nullptr) fed.Add({.Records = writer.Finish(set), .Outputs = Bit(writer.Output)});
    });
    return fed;
}

void RinexWriters::PrepareHeaders() {
    Set &set = Made();
    ForEachRunning(set, [&set](const WriterRow &writer) {
        if (writer.PrepareHeader != nullptr) writer.PrepareHeader(set);
    });
}

std::uint32_t RinexWriters::WriteHeaders() {
    Set &set = Made();
    std::uint32_t headed = 0;
    ForEachRunning(set, [&set, &headed](const WriterRow &writer) {
        // A writer whose file the run did not open has no header to write.
        RinexOutput &files = set.FilesOf(writer.Output);
        if (!files.Final.IsOpen()) return;
        writer.WriteHeader(set, files);
        headed |= Bit(writer.Output);
    });
    std::uint32_t unfilled = 0;
    for (const RinexOutputInfo &output : RinexOutputTable)
        if (set.FilesOf(output.Kind).Final.IsOpen() && (headed & Bit(output.Kind)) == 0) unfilled |= Bit(output.Kind);
    return unfilled;
}

bool RinexWriters::ObservationsWritten() const {
    Set &set = Made();
    bool wrote = false;
    ForEachRunning(set, [&set, &wrote](const WriterRow &writer) {
        if (writer.Wrote != nullptr) wrote = wrote || writer.Wrote(set);
    });
    return wrote;
}

bool RinexWriters::BroadcastHeaderWritten() const { return Made().Broadcast.HeaderWritten(); }

const Rinex3Obs &RinexWriters::Rinex3Observation() const { return Made().Obs3; }

}  // namespace melvane
