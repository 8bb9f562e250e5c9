// The three header bytes of an RTCM v3 frame: preamble 0xD3, 6 reserved bits and the 10-bit
// length of the message between the header and the CRC-24.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/BinaryMessageHeader.h"

namespace melvane {

constexpr std::uint8_t RTCMV3Preamble = 0xD3;
constexpr std::size_t RTCMV3HeaderLength = 3;
constexpr std::size_t RTCMV3CRCLength = 3;
constexpr std::size_t MaxRTCMV3FrameLength = 1029;  // a 1023-byte message, header and CRC

class RTCMV3MessageHeaderClass : public BinaryMessageBaseClass {
public:
    RTCMV3MessageHeaderClass() { RTCMV3MessageHeaderClass::Reset(); }
    void Reset() override;
    bool IsLengthValid() const override;
    bool IsValid() const override;
    std::size_t GetSyncLength() const override { return 1; }
    std::uint8_t *GetHeader() override { return Image; }
    std::size_t GetHeaderLength() const override { return RTCMV3HeaderLength; }
    std::uint32_t GetMessageLength() const override { return MessageLength; }
    std::size_t GetLengthOffset() const override { return 1; }
    std::size_t GetLengthSize() const override { return 2; }
    std::size_t GetTotalLength() const override { return MessageLength + RTCMV3HeaderLength + RTCMV3CRCLength; }
    bool SetHeader(const std::uint8_t *buffer, std::size_t length) override;
    // length: the whole frame's.
    void SetMessageLength(std::uint32_t length) override;

private:
    std::uint8_t Image[RTCMV3HeaderLength] = {};
    std::uint32_t MessageLength = 0;
};

}  // namespace melvane
