// The outputs of a RINEX run, as one table: which versions write each and the letter of its
// default name; and the one place where temporary bodies are created and removed.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "platform/StagedOutput.h"
#include "rinex/RinexFile.h"

namespace melvane {

enum class RinexOutputKind : std::size_t {
    Observation,
    GpsNav,
    GloNav,
    SbasBroadcast,
    GalNav,
    BeidNav,
    QzssNav,
    SbasNav,
};
inline constexpr std::size_t RinexOutputCount = 8;

struct RinexOutputInfo {
    RinexOutputKind Kind;
    char Letter;  // last letter of the default name
    // The versions that write it: exactly those in which a writer of rinex/RinexWriters.cpp
    // fills it, which the compiler checks there. An output is opened and named only in them.
    bool In210, In301, In302;
    bool OnRequest;  // written only when chosen (the SBAS broadcast file)

    constexpr bool InVersion(int rinexVersion) const {
        return rinexVersion == 0 ? In210 : rinexVersion == 1 ? In301 : rinexVersion == 2 ? In302 : false;
    }
};

// In the order the conversion start opens them.
inline constexpr std::array<RinexOutputInfo, RinexOutputCount> RinexOutputTable{{
    {RinexOutputKind::Observation, 'O', true, true, true, false},
    {RinexOutputKind::GpsNav, 'N', true, true, true, false},
    {RinexOutputKind::GloNav, 'G', true, true, true, false},
    {RinexOutputKind::SbasBroadcast, 'B', true, true, true, true},
    {RinexOutputKind::GalNav, 'L', false, true, true, false},
    {RinexOutputKind::BeidNav, 'C', false, false, true, false},
    {RinexOutputKind::QzssNav, 'J', false, false, true, false},
    {RinexOutputKind::SbasNav, 'H', false, false, true, false},
}};

constexpr const RinexOutputInfo &RinexOutputOf(RinexOutputKind kind) {
    return RinexOutputTable[static_cast<std::size_t>(kind)];
}

// One output of a run: its final file and its temporary body, each a descriptor that the run
// opened, written through a buffer.
struct RinexOutput {
    RinexFile Final;
    RinexFile Body;
};
using RinexOutputFiles = std::array<RinexOutput, RinexOutputCount>;

// Creates a new, empty temporary body for an output the run holds: its sibling `.NAME.body`
// beside it, under the output's lock (a stream's staged file lies in the scratch folder, and
// its body beside it there; an output with no staged file gets a body of its own there),
// created exclusively and readable by the owner only, and removed by the signal handler should
// the process be interrupted. Returns the descriptor and sets bodyPath, or -1 with errno set.
int CreateTemporaryBody(const StagedOutput &output, std::string &bodyPath);

// Removes a temporary body from the disk (and from the signal handler's list) and forgets its
// path; nothing for an empty path.
void RemoveTemporaryBody(std::string &bodyPath);

}  // namespace melvane
