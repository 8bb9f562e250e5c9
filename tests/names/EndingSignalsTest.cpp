// The one list of signals our programs clean up on is the system's own: every signal whose
// default ends a process, but those they cannot or must not clean up on, the real-time ones the
// C library leaves to programs among them.
#include "names/EndingSignals.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/Processes.h"

namespace melvane {
namespace {

TEST(EndingSignals, AreEverySignalWhoseDefaultEndsAProcessButThoseLeftOut) {
    const std::vector<int> &expected = test::SignalsToCleanUpOn();
    // Not an empty set that an empty list would match: the plainest of them, and the real-time ones.
    ASSERT_TRUE(std::binary_search(expected.begin(), expected.end(), SIGTERM));
    ASSERT_TRUE(std::binary_search(expected.begin(), expected.end(), SIGRTMAX));
    std::vector<int> listed;
    ForEachEndingSignal([&listed](int signo) { listed.push_back(signo); });
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    // The set holds them and no other.
    const sigset_t set = EndingSignalSet();
    for (int signo = 1; signo <= SIGRTMAX; ++signo)
        EXPECT_EQ(sigismember(&set, signo) == 1, std::binary_search(expected.begin(), expected.end(), signo)) << signo;
}

}  // namespace
}  // namespace melvane
