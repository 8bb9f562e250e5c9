/*
 * Gives each satellite in view the slot it held last epoch: Match finds the kept ones, pushes the
 * slots of those gone onto the free stack, then pops slots for the new ones.
 */
#include "crinex/SatelliteSlots.h"

namespace melvane::crinex {

void SatelliteSlots::Forget() {
    Count = 0;
    FreeCount = MaxSatellites;
    for (int i = 0; i < MaxSatellites; ++i) Free[static_cast<std::size_t>(i)] = i;
}

void SatelliteSlots::Match(const std::uint32_t *keys, int count, int *slots, bool *isNew) {
    std::array<bool, MaxSatellites> kept{};
    for (int i = 0; i < count; ++i) {
        slots[i] = -1;
        // Satellites mostly keep their place in the list: look there first.
        for (int n = 0; n < Count; ++n) {
            // Starting at i finds an unmoved satellite at once; with Count 0 the loop does not
            // run, so no modulo by zero happens.
            const auto j = static_cast<std::size_t>((i + n) % Count);
            if (Keys[j] == keys[i]) {
                slots[i] = Slots[j];
                kept[j] = true;
                break;
            }
        }
    }
    for (std::size_t j = 0; j < static_cast<std::size_t>(Count); ++j)
        if (!kept[j]) Free[static_cast<std::size_t>(FreeCount++)] = Slots[j];
    for (int i = 0; i < count; ++i) {
        isNew[i] = slots[i] < 0;
        if (isNew[i]) slots[i] = Free[static_cast<std::size_t>(--FreeCount)];
        // Overwriting Keys here is safe because every lookup in the old list is already done.
        Keys[static_cast<std::size_t>(i)] = keys[i];
        Slots[static_cast<std::size_t>(i)] = slots[i];
    }
    Count = count;
}

}  // namespace melvane::crinex
