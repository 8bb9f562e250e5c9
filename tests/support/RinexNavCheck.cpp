/*
 * Checks a RINEX navigation file or an SBAS broadcast file and collects each problem as the text
 * "line N, column C: what" in a NavCheckResult, which also carries the version, system letter,
 * header labels and record count. Checker keeps the lines, the first line of each satellite and
 * epoch, and the result it builds. Run fixes the order of the checks: split the text into lines,
 * walk the header up to END OF HEADER, pick the record walk by the system letter that RINEX
 * VERSION / TYPE set, then scan every line for non-ASCII bytes and negative zeros.
 */
#include "tests/support/RinexNavCheck.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include "tests/support/RinexCheck.h"

namespace melvane::test {
namespace {

// clang-format off
const std::set<std::string> KnownLabels = {
    "RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT",          "ION ALPHA",
    "ION BETA",             "DELTA-UTC: A0,A1,T,W", "LEAP SECONDS",    "CORR TO SYSTEM TIME",
    "IONOSPHERIC CORR",     "TIME SYSTEM CORR",  "REC INDEX/TYPE/VERS", "END OF HEADER",
};
// clang-format on

std::string Trim(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return std::string(text);
}

bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool IsBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// A right-aligned integer field (blanks, an optional "-", digits).
bool IsInteger(std::string_view field) {
    // Blanks are cut only at the ends, so "   -12" passes and "  1 2" fails; a lone "-" fails
    // because AllDigits refuses the empty rest.
    const std::string t = Trim(field);
    if (t.empty()) return false;
    return AllDigits(t[0] == '-' ? std::string_view(t).substr(1) : std::string_view(t));
}

// The D-format field of width w and precision p as our writers print it: a blank, the sign,
// the mantissa (".ddd" or, where the width leaves room, "0.ddd"), "D", sign, two digits.
bool IsDField(std::string_view field, std::size_t precision) {
    // The field must end in "D", a sign and two digits. For example, " -.123456789012D+05" has D
    // at 15, twelve decimals, and before the point " -". The trailing "-" is removed, which leaves
    // " ", so it passes.
    const std::size_t d = field.find('D');
    if (d == std::string_view::npos || d + 4 != field.size()) return false;
    if ((field[d + 1] != '+' && field[d + 1] != '-') || !AllDigits(field.substr(d + 2))) return false;
    std::string_view mantissa = field.substr(0, d);
    const std::size_t point = mantissa.find('.');
    if (point == std::string_view::npos || mantissa.size() - point - 1 != precision) return false;
    if (!AllDigits(mantissa.substr(point + 1))) return false;
    std::string_view before = mantissa.substr(0, point);
    // One optional "0" before the point is allowed. It fits only where the width leaves room for
    // it after a blank and the sign, as in D12.4 "  -0.1234D+01". In D19.12 the form "
    // 0.123456789012D+05" fails because nothing blank is left before the sign.
    if (!before.empty() && before.back() == '0') before.remove_suffix(1);
    if (before.empty() || (before.back() != ' ' && before.back() != '-')) return false;
    before.remove_suffix(1);
    return IsBlank(before) && !before.empty();
}

class Checker {
public:
    explicit Checker(const std::string &text) : Text(text) {}

    NavCheckResult Run() {
        SplitLines();
        std::size_t i = 0;
        bool ended = false;
        // When the loop stops, i is one past the END OF HEADER line, so the record walk starts
        // right after it; without that label, i is past the last line.
        for (; i < Lines.size() && !ended; ++i) ended = HeaderLine(i);
        if (!ended) Problem(Lines.size(), 1, "Missing required header field: END OF HEADER");
        // Lines shorter than 61 columns add no label, so they shift which labels count as first
        // and second.
        if (R.Labels.empty() || R.Labels.front() != "RINEX VERSION / TYPE")
            Problem(1, 61, "the first header line is not RINEX VERSION / TYPE");
        if (R.Labels.size() < 2 || R.Labels[1] != "PGM / RUN BY / DATE")
            Problem(2, 61, "the second header line is not PGM / RUN BY / DATE");
        if (R.System == 'B')
            BroadcastRecords(i);
        else
            NavRecords(i);
        // Runs over header and record lines alike, after the structural checks, so these problems
        // come last in the list.
        for (std::size_t k = 0; k < Lines.size(); ++k) {
            if (const auto column = NonAsciiColumn(Lines[k])) Problem(k + 1, *column, "a byte outside printable ASCII");
            if (const auto column = NegativeZeroColumn(Lines[k]))
                Problem(k + 1, *column, "a number printed as negative zero");
        }
        return R;
    }

private:
    void Problem(std::size_t line, std::size_t column, const std::string &what) {
        R.Problems.push_back("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what);
    }

    void SplitLines() {
        std::size_t start = 0;
        while (start < Text.size()) {
            const std::size_t lf = Text.find('\n', start);
            if (lf == std::string::npos) {
                Lines.push_back(Text.substr(start));
                // With no LF at the end the loop stops here. A text that ends in CR LF gives no
                // empty trailing line.
                Problem(Lines.size(), Lines.back().size() + 1, "the last line has no CR LF");
                break;
            }
            std::string line = Text.substr(start, lf - start);
            if (line.empty() || line.back() != '\r')
                Problem(Lines.size() + 1, line.size() + 1, "line ends in LF without CR");
            else
                line.pop_back();
            Lines.push_back(line);
            start = lf + 1;
        }
    }

    // Checks header line i; true at END OF HEADER.
    bool HeaderLine(std::size_t i) {
        const std::string &line = Lines[i];
        const std::size_t n = i + 1;
        if (line.size() != 80) {
            Problem(n, line.size() + 1, "header line of " + std::to_string(line.size()) + " columns, not 80");
            // Below 61 columns there is no label to read, so the line only counts toward finding
            // END OF HEADER.
            if (line.size() < 61) return false;
        }
        const std::string label = Trim(std::string_view(line).substr(60));
        const std::string_view value = std::string_view(line).substr(0, 60);
        // The label field is nonblank but begins with a blank, so the label stands right of column
        // 61.
        if (line.substr(60, 20).front() == ' ' && !label.empty()) Problem(n, 61, "label does not start in column 61");
        if (KnownLabels.count(label) == 0) Problem(n, 61, "unknown header label \"" + label + "\"");
        R.Labels.push_back(label);
        if (label == "RINEX VERSION / TYPE") VersionType(n, value);
        if (label == "LEAP SECONDS" && !IsInteger(value.substr(0, 6))) Problem(n, 1, "LEAP SECONDS is not an integer");
        if (label == "ION ALPHA" || label == "ION BETA")
            for (std::size_t k = 0; k < 4; ++k) DField(n, value, 2 + 12 * k, 12, 4);
        if (label == "DELTA-UTC: A0,A1,T,W") {
            DField(n, value, 3, 19, 12);
            DField(n, value, 22, 19, 12);
            // After two D19.12 fields (columns 4-22 and 23-41), T fills columns 42-50 and W fills
            // columns 51-59, each I9.
            if (!IsInteger(value.substr(41, 9)) || !IsInteger(value.substr(50, 9)))
                Problem(n, 42, "T and W are not integers");
        }
        if (label == "IONOSPHERIC CORR")
            for (std::size_t k = 0; k < 4; ++k) DField(n, value, 5 + 12 * k, 12, 4);
        if (label == "TIME SYSTEM CORR") {
            // The corrections are D17.10 from column 6 and D16.9 from column 23, then T as I7 and
            // W as I5.
            DField(n, value, 5, 17, 10);
            DField(n, value, 22, 16, 9);
            if (!IsInteger(value.substr(38, 7)) || !IsInteger(value.substr(45, 5)))
                Problem(n, 39, "T and W are not integers");
        }
        if (label == "CORR TO SYSTEM TIME") {
            // A date of three I6 fields, then three blanks, then one D19.12 from column 22.
            if (!IsInteger(value.substr(0, 6)) || !IsInteger(value.substr(6, 6)) || !IsInteger(value.substr(12, 6)))
                Problem(n, 1, "the date is not three I6 fields");
            if (!IsBlank(value.substr(18, 3))) Problem(n, 19, "columns 19-21 are not blank");
            DField(n, value, 21, 19, 12);
        }
        return label == "END OF HEADER";
    }

    void VersionType(std::size_t n, std::string_view value) {
        R.Version = Trim(value.substr(0, 9));
        const std::string type = Trim(value.substr(20, 20));
        const std::string system = Trim(value.substr(40, 20));
        // Only these version and type pairs set System. Otherwise System stays ' ', and the
        // records are walked as an eight-line system.
        if (R.Version == "2.10" && type == "N: GPS NAV DATA")
            R.System = 'G';
        else if (R.Version == "2.10" && type == "G: GLONASS NAV DATA")
            R.System = 'R';
        else if (R.Version == "2.10" && type == "B")
            R.System = 'B';
        else if ((R.Version == "3.01" || R.Version == "3.02") && type == "N" && system.size() == 1 &&
                 std::string_view("GREJCS").find(system[0]) != std::string_view::npos)
            R.System = system[0];
        else
            Problem(n, 1, "unknown version and file type \"" + R.Version + "\", \"" + type + "\", \"" + system + "\"");
    }

    void DField(std::size_t n, std::string_view value, std::size_t at, std::size_t width, std::size_t precision) {
        // Every field is bounded inside the 60 value columns before substr is taken.
        if (at + width > value.size()) {
            Problem(n, at + 1, "line too short for a field");
            return;
        }
        const std::string_view field = value.substr(at, width);
        if (!IsDField(field, precision))
            Problem(n, at + 1,
                    "\"" + std::string(field) + "\" is not a D" + std::to_string(width) + "." +
                        std::to_string(precision) + " field");
    }

    // " yy mm dd hh mm ss.s" (RINEX 2) or " yyyy mm dd hh mm ss" (RINEX 3) from column at + 1.
    void Epoch(std::size_t n, std::string_view line, std::size_t at, bool twoDigitYear) {
        const std::size_t yearWidth = twoDigitYear ? 2 : 4;
        // Both layouts are 20 columns: a two-digit year plus ".0" after the seconds, or a
        // four-digit year.
        const std::size_t width = 1 + yearWidth + 15 + (twoDigitYear ? 2 : 0);
        if (line.size() < at + width) {
            Problem(n, at + 1, "no room for the epoch");
            return;
        }
        std::string_view e = line.substr(at, width);
        // The bounds apply to month, day, hour, minute and second in that order; a second of 60 is
        // allowed.
        const int limits[5][2] = {{1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 60}};
        bool good = e[0] == ' ' && AllDigits(e.substr(1, yearWidth));
        for (std::size_t k = 0; k < 5 && good; ++k) {
            const std::size_t p = 1 + yearWidth + 3 * k;
            std::string_view digits = e.substr(p + 1, 2);
            // Only the seconds may drop a leading blank to one digit. Month through minute must be
            // two digits after their blank.
            if (k == 4 && digits[0] == ' ') digits.remove_prefix(1);
            good = e[p] == ' ' && AllDigits(digits);
            if (good) {
                const int v = std::atoi(std::string(digits).c_str());
                good = v >= limits[k][0] && v <= limits[k][1];
            }
        }
        // RINEX 2 seconds must be whole: the tenths must be ".0".
        if (good && twoDigitYear) good = e.substr(width - 2) == ".0";
        if (!good) Problem(n, at + 1, "bad epoch \"" + std::string(e) + "\"");
    }

    void NavRecords(std::size_t i) {
        const bool rinex2 = R.Version == "2.10";
        const std::size_t indent = rinex2 ? 3 : 4;
        // Four 19-column fields after the indent: 79 columns for RINEX 2, 80 for RINEX 3.
        const std::size_t width = indent + 4 * 19;
        const std::size_t count = R.System == 'R' || R.System == 'S' ? 4 : 8;
        while (i < Lines.size()) {
            // A short trailing record is reported once and ends the walk. It still does not count
            // in Records.
            if (i + count > Lines.size()) {
                Problem(i + 1, 1,
                        "record of " + std::to_string(Lines.size() - i) + " lines, not " + std::to_string(count));
                return;
            }
            ++R.Records;
            for (std::size_t k = 0; k < count; ++k, ++i) {
                const std::string &line = Lines[i];
                const std::size_t n = i + 1;
                if (line.size() != width) {
                    Problem(n, line.size() + 1,
                            "record line of " + std::to_string(line.size()) + " columns, not " + std::to_string(width));
                    // A line of the wrong width gets no further checks; on a first line that also
                    // skips the epoch and duplicate checks.
                    continue;
                }
                if (k == 0) {
                    if (rinex2) {
                        const std::string prn = Trim(line.substr(0, 2));
                        if (!AllDigits(prn)) Problem(n, 1, "no satellite number");
                    } else if (line[0] != R.System || !AllDigits(line.substr(1, 2))) {
                        Problem(n, 1, "satellite \"" + line.substr(0, 3) + "\" is not of system " + R.System);
                    }
                    // The epoch starts right after the satellite, at column 3 (RINEX 2) or 4
                    // (RINEX 3).
                    Epoch(n, line, rinex2 ? 2 : 3, rinex2);
                    OnceAtItsEpoch(n, line, rinex2);
                } else if (!IsBlank(std::string_view(line).substr(0, indent))) {
                    Problem(n, 1, "continuation line does not start with " + std::to_string(indent) + " blanks");
                }
                // The first line's field 0 covers the epoch, so only its three clock fields are
                // checked. Blank fields pass.
                for (std::size_t f = k == 0 ? 1 : 0; f < 4; ++f) {
                    const std::string_view field = std::string_view(line).substr(indent + 19 * f, 19);
                    if (!IsBlank(field) && !IsDField(field, 12))
                        Problem(n, indent + 19 * f + 1, "\"" + std::string(field) + "\" is not a D19.12 field");
                }
            }
        }
    }

    // Readers refuse two records of one satellite and epoch (the second, or the satellite).
    void OnceAtItsEpoch(std::size_t n, const std::string &line, bool rinex2) {
        // RINEX 2 lines carry no system letter, so the file's letter is prefixed. For example,
        // "14" in a GLONASS file gives "R14", while " 5" in a GPS file gives "G5".
        const std::string satellite = rinex2 ? std::string(1, R.System) + Trim(line.substr(0, 2)) : line.substr(0, 3);
        const std::string epoch = Trim(std::string_view(line).substr(rinex2 ? 2 : 3, 20));
        // try_emplace keeps the first line number, so every later duplicate names that first line.
        const auto [first, inserted] = FirstRecordLine.try_emplace(satellite + " at " + epoch, n);
        if (!inserted)
            Problem(
                n, 1,
                "a second record of " + first->first + " (the first at line " + std::to_string(first->second) + ")");
    }

    void BroadcastRecords(std::size_t i) {
        while (i < Lines.size()) {
            const std::string &first = Lines[i];
            const std::size_t n = i + 1;
            ++R.Records;
            // A frame line is exactly 45 columns. It holds an integer in columns 1-3, the epoch in
            // 4-23, "  L1" in 24-27, the byte count in 28-33 and "   SBA" in 40-45. A bad one
            // stops the walk, because the following lines cannot be placed.
            if (first.size() != 45 || !IsInteger(first.substr(0, 3)) || first.substr(23, 4) != "  L1" ||
                first.substr(39) != "   SBA") {
                Problem(n, 1, "bad frame line \"" + first + "\"");
                return;
            }
            std::string epoch = first.substr(3, 20);
            Epoch(n, epoch, 0, true);
            // atoi reads the count with its leading blanks and gives 0 for no digits.
            const int bytes = std::atoi(first.substr(27, 6).c_str());
            ++i;
            int seen = 0;
            // The first line after the frame line is always taken as the message-type line. Later
            // lines belong to the frame only while they start with eight blanks.
            for (bool typeLine = true; i < Lines.size(); typeLine = false, ++i) {
                const std::string &line = Lines[i];
                if (!typeLine && line.compare(0, 8, "        ") != 0) break;
                if (typeLine && !IsInteger(line.substr(0, 3))) Problem(i + 1, 1, "no message type");
                // Bytes start at column 9, two hex digits and a blank each, so 80 columns hold at
                // most 24. A frame of 32 bytes thus needs a second line. The first bad byte ends
                // the count for that line.
                for (std::size_t p = 8; p < line.size(); p += 3) {
                    const std::string hex = line.substr(p, 2);
                    if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
                        !std::isxdigit(static_cast<unsigned char>(hex[1])) ||
                        (p + 2 < line.size() && line[p + 2] != ' ')) {
                        Problem(i + 1, p + 1, "not a byte in hexadecimal");
                        break;
                    }
                    ++seen;
                }
                if (line.size() > 80) Problem(i + 1, 81, "frame line longer than 80 columns");
            }
            // The count on the frame line must equal the bytes read, so a missing or extra line
            // shows up here.
            if (seen != bytes)
                Problem(n, 28, "the frame holds " + std::to_string(seen) + " bytes, not " + std::to_string(bytes));
        }
    }

    // Only a reference is kept, so the text must outlive Run; CheckRinexNavFile keeps it alive
    // through the call.
    const std::string &Text;
    std::vector<std::string> Lines;
    std::map<std::string, std::size_t> FirstRecordLine;  // "R14 at <epoch>" -> its line
    NavCheckResult R;
};

}  // namespace

// Each problem is followed by a newline, and the text is empty when the file passed.
std::string NavCheckResult::Report() const {
    std::string text;
    for (const std::string &p : Problems) text += p + "\n";
    return text;
}

// Each call builds a fresh Checker, so no lines or duplicate keys carry over between files.
NavCheckResult CheckRinexNavFile(const std::string &text) { return Checker(text).Run(); }

}  // namespace melvane::test
