// What a box shows of a line too wide for it, checked against the whole line: no widget needed.
#pragma once

#include <QString>
#include <QStringList>

namespace melvane::test {

// Whether a line a box shows is the line whole, or the line with stretches without blanks (the
// names in it) shortened in their middles, each cut shown by one mark, every word around them
// kept.
inline bool KeepsItsWords(const QString &shown, const QString &whole) {
    const QStringList pieces = shown.split(QChar(0x2026));
    if (pieces.size() == 1) return shown == whole;
    if (!whole.startsWith(pieces.front()) || !whole.endsWith(pieces.back())) return false;
    // Each cut: at least one character, no blank; the pieces between found in their order, none
    // empty (two marks side by side would be one cut shown twice).
    const auto cutHoldsNoBlank = [&whole](qsizetype from, qsizetype to) {
        if (to <= from) return false;
        for (qsizetype i = from; i < to; ++i)
            if (whole[i] == QLatin1Char(' ')) return false;
        return true;
    };
    qsizetype at = pieces.front().size();
    for (qsizetype i = 1; i + 1 < pieces.size(); ++i) {
        const qsizetype found = pieces[i].isEmpty() ? -1 : whole.indexOf(pieces[i], at + 1);
        if (found < 0 || !cutHoldsNoBlank(at, found)) return false;
        at = found + pieces[i].size();
    }
    return cutHoldsNoBlank(at, whole.size() - pieces.back().size());
}

}  // namespace melvane::test
