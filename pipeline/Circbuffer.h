// Growable byte ring that holds the framer's undecided bytes between blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace melvane {

class CircularBuffer {
public:
    CircularBuffer() = default;
    virtual ~CircularBuffer() = default;
    CircularBuffer(const CircularBuffer &) = delete;
    CircularBuffer &operator=(const CircularBuffer &) = delete;

    // Makes the capacity at least n; the content becomes linear when the storage grows. Storage
    // that cannot be had (as more than the address space, in Write) fails as any allocation
    // does: the new handler, else std::bad_alloc.
    void Reserve(std::size_t n);
    // Appends n bytes and returns n; grows to exactly what is needed plus 512 bytes.
    std::size_t Write(const std::uint8_t *data, std::size_t n);
    // Byte i counted from the oldest one; throws std::out_of_range outside 0 .. Count - 1.
    // Inline: the framer reads most bytes through it.
    std::uint8_t At(std::size_t i) const {
        if (i >= Count) ThrowOutOfRange();
        const std::size_t tail = Capacity - ReadPosition;
        return Storage[i < tail ? ReadPosition + i : i - tail];
    }
    // The n bytes from index i on, as at most two contiguous pieces (the second empty unless
    // they wrap), so a scan need not index byte by byte. Valid until the next Write or Reserve;
    // throws std::out_of_range when i + n exceeds Count.
    struct Pieces {
        std::span<const std::uint8_t> First;
        std::span<const std::uint8_t> Second;
    };
    Pieces Contiguous(std::size_t i, std::size_t n) const;
    // Copies the oldest min(n, Count) bytes into dest without removing them.
    void Peek(std::uint8_t *dest, std::size_t n) const;
    // Removes the oldest min(n, Count) bytes.
    void Consume(std::size_t n);

    std::size_t GetCapacity() const { return Capacity; }
    std::size_t GetCount() const { return Count; }

private:
    [[noreturn]] static void ThrowOutOfRange();

    std::unique_ptr<std::uint8_t[]> Storage;
    std::size_t Capacity = 0;
    std::size_t Count = 0;
    // Offsets into Storage rather than raw pointers, so a growth cannot leave them dangling.
    std::size_t ReadPosition = 0;
    std::size_t WritePosition = 0;
};

}  // namespace melvane
