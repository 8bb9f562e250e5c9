/*
 * Compresses a RINEX observation stream into Compact RINEX one record at a time. Record reads an
 * epoch into per-epoch arrays and collects damage in FirstDamage. Only once the whole record has
 * read cleanly does WriteEpoch difference it against the state of the last written epoch: the
 * logical line against Previous, the clock against ClockD, and each value and flag against the
 * Arcs and SavedFlags of the satellite's slot. Output is committed per record, so a failure rolls
 * back to RecordStart, and in salvage mode Body drops the epoch and Search resynchronizes.
 */
#include "crinex/Compressor.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <utility>

#include "crinex/Numbers.h"

namespace melvane::crinex {

namespace {

// A value arc continues only while the highest-order difference of value / UpperPart stays within
// this bound; past it WriteSatellite restarts the arc.
constexpr std::int64_t RestartLimit = 100000;  // of the differenced upper parts
constexpr std::int64_t UpperPart = 100000;

// A chopped RINEX 2 line that can start a record: blank in columns 1 and 28, the flag digit in
// column 29, and a blank, a digit or nothing in column 30.
bool Rinex2RecordStart(std::string_view line) {
    // Used both to validate an epoch line and, through LooksLikeEpoch, to tell an epoch line from
    // other lines.
    return line.size() >= 29 && line[0] == ' ' && line[27] == ' ' && IsDigit(line[28]) &&
           (line.size() == 29 || line[29] == ' ' || IsDigit(line[29]));
}

bool AllBlank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// Clamped to the line, so a short chopped line gives an empty or shorter view; e.g.
// Columns("G01G02", 3, 9) is "G02".
std::string_view Columns(std::string_view line, std::size_t from, std::size_t to) {
    if (from >= line.size()) return {};
    return line.substr(from, std::min(to, line.size()) - from);
}

const char *const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Truncates to width or pads with blanks, for the fixed 20- and 40-column header fields.
std::string Padded(std::string_view text, std::size_t width) {
    std::string line(text.substr(0, width));
    line.resize(width, ' ');
    return line;
}

}  // namespace

std::string ProgramDateLine(std::string_view program, std::time_t created) {
    std::tm parts{};
    // Kept when gmtime_r fails, so the line always has a date.
    char date[32] = "01-Jan-70 00:00";
    if (::gmtime_r(&created, &parts) != nullptr && parts.tm_mon >= 0 && parts.tm_mon < 12) {
        // Two-digit year: 2024 gives 24; a negative year's remainder is moved into 0-99.
        const int year = (parts.tm_year + 1900) % 100;
        std::snprintf(date, sizeof date, "%02d-%s-%02d %02d:%02d", parts.tm_mday, MonthNames[parts.tm_mon],
                      year < 0 ? year + 100 : year, parts.tm_hour, parts.tm_min);
    }
    return Padded(program, 40) + Padded(date, 20) + "CRINEX PROG / DATE";
}

Compressor::Compressor(std::istream &in, std::ostream &out, Messages &messages, CompressorOptions options)
    : Conversion(in, out, messages), Options(std::move(options)) {
    EpochText.reserve(LineReader::MaxLineLength);
    Logical.reserve(LineReader::MaxLineLength);
    Previous.reserve(LineReader::MaxLineLength);
    Initialize();
}

TextResult CompressText(std::string_view input, const CompressorOptions &options, const std::string &messagePrefix) {
    return ConvertText<Compressor>(input, options, messagePrefix);
}

std::string_view Compressor::Required() {
    std::string_view line;
    switch (NextInRecord(line)) {
    case LineReader::Result::TooLong: Damage(LineTooLongText); return {};
    // Fail throws, so a NUL line never reaches the default case.
    case LineReader::Result::Nul: Fail(Failure::Kind::Fatal, NulByteText);
    default: return line;
    }
}

void Compressor::Damage(std::string text) {
    // Only the first damage of a record is kept. Record resets it, and the epoch readers throw it
    // after all the record's lines are read.
    if (!FirstDamage) FirstDamage = Failure{Failure::Kind::Damaged, Reader.LineNumber(), std::move(text)};
}

void Compressor::ReadTypes(std::string_view line, std::uint64_t number) {
    // A problem with a type count is fatal even in salvage mode; otherwise the state arrays grow
    // to the new largest count.
    if (const char *problem = ObservationTypes::Problem(Types.Read(line)))
        throw Failure{Failure::Kind::Fatal, number, problem};
    SizeState();
}

void Compressor::Header() {
    std::string_view line;
    const LineReader::Result first = Reader.Next(line);
    if (first == LineReader::Result::End) Fail(Failure::Kind::Fatal, "the input is empty");
    if (first != LineReader::Result::Line || !HasLabel(line, "RINEX VERSION / TYPE") || line[20] != 'O')
        Fail(Failure::Kind::Fatal,
             "not a RINEX observation file: the first line must be RINEX VERSION / TYPE "
             "with O in column 21");
    // F9.2: the integer part ends in column 6.
    const int version = line.substr(0, 5) == "     " && IsDigit(line[5]) ? line[5] - '0' : 0;
    // E.g. "     3.04" gives 3 and "     2.11" gives 2. A blank or non-digit column 6, or a
    // two-digit integer part, gives 0 and is rejected.
    if (version < 2 || version > 4) {
        std::string_view shown = Chop(line.substr(0, 9));
        shown.remove_prefix(std::min(shown.find_first_not_of(' '), shown.size()));
        Fail(Failure::Kind::Fatal,
             "RINEX version \"" + std::string(shown) + "\" cannot be compressed: only versions 2, 3 and 4 can");
    }
    Version = version;
    Types = ObservationTypes(Version);

    // The output takes the same line ends as the input's first line.
    Out.SetCrLf(Reader.FirstLineCrLf());
    // CRINEX 1.0 goes with RINEX 2, and 3.0 with RINEX 3 and 4.
    Out.Line(Padded(Version == 2 ? "1.0" : "3.0", 20) + Padded("COMPACT RINEX FORMAT", 40) + "CRINEX VERS   / TYPE");
    Out.Line(ProgramDateLine(Options.Program, Options.Created));
    for (;;) {
        // Each header line, END OF HEADER included, is copied unchanged and scanned for type
        // counts.
        Out.Line(CopiedLine(line));
        ReadTypes(line, Reader.LineNumber());
        if (HasLabel(line, "END OF HEADER")) break;
        line = Required();
        // Damage in the header is fatal, since salvage applies only to records in Body.
        if (FirstDamage) Fail(Failure::Kind::Fatal, FirstDamage->Text);
    }
    // The header is committed as a whole; no later failure rolls back past here.
    RecordStart = Out.Size();
    Out.Commit();
}

void Compressor::SizeState() {
    const std::size_t stride = std::max<std::size_t>(Types.Largest(), 1);
    // Stride only grows; a smaller count keeps the larger room.
    if (stride <= Stride) return;
    Stride = stride;
    // Each array holds MaxSatellites rows of Stride entries, with two flag characters per value.
    // When Stride grows, old entries keep their index and so fall into other rows. ReadTypes is
    // called only from the header and from events, and Event calls Initialize after it.
    const std::size_t values = static_cast<std::size_t>(MaxSatellites) * Stride;
    Values.resize(values);
    Present.resize(values);
    Flags.resize(2 * values);
    Arcs.resize(values);
    SavedFlags.resize(2 * values);
}

bool Compressor::LooksLikeEpoch(std::string_view line) const {
    if (Version == 2) {
        const std::string_view chopped = Chop(line);
        // An epoch line also needs an event flag above 1 or a blank column 27.
        return Rinex2RecordStart(chopped) && (chopped[28] > '1' || chopped[26] == ' ');
    }
    return !line.empty() && line[0] == '>';
}

void Compressor::Body() {
    std::uint64_t emptyFrom = 0;  // first of the empty lines read where a record is due
    for (;;) {
        // Each record's output starts here, so a dropped epoch or a final failure rolls back to
        // this point.
        RecordStart = Out.Size();
        std::string_view line;
        const LineReader::Result result = Reader.Next(line);
        if (result == LineReader::Result::End) break;
        if (result == LineReader::Result::Unterminated) {
            // A final unterminated Ctrl-Z ends the file normally.
            if (line[0] == CtrlZ) break;
            if (line[0] == '\0') {
                Say.Warning(Reader.LineNumber(), "a last line of NUL bytes was ignored");
                break;
            }
            Fail(Failure::Kind::Fatal, "the last line has no line end: the file seems truncated");
        }
        if (result == LineReader::Result::Nul) Fail(Failure::Kind::Fatal, NulByteText);
        // A Ctrl-Z at the start of a terminated line also ends the input; nothing after it is
        // read.
        if (result == LineReader::Result::Line && !line.empty() && line[0] == CtrlZ) break;
        // Empty lines are only noted here. They become an error when another line follows, and a
        // warning when the file ends.
        if (result == LineReader::Result::Line && Chop(line).empty()) {
            if (emptyFrom == 0) emptyFrom = Reader.LineNumber();
            continue;
        }
        try {
            if (emptyFrom != 0) {
                // Empty lines are fine at the end of the file only; this line is read again.
                Reader.Unread();
                // std::exchange reports the first empty line and clears emptyFrom, so the unread
                // line is then taken as an epoch line.
                throw Failure{Failure::Kind::Malformed, std::exchange(emptyFrom, 0),
                              "empty line where an epoch line is due"};
            }
            if (result == LineReader::Result::TooLong)
                Fail(Failure::Kind::Malformed, std::string(LineTooLongText) + " where an epoch line is due");
            Record(line);
        } catch (const Failure &failure) {
            // Fatal failures, and any failure without salvage, end the run in Conversion::Run.
            if (failure.What == Failure::Kind::Fatal || !Options.Salvage) throw;
            Out.Rollback(RecordStart);
            Say.Warning(failure.Line, failure.Text + "; the epoch was dropped");
            // A Damaged failure has already read to the record's end, or unread the epoch line
            // that cut it short. After a Malformed one, Search skips to the next line that could
            // start a record.
            if (failure.What == Failure::Kind::Malformed) Search();
        }
    }
    if (emptyFrom != 0) Say.Warning(emptyFrom, "empty lines at the end of the file were ignored");
}

void Compressor::Search() {
    // Lines are being skipped, so the next written epoch restarts all differences instead of
    // continuing from the last written one.
    ForceInit = true;
    for (;;) {
        std::string_view line;
        const LineReader::Result result = Reader.Next(line);
        if (result == LineReader::Result::End) return;
        if (result == LineReader::Result::TooLong) continue;
        // Stops at an epoch-like line, a Ctrl-Z line, or any unterminated or NUL line, and unreads
        // it so Body judges it.
        if (result == LineReader::Result::Line && !(!line.empty() && line[0] == CtrlZ) && !LooksLikeEpoch(line))
            continue;
        Reader.Unread();
        return;
    }
}

void Compressor::Initialize() {
    // After this the next logical line is written against "&", and with ClockOrder -1 the next
    // clock is written whole after "3&".
    Previous.assign(1, '&');
    ClockOrder = -1;
    InView.Forget();
    SinceInit = 0;
    ForceInit = false;
}

void Compressor::Record(std::string_view line) {
    FirstDamage.reset();
    const std::string_view epoch = Chop(line);
    if (Version == 2)
        Rinex2Epoch(epoch);
    else
        Rinex3Epoch(epoch);
}

void Compressor::Event(std::string_view epoch, int count) {
    // The event flag is in column 29 (RINEX 2) or column 32 (RINEX 3 and 4), and it is already
    // known to be a digit above 1.
    const int flag = epoch[Version == 2 ? 28 : 31] - '0';
    if (Version == 2) {
        if (epoch[26] == '.') Fail(Failure::Kind::Fatal, "event line with a '.' in column 27");
        // The special lines of a cycle-slip record are satellite lines; they are copied as
        // lines, which only fits when each satellite takes one line and the list one line.
        if (flag == 6 && (Types.Rinex2Count() > 5 || count > 12))
            Fail(Failure::Kind::Fatal,
                 "cycle-slip record (event flag 6) with more than 5 observation types or "
                 "more than 12 satellites: it cannot be compressed");
        // A RINEX 2 event line is written with '&' in place of column 1.
        Out.Put('&');
        Out.Line(CopiedLine(epoch.substr(1)));
    } else {
        if (epoch.size() > 29 && epoch[29] == '.') Fail(Failure::Kind::Fatal, "event line with a '.' in column 30");
        Out.Line(CopiedLine(epoch));
    }
    // The event's special lines are copied unchanged and may carry new type counts.
    for (int i = 0; i < count; ++i) {
        const std::string_view line = Required();
        if (FirstDamage) Fail(Failure::Kind::Fatal, FirstDamage->Text);
        Out.Line(CopiedLine(line));
        ReadTypes(line, Reader.LineNumber());
    }
    // After an event every difference restarts, and the output up to here is committed.
    Initialize();
    Out.Commit();
}

void Compressor::ReadClock(std::string_view field, int decimals) {
    HasClock = true;
    // The field is read with 9 decimals (RINEX 2) or 12 (RINEX 3 and 4) into the integer Clock.
    if (!ParseFixed(field, 2, decimals, Clock))
        Fail(Failure::Kind::Fatal, "unreadable receiver clock offset \"" + std::string(field) + "\"");
}

void Compressor::ReadRinex2Satellites(std::string_view line, std::size_t from, int count) {
    for (int i = 0; i < count; ++i) {
        // Identifier i takes 3 columns from from + 3i. Its key is used for duplicate checks and
        // slot matching, and its text is added to the logical line.
        const std::string_view id =
            Columns(line, from + 3 * static_cast<std::size_t>(i), from + 3 * static_cast<std::size_t>(i) + 3);
        if (!IsSatelliteId(id)) Fail(Failure::Kind::Malformed, "satellite list shorter than its count, or damaged");
        Keys[static_cast<std::size_t>(Count++)] = SatelliteKey(id.data());
        Logical.append(id);
    }
}

void Compressor::Rinex2Epoch(std::string_view epoch) {
    int count = 0;
    // The satellite count is in columns 30-32.
    if (!Rinex2RecordStart(epoch) || !ParseCount(epoch, 29, 32, count))
        Fail(Failure::Kind::Malformed, "malformed epoch line");
    if (epoch[28] > '1') {
        // A flag digit above 1 is an event; an event line that ends at column 29 has no special
        // lines.
        Event(epoch, epoch.size() > 29 ? count : 0);
        return;
    }
    // '&' is refused because this output uses it as a marker.
    if (epoch[26] != ' ' || epoch.find('&') != std::string_view::npos || HasControl(epoch))
        Fail(Failure::Kind::Malformed, "malformed epoch line");
    if (count > MaxSatellites) Fail(Failure::Kind::Fatal, "more than 100 satellites in one epoch");
    EpochText.assign(epoch);
    const std::string_view text = EpochText;

    Count = 0;
    // The logical line is columns 1-32, padded to 32, and then every identifier in the list,
    // continuation lines included.
    Logical.assign(text.substr(0, 32));
    Logical.resize(32, ' ');
    // Up to 12 identifiers fit in columns 33-68. E.g. 30 satellites take 12 here, then 12 and 6 on
    // two continuation lines.
    const int onFirst = std::min(count, 12);
    ReadRinex2Satellites(text, 32, onFirst);
    if (!AllBlank(Columns(text, 32 + 3 * static_cast<std::size_t>(onFirst), 68)))
        Fail(Failure::Kind::Malformed, "satellite list longer than its count");
    HasClock = false;
    // Anything past column 68 is the receiver clock offset.
    if (text.size() > 68) ReadClock(text.substr(68), 9);

    for (int done = onFirst; done < count;) {
        const std::string_view line = Chop(Required());
        if (LooksLikeEpoch(line)) {
            Reader.Unread();
            Fail(Failure::Kind::Damaged, "epoch line where a satellite continuation line is due");
        }
        const int here = std::min(count - done, 12);
        // Old files wrote continuation lines without the indent.
        const std::size_t from = line.size() > 2 && line[2] != ' ' ? 0 : 32;
        // Continuation identifiers must start at column 1 or 33, with only blanks before them and
        // nothing after the last.
        if (!AllBlank(Columns(line, 0, from)) || line.size() > from + 3 * static_cast<std::size_t>(here) ||
            HasControl(line))
            Fail(Failure::Kind::Malformed, "malformed satellite continuation line");
        ReadRinex2Satellites(line, from, here);
        done += here;
    }

    const int types = Types.Rinex2Count();
    // Each satellite's values take ceil(types / 5) lines of up to five 16-column fields. E.g. 7
    // types read 5 and then 2, with first at 0 and then 5.
    for (int s = 0; s < count; ++s) {
        TypeCounts[static_cast<std::size_t>(s)] = types;
        for (int first = 0; first < types; first += 5) {
            const std::string_view data = Chop(Required());
            if (LooksLikeEpoch(data)) {
                Reader.Unread();
                Fail(Failure::Kind::Damaged, "epoch line where an observation line is due");
            }
            ReadObservations(data, 0, std::min(types - first, 5), s, first);
        }
    }
    // Damage is thrown only now, after every line of the record is read, so salvage resumes at the
    // next epoch.
    if (FirstDamage) throw *FirstDamage;
    CheckDuplicates();
    WriteEpoch();
}

void Compressor::Rinex3Epoch(std::string_view epoch) {
    int count = 0;
    // Column 32 holds the flag digit and columns 33-35 the satellite count.
    if (epoch.empty() || epoch[0] != '>' || epoch.size() < 32 || !IsDigit(epoch[31]) ||
        !ParseCount(epoch, 32, 35, count))
        Fail(Failure::Kind::Malformed, "malformed epoch line");
    if (epoch[31] > '1') {
        Event(epoch, count);
        return;
    }
    // Columns 30-31 must be blank on an epoch with observations.
    if (epoch[29] != ' ' || epoch[30] != ' ' || epoch.find('&') != std::string_view::npos || HasControl(epoch))
        Fail(Failure::Kind::Malformed, "malformed epoch line");
    if (count > MaxSatellites) Fail(Failure::Kind::Fatal, "more than 100 satellites in one epoch");
    // The logical line is columns 1-41, padded to 41, and then each accepted satellite's
    // identifier.
    Logical.assign(epoch.substr(0, 41));
    Logical.resize(41, ' ');
    HasClock = false;
    // A clock offset, if any, follows column 41.
    if (epoch.size() > 41) {
        EpochText.assign(epoch.substr(41));
        ReadClock(EpochText, 12);
    }

    Count = 0;
    for (int s = 0; s < count; ++s) {
        const std::string_view data = Chop(Required());
        if (!data.empty() && data[0] == '>') {
            Reader.Unread();
            Fail(Failure::Kind::Damaged,
                 "epoch line where an observation line is due: the epoch has fewer "
                 "satellites than its count");
        }
        const std::string_view id = Columns(data, 0, 3);
        // The system letter picks the type count; -1 marks a bad identifier or a system with no
        // type line.
        const int types = IsSatelliteId(id) ? Types.Of(id[0]) : -1;
        if (types < 0) {
            Damage(IsSatelliteId(id)
                       ? "satellite " + std::string(id) + " of a system without a SYS / # / OBS TYPES line"
                       : std::string("bad satellite identifier"));
            // The line is still consumed. Keys and Count fall out of step here, but the recorded
            // damage is thrown before either is used.
            continue;
        }
        Keys[static_cast<std::size_t>(s)] = SatelliteKey(id.data());
        TypeCounts[static_cast<std::size_t>(s)] = types;
        Logical.append(id);
        ++Count;
        // Observations start at column 4, right after the identifier.
        ReadObservations(data, 3, types, s, 0);
    }
    if (FirstDamage) throw *FirstDamage;
    CheckDuplicates();
    WriteEpoch();
}

void Compressor::ReadObservations(std::string_view data, std::size_t from, int fields, int satellite, int first) {
    // A damaged line still counts as read, so the epoch's other lines stay in step.
    if (data.size() > from + 16 * static_cast<std::size_t>(fields)) {
        Damage("more observations on a line than the header announces");
        return;
    }
    // Type first + j of a satellite sits at satellite * Stride + first + j; Flags holds two
    // characters at twice that index.
    const std::size_t base = static_cast<std::size_t>(satellite) * Stride + static_cast<std::size_t>(first);
    for (int j = 0; j < fields; ++j) {
        char field[16];
        const std::size_t column = from + 16 * static_cast<std::size_t>(j);
        const std::string_view text = Columns(data, column, column + 16);
        // Each field is copied into a 16-character buffer padded with blanks, so a line cut short
        // reads as blank values and flags.
        std::fill(std::copy(text.begin(), text.end(), field), field + 16, ' ');
        const std::size_t at = base + static_cast<std::size_t>(j);
        Flags[2 * at] = field[14];
        Flags[2 * at + 1] = field[15];
        const std::string_view value(field, 14);
        // The first 14 characters are the value, and 14 blanks mean the value is absent;
        // characters 15 and 16 are the flags.
        Present[at] = AllBlank(value) ? 0 : 1;
        if (field[14] == '&' || field[15] == '&' || IsControl(field[14]) || IsControl(field[15])) {
            Damage("malformed observation flags");
        } else if (Present[at] == 0) {
            // RINEX 2 refuses flags on a blank value; RINEX 3 and 4 keep them.
            if (Version == 2 && (field[14] != ' ' || field[15] != ' '))
                Fail(Failure::Kind::Fatal, "blank observation with a loss-of-lock or signal-strength flag");
        } else if (!ParseFixed(value, 10, 3, Values[at])) {
            Damage("malformed observation \"" + std::string(value) + "\"");
        }
    }
}

void Compressor::CheckDuplicates() const {
    // Pairwise comparison of this epoch's keys, at most 100 of them.
    for (int i = 1; i < Count; ++i)
        for (int j = 0; j < i; ++j)
            if (Keys[static_cast<std::size_t>(i)] == Keys[static_cast<std::size_t>(j)])
                Fail(Failure::Kind::Damaged, "satellite listed twice in one epoch");
}

void Compressor::WriteEpoch() {
    // E.g. with InitInterval 3, SinceInit runs 1, 2, 3 and the fourth epoch restarts, so every
    // third epoch is written afresh.
    if (ForceInit || (Options.InitInterval > 0 && SinceInit >= Options.InitInterval)) Initialize();
    ++SinceInit;

    std::size_t start = Out.Size();
    // The logical line is written as its difference from Previous and then chopped; the swap makes
    // this line the new Previous.
    Out.PutDiff(Previous, Logical);
    Out.EndLineChopped(start);
    std::swap(Previous, Logical);

    // Without a clock the clock line is empty, and the clock's differencing ends.
    if (!HasClock) {
        ClockOrder = -1;
        Out.EndLine();
    } else if (ClockOrder < 0) {
        ClockOrder = 0;
        ClockD[0] = Clock;
        Out.Put("3&");
        Out.PutInteger(Clock);
        Out.EndLine();
    } else {
        // The order grows by one per epoch, up to 3. E.g. clocks 100, 103, 109 write 3&100, then 3
        // (103 - 100), then 3 ((109 - 103) - 3).
        const int order = std::min(ClockOrder + 1, 3);
        std::int64_t next[4];
        next[0] = Clock;
        for (int j = 0; j < order; ++j) next[j + 1] = next[j] - ClockD[j];
        std::copy_n(next, order + 1, ClockD);
        ClockOrder = order;
        Out.PutInteger(next[order]);
        Out.EndLine();
    }

    // Match fills a slot and an IsNew mark for each satellite; the slot indexes the Arcs and
    // SavedFlags kept across epochs.
    InView.Match(Keys.data(), Count, Slots.data(), IsNew.data());
    for (int s = 0; s < Count; ++s) WriteSatellite(s, IsNew[static_cast<std::size_t>(s)]);
    Out.Commit();
}

void Compressor::WriteSatellite(int satellite, bool isNew) {
    const auto s = static_cast<std::size_t>(satellite);
    const int types = TypeCounts[s];
    // Saved state is found by slot, while this epoch's data is found by the satellite's position
    // in the epoch.
    Arc *arcs = &Arcs[static_cast<std::size_t>(Slots[s]) * Stride];
    char *saved = &SavedFlags[static_cast<std::size_t>(Slots[s]) * Stride * 2];
    const std::int64_t *values = &Values[s * Stride];
    const char *present = &Present[s * Stride];
    const char *flags = &Flags[s * Stride * 2];

    const std::size_t start = Out.Size();
    for (int j = 0; j < types; ++j) {
        // Values are separated by one blank; a blank value writes an empty field and ends its arc.
        if (j > 0) Out.Put(' ');
        Arc &arc = arcs[j];
        if (present[j] == 0) {
            arc.Order = -1;
            continue;
        }
        const std::int64_t value = values[j];
        // A continuing arc writes its highest-order difference, with the order growing up to 3 as
        // values arrive.
        if (!isNew && arc.Order >= 0) {
            const int order = std::min(arc.Order + 1, 3);
            std::int64_t d[4];
            std::int64_t u[4];
            d[0] = value;
            u[0] = value / UpperPart;
            for (int k = 0; k < order; ++k) {
                d[k + 1] = d[k] - arc.D[k];
                u[k + 1] = u[k] - arc.U[k];
            }
            // E.g. an arc at 1000 and a value of 1500 give d = {1500, 500} and u = {0, 0}, so 500
            // is written. A jump from 0 to 20000000000 gives u[1] = 200000, which is past the
            // limit, so the arc restarts.
            if (std::llabs(u[order]) <= RestartLimit) {
                std::copy_n(d, order + 1, arc.D);
                std::copy_n(u, order + 1, arc.U);
                arc.Order = order;
                Out.PutInteger(d[order]);
                continue;
            }
        }
        // A new arc: the value itself.
        arc.Order = 0;
        arc.D[0] = value;
        arc.U[0] = value / UpperPart;
        Out.Put("3&");
        Out.PutInteger(value);
    }
    // One blank, then two flag characters per type.
    Out.Put(' ');
    const std::size_t flagCount = 2 * static_cast<std::size_t>(types);
    if (isNew) {
        // RINEX 2 lets the line's chop take trailing blanks; RINEX 3 marks every blank.
        for (std::size_t k = 0; k < flagCount; ++k) Out.Put(Version == 2 || flags[k] != ' ' ? flags[k] : '&');
    } else {
        for (std::size_t k = 0; k < flagCount; ++k) {
            // A blank RINEX 2 value has blank flags: its old flags do not count.
            const char old = Version == 2 && present[k / 2] == 0 ? ' ' : saved[k];
            const char now = flags[k];
            // An unchanged flag is written as a blank, a flag cleared to blank as '&', and any
            // other change as the new flag.
            Out.Put(now == old ? ' ' : now == ' ' ? '&' : now);
        }
    }
    // Trailing blanks are chopped, so unchanged trailing flags and empty trailing fields take no
    // room.
    Out.EndLineChopped(start);
    // The flags are saved under the slot for the next epoch, including those of blank values.
    std::memcpy(saved, flags, flagCount);
}

}  // namespace melvane::crinex
