/*
 * Fits file names to a byte limit by cutting a long name and adding a hash of the whole name, so
 * long names that differ only past the cut stay distinct. Scratch names first set aside room for
 * their ".tmp-PID[-N]" ending.
 */
#include "names/FittedName.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace melvane {

std::string FittedName(const std::string &name, std::size_t limit) {
    constexpr std::size_t HashDigits = 16;
    if (name.size() <= limit || limit <= HashDigits + 1) return name;
    std::uint64_t hash = 14695981039346656037u;  // 64-bit FNV-1a
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    char digits[HashDigits + 1];
    std::snprintf(digits, sizeof digits, "%016" PRIx64, hash);
    // The cut leaves room for "~" and the 16 digits. For limit 30 it is 13, giving at most 30
    // bytes. The loop steps back over UTF-8 continuation bytes so no character is split.
    std::size_t cut = limit - 1 - HashDigits;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + "~" + digits;
}

namespace {

std::string ScratchEnding(long pid, unsigned attempt) {
    return ".tmp-" + std::to_string(pid) + (attempt == 0 ? "" : "-" + std::to_string(attempt));
}

}  // namespace

std::string ScratchFileName(const std::string &name, long pid, unsigned attempt) {
    const std::string ending = ScratchEnding(pid, attempt);
    // For pid 4242 at attempt 0, the ending ".tmp-4242" is 9 bytes, so the name is fitted to 246
    // bytes.
    return FittedName(name, MaxFileNameBytes - ending.size()) + ending;
}

std::size_t LongestScratchFileName(const std::string &name) {
    // A pid_t's widest value, and the last attempt.
    const std::size_t ending = ScratchEnding(2147483647L, ScratchFileAttempts - 1).size();
    return std::min(name.size() + ending, MaxFileNameBytes);
}

}  // namespace melvane
