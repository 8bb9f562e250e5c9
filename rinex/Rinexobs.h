// The RINEX 2.10 observation writer. The header feeders patch the header lines as the logs
// arrive; every range log becomes one epoch of the temporary body; at the end of the run the
// header goes to the start of the final file, to which the run then appends the body.
//
// The file starts with four observation types (C1 L1 D1 S1). The first L2 observation raises
// HasL2, and the run then converts the whole source again from its start (Restart), so that
// the file carries eight types (adding P2 L2 D2 S2) from its first epoch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "msgconvert/IOMessage.h"
#include "rangelogs/RangeRecord.h"
#include "rinex/HeaderFeeds.h"
#include "rinex/RinexEnvironment.h"
#include "rinex/RinexFile.h"
#include "rinex/SamplingInterval.h"

namespace melvane {

class RinexObs {
public:
    // Resets the writer for a run: header lines back to their templates and filled from the
    // observation dialog, no position, no epoch, no lock history, four observation types.
    // Epochs go to tempObsFile and the header to outputFile; the run owns, opens and closes
    // both, and they must outlive the run.
    void Initialise(const RinexEnvironment &environment, RinexFile &outputFile, RinexFile &tempObsFile);

    // Header feeders (ionosphere/UTC, position, marker and receiver version logs). A body
    // shorter than the fields read is ignored.
    void SetLeapSeconds(const IOMessage &message);
    void SetApproxPosition(const IOMessage &message);
    void SetMarkerInfo(const IOMessage &message);
    void SetReceiverVersion(const IOMessage &message);

    // One range log as one epoch of the body: 1 when an epoch was written, 0 when the log's
    // time is not fine enough, it holds no GPS, GLONASS or SBAS channel, or no satellite of it
    // can be written.
    int WriteEpoch(const IOMessage &message);

    // An epoch has been written in this pass: without one there is no observation file.
    bool ObservationsWritten() const { return !Run.FirstEpochPending; }

    // L2 observations have been met in this run: the file has eight observation types.
    bool HasL2() const { return L2Present; }

    // The run's restart after HasL2 became true: forgets all that the passes so far put into
    // the writer's records (header lines from the logs, position, epoch times, interval,
    // systems seen, lock history), exactly as Initialise left them, but keeps HasL2. A second
    // pass over the whole source then ends as a single pass with eight types would. The run
    // truncates the files itself.
    void Restart();

    // End of the run: the lines that depend on the whole run (observation types, wavelength
    // factors), then the header at the start of the final file.
    void PrepareHeader();
    void WriteHeader();

private:
    // Header lines kept between the feeders and the header step, each a whole 80-column line
    // with its CR LF.
    enum Line : std::size_t {
        MarkerNameLine,
        MarkerNumberLine,
        ReceiverLine,
        AntennaTypeLine,
        ApproxPositionLine,
        AntennaDeltaLine,
        WavelengthLine,
        TypesLine,
        FirstObsLine,
        LastObsLine,
        LeapSecondsLine,
        LineCount
    };
    static constexpr std::size_t WavelengthListLines = 7;
    static constexpr std::size_t WavelengthListWidth = 7;

    // Everything a pass records; Restart goes back to the record Initialise made.
    struct RunRecord {
        std::array<std::string, LineCount> Lines;
        std::array<std::string, WavelengthListLines> WavelengthLists;
        ApproxPosition Position;
        bool FirstEpochPending = true;
        bool GpsSeen = false, GlonassSeen = false, SbasSeen = false;
        double LastEpochTime = 0.0;  // GPS seconds of the last epoch written
        SamplingInterval Interval;
        // Lock time at the previous epoch by satellite (system << 16 | PRN); -1 for a lock
        // known to be lost.
        std::map<std::uint32_t, float> L1LockTimes, L2LockTimes;
    };

    // The four observations of one frequency, with the phase's loss-of-lock bit and the
    // signal-strength indicator.
    struct Observations {
        double Code = 0.0, Phase = 0.0, Doppler = 0.0, CNo = 0.0;
        int LossOfLock = 0, Strength = 0;
    };
    // One satellite of the epoch being built.
    struct Satellite {
        char Id[3];
        int Base;  // loss-of-lock bits of every observation: anti-spoofing or none
        Observations L1;
        bool HasL2Data;
        Observations L2;
    };

    static Observations Observe(const RangeRecord &record, std::map<std::uint32_t, float> &lockTimes, std::uint32_t key,
                                double epochStep);
    bool CollectSatellites(double t, double previousEpochTime);
    void FormatEpoch(double seconds, const std::string &dateText);
    std::string SystemText() const;

    RinexEnvironment Environment;
    RinexFile *Output = nullptr;
    RinexFile *Body = nullptr;
    RunRecord Initial;
    RunRecord Run;
    bool L2Present = false;

    // Scratch of one epoch, kept for its capacity.
    std::vector<RangeRecord> Records;
    std::vector<Satellite> Satellites;
    std::string EpochText;
};

}  // namespace melvane
