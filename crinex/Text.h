// Text rules shared by both tools: trailing blanks, the character differences of epoch
// lines and flags, the header labels and the observation type counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace melvane::crinex {

// The limits both tools share with their peers.
constexpr int MaxSatellites = 100;
constexpr int MaxTypes = 100;

inline std::string_view Chop(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// A copied header, event or special line: chopped, but a line of blanks keeps one blank. A CR
// before the trailing blanks goes too: written last on a line it would read as a line end.
inline std::string_view CopiedLine(std::string_view line) {
    std::string_view chopped = line;
    while (!chopped.empty() && (chopped.back() == ' ' || chopped.back() == '\r')) chopped.remove_suffix(1);
    return chopped.empty() && !line.empty() && line[0] == ' ' ? line.substr(0, 1) : chopped;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Ends the input where it stands first on a line: old DOS files carry it after the last line.
constexpr char CtrlZ = '\x1a';

// Control characters have no place in epoch lines, satellites or flags.
inline bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }
inline bool HasControl(std::string_view text) {
    for (const char c : text)
        if (IsControl(c)) return true;
    return false;
}

// Appends the difference that turns `old` into `now` (unchanged: blank; blanked: '&';
// otherwise the new character), not yet chopped.
void AppendDiff(std::string &out, std::string_view old, std::string_view now);
// Applies a difference to `text` in place.
void ApplyDiff(std::string &text, std::string_view diff);

// Columns 61 on of a header line hold `label`.
inline bool HasLabel(std::string_view line, std::string_view label) {
    return line.size() >= 60 + label.size() && line.substr(60, label.size()) == label;
}

// A satellite identifier that survives the epoch line's differencing: three printable
// characters, the last not a blank, no '&'.
inline bool IsSatelliteId(std::string_view id) {
    return id.size() == 3 && id[2] != ' ' && id.find('&') == std::string_view::npos && !HasControl(id) &&
           static_cast<unsigned char>(id[0]) < 0x80 && static_cast<unsigned char>(id[1]) < 0x80 &&
           static_cast<unsigned char>(id[2]) < 0x80;
}

inline std::uint32_t SatelliteKey(const char *id) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(id[0])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(id[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(id[2]));
}

// The number of observation types: one for all satellites in RINEX 2, one per system
// letter in RINEX 3 and 4, as the header and the special lines of events set them.
class ObservationTypes {
public:
    explicit ObservationTypes(int rinexVersion = 2) : Version(rinexVersion) { Counts.fill(-1); }

    enum class Update { None, Set, Bad, TooMany };
    // Looks at one header line; a count line sets its count.
    Update Read(std::string_view line);
    // What is wrong with a line that Read refused; nullptr when nothing is.
    static const char *Problem(Update update) {
        return update == Update::Bad       ? "unreadable count of observation types"
               : update == Update::TooMany ? "more than 100 observation types"
                                           : nullptr;
    }
    // Types of a satellite: in RINEX 2 the one count (0 without a count line), in RINEX 3 its
    // system's, -1 when the system has none.
    int Of(char system) const { return Version == 2 ? Rinex2Count() : Counts[static_cast<unsigned char>(system)]; }
    int Rinex2Count() const { return Counts[0] < 0 ? 0 : Counts[0]; }
    // The largest count read so far: what a satellite's state must hold room for.
    std::size_t Largest() const { return LargestCount; }

private:
    int Version;
    std::array<int, 256> Counts{};
    std::size_t LargestCount = 0;
};

}  // namespace melvane::crinex
