#include "rinex/RinexEnvironment.h"

#include "platform/Clock.h"

namespace melvane {

std::time_t RinexEnvironment::GetNow() const { return Now ? Now() : CurrentTime(); }

}  // namespace melvane
