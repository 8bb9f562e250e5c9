// Outside text as it is shown: nothing in it reaches a terminal or a window as a command.
#include "names/ShownText.h"

#include <gtest/gtest.h>

#include <string>

namespace melvane {
namespace {

using namespace std::string_literals;

TEST(ShownText, EveryByteThatIsNoPrintableCharacterIsWrittenAsHex) {
    struct Case {
        const char *Name;
        std::string Text, Shown;
    } cases[] = {
        {"plain text", "crx2rnx: x.12D, line 4: done", "crx2rnx: x.12D, line 4: done"},
        {"a terminal's title, then the screen cleared", "\x1b]0;TITLE\x07\x1b[2J", "\\x1b]0;TITLE\\x07\\x1b[2J"},
        {"NUL, line feed, tab, carriage return, DEL", "a\0b\nc\td\re\x7f"s, "a\\x00b\\x0ac\\x09d\\x0de\\x7f"},
        {"two-, three- and four-byte characters", "Zürich – 北京 😀", "Zürich – 北京 😀"},
        {"a C1 control (CSI)",
         "a\xc2\x9b"
         "2J",
         "a\\xc2\\x9b2J"},
        {"the first character past the C1 controls", "\xc2\xa0", "\xc2\xa0"},
        {"a lone continuation byte", "a\x80z", "a\\x80z"},
        {"a lead byte cut off by the end", "ab\xe2\x82", "ab\\xe2\\x82"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"an overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a lead byte followed by ASCII", "\xc3(", "\\xc3("},
        {"a backslash stays", "C:\\x1b", "C:\\x1b"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string shown = ShownText(c.Text);
        EXPECT_EQ(shown, c.Shown);
        // Shown once is shown for good: text passed on twice is not escaped twice.
        EXPECT_EQ(ShownText(shown), shown);
    }
}

TEST(ShownLines, KeepsTheLineFeedsAndShowsEveryOtherControlAsHex) {
    struct Case {
        const char *Name;
        std::string Text, Shown;
    } cases[] = {
        {"a message of ordinary lines, blanks and empty lines kept", "\n\nConversion Summary \n---\n\n",
         "\n\nConversion Summary \n---\n\n"},
        {"a name with a title set and a bell, inside a message",
         "Error opening a\x1b]0;T\x07"
         "b\nPermission denied\n",
         "Error opening a\\x1b]0;T\\x07b\nPermission denied\n"},
        {"a C1 control and an invalid byte", "x\xc2\x9by\xff\n", "x\\xc2\\x9by\\xff\n"},
        {"a CR LF line end stays; a CR elsewhere or a tab is no line end", "a\rb\r\nc\td\r", "a\\x0db\r\nc\\x09d\\x0d"},
        {"a CR before a CR LF", "\r\n\r\r\n", "\r\n\\x0d\r\n"},
        {"a character across no line feed stays whole", "Zürich\n北京", "Zürich\n北京"},
        {"a lead byte cut off by a line feed", "a\xc3\n\xa9", "a\\xc3\n\\xa9"},
        {"no line feed at the end", "one\ntwo", "one\ntwo"},
        {"empty", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string shown = ShownLines(c.Text);
        EXPECT_EQ(shown, c.Shown);
        EXPECT_EQ(ShownLines(shown), shown);
        // A name shown at its message's own site is shown once, not twice.
        EXPECT_EQ(ShownLines(ShownText(c.Text)), ShownText(c.Text));
    }
}

// A name marked in a message reaches a terminal without its marks and a box with them; no name
// can make a mark of its own, and a mark that is not one of ours is shown as the byte it is.
TEST(ShownName, ItsMarksAreDroppedAtTheDoorsOrKeptForABox) {
    const std::string name = "/tmp/a b/\x02x\x03\x1b.ASC";
    const std::string marked = ShownName(name);
    EXPECT_EQ(marked, "\x02/tmp/a b/\\x02x\\x03\\x1b.ASC\x03");
    struct Case {
        const char *Name;
        std::string Text, Dropped, Kept;
    } cases[] = {
        {"a name in a message of two lines", "Error opening " + marked + "\n" + marked + " is a FIFO",
         "Error opening /tmp/a b/\\x02x\\x03\\x1b.ASC\n/tmp/a b/\\x02x\\x03\\x1b.ASC is a FIFO",
         "Error opening " + marked + "\n" + marked + " is a FIFO"},
        {"an empty name", ShownName("") + " is empty", " is empty", ShownName("") + " is empty"},
        {"a start without its end",
         "a\x02"
         "b",
         "a\\x02b", "a\\x02b"},
        {"an end without its start",
         "a\x03"
         "b",
         "a\\x03b", "a\\x03b"},
        {"marks across a line end",
         "a\x02"
         "b\nc\x03"
         "d",
         "a\\x02b\nc\\x03d", "a\\x02b\nc\\x03d"},
        // Raw bytes between them: no name of ours, each byte shown; the next start may be one.
        {"a control byte between",
         "\x02"
         "a\x1b\x03",
         "\\x02a\\x1b\\x03", "\\x02a\\x1b\\x03"},
        {"a start before a mark", "\x02\x02n\x03", "\\x02n", "\\x02\x02n\x03"},
        {"invalid UTF-8 between", "\x02\xff\x03", "\\x02\\xff\\x03", "\\x02\\xff\\x03"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ShownLines(c.Text), c.Dropped);
        EXPECT_EQ(ShownLines(c.Text, NameMarks::Kept), c.Kept);
        // A message shown with its marks kept is shown alike again.
        EXPECT_EQ(ShownLines(c.Kept, NameMarks::Kept), c.Kept);
        EXPECT_EQ(ShownLines(c.Kept), c.Dropped);
        if (c.Text.find('\n') == std::string::npos) {
            EXPECT_EQ(ShownText(c.Text, NameMarks::Kept), c.Kept);
        }
    }
    // One line: a line feed in a reason is shown, not obeyed.
    EXPECT_EQ(ShownText(marked + "\n", NameMarks::Dropped), "/tmp/a b/\\x02x\\x03\\x1b.ASC\\x0a");
}

}  // namespace
}  // namespace melvane
