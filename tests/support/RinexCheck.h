// The structural checker of RINEX files that every RINEX test and every conversion of a real
// capture runs, and a reader of observation files for value comparisons. Problems name the
// line (from 1), the column (from 1) and what is wrong.
//
// Observation files of RINEX 2.10 and 3.0x are checked whole: header lines of 80 columns with
// known labels in columns 61-80, the records an observation header needs, observation type
// counts against the fields the lines carry, the GLONASS slot list against the GLONASS
// satellites observed, phase-shift records against the types and satellites, the epochs in
// order and equal to TIME OF FIRST / LAST OBS, satellite counts against the lines that follow,
// no number printed as a negative zero, and no byte outside printable ASCII.
// Navigation files and the SBAS broadcast file go to their own checker (RinexNavCheck.h), so
// this is the one door for every RINEX file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace melvane::test {

struct RinexProblem {
    std::size_t Line = 0;    // from 1; 0 for the file as a whole
    std::size_t Column = 0;  // from 1; 0 for the line as a whole
    std::string What;
};

std::string Describe(const RinexProblem &problem);

struct RinexCheckOptions {
    // RINEX 3 observation lines must carry every field of their system (blank where there is
    // no observation); otherwise a line may stop after its last observation.
    bool FullWidthLines = true;
};

// Every problem found; none for a sound file.
std::vector<RinexProblem> CheckRinexFile(std::string_view text, const RinexCheckOptions &options = {});

// The problems as one text for a test's failure message ("" when there is none).
std::string DescribeProblems(const std::vector<RinexProblem> &problems);

// The column (from 1) of the first number in a line of a RINEX file printed as a negative zero
// ("-0.000", "-.000000000000D+00"), or nothing. Text header records (COMMENT, names, program,
// receiver and antenna) are not numbers and give nothing.
std::optional<std::size_t> NegativeZeroColumn(std::string_view line);

// The column (from 1) of the first byte of a line outside printable ASCII (0x20-0x7E), or
// nothing: RINEX files hold ASCII, and readers count columns in bytes.
std::optional<std::size_t> NonAsciiColumn(std::string_view line);

// An 80-column header line for expected texts: the value in columns 1-60, the label in 61-80,
// CR LF.
std::string HeaderText(std::string value, std::string label);

// ------------------------------------------------------------------ reading observations

struct RinexObservation {
    std::optional<double> Value;  // nothing for a blank field
    char LossOfLock = ' ';
    char Strength = ' ';
};

struct RinexEpoch {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0;
    double Seconds = 0.0;
    int Flag = 0;
    // Satellite ("G05") to observation code ("L1C") to observation.
    std::map<std::string, std::map<std::string, RinexObservation>> Satellites;
    // Seconds since 1980-01-06 of the epoch's calendar time, for ordering and matching.
    double Time() const;
};

struct RinexObservationFile {
    double Version = 0.0;
    // Header records by label, each with its lines (value columns only) in order.
    std::map<std::string, std::vector<std::string>> Header;
    // Observation codes per system letter (RINEX 2.10 types are filed under each letter seen).
    std::map<char, std::vector<std::string>> Types;
    std::vector<RinexEpoch> Epochs;
};

// Reads a RINEX 3.0x observation file; nothing when it cannot be read as one.
std::optional<RinexObservationFile> ReadRinexObservationFile(std::string_view text, std::string *error = nullptr);

}  // namespace melvane::test
