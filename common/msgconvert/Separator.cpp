/*
 * Splits one line of an ASCII or abbreviated header into fields in place. Each call skips leading
 * white space, finds the next character from the format's separator set, and lets a quoted field
 * run past separators up to its closing quote. The field is cut with a NUL and its trailing blanks
 * are cleared, so the caller walks the line by passing *fieldEnd back in as the next cursor.
 */
#include "common/msgconvert/Separator.h"

#include <cstring>

#include "common/scaf/Scaf.h"

namespace melvane {
namespace {

const int TraceKey = ScafRegisterToken("Seperator_Trace");

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// First character of the set in [from, last], stopping at a NUL; null when none.
char *FindAny(char *from, char *last, const char *set) {
    for (char *p = from; p <= last && *p != '\0'; ++p)
        if (std::strchr(set, *p) != nullptr) return p;
    return nullptr;
}

}  // namespace

int SeparatorClass::GetNextField(int format, char **cursor, char **fieldEnd, char *lineEnd) const {
    (void)TraceKey;
    const char *set = format == AsciiFormat ? AsciiSeparators() : AbbreviatedSeparators();
    char *start = *cursor;
    while (start < lineEnd && IsWhite(*start)) ++start;
    *cursor = start;
    // lineEnd is inclusive: a blank at lineEnd itself means only white space was left, so there is
    // no field.
    if (start > lineEnd || (start == lineEnd && IsWhite(*start) && *start != '\0')) return NoField;

    char *end = FindAny(start, lineEnd, set);
    if (end == nullptr) {
        // Without a separator, the field may run to the end only when lineEnd holds the NUL; that
        // NUL then ends the field and the call returns Field.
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
    // Only a semicolon gives HeaderEnd; any other separator, or the closing NUL, gives Field.
    return found == ';' ? HeaderEnd : Field;
}

}  // namespace melvane
