// Names that are not UTF-8 in the window's fields: shown with U+FFFD for each byte that is no
// part of a character, and kept byte for byte through an edit wherever the user changed nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/Bind.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane::gui {
namespace {

const QChar Mark = QChar::ReplacementCharacter;

TEST(NameBytes, EachByteOfNoCharacterIsShownAsOneMark) {
    EXPECT_EQ(NameToQ("d\xff/x.gps"), QStringLiteral("d") + Mark + QStringLiteral("/x.gps"));
    // Overlong, cut short, a surrogate: a mark for every byte.
    EXPECT_EQ(NameToQ("\xc0\xaf"), QString(2, Mark));
    EXPECT_EQ(NameToQ("a\xe2\x82"), QStringLiteral("a") + QString(2, Mark));
    EXPECT_EQ(NameToQ("\xed\xa0\x80"), QString(3, Mark));
    EXPECT_EQ(NameToQ("caf\xc3\xa9 \xF0\x9F\x9B\xB0"), QString::fromUtf8("caf\xc3\xa9 \xF0\x9F\x9B\xB0"));
}

TEST(NameBytes, AnEditKeepsTheBytesTheUserDidNotChange) {
    const std::string folder = "/w/d\xff";
    struct Case {
        const char *What;
        std::string Before;
        QString After;  // as the field shows it after the edit
        std::string Bytes;
    } cases[] = {
        {"nothing changed", folder + "/x.gps", NameToQ(folder + "/x.gps"), folder + "/x.gps"},
        {"the extension", folder + "/x.gps", NameToQ(folder + "/x.gps").replace(QStringLiteral(".gps"), ".ASC"),
         folder + "/x.ASC"},
        {"a character typed at the end", folder + "/x", NameToQ(folder + "/x") + QStringLiteral("y"), folder + "/xy"},
        {"the last character deleted", folder + "/xy", NameToQ(folder + "/x"), folder + "/x"},
        {"typed just after the byte", "d\xff", NameToQ("d\xff") + QStringLiteral("e"),
         "d\xff"
         "e"},
        {"typed just before the byte", "d\xff", QStringLiteral("de") + Mark, "de\xff"},
        {"the byte deleted", "d\xff/x", QStringLiteral("d/x"), "d/x"},
        {"the byte replaced", "d\xff/x", QStringLiteral("dy/x"), "dy/x"},
        {"all of it replaced", "d\xff", QStringLiteral("new"), "new"},
        {"a mark typed is a character", "a", QStringLiteral("a") + Mark, "a\xef\xbf\xbd"},
        // A character of two UTF-16 units whose first unit stays: it changes whole.
        {"a character of two units",
         "a\xF0\x9F\x9B\xB0"
         "b\xff",
         QString::fromUtf8("a\xF0\x9F\x9B\xB1") + "b" + Mark,
         "a\xF0\x9F\x9B\xB1"
         "b\xff"},
        {"from nothing", "", QStringLiteral("/tmp/x"), "/tmp/x"},
    };
    for (const Case &c : cases) EXPECT_EQ(EditedName(c.Before, c.After), c.Bytes) << c.What;
}

// A file dialog gives a name that is not UTF-8 back with marks: the one file of its folder that
// shows so is the name; where two do, or none, the text stays as it is.
TEST(NameBytes, APathFromAFileDialogFindsTheNameItShows) {
    const std::string root = test::MakeTempFolder();
    std::filesystem::create_directory(root + "/d\xff");
    std::filesystem::create_directory(root + "/e\xfe");
    std::filesystem::create_directory(root + "/e\xff");
    EXPECT_EQ(DialogPathBytes(NameToQ(root + "/d\xff/new.gps")), root + "/d\xff/new.gps");
    EXPECT_EQ(DialogPathBytes(NameToQ(root + "/e\xff/new.gps")), root + "/e\xef\xbf\xbd/new.gps");
    EXPECT_EQ(DialogPathBytes(QString::fromStdString(root + "/plain.gps")), root + "/plain.gps");
    test::RemoveFolder(root);
}

}  // namespace
}  // namespace melvane::gui
