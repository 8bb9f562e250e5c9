// A file name made to fit a length: the one rule for every name a program of ours makes from
// a name the user gave (an output's siblings, a tool's scratch file beside its result).
#pragma once

#include <cstddef>
#include <string>

namespace melvane {

// The longest file name (one path component) the file systems we write to take.
inline constexpr std::size_t MaxFileNameBytes = 255;

// name when it is at most limit bytes long; else a cut of it (on a character's boundary),
// "~" and a 64-bit hash of the whole name in 16 hex digits, at most limit bytes in all, so
// that long names that differ only past the cut still fit apart. limit is over 17.
std::string FittedName(const std::string &name, std::size_t limit);

// How many names a tool tries for its scratch file before it gives up.
inline constexpr unsigned ScratchFileAttempts = 100;

// The name of a tool's scratch file beside its result name (a file name, no folder): name with
// ".tmp-PID", and "-N" from the second attempt (N = attempt) on, name cut to fit a file name.
std::string ScratchFileName(const std::string &name, long pid, unsigned attempt);
// The longest ScratchFileName of name, for any process id and attempt: a run that must know
// before the tool starts whether its paths will fit measures with it.
std::size_t LongestScratchFileName(const std::string &name);

}  // namespace melvane
