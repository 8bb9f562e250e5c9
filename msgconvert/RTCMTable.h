// Layouts of the RTCM v2 messages: per record id, the RTCM type, the layout variant and the
// field widths of the header, the fixed part and one repeated record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace melvane {

struct RTCMFieldDescriptor {
    std::uint8_t Width;
    bool Signed;
};

struct RTCMTableEntry {
    std::int32_t MessageID;
    std::int32_t RTCMType;
    std::int32_t Variant;  // -1: one layout; else the first data field that selects this one
    std::span<const RTCMFieldDescriptor> Fixed;
    std::span<const RTCMFieldDescriptor> Repeated;
};

constexpr std::int32_t NoVariant = -1;

// The selection of one table entry. Descriptors are numbered from 1 across the header, the
// fixed part and the repeated record; a number past them has width 0.
class RTCMTable {
public:
    virtual ~RTCMTable() = default;

    // Each find starts from the first entry and selects the first match (true), or selects
    // entry 0 (false). The whole 32-bit value is compared with the ids.
    bool FindMessageID(std::uint32_t id);
    bool FindRTCMType(std::uint32_t type);
    bool FindRTCMTypeAndVariant(std::uint32_t type, std::int32_t variant);

    std::uint32_t GetMessageID() const;
    std::uint32_t GetRTCMType() const;
    std::int32_t GetVariant() const;
    std::uint32_t GetHeaderFieldCount() const;
    std::uint32_t GetHeaderBits() const;
    std::uint32_t GetFixedBits() const;
    std::uint32_t GetRecordBits() const;
    int GetFieldWidth(std::uint32_t index) const;
    bool IsFieldSigned(std::uint32_t index) const;
    // Header or fixed part.
    bool IsFixedField(std::uint32_t index) const;
    // The first other entry of the same type and variant, else the entry itself.
    std::uint32_t GetEquivalentMessageID() const;

    static std::size_t EntryCount();

private:
    const RTCMFieldDescriptor *Descriptor(std::uint32_t index) const;
    std::size_t Current = 0;
};

}  // namespace melvane
