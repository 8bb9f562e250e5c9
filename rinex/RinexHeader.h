// Header lines shared by every RINEX writer: one 80-column line type that cannot put text
// past column 60 or a label outside columns 61-80, and the header pieces all writers share.
#pragma once

#include <array>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace melvane {

constexpr std::size_t HeaderValueWidth = 60;
constexpr std::size_t HeaderLabelWidth = 20;
constexpr std::size_t HeaderLineWidth = HeaderValueWidth + HeaderLabelWidth;

// A text as a header holds it: printable ASCII (0x20-0x7E) only, as readers count columns in
// bytes. A control character becomes a blank, so no text from a log or a dialog can end a line
// early; any other character outside ASCII becomes one '?', a UTF-8 sequence as a whole and a
// byte that begins no well-formed sequence on its own. Every text of a header line passes here
// (AppendColumns, HeaderLine, CommentLines), so no writer can put another byte in a file.
std::string HeaderText(std::string_view text);

// value cut or blank-padded to 60 columns, label cut or blank-padded to 20, then CR LF; both
// through HeaderText.
std::string HeaderLine(std::string_view value, std::string_view label);

// "%-W.Ws": text through HeaderText, appended left-aligned in `width` columns, cut or
// blank-padded; a character of the text is one column, whatever its bytes.
void AppendColumns(std::string &line, std::string_view text, std::size_t width);

// AppendColumns of each text in its width, one after the other.
std::string PaddedColumns(std::initializer_list<std::pair<std::string_view, std::size_t>> fields);

// Program field of PGM / RUN BY / DATE: "Melvane v1.8.0".
std::string ProgramField();

// RINEX VERSION / TYPE: the version right-aligned in columns 1-9, blanks, the file type in
// columns 21-40 and the system text in columns 41-60.
std::string VersionTypeLine(std::string_view version, std::string_view fileType, std::string_view system);

// PGM / RUN BY / DATE of the RINEX 3 writers: program, agency, "%Y%m%d %H%M%S" of the time as
// UTC, "UTC".
std::string Rinex3ProgramLine(std::string_view agency, std::time_t now);

// PGM / RUN BY / DATE of the RINEX 2.10 writers: program, agency and the date text, each in
// 20 columns.
std::string Rinex2ProgramLine(std::string_view agency, std::string_view date);

// LEAP SECONDS of the RINEX 3 files: current and future leap seconds, the week and the day of
// the future one, six columns each.
std::string Rinex3LeapSecondsLine(long long current, long long future, long long week, long long day);

// IONOSPHERIC CORR: the correction type ("GPSA", "QZSB"...) in columns 1-4 and four values of
// twelve columns from column 6.
std::string IonosphericCorrLine(std::string_view type, const std::array<double, 4> &values);

// TIME SYSTEM CORR: the correction type in columns 1-4, a0 in 6-22, a1 in 23-38, the
// reference time in 39-45 and the reference week in 46-50.
std::string TimeSystemCorrLine(std::string_view type, double a0, double a1, long long time, long long week);

// COMMENT lines of a memo: each memo line through HeaderText, cut into pieces of 60
// characters; an empty memo line gives one blank COMMENT line, an empty memo none.
std::string CommentLines(const std::vector<std::string> &memo);

// The last line of every header.
std::string EndOfHeaderLine();

// The value columns of a line: the first 60 characters of a header line, blanks trimmed on
// the right. For tests and the structural checks.
std::string_view HeaderValue(std::string_view line);

}  // namespace melvane
