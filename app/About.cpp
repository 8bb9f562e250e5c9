/*
 * Fills the About box. ProgramVersionText joins the version numbers, phase and build into one
 * text. The constructor sets the fixed captions, shows the internal-version mark only in internal
 * mode, and then calls FormCreate for the title, version and date. Layout positions the labels
 * from their Width fields, so the widths must be measured before it runs.
 */
#include "app/About.h"

#include <cstdio>

#include "app/Main.h"

namespace melvane {

std::string ProgramVersionText() {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d%s (Build %d)", ProductVersionMajor, ProductVersionMinor,
                  ProductVersionRelease, ProgramPhase, ProgramBuild);
    return text;
}

TAboutBox::TAboutBox(bool internalMode) {
    VersionLabel.Caption = "Version: ";
    InternalUseLbl.Caption = "(Internal Version)";
    InternalUseLbl.Visible = internalMode;
    LegalCopyright.Caption = "Copyright (C) Quarlen Inc. All rights reserved.";
    CompanyLabel.Caption = "Quarlen Inc.";
    StreetLabel.Caption = "1 Survey Road";
    CityLabel.Caption = "Springfield";
    PhoneLabel.Caption = "Telephone: +1 555 0100";
    FaxLabel.Caption = "Fax: +1 555 0101";
    OKBtn.Caption = "&OK";
    FormCreate();
}

void TAboutBox::FormCreate() {
    char title[64];
    std::snprintf(title, sizeof title, MainCaptionFormat, "");
    Melvane4Label.Caption = title;
    Caption = std::string("About ") + title;
    PhaseVersion.Caption.clear();
    VersionString.Caption = ProgramVersionText();
    DateString.Caption = ProgramBuildDate;
}

void TAboutBox::Layout(int clientWidth) {
    ClientWidth = clientWidth;
    const auto centre = [clientWidth](TLabel &label) { label.Left = (clientWidth - label.Width) / 2; };
    centre(Melvane4Label);
    // The row is centred as one block: with clientWidth 300 and widths 60, 80 and 0,
    // VersionLabel.Left is (300 - 140) / 2 = 80, VersionString starts at 140 and PhaseVersion at
    // 220.
    VersionLabel.Left = (clientWidth - (VersionLabel.Width + VersionString.Width + PhaseVersion.Width)) / 2;
    VersionString.Left = VersionLabel.Left + VersionLabel.Width;
    PhaseVersion.Left = VersionString.Left + VersionString.Width;
    centre(DateString);
    centre(LegalCopyright);
}

}  // namespace melvane
