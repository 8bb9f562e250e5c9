// Names that are not UTF-8 in the window's fields: shown with U+FFFD for each byte that is no
// part of a character, and kept byte for byte through an edit wherever the user changed nothing.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// A real field, edited with keys, the clipboard and its own menu: each edit keeps the bytes of
// every character it did not touch, however alike the characters around it look, and an undo or
// redo gives a name back its bytes.
class NameBytesInAField : public testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "gui_name_bytes_tests";
        static char *argv[] = {name, nullptr};
        Application = std::make_unique<QApplication>(argc, argv);
    }
    static void TearDownTestSuite() { Application.reset(); }

    static inline std::unique_ptr<QApplication> Application;
};

// The field's own menu, opened as a right click opens it, and its item for Undo or Redo chosen.
void ChooseFromMenu(QLineEdit &field, const QString &item) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), field.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&field, &event);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction *chosen = nullptr;
    for (QAction *action : menu->actions())
        if (action->text().startsWith(item)) chosen = action;
    ASSERT_NE(chosen, nullptr) << item.toStdString();
    chosen->trigger();
    menu->close();
}

TEST_F(NameBytesInAField, EachEditKeepsTheBytesItDidNotTouch) {
    using Keys = std::function<void(QLineEdit &)>;
    const auto at = [](int cursor, Keys then) {
        return [cursor, then](QLineEdit &field) {
            field.setCursorPosition(cursor);
            then(field);
        };
    };
    const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        return [key, modifiers](QLineEdit &field) { QTest::keyClick(&field, key, modifiers); };
    };
    // QTest types ASCII only: a mark comes as a key that only says its text, as an input method's.
    const auto type = [](const QString &text) {
        return [text](QLineEdit &field) {
            for (const QChar c : text) {
                QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QApplication::sendEvent(&field, &key);
            }
        };
    };
    const auto select = [](int start, int length, Keys then) {
        return [start, length, then](QLineEdit &field) {
            field.setSelection(start, length);
            then(field);
        };
    };
    const auto paste = [](const QString &text) {
        return [text](QLineEdit &field) {
            QApplication::clipboard()->setText(text);
            QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
        };
    };
    const auto then = [](std::vector<Keys> steps) {
        return [steps](QLineEdit &field) {
            for (const Keys &step : steps) step(field);
        };
    };
    const auto undo = press(Qt::Key_Z, Qt::ControlModifier);
    const auto redo = press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    const QString mark(QChar::ReplacementCharacter);
    struct Case {
        const char *What;
        std::string Before;
        Keys Edit;
        std::string After;
    } cases[] = {
        {"Backspace between two bytes deletes the first",
         "a\xff\xfe"
         "b.gps",
         at(2, press(Qt::Key_Backspace)),
         "a\xfe"
         "b.gps"},
        {"Delete before two bytes deletes the first",
         "a\xff\xfe"
         "b.gps",
         at(1, press(Qt::Key_Delete)),
         "a\xfe"
         "b.gps"},
        {"a Latin-1 name, two accented letters in a row",
         "/w/Gr\xfc\xdf"
         "e.gps",
         at(6, press(Qt::Key_Backspace)),
         "/w/Gr\xdf"
         "e.gps"},
        {"typing between two bytes", "a\xff\xfe", at(2, type(QStringLiteral("x"))), "a\xffx\xfe"},
        {"a mark typed between two bytes is a character",
         "a\xff\xfe"
         "b",
         at(2, type(mark)),
         "a\xff\xef\xbf\xbd\xfe"
         "b"},
        {"a mark pasted over a byte", "a\xff\xfe", select(1, 1, paste(mark)), "a\xef\xbf\xbd\xfe"},
        {"a paste over two bytes of three", "\xfd\xfe\xff", select(1, 2, paste(QStringLiteral("ok"))), "\xfdok"},
        {"the first of two bytes cut", "a\xff\xfe", select(1, 1, press(Qt::Key_X, Qt::ControlModifier)), "a\xfe"},
        {"a selection typed over", "d\xff\xfe/x", select(3, -2, type(QStringLiteral("e"))), "de/x"},
        {"Backspace undone",
         "a\xff\xfe"
         "b",
         at(2, then({press(Qt::Key_Backspace), undo})),
         "a\xff\xfe"
         "b"},
        {"Backspace undone and redone",
         "a\xff\xfe"
         "b",
         at(2, then({press(Qt::Key_Backspace), undo, redo})),
         "a\xfe"
         "b"},
        {"several characters typed, undone in one step", "\xff\xfe", at(1, then({type(QStringLiteral("xyz")), undo})),
         "\xff\xfe"},
        {"two edits undone, one redone", "\xfd\xfe\xff",
         at(3, then({press(Qt::Key_Backspace), press(Qt::Key_Home), press(Qt::Key_Delete), undo, undo, redo})),
         "\xfd\xfe"},
        {"Backspace undone from the field's menu", "a\xff\xfe",
         at(2,
            then({press(Qt::Key_Backspace), [](QLineEdit &field) { ChooseFromMenu(field, QStringLiteral("&Undo")); }})),
         "a\xff\xfe"},
        {"Backspace undone and redone from the field's menu", "a\xff\xfe",
         at(2, then({press(Qt::Key_Backspace), undo,
                     [](QLineEdit &field) { ChooseFromMenu(field, QStringLiteral("&Redo")); }})),
         "a\xfe"},
        {"a character of two units deleted before a byte", "a\xF0\x9F\x9B\xB0\xff", at(3, press(Qt::Key_Backspace)),
         "a\xff"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        TEdit edit;
        edit.Text = c.Before;
        QLineEdit field;
        gui::BindTyping(field, edit);
        gui::Sync(field, edit);
        field.show();
        field.setFocus();
        c.Edit(field);
        EXPECT_EQ(edit.Text, c.After);
        EXPECT_EQ(field.text(), NameToQ(c.After));
    }
}

// A name the program sets starts the field's history afresh, Qt's own too: an undo after it
// takes back no edit of the name before, however alike the two look.
TEST_F(NameBytesInAField, ANameSetByTheProgramStartsAfresh) {
    TEdit edit;
    edit.Text = "a\xff\xfe";
    QLineEdit field;
    gui::BindTyping(field, edit);
    gui::Sync(field, edit);
    field.show();
    field.setFocus();
    field.setCursorPosition(2);
    QTest::keyClick(&field, Qt::Key_Backspace);
    ASSERT_EQ(edit.Text, "a\xfe");
    edit.Text = "a\xfd";
    gui::Sync(field, edit);
    QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(edit.Text, "a\xfd");
    EXPECT_EQ(field.text(), NameToQ("a\xfd"));
    field.end(false);
    QTest::keyClicks(&field, QStringLiteral("x"));
    EXPECT_EQ(edit.Text, "a\xfdx");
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
