// The binary time log (id 101, "TIME") as a raw frame, for the receiver's GPS-UTC offset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace melvane {

class TTimeMessage {
public:
    static constexpr std::uint16_t TimeMessageId = 101;
    static constexpr std::size_t HeaderLength = 28;
    // The body read: at most 44 bytes, and at least up to the offset's end.
    static constexpr std::size_t MaxBodyLength = 44;
    static constexpr std::size_t UtcOffsetAt = 20;

    // Takes a long-header (AA 44 12) frame of the time log whose body lies within `length`
    // bytes; false, and nothing changed, for anything else.
    bool Load(const std::uint8_t *frame, std::size_t length);
    // GPS - UTC (s) of the frame taken, 0.0 when none was.
    double GetUtcOffset() const;

private:
    bool Valid = false;
    std::array<std::uint8_t, HeaderLength + MaxBodyLength> Frame{};
};

}  // namespace melvane
