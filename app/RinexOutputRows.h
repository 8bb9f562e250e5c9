// The main window's side of each RINEX output, by RinexOutputKind: its file row (the controls,
// their names, caption and design places), what a start says when its name is the source's,
// and its files in a run. Which versions write an output, and the letter of its default name,
// are rinex/'s RinexOutputTable's. The compiler refuses a table that misses an output, has
// them out of order, or gives two outputs one control, one file or one letter.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "app/MainFormBase.h"
#include "app/RunFiles.h"
#include "rinex/RinexOutputs.h"

namespace melvane {

// The last letter of the Hatanaka compression file's default name.
inline constexpr char CompactFileLetter = 'D';

struct RinexOutputRow {
    RinexOutputKind Kind;
    // The controls are named Name + "Label", "Edit" and "Btn".
    const char *Name;
    TLabel MainFormBase::*Label;
    TEdit MainFormBase::*Edit;
    TButton MainFormBase::*Button;
    const char *Caption;
    int LabelTop, EditTop, ButtonTop;
    const char *ButtonCaption;
    // The window's message when the name is the source's, and the console's, which
    // ": SOURCE to NAME \n\n" follows.
    const char *ClashText;
    const char *ConsoleClashText;
    // The final file and the temporary body: descriptors and paths.
    int RunFiles::*Final;
    int RunFiles::*Temp;
    std::string RunFiles::*FinalPath;
    std::string RunFiles::*TempPath;
};

// clang-format off
inline constexpr std::array<RinexOutputRow, RinexOutputCount> RinexOutputRows = [] {
    using B = MainFormBase;
    using F = RunFiles;
    using K = RinexOutputKind;
    return std::array<RinexOutputRow, RinexOutputCount>{{
        {K::Observation, "SaveAs", &B::SaveAsLabel, &B::SaveAsEdit, &B::SaveAsBtn,
         DestinationCaption, 35, 32, 33, "Save As...",
         "Observation File must be different than Source File",
         "Observation File must be different than Source File",
         &F::OutputFile, &F::TempObsFile, &F::OutputFileName, &F::TempObsFileName},
        {K::GpsNav, "Ephem", &B::EphemLabel, &B::EphemEdit, &B::EphemBtn,
         "&GPS NAV File:", 59, 56, 57, "Save As...",
         "GPS Ephemeris File must be different than Source File",
         "GPS Ephemeris File must be different than Source File",
         &F::GpsNavFile, &F::TempGpsNavFile, &F::GpsNavFileName, &F::TempGpsNavFileName},
        {K::GloNav, "GloEphem", &B::GloEphemLabel, &B::GloEphemEdit, &B::GloEphemBtn,
         "GLONASS NAV File:", 83, 81, 81, "Save As...",
         "GLONASS Ephemeris File must be different than Source File",
         "GLONASS Ephemeris File must be different than Source File",
         &F::GloNavFile, &F::TempGloNavFile, &F::GloNavFileName, &F::TempGloNavFileName},
        {K::SbasBroadcast, "SBASBroad", &B::SBASBroadLabel, &B::SBASBroadEdit, &B::SBASBroadBtn,
         "SBAS Broadcast File:", 210, 208, 214, "Save As..",
         "SBAS BroadCast File must be different than Source File",
         "SBAS BroadCast File must be different than Source File",
         &F::SbasBroadcastFile, &F::TempSbasBroadcastFile, &F::SbasBroadcastFileName, &F::TempSbasBroadcastFileName},
        {K::GalNav, "GalEphem", &B::GalEphemLabel, &B::GalEphemEdit, &B::GalEphemBtn,
         " GALILEO NAV File:", 109, 108, 109, "Save As...",
         "GALILEO Ephemeris File must be different than Source File",
         "GALILEO Ephemeris File must be different than Source File",
         &F::GalNavFile, &F::TempGalNavFile, &F::GalNavFileName, &F::TempGalNavFileName},
        {K::BeidNav, "BeidEphem", &B::BeidEphemLabel, &B::BeidEphemEdit, &B::BeidEphemBtn,
         " BEIDOU NAV File:", 135, 135, 135, "Save As...",
         "Beidou  Ephemeris File must be different than Source File",
         "Beidou Ephemeris File must be different than Source File",
         &F::BeidNavFile, &F::TempBeidNavFile, &F::BeidNavFileName, &F::TempBeidNavFileName},
        {K::QzssNav, "QZSSEphem", &B::QZSSEphemLabel, &B::QZSSEphemEdit, &B::QZSSEphemBtn,
         "&QZSS NAV File:", 186, 183, 184, "Save As..",
         "QZSS Ephemeris File must be different than Source File",
         "QZSS Ephemeris File must be different than Source File",
         &F::QzssNavFile, &F::TempQzssNavFile, &F::QzssNavFileName, &F::TempQzssNavFileName},
        {K::SbasNav, "SBASEphem", &B::SBASEphemLabel, &B::SBASEphemEdit, &B::SBASEphemBtn,
         "SBAS NAV File:", 162, 159, 161, "Save As...",
         "SBAS Ephemeris File must be different than Source File",
         "SBAS Ephemeris File must be different than Source File",
         &F::SbasNavFile, &F::TempSbasNavFile, &F::SbasNavFileName, &F::TempSbasNavFileName},
    }};
}();
// clang-format on

constexpr const RinexOutputRow &RinexOutputRowOf(RinexOutputKind kind) {
    return RinexOutputRows[static_cast<std::size_t>(kind)];
}

// Whether list holds, once each, exactly the outputs that wanted picks from RinexOutputTable.
template <std::size_t N, class Wanted>
constexpr bool ListsEachOutput(const std::array<RinexOutputKind, N> &list, Wanted wanted) {
    for (const RinexOutputInfo &output : RinexOutputTable) {
        std::size_t seen = 0;
        for (const RinexOutputKind kind : list) seen += kind == output.Kind ? 1 : 0;
        if (seen != (wanted(output) ? 1u : 0u)) return false;
    }
    return true;
}

namespace detail {

// Row i is output i of rinex/'s table.
constexpr bool RowsFollowTheOutputs() {
    for (std::size_t i = 0; i < RinexOutputCount; ++i)
        if (static_cast<std::size_t>(RinexOutputRows[i].Kind) != i ||
            RinexOutputTable[i].Kind != RinexOutputRows[i].Kind)
            return false;
    return true;
}

// A row copied from another and not wholly changed would write two outputs into one field or
// file; two outputs of one letter would get one default name.
constexpr bool RowsAreDistinct() {
    for (std::size_t i = 0; i < RinexOutputCount; ++i) {
        if (RinexOutputTable[i].Letter == CompactFileLetter) return false;
        for (std::size_t j = i + 1; j < RinexOutputCount; ++j) {
            const RinexOutputRow &a = RinexOutputRows[i];
            const RinexOutputRow &b = RinexOutputRows[j];
            if (a.Label == b.Label || a.Edit == b.Edit || a.Button == b.Button || a.Final == b.Final ||
                a.Temp == b.Temp || a.FinalPath == b.FinalPath || a.TempPath == b.TempPath ||
                RinexOutputTable[i].Letter == RinexOutputTable[j].Letter)
                return false;
        }
    }
    return true;
}

}  // namespace detail

static_assert(detail::RowsFollowTheOutputs(), "one row per RinexOutputKind, in the order of RinexOutputTable");
static_assert(detail::RowsAreDistinct(), "each output has controls, files and a letter of its own");

}  // namespace melvane
