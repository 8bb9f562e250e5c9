// The sampling interval as the observation writers keep it, where the writers' tests cannot
// reach: many distinct steps, and steps that are not positive.
#include <gtest/gtest.h>

#include <cstdint>

#include "rinex/SamplingInterval.h"

namespace melvane {
namespace {

TEST(SamplingInterval, ASamplingThatSettlesAfterManyOddStepsStillCounts) {
    SamplingInterval interval;
    std::int64_t t = 1000000;
    // More distinct steps than are kept, each once, then 1 s sampling.
    for (std::int64_t step = 1; step <= static_cast<std::int64_t>(SamplingInterval::MaxSteps) + 50; ++step)
        interval.Add(t += step);
    for (int k = 0; k < 3; ++k) interval.Add(t += 1000);
    EXPECT_DOUBLE_EQ(interval.Seconds(), 1.0);
    EXPECT_EQ(interval.HeaderLine().substr(0, 10), "     1.000");
}

TEST(SamplingInterval, OnlyPositiveStepsCount) {
    SamplingInterval interval;
    EXPECT_EQ(interval.Seconds(), 0.0);
    for (const std::int64_t t : {5000, 5000, 4000, 3000, 2000}) interval.Add(t);
    EXPECT_EQ(interval.Seconds(), 0.0);
    EXPECT_EQ(interval.HeaderLine().substr(0, 16), "Interval Unknown");
    interval.Add(2500);
    EXPECT_DOUBLE_EQ(interval.Seconds(), 0.5);
    // An interval too wide for F10.3 is no INTERVAL line.
    interval.Clear();
    interval.Add(0);
    interval.Add(1000000000);
    EXPECT_EQ(interval.HeaderLine().substr(0, 16), "Interval Unknown");
}

}  // namespace
}  // namespace melvane
