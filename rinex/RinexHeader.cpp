/*
 * Builds the 80-column header lines that RINEX writers emit. Every piece of text goes through
 * AppendHeaderText, which reduces it to printable ASCII and counts characters rather than bytes,
 * so AppendColumns can pad each field to an exact width. HeaderLine puts the value in 60 columns
 * and the label in 20, then adds CR LF. The named line builders assemble their value from
 * AppendColumns, snprintf and FormatRinexDouble and then pass it to HeaderLine; HeaderValue reads
 * those value columns back.
 */
#include "rinex/RinexHeader.h"

#include <cstdio>

#include "platform/Clock.h"
#include "rinex/RinexNumber.h"

namespace melvane {
namespace {

// A position past the end of the text counts as out of range, so a sequence cut short at the end
// of the text is rejected.
bool ByteIn(std::string_view text, std::size_t at, unsigned char low, unsigned char high) {
    if (at >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[at]);
    return c >= low && c <= high;
}

// The bytes of the well-formed UTF-8 sequence that starts at `at` (overlong forms and
// surrogates are none), or 1 when none starts there.
std::size_t CharacterBytes(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    // A lead of E0 needs a second byte from A0, and F0 one from 90, which rejects overlong forms;
    // ED stops at 9F, which rejects surrogates, and F4 stops at 8F. Leads C0, C1, F5-FF and stray
    // continuation bytes all take the final branch and give 1.
    unsigned char low = 0x80, high = 0xBF;  // of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    // Example: a text ending in "\xE2\x82" has no third byte, so this returns 1, and each of the
    // two bytes later becomes its own '?'.
    if (!ByteIn(text, at + 1, low, high)) return 1;
    for (std::size_t k = 2; k < length; ++k)
        if (!ByteIn(text, at + k, 0x80, 0xBF)) return 1;
    return length;
}

// Appends at most `limit` characters of the text as a header holds them; the count appended.
std::size_t AppendHeaderText(std::string &out, std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    // The count rises once per character, not per byte, so limit caps columns: a two-byte "é"
    // yields one '?' and a count of 1.
    for (std::size_t at = 0; at < text.size() && count < limit; ++count) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            // CR, LF, tab and DEL all become a blank here, so no text can break a line.
            out += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
            ++at;
        } else {
            out += '?';
            at += CharacterBytes(text, at);
        }
    }
    return count;
}

}  // namespace

std::string HeaderText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    // A text never has more characters than bytes, so a limit of its size never cuts it.
    AppendHeaderText(shown, text, text.size());
    return shown;
}

void AppendColumns(std::string &line, std::string_view text, std::size_t width) {
    const std::size_t count = AppendHeaderText(line, text, width);
    // The count never exceeds width, because appending stopped there, so the subtraction cannot
    // wrap: "ABC" at width 5 gives "ABC  ".
    line.append(width - count, ' ');
}

std::string PaddedColumns(std::initializer_list<std::pair<std::string_view, std::size_t>> fields) {
    std::string text;
    for (const auto &[field, width] : fields) AppendColumns(text, field, width);
    return text;
}

std::string HeaderLine(std::string_view value, std::string_view label) {
    std::string line;
    line.reserve(HeaderLineWidth + 2);
    AppendColumns(line, value, HeaderValueWidth);
    AppendColumns(line, label, HeaderLabelWidth);
    line += "\r\n";
    return line;
}

std::string EndOfHeaderLine() { return HeaderLine("", "END OF HEADER"); }

std::string ProgramField() {
    char text[32];
    std::snprintf(text, sizeof text, "%s%d.%d.%d", "Melvane v", 1, 8, 0);
    return text;
}

std::string VersionTypeLine(std::string_view version, std::string_view fileType, std::string_view system) {
    std::string value;
    // "3.02" gets five leading blanks; a longer version keeps its first 9 bytes. With the 11
    // blanks that brings the line to column 20 before the two 20-column fields.
    if (version.size() < 9) value.append(9 - version.size(), ' ');
    value.append(version.substr(0, 9));
    value.append(11, ' ');
    AppendColumns(value, fileType, 20);
    AppendColumns(value, system, 20);
    return HeaderLine(value, "RINEX VERSION / TYPE");
}

std::string Rinex3ProgramLine(std::string_view agency, std::time_t now) {
    std::string value;
    AppendColumns(value, ProgramField(), 20);
    AppendColumns(value, agency, 20);
    // The 15-character timestamp in 16 columns leaves one blank before "UTC"; 20+20+16+4 fills
    // exactly 60 columns.
    AppendColumns(value, FormatUtc(now, "%Y%m%d %H%M%S"), 16);
    AppendColumns(value, "UTC", 4);
    return HeaderLine(value, "PGM / RUN BY / DATE");
}

std::string Rinex2ProgramLine(std::string_view agency, std::string_view date) {
    std::string value;
    AppendColumns(value, ProgramField(), 20);
    AppendColumns(value, agency, 20);
    AppendColumns(value, date, 20);
    return HeaderLine(value, "PGM / RUN BY / DATE");
}

std::string Rinex3LeapSecondsLine(long long current, long long future, long long week, long long day) {
    char text[96];
    // Four fields of six columns fill 24 columns; a wider number widens its field, and HeaderLine
    // cuts the value at 60.
    std::snprintf(text, sizeof text, "%6lld%6lld%6lld%6lld", current, future, week, day);
    return HeaderLine(text, "LEAP SECONDS");
}

std::string IonosphericCorrLine(std::string_view type, const std::array<double, 4> &values) {
    std::string value;
    AppendColumns(value, type, 5);
    for (double v : values) value += FormatRinexDouble(v, 12, 4);
    return HeaderLine(value, "IONOSPHERIC CORR");
}

std::string TimeSystemCorrLine(std::string_view type, double a0, double a1, long long time, long long week) {
    std::string value;
    AppendColumns(value, type, 5);
    value += FormatRinexDouble(a0, 17, 10);
    value += FormatRinexDouble(a1, 16, 9);
    char text[48];
    std::snprintf(text, sizeof text, "%7lld%5lld", time, week);
    value += text;
    return HeaderLine(value, "TIME SYSTEM CORR");
}

std::string CommentLines(const std::vector<std::string> &memo) {
    std::string lines;
    for (const std::string &text : memo) {
        // The text is sanitized before it is cut, so each piece of 60 characters is also 60 bytes.
        const std::string shown = HeaderText(text);
        std::string_view rest(shown);
        // A do-while loop, so an empty memo line still yields one blank COMMENT line; 130
        // characters give pieces of 60, 60 and 10.
        do {
            const std::string_view piece = rest.substr(0, HeaderValueWidth);
            lines += HeaderLine(piece, "COMMENT");
            rest.remove_prefix(piece.size());
        } while (!rest.empty());
    }
    return lines;
}

std::string_view HeaderValue(std::string_view line) {
    std::string_view value = line.substr(0, HeaderValueWidth);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    return value;
}

}  // namespace melvane
