// A small set of definitions that exercises each store's rules.
#pragma once

namespace melvane::test {

// This text is parsed by DefinitionsFixture::FromText. Enum blocks list value then name, class
// blocks list fields, and each log line gives id, name and help, followed by flags and fields. Ids
// are picked for the tests: 44, 0 and 904 are absent; RANGE, RANGECMP and RANGEX share a prefix;
// R_NGE holds a literal underscore; 901 has forty-character texts. The six enumeration values fill
// the enumeration table exactly.
inline constexpr const char *StoreDefinitions = R"(
enum 56 TIME_STATUS
  20 UNKNOWN
  100 COARSE
  180 FINESTEERING
enum 300 SOLUTION_STATUS
  0 SOL_COMPUTED
  1 INSUFFICIENT_OBS
enum 301 LONG_NAMES
  7 ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ

class OBS
  field prn  u16 "%hu"
  field pad  u16 "%hu"
  field psr  f64 "%.3lf"

log 43 RANGE "Satellite range information"
  array obs[10] OBS
log 140 RANGECMP "Compressed range"
  field count u32 "%lu"
log 9 RANGEX "Named like RANGE"
  field a u32 "%lu"
log 42 BESTPOS "Best position"
  field sol enum SOLUTION_STATUS
  field lat f64 "%.11lf"
  field stn char[4] "%s"
  field age f32 "%.3f" optional
log 268 RAWIMU "Raw IMU"
  hidden
  field week u32 "%lu"
log 269 SECRET "Hidden log"
  hidden
  field week u32 "%lu"
log 270 UNCONVERTED "Not supported"
  unsupported
  field week u32 "%lu"
log 218 GPGGA "NMEA fix"
  style 1
  unsupported
log 259 GPGGARTK "NMEA fix with RTK"
  style 1
  unsupported
log 271 GPGGAX "Not NMEA: six characters"
  field a u32 "%lu"
log 272 INTERNAL "Not in the list"
  notselectable
  field a u32 "%lu"
log 900 HIGHID "Above the hidden limit"
  field a u32 "%lu"
log 901 ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ"
  field a u32 "%lu"
log 902 R_NGE "Underscore in the name"
  field a u32 "%lu"
log 903 FORMATS "Format texts"
  field a u32 "%S"
  field b u32 "%S "
  field c u32 "%x"
  field d u32 "%x"
  field e u32 "%lu"
)";

}  // namespace melvane::test
