// Compact RINEX (1.0 or 3.0) back to a RINEX observation file, streaming. A record is built
// in the output buffer and taken back when it turns out damaged; the expander then skips to
// the next epoch written in full and marks the gap with an event record.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "crinex/Conversion.h"
#include "crinex/SatelliteSlots.h"
#include "crinex/Text.h"

namespace melvane::crinex {

struct ExpanderOptions {
    bool Salvage = false;         // skip damaged records instead of stopping
    bool OutputOverflow = false;  // write values too wide for their field instead of stopping
};

// A whole compact text expanded in memory; messages start with `messagePrefix`.
TextResult ExpandText(std::string_view input, const ExpanderOptions &options,
                      const std::string &messagePrefix = "crx2rnx");

class Expander : public Conversion {
public:
    Expander(std::istream &in, std::ostream &out, Messages &messages, ExpanderOptions options);

    // Differences of order above this are refused.
    static constexpr int MaxOrder = 9;

private:
    struct Arc {
        std::int64_t E[MaxOrder + 1];  // the value and its differences up to Order
        int Order;                     // -1: no arc
        int Top;                       // the highest order of the arc
    };

    void Header() override;
    void Body() override;
    void Record(std::string_view line);
    void Event(std::string_view line);
    void Epoch();
    void Satellite(std::string_view line, int satellite, bool isNew);
    void Continue(Arc &arc, std::string_view text, bool isNew, const char *what);
    void PutFixed(std::int64_t value, int decimals, std::size_t width, const char *what);
    void WriteSkipNote();
    // A header or special line's type count, if it has one.
    void ReadTypes(std::string_view line);
    // Room for the largest type count read so far. Counts change only in the header and in
    // events, after which every satellite is forgotten.
    void SizeState();
    std::string_view Required();
    std::string_view RecordLine(const char *what);

    ExpanderOptions Options;
    int Version = 2;
    char Start = '&';       // first character of an epoch line written in full
    bool Comments = false;  // '&' lines are comments (Compact RINEX 3)
    ObservationTypes Types;

    std::string Logical;   // the logical epoch line
    bool NeedInit = true;  // at the start and after an event
    bool Skipping = false;
    bool NotePending = false;
    Arc ClockArc{};

    int Count = 0;
    std::array<std::uint32_t, MaxSatellites> Keys{};
    std::array<int, MaxSatellites> Slots{};
    std::array<bool, MaxSatellites> IsNew{};
    SatelliteSlots InView;
    std::size_t Stride = 0;  // room for observation types per satellite
    std::vector<Arc> Arcs;
    std::vector<char> SavedFlags;
    std::array<std::string_view, MaxTypes> Texts{};
};

}  // namespace melvane::crinex
