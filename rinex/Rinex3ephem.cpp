/*
 * Drives the RINEX 3 GPS navigation output. Initialise binds the files and clears the header lines
 * and the written keys. The two feeders write each new ephemeris straight to the body, and the
 * ionosphere/UTC log fills the optional header lines. WriteHeader puts together the lines held
 * when it is called and writes them at the start of the final file.
 */
#include "rinex/Rinex3ephem.h"

#include "rinex/IonoUtc.h"
#include "rinex/RinexHeader.h"
#include "rinex/RinexMessageIds.h"

namespace melvane {
void IonoUtcHeaderLines::Set(const IOMessage &message, const char *alpha, const char *beta, const char *timeCorrection,
                             const RinexEnvironment &environment) {
    const auto iono = ReadIonoUtc(message);
    // A message too short for the log body leaves all four lines unchanged.
    if (!iono) return;
    if (iono->IonosphereValid()) {
        Alpha = IonosphericCorrLine(alpha, iono->Alpha);
        Beta = IonosphericCorrLine(beta, iono->Beta);
    }
    if (iono->UtcValid())
        TimeCorrection =
            TimeSystemCorrLine(timeCorrection, iono->A0, iono->A1, iono->UtcTime, environment.Adjust(iono->UtcWeek));
    TakeLeapSecondsLine(*iono, LeapSeconds);
}

void Rinex3Ephem::Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment) {
    Output.Bind(finalFile, body, environment);
    HeaderLines.Clear();
    Written.Clear();
}

void Rinex3Ephem::SetIonoUtc(const IOMessage &message) {
    HeaderLines.Set(message, "GPSA", "GPSB", "GPUT", Output.Env());
}

int Rinex3Ephem::WriteNew(const std::optional<GpsNavRecord> &record) {
    // PRN 0 and negatives fail here, and PRN 33 or above fails in TakeNew, whose range is 0 to 32.
    // A key equal to the satellite's last written key also returns 0.
    if (!record || record->Prn < 1 || !Written.TakeNew(static_cast<std::size_t>(record->Prn), record->Key)) return 0;
    Output.WriteRecord(Rinex3GpsRecord(*record, 'G', record->Prn));
    return 1;
}

int Rinex3Ephem::AddEphemeris(const IOMessage &message) {
    // Messages whose time status is at or below the minimum give no record at all.
    if (message.TimeStatus <= MinimumTimeStatus) return 0;
    return WriteNew(ReadGpsEphemeris(message));
}

int Rinex3Ephem::AddRawEphemeris(const IOMessage &message) {
    if (message.TimeStatus <= MinimumTimeStatus) return 0;
    return WriteNew(ReadRawGpsEphemeris(message, Output.Env().GetWeekRolloverCount()));
}

void Rinex3Ephem::WriteHeader() {
    Output.WriteHeader(Output.Rinex3HeaderStart("G") + HeaderLines.Text() + EndOfHeaderLine());
}

}  // namespace melvane
