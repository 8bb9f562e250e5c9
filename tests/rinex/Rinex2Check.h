// A reader of RINEX 2.10 observation files for the tests: it checks the structure (header
// lines and labels, the observation-type list, APPROX POSITION XYZ as 3F14.4, epoch lines
// whose satellite count equals their list and the lines that follow, five 16-column
// observations a line) and gives the epochs' values, so that two files can be compared value
// for value. Errors say line, column and what is wrong.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace melvane::test {

struct Rinex2Observation {
    std::optional<double> Value;  // nothing for a blank field
    char Lli = ' ';
    char Ssi = ' ';
};

struct Rinex2Satellite {
    std::string Id;                               // "G05"
    std::vector<Rinex2Observation> Observations;  // one per type of the header, in its order
};

struct Rinex2Epoch {
    std::size_t Line = 0;  // of the epoch line, from 1
    std::string Time;      // columns 1-26: " yy mm dd hh mm ss.sssssss"
    int Flag = 0;
    std::vector<Rinex2Satellite> Satellites;
};

struct Rinex2File {
    std::vector<std::string> HeaderLines;  // without their line ends
    std::vector<std::string> Types;
    std::vector<Rinex2Epoch> Epochs;
    std::vector<std::string> Errors;

    // The first header line with this label, or nothing.
    std::optional<std::string> Header(std::string_view label) const;
};

struct Rinex2CheckOptions {
    // Our files: CR LF after every line, epoch lines of exactly 80 columns.
    bool Strict = true;
};

Rinex2File ReadRinex2Obs(std::string_view text, Rinex2CheckOptions options = {});

}  // namespace melvane::test
