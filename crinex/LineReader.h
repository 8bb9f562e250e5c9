// Buffered line input for both tools: LF or CR LF line ends (a lone CR is an ordinary
// character), lines of bounded length, constant memory whatever the input size. An input
// that is no text (a run of bytes without a line end far longer than any line, or one that
// cannot be read) stops the run with a fatal Failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string_view>
#include <vector>

namespace melvane::crinex {

class LineReader {
public:
    // Longer lines are refused: both tools keep whole lines, and peers share this limit.
    static constexpr std::size_t MaxLineLength = 2047;
    // A line this long is no damaged line but another kind of input (/dev/zero, a binary
    // file): nothing of it is worth reading to its end, which may never come.
    static constexpr std::size_t RunawayLength = std::size_t{1} << 20;

    enum class Result {
        Line,          // a whole line, its line end removed
        End,           // no more input
        Unterminated,  // the input's last bytes, with no line end after them
        TooLong,       // a line over MaxLineLength, skipped up to its line end
        Nul,           // a line holding a NUL byte
    };

    explicit LineReader(std::istream &in);
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // The line stays valid until the next call. CR characters before the LF are removed.
    // Throws Failure (Fatal) for a line over RunawayLength and for a read error.
    Result Next(std::string_view &line);
    // The next call returns the last line again.
    void Unread();
    // Number of the last line returned, counting from 1.
    std::uint64_t LineNumber() const { return Number; }
    // Whether the first line ended in CR LF; false before it was read.
    bool FirstLineCrLf() const { return FirstCrLf; }

private:
    bool Fill();

    std::istream &In;
    std::vector<char> Buffer;
    std::size_t Begin = 0;
    std::size_t End = 0;
    std::size_t Scanned = 0;  // bytes from Begin already known to hold no LF
    bool AtEnd = false;
    bool Replay = false;
    bool SeenLine = false;
    bool FirstCrLf = false;
    Result LastResult = Result::End;
    std::string_view LastLine;
    std::uint64_t Number = 0;
};

}  // namespace melvane::crinex
