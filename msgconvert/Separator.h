// Cuts an ASCII log line into fields in place.
#pragma once

namespace melvane {

class SeparatorClass {
public:
    enum FieldResult { NoField = 0, Field = 1, HeaderEnd = 2 };
    // 1 selects the separators of '#' and '%' lines; anything else those of abbreviated lines.
    static constexpr int AsciiFormat = 1;

    virtual ~SeparatorClass() = default;

    // cursor: moved past leading white space onto the field's first character.
    // fieldEnd: on success, the position after the separator that ended the field.
    // lineEnd: the last position a field may start at; it must be readable, and the position
    // after it addressable, since a field that runs to it ends there.
    // The field's text is then NUL-terminated at the cursor.
    int GetNextField(int format, char **cursor, char **fieldEnd, char *lineEnd) const;
};

}  // namespace melvane
