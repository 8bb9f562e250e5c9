// A fixed-size byte buffer whose bytes start undefined. A large buffer that is zero-filled
// costs its whole size in memory and time at once; this one costs only the pages written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace melvane {

class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::size_t size) : Bytes(std::make_unique_for_overwrite<std::uint8_t[]>(size)), Length(size) {}

    std::uint8_t *data() { return Bytes.get(); }
    const std::uint8_t *data() const { return Bytes.get(); }
    std::size_t size() const { return Length; }
    bool empty() const { return Length == 0; }

private:
    std::unique_ptr<std::uint8_t[]> Bytes;
    std::size_t Length = 0;
};

}  // namespace melvane
