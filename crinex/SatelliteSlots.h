// Which satellites of an epoch were in the epoch before. A satellite's state lives in a
// slot that it keeps while it stays in view; one that leaves frees its slot, and one that
// comes back starts afresh. At most MaxSatellites slots are ever in use.
#pragma once

#include <array>
#include <cstdint>

#include "crinex/Text.h"

namespace melvane::crinex {

class SatelliteSlots {
public:
    SatelliteSlots() { Forget(); }

    // No satellite is in view any more.
    void Forget();
    // Gives each of `count` satellites (by SatelliteKey, no repeats) its slot, and tells
    // which ones were not in view; they become the satellites in view.
    void Match(const std::uint32_t *keys, int count, int *slots, bool *isNew);

private:
    int Count = 0;
    std::array<std::uint32_t, MaxSatellites> Keys{};
    std::array<int, MaxSatellites> Slots{};
    std::array<int, MaxSatellites> Free{};
    int FreeCount = 0;
};

}  // namespace melvane::crinex
