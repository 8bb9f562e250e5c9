/*
 * Splits an input stream into lines through a fixed buffer, reading its streambuf directly. Next
 * looks for an LF in the buffered bytes and returns a view into the buffer; when none is found it
 * calls Fill, which moves the unread bytes to the front and reads more. A line over MaxLineLength
 * is dropped as it is read, and only its start and the fact that it was too long come back. Unread
 * makes the next Next return the last result and view again without touching the buffer, which
 * keeps that view valid.
 */
#include "crinex/LineReader.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include "crinex/Messages.h"

namespace melvane::crinex {

namespace {
constexpr std::size_t BufferSize = 1 << 16;
// A line at the limit plus its CR LF must fit in the buffer, so that any line of valid length can
// be found whole.
static_assert(BufferSize > LineReader::MaxLineLength + 2);
}  // namespace

LineReader::LineReader(std::istream &in) : In(in), Buffer(BufferSize) {}

void LineReader::Unread() { Replay = true; }

bool LineReader::Fill() {
    if (AtEnd) return false;
    if (Begin > 0) {
        // Moving unread bytes to the front invalidates views returned earlier, which is why a line
        // stays valid only until the next call.
        std::memmove(Buffer.data(), Buffer.data() + Begin, End - Begin);
        End -= Begin;
        Begin = 0;
    }
    // A line never fills the buffer: longer ones are dropped before it is full.
    std::streambuf *source = In.rdbuf();
    if (source == nullptr || End == Buffer.size()) {
        AtEnd = true;
        return false;
    }
    std::streamsize got = 0;
    try {
        // errno is cleared so that a value left over from earlier is not reported for this read.
        errno = 0;
        got = source->sgetn(Buffer.data() + End, static_cast<std::streamsize>(Buffer.size() - End));
    } catch (const std::exception &) {
        // A file stream throws on a read error (a folder opened as a file, a failing disk).
        const int error = errno;
        AtEnd = true;
        throw Failure{
            Failure::Kind::Fatal, Number + 1,
            std::string("cannot read the input") + (error != 0 ? std::string(": ") + std::strerror(error) : ""), true};
    }
    if (got <= 0) {
        AtEnd = true;
        return false;
    }
    End += static_cast<std::size_t>(got);
    return true;
}

LineReader::Result LineReader::Next(std::string_view &line) {
    if (Replay) {
        Replay = false;
        line = LastLine;
        return LastResult;
    }
    bool discarding = false;    // inside a line that is already too long
    std::size_t discarded = 0;  // bytes of it dropped so far
    const auto stopWhenRunaway = [&](std::size_t length) {
        // Bytes of one line counted across buffer refills; once past RunawayLength the input is
        // taken as no text and the run stops.
        if (length <= RunawayLength) return;
        AtEnd = true;
        throw Failure{Failure::Kind::Fatal, Number + 1,
                      "line longer than " + std::to_string(RunawayLength) +
                          " characters: this is no RINEX or Compact RINEX text"};
    };
    for (;;) {
        const char *from = Buffer.data() + Begin + Scanned;
        const auto *lf = static_cast<const char *>(std::memchr(from, '\n', End - Begin - Scanned));
        if (lf != nullptr) {
            const char *start = Buffer.data() + Begin;
            std::size_t length = static_cast<std::size_t>(lf - start);
            stopWhenRunaway(discarded + length);
            const bool crlf = length > 0 && start[length - 1] == '\r';
            while (length > 0 && start[length - 1] == '\r') --length;
            Begin += static_cast<std::size_t>(lf - start) + 1;
            Scanned = 0;
            ++Number;
            if (!SeenLine) {
                SeenLine = true;
                FirstCrLf = crlf;
            }
            LastLine = std::string_view(start, length);
            if (discarding || length > MaxLineLength) {
                // A too-long line comes back cut to MaxLineLength bytes.
                LastLine = LastLine.substr(0, MaxLineLength);
                LastResult = Result::TooLong;
            } else {
                LastResult = std::memchr(start, '\0', length) != nullptr ? Result::Nul : Result::Line;
            }
            line = LastLine;
            return LastResult;
        }
        // The next search starts after the bytes already scanned, so no byte is searched twice.
        Scanned = End - Begin;
        // More than MaxLineLength + 1 bytes without an LF (room for one CR) means a too-long line:
        // the buffered bytes are dropped and only their count kept.
        if (Scanned > MaxLineLength + 1) {
            // Keep nothing of an over-long line but the fact that it was one.
            discarding = true;
            discarded += Scanned;
            Begin = End;
            Scanned = 0;
            stopWhenRunaway(discarded);
        }
        if (!Fill()) {
            stopWhenRunaway(discarded + (End - Begin));
            // At the input's end, leftover bytes form an Unterminated line, or a TooLong one when
            // part of that line was already dropped.
            if (Begin == End && !discarding) {
                LastLine = {};
                LastResult = Result::End;
            } else {
                ++Number;
                LastLine = std::string_view(Buffer.data() + Begin, End - Begin);
                LastResult = discarding ? Result::TooLong : Result::Unterminated;
                Begin = End;
                Scanned = 0;
            }
            line = LastLine;
            return LastResult;
        }
    }
}

}  // namespace melvane::crinex
