/*
 * Gathers output in a string, writes it to the stream only when Commit finds at least FlushSize
 * bytes or Flush is called, and lets Rollback cut the string back to an earlier Size mark.
 */
#include "crinex/LineWriter.h"

#include "crinex/Numbers.h"
#include "crinex/Text.h"

namespace melvane::crinex {

namespace {
constexpr std::size_t FlushSize = 1 << 16;
}

// Twice the flush size leaves room for a record that starts just below FlushSize without regrowing
// the string.
LineWriter::LineWriter(std::ostream &out) : Out(out) { Text.reserve(2 * FlushSize); }

void LineWriter::PutInteger(std::int64_t value) {
    char digits[IntegerTextSize];
    Text.append(digits, FormatInteger(value, digits));
}

void LineWriter::PutDiff(std::string_view old, std::string_view now) { AppendDiff(Text, old, now); }

void LineWriter::EndLineChopped(std::size_t from) {
    std::size_t end = Text.size();
    while (end > from && Text[end - 1] == ' ') --end;
    Text.resize(end);
    EndLine();
}

void LineWriter::Commit() {
    if (Text.size() >= FlushSize) Flush();
}

void LineWriter::Flush() {
    if (!Text.empty()) Out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
    Text.clear();
    Out.flush();
    // A failed stream is reported only by throwing WriteFailed; no message is written here.
    if (!Out) throw WriteFailed{};
}

}  // namespace melvane::crinex
