// Text that came from a file or from another program, made safe to show: on a terminal a
// control byte is a command (a title set, the screen cleared), in a window it is a box, and
// invalid UTF-8 is no text at all.
#pragma once

#include <string>
#include <string_view>

namespace melvane {

// text with every byte that is not part of a printable UTF-8 character written as `\xHH`
// (two lower-case hex digits): C0 controls and DEL (a line feed and a tab too), the C1
// controls U+0080 to U+009F (each of their two bytes), and every byte of an invalid, overlong
// or cut sequence, a surrogate or a code point past U+10FFFF. Anything else stays, a backslash
// too, so that shown text shown again is the same.
std::string ShownText(std::string_view text);

// A message of one or more lines as ShownText shows each of them: its line ends (LF, or CR LF)
// stay, every other byte is as ShownText has it. For the doors every message leaves by,
// where a name that slipped through its message's own site is still shown, not obeyed.
std::string ShownLines(std::string_view text);

}  // namespace melvane
