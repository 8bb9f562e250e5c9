/*
 * Turns decoded Galileo ephemeris logs into RINEX 3 navigation records and builds the file's
 * header. AddEphemeris checks the body size and PRN, then calls WritePart once for each part whose
 * presence word is nonzero, I/NAV first. WritePart drops a part whose IODnav matches the last one
 * written for that PRN and part, so LastIodNav, reset by Initialise, is the state shared across
 * calls. SetLeapSeconds keeps a LEAP SECONDS line. WriteHeader places that line between the header
 * start and END OF HEADER, so SetLeapSeconds must run first for the line to appear.
 */
#include "rinex/Rinex3galephem.h"

#include "rinex/GnssTime.h"
#include "rinex/IonoUtc.h"
#include "rinex/MessageBody.h"
#include "rinex/RinexHeader.h"

namespace melvane {
namespace {

// Where each part keeps its clock: Toc (u32), then af0, af1, af2.
constexpr std::size_t ClockOffset[2] = {176, 148};

// Status values 0 to 2 pass unchanged and any larger byte becomes 3, so the result fits the two
// bits it is shifted into.
unsigned HealthStatus(std::uint8_t value) { return value <= 2 ? value : 3u; }
// Any nonzero validity byte becomes one set bit; for example, 5 gives 1.
unsigned Validity(std::uint8_t value) { return value != 0 ? 1u : 0u; }

}  // namespace

void Rinex3GalEphem::Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment) {
    Output.Bind(finalFile, body, environment);
    // Clearing LastIodNav lets a new file hold every ephemeris again, including ones already
    // written to an earlier file.
    LeapSecondsLine.clear();
    LastIodNav = {};
}

void Rinex3GalEphem::SetLeapSeconds(const IOMessage &message) {
    const auto iono = ReadIonoUtc(message);
    if (iono) TakeLeapSecondsLine(*iono, LeapSecondsLine);
}

double Rinex3GalEphem::DataSources(GalNavSource source) {
    // I/NAV sets bits 0, 2 and 9 (1 + 4 + 512 = 517), and F/NAV sets bits 1 and 8 (2 + 256 = 258).
    // The result is a double so it can sit in the record's list of numbers.
    return source == GalINav ? (1u << 9) | (1u << 2) | 1u : (1u << 8) | (1u << 1);
}

double Rinex3GalEphem::SvHealth(const IOMessage &message, GalNavSource source) {
    const MessageBody body(message);
    unsigned health = 0;
    if (source == GalINav) {
        // Example: validity byte 1 with status 0 gives 1 | 0 << 1 = 1, and validity 0 with status
        // 2 gives 0 | 2 << 1 = 4.
        health |= Validity(body.U8(15)) | HealthStatus(body.U8(12)) << 1;       // E1-B
        health |= Validity(body.U8(17)) << 6 | HealthStatus(body.U8(14)) << 7;  // E5b
    } else {
        // Example: valid data with status 1 gives 1 << 3 | 1 << 4 = 24.
        health |= Validity(body.U8(16)) << 3 | HealthStatus(body.U8(13)) << 4;  // E5a
    }
    return health;
}

int Rinex3GalEphem::WritePart(const IOMessage &message, GalNavSource source) {
    const MessageBody body(message);
    const auto prn = body.U32(0);
    const auto iodNav = body.U32(20);
    // LastIodNav has MaxPrn + 1 rows, so the PRN indexes it directly. AddEphemeris has already
    // rejected PRNs outside 1..MaxPrn, so row 0 stays unused.
    auto &last = LastIodNav[prn][static_cast<std::size_t>(source)];
    // The same IODnav for this PRN and part means the record was written already. Each part keeps
    // its own entry, so a repeat of one part does not block the other.
    if (last && *last == iodNav) return 0;
    last = iodNav;

    // Galileo weeks count as GPS weeks do; toe's week is the one nearest the log's time, and
    // the clock's reference time goes with it.
    const double toe = body.U32(24);
    // ClockOffset is indexed by the enum value, so GalINav (0) reads the clock at 176 and GalFNav
    // (1) reads it at 148. The three clock terms follow at +4, +12 and +20.
    const std::size_t clock = ClockOffset[source];
    const double toc = body.U32(clock);
    const std::int64_t week = static_cast<std::int64_t>(message.Week) + WeekShift(toe, message.Milliseconds / 1000.0);
    // The week of toc is shifted relative to toe's week by WeekShift(toc, toe), not relative to
    // the log time. This ties the clock reference to the ephemeris week.
    const std::int64_t epoch = GpsCalendarSeconds(week + WeekShift(toc, toe), static_cast<std::int64_t>(toc));

    // Only I/NAV records carry the E5b group delay; F/NAV records leave that field empty.
    const NavValue bgdE5b = source == GalINav ? NavValue(body.F64(212)) : std::nullopt;
    // clang-format off
    Output.WriteRecord(NavRecordLines(
        Rinex3NavHead('E', static_cast<int>(prn), epoch), Rinex3NavIndent,
        {body.F64(clock + 4), body.F64(clock + 12), body.F64(clock + 20),                                      //
         static_cast<double>(iodNav), body.F64(92), body.F64(36), body.F64(44),                               //
         body.F64(68), body.F64(52), body.F64(76), body.F64(28),                                              //
         toe, body.F64(100), body.F64(132), body.F64(108),                                                    //
         body.F64(116), body.F64(84), body.F64(60), body.F64(140),                                            //
         body.F64(124), DataSources(source), static_cast<double>(week), std::nullopt,                         //
         GalileoSisaMetres(body.U8(18)), SvHealth(message, source), body.F64(204), bgdE5b,                    //
         UnknownTransmissionTime}));
    // clang-format on
    return 1;
}

int Rinex3GalEphem::AddEphemeris(const IOMessage &message) {
    const MessageBody body(message);
    // Bodies shorter than 220 bytes are dropped before any offset is read, so the last read, the
    // F64 at 212, ends inside the body.
    if (!body.Holds(GalEphemerisBodySize)) return 0;
    const auto prn = body.U32(0);
    if (prn < 1 || prn > MaxPrn) return 0;
    int written = 0;
    // I/NAV is tried before F/NAV, so when both parts are new the I/NAV record comes first and the
    // return value is 2.
    if (body.U32(8) != 0) written += WritePart(message, GalINav);
    if (body.U32(4) != 0) written += WritePart(message, GalFNav);
    return written;
}

void Rinex3GalEphem::WriteHeader() {
    // LeapSecondsLine may still be empty here; the header then simply has no LEAP SECONDS line.
    Output.WriteHeader(Output.Rinex3HeaderStart("E") + LeapSecondsLine + EndOfHeaderLine());
}

}  // namespace melvane
