// Header images of the receiver's binary frames: long (AA 44 12), short (AA 44 13) and the
// older generation's (AA 44 11), the last with or without its time extension.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgconvert/IOMessage.h"

namespace melvane {

// The first two sync bytes are common to every frame kind, and the third tells them apart: 0x12
// for long, 0x13 for short and 0x11 for the older generation.
constexpr std::uint8_t SyncByte1 = 0xAA;
constexpr std::uint8_t SyncByte2 = 0x44;
constexpr std::uint8_t LongSync3 = 0x12;
constexpr std::uint8_t ShortSync3 = 0x13;
constexpr std::uint8_t Vorn3Sync3 = 0x11;
// Each header length counts the three sync bytes. A long frame occupies 28 header bytes, then its
// body, then 4 CRC bytes, so a 100-byte body makes a 132-byte frame.
constexpr std::size_t LongHeaderLength = 28;
constexpr std::size_t ShortHeaderLength = 12;
constexpr std::size_t Vorn3HeaderLength = 12;
constexpr std::size_t Vorn3TimeHeaderLength = 24;
constexpr std::size_t FrameCRCLength = 4;
constexpr std::uint32_t MaxBodyLength = static_cast<std::uint32_t>(MaxMessageData);

// Each header kind keeps its raw bytes in an Image array that GetHeader exposes. The body length
// field sits at a different place in each kind: 2 bytes at offset 8 for long, 1 byte at offset 3
// for short, and 4 bytes at offset 8 for the older generation. Callers should therefore ask
// GetLengthOffset and GetLengthSize rather than assume a position.
class BinaryMessageBaseClass {
public:
    virtual ~BinaryMessageBaseClass() = default;
    virtual void Reset() = 0;
    virtual bool IsLengthValid() const = 0;
    virtual bool IsValid() const = 0;
    virtual std::size_t GetSyncLength() const = 0;
    virtual std::uint8_t *GetHeader() = 0;
    virtual std::size_t GetHeaderLength() const = 0;
    // Counts only the body, without the header or CRC; GetTotalLength adds both.
    virtual std::uint32_t GetMessageLength() const = 0;
    virtual std::size_t GetLengthOffset() const = 0;
    virtual std::size_t GetLengthSize() const = 0;
    virtual std::size_t GetTotalLength() const = 0;
    // Copies GetHeaderLength bytes; false (image unchanged) when length is shorter.
    virtual bool SetHeader(const std::uint8_t *buffer, std::size_t length) = 0;
    virtual void SetMessageLength(std::uint32_t length) = 0;
};

// The long header is 28 bytes, with a two-byte body length at offset 8. The converter reads the
// message ID at offset 4, the type byte at 6, the port byte at 7, then sequence, idle time, time
// status, week, milliseconds, receiver status, reserved and software version up to offset 27.
class BinaryMessageHeaderClass : public BinaryMessageBaseClass {
public:
    BinaryMessageHeaderClass();
    void Reset() override;
    bool IsLengthValid() const override;
    bool IsValid() const override;
    std::size_t GetSyncLength() const override { return 3; }
    std::uint8_t *GetHeader() override { return Image; }
    std::size_t GetHeaderLength() const override { return LongHeaderLength; }
    std::uint32_t GetMessageLength() const override;
    std::size_t GetLengthOffset() const override { return 8; }
    std::size_t GetLengthSize() const override { return 2; }
    // For example, a body length of 100 gives 28 + 100 + 4 = 132.
    std::size_t GetTotalLength() const override { return LongHeaderLength + GetMessageLength() + FrameCRCLength; }
    bool SetHeader(const std::uint8_t *buffer, std::size_t length) override;
    void SetMessageLength(std::uint32_t length) override;
    // Port bytes 9 to 31 name no port.
    virtual bool IsPortValid() const;

private:
    std::uint8_t Image[LongHeaderLength];
};

// The short header is 12 bytes with a one-byte body length at offset 3, so a body holds at most
// 255 bytes, and IsLengthValid always returns true. The converter reads the ID at offset 4, the
// week at 6 and the milliseconds at 8.
class CompressedBinaryHeaderClass : public BinaryMessageBaseClass {
public:
    CompressedBinaryHeaderClass();
    void Reset() override;
    bool IsLengthValid() const override { return true; }
    bool IsValid() const override;
    std::size_t GetSyncLength() const override { return 3; }
    std::uint8_t *GetHeader() override { return Image; }
    std::size_t GetHeaderLength() const override { return ShortHeaderLength; }
    std::uint32_t GetMessageLength() const override { return Image[3]; }
    std::size_t GetLengthOffset() const override { return 3; }
    std::size_t GetLengthSize() const override { return 1; }
    std::size_t GetTotalLength() const override { return ShortHeaderLength + GetMessageLength() + FrameCRCLength; }
    bool SetHeader(const std::uint8_t *buffer, std::size_t length) override;
    // Only the low 8 bits are kept: a length of 300 (0x12C) is stored as 44.
    void SetMessageLength(std::uint32_t length) override { Image[3] = static_cast<std::uint8_t>(length); }
    virtual void SetWeek(std::uint16_t week);
    virtual void SetMilliseconds(std::uint32_t milliseconds);

private:
    std::uint8_t Image[ShortHeaderLength];
};

// The older generation's header holds its body length in 4 bytes at offset 8. Its header length
// comes from Length: 12 for this class and 24 for the time-extension subclass. Image is always
// sized for the larger form so that both classes share it.
class Vorn3BinaryMessageHeaderClass : public BinaryMessageBaseClass {
public:
    Vorn3BinaryMessageHeaderClass() { Vorn3BinaryMessageHeaderClass::Reset(); }
    void Reset() override;
    bool IsLengthValid() const override;
    bool IsValid() const override;
    std::size_t GetSyncLength() const override { return 3; }
    std::uint8_t *GetHeader() override { return Image; }
    std::size_t GetHeaderLength() const override { return Length; }
    std::uint32_t GetMessageLength() const override;
    std::size_t GetLengthOffset() const override { return 8; }
    std::size_t GetLengthSize() const override { return 4; }
    std::size_t GetTotalLength() const override { return FrameLength(); }
    bool SetHeader(const std::uint8_t *buffer, std::size_t length) override;
    void SetMessageLength(std::uint32_t length) override;

protected:
    // Lets the time subclass set the 24-byte length without running this class's Reset; the
    // subclass constructor then runs its own Reset.
    explicit Vorn3BinaryMessageHeaderClass(std::size_t headerLength) : Length(headerLength) {}
    std::uint32_t FrameLength() const;
    // Value-initialised, so every byte starts at zero before any Reset.
    std::uint8_t Image[Vorn3TimeHeaderLength] = {};
    std::size_t Length = Vorn3HeaderLength;
};

class Vorn3BinaryMessageHeaderWithTimeClass : public Vorn3BinaryMessageHeaderClass {
public:
    Vorn3BinaryMessageHeaderWithTimeClass() : Vorn3BinaryMessageHeaderClass(Vorn3TimeHeaderLength) {
        Vorn3BinaryMessageHeaderWithTimeClass::Reset();
    }
    void Reset() override;
};

// Little-endian helpers shared by the binary codecs.
inline std::uint16_t ReadU16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Least significant byte first: bytes 01 02 03 04 give 0x04030201.
inline std::uint32_t ReadU32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// Only the low 16 bits of v are written; higher bits are dropped.
inline void WriteU16(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void WriteU32(std::uint8_t *p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace melvane
