// Bounded little-endian reads of a message body, for the writers that read logs at fixed
// offsets: a writer first asks whether the body holds what it reads, and refuses the message
// when it does not, so no body is ever read past what the log carried.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "msgconvert/IOMessage.h"

namespace melvane {

static_assert(std::endian::native == std::endian::little, "the bodies are read in place as little-endian");

class MessageBody {
public:
    explicit MessageBody(const IOMessage &message)
        : Bytes(message.Data),
          Length(message.MessageLength < MaxMessageData ? message.MessageLength : MaxMessageData) {}
    MessageBody(const std::uint8_t *bytes, std::size_t length) : Bytes(bytes), Length(length) {}

    std::size_t Size() const { return Length; }
    // True when the body holds `width` bytes from `offset` on.
    bool Holds(std::size_t offset, std::size_t width) const { return offset <= Length && width <= Length - offset; }
    bool Holds(std::size_t end) const { return end <= Length; }

    // The value at offset, or zero when the body does not hold it.
    template <class T>
    T Get(std::size_t offset) const {
        static_assert(std::is_arithmetic_v<T>);
        T value{};
        if (Holds(offset, sizeof(T))) std::memcpy(&value, Bytes + offset, sizeof(T));
        return value;
    }
    std::uint8_t U8(std::size_t offset) const { return Get<std::uint8_t>(offset); }
    std::uint16_t U16(std::size_t offset) const { return Get<std::uint16_t>(offset); }
    std::uint32_t U32(std::size_t offset) const { return Get<std::uint32_t>(offset); }
    std::int32_t I32(std::size_t offset) const { return Get<std::int32_t>(offset); }
    float F32(std::size_t offset) const { return Get<float>(offset); }
    double F64(std::size_t offset) const { return Get<double>(offset); }
    // A text field of at most `width` bytes, up to its terminating zero.
    std::string Text(std::size_t offset, std::size_t width) const {
        if (offset >= Length) return {};
        if (width > Length - offset) width = Length - offset;
        const auto *begin = reinterpret_cast<const char *>(Bytes + offset);
        const void *zero = std::memchr(begin, 0, width);
        return std::string(begin,
                           zero != nullptr ? static_cast<std::size_t>(static_cast<const char *>(zero) - begin) : width);
    }
    const std::uint8_t *Data() const { return Bytes; }

private:
    const std::uint8_t *Bytes;
    std::size_t Length;
};

// The message id: the low 16 bits of the id word.
inline std::uint16_t MessageId(const IOMessage &message) { return static_cast<std::uint16_t>(message.MessageIDWord); }

}  // namespace melvane
