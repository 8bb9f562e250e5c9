/*
 * Reads the dialogs' number texts and supplies the clock used for header dates.
 */
#include "rinex/RinexEnvironment.h"

#include <cmath>

#include "platform/Clock.h"
#include "platform/Text.h"

namespace melvane {

double HeaderNumber(const std::string &text) {
    double value = 0.0;
    // Text that is not a number, or reads as infinite or NaN, gives 0.
    return TextToFloat(text, value) && std::isfinite(value) ? value : 0.0;
}

// An unset Now falls back to the platform clock.
std::time_t RinexEnvironment::GetNow() const { return Now ? Now() : CurrentTime(); }

}  // namespace melvane
