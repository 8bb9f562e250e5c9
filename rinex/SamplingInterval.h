// INTERVAL of an observation file: the step at which the epochs were sampled, taken as the most
// frequent positive step between consecutive written epochs (the smaller of equally frequent
// ones), so that a gap or a late epoch does not pass for the sampling interval.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace melvane {

class SamplingInterval {
public:
    // Distinct steps kept at most, so that the memory stays flat whatever the epochs; when all
    // are taken, a new step takes the place of one met only once.
    static constexpr std::size_t MaxSteps = 256;

    void Clear();
    // An epoch written after the previous one, in milliseconds of GPS time.
    void Add(std::int64_t epochMilliseconds);
    // The interval in seconds; 0 while no positive step is known.
    double Seconds() const;
    // The INTERVAL header line (F10.3), or the "Interval Unknown" comment while no step is
    // known or the interval does not fit its field.
    std::string HeaderLine() const;

private:
    struct Step {
        std::int64_t Milliseconds = 0;
        std::uint64_t Count = 0;
    };
    std::optional<std::int64_t> Last;
    std::vector<Step> Steps;
};

}  // namespace melvane
