/*
 * Turns Compact RINEX text back into a RINEX observation file one record at a time. Header checks
 * the CRINEX and RINEX version lines, then copies the header while reading the observation type
 * counts. Body reads each record; Record rebuilds the logical epoch line from its difference, and
 * Epoch writes that epoch, its clock and, through Satellite, each satellite's observations. Values
 * come back by summing differences kept in Arc entries per satellite slot and type, sized by
 * SizeState and assigned by InView. Each record is built in the output from RecordStart, so a
 * failure caught in Body can roll it back before Commit.
 */
#include "crinex/Expander.h"

#include <algorithm>
#include <cstring>

#include "crinex/Numbers.h"

namespace melvane::crinex {

Expander::Expander(std::istream &in, std::ostream &out, Messages &messages, ExpanderOptions options)
    : Conversion(in, out, messages), Options(options) {
    // The logical epoch line is rebuilt in place for every record; reserving the reader's line
    // limit up front avoids regrowing it.
    Logical.reserve(LineReader::MaxLineLength);
    // No clock arc exists until a clock line starts one, so a clock difference arriving first
    // fails in Continue.
    ClockArc.Order = -1;
}

TextResult ExpandText(std::string_view input, const ExpanderOptions &options, const std::string &messagePrefix) {
    return ConvertText<Expander>(input, options, messagePrefix);
}

std::string_view Expander::Required() {
    std::string_view line;
    // End and Unterminated already stop the run inside NextInRecord; Fail does not return, so no
    // case falls through to the next.
    switch (NextInRecord(line)) {
    case LineReader::Result::TooLong: Fail(Failure::Kind::Damaged, LineTooLongText);
    case LineReader::Result::Nul: Fail(Failure::Kind::Damaged, NulByteText);
    default: return line;
    }
}

// A clock or observation line; an epoch line in its place is left for the next record.
std::string_view Expander::RecordLine(const char *what) {
    const std::string_view line = Required();
    if (!line.empty() && line[0] == Start) {
        // Replayed so that Body reads this epoch line again as the start of the next record, where
        // a salvaging run resumes.
        Reader.Unread();
        Fail(Failure::Kind::Damaged, std::string("epoch line where ") + what + " is due");
    }
    return line;
}

void Expander::Header() {
    std::string_view line;
    // Read with Next rather than Required so that an empty input gets its own Fatal message
    // instead of a generic end-of-input stop.
    const LineReader::Result first = Reader.Next(line);
    if (first == LineReader::Result::End) Fail(Failure::Kind::Fatal, "the input is empty");
    // Only Compact RINEX 3.0 may treat '&' lines in the body as comments, so the version is kept
    // for that decision.
    const bool crinex3 = line.substr(0, 3) == "3.0";
    if (first != LineReader::Result::Line || (!crinex3 && line.substr(0, 3) != "1.0") || line.size() < 79 ||
        line.substr(60, 19) != "CRINEX VERS   / TYP")
        Fail(Failure::Kind::Fatal,
             "not a Compact RINEX file: the first line must be CRINEX VERS / TYPE of "
             "version 1.0 or 3.0");
    // The output uses the same line end as the input's first line.
    Out.SetCrLf(Reader.FirstLineCrLf());
    try {
        Required();  // program and date: nothing to check
        line = Required();
        // Column 6 holds the RINEX major version; only '2', '3' and '4' pass.
        if (!HasLabel(line, "RINEX VERSION / TYPE") || line[5] < '2' || line[5] > '4')
            Fail(Failure::Kind::Fatal, "the third line must be RINEX VERSION / TYPE of version 2, 3 or 4");
        // RINEX 4 is laid out like RINEX 3 here: '4' gives Version 3, with '>' epoch lines and
        // flags in column 32.
        Version = line[5] == '2' ? 2 : 3;
        Start = Version == 2 ? '&' : '>';
        Comments = crinex3 && Version == 3;
        Types = ObservationTypes(Version);
        for (;;) {
            // Every header line, including the RINEX VERSION / TYPE line already read, is copied
            // unchanged before its type count is read.
            Out.Line(CopiedLine(line));
            ReadTypes(line);
            if (HasLabel(line, "END OF HEADER")) break;
            line = Required();
        }
    } catch (const Failure &failure) {
        // Any failure inside the header becomes Fatal, so even a salvaging run cannot skip part of
        // the header.
        throw Failure{Failure::Kind::Fatal, failure.Line, failure.Text, failure.Unreadable};
    }
    // The header is final here: later rollbacks never reach back into it.
    RecordStart = Out.Size();
    Out.Commit();
}

void Expander::ReadTypes(std::string_view line) {
    // A non-null problem text fails the line as Damaged; inside Header that is turned into Fatal.
    if (const char *problem = ObservationTypes::Problem(Types.Read(line))) Fail(Failure::Kind::Damaged, problem);
    SizeState();
}

void Expander::SizeState() {
    // A stride of at least 1 keeps the slot arrays non-empty even when no types were read.
    // Example: Largest 12 gives each slot 12 arcs and 24 flag characters.
    const std::size_t stride = std::max<std::size_t>(Types.Largest(), 1);
    // Room only grows; a smaller count keeps the larger stride.
    if (stride <= Stride) return;
    Stride = stride;
    Arcs.resize(static_cast<std::size_t>(MaxSatellites) * Stride);
    SavedFlags.resize(2 * static_cast<std::size_t>(MaxSatellites) * Stride);
}

void Expander::Body() {
    for (;;) {
        // Marked before each record so that a failure rolls back exactly this record and nothing
        // committed before it.
        RecordStart = Out.Size();
        std::string_view line;
        const LineReader::Result result = Reader.Next(line);
        if (result == LineReader::Result::End) break;
        if (result == LineReader::Result::Unterminated) {
            // A line starting with CtrlZ ends the body, whether or not it has a line end; any
            // other unterminated last line is Fatal.
            if (line[0] == CtrlZ) break;
            Fail(Failure::Kind::Fatal, "the last line has no line end: the file seems truncated");
        }
        const bool whole = result == LineReader::Result::Line;
        if (whole && !line.empty() && line[0] == CtrlZ) break;
        if (Skipping) {
            // While skipping, every line is dropped until a whole one starts with Start, which is
            // either an epoch written in full or an event.
            if (!whole || line.empty() || line[0] != Start) continue;
            Skipping = false;
        }
        // Comment lines in Compact RINEX 3 produce no output.
        if (whole && Comments && !line.empty() && line[0] == '&') continue;
        try {
            // Over-long and NUL lines fail inside the try, so they count as Damaged records that a
            // salvaging run can skip.
            if (result == LineReader::Result::TooLong) Fail(Failure::Kind::Damaged, LineTooLongText);
            if (result == LineReader::Result::Nul) Fail(Failure::Kind::Damaged, NulByteText);
            // The gap note goes out just before the first record read after the gap, after the
            // rolled-back text and before that record's own lines.
            if (NotePending) WriteSkipNote();
            Record(line);
            NotePending = false;
        } catch (const Failure &failure) {
            // Fatal always stops the run; Damaged stops it unless salvaging; Malformed is always
            // caught and leads to skipping.
            if (failure.What == Failure::Kind::Fatal || (failure.What == Failure::Kind::Damaged && !Options.Salvage))
                throw;
            // Only this record's text is dropped; records committed earlier stay in the output.
            Out.Rollback(RecordStart);
            Say.Warning(failure.Line, failure.Text + "; skipped to the next epoch written in full");
            Skipping = true;
            NotePending = true;
        }
    }
    if (NotePending) WriteSkipNote();
}

void Expander::WriteSkipNote() {
    // An event record with flag 4 and one special line: the flag lands in column 29 for RINEX 2
    // (28 blanks) and column 32 for RINEX 3 ('>' plus 30 blanks), with the count 1 three columns
    // to its right.
    if (Version == 2) {
        Out.PutBlanks(28);
    } else {
        Out.Put('>');
        Out.PutBlanks(30);
    }
    Out.Line("4  1");
    std::string comment = "*** epochs skipped: damaged compact data";
    // The comment text is padded to 60 columns so that its label starts in column 61.
    comment.resize(60, ' ');
    Out.Line(comment + "COMMENT");
}

void Expander::Record(std::string_view line) {
    // Column of the epoch flag: 29 in RINEX 2, 32 in RINEX 3, counted from 1.
    const std::size_t flagColumn = Version == 2 ? 28 : 31;
    if (!line.empty() && line[0] == Start) {
        if (line.size() <= flagColumn || !IsDigit(line[flagColumn]))
            Fail(Failure::Kind::Malformed, "malformed epoch line");
        // A flag above '1' marks an event, which has no satellite data and no difference to apply.
        if (line[flagColumn] > '1') {
            Event(line);
            return;
        }
        // Written in full: everything starts afresh.
        Logical.clear();
        InView.Forget();
        ClockArc.Order = -1;
        NeedInit = false;
    } else if (NeedInit) {
        Fail(Failure::Kind::Damaged,
             "differenced epoch line where one written in full is due (at the start or "
             "after an event)");
    }
    // The line is applied as a difference to the previous logical line; after the reset above,
    // that previous line is empty.
    ApplyDiff(Logical, line);
    // Trailing blanks are cut so that the length checks in Epoch see only the satellite list.
    Logical.resize(Chop(Logical).size());
    Epoch();
}

void Expander::Event(std::string_view line) {
    const std::string_view text = Chop(line);
    int count = 0;
    // A RINEX 2 event line may stop before its count field, which then means no special lines.
    if (!(Version == 2 ? text.size() <= 29 || ParseCount(text, 29, 32, count) : ParseCount(text, 32, 35, count)))
        Fail(Failure::Kind::Malformed, "malformed event line");
    // The first character is the compact epoch marker: RINEX 2 puts a blank there, RINEX 3 keeps
    // the '>'.
    Out.Put(Version == 2 ? ' ' : text[0]);
    Out.Line(CopiedLine(text.substr(1)));
    for (int i = 0; i < count; ++i) {
        const std::string_view special = Required();
        Out.Line(CopiedLine(special));
        // Special lines may carry new type counts, so they are read as header lines are.
        ReadTypes(special);
    }
    InView.Forget();
    // After an event every satellite is forgotten, and the next epoch must be written in full.
    NeedInit = true;
    Out.Commit();
}

void Expander::Epoch() {
    const std::string_view q = Logical;
    const bool plausible = Version == 2
                               ? q.size() >= 29 && q[0] == ' ' && q[26] == ' ' && q[27] == ' ' && IsDigit(q[28])
                               : q.size() >= 32 && q[0] == '>' && q[29] == ' ' && q[30] == ' ' && IsDigit(q[31]);
    int count = 0;
    if (!plausible || HasControl(q) || !(Version == 2 ? ParseCount(q, 29, 32, count) : ParseCount(q, 32, 35, count)))
        Fail(Failure::Kind::Malformed, "malformed epoch line");
    if (count > MaxSatellites) Fail(Failure::Kind::Damaged, "more than 100 satellites in one epoch");
    const std::size_t list = Version == 2 ? 32 : 41;
    // The list must match the count exactly. Example: RINEX 3 with 5 satellites needs 41 + 3 × 5 =
    // 56 characters; with no satellites the line may not pass column 41.
    if (count > 0 ? q.size() != list + 3 * static_cast<std::size_t>(count) : q.size() > list)
        Fail(Failure::Kind::Malformed, "the satellite list does not match its count");
    Count = count;
    for (int i = 0; i < count; ++i) {
        const std::string_view id = q.substr(list + 3 * static_cast<std::size_t>(i), 3);
        if (!IsSatelliteId(id)) Fail(Failure::Kind::Malformed, "bad satellite identifier in the epoch line");
        Keys[static_cast<std::size_t>(i)] = SatelliteKey(id.data());
        // Duplicates are found by comparing each key with all earlier ones in the list.
        for (int j = 0; j < i; ++j)
            if (Keys[static_cast<std::size_t>(j)] == Keys[static_cast<std::size_t>(i)])
                Fail(Failure::Kind::Malformed, "satellite listed twice in one epoch");
    }

    const std::string_view clock = RecordLine("the receiver clock line");
    // An empty clock line means no clock for this epoch and ends the clock arc.
    const bool hasClock = !clock.empty();
    if (hasClock)
        Continue(ClockArc, clock, false, "receiver clock offset");
    else
        ClockArc.Order = -1;

    if (Version == 2) {
        const std::string_view head = q.substr(0, 68);
        Out.Put(head);
        if (hasClock) {
            // The clock goes in the 12 columns after column 68, with 9 decimals, even when the
            // head is shorter.
            Out.PutBlanks(68 - head.size());
            PutFixed(ClockArc.E[0], 9, 12, "receiver clock offset");
        }
        Out.EndLine();
        // Satellites beyond the first 12 continue on lines of 36 characters (12 identifiers)
        // indented by 32 blanks. Example: 15 satellites give a 77-character line: 12 in the head,
        // 3 on one continuation line.
        for (std::size_t at = 68; at < q.size(); at += 36) {
            Out.PutBlanks(32);
            Out.Line(q.substr(at, 36));
        }
    } else if (hasClock) {
        // Padded, so that an epoch without satellites keeps its clock in columns 42-56.
        const std::string_view head = q.substr(0, 41);
        Out.Put(head);
        Out.PutBlanks(41 - head.size());
        // RINEX 3 writes the clock in 15 columns with 12 decimals.
        PutFixed(ClockArc.E[0], 12, 15, "receiver clock offset");
        Out.EndLine();
    } else {
        Out.Line(Chop(q.substr(0, 41)));
    }

    // Slots gives each listed satellite its place in Arcs and SavedFlags; IsNew marks satellites
    // whose arcs and flags start afresh.
    InView.Match(Keys.data(), Count, Slots.data(), IsNew.data());
    for (int s = 0; s < Count; ++s) {
        // The logical line moves on only with the next record, so the view stays valid.
        const std::string_view data = RecordLine("an observation line");
        Satellite(data, s, IsNew[static_cast<std::size_t>(s)]);
    }
    Out.Commit();
}

void Expander::Continue(Arc &arc, std::string_view text, bool isNew, const char *what) {
    std::int64_t x = 0;
    // "N&value" starts an arc of highest order N with the value itself; anything else is the next
    // difference.
    if (text.size() >= 2 && text[1] == '&') {
        if (!IsDigit(text[0]) || !ParseInteger(text.substr(2), x))
            Fail(Failure::Kind::Damaged, std::string("unreadable ") + what + " \"" + std::string(text) + "\"");
        arc.Top = text[0] - '0';
        arc.Order = 0;
        arc.E[0] = x;
        return;
    }
    if (!ParseInteger(text, x))
        Fail(Failure::Kind::Damaged, std::string("unreadable ") + what + " \"" + std::string(text) + "\"");
    if (isNew || arc.Order < 0)
        Fail(Failure::Kind::Damaged, std::string(what) + " difference without the start of its arc");
    // The order grows by one per epoch until it reaches Top, and each difference is summed down
    // into the value. Example: with Top 3 and "1&100", then "5", then "2": E becomes 105 (E1 5),
    // then 112 (E2 2, E1 7).
    const int order = std::min(arc.Order + 1, arc.Top);
    arc.E[order] = x;
    for (int j = order - 1; j >= 0; --j)
        if (__builtin_add_overflow(arc.E[j + 1], arc.E[j], &arc.E[j]))
            Fail(Failure::Kind::Damaged, std::string(what) + " out of range");
    arc.Order = order;
}

void Expander::PutFixed(std::int64_t value, int decimals, std::size_t width, const char *what) {
    char text[48];
    // The value is scaled by 10^decimals. Example: 123456 with 3 decimals in 14 columns is
    // "123.456" after 7 blanks.
    if (FormatFixed(value, decimals, width, text)) {
        Out.Put(std::string_view(text, width));
    } else if (Options.OutputOverflow) {
        // With OutputOverflow, a value too wide for its field is written at full length, pushing
        // the later columns of its line to the right.
        Out.Put(std::string_view(text, FormatFixedWide(value, decimals, text)));
    } else {
        Fail(Failure::Kind::Damaged, std::string(what) + " too large for its field");
    }
}

void Expander::Satellite(std::string_view line, int satellite, bool isNew) {
    const auto s = static_cast<std::size_t>(satellite);
    // The system letter is taken from bits 16 to 23 of the satellite's key.
    const char system = static_cast<char>(Keys[s] >> 16);
    const int types = Types.Of(system);
    if (types < 0)
        Fail(Failure::Kind::Damaged,
             std::string("satellite of system '") + system + "' without a SYS / # / OBS TYPES line");
    // Each slot owns Stride consecutive arcs and twice as many flag characters.
    Arc *arcs = &Arcs[static_cast<std::size_t>(Slots[s]) * Stride];
    char *flags = &SavedFlags[static_cast<std::size_t>(Slots[s]) * Stride * 2];
    const auto flagCount = 2 * static_cast<std::size_t>(types);

    // The first `types` blanks end the field texts; what follows is the flags' difference.
    std::size_t at = 0;
    for (int j = 0; j < types; ++j) {
        const std::size_t blank = std::min(line.find(' ', at), line.size());
        // A blank right after another gives an empty text, meaning a blank observation. Example:
        // with 3 types, "1&5  7 ab" gives "1&5", an empty text, "7", and the flags' difference
        // "ab".
        Texts[static_cast<std::size_t>(j)] = at < line.size() ? line.substr(at, blank - at) : std::string_view();
        at = blank + 1;
    }
    const std::string_view diff = at < line.size() ? line.substr(at) : std::string_view();
    if (diff.size() > flagCount) Fail(Failure::Kind::Damaged, "more flags than the satellite has observations");
    if (HasControl(diff)) Fail(Failure::Kind::Damaged, "malformed observation flags");
    if (isNew) std::memset(flags, ' ', flagCount);
    // '&' blanks a flag, a blank keeps the saved flag, and any other character replaces it.
    for (std::size_t k = 0; k < diff.size(); ++k) {
        if (diff[k] == '&')
            flags[k] = ' ';
        else if (diff[k] != ' ')
            flags[k] = diff[k];
    }

    std::size_t start = Out.Size();
    // RINEX 3 lines start with the satellite's identifier, taken from its place in the logical
    // epoch line.
    if (Version != 2) Out.Put(std::string_view(Logical).substr(41 + 3 * s, 3));
    for (int j = 0; j < types; ++j) {
        Arc &arc = arcs[j];
        const std::string_view text = Texts[static_cast<std::size_t>(j)];
        const auto k = 2 * static_cast<std::size_t>(j);
        if (text.empty()) {
            // A blank value ends its arc, so the next value of this type must start a new one.
            arc.Order = -1;
            Out.PutBlanks(14);
            // A blank RINEX 2 value has no flags, now or for the next difference.
            if (Version == 2) flags[k] = flags[k + 1] = ' ';
        } else {
            Continue(arc, text, isNew, "observation");
            PutFixed(arc.E[0], 3, 14, "observation");
        }
        Out.Put(flags[k]);
        Out.Put(flags[k + 1]);
        // Each value takes 16 columns (14 for the value, 2 for the flags); RINEX 2 puts 5 values
        // on a line, trailing blanks cut.
        if (Version == 2 && (j % 5 == 4 || j == types - 1)) {
            Out.EndLineChopped(start);
            start = Out.Size();
        }
    }
    if (Version != 2) Out.EndLineChopped(start);
}

}  // namespace melvane::crinex
