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

// A name in a message (a file's, a folder's) as ShownText shows it, between two marks: a box
// too narrow for its line then shortens the name as one, blanks and all, and keeps every word
// around it. The marks are control bytes, which ShownText writes as `\xHH` wherever else they
// stand, so no name can make one; ShownLines takes them out at the doors a message leaves by.
// A message with its names marked is shown again by ShownLines or by ShownText with its
// NameMarks, never by ShownText alone, which would show the marks.
inline constexpr char NameStarts = '\x02', NameEnds = '\x03';
std::string ShownName(std::string_view name);

enum class NameMarks { Dropped, Kept };

// A text of ours that may hold names (ShownName) and outside text both, such as a reason, as
// ShownText shows it, but for its names, which stay as they are, their marks as asked.
std::string ShownText(std::string_view text, NameMarks marks);

// A message of one or more lines as ShownText shows each of them: its line ends (LF, or CR LF)
// stay, the marks of its names (ShownName) are dropped, or kept for a box that reads them, and
// every other byte is as ShownText has it. For the doors every message leaves by, where a name
// that slipped through its message's own site is still shown, not obeyed.
std::string ShownLines(std::string_view text, NameMarks marks = NameMarks::Dropped);

}  // namespace melvane
