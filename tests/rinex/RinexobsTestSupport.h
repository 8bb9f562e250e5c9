// Hand-built logs for the RINEX 2.10 observation writer, and a run of the writer the way the
// conversion drives it: two scratch files as the final file and the temporary body, the
// messages fed by id in order, the one restart when L2 first appears, then the header at the
// start of the final file and the body appended after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "msgconvert/IOMessage.h"
#include "rangelogs/RangeRecord.h"
#include "rinex/RinexEnvironment.h"
#include "rinex/RinexFile.h"
#include "rinex/Rinexobs.h"

namespace melvane::test {

// 2026-12-12 21:52:07 UTC, the header date of every golden file.
constexpr const char *FixedTimeForGoldens = "1797112327";

// One channel record of a range log.
struct Channel {
    std::uint32_t System = RangeSystemGps;
    std::uint16_t Prn = 1;
    std::uint32_t Signal = 0;
    double Pseudorange = 0.0;
    double Adr = 0.0;
    float Doppler = 0.0f;
    float CNo = 45.0f;
    float LockTime = 100.0f;
    bool PhaseLock = true;
    bool Parity = true;
    bool Grouped = false;
};

using Message = std::unique_ptr<IOMessage>;

// A range log (id 43) of these channels; `extra` records follow in the body beyond the count.
Message RangeLog(std::uint32_t week, std::uint32_t milliseconds, const std::vector<Channel> &channels,
                 std::uint32_t timeStatus = 180, const std::vector<Channel> &extra = {});
// A log of the given id whose body is the bytes given.
Message BodyLog(std::uint16_t id, const std::vector<std::uint8_t> &body);
// Position log (id 42): solution status, datum, latitude, longitude (degrees), height above sea
// level, undulation, one standard deviation for all three axes.
Message PositionLog(std::uint32_t status, std::uint32_t datum, double latitude, double longitude, double height,
                    float undulation, float sigma);
Message MarkerLog(const std::string &number, const std::string &name, float antennaHeight,
                  const std::string &antennaType);
Message VersionLog(std::int32_t components, const std::string &model, const std::string &serial,
                   const std::string &software);
Message IonoUtcLog(std::int32_t leapSeconds);

// The observation dialog and header store of the tests.
RinexEnvironment TestEnvironment();

class Rinex2Run {
public:
    explicit Rinex2Run(const RinexEnvironment &environment = TestEnvironment());
    ~Rinex2Run();
    Rinex2Run(const Rinex2Run &) = delete;
    Rinex2Run &operator=(const Rinex2Run &) = delete;

    // Hands the message to the writer's feeder of its id; adds an epoch to Written.
    void Feed(const IOMessage &message);
    // Feeds the messages in order. When HasL2 turns true and `restart` holds, the files are
    // truncated, the writer restarted and the whole list fed again (once).
    void Convert(const std::vector<Message> &messages, bool restart = true);
    // The same over a source read again from its start for each pass: `pass` hands every
    // message of the source, in order, to the function it is given.
    void Convert(const std::function<void(const std::function<bool(const IOMessage &)> &)> &pass, bool restart = true);
    // The restart as the run makes it.
    void Restart();
    // Header step, then the final file as the assembly leaves it: header, then the body.
    std::string Finish();
    // The body written so far.
    std::string BodyText();

    RinexObs Writer;
    int Written = 0;
    int Restarts = 0;

private:
    std::FILE *OutputScratch = nullptr;
    std::FILE *BodyScratch = nullptr;
    RinexFile Output;
    RinexFile Body;
};

// The file's lines without their CR LF.
std::vector<std::string> Lines(const std::string &text);

}  // namespace melvane::test
