/*
 * Builds the navigation text that every writer shares: records of 19-column fields after a head,
 * epoch strings broken down as UTC, and the opening header lines drawn from the bound environment.
 * When no environment is bound, NavOutput falls back to a default-constructed one, so the header
 * builders still give text.
 */
#include "rinex/NavRecord.h"

#include <cstdio>
#include <ctime>

#include "platform/Clock.h"
#include "rinex/RinexHeader.h"
#include "rinex/RinexNumber.h"

namespace melvane {

// The epoch functions cast int64 calendar seconds to time_t, and a narrower time_t would truncate
// them.
static_assert(sizeof(std::time_t) >= 8, "calendar seconds are 64-bit");

const RinexEnvironment NavOutput::DefaultEnvironment{};

namespace {

void PutField(std::string &line, const NavValue &value) {
    // A missing value still takes its 19 columns, so every later field stays in its column.
    if (value.has_value())
        line += FormatRinexDouble(*value, static_cast<int>(NavFieldWidth), 12);
    else
        line.append(NavFieldWidth, ' ');
}

}  // namespace

std::string NavRecordLines(std::string_view head, std::size_t indent, std::initializer_list<NavValue> values) {
    const std::size_t headWidth = indent + NavFieldWidth;
    const std::size_t lineWidth = indent + 4 * NavFieldWidth;
    std::string text;
    std::string line(head.substr(0, headWidth));
    line.append(headWidth - line.size(), ' ');
    // Worked case for RINEX 2 (indent 3): the head fills 22 columns and three values add 57,
    // giving 79; the fourth value finds inLine at 4, flushes, and starts a 3-blank line that holds
    // four values, 79 columns again. With indent 4 both widths are 80.
    std::size_t inLine = 1;  // the head takes the place of the first field
    for (const NavValue &value : values) {
        if (inLine == 4) {
            text += line;
            text += "\r\n";
            line.assign(indent, ' ');
            inLine = 0;
        }
        PutField(line, value);
        ++inLine;
    }
    // This pads a short last line, or a head with no values, to the full width.
    line.append(lineWidth - line.size(), ' ');
    text += line;
    text += "\r\n";
    return text;
}

std::string Rinex2NavEpoch(std::int64_t calendarSeconds) {
    return FormatUtc(static_cast<std::time_t>(calendarSeconds), " %y %m %d %H %M %S.0");
}

std::string Rinex3NavEpoch(std::int64_t calendarSeconds) {
    return FormatUtc(static_cast<std::time_t>(calendarSeconds), " %Y %m %d %H %M %S");
}

std::string Rinex3NavHead(char system, int number, std::int64_t calendarSeconds) {
    char id[16];
    // %.2d pads the number to two digits, so G and 5 give "G05".
    std::snprintf(id, sizeof id, "%c%.2d", system, number);
    return id + Rinex3NavEpoch(calendarSeconds);
}

std::string NavOutput::Rinex3HeaderStart(std::string_view system, std::string_view version) const {
    const RinexEnvironment &env = Env();
    if (version.empty()) version = env.RinexVersion == RinexVersion301 ? "3.01" : "3.02";
    return VersionTypeLine(version, "N", system) + Rinex3ProgramLine(env.GetCompanyName(), env.GetNow()) +
           CommentLines(env.GetNavItems().Comments);
}

std::string NavOutput::Rinex2HeaderStart(std::string_view fileType) const {
    const RinexEnvironment &env = Env();
    const RinexNavHeaderItems nav = env.GetNavItems();
    // An empty company in the navigation dialog falls back to the header store's agency.
    const std::string agency = nav.CompanyName.empty() ? env.GetCompanyName() : nav.CompanyName;
    return VersionTypeLine("2.10", fileType, "") +
           Rinex2ProgramLine(agency, FormatUtc(env.GetNow(), "%d-%b-%y %H:%M")) + CommentLines(nav.Comments);
}

}  // namespace melvane
