// Layouts of the CMR frames: type 147 with CMR messages 0 (observables), 1 (reference
// coordinates) and 2 (reference description), and the one generic layout of type 148.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace melvane {

constexpr std::uint8_t CMRSync = 0x02;
constexpr std::uint8_t CMREnd = 0x03;
constexpr std::uint32_t CMRTypeByte = 147;
constexpr std::uint32_t CMRGenericTypeByte = 148;

struct CMRFieldDescriptor {
    std::uint8_t Width;
    bool Signed;
    bool SecondFrequency;  // present only when the record says so
};

struct CMRTableEntry {
    std::int32_t MessageID;
    std::int32_t HeaderType;
    std::int32_t CMRType;  // ignored for header type 148
    std::span<const CMRFieldDescriptor> Fixed;
    std::span<const CMRFieldDescriptor> Repeated;
};

// Descriptors are numbered from 1 across the header bytes, the fixed part and the repeated
// record.
class CMRTable {
public:
    virtual ~CMRTable() = default;

    void SelectFirstEntry() { Current = 0; }
    bool FindMessageID(std::uint32_t id);
    // Header type 148 matches whatever the CMR type.
    bool FindCMRType(std::uint32_t headerType, std::uint32_t cmrType);
    std::uint32_t GetMessageID() const;
    std::uint32_t GetHeaderType() const;
    std::uint32_t GetFixedBits() const;            // without the header bytes
    std::uint32_t GetRecordBits() const;           // second-frequency fields included
    int GetFieldWidth(std::uint32_t index) const;  // 0 past the descriptors
    bool IsFieldSigned(std::uint32_t index) const;
    bool IsL2Field(std::uint32_t index) const;

private:
    const CMRFieldDescriptor *Descriptor(std::uint32_t index) const;
    std::size_t Current = 0;
};

// The four header bytes of a CMR frame.
class CMRMessageHeader {
public:
    virtual ~CMRMessageHeader() = default;
    CMRMessageHeader() { Reset(); }
    void Reset() {
        STX = CMRSync;
        Status = 0;
        Type = 0;
        Length = 0;
    }
    std::uint8_t STX, Status, Type, Length;
};

}  // namespace melvane
