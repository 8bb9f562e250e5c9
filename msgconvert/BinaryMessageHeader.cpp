/*
 * Keeps fixed-size byte images of binary headers and reads or writes their fields in place. Every
 * kind has the two sync bytes at offsets 0 and 1, with a third sync byte at offset 2 that depends
 * on the kind. The long header has its length byte at 3, a port byte at 7 and a 16-bit body length
 * at 8. The compressed header has a week at 6 and milliseconds at 8. The Vorn3 header stores at 8
 * a frame length that includes the header, so the body length is that value less Length. SetHeader
 * copies raw bytes without checks, so IsValid is the call that checks sync and length afterwards.
 */
#include "msgconvert/BinaryMessageHeader.h"

#include <cstring>

namespace melvane {
namespace {
void PutSync(std::uint8_t *image, std::uint8_t third) {
    image[0] = SyncByte1;
    image[1] = SyncByte2;
    image[2] = third;
}
bool HasSync(const std::uint8_t *image, std::uint8_t third) {
    return image[0] == SyncByte1 && image[1] == SyncByte2 && image[2] == third;
}
}  // namespace

BinaryMessageHeaderClass::BinaryMessageHeaderClass() : Image{} {
    PutSync(Image, LongSync3);
    // Reset rewrites only the sync bytes, so this length byte and the other fields survive it.
    // IsValid requires the length byte to equal LongHeaderLength.
    Image[3] = static_cast<std::uint8_t>(LongHeaderLength);
}

void BinaryMessageHeaderClass::Reset() { PutSync(Image, LongSync3); }

bool BinaryMessageHeaderClass::IsLengthValid() const { return GetMessageLength() <= MaxBodyLength; }

bool BinaryMessageHeaderClass::IsValid() const {
    return IsLengthValid() && HasSync(Image, LongSync3) && Image[3] == LongHeaderLength;
}

std::uint32_t BinaryMessageHeaderClass::GetMessageLength() const { return ReadU16(Image + 8); }

bool BinaryMessageHeaderClass::SetHeader(const std::uint8_t *buffer, std::size_t length) {
    // With too few bytes the image is left unchanged.
    if (length < LongHeaderLength) return false;
    std::memcpy(Image, buffer, LongHeaderLength);
    return true;
}

void BinaryMessageHeaderClass::SetMessageLength(std::uint32_t length) { WriteU16(Image + 8, length); }

// Port bytes 0..8 and 32 and above are accepted; 9 through 31 are rejected.
bool BinaryMessageHeaderClass::IsPortValid() const { return Image[7] <= 8 || Image[7] >= 32; }

CompressedBinaryHeaderClass::CompressedBinaryHeaderClass() : Image{} { PutSync(Image, ShortSync3); }

void CompressedBinaryHeaderClass::Reset() {
    // Unlike the long header's Reset, this one zeroes the whole image before writing the sync
    // bytes.
    std::memset(Image, 0, sizeof Image);
    PutSync(Image, ShortSync3);
}

bool CompressedBinaryHeaderClass::IsValid() const { return HasSync(Image, ShortSync3); }

bool CompressedBinaryHeaderClass::SetHeader(const std::uint8_t *buffer, std::size_t length) {
    if (length < ShortHeaderLength) return false;
    std::memcpy(Image, buffer, ShortHeaderLength);
    return true;
}

void CompressedBinaryHeaderClass::SetWeek(std::uint16_t week) { WriteU16(Image + 6, week); }
void CompressedBinaryHeaderClass::SetMilliseconds(std::uint32_t milliseconds) { WriteU32(Image + 8, milliseconds); }

void Vorn3BinaryMessageHeaderClass::Reset() {
    std::memset(Image, 0, sizeof Image);
    PutSync(Image, Vorn3Sync3);
}

std::uint32_t Vorn3BinaryMessageHeaderClass::FrameLength() const { return ReadU32(Image + 8); }

// Unsigned on purpose: a frame length below the header length wraps and fails.
bool Vorn3BinaryMessageHeaderClass::IsLengthValid() const {
    // Example: a frame length of 10 against a 24-byte Length wraps to a value near 2^32, which
    // exceeds MaxBodyLength.
    return FrameLength() - static_cast<std::uint32_t>(Length) <= MaxBodyLength;
}

bool Vorn3BinaryMessageHeaderClass::IsValid() const { return IsLengthValid() && HasSync(Image, Vorn3Sync3); }

std::uint32_t Vorn3BinaryMessageHeaderClass::GetMessageLength() const {
    return FrameLength() - static_cast<std::uint32_t>(Length);
}

bool Vorn3BinaryMessageHeaderClass::SetHeader(const std::uint8_t *buffer, std::size_t length) {
    if (length < Length) return false;
    std::memcpy(Image, buffer, Length);
    return true;
}

void Vorn3BinaryMessageHeaderClass::SetMessageLength(std::uint32_t length) {
    // Stores the body length plus Length, the inverse of GetMessageLength; for example, a body of
    // 100 with a 24-byte Length stores 124.
    WriteU32(Image + 8, length + static_cast<std::uint32_t>(Length));
}

// Same result as the Vorn3 Reset: a zeroed image with the Vorn3 sync bytes.
void Vorn3BinaryMessageHeaderWithTimeClass::Reset() {
    std::memset(Image, 0, sizeof Image);
    Image[0] = SyncByte1;
    Image[1] = SyncByte2;
    Image[2] = Vorn3Sync3;
}

}  // namespace melvane
