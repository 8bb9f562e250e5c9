// The About box: product title, version and build date, the internal-version mark.
#pragma once

#include <string>

#include "app/Controls.h"

namespace melvane {

inline constexpr int ProgramBuild = 7;
inline constexpr const char *ProgramPhase = "";
// The build date as the C compiler writes its date; fixed so that builds are reproducible.
inline constexpr const char *ProgramBuildDate = "Mar  3 2015";

class TAboutBox {
public:
    // internalMode: the main window's AdvancedMode.
    explicit TAboutBox(bool internalMode);

    std::string Caption;
    int ClientWidth = 0;
    TLabel Melvane4Label, VersionLabel, VersionString, PhaseVersion, DateString, InternalUseLbl;
    TLabel LegalCopyright;
    TLabel CompanyLabel, StreetLabel, CityLabel, PhoneLabel, FaxLabel;
    TButton OKBtn;

    void FormCreate();
    // Centres the title, the version line (three labels in a row), the date and the
    // legal notice in clientWidth, from the labels' measured widths.
    void Layout(int clientWidth);
    bool OKBtnClick() { return true; }
};

// "1.8.0 (Build 7)"
std::string ProgramVersionText();

}  // namespace melvane
