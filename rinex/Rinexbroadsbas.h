// The SBAS broadcast data file (RINEX 2.10 type "B"): one three-line record per SBAS frame
// received, under a header naming the program, the receiver and the user's comments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msgconvert/IOMessage.h"
#include "rinex/NavRecord.h"
#include "rinex/RinexMessageIds.h"

namespace melvane {

class RinexBSBASBroad {
public:
    void Initialise(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment);
    // The receiver version log: its first component becomes a REC INDEX/TYPE/VERS line.
    void SetReceiverVersion(const IOMessage &message);
    // A raw SBAS frame log (RAWSBASFRAME, or RAWWAASFRAME laid out alike): records written
    // (0 or 1).
    int AddFrame(const IOMessage &message);
    void WriteHeader();
    // WriteHeader ran in this conversion: only then does the body belong behind it.
    bool HeaderWritten() const { return Written; }

    // The receiver index of the records, from the observation dialog's receiver number as a
    // header holds it (HeaderText): a negative number loses its sign, a leading "+" is dropped,
    // then at most two characters; nothing for an empty text.
    static std::optional<std::string> ReceiverIndex(const std::string &receiverNumber);

private:
    NavOutput Output;
    bool VersionSeen = false;
    bool Written = false;
    std::vector<std::string> ReceiverLines;
    // Per PRN, the GPS time (week x 604800 + second) of the last frame written.
    std::array<std::optional<std::int64_t>, LastSbasPrn - FirstSbasPrn + 1> LastFrameTime{};
};

}  // namespace melvane
