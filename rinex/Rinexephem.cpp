/*
 * Turns GPS ephemerides into RINEX navigation records and writes the RINEX 2 GPS navigation file.
 * They come either from a decoded ephemeris log or from raw subframes 1-3 decoded bit by bit.
 * RinexEphem writes raw ephemerides at once. It holds the latest decoded one per PRN and writes it
 * only when it is displaced, when a log group is followed by a differing log, or at Finish. Per
 * PRN, the keys in LastWritten and RawWritten only let a record through whose key is newer than
 * the last one written. SetIonoUtc replaces the header's "unknown" comments, and WriteHeader
 * assembles them.
 */
#include "rinex/Rinexephem.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/memfunc/Memfunc.h"
#include "rinex/GnssTime.h"
#include "rinex/IonoUtc.h"
#include "rinex/MessageBody.h"
#include "rinex/RinexHeader.h"
#include "rinex/RinexMessageIds.h"
#include "rinex/RinexNumber.h"

namespace melvane {
namespace {

constexpr double Pi = 3.141592653589793;

// ldexp multiplies by an exact power of two: Scaled(450, 4) is 7200.
double Scaled(std::int64_t value, int power) { return std::ldexp(static_cast<double>(value), power); }

// Bit fields of a subframe without parity, numbered from 0 at the first bit of word 1.
struct SubframeBits {
    const std::uint8_t *Bytes;
    std::uint32_t U(std::uint32_t first, int width) const { return GetBitsUnsigned(Bytes, first, width); }
    std::int32_t S(std::uint32_t first, int width) const { return GetBitsSigned(Bytes, first, width); }
    // Subframe id of the handover word.
    unsigned Id() const { return U(43, 3); }
};

}  // namespace

std::optional<GpsNavRecord> ReadGpsEphemeris(const IOMessage &message) {
    const MessageBody body(message);
    if (!body.Holds(GpsEphemerisBodySize)) return std::nullopt;
    GpsNavRecord r;
    r.Prn = static_cast<int>(body.U32(0));
    r.Toe = body.F64(32);
    const double toc = body.F64(164);
    const double sent = body.F64(4);
    // Any toe outside [0, 604800) or non-finite value rejects the whole log.
    if (!std::isfinite(r.Toe) || !std::isfinite(toc) || r.Toe < 0.0 || r.Toe >= WeekSeconds) return std::nullopt;

    // The log carries two weeks (toe's and subframe 1's); toe's is the one that puts toe
    // nearest the log's own time. They differ only across a week's end.
    std::int64_t week = body.U32(24);
    const std::int64_t other = body.U32(28);
    if (other != week && message.Week != 0) {
        const double logTime = static_cast<double>(message.Week) * WeekSeconds + message.Milliseconds / 1000.0;
        const auto distance = [&](std::int64_t w) {
            return std::fabs(static_cast<double>(w) * WeekSeconds + r.Toe - logTime);
        };
        if (distance(other) < distance(week)) week = other;
    }
    r.Week = static_cast<double>(week);
    // The key orders records per PRN: week first, then toe truncated to whole seconds.
    r.Key = {static_cast<std::uint32_t>(week), static_cast<std::uint32_t>(r.Toe)};
    r.Epoch = GpsCalendarSeconds(week + WeekShift(toc, r.Toe), static_cast<std::int64_t>(std::trunc(toc)));
    r.TransmissionTime = sent + static_cast<double>(WeekShift(sent, r.Toe) * WeekSeconds);

    r.Af0 = body.F64(180);
    r.Af1 = body.F64(188);
    r.Af2 = body.F64(196);
    r.Iode = body.U32(20);
    r.Crs = body.F64(104);
    r.DeltaN = body.F64(48);
    r.M0 = body.F64(56);
    r.Cuc = body.F64(80);
    r.Eccentricity = body.F64(64);
    r.Cus = body.F64(88);
    // The body holds the semi-major axis, and the record wants its square root.
    r.SqrtA = std::sqrt(body.F64(40));
    r.Cic = body.F64(112);
    r.Omega0 = body.F64(144);
    r.Cis = body.F64(120);
    r.I0 = body.F64(128);
    r.Crc = body.F64(96);
    r.Omega = body.F64(72);
    r.OmegaDot = body.F64(152);
    r.Idot = body.F64(136);
    // These three are set to fixed values, not read from the body.
    r.CodesOnL2 = 1.0;
    r.L2PDataFlag = 0.0;
    // The body's value at byte 216 is taken as a square.
    r.SvAccuracy = std::sqrt(body.F64(216));
    r.SvHealth = body.U32(12);
    r.Tgd = body.F64(172);
    r.Iodc = body.U32(160);
    r.FitInterval = 0.0;
    return r;
}

std::optional<GpsBroadcastEphemeris> DecodeGpsSubframes(const std::uint8_t *subframe1, const std::uint8_t *subframe2,
                                                        const std::uint8_t *subframe3) {
    const SubframeBits s1{subframe1}, s2{subframe2}, s3{subframe3};
    // Subframes given out of order, or with a wrong id, yield nothing.
    if (s1.Id() != 1 || s2.Id() != 2 || s3.Id() != 3) return std::nullopt;
    GpsBroadcastEphemeris e;
    // The handover word's 17-bit count is in 6-second steps.
    e.TransmissionTime = s1.U(24, 17) * 6.0;
    e.Week10 = s1.U(48, 10);
    e.CodesOnL2 = s1.U(58, 2);
    e.UraIndex = s1.U(60, 4);
    e.Health = s1.U(64, 6);
    // IODC joins two high bits from word 3 with eight low bits from word 8.
    e.Iodc = (s1.U(70, 2) << 8) | s1.U(168, 8);
    e.L2PDataFlag = s1.U(72, 1);
    e.Tgd = Scaled(s1.S(160, 8), -31);
    e.Toc = s1.U(176, 16) * 16.0;
    e.Af2 = Scaled(s1.S(192, 8), -55);
    e.Af1 = Scaled(s1.S(200, 16), -43);
    e.Af0 = Scaled(s1.S(216, 22), -31);

    e.Iode = s2.U(48, 8);
    e.Crs = Scaled(s2.S(56, 16), -5);
    // Angles arrive in semicircles, and multiplying by Pi gives radians.
    e.DeltaN = Scaled(s2.S(72, 16), -43) * Pi;
    e.M0 = Scaled(s2.S(88, 32), -31) * Pi;
    e.Cuc = Scaled(s2.S(120, 16), -29);
    e.Eccentricity = Scaled(s2.U(136, 32), -33);
    e.Cus = Scaled(s2.S(168, 16), -29);
    e.SqrtA = Scaled(s2.U(184, 32), -19);
    // Toe and toc are sent in 16-second units: 450 gives 7200 s.
    e.Toe = s2.U(216, 16) * 16.0;
    e.FitFlag = s2.U(232, 1);

    e.Cic = Scaled(s3.S(48, 16), -29);
    e.Omega0 = Scaled(s3.S(64, 32), -31) * Pi;
    e.Cis = Scaled(s3.S(96, 16), -29);
    e.I0 = Scaled(s3.S(112, 32), -31) * Pi;
    e.Crc = Scaled(s3.S(144, 16), -5);
    e.Omega = Scaled(s3.S(160, 32), -31) * Pi;
    e.OmegaDot = Scaled(s3.S(192, 24), -43) * Pi;
    e.Idot = Scaled(s3.S(224, 14), -43) * Pi;
    return e;
}

std::optional<GpsNavRecord> ReadRawGpsEphemeris(const IOMessage &message, int weekRolloverCount) {
    const MessageBody body(message);
    if (!body.Holds(RawEphemerisBodySize)) return std::nullopt;
    const std::uint8_t *data = body.Data();
    const auto e = DecodeGpsSubframes(data + 12, data + 12 + SubframeBytes, data + 12 + 2 * SubframeBytes);
    if (!e) return std::nullopt;

    // Each rollover adds 1024 weeks, both to the key week read from the body and to the resolved
    // send week.
    const std::int64_t eras = 1024 * static_cast<std::int64_t>(weekRolloverCount);
    GpsNavRecord r;
    r.Prn = static_cast<int>(body.U32(0));
    r.Key = {static_cast<std::uint32_t>(body.U32(4) + eras), body.U32(8)};

    // Subframe 1's week is the week it was sent in; toe, and toc after it, may lie in the next.
    const std::int64_t sentWeek = ResolveBroadcastWeek(e->Week10, message.Week) + eras;
    const std::int64_t toeWeek = sentWeek + WeekShift(e->Toe, e->TransmissionTime);
    r.Week = static_cast<double>(toeWeek);
    r.Epoch = GpsCalendarSeconds(toeWeek + WeekShift(e->Toc, e->Toe), static_cast<std::int64_t>(e->Toc));
    // Transmission time is counted from toe's week. If toe falls one week after the send week, a
    // send time of 604794 becomes -6.
    r.TransmissionTime = e->TransmissionTime + static_cast<double>((sentWeek - toeWeek) * WeekSeconds);

    r.Af0 = e->Af0;
    r.Af1 = e->Af1;
    r.Af2 = e->Af2;
    r.Iode = e->Iode;
    r.Crs = e->Crs;
    r.DeltaN = e->DeltaN;
    r.M0 = e->M0;
    r.Cuc = e->Cuc;
    r.Eccentricity = e->Eccentricity;
    r.Cus = e->Cus;
    r.SqrtA = e->SqrtA;
    r.Toe = e->Toe;
    r.Cic = e->Cic;
    r.Omega0 = e->Omega0;
    r.Cis = e->Cis;
    r.I0 = e->I0;
    r.Crc = e->Crc;
    r.Omega = e->Omega;
    r.OmegaDot = e->OmegaDot;
    r.Idot = e->Idot;
    r.CodesOnL2 = e->CodesOnL2;
    r.L2PDataFlag = e->L2PDataFlag;
    r.SvAccuracy = GpsUraMetres(e->UraIndex);
    r.SvHealth = e->Health;
    r.Tgd = e->Tgd;
    r.Iodc = e->Iodc;
    r.FitFlag = e->FitFlag;
    r.FitInterval = GpsFitIntervalHours(e->FitFlag, e->Iodc);
    return r;
}

namespace {

// The 29 values go in broadcast-orbit order: three clock terms on the epoch line, six lines of
// four, then two.
std::string GpsRecordLines(std::string_view head, std::size_t indent, const GpsNavRecord &r) {
    // clang-format off
    return NavRecordLines(head, indent,
                          {r.Af0, r.Af1, r.Af2,                              //
                           r.Iode, r.Crs, r.DeltaN, r.M0,                    //
                           r.Cuc, r.Eccentricity, r.Cus, r.SqrtA,            //
                           r.Toe, r.Cic, r.Omega0, r.Cis,                    //
                           r.I0, r.Crc, r.Omega, r.OmegaDot,                 //
                           r.Idot, r.CodesOnL2, r.Week, r.L2PDataFlag,       //
                           r.SvAccuracy, r.SvHealth, r.Tgd, r.Iodc,          //
                           r.TransmissionTime, r.FitInterval});
    // clang-format on
}

}  // namespace

std::string Rinex2GpsRecord(const GpsNavRecord &r) {
    char prn[16];
    // The PRN takes at least two digits, so 5 prints as "05".
    std::snprintf(prn, sizeof prn, "%.2d", r.Prn);
    return GpsRecordLines(prn + Rinex2NavEpoch(r.Epoch), Rinex2NavIndent, r);
}

std::string Rinex3GpsRecord(const GpsNavRecord &r, char system, int number) {
    return GpsRecordLines(Rinex3NavHead(system, number, r.Epoch), Rinex3NavIndent, r);
}

void RinexEphem::Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment) {
    Output.Bind(finalFile, body, environment);
    // The "unknown" comments stand until an ionosphere/UTC log supplies values. Initialise also
    // drops every held and written key, so a second pass starts empty.
    IonAlphaLine = HeaderLine("Ionosphere parameters A0-A3 unknown", "COMMENT");
    IonBetaLine = HeaderLine("Ionosphere parameters B0-B3 unknown", "COMMENT");
    DeltaUtcLine = HeaderLine("Delta-UTC unknown", "COMMENT");
    LeapSecondsLine = HeaderLine("Leap Seconds unknown", "COMMENT");
    Stored = {};
    RawWritten = {};
    LastWritten = {};
    GroupEnded = false;
}

void RinexEphem::SetIonoUtc(const IOMessage &message) {
    const auto iono = ReadIonoUtc(message);
    if (!iono) return;
    // Each line stands on its own data.
    if (iono->IonosphereValid()) {
        std::string alpha = "  ", beta = "  ";
        for (std::size_t i = 0; i < 4; ++i) {
            alpha += FormatRinexDouble(iono->Alpha[i], 12, 4);
            beta += FormatRinexDouble(iono->Beta[i], 12, 4);
        }
        IonAlphaLine = HeaderLine(alpha, "ION ALPHA");
        IonBetaLine = HeaderLine(beta, "ION BETA");
    }
    if (iono->UtcValid()) {
        char times[32];
        std::snprintf(times, sizeof times, "%9lu%9lld", static_cast<unsigned long>(iono->UtcTime),
                      static_cast<long long>(Output.Env().Adjust(iono->UtcWeek)));
        DeltaUtcLine =
            HeaderLine("   " + FormatRinexDouble(iono->A0, 19, 12) + FormatRinexDouble(iono->A1, 19, 12) + times,
                       "DELTA-UTC: A0,A1,T,W");
    }
    if (iono->CurrentLeapSecondsValid()) {
        char leap[16];
        std::snprintf(leap, sizeof leap, "%6ld", static_cast<long>(iono->LeapSeconds));
        LeapSecondsLine = HeaderLine(leap, "LEAP SECONDS");
    }
}

int RinexEphem::AddEphemeris(const IOMessage &message) {
    // Logs whose time status is at or below MinimumTimeStatus are ignored.
    if (message.TimeStatus <= MinimumTimeStatus) return 0;
    return StoreEphemeris(message);
}

bool RinexEphem::SameEphemeris(const Held &a, const Held &b) {
    // Everything but the transmission time (bytes 4-11).
    return std::memcmp(a.Body.data(), b.Body.data(), 4) == 0 &&
           std::memcmp(a.Body.data() + 12, b.Body.data() + 12, GpsEphemerisBodySize - 12) == 0;
}

bool RinexEphem::IsPending(int prn) const {
    const auto &held = Stored[static_cast<std::size_t>(prn)];
    if (!held) return false;
    const EphemerisKey key = held->Record.Key;
    const auto &last = LastWritten[static_cast<std::size_t>(prn)];
    const auto &raw = RawWritten[static_cast<std::size_t>(prn)];
    // A held record is pending only if its key is newer than both the last record written and the
    // last raw record.
    return (!last || key > *last) && (!raw || key > *raw);
}

int RinexEphem::StoreEphemeris(const IOMessage &message) {
    auto record = ReadGpsEphemeris(message);
    if (!record || record->Prn < 1 || record->Prn > MaxPrn) return 0;
    Held incoming;
    std::memcpy(incoming.Body.data(), message.Data, GpsEphemerisBodySize);
    incoming.Record = *record;

    const auto prn = static_cast<std::size_t>(record->Prn);
    auto &slot = Stored[prn];
    int written = 0;
    // Suppose PRNs 3 and 7 arrive with sequences 1 and 0, which ends the group. An identical PRN 3
    // next only replaces its slot. A differing one first writes every pending record.
    if (GroupEnded && (!slot || !SameEphemeris(*slot, incoming)))
        written = Flush();
    else if (slot && IsPending(record->Prn) && !SameEphemeris(*slot, incoming))
        written = WriteHeld(record->Prn);  // a different one must not overwrite one never written
    slot = incoming;
    // Sequence 0 marks the last log of a group.
    GroupEnded = message.Sequence == 0;
    return written;
}

int RinexEphem::WriteHeld(int prn) {
    if (!IsPending(prn)) return 0;
    const GpsNavRecord &record = Stored[static_cast<std::size_t>(prn)]->Record;
    Output.WriteRecord(Rinex2GpsRecord(record));
    // The record stays in its slot, but with its key now the last written, it is no longer
    // pending.
    LastWritten[static_cast<std::size_t>(prn)] = record.Key;
    return 1;
}

int RinexEphem::Flush() {
    for (int prn = 1; prn <= MaxPrn; ++prn) {
        auto &slot = Stored[static_cast<std::size_t>(prn)];
        const auto &raw = RawWritten[static_cast<std::size_t>(prn)];
        // A held record no newer than the raw record already written is discarded without being
        // written.
        if (slot && raw && slot->Record.Key <= *raw) slot.reset();  // written from raw subframes
    }
    return WritePending();
}

int RinexEphem::WritePending() {
    int written = 0;
    for (int prn = 1; prn <= MaxPrn; ++prn) written += WriteHeld(prn);
    return written;
}

int RinexEphem::AddRawEphemeris(const IOMessage &message) {
    if (message.TimeStatus <= MinimumTimeStatus) return 0;
    const auto record = ReadRawGpsEphemeris(message, Output.Env().GetWeekRolloverCount());
    if (!record || record->Prn < 1 || record->Prn > MaxPrn) return 0;
    const auto prn = static_cast<std::size_t>(record->Prn);
    // A raw record no newer than what was written for that PRN is skipped. Writing one raises both
    // keys, so a held decoded record with the same key never follows it.
    if (LastWritten[prn] && record->Key <= *LastWritten[prn]) return 0;
    LastWritten[prn] = record->Key;
    RawWritten[prn] = record->Key;
    Output.WriteRecord(Rinex2GpsRecord(*record));
    return 1;
}

// At the end of the source, every record still pending is written.
int RinexEphem::Finish() { return Flush(); }

void RinexEphem::WriteHeader() {
    Output.WriteHeader(Output.Rinex2HeaderStart("N: GPS NAV DATA") + IonAlphaLine + IonBetaLine + DeltaUtcLine +
                       LeapSecondsLine + EndOfHeaderLine());
}

}  // namespace melvane
