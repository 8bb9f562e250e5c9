// Layouts of the RTCA messages: types 4 and 7 (three variants of type 7), each as a decoded
// layout from the frame's first byte and as a carrier layout of the data after the header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace melvane {

struct RTCAFieldDescriptor {
    std::uint8_t Width;
    double Scale;  // the value of one unit
    bool Signed;
};

struct RTCATableEntry {
    std::int32_t MessageID;
    std::int32_t RTCAType;
    std::int32_t Variant;  // 65535: one layout for the type
    bool LsbFirst;
    // The layout starts at the frame's first byte (its first fields are the header's).
    bool FromFrameStart;
    std::span<const RTCAFieldDescriptor> Fixed;
    std::span<const RTCAFieldDescriptor> Repeated;
};

constexpr std::int32_t AnyRTCAVariant = 65535;

// Descriptors are numbered from 1 across the fixed part and the repeated record.
class RTCATable {
public:
    virtual ~RTCATable() = default;

    // Each find starts from the first entry and selects the first match (true), or selects
    // entry 0 (false). The whole 32-bit value is compared with the ids.
    bool FindMessageID(std::uint32_t id);
    bool FindRTCAType(std::uint32_t type);
    bool FindRTCATypeAndVariant(std::uint32_t type, std::int32_t variant);

    std::uint32_t GetMessageID() const;
    std::uint32_t GetRTCAType() const;
    std::int32_t GetVariant() const;
    bool GetBitOrder() const;  // true: least significant bit first
    bool IsFromFrameStart() const;
    std::uint32_t GetFixedBits() const;
    std::uint32_t GetRecordBits() const;
    int GetFieldWidth(std::uint32_t index) const;  // 0 past the descriptors
    double GetFieldScale(std::uint32_t index) const;
    bool IsFieldSigned(std::uint32_t index) const;
    // The first other entry of the same type and variant, else the entry itself.
    std::uint32_t GetEquivalentMessageID() const;

private:
    const RTCAFieldDescriptor *Descriptor(std::uint32_t index) const;
    std::size_t Current = 0;
};

}  // namespace melvane
