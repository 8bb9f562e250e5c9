/*
 * Tallies the positive millisecond steps between successive added epochs in a bounded list and
 * reports the most frequent one as the INTERVAL header line. Add compares each epoch with the one
 * before it, Seconds picks the winning step, and HeaderLine formats it. Clear drops both the last
 * epoch and the tally, so the first epoch after it yields no step.
 */
#include "rinex/SamplingInterval.h"

#include <algorithm>

#include "rinex/RinexHeader.h"
#include "rinex/RinexNumber.h"

namespace melvane {

void SamplingInterval::Clear() {
    Last.reset();
    Steps.clear();
}

void SamplingInterval::Add(std::int64_t epochMilliseconds) {
    const std::optional<std::int64_t> previous = Last;
    // Last moves on even when no step is counted, so a repeated or backward epoch restarts the
    // comparison: 10000, 9000, 10000 ms counts only the 1000 ms step from 9000.
    Last = epochMilliseconds;
    if (!previous || epochMilliseconds <= *previous) return;
    const std::int64_t step = epochMilliseconds - *previous;
    const auto found =
        std::find_if(Steps.begin(), Steps.end(), [step](const Step &s) { return s.Milliseconds == step; });
    if (found != Steps.end()) {
        ++found->Count;
    } else if (Steps.size() < MaxSteps) {
        Steps.push_back({step, 1});
    } else {
        // Full: a step met once makes room, so that a sampling that settles late still counts.
        const auto once = std::find_if(Steps.begin(), Steps.end(), [](const Step &s) { return s.Count == 1; });
        if (once != Steps.end()) *once = {step, 1};
    }
}

double SamplingInterval::Seconds() const {
    const Step *best = nullptr;
    for (const Step &s : Steps)
        if (best == nullptr || s.Count > best->Count || (s.Count == best->Count && s.Milliseconds < best->Milliseconds))
            best = &s;
    return best != nullptr ? static_cast<double>(best->Milliseconds) * 0.001 : 0.0;
}

std::string SamplingInterval::HeaderLine() const {
    const double seconds = Seconds();
    const std::string field = FormatFixedField(seconds, 10, 3);
    // A field ending in a blank is taken as one the interval did not fit; that case and a zero
    // interval both give the comment line.
    if (seconds > 0.0 && field.back() != ' ') return melvane::HeaderLine(field, "INTERVAL");
    return melvane::HeaderLine("Interval Unknown", "COMMENT");
}

}  // namespace melvane
