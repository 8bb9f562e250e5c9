// The six header bytes of an RTCA frame: sync 0x99, a 24-bit station field (least significant
// byte first), the message type and the total frame length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/BinaryMessageHeader.h"

namespace melvane {

constexpr std::uint8_t RTCASync = 0x99;
constexpr std::size_t RTCAHeaderLength = 6;
constexpr std::size_t RTCACRCLength = 3;
constexpr std::size_t MaxRTCAFrameLength = 255;

class RTCAMessageHeaderClass : public BinaryMessageBaseClass {
public:
    RTCAMessageHeaderClass() { RTCAMessageHeaderClass::Reset(); }
    void Reset() override;
    bool IsLengthValid() const override;
    bool IsValid() const override;
    std::size_t GetSyncLength() const override { return 1; }
    std::uint8_t *GetHeader() override { return Image; }
    std::size_t GetHeaderLength() const override { return RTCAHeaderLength; }
    // Data bytes: the length byte less header and CRC (0 for a shorter length byte).
    std::uint32_t GetMessageLength() const override;
    std::size_t GetLengthOffset() const override { return 5; }
    std::size_t GetLengthSize() const override { return 1; }
    std::size_t GetTotalLength() const override { return Image[5]; }
    bool SetHeader(const std::uint8_t *buffer, std::size_t length) override;
    // length: the whole frame's; a length above 255 is kept as 0, which is never valid.
    void SetMessageLength(std::uint32_t length) override;
    virtual std::uint32_t GetMessageType() const { return Image[4]; }
    virtual std::uint32_t GetStationID() const;
    virtual void SetMessageType(std::uint32_t type) { Image[4] = static_cast<std::uint8_t>(type); }
    virtual void SetStationID(std::uint32_t station);

private:
    std::uint8_t Image[RTCAHeaderLength] = {};
};

}  // namespace melvane
