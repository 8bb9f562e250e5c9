// Structural check of a RINEX navigation file (2.10 GPS or GLONASS, 3.0x of one system) or of
// an SBAS broadcast data file, as written: CR LF line ends, 80-column header lines with known
// labels in columns 61-80, the header's own value fields, and records of the system's line
// count with each field a D19.12 number or blank, never two of one satellite and epoch, and no
// byte outside printable ASCII. Every problem names its line and column.
#pragma once

#include <string>
#include <vector>

namespace melvane::test {

struct NavCheckResult {
    std::vector<std::string> Problems;
    std::string Version;              // "2.10", "3.01", "3.02"
    char System = ' ';                // G, R, E, C, J, S; B for the SBAS broadcast file
    std::vector<std::string> Labels;  // header labels in order
    int Records = 0;

    bool Ok() const { return Problems.empty(); }
    // All problems, one a line.
    std::string Report() const;
};

NavCheckResult CheckRinexNavFile(const std::string &text);

}  // namespace melvane::test
