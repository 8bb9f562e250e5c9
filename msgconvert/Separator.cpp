#include "msgconvert/Separator.h"

#include <array>
#include <cstring>

#include "common/scaf/Scaf.h"

namespace melvane {
namespace {

const int TraceKey = ScafRegisterToken("Seperator_Trace");

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

using CharSet = std::array<bool, 256>;

constexpr CharSet MakeSet(const char *members) {
    CharSet set{};
    for (const char *m = members; *m != '\0'; ++m) set[static_cast<unsigned char>(*m)] = true;
    return set;
}

// The separators of '#' and '%' lines and of abbreviated lines, as tables: every field of
// every line is looked for with them.
constexpr CharSet AsciiSet = MakeSet(",;*\"\r");
constexpr CharSet AbbreviatedSet = MakeSet(" ,\t\v\r\"\n");

// First character of the set in [from, last], stopping at a NUL; null when none.
char *FindAny(char *from, char *last, const CharSet &set) {
    for (char *p = from; p <= last && *p != '\0'; ++p)
        if (set[static_cast<unsigned char>(*p)]) return p;
    return nullptr;
}

}  // namespace

int SeparatorClass::GetNextField(int format, char **cursor, char **fieldEnd, char *lineEnd) const {
    (void)TraceKey;
    const CharSet &set = format == AsciiFormat ? AsciiSet : AbbreviatedSet;
    char *start = *cursor;
    while (start < lineEnd && IsWhite(*start)) ++start;
    *cursor = start;
    if (start > lineEnd || (start == lineEnd && IsWhite(*start) && *start != '\0')) return NoField;

    char *end = FindAny(start, lineEnd, set);
    if (end == nullptr) {
        if (*lineEnd != '\0') return NoField;
        end = lineEnd;
    } else if (*end == '"') {
        char *closing = nullptr;
        for (char *p = start + 1; p <= lineEnd && *p != '\0'; ++p)
            if (*p == '"') {
                closing = p;
                break;
            }
        if (closing == nullptr || closing == lineEnd) return NoField;
        end = FindAny(closing + 1, lineEnd, set);
        if (end == nullptr) return NoField;
    }
    for (char *p = end; p > start && IsWhite(p[-1]); --p) p[-1] = '\0';
    const char found = *end;
    *end = '\0';
    *fieldEnd = end + 1;
    return found == ';' ? HeaderEnd : Field;
}

}  // namespace melvane
