// The one rule for a name cut to fit: what the converter's names beside an output and the
// tools' scratch names rely on.
#include "names/FittedName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/Utf8.h"

namespace melvane {
namespace {

using test::ValidUtf8;

TEST(FittedName, ANameThatFitsIsKept) {
    for (const std::string &name : {std::string("site.15O"), std::string(100, 'a')})
        EXPECT_EQ(FittedName(name, 100), name);
}

// Too long: a cut of the name, "~" and sixteen hex digits, within the limit, never splitting a
// character, whichever byte of a two- or three-byte character the cut would fall on.
TEST(FittedName, ALongNameIsCutOnACharacterAndHashed) {
    constexpr std::size_t limit = 60;
    for (const std::string &character : {std::string("\xc3\xa9"), std::string("\xe2\x82\xac")}) {
        for (std::size_t shift = 0; shift < 3; ++shift) {
            std::string name(shift, 'x');
            while (name.size() < 2 * limit) name += character;
            SCOPED_TRACE(name);
            const std::string fitted = FittedName(name, limit);
            EXPECT_LE(fitted.size(), limit);
            EXPECT_GE(fitted.size(), limit - character.size() + 1);
            ASSERT_GE(fitted.size(), 17u);
            const std::string kept = fitted.substr(0, fitted.size() - 17);
            EXPECT_EQ(name.substr(0, kept.size()), kept);
            EXPECT_TRUE(ValidUtf8(kept));
            EXPECT_EQ(fitted[kept.size()], '~');
            EXPECT_EQ(fitted.find_first_not_of("0123456789abcdef", kept.size() + 1), std::string::npos);
        }
    }
}

// Names that differ only past the cut still fit apart.
TEST(FittedName, NamesThatDifferOnlyPastTheCutStayApart) {
    const std::string stem(300, 'a');
    const std::string one = FittedName(stem + ".15O", 255);
    const std::string other = FittedName(stem + ".15N", 255);
    EXPECT_EQ(one.size(), 255u);
    EXPECT_NE(one, other);
    EXPECT_EQ(one.substr(0, 238), other.substr(0, 238));
}

// A tool's scratch name beside its result: the result's name with ".tmp-PID" and the attempt,
// within a file name; the longest one a run can meet is what the run measures paths with before
// the tool starts.
TEST(FittedName, AScratchNameIsNeverLongerThanItsLongest) {
    struct Case {
        long Pid;
        unsigned Attempt;
        const char *Ending;
    } cases[] = {{7, 0, ".tmp-7"}, {4194304, 1, ".tmp-4194304-1"}, {2147483647, ScratchFileAttempts - 1, nullptr}};
    for (const std::size_t length : {5u, 200u, 240u, 255u}) {
        const std::string name(length, 'n');
        std::size_t longest = 0;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::to_string(length) + " bytes, pid " + std::to_string(c.Pid));
            const std::string scratch = ScratchFileName(name, c.Pid, c.Attempt);
            EXPECT_LE(scratch.size(), MaxFileNameBytes);
            if (c.Ending != nullptr && length == 5) {
                EXPECT_EQ(scratch, name + c.Ending);
            }
            longest = std::max(longest, scratch.size());
        }
        EXPECT_EQ(LongestScratchFileName(name), longest) << length << " bytes";
    }
}

}  // namespace
}  // namespace melvane
