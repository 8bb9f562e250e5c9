// What a box shows of a line too wide for it, checked against the whole line: no widget needed.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "names/ShownText.h"

namespace melvane::test {

// Whether a line a box shows is the line whole, or the line with its names shortened in their
// middles, each cut shown by one mark and lying within one name, every word around them kept.
// The names are those the whole line marks (ShownName), blanks and all, and its other stretches
// without blanks; the line shown holds no marks of names.
inline bool KeepsItsWords(const QString &shown, const QString &marked) {
    // The line without its marks, and the name each of its characters is part of (-1: a blank
    // outside the marked names).
    QString whole;
    std::vector<int> nameOf;
    int names = 0;
    bool inMarked = false;
    for (const QChar c : marked) {
        if (c == QLatin1Char(NameStarts) || c == QLatin1Char(NameEnds)) {
            inMarked = c == QLatin1Char(NameStarts);
            ++names;
            continue;
        }
        const bool blank = c == QLatin1Char(' ');
        if (!inMarked && !blank && (nameOf.empty() || nameOf.back() < 0)) ++names;
        whole += c;
        nameOf.push_back(inMarked || !blank ? names : -1);
    }
    if (shown.contains(QLatin1Char(NameStarts)) || shown.contains(QLatin1Char(NameEnds))) return false;
    const QStringList pieces = shown.split(QChar(0x2026));
    if (pieces.size() == 1) return shown == whole;
    if (!whole.startsWith(pieces.front()) || !whole.endsWith(pieces.back())) return false;
    // Each cut: at least one character, all of one name; the pieces between found in their
    // order, none empty (two marks side by side would be one cut shown twice).
    const auto cutInOneName = [&nameOf](qsizetype from, qsizetype to) {
        if (to <= from) return false;
        const int name = nameOf[static_cast<std::size_t>(from)];
        for (qsizetype i = from; i < to; ++i)
            if (nameOf[static_cast<std::size_t>(i)] < 0 || nameOf[static_cast<std::size_t>(i)] != name) return false;
        return true;
    };
    qsizetype at = pieces.front().size();
    for (qsizetype i = 1; i + 1 < pieces.size(); ++i) {
        const qsizetype found = pieces[i].isEmpty() ? -1 : whole.indexOf(pieces[i], at + 1);
        if (found < 0 || !cutInOneName(at, found)) return false;
        at = found + pieces[i].size();
    }
    return cutInOneName(at, whole.size() - pieces.back().size());
}

}  // namespace melvane::test
