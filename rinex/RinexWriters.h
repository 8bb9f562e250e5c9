// Every RINEX writer of the program in one set: it starts the writers of a run's version,
// routes each message to the writers of its row, ends them and answers what the end of a run
// asks of them. Which writer runs in which version, and which message feeds which writer
// operation, are tables in RinexWriters.cpp; whoever feeds the set knows no writer.
#pragma once

#include <cstdint>
#include <memory>

#include "rinex/RinexEnvironment.h"
#include "rinex/RinexOutputs.h"

namespace melvane {

struct IOMessage;
class Rinex3Obs;
struct RinexWriterSet;

// What feeding the writers came to.
struct RinexFeed {
    // Records written, for the run's written counter.
    int Records = 0;
    // One bit per RinexOutputKind whose body the feed may have written: its errors are the
    // run's write errors.
    std::uint32_t Outputs = 0;
    // The message was refused (a range log shorter than its count): a failed message.
    bool Refused = false;
    // RINEX 2.10: the first L2 data after earlier range logs; the run starts over from the
    // source's start, once.
    bool RestartRun = false;

    void Add(const RinexFeed &other);
};
static_assert(RinexOutputCount <= 32, "RinexFeed::Outputs holds a bit per output");

class RinexWriters {
public:
    // The writers write into files, which the run attaches to them (and which outlive the set).
    explicit RinexWriters(RinexOutputFiles &files);
    ~RinexWriters();
    RinexWriters(const RinexWriters &) = delete;
    RinexWriters &operator=(const RinexWriters &) = delete;

    // The writers of the environment's version, and the SBAS broadcast writer when chosen, start
    // over; the others are left as they are. The writers keep reading the environment, which
    // outlives the run.
    void Initialise(const RinexEnvironment &environment, bool sbasBroadcast);
    // Hands one message to the operations of its rows in the run's version.
    RinexFeed Feed(const IOMessage &message);
    // The RINEX 2.10 second pass, after Initialise: every record of the first pass is
    // forgotten, the observation writer keeps its eight types. Called once the bodies are empty
    // again.
    void Restart();
    // The RINEX 2.10 run has started over.
    bool Restarted() const;
    // After the source has ended: writers that hold records back write them.
    RinexFeed Finish();
    // The header lines that depend on the whole run; before WriteHeaders.
    void PrepareHeaders();
    // Every running writer whose final file is open writes its header at the file's start.
    // Returns one bit per RinexOutputKind whose final file is open and that no running writer
    // fills: a run that opened it would name a file with nothing in it.
    std::uint32_t WriteHeaders();

    // The observation writer of the run's version wrote an epoch: only then does the run have
    // an observation file (a header without observations has no first epoch to give, and no
    // reader takes it).
    bool ObservationsWritten() const;
    // The SBAS broadcast header was written in this run: only then does its body belong
    // behind it.
    bool BroadcastHeaderWritten() const;
    // The RINEX 3 observation writer, whose signal lists order the observation file.
    const Rinex3Obs &Rinex3Observation() const;

private:
    // The set, made when a run first needs it: a run without RINEX output never does, and
    // the writers take several fresh pages.
    RinexWriterSet &Made() const;

    RinexOutputFiles &Files;
    mutable std::unique_ptr<RinexWriterSet> Writers;
};

}  // namespace melvane
