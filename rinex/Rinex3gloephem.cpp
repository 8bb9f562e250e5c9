/*
 * Writes GLONASS ephemerides, decoded or raw, as RINEX 3 navigation records. Both feeders drop
 * logs whose time status is at or below MinimumTimeStatus. They read the log into an optional
 * record and pass it to WriteNew, which writes it only when Written reports it new. The UTC offset
 * is static and shared by every instance. SetLeapSeconds updates it from valid current leap
 * seconds, and raw logs are later read with it.
 */
#include "rinex/Rinex3gloephem.h"

#include "rinex/GnssTime.h"
#include "rinex/IonoUtc.h"
#include "rinex/RinexHeader.h"
#include "rinex/RinexMessageIds.h"

namespace melvane {
namespace {
// 1970-01-04, the first Sunday of calendar time: weeks of UTC start on Sundays.
constexpr std::int64_t FirstSunday = 3 * DaySeconds;
}  // namespace

double GloFrameTimeOfWeek(std::uint32_t tk, std::int64_t epoch) {
    // The double modulo keeps the result in 0..WeekSeconds-1 even for epochs before the first
    // Sunday, where % alone would give a negative value.
    const std::int64_t ofWeek = ((epoch - FirstSunday) % WeekSeconds + WeekSeconds) % WeekSeconds;
    std::int64_t frame = ofWeek / DaySeconds * DaySeconds + tk;
    // A frame more than half a day after the epoch belongs to the previous day.
    if (frame - ofWeek > DaySeconds / 2) frame -= DaySeconds;
    // Example: epoch at 23:50 and tk at 00:10 put the frame 23:40 before the epoch. That is over
    // half a day, so the frame moves to the next day, 20 minutes after the epoch.
    if (ofWeek - frame > DaySeconds / 2) frame += DaySeconds;
    return static_cast<double>(frame);
}

void Rinex3GloEphem::Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment) {
    Output.Bind(finalFile, body, environment);
    LeapSecondsLine.clear();
    // Clearing Written lets a new file hold ephemerides that an earlier file already had.
    Written.Clear();
}

void Rinex3GloEphem::SetLeapSeconds(const IOMessage &message) {
    const auto iono = ReadIonoUtc(message);
    if (!iono) return;
    if (iono->CurrentLeapSecondsValid()) Utc.SetFromLog(iono->LeapSeconds, UtcOffsetFromIonoUtc);
    TakeLeapSecondsLine(*iono, LeapSecondsLine);
}

int Rinex3GloEphem::WriteNew(const std::optional<GloNavRecord> &record) {
    if (!record || !Written.TakeNew(*record)) return 0;
    // The record head uses the slot number, the PRN less GloPrnBase, not the receiver PRN.
    const int slot = record->Prn - GloPrnBase;

    // The field holds the channel plus 7. Example: field 0 gives channel -7 and field 20 gives 13.
    const int channel = static_cast<int>(static_cast<std::int16_t>(record->FrequencyField - 7));
    // RINEX 3.01 takes channels up to +12 and later versions up to +13. A channel outside the
    // range leaves the frequency field empty.
    const int highest = Output.Env().RinexVersion == RinexVersion301 ? 12 : 13;
    const NavValue frequency =
        channel >= -7 && channel <= highest ? NavValue(static_cast<double>(channel)) : std::nullopt;
    const GloNavRecord &r = *record;
    // The clock bias in the record is TauN negated.
    Output.WriteRecord(NavRecordLines(Rinex3NavHead('R', slot, r.Epoch), Rinex3NavIndent,
                                      {-r.TauN, r.GammaN, GloFrameTimeOfWeek(r.Tk, r.Epoch),  //
                                       r.X, r.Vx, r.Ax, static_cast<double>(r.Health),        //
                                       r.Y, r.Vy, r.Ay, frequency,                            //
                                       r.Z, r.Vz, r.Az, static_cast<double>(r.Age)}));
    return 1;
}

int Rinex3GloEphem::AddEphemeris(const IOMessage &message) {
    if (message.TimeStatus <= MinimumTimeStatus) return 0;
    // Decoded logs are read without the UTC offset, while raw logs below are passed Utc.
    return WriteNew(ReadGloEphemeris(message, false));
}

int Rinex3GloEphem::AddRawEphemeris(const IOMessage &message) {
    if (message.TimeStatus <= MinimumTimeStatus) return 0;
    return WriteNew(ReadRawGloEphemeris(message, Utc, false));
}

void Rinex3GloEphem::WriteHeader() {
    Output.WriteHeader(Output.Rinex3HeaderStart("R") + LeapSecondsLine + EndOfHeaderLine());
}

}  // namespace melvane
