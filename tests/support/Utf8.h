// Whether bytes are UTF-8 text, for tests of names and of what reaches a terminal.
#pragma once

#include <cstddef>
#include <string_view>

namespace melvane::test {

// Every byte belongs to a whole UTF-8 sequence: no stray continuation byte, no lead byte cut
// off, no overlong two-byte lead (C0, C1) and no lead past F4.
inline bool ValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80   ? 1
                                   : lead < 0xC2 ? 0
                                   : lead < 0xE0 ? 2
                                   : lead < 0xF0 ? 3
                                   : lead < 0xF5 ? 4
                                                 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

}  // namespace melvane::test
