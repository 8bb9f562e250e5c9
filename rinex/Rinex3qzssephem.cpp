/*
 * Writes the RINEX 3.02 QZSS and BeiDou navigation files. An ephemeris log that passes its checks
 * and whose key is new for its satellite is written to the body at once. The ionosphere/UTC log
 * only fills header lines, which WriteHeader later writes to the start of the final file.
 * Initialise must run first, as it binds the output and clears the kept keys. QZSS records go
 * through the GPS readers and then get their own L2 fields, while BeiDou records are read field by
 * field from the log body.
 */
#include "rinex/Rinex3qzssephem.h"

#include <cmath>

#include "rinex/GnssTime.h"
#include "rinex/IonoUtc.h"
#include "rinex/MessageBody.h"
#include "rinex/RinexHeader.h"
#include "rinex/RinexMessageIds.h"

namespace melvane {
namespace {
// Codes on L2 of QZSS are fixed, and QZSS has no P code on L2.
constexpr double QzssCodesOnL2 = 2.0;
constexpr double QzssL2PDataFlag = 1.0;
}  // namespace

void Rinex3QzssEphem::Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment) {
    Output.Bind(finalFile, body, environment);
    HeaderLines.Clear();
    Written.Clear();
}

void Rinex3QzssEphem::SetIonoUtc(const IOMessage &message) {
    HeaderLines.Set(message, "QZSA", "QZSB", "QZUT", Output.Env());
}

int Rinex3QzssEphem::WriteNew(const std::optional<GpsNavRecord> &record) {
    if (!record) return 0;
    const int index = record->Prn - PrnBase;
    // Index is PRN minus 192, so PRN 193 gives 1 (J01). Any PRN at or below 192 gives an index
    // below 1 and is dropped. A key already written for that index is also dropped, so a repeated
    // ephemeris writes nothing.
    if (index < 1 || !Written.TakeNew(static_cast<std::size_t>(index), record->Key)) return 0;
    GpsNavRecord r = *record;
    r.CodesOnL2 = QzssCodesOnL2;
    r.L2PDataFlag = QzssL2PDataFlag;
    // QZSS records carry the fit interval flag itself.
    r.FitInterval = r.FitFlag;
    Output.WriteRecord(Rinex3GpsRecord(r, 'J', index));
    return 1;
}

int Rinex3QzssEphem::AddEphemeris(const IOMessage &message) {
    // Logs whose time status is at or below the minimum are dropped before any field is read.
    if (message.TimeStatus <= MinimumTimeStatus) return 0;
    const MessageBody body(message);
    if (!body.Holds(QzssEphemerisBodySize)) return 0;
    auto record = ReadGpsEphemeris(message);
    if (record) {
        // IODE and the fit flag are taken from the QZSS body at offsets 16 and 224, and only when
        // the GPS reader returned a record.
        record->Iode = body.U32(16);
        record->FitFlag = body.U8(224);
    }
    return WriteNew(record);
}

int Rinex3QzssEphem::AddRawEphemeris(const IOMessage &message) {
    if (message.TimeStatus <= MinimumTimeStatus) return 0;
    // The raw path sets neither IODE nor FitFlag here, so WriteNew copies whatever FitFlag the raw
    // reader produced.
    return WriteNew(ReadRawGpsEphemeris(message, Output.Env().GetWeekRolloverCount()));
}

void Rinex3QzssEphem::WriteHeader() {
    // The header starts with system letter J and version 3.02, followed by the ionosphere/UTC
    // lines and END OF HEADER.
    Output.WriteHeader(Output.Rinex3HeaderStart("J", "3.02") + HeaderLines.Text() + EndOfHeaderLine());
}

void Rinex3dot2BeidEphem::Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment) {
    Output.Bind(finalFile, body, environment);
    LeapSecondsLine.clear();
    Written.Clear();
}

void Rinex3dot2BeidEphem::SetIonoUtc(const IOMessage &message) {
    const auto iono = ReadIonoUtc(message);
    // A log that does not read leaves the previous leap seconds line as it was.
    if (iono) TakeLeapSecondsLine(*iono, LeapSecondsLine);
}

int Rinex3dot2BeidEphem::AddEphemeris(const IOMessage &message) {
    const MessageBody body(message);
    if (!body.Holds(BdsEphemerisBodySize)) return 0;
    const auto prn = body.U32(0);
    // PRN 0 or any PRN above 63 is dropped before the key check, so Written is only indexed within
    // its 64 slots.
    if (prn < 1 || prn > MaxPrn) return 0;
    const std::uint32_t week = body.U32(4);
    const std::uint32_t toe = body.U32(72);
    // The key is week plus toe: the same pair seen again for a PRN is not written a second time.
    const EphemerisKey key{week, toe};
    if (!Written.TakeNew(prn, key)) return 0;

    // The epoch is toc in BeiDou time, printed as BeiDou's own date and time.
    const double toc = body.U32(40);
    // Epoch in seconds is BdsEpochCalendar, plus the week moved by WeekShift(toc, toe) times
    // WeekSeconds, plus toc.
    const std::int64_t epoch = BdsEpochCalendar +
                               (static_cast<std::int64_t>(week) + WeekShift(toc, toe)) * WeekSeconds +
                               static_cast<std::int64_t>(toc);
    // clang-format off
    Output.WriteRecord(NavRecordLines(
        Rinex3NavHead('C', static_cast<int>(prn), epoch), Rinex3NavIndent,
        {body.F64(44), body.F64(52), body.F64(60),                                               //
         static_cast<double>(body.U32(68)), body.F64(172), body.F64(100), body.F64(108),         //
         body.F64(148), body.F64(84), body.F64(156), body.F64(76),                               //
         static_cast<double>(toe), body.F64(180), body.F64(116), body.F64(188),                  //
         body.F64(132), body.F64(164), body.F64(92), body.F64(124),                              //
         body.F64(140), std::nullopt, static_cast<double>(week), std::nullopt,                   //
         body.F64(8), static_cast<double>(body.U32(16)), body.F64(20), body.F64(28),             //
         UnknownTransmissionTime, static_cast<double>(body.U32(36))}));
    // clang-format on
    return 1;
}

void Rinex3dot2BeidEphem::WriteHeader() {
    Output.WriteHeader(Output.Rinex3HeaderStart("C", "3.02") + LeapSecondsLine + EndOfHeaderLine());
}

}  // namespace melvane
