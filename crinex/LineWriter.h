// Buffered line output for both tools. A record (an epoch with its lines) is built in the
// buffer and can be taken back until it is committed; the buffer goes to the stream only
// between records, so it never holds more than a few records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace melvane::crinex {

class LineWriter {
public:
    explicit LineWriter(std::ostream &out);

    // Line end of every later line: CR LF or LF.
    void SetCrLf(bool crlf) { CrLf = crlf; }

    void Put(char c) { Text.push_back(c); }
    void Put(std::string_view text) { Text.append(text); }
    void PutBlanks(std::size_t count) { Text.append(count, ' '); }
    void PutInteger(std::int64_t value);
    // The difference from `old` to `now` (see AppendDiff).
    void PutDiff(std::string_view old, std::string_view now);
    // Drops trailing blanks back to `from`, then ends the line.
    void EndLineChopped(std::size_t from);
    void EndLine() {
        if (CrLf) Text.push_back('\r');
        Text.push_back('\n');
    }
    void Line(std::string_view text) {
        Put(text);
        EndLine();
    }

    std::size_t Size() const { return Text.size(); }
    void Rollback(std::size_t mark) { Text.resize(mark); }
    // Everything so far is final; written out once enough has gathered. Throws WriteFailed.
    void Commit();
    // Writes everything out and flushes the stream. Throws WriteFailed.
    void Flush();

    struct WriteFailed {};

private:
    std::ostream &Out;
    std::string Text;
    bool CrLf = false;
};

}  // namespace melvane::crinex
