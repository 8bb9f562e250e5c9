// Epoch sequences and the INTERVAL each gives, shared by the RINEX 2.10 and 3.0x writer tests.
#pragma once

#include <cstdint>
#include <vector>

namespace melvane::test {

struct IntervalCase {
    const char *Name;
    std::vector<std::uint32_t> EpochsMs;  // offsets of the range logs, in input order
    const char *Interval;                 // the INTERVAL field; null for "Interval Unknown"
};

inline std::vector<IntervalCase> IntervalCases() {
    std::vector<std::uint32_t> tenThenLate;
    for (std::uint32_t k = 0; k < 10; ++k) tenThenLate.push_back(k * 1000);
    tenThenLate.push_back(39000);
    return {
        {"ten 1 s epochs and one 30 s later", tenThenLate, "     1.000"},
        {"1 s and 30 s once each: the smaller", {0, 1000, 31000}, "     1.000"},
        {"30 s twice and 1 s once", {0, 30000, 60000, 61000}, "    30.000"},
        {"a gap in 5 s sampling", {0, 5000, 10000, 70000, 75000}, "     5.000"},
        {"tenths of a second", {0, 100, 200, 300, 1300}, "     0.100"},
        {"repeated and earlier logs add no step", {0, 30000, 30000, 1000, 31000, 32000}, "     1.000"},
        {"one epoch", {0}, nullptr},
        {"one epoch logged twice", {0, 0}, nullptr},
    };
}

}  // namespace melvane::test
