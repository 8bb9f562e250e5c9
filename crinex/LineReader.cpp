#include "crinex/LineReader.h"

#include <cstring>

namespace melvane::crinex {

namespace {
constexpr std::size_t BufferSize = 1 << 16;
static_assert(BufferSize > LineReader::MaxLineLength + 2);
}  // namespace

LineReader::LineReader(std::istream &in) : In(in), Buffer(BufferSize) {}

void LineReader::Unread() { Replay = true; }

bool LineReader::Fill() {
    if (AtEnd) return false;
    if (Begin > 0) {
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
    const std::streamsize got =
        source->sgetn(Buffer.data() + End, static_cast<std::streamsize>(Buffer.size() - End));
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
    bool discarding = false;  // inside a line that is already too long
    for (;;) {
        const char *from = Buffer.data() + Begin + Scanned;
        const auto *lf = static_cast<const char *>(std::memchr(from, '\n', End - Begin - Scanned));
        if (lf != nullptr) {
            const char *start = Buffer.data() + Begin;
            std::size_t length = static_cast<std::size_t>(lf - start);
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
                LastLine = LastLine.substr(0, MaxLineLength);
                LastResult = Result::TooLong;
            } else {
                LastResult = std::memchr(start, '\0', length) != nullptr ? Result::Nul : Result::Line;
            }
            line = LastLine;
            return LastResult;
        }
        Scanned = End - Begin;
        if (Scanned > MaxLineLength + 1) {
            // Keep nothing of an over-long line but the fact that it was one.
            discarding = true;
            Begin = End;
            Scanned = 0;
        }
        if (!Fill()) {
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
