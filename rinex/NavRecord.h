// What every navigation writer shares: the record emitter that walks a system's list of
// values into lines of D19.12 fields, the epoch texts, the navigation header's common lines
// and the two files and environment a writer is driven with.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "rinex/RinexEnvironment.h"
#include "rinex/RinexFile.h"

namespace melvane {

// The (week, seconds) by which a writer writes an ephemeris once.
struct EphemerisKey {
    std::uint32_t Week = 0;
    std::uint32_t Seconds = 0;
    auto operator<=>(const EphemerisKey &) const = default;
};

// The key of the record last written for each satellite (0 to Count - 1), by which a writer
// writes an ephemeris once: the receiver logs one again while it stays current, at times with
// another message frame time only, and a reader takes two records of one satellite and time
// of clock for a broken file.
template <std::size_t Count>
class LastWrittenKeys {
public:
    // True when key is not the satellite's last one, which it then becomes; false for a
    // repeat and for a satellite out of range.
    bool TakeNew(std::size_t satellite, const EphemerisKey &key) {
        if (satellite >= Count) return false;
        auto &last = Last[satellite];
        if (last && *last == key) return false;
        last = key;
        return true;
    }
    void Clear() { Last = {}; }

private:
    std::array<std::optional<EphemerisKey>, Count> Last{};
};

// The transmission time of a record whose log does not give it.
constexpr double UnknownTransmissionTime = 999900000.0;

// A field of a navigation record: a value, or nothing (19 blanks).
using NavValue = std::optional<double>;

constexpr std::size_t NavFieldWidth = 19;
// Columns before the first field of a continuation line: 3 in RINEX 2, 4 in RINEX 3.
constexpr std::size_t Rinex2NavIndent = 3;
constexpr std::size_t Rinex3NavIndent = 4;

// A record: the first line holds `head` (satellite and epoch, cut or padded to indent + 19
// columns) and the first three values; every further line holds `indent` blanks and the next
// four. A missing value, and the room after the last one, are blanks, so every line has its
// full width (79 or 80 columns) before CR LF.
std::string NavRecordLines(std::string_view head, std::size_t indent, std::initializer_list<NavValue> values);

// Epoch texts of calendar seconds broken down as UTC: " %y %m %d %H %M %S.0" (RINEX 2) and
// " %Y %m %d %H %M %S" (RINEX 3).
std::string Rinex2NavEpoch(std::int64_t calendarSeconds);
std::string Rinex3NavEpoch(std::int64_t calendarSeconds);

// The head of a RINEX 3 record: system letter, two-digit satellite number, epoch.
std::string Rinex3NavHead(char system, int number, std::int64_t calendarSeconds);

// The two files and the environment of one navigation writer, bound by Initialise; all three
// belong to the caller and must outlive the conversion. An unbound writer writes nothing.
class NavOutput {
public:
    void Bind(RinexFile &finalFile, RinexFile &body, const RinexEnvironment &environment) {
        Final = &finalFile;
        Body = &body;
        Environment = &environment;
    }
    bool Bound() const { return Body != nullptr; }
    const RinexEnvironment &Env() const { return Environment != nullptr ? *Environment : DefaultEnvironment; }

    // Appends one record to the temporary body.
    void WriteRecord(std::string_view text) const {
        if (Body != nullptr) Body->Write(text);
    }
    // Writes a complete header at the start of the final file.
    void WriteHeader(std::string_view text) const {
        if (Final == nullptr) return;
        if (Final->SeekStart()) Final->Write(text);
    }

    // The first lines of a RINEX 3 navigation header: VERSION / TYPE ("3.01" for a 3.01 run,
    // else "3.02", or `version` when given), PGM / RUN BY / DATE with the header store's
    // agency, and the navigation dialog's comments.
    std::string Rinex3HeaderStart(std::string_view system, std::string_view version = {}) const;
    // VERSION / TYPE, PGM / RUN BY / DATE of the RINEX 2.10 navigation files (the navigation
    // dialog's company, else the header store's), and the navigation dialog's comments.
    std::string Rinex2HeaderStart(std::string_view fileType) const;

private:
    static const RinexEnvironment DefaultEnvironment;
    RinexFile *Final = nullptr;
    RinexFile *Body = nullptr;
    const RinexEnvironment *Environment = nullptr;
};

}  // namespace melvane
