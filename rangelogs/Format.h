// The range transcoder: RANGE to RANGECMP, RANGECMP and RANGECMP3 to RANGE, applied to one
// message record at a time as it passes through the conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "msgconvert/IOMessage.h"
#include "rangelogs/BitCursor.h"
#include "rangelogs/RangeLogServices.h"
#include "rangelogs/RangeRecord.h"

namespace melvane {

// The main window's choices that decide what happens to range logs.
struct RangeLogSettings {
    bool CompressChecked = false;  // "RangeB Log Compression": RANGE becomes RANGECMP
    bool ExpandChecked = false;    // "RangeCmpB Log Expansion": RANGECMP becomes RANGE
    bool RinexOutput = false;      // "Convert To:" is "Rinex": RANGECMP and RANGECMP3 become RANGE
    bool AviationMode = false;     // RANGECMP3 is then left as it is
};

enum class RangeLogResult {
    Untouched,   // not a range log to transcode under the current settings
    Transcoded,  // the record now holds the transcoded message
    Failed,      // the record keeps the original message; counted in FailureCount
};

// RANGECMP3 cell names besides the signal names of the masks.
inline constexpr std::string_view NoSignal = "NOSIGNAL";  // the satellite has no such cell
inline constexpr std::string_view UnnamedSignal = "";     // a signal-mask bit that names no signal

class TFormatForm {
public:
    TFormatForm();
    explicit TFormatForm(std::unique_ptr<RangeLogServices> services);
    ~TFormatForm();
    TFormatForm(const TFormatForm &) = delete;
    TFormatForm &operator=(const TFormatForm &) = delete;

    RangeLogSettings Settings;

    // Rewrites the record in place when it is a range log to transcode. The record changes only
    // when the transcoded frame reads back; otherwise (a failed transcoding, or definitions that
    // cannot be asked for the range logs' ids) it stays as it was and FailureCount grows. A
    // look-up that throws while the definitions can still be read is thrown on.
    RangeLogResult ConvertRangeLog(IOMessage &message);

    // Frame in, frame out (28-byte long header, body, CRC-32). False, with `target` empty, for a
    // source whose body disagrees with its count or whose target would not fit a message record.
    bool CompressRange(std::span<const std::uint8_t> source, std::vector<std::uint8_t> &target);
    bool ExpandRangeCmp(std::span<const std::uint8_t> source, std::vector<std::uint8_t> &target);
    // The aviation build restores rollovers with the same wavelengths as the standard one.
    bool ExpandRangeCmpAviation(std::span<const std::uint8_t> source, std::vector<std::uint8_t> &target) {
        return ExpandRangeCmp(source, target);
    }
    bool ExpandRangeCmp3(std::span<const std::uint8_t> source, std::vector<std::uint8_t> &target);
    // `target` holds the header of the RANGE image; appends the records and closes the image.
    bool DecodeRangeCmp3(std::span<const std::uint8_t> source, std::vector<std::uint8_t> &target);

    // RANGECMP3 mask readers, at the cursor. Each returns the number of set bits read.
    int ReadGpsSatelliteMask();
    int ReadGlonassSatelliteMask();
    int ReadSbasSatelliteMask();
    int ReadGalileoSatelliteMask();
    int ReadBeidouSatelliteMask();
    int ReadQzssSatelliteMask();
    int ReadGpsSignalMask();
    int ReadGlonassSignalMask();
    int ReadSbasSignalMask();
    int ReadGalileoSignalMask();
    int ReadBeidouSignalMask();
    int ReadQzssSignalMask();
    int ReadGpsCellMask();
    int ReadGlonassCellMask();
    int ReadSbasCellMask();
    int ReadGalileoCellMask();
    int ReadBeidouCellMask();
    int ReadQzssCellMask();

    // Observation data of one system block into RANGE records appended to `rangeImage`.
    // False when the data runs past the body or the image past a message record.
    bool DecodeSystemObservations(std::vector<std::uint8_t> &rangeImage, const std::string &systemName);
    // One cell at the cursor: 111 bits for a reference cell, 82 for any other.
    RangeRecord DecodeSatelliteObservations(std::uint16_t prn, bool isReference, std::uint16_t glonassFrequency,
                                            const std::string &signalName, const std::string &systemName);
    // Metres to carrier cycles, or metres per second to Hz, with the sign of a Doppler:
    // -value / wavelength. 0 for a system name outside the six.
    static long double RangeToCycles(std::string_view systemName, std::string_view signalName,
                                     std::uint16_t glonassFrequency, double value);

    // RANGECMP3 decoding state, reset per message and per block.
    bool SatMaskBit = false;
    bool SignalMaskBit = false;
    std::int32_t MaskIndex = 0;
    std::int32_t SatelliteCount = 0;
    std::int32_t SignalCount = 0;
    std::int32_t SatelliteSignalCount = 0;  // cells of the current satellite that give a record
    bool GpsPresent = false;
    bool GlonassPresent = false;
    bool GalileoPresent = false;
    bool BeidouPresent = false;
    bool QzssPresent = false;
    bool SbasPresent = false;
    std::int32_t RangeRecordCount = 0;
    BitCursor Cursor;
    double RefPseudorange = 0.0;
    float RefRangeRate = 0.0f;
    std::vector<int> GpsPrns, GlonassPrns, GalileoPrns, BeidouPrns, SbasPrns, QzssPrns;
    // Per set signal-mask bit, in bit order: the signal's name, or UnnamedSignal.
    std::vector<std::string> GpsSignals, GlonassSignals, GalileoSignals, BeidouSignals, SbasSignals, QzssSignals;
    // Per PRN of the block, one entry per signal: its name where the cell is present, else NoSignal.
    std::map<int, std::vector<std::string>> CellSignals;

    // Message ids looked up by name; 0 while the definitions do not know them.
    std::uint32_t RangeId = 0;
    std::uint32_t RangeCmpId = 0;
    std::uint32_t RangeCmp3Id = 0;

    std::uint64_t FailureCount = 0;

private:
    using Transcoder = bool (TFormatForm::*)(std::span<const std::uint8_t>, std::vector<std::uint8_t> &);
    struct SystemState {
        bool &Present;
        std::vector<int> &Prns;
        std::vector<std::string> &Signals;
    };

    void LookUpIds();
    bool Transcode(IOMessage &message, Transcoder transcoder);
    SystemState StateOf(std::size_t system);
    int ReadSatelliteMask(std::size_t system);
    int ReadSignalMask(std::size_t system);
    int ReadCellMask(std::size_t system);
    std::uint16_t ReservedFor(std::uint32_t id);

    std::unique_ptr<RangeLogServices> Services;
    // The read-back lands here first; made with the first range log transcoded, as most
    // runs transcode none.
    std::unique_ptr<IOMessage> ReadBack;
    std::vector<std::uint8_t> SourceImage;
    std::vector<std::uint8_t> TargetImage;
};

}  // namespace melvane
