// What the RINEX writers need from the window and its dialogs, handed down by the dispatcher
// so that the writers depend on nothing above them. The dialogs are read at the moment a
// header needs them, hence the callbacks; unset callbacks give empty items.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace melvane {

// RinexVersion of the main window.
enum RinexVersionCode : int { RinexVersion210 = 0, RinexVersion301 = 1, RinexVersion302 = 2 };

// The observation header dialog's items.
struct RinexObsHeaderItems {
    std::string MarkerName, MarkerNumber, Observer, Agency, ReceiverNumber, ReceiverVersion, AntennaNumber, AntennaType;
    std::vector<std::string> Comments;
    // Texts as typed; the writers read them as decimal numbers.
    std::string DeltaH = "0", DeltaN = "0", DeltaE = "0";
};

// A number text of the dialogs (the antenna deltas) as a value; 0 when it is not a number,
// which the dialogs do not let through.
double HeaderNumber(const std::string &text);

// The navigation header dialog's items.
struct RinexNavHeaderItems {
    std::string CompanyName;
    std::vector<std::string> Comments;
};

struct RinexEnvironment {
    int RinexVersion = RinexVersion302;
    bool AviationMode = false;
    std::function<RinexObsHeaderItems()> ObsItems;
    std::function<RinexNavHeaderItems()> NavItems;
    // The header store's agency that runs the program ("CompanyName") and the SBAS broadcast
    // agency ("Agency").
    std::function<std::string()> CompanyName;
    std::function<std::string()> BroadcastAgency;
    // The time window's week adjustment and the week rollover count of the command line.
    std::function<std::int64_t(std::int64_t week)> AdjustWeek;
    std::function<int()> WeekRolloverCount;
    // The clock of header dates.
    std::function<std::time_t()> Now;

    RinexObsHeaderItems GetObsItems() const { return ObsItems ? ObsItems() : RinexObsHeaderItems{}; }
    RinexNavHeaderItems GetNavItems() const { return NavItems ? NavItems() : RinexNavHeaderItems{}; }
    std::string GetCompanyName() const { return CompanyName ? CompanyName() : std::string(); }
    std::string GetBroadcastAgency() const { return BroadcastAgency ? BroadcastAgency() : std::string(); }
    std::int64_t Adjust(std::int64_t week) const { return AdjustWeek ? AdjustWeek(week) : week; }
    int GetWeekRolloverCount() const { return WeekRolloverCount ? WeekRolloverCount() : 0; }
    std::time_t GetNow() const;
};

}  // namespace melvane
