/*
 * Turns the program's arguments into a run. CommandLineArgs sorts each argument into the source,
 * known switches with their values, and strays. CheckCommandLine answers help, strays, bad dates
 * and unavailable outputs from the arguments alone, before any form exists. ContinueCommandLine
 * then applies the rest to the CommandLineHost and its time form in a fixed order: source, append
 * and decompression, first validation, output, GPSTimeFilter, "i", second validation, time limits,
 * conversion. UTC dates become Unix seconds and are then shifted by GpsEpochUnixSeconds, so both
 * kinds of limit end up in GPS seconds.
 */
#include "app/CommandLine.h"

#include <array>
#include <limits>
#include <utility>

#include "app/time.h"
#include "platform/Text.h"
#include "names/ShownText.h"

namespace melvane {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Linear scan of the static table; the returned pointer stays valid for the whole program because
// the table is a function-local static that is never changed.
const SwitchInfo *FindSwitch(std::string_view name) {
    for (const SwitchInfo &info : KnownSwitches())
        if (EqualsIgnoreCase(info.Name, name)) return &info;
    return nullptr;
}

enum class ArgumentKind { KnownSwitch, UnknownSwitch, Plain };

// info is set only for KnownSwitch. For example, "-BATCH" is a known switch and "-foo" an unknown
// one. "/data/in.dat" and "-5" are plain, and so is a lone "-" or "/", because it is shorter than
// two characters.
ArgumentKind Classify(std::string_view arg, const SwitchInfo *&info) {
    info = nullptr;
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) return ArgumentKind::Plain;
    info = FindSwitch(arg.substr(1));
    if (info != nullptr) return ArgumentKind::KnownSwitch;
    // "/..." is a path unless it names a switch; "-5" and "-.5" stay values.
    if (arg[0] == '/' || IsDigit(arg[1]) || arg[1] == '.') return ArgumentKind::Plain;
    return ArgumentKind::UnknownSwitch;
}

// Scanner over a date text with the grammar of a "%d" conversion: blanks, then digits.
class NumberScanner {
public:
    explicit NumberScanner(std::string_view text) : Text(text) {}

    // Skips blanks, then reads decimal digits; it returns false when no digit follows, so callers
    // can tell an absent field from a zero. The value grows only while it is below the cap, so a
    // very long digit run cannot overflow.
    bool ReadNumber(std::int64_t &value) {
        SkipBlanks();
        const std::size_t first = Pos;
        value = 0;
        // Saturates far above any field's range, so the range checks still see it.
        constexpr std::int64_t cap = 1'000'000'000'000LL;
        while (Pos < Text.size() && IsDigit(Text[Pos])) {
            if (value < cap) value = value * 10 + (Text[Pos] - '0');
            ++Pos;
        }
        return Pos > first;
    }
    // A literal right after a number, as in "%d/": no blanks in between.
    bool ReadLiteral(char c) {
        // No blanks are skipped first, so "2015 /03/01" fails at the slash.
        if (Pos < Text.size() && Text[Pos] == c) {
            ++Pos;
            return true;
        }
        return false;
    }
    void SkipBlanks() {
        while (Pos < Text.size() && Text[Pos] == ' ') ++Pos;
    }
    // Trailing blanks are allowed; any other character left over means the text is not a date.
    bool AtEnd() {
        SkipBlanks();
        return Pos == Text.size();
    }

private:
    std::string_view Text;
    std::size_t Pos = 0;
};

// Digits are always allowed on top of the listed characters, so signs, letters and tabs are
// refused. An empty text passes here and is refused later by the scanner or the token count.
bool OnlyCharacters(std::string_view text, std::string_view allowed) {
    for (const char c : text)
        if (!IsDigit(c) && allowed.find(c) == std::string_view::npos) return false;
    return true;
}

// Gregorian rule: 2000 and 2016 are leap years, 1900 and 2100 are not.
bool IsLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Returns 0 for a month outside 1..12, so every day check against it fails.
std::int64_t DaysInMonth(std::int64_t year, std::int64_t month) {
    static constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : lengths[static_cast<std::size_t>(month - 1)];
}

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Counting years from March puts the leap day at the end of the year. For 1980-01-06: year
    // becomes 1979, era 4, yearOfEra 379, dayOfYear (153 * 10 + 2) / 5 + 5 = 311, dayOfEra 138335
    // + 94 - 3 + 311 = 138737, and 4 * 146097 + 138737 - 719468 = 3657 days.
    year -= month <= 2 ? 1 : 0;
    // The year - 399 step makes the division round down for negative years, so years before 0 land
    // in the right era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// A signed integer token as "%d" reads it, whole; false when it is not one or does
// not fit.
bool ParseIntToken(std::string_view token, std::int64_t &value) {
    // Takes one optional sign, then digits only; a lone sign or an empty token fails. The
    // magnitude is checked after each digit, before the sign is applied, so "2147483647" passes
    // but "-2147483648" fails.
    std::size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    if (i == token.size()) return false;
    value = 0;
    for (; i < token.size(); ++i) {
        if (!IsDigit(token[i])) return false;
        value = value * 10 + (token[i] - '0');
        if (value > std::numeric_limits<std::int32_t>::max()) return false;
    }
    if (negative) value = -value;
    return true;
}

// Splits on blanks and tabs. Runs of them, and blanks at either end, give no empty tokens, so "
// 1834   86400 " yields two tokens.
std::vector<std::string_view> SplitBlanks(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        const std::size_t first = pos;
        while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t') ++pos;
        if (pos > first) tokens.push_back(text.substr(first, pos - first));
    }
    return tokens;
}

// The era count of "eo": each era adds 1024 weeks to a 10-bit broadcast week, and the
// result must still fit a 16-bit week number.
constexpr std::int64_t MaxWeekRolloverCount = (65535 - 1023) / WeeksPerRollover;

constexpr std::string_view InvalidDateText = "Error : Invalid date format \"YYYY/MM/DD [HH[:MM[:SS]]]\"\n";
constexpr std::string_view DateRangeText =
    "Error : Date must be after 1980/01/06 00:00:00 and before 2038/01/19 3:14:07\n";
constexpr std::string_view InvalidGpsDateText = "Error : invalid gps date format : \"WWWW SSSSSS\"\n";
constexpr std::string_view UseHelpText = "Use /h for help \n";
constexpr std::string_view RinexAppendText =
    "ERROR - -append cannot be used with RINEX output: a RINEX file cannot be appended to \n\n";
// What a console run prints first.
constexpr std::string_view RunStartText = "\n\n";

}  // namespace

// Built once, on the first call. Only sutc, eutc, sgps, egps, GPSTimeFilter and eo take values; a
// plain word after any other switch becomes a stray.
const std::vector<SwitchInfo> &KnownSwitches() {
    static const std::vector<SwitchInfo> switches{
        {"?", false},      {"h", false},     {"help", false},
        {"batch", false},  {"a", false},     {"b", false},
        {"i", false},      {"r2.1", false},  {"r3.01", false},
        {"r", false},      {"r3.02", false}, {"bsbas", false},
        {"hc", false},     {"hdc", false},   {"s", false},
        {"append", false}, {"sutc", true},   {"eutc", true},
        {"sgps", true},    {"egps", true},   {"GPSTimeFilter", true},
        {"eo", true},
    };
    return switches;
}

// ---------------------------------------------------------------- arguments

CommandLineArgs::CommandLineArgs(int argc, const char *const *argv)
    : CommandLineArgs([&] {
          // argv[0], the program path, is skipped; a null entry becomes an empty string, which
          // Classify treats as plain.
          std::vector<std::string> args;
          for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
          return args;
      }()) {}

// Example: in.dat -batch -sutc 2015/03/01 12:00 gives Source "in.dat" and Second "-batch". It also
// gives a "batch" occurrence with no values and a "sutc" occurrence with values "2015/03/01" and
// "12:00". Second is kept as given whatever its kind, so the message for a missing output kind can
// name it.
CommandLineArgs::CommandLineArgs(std::vector<std::string> args) {
    if (args.size() > 1) Second = args[1];
    std::size_t first = 0;
    const SwitchInfo *info = nullptr;
    // Only the very first argument can be the source; a plain word later on is a value or a stray.
    if (!args.empty() && Classify(args[0], info) == ArgumentKind::Plain) {
        Source = args[0];
        first = 1;
    }
    bool collecting = false;
    for (std::size_t i = first; i < args.size(); ++i) {
        switch (Classify(args[i], info)) {
        case ArgumentKind::KnownSwitch:
            // The table's spelling is stored, so "-SUTC" and "-sutc" both count as "sutc". Every
            // occurrence is kept, repeats included.
            Switches.push_back({std::string(info->Name), {}});
            collecting = info->TakesValue;
            break;
        case ArgumentKind::UnknownSwitch:
            StrayArguments.push_back(args[i]);
            collecting = false;
            break;
        case ArgumentKind::Plain:
            // Words after a switch without a value belong to nothing.
            if (collecting)
                Switches.back().Values.push_back(args[i]);
            else
                StrayArguments.push_back(args[i]);
            break;
        }
    }
}

bool CommandLineArgs::Has(std::string_view name) const {
    for (const Occurrence &occurrence : Switches)
        if (EqualsIgnoreCase(occurrence.Name, name)) return true;
    return false;
}

// Only the first occurrence counts. A switch given without words yields an empty string rather
// than nullopt, and the date readers treat that as a format error. Values "2015/03/01" and "12:00"
// join to "2015/03/01 12:00".
std::optional<std::string> CommandLineArgs::Value(std::string_view name) const {
    for (const Occurrence &occurrence : Switches) {
        if (!EqualsIgnoreCase(occurrence.Name, name)) continue;
        std::string joined;
        for (const std::string &value : occurrence.Values) {
            if (!joined.empty()) joined += ' ';
            joined += value;
        }
        std::string value = TrimString(joined);
        // Quotes that reached us literally (a Windows-style script) enclose the value.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = TrimString(std::string_view(value).substr(1, value.size() - 2));
        return value;
    }
    return std::nullopt;
}

// Help, "i", "s" and "batch" each mean a run without the window.
bool CommandLineArgs::ConsoleMode() const {
    return Has("batch") || Has("h") || Has("?") || Has("help") || Has("i") || Has("s");
}

std::string UnknownArgumentText(const std::string &argument) {
    return "ERROR - Unknown argument " + ShownText(argument) + " \n\n";
}

std::string TrimString(std::string_view text) { return std::string(TrimBlanks(text)); }

// ---------------------------------------------------------------- dates

std::int64_t TotalSecondsUTC(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                             std::int64_t minute, std::int64_t second) {
    // A coarse year bound before the day arithmetic; the exact limits are checked on the result
    // below.
    if (year <= 1969 || year >= 2039) return DateOutOfRange;
    // DaysInMonth returns 0 for a bad month, so a month outside 1..12 fails here too.
    if (day < 1 || day > DaysInMonth(year, month)) return DateOutOfRange;
    if (hour < 0 || minute < 0 || second < 0) return DateOutOfRange;
    // A time of day past its unit carries into the next one, as the seconds simply add up.
    const std::int64_t result = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // 2038-01-19 03:14:07 is the last second a signed 32-bit time can hold.
    if (result <= 0 || result > std::numeric_limits<std::int32_t>::max()) return DateOutOfRange;
    // For 1980/01/06 00:00:00 the result is 3657 * 86400 = 315964800.
    return result;
}

// Example: "2015/03/01 12:30" fills 2015, 3, 1, 12 and 30, leaving the seconds at 0. The time part
// is optional, so "2015/03/01" alone is accepted with every time field 0.
std::int64_t ParseUTCDate(std::string_view text) {
    if (!OnlyCharacters(text, " /:")) return DateBadFormat;
    NumberScanner scan(text);
    std::array<std::int64_t, 6> fields{};  // year, month, day, hour, minute, second
    if (!scan.ReadNumber(fields[0]) || !scan.ReadLiteral('/') || !scan.ReadNumber(fields[1]) ||
        !scan.ReadLiteral('/') || !scan.ReadNumber(fields[2]))
        return DateBadFormat;
    // The chain stops at the first missing piece and leaves later fields at 0, so "2015/03/01 12"
    // sets only the hour. With "12:", the colon is read, no minute follows, and the scanner still
    // ends cleanly; hence the trailing-colon check below.
    if (scan.ReadNumber(fields[3]) && scan.ReadLiteral(':') && scan.ReadNumber(fields[4]) && scan.ReadLiteral(':'))
        scan.ReadNumber(fields[5]);
    // Anything left over, or a separator without its number, is not a date.
    if (!scan.AtEnd()) return DateBadFormat;
    // Catches "12:" and "12:30:", whose last separator has no number after it, since AtEnd alone
    // accepts them.
    const std::string trimmed = TrimString(text);
    if (!trimmed.empty() && trimmed.back() == ':') return DateBadFormat;

    const auto [year, month, day, hour, minute, second] = fields;
    // A bad month or day is reported as a format error here, before TotalSecondsUTC runs. Its own
    // DateOutOfRange for a bad day therefore reaches only direct callers.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return DateBadFormat;
    return TotalSecondsUTC(year, month, day, hour, minute, second);
}

// Only digits and blanks are allowed, so signs, tabs and negative values are refused. "1834 86400"
// gives 1834 * 604800 + 86400 = 1109289600. The seconds are not limited to one week, and a third
// token is ignored.
std::int64_t ParseGPSDate(std::string_view text) {
    if (!OnlyCharacters(text, " ")) return DateBadFormat;
    const auto tokens = SplitBlanks(text);
    if (tokens.size() < 2) return DateBadFormat;
    std::int64_t week = 0;
    std::int64_t seconds = 0;
    if (!ParseIntToken(tokens[0], week) || !ParseIntToken(tokens[1], seconds)) return DateBadFormat;
    return week * SecondsPerWeek + seconds;
}

// ---------------------------------------------------------------- help

void PrintHelp(Console &console) {
    static constexpr std::array<std::string_view, 28> lines{
        "Syntax:\n",
        "melvane4 <infile> [-batch][ -? | -i | -a | -b | -r] [-append] [[-sutc \"<UTCDate>\"] [-eutc "
        "\"<UTCDate>\"] \n[-sgps \"<GPSDate>\"] [-egps \"<GPSDate>\"] [-GPSTimeFilter 0 | 1 | 2 <offset> ]] "
        "[-s]\n",
        "Where:\n",
        "   <infile>         : Names the input file\n",
        "   -?               : Show help\n",
        "   -batch           : Run application in batch mode\n",
        "   -a               : Generate ascii output\n",
        "   -b               : Generate binary output\n",
        "   -i               : Locate the file time stamp limit\n",
        "   -r2.1            : Generate rinex 2.1 output\n",
        "   -r3.01           : Generate rinex 3.01 output\n",
        "   -r/-r3.02        : Generate rinex 3.02 output\n",
        "    -bsbas          : Generate sbas broadcast file,This option can be used only when doing rinex "
        "conversion\n",
        "    -hc             : Generate hatanaka compressed file.This option can be used only when doing "
        "rinex conversion\n",
        "    -hdc            : Generate hatanka decompressed file.This option can be used only when doing "
        "rinex conversion\n",
        "   -s               : Show summary at the end\n",
        "   -append          : Append to the destination file\n",
        "   -sutc <UTCDate>  : Set start UTC time filter\n",
        "   -eutc <UTCDate>  : Set end UTC time filter\n",
        "   <UTCDate>        : Date format : YYYY/MM/DD [HH[:MM[:SS]]]\n",
        "   -sgps <GPSDate>  : Set start time filter in gps format\n",
        "   -egps <GPSDate>  : Set end time filter in gps format\n",
        "   <GPSDate>        : Date format : WWWW SSSSSS\n",
        "   -GPSTimeFilter <Value> : Include or exclude GPSTIME log (UTC or GPS limit must be set) \n",
        "   <Value>          : 0          : Exclude all GPSTIME log\n",
        "                    : 1          : Include all GPSTIME log\n",
        "                    : 2 <offset> : Include all GPSTIME log in the filter range +/- an offset in "
        "seconds\n",
        "\n\n",
    };
    // Written at once: a console flushes each write, and a line at a time cost a system call each.
    std::string text;
    for (const std::string_view line : lines) text += line;
    console.Write(text);
}

// ---------------------------------------------------------------- the run

namespace {

struct CommandLineError {
    ExitStatus Status;
};

// One time-window limit from "sutc"/"eutc"; -1 when the switch is absent.
std::optional<std::int64_t> ReadUTCLimit(const CommandLineArgs &args, std::string_view name, Console &console) {
    // An absent switch returns -1 as a value. nullopt means the error has been printed and the run
    // must end. A present switch with no words counts as a bad format.
    const auto value = args.Value(name);
    if (!value) return -1;
    const std::int64_t seconds = value->empty() ? DateBadFormat : ParseUTCDate(*value);
    if (seconds == DateBadFormat) {
        console.WriteError(InvalidDateText);
        return std::nullopt;
    }
    // Dates before the GPS epoch pass ParseUTCDate but give a negative GPS second, so they get the
    // range message. 1980/01/06 00:00:00 itself becomes 0.
    if (seconds == DateOutOfRange || seconds - GpsEpochUnixSeconds < 0) {
        console.WriteError(DateRangeText);
        return std::nullopt;
    }
    return seconds - GpsEpochUnixSeconds;
}

std::optional<std::int64_t> ReadGPSLimit(const CommandLineArgs &args, std::string_view name, std::int64_t current,
                                         std::string_view conflictText, Console &console) {
    // current is the matching UTC limit, already -1 or a GPS second. It passes through when the
    // GPS switch is absent, and giving both switches is refused.
    const auto value = args.Value(name);
    if (!value) return current;
    if (current != -1) {
        console.WriteError(conflictText);
        return std::nullopt;
    }
    const std::int64_t seconds = value->empty() ? DateBadFormat : ParseGPSDate(*value);
    if (seconds == DateBadFormat) {
        console.WriteError(InvalidGpsDateText);
        return std::nullopt;
    }
    return seconds;
}

// The output kind the switches choose: the first of b, r2.1, r3.01, r/r3.02, a.
std::optional<OutputSelection> ChosenOutput(const CommandLineArgs &args) {
    // "b" wins over every other kind. Only RINEX gets SBAS and Hatanaka settings, so ASCII and
    // binary keep the defaults. Returns nullopt when no kind switch is given, which
    // ContinueCommandLine reports.
    OutputSelection selection;
    if (args.Has("b")) {
        selection.Kind = OutputKind::Binary;
        return selection;
    }
    selection.Kind = OutputKind::Rinex;
    if (args.Has("r2.1"))
        selection.RinexVersion = 0;
    else if (args.Has("r3.01"))
        selection.RinexVersion = 1;
    else if (args.Has("r") || args.Has("r3.02"))
        selection.RinexVersion = 2;
    else if (args.Has("a")) {
        selection.Kind = OutputKind::Ascii;
        return selection;
    } else
        return std::nullopt;
    selection.SbasBroadcast = args.Has("bsbas");
    // With both, Decompression is the one that stays selected.
    if (args.Has("hdc"))
        selection.Hatanaka = HatanakaOption::Decompression;
    else if (args.Has("hc"))
        selection.Hatanaka = HatanakaOption::Compression;
    return selection;
}

// At most nine digits, so stoll cannot overflow or throw; digits only, so no sign or blank gets
// through. With 1024 weeks per era the limit is 63, since 63 * 1024 + 1023 = 65535.
bool ReadWeekRolloverCount(const std::string &value, unsigned &count) {
    if (value.empty() || value.size() > 9) return false;
    for (const char c : value)
        if (!IsDigit(c)) return false;
    const std::int64_t parsed = std::stoll(value);
    if (parsed > MaxWeekRolloverCount) return false;
    count = static_cast<unsigned>(parsed);
    return true;
}

// "GPSTimeFilter": a mode 0, 1 or 2, and for mode 2 an offset in seconds.
ExitStatus ApplyGPSTimeFilter(const CommandLineArgs &args, std::int64_t start, std::int64_t end, TTimeForm &timeForm,
                              Console &console) {
    // A filter on GPSTIME logs needs a window, so at least one limit must be set.
    if (start == -1 && end == -1) {
        console.WriteError("Error : no time interval set\n");
        return ExitStatus::CommandLine;
    }
    const std::string value = args.Value("GPSTimeFilter").value_or(std::string());
    const auto tokens = SplitBlanks(value);
    std::int64_t mode = 0;
    // "2 30" gives mode 2 with a 30-second offset and "1" gives mode 1; "1 30" and a lone "2" are
    // refused by the check below.
    if (tokens.empty() || !ParseIntToken(tokens[0], mode) || mode < 0 || mode > 2) {
        console.WriteError("Error : invalid parameter for GPSTimeFilter\n");
        return ExitStatus::CommandLine;
    }
    // The radio's index is the mode, and its click handler runs as if the user had clicked it.
    timeForm.SatelliteTimeRadio.ItemIndex = static_cast<int>(mode);
    timeForm.SatelliteTimeRadioClick();
    std::int64_t offset = 0;
    // Mode 2 needs exactly two tokens, while modes 0 and 1 need exactly one. The offset may be
    // negative, since ParseIntToken accepts a sign.
    const bool wellFormed = mode == 2 ? tokens.size() == 2 && ParseIntToken(tokens[1], offset) : tokens.size() == 1;
    if (!wellFormed) {
        console.WriteError("Error : invalid parameter for GPSTimeFilter <Value>\n");
        return ExitStatus::CommandLine;
    }
    timeForm.SatelliteTimeOffset = offset;
    return ExitStatus::Success;
}

}  // namespace

CommandLineCheck CheckCommandLine(const CommandLineArgs &args, Console &console, const FeatureAvailability &features) {
    CommandLineCheck check;
    // finish records the outcome and returns a copy of check. Every early return therefore carries
    // Answered, and the caller ends the run with it.
    const auto finish = [&check](ExitStatus status) {
        check.Answered = CommandLineOutcome{true, status};
        return check;
    };

    const auto refuseStrays = [&] {
        // Only the first stray is reported.
        const std::string &stray = args.Strays().front();
        console.WriteError(UnknownArgumentText(stray));
        // A word where the source belongs, after the switches, is the source given too late.
        if (args.SourceFile().empty() && !stray.empty() && stray.front() != '-')
            console.WriteError("The source file comes first: melvane4 <infile> [switches]\n");
        console.WriteError(UseHelpText);
        return finish(ExitStatus::CommandLine);
    };
    // In a window run, strays are refused, and so is a build without the window. Otherwise the
    // check comes back unanswered, with no limits and no output, since those switches act only in
    // a console run.
    if (!args.ConsoleMode()) {
        if (!args.Strays().empty()) return refuseStrays();
        if (!features.Window) {
            console.WriteError(WindowUnavailableText);
            return finish(ExitStatus::CommandLine);
        }
        return check;
    }

    // What a console run prints first comes before any text of the check. The arguments are
    // checked before the forms exist; a run whose set-up then fails has printed nothing of its
    // own yet, so a check that passes lets it go.
    Console::HeldLines lead(console);
    console.Write(RunStartText);
    // Help is answered before strays and every other switch, so "-h -foo" prints the help and ends
    // with Success.
    if (args.Has("h") || args.Has("?") || args.Has("help")) {
        console.Write("\n\n");
        PrintHelp(console);
        return finish(ExitStatus::Success);
    }
    // Strays are checked before any date, so an unknown switch is reported rather than a bad date.
    if (!args.Strays().empty()) return refuseStrays();

    // Time-window limits in GPS seconds; -1 while not given.
    const auto start0 = ReadUTCLimit(args, "sutc", console);
    // Each failing reader has already printed its own error. The UTC limits are read first because
    // the GPS readers need them for the conflict check.
    if (!start0) return finish(ExitStatus::CommandLine);
    const auto end0 = ReadUTCLimit(args, "eutc", console);
    if (!end0) return finish(ExitStatus::CommandLine);
    const auto start = ReadGPSLimit(args, "sgps", *start0, "Error : sgps cannot be used if sutc is set\n", console);
    if (!start) return finish(ExitStatus::CommandLine);
    const auto end = ReadGPSLimit(args, "egps", *end0, "Error : egps cannot be used if eutc is set\n", console);
    if (!end) return finish(ExitStatus::CommandLine);
    check.Start = *start;
    check.End = *end;

    check.Output = ChosenOutput(args);
    const auto &output = check.Output;
    // RINEX 2.1 depends on Rinex210Output; 3.01 and 3.02 depend on Rinex3Output.
    if (output && output->Kind == OutputKind::Rinex &&
        !(output->RinexVersion == 0 ? features.Rinex210Output : features.Rinex3Output)) {
        console.WriteError(RinexUnavailableText);
        return finish(ExitStatus::CommandLine);
    }
    // With "a" or "b" the Hatanaka switches are a conflict, reported below.
    if ((args.Has("hc") || args.Has("hdc")) && !args.Has("a") && !args.Has("b") && !features.Hatanaka) {
        console.WriteError(HatanakaUnavailableText);
        return finish(ExitStatus::CommandLine);
    }
    // A RINEX file holds one header at its start: what a second run wrote behind it would
    // make it unreadable.
    if (output && output->Kind == OutputKind::Rinex && args.Has("append")) {
        console.WriteError(RinexAppendText);
        console.WriteError(UseHelpText);
        return finish(ExitStatus::CommandLine);
    }
    // The check passed, so the held lead is let go here; ContinueCommandLine writes RunStartText
    // again under its own HeldLines.
    lead.Forget();
    return check;
}

CommandLineOutcome ContinueCommandLine(const CommandLineArgs &args, const CommandLineCheck &check,
                                       CommandLineHost &host, Console &console) {
    const auto finish = [](ExitStatus status) { return CommandLineOutcome{true, status}; };
    // In a window run, the source is set and validated but the validation's status is not used,
    // and ConsoleRun false hands control to the window.
    if (!args.ConsoleMode()) {
        host.SetSourceFileName(args.SourceFile());
        host.ValidateInputFile();
        return CommandLineOutcome{false, ExitStatus::Success};
    }
    const auto &output = check.Output;
    // The run's lines are held until its outputs are named; a run that ends before that prints
    // them on the standard output.
    Console::HeldLines held(console);
    console.Write(RunStartText);

    host.SetSourceFileName(args.SourceFile());
    // Append mode and the decompression choice are set before the first validation, which depends
    // on them.
    host.SetAppendMode(args.Has("append"));
    if (args.Has("hdc")) host.SelectHatanakaDecompression();
    if (const ExitStatus status = host.ValidateInputFile(); status != ExitStatus::Success) return finish(status);

    // "b" is checked before "a", and bsbas before hc and hdc; only the first conflict found is
    // reported. These checks come after the first validation, so a source error is reported first.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kinds{
        std::pair<std::string_view, std::string_view>{"b", "binary  conversion"},
        std::pair<std::string_view, std::string_view>{"a", "ascii conversion"}};
    for (const auto &[kind, kindText] : kinds) {
        for (const std::string_view extra : {"bsbas", "hc", "hdc"}) {
            if (args.Has(kind) && args.Has(extra)) {
                console.WriteError(" " + std::string(extra) + " option cannot be used with " + std::string(kindText));
                console.WriteError(UseHelpText);
                return finish(ExitStatus::CommandLine);
            }
        }
    }

    if (!output) {
        // The second argument is named as given: for "in.dat -batch" the message names "-batch".
        console.WriteError("ERROR - Value for argument " + ShownText(args.SecondArgument()) + " not found \n\n");
        console.WriteError(UseHelpText);
        return finish(ExitStatus::CommandLine);
    }
    // "eo" applies only to RINEX 2.1 output and is ignored otherwise.
    if (output->Kind == OutputKind::Rinex && output->RinexVersion == 0 && args.Has("eo")) {
        unsigned count = 0;
        if (!ReadWeekRolloverCount(args.Value("eo").value_or(std::string()), count)) {
            console.WriteError("Error : invalid gps base week\n");
            return finish(ExitStatus::CommandLine);
        }
        host.TimeForm().SetWeekRolloverCount(count);
    }
    host.SelectOutput(*output);
    // Printed without a line end, and only for RINEX 3.02 with SBAS.
    if (output->Kind == OutputKind::Rinex && output->RinexVersion == 2 && output->SbasBroadcast)
        console.Write("Settings are set");

    TTimeForm &timeForm = host.TimeForm();
    if (args.Has("GPSTimeFilter")) {
        if (const ExitStatus status = ApplyGPSTimeFilter(args, check.Start, check.End, timeForm, console);
            status != ExitStatus::Success)
            return finish(status);
    }

    // "i" stops here after showing the source's time limits. No conversion runs, so the held lines
    // are released the way a run that ends early prints them.
    if (args.Has("i")) {
        held.Release(false);
        PrintTimeLimits(console, timeForm);
        // Limits of a source without time stamps are made up: say so.
        if (!timeForm.TimeStampsFound) {
            console.WriteError("Error : no time stamp found in " + ShownText(args.SourceFile()) + "\n");
            return finish(ExitStatus::Source);
        }
        return finish(ExitStatus::Success);
    }

    // The second validation lines the default names and the window up with the choice.
    host.SetSourceFileName(args.SourceFile());
    if (const ExitStatus status = host.ValidateInputFile(); status != ExitStatus::Success) return finish(status);

    // -1 means the limit was not given, so the time form keeps its own value. Each given limit is
    // set, and the time filter is checked.
    if (check.Start != -1) {
        timeForm.StartTime = check.Start;
        host.CheckTimeFilter();
    }
    if (check.End != -1) {
        timeForm.StopTime = check.End;
        host.CheckTimeFilter();
    }
    // A negative StopTime means there is no end limit. A start of 1000 with a stop of 500 is
    // refused.
    if (timeForm.StopTime >= 0 && timeForm.StopTime < timeForm.StartTime) {
        console.WriteError(
            "Error : Invalid filter value : End filter before the first time stamp of the file or the start "
            "filter \n\n");
        return finish(ExitStatus::CommandLine);
    }

    // An output that is this program's standard output has that stream to itself: the run's own
    // lines, those held included, go to the standard error, as a Unix tool's do.
    held.Release(host.OutputLeadsToStandardOutput());
    const ConversionResult result = host.ConvertBtnClick();
    // Only a finalised, successful run prints the summary and the completion text; the status is
    // returned either way.
    if (result.Finalised && result.Status == ExitStatus::Success) {
        if (args.SummaryMode()) PrintConversionSummary(console, result.Counters);
        console.Write(ConversionCompletedText);
    }
    return finish(result.Status);
}

CommandLineOutcome ParseCommandLine(const CommandLineArgs &args, CommandLineHost &host, Console &console,
                                    const FeatureAvailability &features) {
    // The check runs first so that help and refused arguments are answered before any host work;
    // only an unanswered check goes on.
    const CommandLineCheck check = CheckCommandLine(args, console, features);
    if (check.Answered) return *check.Answered;
    return ContinueCommandLine(args, check, host, console);
}

}  // namespace melvane
