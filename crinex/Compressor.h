// RINEX observation file (version 2, 3 or 4) to Compact RINEX (1.0 for RINEX 2, 3.0 for the
// others), streaming: one epoch is read, checked, and only then differenced against the
// state of the epoch before, so a damaged epoch can be dropped without disturbing it.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <ctime>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "crinex/Conversion.h"
#include "crinex/SatelliteSlots.h"
#include "crinex/Text.h"

namespace melvane::crinex {

struct CompressorOptions {
    std::string Program;      // columns 1-40 of the CRINEX PROG / DATE line
    std::time_t Created = 0;  // its UTC time
    int InitInterval = 0;     // restart all differences every N epochs; 0: never
    bool Salvage = false;     // drop damaged epochs with a warning instead of stopping
};

// The CRINEX PROG / DATE line for a program name and a time.
std::string ProgramDateLine(std::string_view program, std::time_t created);

// A whole RINEX text compressed in memory; messages start with `messagePrefix`.
TextResult CompressText(std::string_view input, const CompressorOptions &options,
                        const std::string &messagePrefix = "rnx2crx");

class Compressor : public Conversion {
public:
    Compressor(std::istream &in, std::ostream &out, Messages &messages, CompressorOptions options);

private:
    struct Arc {
        std::int64_t D[4];  // differences of the value, orders 0 to Order
        std::int64_t U[4];  // the same of its upper part, for the restart test
        int Order;          // -1: no arc (blank value or never seen)
    };

    void Header() override;
    void Body() override;
    void Record(std::string_view line);
    void Rinex2Epoch(std::string_view epoch);
    void Rinex3Epoch(std::string_view epoch);
    void Event(std::string_view epoch, int count);
    void ReadRinex2Satellites(std::string_view line, std::size_t from, int count);
    void ReadObservations(std::string_view data, std::size_t from, int fields, int satellite, int first);
    void ReadClock(std::string_view field, int decimals);
    void CheckDuplicates() const;
    void Search();
    void Initialize();
    // Room for the largest type count read so far. Counts change only in the header and in
    // events, after which every satellite is forgotten.
    void SizeState();
    void WriteEpoch();
    void WriteSatellite(int satellite, bool isNew);
    // A header or special line's type count, if it has one.
    void ReadTypes(std::string_view line, std::uint64_t number);
    // The next line of a record: truncation and NUL bytes stop the run; an over-long line is
    // noted as damage and read as empty.
    std::string_view Required();
    void Damage(std::string text);
    bool LooksLikeEpoch(std::string_view line) const;

    CompressorOptions Options;
    int Version = 2;
    ObservationTypes Types;

    std::string EpochText;  // the epoch line being read (the reader's buffer moves on)
    std::string Logical;    // its logical line
    std::string Previous;   // the last written logical line, "&" after initialization
    bool ForceInit = false;
    int SinceInit = 0;
    std::optional<Failure> FirstDamage;  // the first damage seen in the record being read

    bool HasClock = false;
    std::int64_t Clock = 0;
    std::int64_t ClockD[4] = {};
    int ClockOrder = -1;

    std::size_t Stride = 0;  // room for observation types per satellite
    // The epoch being read: per satellite, its key, type count, values and flags.
    int Count = 0;
    std::array<std::uint32_t, MaxSatellites> Keys{};
    std::array<int, MaxSatellites> TypeCounts{};
    std::vector<std::int64_t> Values;
    std::vector<char> Present;
    std::vector<char> Flags;  // LLI and SSI of each type

    // Satellite state of the last written epoch, in slots that follow a satellite while it
    // stays in view.
    std::vector<Arc> Arcs;
    std::vector<char> SavedFlags;
    SatelliteSlots InView;
    std::array<int, MaxSatellites> Slots{};
    std::array<bool, MaxSatellites> IsNew{};
};

}  // namespace melvane::crinex
