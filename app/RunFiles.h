// The files of a conversion run by the names the rest of the system knows them by: the
// source, the destination, each RINEX output's final file and temporary body, the
// unknown-bytes scratch file, and where each output is staged until the run ends. Plain
// state; ConversionRun opens, fills and closes them. A closed descriptor is -1. Each RINEX
// output's four members are named in its row of RinexOutputRows (app/RinexOutputRows.h).
#pragma once

#include <array>
#include <string>

#include "platform/StagedOutput.h"
#include "rinex/RinexOutputs.h"

namespace melvane {

struct RunFiles {
    int InputFile = -1;
    int OutputFile = -1;
    int GpsNavFile = -1;
    int GloNavFile = -1;
    int GalNavFile = -1;
    int BeidNavFile = -1;
    int QzssNavFile = -1;
    int SbasNavFile = -1;
    int SbasBroadcastFile = -1;
    int TempObsFile = -1;
    int TempGpsNavFile = -1;
    int TempGalNavFile = -1;
    int TempGloNavFile = -1;
    int TempBeidNavFile = -1;
    int TempQzssNavFile = -1;
    int TempSbasNavFile = -1;
    int TempSbasBroadcastFile = -1;
    std::string UnknownBytesFileName;
    int UnknownBytesFile = -1;
    // The unknown-bytes file held (platform/ScratchFiles) for as long as Save As may read it,
    // after the run has closed UnknownBytesFile.
    int UnknownBytesHold = -1;
    std::string OutputFileName, TempObsFileName;
    std::string TempGpsNavFileName, GpsNavFileName;
    std::string TempGalNavFileName, GalNavFileName;
    std::string TempGloNavFileName, GloNavFileName;
    std::string TempBeidNavFileName, BeidNavFileName;
    std::string TempSbasNavFileName, SbasNavFileName;
    std::string TempSbasBroadcastFileName, SbasBroadcastFileName;
    std::string TempQzssNavFileName, QzssNavFileName;
    // Where each output of the run is written until the run ends, by RinexOutputKind; the
    // observation's is the destination of every run.
    std::array<StagedOutput, RinexOutputCount> StagedOutputs;
};

}  // namespace melvane
