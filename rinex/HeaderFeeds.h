// The logs that carry observation-header items, read the same way by the RINEX 2.10 and the
// RINEX 3 observation writers: position fixes, marker information and the receiver version.
// Each reader refuses a body shorter than the fields it reads.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "msgconvert/IOMessage.h"
#include "rinex/RinexEnvironment.h"

namespace melvane {

// A position log (ids 42, 47, 141, 181) with a computed solution (status 0) on WGS-84 (datum
// 61), in earth-centred coordinates. Variance is the sum of the three squared standard
// deviations, m^2.
struct PositionFix {
    double X = 0.0, Y = 0.0, Z = 0.0;
    double Variance = 0.0;
};
std::optional<PositionFix> ReadPositionFix(const IOMessage &message);

// APPROX POSITION XYZ as the position logs refine it: a fix with a smaller variance than every
// fix taken before is averaged with the position held (the first is taken as it is); others
// change nothing.
struct ApproxPosition {
    double BestVariance = 1.0e7;  // m^2
    bool Held = false;
    std::array<double, 3> Xyz{};

    // Whether the fix changed the position.
    bool Take(const PositionFix &fix);
    // APPROX POSITION XYZ of every version: 3F14.4, zeros before any fix.
    std::string Line() const;
};

// WGS-84 geodetic coordinates (degrees, height above the ellipsoid in metres) to earth-centred
// coordinates.
void GeodeticToEcef(double latitudeDegrees, double longitudeDegrees, double height, double &x, double &y, double &z);

// The marker log (id 153).
struct MarkerInfo {
    std::string Number;  // at most 8 characters
    std::string Name;    // at most 32
    float AntennaHeight = 0.0f;
    std::string AntennaType;  // at most 32
};
std::optional<MarkerInfo> ReadMarkerInfo(const IOMessage &message);

// The first component of the receiver version log (id 37); Components is the log's count.
struct ReceiverVersion {
    int Components = 0;
    std::string Model, SerialNumber, SoftwareVersion;  // at most 16 characters each
};
std::optional<ReceiverVersion> ReadReceiverVersion(const IOMessage &message);

// The receiver type of REC # / TYPE / VERS when no receiver version log names the model.
constexpr std::string_view ReceiverTypeName = "Quarlen Vantrel";

// The observation header lines that the RINEX 2.10 and the RINEX 3 observation writers build
// alike, from the observation dialog and from the logs above.
std::string ObserverAgencyLine(const RinexObsHeaderItems &items);
// REC # / TYPE / VERS of the dialog, and of a receiver version log.
std::string ReceiverTypeLine(const RinexObsHeaderItems &items);
std::string ReceiverTypeLine(const ReceiverVersion &version);
// ANT # / TYPE: the dialog's antenna number and the antenna type given.
std::string AntennaNumberTypeLine(const RinexObsHeaderItems &items, std::string_view antennaType);
// ANTENNA: DELTA H/E/N: the height given and the dialog's east and north deltas.
std::string AntennaHenLine(double height, const RinexObsHeaderItems &items);
// MARKER NAME and MARKER NUMBER of a marker log.
std::string MarkerNameLineOf(const MarkerInfo &info);
std::string MarkerNumberLineOf(const MarkerInfo &info);

}  // namespace melvane
