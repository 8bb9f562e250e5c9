// The GPS navigation record, filled from a decoded ephemeris (GPSEPHEM, and QZSSEPHEMERIS laid
// out alike) or from raw subframes 1-3 (RAWEPHEM, QZSSRAWEPHEM), and the RINEX 2.10 GPS
// navigation writer, which holds decoded ephemerides and writes them a group at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "msgconvert/IOMessage.h"
#include "rinex/NavRecord.h"

namespace melvane {

struct GpsNavRecord {
    int Prn = 0;
    // Clock reference time (toc) as calendar seconds; its week goes with toe.
    std::int64_t Epoch = 0;
    // The continuous week of toe, written on the orbit line.
    double Week = 0.0;
    double Af0 = 0.0, Af1 = 0.0, Af2 = 0.0;
    double Iode = 0.0, Crs = 0.0, DeltaN = 0.0, M0 = 0.0;
    double Cuc = 0.0, Eccentricity = 0.0, Cus = 0.0, SqrtA = 0.0;
    double Toe = 0.0, Cic = 0.0, Omega0 = 0.0, Cis = 0.0;
    double I0 = 0.0, Crc = 0.0, Omega = 0.0, OmegaDot = 0.0;
    double Idot = 0.0, CodesOnL2 = 0.0;
    double L2PDataFlag = 0.0;
    double SvAccuracy = 0.0;  // m
    double SvHealth = 0.0;
    double Tgd = 0.0, Iodc = 0.0;
    // Seconds of the week of toe; below 0 or above a week when sent in the week before or after.
    double TransmissionTime = 0.0;
    // Hours (0 when not known).
    double FitInterval = 0.0;
    // The fit interval flag of subframe 2 (raw subframes only).
    unsigned FitFlag = 0;
    EphemerisKey Key;
};

// Decoded ephemeris bodies: GPSEPHEM is 224 bytes, QZSSEPHEMERIS 228 (the fit interval flag in
// the low byte of the word at 224).
constexpr std::size_t GpsEphemerisBodySize = 224;
constexpr std::size_t QzssEphemerisBodySize = 228;

// The record of a decoded ephemeris, or nothing when the body is shorter than 224 bytes.
// Codes on L2 1.0 and L2 P data flag 0.0 (the log holds neither); fit interval 0 (not known).
// Of the log's two weeks the one that puts toe nearest the log's own time is toe's week.
std::optional<GpsNavRecord> ReadGpsEphemeris(const IOMessage &message);

// Raw subframes: PRN, reference week and seconds, then subframes 1, 2 and 3 without parity.
constexpr std::size_t RawEphemerisBodySize = 102;
constexpr std::size_t SubframeBytes = 30;

// The fields of subframes 1-3 as broadcast, scaled.
struct GpsBroadcastEphemeris {
    unsigned Week10 = 0;  // 10-bit week of subframe 1
    unsigned CodesOnL2 = 0, UraIndex = 0, Health = 0, Iodc = 0, L2PDataFlag = 0;
    double Tgd = 0.0, Toc = 0.0, Af2 = 0.0, Af1 = 0.0, Af0 = 0.0;
    double TransmissionTime = 0.0;  // time of week of subframe 1's handover word, s
    unsigned Iode = 0;
    double Crs = 0.0, DeltaN = 0.0, M0 = 0.0, Cuc = 0.0, Eccentricity = 0.0, Cus = 0.0, SqrtA = 0.0, Toe = 0.0;
    unsigned FitFlag = 0;
    double Cic = 0.0, Omega0 = 0.0, Cis = 0.0, I0 = 0.0, Crc = 0.0, Omega = 0.0, OmegaDot = 0.0, Idot = 0.0;
};

// Decodes three subframes of 30 bytes each; nothing when their subframe ids are not 1, 2, 3.
std::optional<GpsBroadcastEphemeris> DecodeGpsSubframes(const std::uint8_t *subframe1, const std::uint8_t *subframe2,
                                                        const std::uint8_t *subframe3);

// The record of a RAWEPHEM or QZSSRAWEPHEM message: the broadcast week resolved against the
// log's week, plus 1024 x the week rollover count; epoch from toc; accuracy in metres; the
// whole 6-bit health; the fit interval in hours. The key is the body's reference week (plus
// the rollover count) and seconds. Nothing for a short body or undecodable subframes.
std::optional<GpsNavRecord> ReadRawGpsEphemeris(const IOMessage &message, int weekRolloverCount);

// The eight lines of a GPS record in the RINEX 2.10 layout, and in the RINEX 3 layout with a
// system letter and satellite number (GPS and QZSS).
std::string Rinex2GpsRecord(const GpsNavRecord &record);
std::string Rinex3GpsRecord(const GpsNavRecord &record, char system, int number);

class RinexEphem {
public:
    static constexpr int MaxPrn = 32;

    void Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment);
    void SetIonoUtc(const IOMessage &message);
    // Feeders: records written.
    int AddEphemeris(const IOMessage &message);
    int AddRawEphemeris(const IOMessage &message);
    // Writes what is still held.
    int Finish();
    void WriteHeader();

private:
    struct Held {
        std::array<std::uint8_t, GpsEphemerisBodySize> Body{};
        GpsNavRecord Record;
    };

    int StoreEphemeris(const IOMessage &message);
    static bool SameEphemeris(const Held &a, const Held &b);
    bool IsPending(int prn) const;
    int WriteHeld(int prn);
    int Flush();
    int WritePending();

    NavOutput Output;
    std::string IonAlphaLine, IonBetaLine, DeltaUtcLine, LeapSecondsLine;
    std::array<std::optional<Held>, MaxPrn + 1> Stored{};
    std::array<std::optional<EphemerisKey>, MaxPrn + 1> RawWritten{};
    std::array<std::optional<EphemerisKey>, MaxPrn + 1> LastWritten{};
    bool GroupEnded = false;
};

}  // namespace melvane
