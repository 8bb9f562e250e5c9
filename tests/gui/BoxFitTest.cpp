// What a message box shows of its text, worked out with a made-up font: every character 8
// pixels wide, rows 16 pixels apart.
#include "gui/BoxFit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QRegularExpression>

#include <cerrno>
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/ConversionRun.h"
#include "names/ShownText.h"
#include "platform/FileIO.h"
#include "platform/StagedOutput.h"
#include "tests/gui/KeepsItsWords.h"
#include "tests/support/DefinitionsFixture.h"

namespace melvane::gui {
namespace {

class FixedWidthFont : public LineMeasure {
public:
    explicit FixedWidthFont(qreal charWidth = 8) : CharWidth(charWidth) {}
    qreal Advance(const QString &text) const override { return CharWidth * static_cast<qreal>(text.size()); }
    qreal LineSpacing() const override { return 16; }
    // Keeps as many characters as fit beside the mark, one more of the start than of the end.
    QString ElidedInMiddle(const QString &text, qreal width) const override {
        if (Advance(text) <= width) return text;
        const auto keep = static_cast<qsizetype>(width / CharWidth) - 1;
        return text.left(keep - keep / 2) + QChar(0x2026) + text.right(keep / 2);
    }

private:
    qreal CharWidth;
};

QStringList Numbered(qsizetype count) {
    QStringList lines{QStringLiteral("File /work/noise.gps does not contain GPS data")};
    for (qsizetype i = 1; i < count; ++i) lines << QStringLiteral("line %1").arg(i);
    return lines;
}

// The first line, the mark for those left out, and the last `last` lines.
QStringList FirstMarkLast(const QStringList &lines, qsizetype last) {
    QStringList shown{lines.front(),
                      QStringLiteral("\u2026 %1 more lines in the details \u2026").arg(lines.size() - last - 1)};
    return shown + lines.mid(lines.size() - last);
}

QString Repeated(const QString &unit, qsizetype count) {
    QString text;
    for (qsizetype i = 0; i < count; ++i) text += unit;
    return text;
}

// A 1600 x 1000 screen: the box is at most 1000 wide (Qt's limit) and 968 high (the frame's
// title bar and border taken); beside its text it spends 80 x 60. Its text is then at most 920
// pixels (115 characters) wide, in 56 rows, or 49 with the details' 120 open.
BoxRoom Desktop() { return BoxRoom{QSize(1600, 1000), QMargins(2, 30, 2, 2), QSize(80, 60), 120}; }

// As the made-up font shortens text: keep characters beside the mark.
QString MiddleCut(const QString &text, qsizetype keep) {
    return text.left(keep - keep / 2) + QChar(0x2026) + text.right(keep / 2);
}

const QString WideName = Repeated(QStringLiteral("x"), 300);
const QString WideLine = QStringLiteral("crx2rnx: ") + WideName + QStringLiteral(" :the reason");
// The name shortened to 94 characters, its line's other 21 kept: 115 in all.
const QString WideLineShown = QStringLiteral("crx2rnx: ") + MiddleCut(WideName, 93) + QStringLiteral(" :the reason");

// A FIFO's refusal for a name of 214 characters: each line keeps its words, the name shortened.
const QString LongPipe = QStringLiteral("/tmp/") + Repeated(QStringLiteral("T"), 200) + QStringLiteral("/pipe.ASC");
const QString FifoReason = QStringLiteral(" is a FIFO that no program reads; start its reader, then convert again");
const QStringList FifoRefusal{QStringLiteral("Error opening ") + LongPipe, LongPipe + FifoReason};
const QStringList FifoRefusalShown{QStringLiteral("Error opening ") + MiddleCut(LongPipe, 115 - 14 - 1),
                                   MiddleCut(LongPipe, 115 - FifoReason.size() - 1) + FifoReason};

// A name with blanks, marked as the program's messages mark their names: shortened as one, its
// words with it, and the reason whole.
const QString BlankPipe =
    QStringLiteral("/tmp/") + Repeated(QStringLiteral("my survey "), 20) + QStringLiteral("pipe.ASC");
const QString BlankPipeRefusal = QChar(QLatin1Char(NameStarts)) + BlankPipe + QChar(QLatin1Char(NameEnds)) + FifoReason;
const QString BlankPipeRefusalShown = MiddleCut(BlankPipe, 115 - FifoReason.size() - 1) + FifoReason;

// Two names: the wider is shortened first, as far as a few characters of each end, then the
// other as far as the line needs.
const QString NameA = Repeated(QStringLiteral("a"), 199) + QStringLiteral("A");
const QString NameB = QStringLiteral("B") + Repeated(QStringLiteral("b"), 99);
const QString TwoNames = QStringLiteral("kept ") + NameA + QStringLiteral(" as ") + NameB;
const QString TwoNamesShown =
    QStringLiteral("kept ") + MiddleCut(NameA, 16) + QStringLiteral(" as ") + MiddleCut(NameB, 88);

// Words alone, none of them wider than what a shortened name keeps: the line in its middle.
const QString Words = Repeated(QStringLiteral("word "), 40);
// 65 KB of one word, its start and end told apart.
const QString HugeWord = QStringLiteral("START") + Repeated(QStringLiteral("y"), 65 * 1024 - 8) + QStringLiteral("END");

struct FitCase {
    std::string Name;
    BoxRoom Room;
    QStringList Lines;
    QStringList Shown;
    bool Details;
};

void PrintTo(const FitCase &c, std::ostream *out) { *out << c.Name; }

class BoxFitTest : public testing::TestWithParam<FitCase> {};

TEST_P(BoxFitTest, ShowsWhatFitsAndSaysWhatWentToTheDetails) {
    const FitCase &c = GetParam();
    const FixedWidthFont font;
    const BoxText shown = FitBoxText(c.Room, font, c.Lines);
    EXPECT_EQ(shown.Text.split(QLatin1Char('\n')), c.Shown);
    EXPECT_EQ(shown.Details, c.Details);
    EXPECT_EQ(FitsWhole(c.Room, font, c.Lines), !c.Details);
    qreal widest = 0;
    for (const QString &line : c.Shown) widest = std::max(widest, font.Advance(line));
    EXPECT_EQ(shown.Widest, widest);
}

BoxRoom With(BoxRoom room, QSize screen, int detailsHeight) {
    room.Screen = screen;
    room.DetailsHeight = detailsHeight;
    return room;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BoxFitTest,
    testing::Values(
        FitCase{"AShortTextAsItIs", Desktop(), Numbered(3), Numbered(3), false},
        FitCase{"AsManyLinesAsTheRowsWithoutDetails", Desktop(), Numbered(56), Numbered(56), false},
        // One line more, and the details take their room: 49 rows.
        FitCase{"OneLineMoreThanTheRows", Desktop(), Numbered(57), FirstMarkLast(Numbered(57), 47), true},
        FitCase{"ManyLines", Desktop(), Numbered(1000), FirstMarkLast(Numbered(1000), 47), true},
        FitCase{"ALineTooWideKeepsItsWordsAndShortensItsName", Desktop(),
                QStringList{QStringLiteral("first"), WideLine}, QStringList{QStringLiteral("first"), WideLineShown},
                true},
        FitCase{"AFifosRefusalKeepsItsReason", Desktop(), FifoRefusal, FifoRefusalShown, true},
        FitCase{"AMarkedNameWithBlanksIsShortenedAsOne", Desktop(), QStringList{BlankPipeRefusal},
                QStringList{BlankPipeRefusalShown}, true},
        // Shown as it is, its marks left out.
        FitCase{"AMarkedNameThatFits", Desktop(),
                QStringList{QChar(QLatin1Char(NameStarts)) + QStringLiteral("/tmp/a b") + QChar(QLatin1Char(NameEnds)) +
                            FifoReason},
                QStringList{QStringLiteral("/tmp/a b") + FifoReason}, false},
        FitCase{"TwoNamesTheWiderFirst", Desktop(), QStringList{TwoNames}, QStringList{TwoNamesShown}, true},
        // 114 characters beside the mark: 57 of the start, 57 of the end.
        FitCase{"WordsAloneAreShortenedInTheLinesMiddle", Desktop(), QStringList{Words},
                QStringList{MiddleCut(Words, 114)}, true},
        // As many lines as the rows with the details open, one too wide: every line still.
        FitCase{"AsManyLinesAsTheRowsWithDetails", Desktop(), Numbered(48) << WideLine, Numbered(48) << WideLineShown,
                true},
        FitCase{"ALineAsWideAsTheRoom", Desktop(), QStringList{Repeated(QStringLiteral("w"), 115)},
                QStringList{Repeated(QStringLiteral("w"), 115)}, false},
        // Kept to 4 KiB first, its mark between a start and an end that are shortened in turn.
        FitCase{"A65KBLineWithoutBlanks", Desktop(), QStringList{QStringLiteral("first"), HugeWord},
                QStringList{QStringLiteral("first"), MiddleCut(HugeWord.left(2048), 16) +
                                                         QStringLiteral(" \u2026 62464 characters left out \u2026 ") +
                                                         MiddleCut(HugeWord.right(2048), 66)},
                true},
        // Two rows' room; three rows still.
        FitCase{"ATinyScreen", With(Desktop(), QSize(1024, 124), 0), Numbered(10), FirstMarkLast(Numbered(10), 1),
                true},
        FitCase{"ATinyScreenAndATextOfThreeLines", With(Desktop(), QSize(1024, 124), 0), Numbered(3), Numbered(3),
                false},
        // Narrower than what the box spends beside its text: still "MMM…MMM" wide (7 characters).
        FitCase{"AScreenNarrowerThanTheBoxsIconAndMargins", With(Desktop(), QSize(60, 1000), 0),
                QStringList{QStringLiteral("abcdefghij")}, QStringList{QStringLiteral("abc\u2026hij")}, true},
        // The rows fit the screen without the details: shown as they are.
        FitCase{"DetailsTallerThanTheScreenNotNeeded", With(Desktop(), QSize(1600, 1000), 2000), Numbered(20),
                Numbered(20), false},
        FitCase{"DetailsTallerThanTheScreen", With(Desktop(), QSize(1600, 1000), 2000), Numbered(100),
                FirstMarkLast(Numbered(100), 1), true}),
    [](const testing::TestParamInfo<FitCase> &row) { return row.param.Name; });

// The refusals the program's builders make, their names as long as a path may be and holding
// blanks and control bytes, on screens from 1024 pixels wide to 1600, a laptop's 1366 among them:
// each line fits, no two marks touch, and wherever the words fit beside its names at their
// shortest, every word is there, only the names shortened, each as one from its whole, blanks and
// all, and each at most once.
TEST(BoxFitRefusalTest, EveryWordOfTheReasonStaysAndEachCutShowsOneMark) {
    const std::string temp = test::MakeTempFolder();
    const std::string folder = temp + "/melvane shared sticky folder for everyone";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string link = folder + "/the link of another user.bin";
    const std::string fifo = folder + "/the fifo that no one reads.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A source of 265 bytes with blanks and control bytes, and a FIFO that no program reads at
    // its output's name.
    const std::string survey = temp + "/field notes \x07 day 2";
    ASSERT_EQ(::mkdir(survey.c_str(), 0700), 0);
    std::string stem = survey + "/rover \x01 run";
    while (stem.size() + 4 < 265) stem += " \x1b" + std::to_string(stem.size());
    stem.resize(265 - 4);
    ASSERT_EQ((stem + ".gps").size(), 265u);
    const std::string output = stem + ".ASC";
    ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0);
    const auto cannotSave = [](const std::string &target, const std::string &reason) {
        return "Cannot save the unknown bytes to \"" + ShownName(target) + "\": " + reason;
    };
    const struct {
        const char *What;
        std::string Text;
    } refusals[] = {
        {"Save As to another user's link", cannotSave(link, RefusedLinkText(OutputLinks{link, link, 65534}))},
        {"Save As to a FIFO without its reader", cannotSave(fifo, UnreadPipeText(fifo, "save"))},
        {"a run's output at a FIFO without its reader", ErrorOpeningText(output, UnreadPipeText(output))},
        {"a run's output at a folder", ErrorOpeningText(survey, NotARegularFileRefusal(survey))},
        {"a stream's file that the scratch folder did not take", ErrorWritingText(output, ENOSPC, survey)},
    };
    // As wide as a proportional font's letters are on average: the words fit a 1600-pixel
    // screen's box beside the names.
    const FixedWidthFont font(6);
    std::vector<int> screens{1366};
    for (int screen = 1024; screen <= 1600; screen += 8) screens.push_back(screen);
    for (const auto &r : refusals) {
        for (const QString &line :
             QString::fromStdString(ShownLines(r.Text, NameMarks::Kept)).split(QLatin1Char('\n'))) {
            // The line without its names, and how many it has.
            QString words = line;
            words.remove(QRegularExpression(QStringLiteral("\x02[^\x03]*\x03")));
            const qsizetype names = line.count(QLatin1Char(NameStarts));
            for (const int screen : screens) {
                SCOPED_TRACE(std::string(r.What) + ", a screen " + std::to_string(screen) +
                             " wide: " + ShownLines(line.toStdString()));
                BoxRoom room = Desktop();
                room.Screen.setWidth(screen);
                const qreal width = std::min(WidestBox(room.Screen), screen - 4) - 80;
                const QString shown = FitBoxText(room, font, QStringList{line}).Text;
                EXPECT_LE(font.Advance(shown), width) << shown.toStdString();
                EXPECT_FALSE(shown.contains(QString(2, QChar(0x2026)))) << shown.toStdString();
                // Each name no shorter than a character of each end beside its mark.
                if (font.Advance(words) + static_cast<qreal>(names) * font.Advance(QStringLiteral("a\u2026b")) > width)
                    continue;
                EXPECT_TRUE(test::KeepsItsWords(shown, line)) << shown.toStdString();
                EXPECT_LE(shown.count(QChar(0x2026)), names) << shown.toStdString();
            }
        }
    }
    test::RemoveFolder(temp);
}

TEST(BoxFitDetailsTest, EveryLineIsThereEachBoundedTo4KiB) {
    const QString kept = KeptLines(QStringList{QStringLiteral("first"), HugeWord, QStringLiteral("last")});
    EXPECT_EQ(kept.split(QLatin1Char('\n')),
              (QStringList{QStringLiteral("first"),
                           HugeWord.left(2048) + QStringLiteral(" \u2026 62464 characters left out \u2026 ") +
                               HugeWord.right(2048),
                           QStringLiteral("last")}));
    const QString line4K = Repeated(QStringLiteral("z"), LongestKeptLine);
    EXPECT_EQ(KeptLine(line4K), line4K);
}

TEST(BoxFitDetailsTest, ACharacterOfTwoUnitsAtTheCutStaysWhole) {
    const QString pair = QString::fromUtf8("\xF0\x9F\x9B\xB0");  // one character, two UTF-16 units
    // A pair straddles each cut: 2048 units from the start and 2048 from the end.
    const QString line = Repeated(QStringLiteral("a"), 2047) + pair + Repeated(QStringLiteral("b"), 2000) + pair +
                         Repeated(QStringLiteral("c"), 2047);
    const QString kept = KeptLine(line);
    EXPECT_EQ(kept, Repeated(QStringLiteral("a"), 2047) + QStringLiteral(" \u2026 2004 characters left out \u2026 ") +
                        Repeated(QStringLiteral("c"), 2047));
}

// Whether the box Qt made lies within the room: the frame counts, and no box is wider than Qt
// makes one on its screen.
TEST(BoxFitsTest, TheFrameCountsAndQtsLimit) {
    struct Case {
        const char *Name;
        QSize Screen;
        QSize Box;
        bool Fits;
    };
    const std::vector<Case> cases{
        {"as large as the room", QSize(1600, 1000), QSize(1000, 968), true},
        {"wider than Qt's limit", QSize(1600, 1000), QSize(1001, 100), false},
        {"taller than the screen less the frame", QSize(1600, 1000), QSize(400, 969), false},
        {"a small screen less the frame", QSize(800, 600), QSize(796, 568), true},
        {"a small screen, into the frame", QSize(800, 600), QSize(797, 100), false},
    };
    for (const Case &c : cases) {
        BoxRoom room = Desktop();
        room.Screen = c.Screen;
        EXPECT_EQ(BoxFits(room, c.Box), c.Fits) << c.Name;
    }
}

// The overwrite question's text: as tall as it is, or as the screen leaves it beside the rest
// of the prompt (968 - 60 = 908 on the desktop), never less than its least.
TEST(FittedTextHeightTest, AllOfItWhereTheScreenHasRoom) {
    struct Case {
        const char *Name;
        QSize Screen;
        int Text, Least, Height;
    };
    const std::vector<Case> cases{
        {"short", QSize(1600, 1000), 300, 50, 300},
        {"as tall as the room", QSize(1600, 1000), 908, 50, 908},
        {"taller than the room", QSize(1600, 1000), 2000, 50, 908},
        {"a 768-pixel screen", QSize(1366, 768), 1577, 50, 676},
        {"a screen with no room", QSize(1600, 100), 2000, 50, 50},
    };
    for (const Case &c : cases) {
        BoxRoom room = Desktop();
        room.Screen = c.Screen;
        EXPECT_EQ(FittedTextHeight(room, c.Text, c.Least), c.Height) << c.Name;
    }
}

}  // namespace
}  // namespace melvane::gui
