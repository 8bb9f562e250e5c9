/*
 * Parses a RINEX 2.10 observation text in one forward pass and records each fault it checks for
 * instead of stopping, so a test can see all faults at once and still compare the values read.
 * ReadRinex2Obs builds a Reader over the text, and Read takes the header up to END OF HEADER,
 * which also yields the observation types, then reads epochs until the text ends. Each epoch reads
 * its satellite list, then ceil(types/5) observation lines per satellite, so a wrong type count or
 * satellite count shifts every later line. Columns are 1-based as in the format, and each error
 * names the line last read.
 */
#include "Rinex2Check.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

namespace melvane::test {
namespace {

// A label outside this set is reported as unknown; LEAP SECOND without its S is one such case.
const std::set<std::string, std::less<>> KnownLabels = {
    "RINEX VERSION / TYPE", "PGM / RUN BY / DATE", "COMMENT",         "MARKER NAME",         "MARKER NUMBER",
    "OBSERVER / AGENCY",    "REC # / TYPE / VERS", "ANT # / TYPE",    "APPROX POSITION XYZ", "ANTENNA: DELTA H/E/N",
    "WAVELENGTH FACT L1/2", "# / TYPES OF OBSERV", "INTERVAL",        "TIME OF FIRST OBS",   "TIME OF LAST OBS",
    "RCV CLOCK OFFS APPL",  "LEAP SECONDS",        "# OF SATELLITES", "PRN / # OF OBS",      "END OF HEADER"};

// Checked only after the header loop ends: each absent label is reported at column 1 of the last
// line read, which is the file's last line when END OF HEADER itself is missing.
const char *const RequiredLabels[] = {"RINEX VERSION / TYPE", "PGM / RUN BY / DATE",  "MARKER NAME",
                                      "OBSERVER / AGENCY",    "REC # / TYPE / VERS",  "ANT # / TYPE",
                                      "APPROX POSITION XYZ",  "ANTENNA: DELTA H/E/N", "WAVELENGTH FACT L1/2",
                                      "# / TYPES OF OBSERV",  "TIME OF FIRST OBS",    "END OF HEADER"};

// Strips spaces only; NextLine has already removed the CR.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Takes a 1-based column and a width as the format gives them: a column past the line's end gives
// an empty view and a cell running past it is cut short, so a short line reads as blank cells
// rather than failing.
std::string_view Field(std::string_view line, std::size_t column, std::size_t width) {
    if (column - 1 >= line.size()) return {};
    return line.substr(column - 1, width);
}

// Accepts only a whole trimmed integer: " 12" gives 12, while "" or "1x" give nothing; from_chars
// takes a leading minus but not a plus.
std::optional<long> Integer(std::string_view text) {
    text = Trim(text);
    long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// A right-aligned Fw.d number filling its cell: digits after the point, the last column used.
std::optional<double> Fixed(std::string_view cell, std::size_t width, std::size_t decimals) {
    const std::string_view value = Trim(cell);
    double number = 0;
    const auto result = std::from_chars(value.data(), value.data() + value.size(), number);
    const std::size_t point = value.find('.');
    // Example: "  20864197.523" with width 14 and 3 decimals trims to 12 characters with the point
    // at index 8, so 12 - 8 = 4 = 3 + 1, and column 14 holds '3'. "   20864197.52" fails on its
    // decimals, and a left-aligned "4478671.7173  " fails on its blank last column.
    if (value.empty() || result.ec != std::errc() || result.ptr != value.data() + value.size() ||
        point == std::string_view::npos || value.size() - point != decimals + 1 || cell.size() < width ||
        cell[width - 1] == ' ')
        return std::nullopt;
    return number;
}

// Holds only a view of the text, so the text must outlive it; Read moves File out, so one Reader
// gives one result.
class Reader {
public:
    Reader(std::string_view text, Rinex2CheckOptions options) : Text(text), Options(options) {}

    Rinex2File Read() {
        ReadHeader();
        while (!AtEnd()) ReadEpoch();
        return std::move(File);
    }

private:
    bool AtEnd() const { return Position >= Text.size(); }

    // Counts the line before returning it, so any Error raised for it names this line. A lone LF,
    // or a last line with no LF at all, is reported only in strict mode, at one past the content;
    // an 80-column header line gives column 81.
    std::string_view NextLine() {
        const std::size_t end = Text.find('\n', Position);
        std::string_view line =
            Text.substr(Position, end == std::string_view::npos ? std::string_view::npos : end - Position);
        Position = end == std::string_view::npos ? Text.size() : end + 1;
        ++LineNumber;
        const bool crLf = !line.empty() && line.back() == '\r';
        if (crLf) line.remove_suffix(1);
        if (Options.Strict && (!crLf || end == std::string_view::npos))
            Error(line.size() + 1, "line does not end with CR LF");
        return line;
    }

    void Error(std::size_t column, const std::string &what) {
        File.Errors.push_back("line " + std::to_string(LineNumber) + ", column " + std::to_string(column) + ": " +
                              what);
    }

    // Every line up to END OF HEADER is taken as a header line, so with that label missing the
    // loop swallows the whole file and no epochs are read.
    void ReadHeader() {
        std::set<std::string, std::less<>> seen;
        std::size_t typeCount = 0;
        bool typesPending = false;
        while (!AtEnd()) {
            const std::string_view line = NextLine();
            File.HeaderLines.emplace_back(line);
            if (line.size() != 80)
                Error(std::min<std::size_t>(line.size(), 80) + 1,
                      "header line of " + std::to_string(line.size()) + " columns");
            const std::string label(Trim(Field(line, 61, 20)));
            if (KnownLabels.count(label) == 0) Error(61, "unknown header label \"" + label + "\"");
            // Only the first line is checked for version 2.10 in columns 1-9 and file type O in
            // column 21.
            if (File.HeaderLines.size() == 1) {
                if (label != "RINEX VERSION / TYPE") Error(61, "first line is not RINEX VERSION / TYPE");
                if (Trim(Field(line, 1, 9)) != "2.10") Error(1, "version is not 2.10");
                if (Field(line, 21, 1) != "O") Error(21, "file type is not O");
            }
            seen.insert(label);
            // The first line of this label holds the count in columns 1-6 and up to nine
            // two-character types in 6-column cells from column 7; continuations must leave the
            // count blank. With a count of 11, the first line gives nine types, and typesPending
            // asks for one more line carrying the last two. A negative count is reported, then
            // treated as 0.
            if (label == "# / TYPES OF OBSERV") {
                if (!typesPending) {
                    const auto count = Integer(Field(line, 1, 6));
                    if (!count || *count < 1) Error(1, "no observation type count");
                    typeCount = count ? static_cast<std::size_t>(std::max(0L, *count)) : 0;
                } else if (!Trim(Field(line, 1, 6)).empty()) {
                    Error(1, "continuation of # / TYPES OF OBSERV carries a count");
                }
                for (std::size_t k = 0; k < 9 && File.Types.size() < typeCount; ++k) {
                    const std::string_view type = Trim(Field(line, 7 + 6 * k, 6));
                    if (type.size() != 2) Error(7 + 6 * k, "observation type missing");
                    File.Types.emplace_back(type);
                }
                typesPending = File.Types.size() < typeCount;
            } else if (typesPending) {
                Error(61, "# / TYPES OF OBSERV needs a continuation line");
                typesPending = false;
            }
            // Columns 13-18 give the satellite count, where blank means 0 and unreadable means -1.
            // Each of the seven 6-column cells from column 19 must be filled exactly when its
            // index is below that count; a count of 2 wants cells 19 and 25 named and cell 31
            // onward blank.
            if (label == "WAVELENGTH FACT L1/2") {
                const std::string_view countText = Trim(Field(line, 13, 6));
                const long count = countText.empty() ? 0 : Integer(countText).value_or(-1);
                if (count < 0 || count > 7) Error(13, "satellite count of WAVELENGTH FACT L1/2");
                for (long k = 0; k < 7; ++k) {
                    const bool named = !Trim(Field(line, 19 + 6 * static_cast<std::size_t>(k), 6)).empty();
                    if (named != (k < count))
                        Error(19 + 6 * static_cast<std::size_t>(k), "satellites differ from their count");
                }
            }
            if (label == "APPROX POSITION XYZ")
                for (std::size_t k = 0; k < 3; ++k)
                    if (!Fixed(Field(line, 1 + 14 * k, 14), 14, 4))
                        Error(1 + 14 * k, "APPROX POSITION XYZ is not 3F14.4");
            if (label == "END OF HEADER") break;
        }
        for (const char *label : RequiredLabels)
            if (seen.count(label) == 0) Error(1, std::string("Missing required header field: ") + label);
    }

    // An epoch line shorter than 32 columns, or one without a count, is reported and dropped
    // without reading any observation lines, so the lines after it are read as further epochs.
    void ReadEpoch() {
        const std::string_view line = NextLine();
        Rinex2Epoch epoch;
        epoch.Line = LineNumber;
        if (line.size() < 32) {
            Error(line.size() + 1, "epoch line shorter than its satellite count");
            return;
        }
        // The time is columns 1-26, the flag columns 27-29 and the count columns 30-32; a missing
        // flag reads as -1 and is reported.
        epoch.Time = std::string(line.substr(0, 26));
        epoch.Flag = static_cast<int>(Integer(Field(line, 27, 3)).value_or(-1));
        if (epoch.Flag != 0) Error(29, "epoch flag is not 0");
        const auto count = Integer(Field(line, 30, 3));
        if (!count || *count < 0) {
            Error(30, "no satellite count");
            return;
        }
        std::vector<std::string> ids;
        std::string_view listLine = line;
        // Twelve ids fit on a line from column 33, three columns each, and the 13th starts a
        // continuation line whose first 32 columns must be blank. Ids that fail the
        // G/R/S-plus-two-digits check are still kept, so observation lines are consumed for them.
        for (long k = 0; k < *count; ++k) {
            if (k > 0 && k % 12 == 0) {
                if (AtEnd()) break;
                listLine = NextLine();
                if (Trim(Field(listLine, 1, 32)) != "")
                    Error(1, "continuation line of the satellite list is not indented");
                if (Options.Strict && listLine.size() != 80)
                    Error(listLine.size() + 1, "satellite list line is not 80 columns");
            }
            const std::string_view id = Field(listLine, 33 + 3 * static_cast<std::size_t>(k % 12), 3);
            if (id.size() != 3 || std::string_view("GRS").find(id[0]) == std::string_view::npos ||
                !std::isdigit(static_cast<unsigned char>(id[1])) || !std::isdigit(static_cast<unsigned char>(id[2])))
                Error(33 + 3 * static_cast<std::size_t>(k % 12), "satellite " + std::to_string(k + 1) + " of " +
                                                                     std::to_string(*count) + " is not a satellite id");
            ids.emplace_back(id);
        }
        if (Options.Strict && line.size() != 80) Error(line.size() + 1, "epoch line is not 80 columns");
        // This is where the ids on the last list line end: that line holds the count minus the
        // full lines of twelve before it. A count of 5 gives 5 ids and column 48; a count of 13
        // gives 1 id on the continuation and column 36. Anything but blanks from there on is an
        // extra satellite, so a count of 4 over a five-id list finds G16 at column 45.
        const std::size_t listEnd = 33 + 3 * static_cast<std::size_t>(std::min(*count - (*count - 1) / 12 * 12, 12L));
        if (*count > 0 && !Trim(listLine.substr(std::min(listEnd - 1, listLine.size()))).empty())
            Error(listEnd, "more satellites listed than counted");
        // Duplicates are found by set size alone and reported at column 33, not at the repeated
        // id.
        if (std::set<std::string>(ids.begin(), ids.end()).size() != ids.size())
            Error(33, "a satellite is listed twice");

        // Five observations fit on a line, so 8 types need 2 lines per satellite, holding 5 and 3
        // fields; with no types, no lines are read.
        const std::size_t linesPerSatellite = (File.Types.size() + 4) / 5;
        for (const std::string &id : ids) {
            Rinex2Satellite satellite;
            satellite.Id = id;
            for (std::size_t n = 0; n < linesPerSatellite; ++n) {
                // A satellite cut short by the end of the file is still kept, with fewer
                // observations than types.
                if (AtEnd()) {
                    Error(1, "file ends inside the observations of " + id);
                    break;
                }
                ReadObservations(NextLine(), std::min<std::size_t>(5, File.Types.size() - 5 * n), satellite);
            }
            epoch.Satellites.push_back(std::move(satellite));
        }
        File.Epochs.push_back(std::move(epoch));
    }

    // Each 16-column cell is an F14.3 value, then an LLI in column 15 and an SSI in column 16. A
    // blank or missing value leaves Value empty, but the cell is still pushed, so the entries stay
    // aligned with the header's types.
    void ReadObservations(std::string_view line, std::size_t fields, Rinex2Satellite &satellite) {
        if (line.size() > 16 * fields)
            Error(16 * fields + 1, "more than " + std::to_string(fields) + " observations on a line");
        for (std::size_t k = 0; k < fields; ++k) {
            Rinex2Observation observation;
            const std::string_view cell = Field(line, 1 + 16 * k, 16);
            const std::string_view number = cell.substr(0, std::min<std::size_t>(14, cell.size()));
            if (!Trim(number).empty()) {
                observation.Value = Fixed(number, 14, 3);
                if (!observation.Value) Error(1 + 16 * k, "observation is not F14.3");
            }
            if (cell.size() > 14) observation.Lli = cell[14];
            if (cell.size() > 15) observation.Ssi = cell[15];
            // The column reported is 16k plus the index within the cell plus 1.
            for (std::size_t i = 14; i < cell.size(); ++i)
                if (cell[i] != ' ' && !std::isdigit(static_cast<unsigned char>(cell[i])))
                    Error(1 + 16 * k + i, "indicator is not a digit");
            // A blank value followed by "45" in columns 15-16 of its cell is reported at column 15
            // of that cell.
            if (!observation.Value && (observation.Lli != ' ' || observation.Ssi != ' '))
                Error(15 + 16 * k, "indicators on a blank observation");
            satellite.Observations.push_back(observation);
        }
    }

    std::string_view Text;
    Rinex2CheckOptions Options;
    std::size_t Position = 0;
    std::size_t LineNumber = 0;
    Rinex2File File;
};

}  // namespace

// Returns a copy of the first stored header line whose columns 61-80, trimmed, equal the label; a
// line shorter than 61 columns never matches.
std::optional<std::string> Rinex2File::Header(std::string_view label) const {
    for (const std::string &line : HeaderLines)
        if (Trim(Field(line, 61, 20)) == label) return line;
    return std::nullopt;
}

Rinex2File ReadRinex2Obs(std::string_view text, Rinex2CheckOptions options) { return Reader(text, options).Read(); }

}  // namespace melvane::test
