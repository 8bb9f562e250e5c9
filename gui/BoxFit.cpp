#include "gui/BoxFit.h"

#include <QtMath>

#include <algorithm>

namespace melvane::gui {

namespace {

int WidestAllowed(const BoxRoom &room) {
    return std::min(WidestBox(room.Screen), room.Screen.width() - room.Frame.left() - room.Frame.right());
}

int HighestAllowed(const BoxRoom &room) { return room.Screen.height() - room.Frame.top() - room.Frame.bottom(); }

// The width a line may take; never so narrow that a shortened line shows nothing of its ends.
qreal TextWidth(const BoxRoom &room, const LineMeasure &measure) {
    return std::max(static_cast<qreal>(WidestAllowed(room) - room.Other.width()),
                    measure.Advance(QStringLiteral("MMM\u2026MMM")));
}

qsizetype TextRows(const BoxRoom &room, const LineMeasure &measure, int detailsHeight) {
    const int height = HighestAllowed(room) - room.Other.height() - detailsHeight;
    return std::max<qsizetype>(qFloor(height / measure.LineSpacing()), 3);
}

}  // namespace

QString KeptLine(const QString &line) {
    if (line.size() <= LongestKeptLine) return line;
    qsizetype head = LongestKeptLine / 2;
    qsizetype tail = LongestKeptLine / 2;
    // A character of two UTF-16 units stays whole or goes whole.
    if (line[head - 1].isHighSurrogate()) --head;
    if (line[line.size() - tail].isLowSurrogate()) --tail;
    return line.left(head) + QStringLiteral(" \u2026 %1 characters left out \u2026 ").arg(line.size() - head - tail) +
           line.right(tail);
}

QString KeptLines(const QStringList &lines) {
    QStringList kept;
    kept.reserve(lines.size());
    for (const QString &line : lines) kept << KeptLine(line);
    return kept.join(QLatin1Char('\n'));
}

int WidestBox(const QSize &screen) {
    return screen.width() <= 1024 ? screen.width() : std::min(screen.width() - 480, 1000);
}

bool BoxFits(const BoxRoom &room, const QSize &box) {
    return box.width() <= WidestAllowed(room) && box.height() <= HighestAllowed(room);
}

bool FitsWhole(const BoxRoom &room, const LineMeasure &measure, const QStringList &lines) {
    if (lines.size() > TextRows(room, measure, 0)) return false;
    const qreal width = TextWidth(room, measure);
    return std::all_of(lines.begin(), lines.end(), [&](const QString &line) {
        return line.size() <= LongestKeptLine && measure.Advance(line) <= width;
    });
}

BoxText FitBoxText(const BoxRoom &room, const LineMeasure &measure, const QStringList &lines) {
    BoxText shown;
    QStringList kept = lines;
    if (!FitsWhole(room, measure, lines)) {
        shown.Details = true;
        const qsizetype rows = TextRows(room, measure, room.DetailsHeight);
        // The mark takes the place of two lines at least: one line left out would be shown.
        if (lines.size() > rows) {
            const qsizetype left = lines.size() - rows + 1;
            kept = lines.mid(lines.size() - (rows - 2));
            kept.prepend(QStringLiteral("\u2026 %1 more lines in the details \u2026").arg(left));
            kept.prepend(lines.front());
        }
        const qreal width = TextWidth(room, measure);
        for (QString &line : kept) line = measure.ElidedInMiddle(KeptLine(line), width);
    }
    for (const QString &line : kept) shown.Widest = std::max(shown.Widest, measure.Advance(line));
    shown.Text = kept.join(QLatin1Char('\n'));
    return shown;
}

}  // namespace melvane::gui
