// The end of every RINEX output: the temporary body appended to its final file, which holds
// the header by then, and the body removed. A RINEX 3 observation body has its satellite
// lines rebuilt on the way: each signal's four fields in the order of the header's
// observation types (64 blanks for a signal the satellite lacks), the tags dropped. Bodies
// stream through in large blocks; lines of any length are whole.
#pragma once

#include <string>
#include <string_view>

#include "rinex/Rinex3obs.h"

namespace melvane {

// What went wrong: errno and the file it concerns; Error 0 when all went well.
struct AssemblyError {
    int Error = 0;
    std::string Path;
    explicit operator bool() const { return Error != 0; }
};

// Appends the observation body to the final file and removes the body, whatever happens. Both
// are the run's own files, opened with no link followed at their names (ELOOP for a link).
// rebuild: RINEX 3 output, whose satellite lines are rebuilt by lists (G R E S J C); other
// bodies (RINEX 2.10) are copied unchanged.
AssemblyError AssembleRinexObsFile(const std::string &bodyPath, const std::string &finalPath, bool rebuild,
                                   const SignalTypeLists &lists);

// Appends a body unchanged to its final file and removes the body, whatever happens.
AssemblyError AppendTempFile(const std::string &bodyPath, const std::string &finalPath);

// One tagged satellite line (without its line end) rebuilt into out (appended, without line
// end): the first three characters, then per entry of the system's list the block's 64
// characters or 64 blanks. A line of no system keeps its first three characters.
void ReorderObsLine(std::string_view line, const SignalTypeLists &lists, std::string &out);

}  // namespace melvane
