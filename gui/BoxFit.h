// What a message box shows of its text so that the box fits its screen: worked out from the
// room there is and the font's measures alone, with no widget, so that every case can be
// checked with a made-up font.
#pragma once

#include <QMargins>
#include <QSize>
#include <QString>
#include <QStringList>

namespace melvane::gui {

// The lines a box is given may hold names between marks (ShownName, names/ShownText.h); what it
// shows of them and its details hold them without the marks.

// What a box shows of a line is at most this many characters, its start and its end with a
// mark between; so are the lines of its details. A tool's lines of 64 KB are laid out at once,
// and no screen is wide enough for more.
inline constexpr qsizetype LongestKeptLine = 4096;

// The line without the marks of its names, bounded so.
QString KeptLine(const QString &line);
// The text of a box's details: every line, each kept as KeptLine keeps it.
QString KeptLines(const QStringList &lines);

// The font the text is shown in.
class LineMeasure {
public:
    virtual ~LineMeasure() = default;
    virtual qreal Advance(const QString &text) const = 0;
    virtual qreal LineSpacing() const = 0;
    // The text shortened in its middle, with a mark where it was cut, to at most width.
    virtual QString ElidedInMiddle(const QString &text, qreal width) const = 0;
};

// The room a box has, in pixels.
struct BoxRoom {
    QSize Screen;           // the free area of the screen
    QMargins Frame;         // the window manager's frame around the box
    QSize Other;            // what the box takes beside its text: icon, margins, buttons
    int DetailsHeight = 0;  // what opened details add to its height
};

struct BoxText {
    QString Text;
    qreal Widest = 0;      // the widest line of Text
    bool Details = false;  // the whole text goes in the details
};

// The widest Qt makes a message box on a screen of this size.
int WidestBox(const QSize &screen);

// Whether the box, this size, lies within the room.
bool BoxFits(const BoxRoom &room, const QSize &box);

// The height of a text field that scrolls (the overwrite question's), for a text this tall:
// all of it where the room allows, else what the room leaves beside the rest of the box, but
// never less than least.
int FittedTextHeight(const BoxRoom &room, int textHeight, int least);

// Whether the lines fit the room as they are, each in one row, with no details.
bool FitsWhole(const BoxRoom &room, const LineMeasure &measure, const QStringList &lines);

// The lines as the box shows them: as they are when they fit; else the first line (what went
// wrong) and the last ones (a tool's last words and its status) in the rows the box has with
// its details open, a line for those left out between, and each line too wide shortened where
// a mark shows the cut: first its names, the widest first, in their middles (a message names a
// file among its words, and keeps the words: "NAME is a FIFO that no program reads"; a name its
// message marks is one, blanks and all, and else a run without blanks stands for one), then, where that is not enough,
// all of those further, alike, as far as a character of each end, and only where the words alone are too wide, the
// whole line in its middle (a cut beside a name's shows one mark). At least three rows, however small the screen.
BoxText FitBoxText(const BoxRoom &room, const LineMeasure &measure, const QStringList &lines);

}  // namespace melvane::gui
