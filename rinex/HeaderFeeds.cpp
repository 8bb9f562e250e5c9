/*
 * Turns position, marker and receiver-version log bodies into values for the RINEX observation
 * header, and formats header lines from them. ReadPositionFix converts a computed WGS84 fix to
 * ECEF through GeodeticToEcef. ApproxPosition::Take keeps only fixes whose total variance improves
 * and folds them into its running position. The line functions render header lines from these
 * values and from the user-set header items.
 */
#include "rinex/HeaderFeeds.h"

#include <cmath>

#include "rinex/MessageBody.h"
#include "rinex/RinexHeader.h"
#include "rinex/RinexNumber.h"

namespace melvane {
namespace {
constexpr double SemiMajorAxis = 6378137.0;
constexpr double SemiMinorAxis = 6356752.3142765118;
constexpr std::uint32_t SolutionComputed = 0;
constexpr std::uint32_t DatumWgs84 = 61;
}  // namespace

void GeodeticToEcef(double latitudeDegrees, double longitudeDegrees, double height, double &x, double &y, double &z) {
    // First eccentricity squared of the ellipsoid, from its two semi-axes.
    const double e2 = (SemiMajorAxis * SemiMajorAxis - SemiMinorAxis * SemiMinorAxis) / (SemiMajorAxis * SemiMajorAxis);
    const double phi = latitudeDegrees * 3.141592653589793 * (1.0 / 180.0);
    const double lambda = longitudeDegrees * 3.141592653589793 * (1.0 / 180.0);
    const double sinPhi = std::sin(phi);
    // Prime-vertical radius of curvature at this latitude. At latitude 0, longitude 0 and height 0
    // the result is x = 6378137 and y = z = 0.
    const double n = SemiMajorAxis / std::sqrt(1.0 - e2 * sinPhi * sinPhi);
    x = (n + height) * std::cos(phi) * std::cos(lambda);
    y = (n + height) * std::cos(phi) * std::sin(lambda);
    z = ((1.0 - e2) * n + height) * sinPhi;
}

std::optional<PositionFix> ReadPositionFix(const IOMessage &message) {
    const MessageBody body(message);
    // Bytes 0-51 cover every field read below, the last being the F32 at 48.
    if (!body.Holds(52)) return std::nullopt;
    // Only a computed solution in the datum named by DatumWgs84 gives a fix; any other status or
    // datum gives nothing.
    if (body.U32(0) != SolutionComputed || body.U32(36) != DatumWgs84) return std::nullopt;
    const double sLat = body.F32(40), sLon = body.F32(44), sHgt = body.F32(48);
    PositionFix fix;
    // Sum of the squared latitude, longitude and height deviations; Take compares fixes by this
    // value.
    fix.Variance = sLat * sLat + sLon * sLon + sHgt * sHgt;
    // The log's height is above mean sea level; the undulation takes it to the ellipsoid.
    GeodeticToEcef(body.F64(8), body.F64(16), body.F64(24) + body.F32(32), fix.X, fix.Y, fix.Z);
    if (!std::isfinite(fix.X) || !std::isfinite(fix.Y) || !std::isfinite(fix.Z) || !std::isfinite(fix.Variance))
        return std::nullopt;
    return fix;
}

std::optional<MarkerInfo> ReadMarkerInfo(const IOMessage &message) {
    const MessageBody body(message);
    if (!body.Holds(52)) return std::nullopt;
    MarkerInfo info;
    info.Number = body.Text(4, 8);
    info.Name = body.Text(12, 32);
    info.AntennaHeight = body.F32(48);
    info.AntennaType = body.Text(52, 32);
    return info;
}

std::optional<ReceiverVersion> ReadReceiverVersion(const IOMessage &message) {
    const MessageBody body(message);
    if (!body.Holds(4)) return std::nullopt;
    ReceiverVersion version;
    version.Components = body.I32(0);
    // The text fields are read only when the log lists at least one component, and then the body
    // must reach byte 72.
    if (version.Components > 0) {
        if (!body.Holds(72)) return std::nullopt;
        version.Model = body.Text(8, 16);
        version.SerialNumber = body.Text(24, 16);
        version.SoftwareVersion = body.Text(56, 16);
    }
    return version;
}

bool ApproxPosition::Take(const PositionFix &fix) {
    // Written as a negated less-than so that a NaN variance, or one equal to the best so far, is
    // refused.
    if (!(fix.Variance < BestVariance)) return false;
    BestVariance = fix.Variance;
    const std::array<double, 3> xyz{fix.X, fix.Y, fix.Z};
    // A better fix is averaged with the held position rather than replacing it, so each earlier
    // fix keeps half its weight per step. For example, held X 10 and new X 20 give 15. The first
    // fix is taken as it is.
    for (std::size_t i = 0; i < 3; ++i) Xyz[i] = Held ? (Xyz[i] + xyz[i]) * 0.5 : xyz[i];
    Held = true;
    return true;
}

std::string ApproxPosition::Line() const {
    return HeaderLine(FixedFields({Xyz[0], Xyz[1], Xyz[2]}, 14, 4), "APPROX POSITION XYZ");
}

std::string ObserverAgencyLine(const RinexObsHeaderItems &items) {
    return HeaderLine(PaddedColumns({{items.Observer, 20}, {items.Agency, 40}}), "OBSERVER / AGENCY");
}

std::string ReceiverTypeLine(const RinexObsHeaderItems &items) {
    return HeaderLine(PaddedColumns({{items.ReceiverNumber, 20}, {ReceiverTypeName, 20}, {items.ReceiverVersion, 20}}),
                      "REC # / TYPE / VERS");
}

// Built from the receiver's version log rather than from the user-set items.
std::string ReceiverTypeLine(const ReceiverVersion &version) {
    return HeaderLine(
        PaddedColumns({{version.SerialNumber, 20}, {"QRL ", 4}, {version.Model, 16}, {version.SoftwareVersion, 20}}),
        "REC # / TYPE / VERS");
}

std::string AntennaNumberTypeLine(const RinexObsHeaderItems &items, std::string_view antennaType) {
    return HeaderLine(PaddedColumns({{items.AntennaNumber, 20}, {antennaType, 20}}), "ANT # / TYPE");
}

std::string AntennaHenLine(double height, const RinexObsHeaderItems &items) {
    return HeaderLine(FixedFields({height, HeaderNumber(items.DeltaE), HeaderNumber(items.DeltaN)}, 14, 4),
                      "ANTENNA: DELTA H/E/N");
}

std::string MarkerNameLineOf(const MarkerInfo &info) {
    return HeaderLine(PaddedColumns({{info.Name, 32}}), "MARKER NAME");
}

std::string MarkerNumberLineOf(const MarkerInfo &info) {
    return HeaderLine(PaddedColumns({{info.Number, 8}}), "MARKER NUMBER");
}

}  // namespace melvane
