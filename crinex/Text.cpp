/*
 * Encodes an epoch or flag text as its character changes against the previous one, undoes that,
 * and reads the observation type counts from header lines.
 */
#include "crinex/Text.h"

#include <algorithm>

#include "crinex/Numbers.h"

namespace melvane::crinex {

// Example: old "ab c" and now "ax" give " x &"; applied to "ab c" that yields "ax  ", which is now
// with trailing blanks.
void AppendDiff(std::string &out, std::string_view old, std::string_view now) {
    const std::size_t common = std::min(old.size(), now.size());
    for (std::size_t i = 0; i < common; ++i) {
        const char c = now[i];
        // A blank already means unchanged, so a character blanked in now is written as '&'.
        out.push_back(c == old[i] ? ' ' : c == ' ' ? '&' : c);
    }
    for (std::size_t i = common; i < old.size(); ++i) out.push_back(old[i] == ' ' ? ' ' : '&');
    out.append(now.substr(common));
}

void ApplyDiff(std::string &text, std::string_view diff) {
    const std::size_t common = std::min(text.size(), diff.size());
    for (std::size_t i = 0; i < common; ++i) {
        const char c = diff[i];
        if (c == '&')
            text[i] = ' ';
        else if (c != ' ')
            text[i] = c;
    }
    for (std::size_t i = common; i < diff.size(); ++i) text.push_back(diff[i] == '&' ? ' ' : diff[i]);
}

ObservationTypes::Update ObservationTypes::Read(std::string_view line) {
    int count = 0;
    if (Version == 2) {
        // A blank in column 6 marks a continuation line, which carries no count.
        if (!HasLabel(line, "# / TYPES OF OBSERV") || line.size() < 6 || line[5] == ' ') return Update::None;
        if (!ParseCount(line, 0, 6, count)) return Update::Bad;
        if (count > MaxTypes) return Update::TooMany;
        Counts[0] = count;
        LargestCount = std::max(LargestCount, static_cast<std::size_t>(count));
        return Update::Set;
    }
    // HasLabel ensures the line is long enough for line[0]; a blank there marks a continuation
    // line.
    if (!HasLabel(line, "SYS / # / OBS TYPES") || line[0] == ' ') return Update::None;
    if (!ParseCount(line, 3, 6, count)) return Update::Bad;
    if (count > MaxTypes) return Update::TooMany;
    Counts[static_cast<unsigned char>(line[0])] = count;
    LargestCount = std::max(LargestCount, static_cast<std::size_t>(count));
    return Update::Set;
}

}  // namespace melvane::crinex
