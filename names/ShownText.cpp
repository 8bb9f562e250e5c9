#include "names/ShownText.h"

#include <cstdint>

namespace melvane {
namespace {

// The length of the printable UTF-8 character at the start of text; 0 when the first byte is
// no such character's start.
std::size_t PrintableLength(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7f ? 1 : 0;
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1fu;
        least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0fu;
        least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3fu);
    }
    const bool control = code >= 0x80 && code <= 0x9f;
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    if (code < least || code > 0x10ffff || control || surrogate) return 0;
    return length;
}

}  // namespace

std::string ShownText(std::string_view text) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        if (const std::size_t length = PrintableLength(text); length > 0) {
            shown.append(text.substr(0, length));
            text.remove_prefix(length);
            continue;
        }
        const auto c = static_cast<unsigned char>(text.front());
        shown += "\\x";
        shown += Hex[c >> 4];
        shown += Hex[c & 0x0f];
        text.remove_prefix(1);
    }
    return shown;
}

std::string ShownName(std::string_view name) { return NameStarts + ShownText(name) + NameEnds; }

std::string ShownText(std::string_view text, NameMarks marks) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const std::size_t start = text.find(NameStarts);
        if (start == std::string_view::npos) break;
        // A name runs to the first byte that starts no printable character: its end mark, or
        // else the start was no mark and is shown as the byte it is.
        std::size_t end = start + 1;
        while (end < text.size()) {
            const std::size_t length = PrintableLength(text.substr(end));
            if (length == 0) break;
            end += length;
        }
        if (end == text.size() || text[end] != NameEnds) {
            shown += ShownText(text.substr(0, end));
            text.remove_prefix(end);
            continue;
        }
        shown += ShownText(text.substr(0, start));
        const std::string_view name = text.substr(start, end + 1 - start);
        shown += marks == NameMarks::Kept ? name : name.substr(1, name.size() - 2);
        text.remove_prefix(end + 1);
    }
    return shown + ShownText(text);
}

std::string ShownLines(std::string_view text, NameMarks marks) {
    std::string shown;
    shown.reserve(text.size());
    for (;;) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            shown += ShownText(text, marks);
            return shown;
        }
        // A CR LF line end (a log's trace line) stays too: a CR before a line feed commands nothing.
        const bool crlf = end > 0 && text[end - 1] == '\r';
        shown += ShownText(text.substr(0, crlf ? end - 1 : end), marks);
        shown += crlf ? "\r\n" : "\n";
        text.remove_prefix(end + 1);
    }
}

}  // namespace melvane
