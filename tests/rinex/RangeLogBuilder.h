// Range logs built by hand for the RINEX tests: observation records in the receiver's binary
// layout (a u32 count, then 44-byte records), as a message record or as a frame body.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "msgconvert/IOMessage.h"

namespace melvane::test {

struct TestObservation {
    int System = 0;  // 0 GPS, 1 GLONASS, 2 SBAS, 3 Galileo, 4 BeiDou, 5 QZSS
    int Prn = 1;
    int Signal = 0;
    double Pseudorange = 20000000.0;
    double Adr = -100000000.0;
    float Doppler = 1000.0f;
    float CNo = 45.0f;
    float LockTime = 100.0f;
    bool PhaseLock = true;
    bool Parity = true;
    int GlonassFrequency = 7;       // channel + 7
    std::uint32_t ExtraStatus = 0;  // other status bits
};

inline std::uint32_t TrackingStatusOf(const TestObservation &o) {
    return (o.PhaseLock ? 1u << 10 : 0u) | (o.Parity ? 1u << 11 : 0u) |
           (static_cast<std::uint32_t>(o.System) & 7u) << 16 | (static_cast<std::uint32_t>(o.Signal) & 31u) << 21 |
           o.ExtraStatus;
}

class BodyPacker {
public:
    template <class T>
    void Put(T value) {
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(&value);
        Bytes.insert(Bytes.end(), bytes, bytes + sizeof value);
    }
    std::vector<std::uint8_t> Bytes;
};

// count: the observation count the body states (the records' number unless given).
inline std::vector<std::uint8_t> RangeBody(const std::vector<TestObservation> &observations, long count = -1) {
    BodyPacker p;
    p.Put(static_cast<std::uint32_t>(count < 0 ? static_cast<long>(observations.size()) : count));
    for (const TestObservation &o : observations) {
        p.Put(static_cast<std::uint16_t>(o.Prn));
        p.Put(static_cast<std::uint16_t>(o.GlonassFrequency));
        p.Put(o.Pseudorange);
        p.Put(0.05f);
        p.Put(o.Adr);
        p.Put(0.01f);
        p.Put(o.Doppler);
        p.Put(o.CNo);
        p.Put(o.LockTime);
        p.Put(TrackingStatusOf(o));
    }
    return p.Bytes;
}

// A range log (id 43) in a message record.
inline void FillRangeMessage(IOMessage &message, std::uint32_t week, std::uint32_t milliseconds,
                             const std::vector<std::uint8_t> &body, std::uint32_t timeStatus = 180) {
    ClearMessage(message);
    message.MessageIDWord = 43;
    message.Week = week;
    message.Milliseconds = milliseconds;
    message.TimeStatus = timeStatus;
    message.MessageLength = static_cast<std::uint32_t>(body.size());
    std::memcpy(message.Data, body.data(), body.size());
}

}  // namespace melvane::test
