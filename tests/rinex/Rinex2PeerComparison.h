// A RINEX 2.10 observation file of ours held value for value against a peer converter's file
// of the same capture, with the cases where the two differ named.
#pragma once

#include <string>

#include "tests/rinex/Rinex2Check.h"

namespace melvane::test {

// Adds a test failure for every disagreement; prints what it compared under the name.
void ExpectAgreesWithPeer(const Rinex2File &ours, const Rinex2File &peer, const std::string &name);

}  // namespace melvane::test
