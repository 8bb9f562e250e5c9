#include "gui/BoxFit.h"

#include <QtMath>

#include <algorithm>
#include <vector>

#include "names/ShownText.h"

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

namespace {

constexpr QChar NameStart{QLatin1Char(NameStarts)}, NameEnd{QLatin1Char(NameEnds)};

// Where a name lies in a line: [From, To).
struct NameSpan {
    qsizetype From = 0, To = 0;
};

// A line without the marks of its names, and where they were.
struct NamedLine {
    QString Text;
    std::vector<NameSpan> Names;
};

NamedLine Unmarked(const QString &line) {
    NamedLine named;
    named.Text.reserve(line.size());
    qsizetype from = -1;
    for (const QChar c : line) {
        if (c == NameStart) {
            from = named.Text.size();
        } else if (c == NameEnd) {
            if (from >= 0 && named.Text.size() > from) named.Names.push_back({from, named.Text.size()});
            from = -1;
        } else {
            named.Text += c;
        }
    }
    return named;
}

// A line kept as KeptLine keeps it, where its mark lies (none: From = To = -1), and the parts
// of its names that it keeps, each whole or cut at the mark.
struct KeptText {
    QString Text;
    qsizetype MarkFrom = -1, MarkTo = -1;
    std::vector<NameSpan> Names;
};

KeptText Keep(const NamedLine &line) {
    const qsizetype size = line.Text.size();
    if (size <= LongestKeptLine) return {line.Text, -1, -1, line.Names};
    qsizetype head = LongestKeptLine / 2;
    qsizetype tail = LongestKeptLine / 2;
    // A character of two UTF-16 units stays whole or goes whole.
    if (line.Text[head - 1].isHighSurrogate()) --head;
    if (line.Text[size - tail].isLowSurrogate()) --tail;
    const QString mark = QStringLiteral(" \u2026 %1 characters left out \u2026 ").arg(size - head - tail);
    KeptText kept{line.Text.left(head) + mark + line.Text.right(tail), head, head + mark.size(), {}};
    const qsizetype shift = head + mark.size() - (size - tail);
    for (const NameSpan &name : line.Names) {
        if (name.From < head) kept.Names.push_back({name.From, std::min(name.To, head)});
        if (name.To > size - tail) kept.Names.push_back({std::max(name.From, size - tail) + shift, name.To + shift});
    }
    return kept;
}

bool IsBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

constexpr QChar Mark(0x2026);

// The line in at most width: its names (those its message marks, blanks and all, and its runs
// without blanks, as a name unmarked is) shortened in their middles, the widest first, each no narrower than a few
// characters of both its ends; where that is not enough, those shortened again, alike, as far as a character of each
// end, so that every word stays; only where the words alone are too wide, the whole line in its middle. A name is
// always shortened from the whole of it, and a cut beside another shows one mark for both.
QString Shortened(const QString &line, qreal width, const LineMeasure &measure) {
    const KeptText kept = Keep(Unmarked(line));
    if (measure.Advance(kept.Text) <= width) return kept.Text;
    // The line cut into its names, its runs of blanks and its runs without; of these, the names
    // and the runs that the mark KeptLine put in does not touch may be shortened.
    QStringList parts;
    std::vector<qsizetype> runs;
    auto name = kept.Names.begin();
    for (qsizetype at = 0; at < kept.Text.size();) {
        if (name != kept.Names.end() && name->From == at) {
            runs.push_back(parts.size());
            parts << kept.Text.mid(at, name->To - at);
            at = name++->To;
            continue;
        }
        const qsizetype before = name != kept.Names.end() ? name->From : kept.Text.size();
        const bool blank = IsBlank(kept.Text[at]);
        qsizetype end = at;
        while (end < before && IsBlank(kept.Text[end]) == blank) ++end;
        if (!blank && !(at < kept.MarkTo && end > kept.MarkFrom)) runs.push_back(parts.size());
        parts << kept.Text.mid(at, end - at);
        at = end;
    }
    const QStringList wholes = parts;
    std::vector<qreal> widths(static_cast<std::size_t>(parts.size()), 0);
    for (const qsizetype run : runs) widths[static_cast<std::size_t>(run)] = measure.Advance(parts[run]);
    std::stable_sort(runs.begin(), runs.end(), [&widths](qsizetype a, qsizetype b) {
        return widths[static_cast<std::size_t>(a)] > widths[static_cast<std::size_t>(b)];
    });
    const qreal least = measure.Advance(QStringLiteral("MMMMMMMM\u2026MMMMMMMM"));
    QString shown = kept.Text;
    qreal over = measure.Advance(shown) - width;
    std::vector<qsizetype> names;  // the runs shortened
    for (const qsizetype run : runs) {
        const qreal runWidth = widths[static_cast<std::size_t>(run)];
        if (over <= 0 || runWidth <= least) break;
        names.push_back(run);
        qreal target = std::max(runWidth - over, least);
        // A font's pairs of characters may make the line a pixel wider than its parts: tried again.
        for (int tries = 0; tries < 3 && over > 0; ++tries) {
            parts[run] = measure.ElidedInMiddle(wholes[run], target);
            shown = parts.join(QString());
            over = measure.Advance(shown) - width;
            if (target <= least) break;
            target = std::max(target - std::max<qreal>(over, 1), least);
        }
    }
    // Still too wide: the names share what the words leave, each keeping a character of each end.
    if (over > 0 && !names.empty()) {
        const qreal fewest = measure.Advance(QStringLiteral("M\u2026M"));
        qreal room = -over;
        for (const qsizetype run : names) room += measure.Advance(parts[run]);
        const auto count = static_cast<qreal>(names.size());
        for (int tries = 0; tries < 3 && over > 0; ++tries) {
            const qreal each = std::max(room / count, fewest);
            for (const qsizetype run : names) parts[run] = measure.ElidedInMiddle(wholes[run], each);
            shown = parts.join(QString());
            over = measure.Advance(shown) - width;
            if (each <= fewest) break;
            room -= std::max<qreal>(over, count);
        }
    }
    if (over <= 0) return shown;
    shown = measure.ElidedInMiddle(shown, width);
    // A cut that ends at a name's mark, or starts at one, takes the name's cut in: one mark.
    const QString twoMarks(2, Mark);
    while (shown.contains(twoMarks)) shown.replace(twoMarks, QString(Mark));
    return shown;
}

}  // namespace

QString KeptLine(const QString &line) { return Keep(Unmarked(line)).Text; }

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

int FittedTextHeight(const BoxRoom &room, int textHeight, int least) {
    return std::max(std::min(textHeight, HighestAllowed(room) - room.Other.height()), least);
}

bool FitsWhole(const BoxRoom &room, const LineMeasure &measure, const QStringList &lines) {
    if (lines.size() > TextRows(room, measure, 0)) return false;
    const qreal width = TextWidth(room, measure);
    return std::all_of(lines.begin(), lines.end(), [&](const QString &line) {
        const QString text = Unmarked(line).Text;
        return text.size() <= LongestKeptLine && measure.Advance(text) <= width;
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
        for (QString &line : kept) line = Shortened(line, width, measure);
    } else {
        for (QString &line : kept) line = KeptLine(line);
    }
    for (const QString &line : kept) shown.Widest = std::max(shown.Widest, measure.Advance(line));
    shown.Text = kept.join(QLatin1Char('\n'));
    return shown;
}

}  // namespace melvane::gui
