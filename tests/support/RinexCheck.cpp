/*
 * Checks RINEX observation text against the format's column rules, and reads RINEX 3 observation
 * files into epochs. CheckRinexFile sends navigation files whole to their own checker. For the
 * rest it splits the text into numbered lines, checks every line's ending and bytes, checks header
 * lines up to END OF HEADER, and hands observation files to ObservationChecker. That checker reads
 * the header into per-system type lists, phase-shift records, GLONASS slots and first and last
 * times, then walks the body epoch by epoch against them, and last compares the first and last
 * epochs with the header times. Every finding goes into one problem vector with a 1-based line and
 * column, where 0 means none. ReadRinexObservationFile uses the same line, column and epoch
 * readers but gives up at the first body line it cannot read.
 */
#include "tests/support/RinexCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "tests/support/RinexNavCheck.h"

namespace melvane::test {
namespace {

// Labels of observation and navigation headers, RINEX 2.10 and 3.0x.
const std::set<std::string, std::less<>> &KnownLabels() {
    // clang-format off
    static const std::set<std::string, std::less<>> labels{
        "RINEX VERSION / TYPE", "PGM / RUN BY / DATE",  "COMMENT",              "MARKER NAME",
        "MARKER NUMBER",        "MARKER TYPE",          "OBSERVER / AGENCY",    "REC # / TYPE / VERS",
        "ANT # / TYPE",         "APPROX POSITION XYZ",  "ANTENNA: DELTA H/E/N", "ANTENNA: DELTA X/Y/Z",
        "ANTENNA: PHASECENTER", "ANTENNA: B.SIGHT XYZ", "ANTENNA: ZERODIR AZI", "ANTENNA: ZERODIR XYZ",
        "CENTER OF MASS: XYZ",  "SYS / # / OBS TYPES",  "SIGNAL STRENGTH UNIT", "INTERVAL",
        "TIME OF FIRST OBS",    "TIME OF LAST OBS",     "RCV CLOCK OFFS APPL",  "SYS / DCBS APPLIED",
        "SYS / PCVS APPLIED",   "SYS / SCALE FACTOR",   "SYS / PHASE SHIFT",    "SYS / PHASE SHIFTS",
        "GLONASS SLOT / FRQ #", "GLONASS COD/PHS/BIS",  "LEAP SECONDS",         "# OF SATELLITES",
        "PRN / # OF OBS",       "WAVELENGTH FACT L1/2", "# / TYPES OF OBSERV",  "ION ALPHA",
        "ION BETA",             "DELTA-UTC: A0,A1,T,W", "IONOSPHERIC CORR",     "TIME SYSTEM CORR",
        "CORR TO SYSTEM TIME",  "D-UTC A0,A1,T,W,S,U",  "MERGED FILE",          "END OF HEADER",
    };
    // clang-format on
    return labels;
}

// The system letters accepted in satellite ids and in column 1 of SYS / # / OBS TYPES.
constexpr std::string_view SystemLetters = "GRSECJ";

// Strips only spaces, not tabs, from both ends; an empty or all-blank view gives an empty string.
std::string Trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    return std::string(text.substr(begin, end - begin));
}

// Takes a 1-based first column and cuts a field that runs past the line end. Columns("ABCDE", 4,
// 3) gives "DE" and Columns("ABCDE", 6, 3) gives an empty view; first 0 wraps to the largest
// size_t and also gives an empty view.
std::string_view Columns(std::string_view line, std::size_t first, std::size_t width) {
    if (first - 1 >= line.size()) return {};
    return line.substr(first - 1, width);
}

// A whole field read as a number; nothing for a blank or a field that is not one.
std::optional<double> Number(std::string_view field) {
    // Trimming first lets left- or right-aligned fields parse; strtod must then consume the whole
    // text, so "1.5x" or "1.5 2" give nothing rather than 1.5.
    const std::string text = Trim(field);
    if (text.empty()) return std::nullopt;
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return value;
}
// Like Number but for base-10 whole numbers only, so "12.0" gives nothing; the long result is
// narrowed to int.
std::optional<int> Integer(std::string_view field) {
    const std::string text = Trim(field);
    if (text.empty()) return std::nullopt;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return static_cast<int>(value);
}

// A count field: its number, 0 for a blank or a field that is not one.
std::size_t Count(std::string_view field) { return static_cast<std::size_t>(std::max(Integer(field).value_or(0), 0)); }

// Days from 1980-01-06 to a date.
double DaysFromGpsEpoch(int year, int month, int day) {
    // Counts years from March so that any leap day falls at the end of the counted year; January
    // and February belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // An era is a 400-year block of 146097 days; subtracting 399 makes negative years round down,
    // not toward zero.
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yoe = year - era * 400;
    // Day of the year counted from 1 March: 1 March gives 0, and 6 January gives (153 * 10 + 2) /
    // 5 + 5 = 311.
    const long doy = (153L * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves the count to 1970-01-01 and 3657 more to 1980-01-06. Tracing 1980-01-06 gives
    // era 4, yoe 379, doy 311 and doe 138737, and 584388 + 138737 - 719468 - 3657 = 0.
    return static_cast<double>(era * 146097 + doe - 719468 - 3657);
}

// An epoch line: RINEX 3 "> yyyy mm dd hh mm ss.sssssss  f nnn", RINEX 2 " yy mm dd hh mm
// ss.sssssss  f nn" (the same columns, three to the left, and a two-digit year). False when
// the date, the flag or the count is missing.
bool ReadEpochLine(std::string_view line, bool rinex3, RinexEpoch &epoch, int &count) {
    // d moves every RINEX 3 column three to the left for RINEX 2, so the month comes from columns
    // 5-6 instead of 8-9.
    const std::size_t d = rinex3 ? 0 : 3;
    const auto y = rinex3 ? Integer(Columns(line, 3, 4)) : Integer(Columns(line, 2, 2));
    const auto mo = Integer(Columns(line, 8 - d, 2)), day = Integer(Columns(line, 11 - d, 2)),
               h = Integer(Columns(line, 14 - d, 2)), mi = Integer(Columns(line, 17 - d, 2));
    const auto s = Number(Columns(line, 19 - d, 11));
    const auto flag = Integer(Columns(line, 32 - d, 1));
    const auto n = Integer(Columns(line, 33 - d, 3));
    // A negative satellite count also rejects the line, so count is never negative when true is
    // returned.
    if (!y || !mo || !day || !h || !mi || !s || !flag || !n || *n < 0) return false;
    // Two-digit years below 80 become 2000-2079, and the rest 1980-1999.
    epoch.Year = rinex3 ? *y : *y < 80 ? 2000 + *y : 1900 + *y;
    epoch.Month = *mo;
    epoch.Day = *day;
    epoch.Hour = *h;
    epoch.Minute = *mi;
    epoch.Seconds = *s;
    epoch.Flag = *flag;
    count = *n;
    return true;
}

// One text line, with its 1-based number and whether a CR came before its LF.
struct Line {
    std::string_view Text;  // without its line end
    std::size_t Number = 0;
    bool CrLf = false;
};

// Splits on LF only; a CR left at the end of a line is then stripped and recorded in CrLf.
std::vector<Line> SplitLines(std::string_view text, std::vector<RinexProblem> *problems) {
    std::vector<Line> lines;
    std::size_t start = 0, number = 0;
    // Text ending in LF yields no empty last line, because the loop stops once start reaches the
    // end; empty text yields no lines at all.
    while (start < text.size()) {
        ++number;
        const std::size_t lf = text.find('\n', start);
        Line line;
        line.Number = number;
        if (lf == std::string_view::npos) {
            line.Text = text.substr(start);
            // The column points one past the last character; problems may be null, as the reader
            // passes.
            if (problems != nullptr)
                problems->push_back({number, line.Text.size() + 1, "the last line has no line end"});
            start = text.size();
        } else {
            line.Text = text.substr(start, lf - start);
            start = lf + 1;
        }
        // A line holding only CR becomes an empty Text with CrLf set.
        if (!line.Text.empty() && line.Text.back() == '\r') {
            line.Text.remove_suffix(1);
            line.CrLf = true;
        }
        lines.push_back(line);
    }
    return lines;
}

// A header time in seconds from the GPS epoch. Zero stays true until a record with a nonzero year
// is read, so a missing record and a zero year look alike.
struct TimeOfObs {
    double Time = 0.0;
    bool Zero = true;
};

// Holds references to the lines, options and problem vector, so it must not outlive them; Run is
// its only public step and calls the stages in the order their shared state needs.
class ObservationChecker {
public:
    ObservationChecker(const std::vector<Line> &lines, std::size_t bodyStart, double version,
                       const RinexCheckOptions &options, std::vector<RinexProblem> &problems)
        : Lines(lines), BodyStart(bodyStart), Version(version), Options(options), Problems(problems) {}

    void Run() {
        // ReadHeader must come first: the body checks read Types, Types2 and GlonassSlots, and
        // CheckAgainstHeader needs both FirstObs and the epochs the body checks note.
        ReadHeader();
        // Versions from 3.0 up take the RINEX 3 body layout; a missing version arrives as 0 and
        // takes the RINEX 2 layout.
        if (Version >= 3.0)
            CheckBody3();
        else
            CheckBody2();
        CheckAgainstHeader();
    }

private:
    void Problem(std::size_t line, std::size_t column, std::string what) {
        Problems.push_back({line, column, std::move(what)});
    }

    // Walks the header once, keeping state for records that continue over several lines; each
    // record's count is compared with what it listed when the next record begins, and once more
    // after the loop.
    void ReadHeader() {
        const std::vector<std::string> required3{"PGM / RUN BY / DATE",  "MARKER NAME",         "OBSERVER / AGENCY",
                                                 "REC # / TYPE / VERS",  "ANT # / TYPE",        "APPROX POSITION XYZ",
                                                 "ANTENNA: DELTA H/E/N", "SYS / # / OBS TYPES", "TIME OF FIRST OBS"};
        const std::vector<std::string> required2{"PGM / RUN BY / DATE",  "MARKER NAME",          "OBSERVER / AGENCY",
                                                 "REC # / TYPE / VERS",  "ANT # / TYPE",         "APPROX POSITION XYZ",
                                                 "ANTENNA: DELTA H/E/N", "WAVELENGTH FACT L1/2", "# / TYPES OF OBSERV",
                                                 "TIME OF FIRST OBS"};
        std::set<std::string> seen;
        char typesSystem = 0;
        std::size_t typesExpected = 0, typesLine = 0;
        char shiftSystem = 0;
        std::size_t shiftExpected = 0, shiftListed = 0, shiftLine = 0;
        std::size_t slotsExpected = 0, slotsListed = 0, slotsLine = 0;
        // Called wherever a phase-shift record may have ended: before any other label, on a new
        // first line, and after the header. It reports a satellite count that differs from the
        // satellites listed; shiftLine 0 means no record is open.
        const auto closeShift = [&] {
            if (shiftLine != 0 && shiftListed != shiftExpected)
                Problem(shiftLine, 17,
                        "the phase-shift record counts " + std::to_string(shiftExpected) + " satellites and lists " +
                            std::to_string(shiftListed));
            shiftLine = 0;
        };
        for (std::size_t i = 0; i < BodyStart; ++i) {
            const Line &line = Lines[i];
            // Only 80-column lines are read, so value is always 60 characters and indexing such as
            // value[0] or value[column - 2] stays inside it.
            if (line.Text.size() != 80) continue;  // reported with the header lines
            const std::string label = Trim(Columns(line.Text, 61, 20));
            // seen gathers every label met, for the required-label check after the loop.
            seen.insert(label);
            const std::string_view value = Columns(line.Text, 1, 60);
            if (label != "SYS / PHASE SHIFT" && label != "SYS / PHASE SHIFTS") closeShift();
            if (label == "SYS / # / OBS TYPES") {
                // A system letter in column 1 opens a new record; a blank there continues the
                // current one.
                if (value[0] != ' ') {
                    // The previous system's list is complete once the next system begins, so its
                    // count is checked here.
                    if (typesSystem != 0 && Types[typesSystem].size() != typesExpected)
                        Problem(typesLine, 4,
                                std::string("SYS / # / OBS TYPES of ") + typesSystem + " counts " +
                                    std::to_string(typesExpected) + " types and lists " +
                                    std::to_string(Types[typesSystem].size()));
                    typesSystem = value[0];
                    typesLine = line.Number;
                    if (SystemLetters.find(typesSystem) == std::string_view::npos)
                        Problem(line.Number, 1, std::string("unknown system '") + typesSystem + "'");
                    const auto count = Integer(Columns(value, 4, 3));
                    if (!count) Problem(line.Number, 4, "no type count");
                    typesExpected = static_cast<std::size_t>(std::max(count.value_or(0), 0));
                    // Tested before Types[typesSystem] creates the entry, so a second record of
                    // the same system is caught; creating the entry also lets a system with zero
                    // types appear in Types.
                    if (Types.count(typesSystem) != 0) Problem(line.Number, 1, "a second SYS / # / OBS TYPES record");
                    Types[typesSystem];
                } else if (typesSystem == 0) {
                    Problem(line.Number, 1, "a continuation line without a first line");
                    continue;
                }
                // Up to 13 three-character codes per line, at columns 8, 12, ..., 56, each after a
                // blank; value[column - 2] is that blank's column, which is column 7 for the first
                // code.
                for (std::size_t k = 0; k < 13; ++k) {
                    const std::size_t column = 8 + 4 * k;
                    if (value[column - 2] != ' ') Problem(line.Number, column - 1, "no blank before a type");
                    const std::string code = Trim(Columns(value, column, 3));
                    if (code.empty()) continue;
                    if (code.size() != 3) Problem(line.Number, column, "type '" + code + "' is not three characters");
                    std::vector<std::string> &types = Types[typesSystem];
                    if (std::find(types.begin(), types.end(), code) != types.end())
                        Problem(line.Number, column, "type " + code + " listed twice");
                    types.push_back(code);
                }
            } else if (label == "# / TYPES OF OBSERV") {
                // A blank count in columns 1-6 marks a continuation line; up to nine six-column
                // codes follow from column 7.
                if (Trim(Columns(value, 1, 6)).empty()) {
                    if (typesLine == 0) Problem(line.Number, 1, "a continuation line without a first line");
                } else {
                    typesLine = line.Number;
                    typesExpected = Count(Columns(value, 1, 6));
                }
                for (std::size_t k = 0; k < 9; ++k) {
                    const std::string code = Trim(Columns(value, 7 + 6 * k, 6));
                    if (!code.empty()) Types2.push_back(code);
                }
            } else if (label == "TIME OF FIRST OBS" || label == "TIME OF LAST OBS") {
                // Both records share one parse, which fills FirstObs or LastObs.
                TimeOfObs &t = label == "TIME OF FIRST OBS" ? FirstObs : LastObs;
                // Year, month, day, hour and minute take six columns each from column 1; seconds
                // take columns 31-43, columns 44-48 must be blank, and the time system is in
                // 49-51.
                const auto y = Integer(Columns(value, 1, 6)), mo = Integer(Columns(value, 7, 6)),
                           d = Integer(Columns(value, 13, 6)), h = Integer(Columns(value, 19, 6)),
                           mi = Integer(Columns(value, 25, 6));
                const auto s = Number(Columns(value, 31, 13));
                if (!y || !mo || !d || !h || !mi || !s) {
                    Problem(line.Number, 1, label + " is not a time");
                    continue;
                }
                // A year of 0 marks an unset time, which CheckAgainstHeader counts as a mismatch.
                t.Zero = *y == 0;
                if (!t.Zero) t.Time = DaysFromGpsEpoch(*y, *mo, *d) * 86400.0 + *h * 3600.0 + *mi * 60.0 + *s;
                const std::string system = Trim(Columns(value, 49, 3));
                // Types.size() counts only the systems read from earlier lines, so a mixed file is
                // seen here only when its SYS / # / OBS TYPES records come first.
                if (!t.Zero && Version >= 3.0 && system.empty() && Types.size() > 1)
                    Problem(line.Number, 49, label + " of a mixed file has no time system");
                if (!Trim(Columns(value, 44, 5)).empty()) Problem(line.Number, 44, "text where blanks belong");
            } else if (label == "INTERVAL") {
                const auto interval = Number(Columns(value, 1, 10));
                if (!interval || *interval <= 0.0) Problem(line.Number, 1, "INTERVAL is not a positive number");
            } else if (label == "SYS / PHASE SHIFT" || label == "SYS / PHASE SHIFTS") {
                // First line: system in column 1, carrier-phase code in columns 3-5, the shift in
                // 7-14 and the satellite count in 17-18; continuation lines begin blank.
                if (value[0] != ' ') {
                    closeShift();
                    shiftSystem = value[0];
                    shiftLine = line.Number;
                    shiftListed = 0;
                    const std::string code = Trim(Columns(value, 3, 3));
                    if (code.size() != 3 || code[0] != 'L')
                        Problem(line.Number, 3, "phase shift of '" + code + "', which is no carrier-phase type");
                    // The code is stored with its line and checked against the type lists after
                    // the whole header, so record order does not matter.
                    PhaseShiftCodes.push_back({shiftSystem, code, line.Number});
                    if (!Number(Columns(value, 7, 8))) Problem(line.Number, 7, "the phase shift is not a number");
                    shiftExpected = Count(Columns(value, 17, 2));
                } else if (shiftLine == 0) {
                    Problem(line.Number, 1, "a continuation line without a first line");
                    continue;
                }
                // Up to ten satellite ids at columns 20, 24, ..., 56; each must start with the
                // record's system letter.
                for (std::size_t k = 0; k < 10; ++k) {
                    const std::size_t column = 20 + 4 * k;
                    const std::string id = Trim(Columns(value, column, 3));
                    if (id.empty()) continue;
                    ++shiftListed;
                    if (id[0] != shiftSystem) Problem(line.Number, column, "satellite " + id + " of another system");
                }
            } else if (label == "GLONASS SLOT / FRQ #") {
                // The count is in columns 1-3 on first lines; items are seven columns wide from
                // column 5, eight per line. For example "R01  1 " is slot 01 on channel 1, read
                // from item columns 5-6.
                std::size_t first = 5;
                if (!Trim(Columns(value, 1, 3)).empty()) {
                    slotsLine = line.Number;
                    slotsExpected = Count(Columns(value, 1, 3));
                }
                for (std::size_t k = 0; k < 8; ++k, first += 7) {
                    const std::string_view item = Columns(value, first, 7);
                    if (Trim(item).empty()) continue;
                    ++slotsListed;
                    const auto channel = Integer(Columns(item, 5, 2));
                    // Channels outside -7 to 6 are rejected; only the "Rnn" part of a valid item
                    // is stored, for NoteSatellite's lookup.
                    if (item[0] != 'R' || !Integer(Columns(item, 2, 2)) || !channel || *channel < -7 || *channel > 6)
                        Problem(line.Number, first, "'" + std::string(item) + "' is no slot and channel");
                    else
                        GlonassSlots.insert(std::string(item.substr(0, 3)));
                }
            }
        }
        // Closes a phase-shift record that runs to the last header line.
        closeShift();
        if (typesSystem != 0 && Types[typesSystem].size() != typesExpected)
            Problem(typesLine, 4,
                    std::string("SYS / # / OBS TYPES of ") + typesSystem + " counts " + std::to_string(typesExpected) +
                        " types and lists " + std::to_string(Types[typesSystem].size()));
        // For RINEX 2 the count in typesExpected comes from the last # / TYPES OF OBSERV first
        // line.
        if (Version < 3.0 && Types2.size() != typesExpected)
            Problem(typesLine, 1,
                    "# / TYPES OF OBSERV counts " + std::to_string(typesExpected) + " types and lists " +
                        std::to_string(Types2.size()));
        if (slotsLine != 0 && slotsListed != slotsExpected)
            Problem(slotsLine, 1,
                    "GLONASS SLOT / FRQ # counts " + std::to_string(slotsExpected) + " and lists " +
                        std::to_string(slotsListed));
        // Missing labels carry line and column 0, which Describe prints without a position.
        for (const std::string &label : Version >= 3.0 ? required3 : required2)
            if (seen.count(label) == 0) Problem(0, 0, "Missing required header field: " + label);
        // Runs after the loop, so a phase-shift record may come before or after the types it
        // names.
        for (const auto &shift : PhaseShiftCodes) {
            const auto types = Types.find(shift.System);
            if (types == Types.end() ||
                std::find(types->second.begin(), types->second.end(), shift.Code) == types->second.end())
                Problem(shift.Line, 3,
                        std::string("phase shift of ") + shift.System + " " + shift.Code +
                            ", which SYS / # / OBS TYPES does not list");
        }
    }

    // An observation cell: F14.3 or blank, then the loss-of-lock and strength indicators.
    void CheckCell(const Line &line, std::size_t column, std::string_view cell) {
        // A cell is up to 16 columns: 14 for the value, then the two indicators. "  23619095.450"
        // is 14 wide with its point at offset 10, giving three decimals; "23619095.45" parses but
        // is rejected for its width.
        const std::string_view value = cell.substr(0, std::min<std::size_t>(14, cell.size()));
        const bool blank = Trim(value).empty();
        if (!blank) {
            const auto number = Number(value);
            const std::size_t point = value.find('.');
            if (!number || value.size() != 14 || point != 10)
                Problem(line.Number, column, "'" + std::string(value) + "' is not an F14.3 value");
        }
        // A cell cut short by the line end reads its missing indicators as blanks.
        const char lli = cell.size() > 14 ? cell[14] : ' ';
        const char ssi = cell.size() > 15 ? cell[15] : ' ';
        if (lli != ' ' && (lli < '0' || lli > '7'))
            Problem(line.Number, column + 14, std::string("loss-of-lock indicator '") + lli + "'");
        if (ssi != ' ' && (ssi < '1' || ssi > '9'))
            Problem(line.Number, column + 15, std::string("signal strength indicator '") + ssi + "'");
        // Reported at the loss-of-lock column, the first indicator present.
        if (blank && (lli != ' ' || ssi != ' ')) Problem(line.Number, column + 14, "indicators without an observation");
    }

    // Epochs must rise strictly; the negated comparison also flags a NaN time. The first noted
    // epoch is kept for the header comparison.
    void NoteEpoch(const Line &line, double time) {
        if (EpochCount > 0 && !(time > LastEpoch)) Problem(line.Number, 1, "epoch not later than the one before");
        if (EpochCount == 0) FirstEpoch = time;
        LastEpoch = time;
        ++EpochCount;
    }

    void NoteSatellite(const Line &line, const std::string &id, std::set<std::string> &inEpoch) {
        // inEpoch is new for each epoch, so a satellite may appear again in later epochs.
        if (!inEpoch.insert(id).second) Problem(line.Number, 1, "satellite " + id + " twice in one epoch");
        // Only RINEX 3 files need each GLONASS satellite in GLONASS SLOT / FRQ #; with no such
        // record every R satellite is reported.
        if (Version >= 3.0 && id[0] == 'R' && GlonassSlots.count(id) == 0)
            Problem(line.Number, 1, "GLONASS satellite " + id + " missing from GLONASS SLOT / FRQ #");
    }

    // In RINEX 3 each epoch is a '>' line followed by one line per satellite.
    void CheckBody3() {
        std::size_t i = BodyStart;
        while (i < Lines.size()) {
            const Line &line = Lines[i++];
            // Lines that are not epoch lines are reported and skipped one at a time, so the walk
            // picks up again at the next '>' line.
            if (line.Text.empty() || line.Text[0] != '>') {
                Problem(line.Number, 1, "an epoch line must begin with '>'");
                continue;
            }
            RinexEpoch epoch;
            int count = 0;
            if (!ReadEpochLine(line.Text, true, epoch, count)) {
                Problem(line.Number, 2, "the epoch line has no date, flag or satellite count");
                continue;
            }
            if (epoch.Flag >= 2 && epoch.Flag <= 5) {  // event records: header lines follow
                // Event records are skipped with their count lines unchecked and are not noted as
                // epochs.
                i += static_cast<std::size_t>(count);
                continue;
            }
            NoteEpoch(line, epoch.Time());
            std::set<std::string> inEpoch;
            for (int k = 0; k < count; ++k) {
                // A '>' line or the file end before count satellite lines means the count is too
                // high; the '>' line is left for the outer loop.
                if (i >= Lines.size() || (!Lines[i].Text.empty() && Lines[i].Text[0] == '>')) {
                    Problem(line.Number, 33,
                            "the epoch counts " + std::to_string(count) + " satellites and " + std::to_string(k) +
                                " lines follow");
                    break;
                }
                const Line &sat = Lines[i++];
                const std::string id(Columns(sat.Text, 1, 3));
                const auto types = Types.find(id.empty() ? ' ' : id[0]);
                // id[1] == ' ' rejects ids such as "G 5", which Integer would accept after
                // trimming.
                if (id.size() != 3 || types == Types.end() || !Integer(id.substr(1)) || id[1] == ' ') {
                    Problem(sat.Number, 1, "'" + id + "' is no satellite of a system the header lists");
                    continue;
                }
                NoteSatellite(sat, id, inEpoch);
                // Three id columns plus 16 per type, so 4 types give 67 columns.
                const std::size_t width = 3 + 16 * types->second.size();
                // Lines that are too long are always reported; short ones only when FullWidthLines
                // asks for padded lines, since trailing blank cells may be cut.
                if (sat.Text.size() > width || (Options.FullWidthLines && sat.Text.size() != width))
                    Problem(sat.Number, std::min(sat.Text.size(), width) + 1,
                            "the line carries " + std::to_string(sat.Text.size()) + " columns where " +
                                std::to_string(types->second.size()) + " types take " + std::to_string(width));
                // Cells start at offset 3 and every 16 columns after; c + 1 turns the offset into
                // a 1-based column, and the last cell may be shorter than 16.
                for (std::size_t c = 3; c < sat.Text.size() && c < width; c += 16)
                    CheckCell(sat, c + 1, sat.Text.substr(c, 16));
            }
        }
    }

    void CheckBody2() {
        const std::size_t types = Types2.size();
        // Five 16-column fields per line, with at least one line per satellite: 7 types need (7 +
        // 4) / 5 = 2 lines, and 0 types still take one.
        const std::size_t linesPerSatellite = std::max<std::size_t>(1, (types + 4) / 5);
        std::size_t i = BodyStart;
        while (i < Lines.size()) {
            const Line &line = Lines[i++];
            RinexEpoch epoch;
            int count = 0;
            if (!ReadEpochLine(line.Text, false, epoch, count)) {
                Problem(line.Number, 1, "the epoch line has no date, flag or satellite count");
                continue;
            }
            if (line.Text.size() > 80) Problem(line.Number, 81, "the epoch line is longer than 80 columns");
            // Event records skip their count lines unchecked and are not noted as epochs.
            if (epoch.Flag >= 2 && epoch.Flag <= 5) {
                i += static_cast<std::size_t>(count);
                continue;
            }
            NoteEpoch(line, epoch.Time());
            // The satellite list: 12 per line, continuation lines from column 33.
            std::vector<std::string> satellites;
            const Line *listLine = &line;
            // The first 12 ids come from the epoch line; ids 13, 25 and so on each start the next
            // continuation line.
            for (int k = 0; k < count; ++k) {
                if (k > 0 && k % 12 == 0) {
                    // A missing continuation line leaves fewer ids than the count, and only those
                    // are checked.
                    if (i >= Lines.size()) break;
                    listLine = &Lines[i++];
                    if (!Trim(Columns(listLine->Text, 1, 32)).empty())
                        Problem(listLine->Number, 1, "a satellite-list continuation must begin with 32 blanks");
                }
                // Ids sit in three-column slots from column 33, so the twelfth occupies columns
                // 66-68.
                std::string id(Columns(listLine->Text, 33 + 3 * static_cast<std::size_t>(k % 12), 3));
                // A blank system letter reads as GPS and a blank tens digit as 0, so "  5" becomes
                // "G05".
                if (!id.empty() && id[0] == ' ') id[0] = 'G';
                if (id.size() == 3 && id[1] == ' ') id[1] = '0';
                satellites.push_back(id);
            }
            std::set<std::string> inEpoch;
            for (const std::string &id : satellites) {
                if (id.size() != 3 || SystemLetters.find(id[0]) == std::string_view::npos || !Integer(id.substr(1)))
                    Problem(line.Number, 33, "'" + id + "' is no satellite");
                // Each satellite takes linesPerSatellite lines even when its id was rejected, so
                // the walk stays in step with the data.
                for (std::size_t k = 0; k < linesPerSatellite; ++k) {
                    if (i >= Lines.size()) {
                        // The whole body check stops here, since no later epoch can follow.
                        Problem(line.Number, 30, "the file ends inside the epoch");
                        return;
                    }
                    const Line &obs = Lines[i++];
                    // Only the first line notes the satellite, so each id is counted once per
                    // epoch.
                    if (k == 0) NoteSatellite(obs, id, inEpoch);
                    // The last line of a satellite holds the remainder: with 7 types, k = 0 gives
                    // 5 fields and k = 1 gives 2.
                    const std::size_t onLine = std::min<std::size_t>(5, types - 5 * k);
                    if (obs.Text.size() > 16 * onLine)
                        Problem(obs.Number, 16 * onLine + 1, "the line carries more fields than the types listed");
                    for (std::size_t c = 0; c < obs.Text.size() && c < 16 * onLine; c += 16)
                        CheckCell(obs, c + 1, obs.Text.substr(c, 16));
                }
            }
        }
    }

    void CheckAgainstHeader() {
        // A body of no epochs, or only event records, leaves nothing to compare.
        if (EpochCount == 0) return;
        // Lines are numbered from 1 and BodyStart is the index of the first body line, so
        // BodyStart + 1 is its line number.
        const std::size_t firstLine = BodyStart + 1;
        // Times agree within 1e-6 seconds; a zero or missing TIME OF FIRST OBS always counts as a
        // mismatch.
        if (FirstObs.Zero || std::fabs(FirstObs.Time - FirstEpoch) > 1e-6)
            Problem(firstLine, 1, "the first epoch differs from TIME OF FIRST OBS");
        // LastObs.Zero is also true when the record is absent, so HasLastObs tells an absent
        // record, which is not checked, from a zero one, which is reported.
        if (HasLastObs() && (LastObs.Zero || std::fabs(LastObs.Time - LastEpoch) > 1e-6))
            Problem(Lines.size(), 1, "the last epoch differs from TIME OF LAST OBS");
    }
    bool HasLastObs() const {
        for (std::size_t i = 0; i < BodyStart; ++i)
            if (Trim(Columns(Lines[i].Text, 61, 20)) == "TIME OF LAST OBS") return true;
        return false;
    }

    // A phase-shift first line's system, code and line number, kept for the check after the whole
    // header.
    struct ShiftCode {
        char System;
        std::string Code;
        std::size_t Line;
    };

    const std::vector<Line> &Lines;
    std::size_t BodyStart;
    double Version;
    const RinexCheckOptions &Options;
    std::vector<RinexProblem> &Problems;
    // For each system letter, its RINEX 3 observation codes in header order; cell t of a satellite
    // line belongs to code t.
    std::map<char, std::vector<std::string>> Types;
    // The RINEX 2 codes in order, shared by all systems.
    std::vector<std::string> Types2;
    std::vector<ShiftCode> PhaseShiftCodes;
    // "Rnn" ids from the valid GLONASS SLOT / FRQ # items.
    std::set<std::string> GlonassSlots;
    TimeOfObs FirstObs, LastObs;
    // Counts noted epochs; event records are not counted.
    std::size_t EpochCount = 0;
    double FirstEpoch = 0.0, LastEpoch = 0.0;
};

// The body checks of an observation file; other files go to their own checker whole.
void CheckBody(char type, const std::vector<Line> &lines, std::size_t bodyStart, double version,
               const RinexCheckOptions &options, std::vector<RinexProblem> &problems) {
    // Other file types get no body problems here; the temporary checker lives only for Run.
    if (type == 'O') ObservationChecker(lines, bodyStart, version, options, problems).Run();
}

}  // namespace

std::string Describe(const RinexProblem &problem) {
    std::string text;
    if (problem.Line != 0) {
        text = "line " + std::to_string(problem.Line);
        if (problem.Column != 0) text += ", column " + std::to_string(problem.Column);
        text += ": ";
    }
    return text + problem.What;
}

std::string DescribeProblems(const std::vector<RinexProblem> &problems) {
    std::string text;
    // One problem per line, each ending in a newline; no problems give an empty string.
    for (const RinexProblem &problem : problems) text += Describe(problem) + "\n";
    return text;
}

// Returns the 1-based column of the sign of the first number printed as negative zero.
std::optional<std::size_t> NegativeZeroColumn(std::string_view line) {
    static const std::set<std::string, std::less<>> textRecords{
        "COMMENT",      "PGM / RUN BY / DATE", "MARKER NAME", "MARKER NUMBER",       "OBSERVER / AGENCY",
        "ANT # / TYPE", "REC # / TYPE / VERS", "MARKER TYPE", "REC INDEX/TYPE/VERS",
    };
    // Full-width free-text records are skipped, since a "-0" there is text, not a number.
    if (line.size() >= 80 && textRecords.count(Trim(Columns(line, 61, 20))) != 0) return std::nullopt;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A sign begins a number after a blank; after a letter or a digit it is part of a word
        // or an exponent.
        if (line[i] != '-' || (i > 0 && line[i - 1] != ' ')) continue;
        std::size_t end = i + 1;
        bool zero = false;
        // Scans the run of zeros and points after the sign; zero is set only when a '0' appears,
        // so "-." alone is not flagged.
        for (; end < line.size() && (line[end] == '0' || line[end] == '.'); ++end) zero |= line[end] == '0';
        // The run must not go on into a nonzero digit: "-0.000" and "-0.0E+00" are flagged, but
        // "-0.001" and "-.5" are not.
        if (zero && (end == line.size() || line[end] < '1' || line[end] > '9')) return i + 1;
    }
    return std::nullopt;
}

// Builds an 82-byte header line: the value padded or cut to 60 columns, the label to 20, then CR
// LF.
std::string HeaderText(std::string value, std::string label) {
    value.resize(60, ' ');
    label.resize(20, ' ');
    return value + label + "\r\n";
}

std::optional<std::size_t> NonAsciiColumn(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        // Tab and DEL are reported too; the returned column is 1-based.
        if (byte < 0x20 || byte > 0x7E) return i + 1;
    }
    return std::nullopt;
}

std::vector<RinexProblem> CheckRinexFile(std::string_view text, const RinexCheckOptions &options) {
    std::vector<RinexProblem> problems;
    // Navigation files (N, G, H, L...) and the SBAS broadcast file have a checker of their
    // own; its problems name their line and column in their text.
    const std::size_t firstEnd = text.find('\n');
    const std::string_view first = text.substr(0, firstEnd);
    // Column 21 holds the file type. A first line carrying the RINEX VERSION / TYPE label with any
    // type but 'O' goes to the navigation checker; everything else, including text with no such
    // label, is checked as observation text.
    if (first.size() > 20 && first[20] != 'O' && first.find("RINEX VERSION / TYPE") != std::string_view::npos) {
        // Navigation problems arrive as text that names its own position, so they are stored with
        // line and column 0.
        for (std::string &problem : CheckRinexNavFile(std::string(text)).Problems)
            problems.push_back({0, 0, std::move(problem)});
        return problems;
    }
    // SplitLines already reports a missing line end on the last line.
    const std::vector<Line> lines = SplitLines(text, &problems);
    if (lines.empty()) {
        problems.push_back({0, 0, "the file is empty"});
        return problems;
    }
    // end stays lines.size() until END OF HEADER is met, and then holds the index of the first
    // body line.
    std::size_t end = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        // Line-end, byte and negative-zero checks cover every line, header and body alike; the
        // checks below stop at END OF HEADER.
        if (!line.CrLf) problems.push_back({line.Number, line.Text.size() + 1, "the line does not end with CR LF"});
        if (const auto column = NonAsciiColumn(line.Text))
            problems.push_back({line.Number, *column, "a byte outside printable ASCII"});
        if (const auto column = NegativeZeroColumn(line.Text))
            problems.push_back({line.Number, *column, "a number printed as negative zero"});
        if (end != lines.size()) continue;
        // Header lines must be exactly 80 columns, with the value in 1-60 and the label in 61-80;
        // lines of another width are not checked further.
        if (line.Text.size() != 80) {
            problems.push_back({line.Number, std::min<std::size_t>(line.Text.size(), 80) + 1,
                                "a header line of " + std::to_string(line.Text.size()) + " columns, not 80"});
            continue;
        }
        const std::string_view label = Columns(line.Text, 61, 20);
        if (label[0] == ' ') problems.push_back({line.Number, 61, "the label does not begin in column 61"});
        if (KnownLabels().count(Trim(label)) == 0)
            problems.push_back({line.Number, 61, "unknown label '" + Trim(label) + "'"});
        if (i == 0 && Trim(label) != "RINEX VERSION / TYPE")
            problems.push_back({1, 61, "the first line must be RINEX VERSION / TYPE"});
        if (Trim(label) == "END OF HEADER") end = i + 1;
    }
    // When END OF HEADER is the last line, end also equals lines.size(), so the label is checked
    // again here before it is reported missing.
    if (end == lines.size() && Trim(Columns(lines.back().Text, 61, 20)) != "END OF HEADER") {
        problems.push_back({0, 0, "Missing required header field: END OF HEADER"});
        return problems;
    }
    const auto version = Number(Columns(lines[0].Text, 1, 9));
    // The type comes from column 21; a shorter first line gives a blank, for which no body is
    // checked.
    const char type = lines[0].Text.size() > 20 ? lines[0].Text[20] : ' ';
    if (!version) problems.push_back({1, 1, "no version in RINEX VERSION / TYPE"});
    CheckBody(type, lines, end, version.value_or(0.0), options, problems);
    return problems;
}

// ------------------------------------------------------------------ reading observations

double RinexEpoch::Time() const {
    // Seconds from 1980-01-06 00:00, worked out from the calendar fields alone: 1980-01-07
    // 00:00:30 gives 86400 + 30 = 86430.
    return DaysFromGpsEpoch(Year, Month, Day) * 86400.0 + Hour * 3600.0 + Minute * 60.0 + Seconds;
}

// Reads the header, then the body; on failure it returns nothing and, when error is not null,
// writes a message there.
std::optional<RinexObservationFile> ReadRinexObservationFile(std::string_view text, std::string *error) {
    const auto fail = [&](std::string what) -> std::optional<RinexObservationFile> {
        if (error != nullptr) *error = std::move(what);
        return std::nullopt;
    };
    const std::vector<Line> lines = SplitLines(text, nullptr);
    RinexObservationFile file;
    std::size_t i = 0;
    char system = 0;
    // Reads every line up to END OF HEADER, keeping each label's values in order in Header, so
    // repeated records keep all their lines.
    for (; i < lines.size(); ++i) {
        const std::string label = Trim(Columns(lines[i].Text, 61, 20));
        const std::string_view value = Columns(lines[i].Text, 1, 60);
        file.Header[label].push_back(std::string(value));
        if (label == "RINEX VERSION / TYPE") file.Version = Number(Columns(value, 1, 9)).value_or(0.0);
        if (label == "SYS / # / OBS TYPES") {
            // A blank first column continues the previous system's list; codes sit at columns 8,
            // 12, ..., 56, as in the checker.
            if (!value.empty() && value[0] != ' ') system = value[0];
            for (std::size_t k = 0; k < 13; ++k) {
                const std::string code = Trim(Columns(value, 8 + 4 * k, 3));
                if (!code.empty()) file.Types[system].push_back(code);
            }
        }
        if (label == "END OF HEADER") {
            ++i;
            break;
        }
    }
    // A missing version reads as 0 and fails here too, as does text with no header.
    if (file.Version < 3.0) return fail("not a RINEX 3 observation file");
    while (i < lines.size()) {
        const std::string_view line = lines[i++].Text;
        // Blank body lines are skipped, not reported.
        if (line.empty()) continue;
        if (line[0] != '>') return fail("line " + std::to_string(lines[i - 1].Number) + ": no epoch line");
        RinexEpoch epoch;
        int count = 0;
        if (!ReadEpochLine(line, true, epoch, count))
            return fail("line " + std::to_string(lines[i - 1].Number) + ": no epoch line");
        // The satellite loop stops without an error at the file end, even when the count promises
        // more lines.
        for (int k = 0; k < count && i < lines.size(); ++k) {
            const std::string_view sat = lines[i++].Text;
            // Event records still use up their count lines, so the next epoch line is found.
            if (epoch.Flag >= 2 && epoch.Flag <= 5) continue;
            const std::string id(Columns(sat, 1, 3));
            const auto types = file.Types.find(id.empty() ? ' ' : id[0]);
            if (types == file.Types.end()) return fail("satellite " + id + " of no listed system");
            // Satellites are keyed by id; a repeated id in one epoch writes over its earlier cells
            // code by code.
            auto &observations = epoch.Satellites[id];
            for (std::size_t t = 0; t < types->second.size(); ++t) {
                // Cell t of a satellite line is read for the t-th listed code of its system; a
                // line cut short gives empty cells, whose Value is empty.
                const std::string_view cell = Columns(sat, 4 + 16 * t, 16);
                RinexObservation o;
                o.Value = Number(cell.substr(0, std::min<std::size_t>(14, cell.size())));
                if (cell.size() > 14) o.LossOfLock = cell[14];
                if (cell.size() > 15) o.Strength = cell[15];
                observations[types->second[t]] = o;
            }
        }
        // Only epochs with flags outside 2-5 are kept.
        if (epoch.Flag < 2 || epoch.Flag > 5) file.Epochs.push_back(std::move(epoch));
    }
    return file;
}

}  // namespace melvane::test
