// Texts of the command line that several test suites compare byte for byte.
#pragma once

namespace melvane::test {

// The help text as a user reads it.
inline constexpr const char *HelpText =
    "Syntax:\n"
    "melvane4 <infile> [-batch][ -? | -i | -a | -b | -r] [-append] [[-sutc \"<UTCDate>\"] [-eutc \"<UTCDate>\"] \n"
    "[-sgps \"<GPSDate>\"] [-egps \"<GPSDate>\"] [-GPSTimeFilter 0 | 1 | 2 <offset> ]] [-s]\n"
    "Where:\n"
    "   <infile>         : Names the input file\n"
    "   -?               : Show help\n"
    "   -batch           : Run application in batch mode\n"
    "   -a               : Generate ascii output\n"
    "   -b               : Generate binary output\n"
    "   -i               : Locate the file time stamp limit\n"
    "   -r2.1            : Generate rinex 2.1 output\n"
    "   -r3.01           : Generate rinex 3.01 output\n"
    "   -r/-r3.02        : Generate rinex 3.02 output\n"
    "    -bsbas          : Generate sbas broadcast file,This option can be used only when doing rinex conversion\n"
    "    -hc             : Generate hatanaka compressed file.This option can be used only when doing rinex "
    "conversion\n"
    "    -hdc            : Generate hatanka decompressed file.This option can be used only when doing rinex "
    "conversion\n"
    "   -s               : Show summary at the end\n"
    "   -append          : Append to the destination file\n"
    "   -sutc <UTCDate>  : Set start UTC time filter\n"
    "   -eutc <UTCDate>  : Set end UTC time filter\n"
    "   <UTCDate>        : Date format : YYYY/MM/DD [HH[:MM[:SS]]]\n"
    "   -sgps <GPSDate>  : Set start time filter in gps format\n"
    "   -egps <GPSDate>  : Set end time filter in gps format\n"
    "   <GPSDate>        : Date format : WWWW SSSSSS\n"
    "   -GPSTimeFilter <Value> : Include or exclude GPSTIME log (UTC or GPS limit must be set) \n"
    "   <Value>          : 0          : Exclude all GPSTIME log\n"
    "                    : 1          : Include all GPSTIME log\n"
    "                    : 2 <offset> : Include all GPSTIME log in the filter range +/- an offset in seconds\n"
    "\n\n";

}  // namespace melvane::test
