#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "msgconvert/Separator.h"

namespace melvane {
namespace {

struct SplitCase {
    const char *Line;
    int Format;
    int Result;
    const char *Field;     // the field's text when Result is not 0
    const char *AfterEnd;  // what follows the field end
};

TEST(Separator, SplitsFieldsInPlace) {
    const SplitCase cases[] = {
        {"abc,def", 1, 1, "abc", "def"},
        {"  abc ;x", 1, 2, "abc", "x"},
        {"\"a,b\",c", 1, 1, "\"a,b\"", "c"},
        {"\"abc", 1, 0, nullptr, nullptr},
        {"RANGEA COM1", 2, 1, "RANGEA", "COM1"},
        {"abc*12345678", 1, 1, "abc", "12345678"},
        {"a\tb", 2, 1, "a", "b"},
        {"last", 1, 1, "last", ""},
    };
    SeparatorClass separator;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Line);
        std::string text(c.Line);
        text.push_back('\0');
        text.push_back('\0');
        char *cursor = text.data();
        char *end = nullptr;
        char *lineEnd = text.data() + std::strlen(c.Line);
        const int result = separator.GetNextField(c.Format, &cursor, &end, lineEnd);
        EXPECT_EQ(result, c.Result);
        if (c.Result != 0) {
            EXPECT_STREQ(cursor, c.Field);
            EXPECT_STREQ(end, c.AfterEnd);
        }
    }
}

TEST(Separator, LastFieldNeedsANulAtTheLineEnd) {
    SeparatorClass separator;
    char text[] = "abcX";
    char *cursor = text;
    char *end = nullptr;
    // The line end points at X: the field runs there only when it holds a NUL.
    EXPECT_EQ(separator.GetNextField(1, &cursor, &end, text + 3), 0);
    text[3] = '\0';
    EXPECT_EQ(separator.GetNextField(1, &cursor, &end, text + 3), 1);
    EXPECT_STREQ(cursor, "abc");
    // A cursor beyond the line end finds nothing.
    char blank[] = "   ";
    char *c2 = blank;
    EXPECT_EQ(separator.GetNextField(1, &c2, &end, blank + 1), 0);
}

}  // namespace
}  // namespace melvane
