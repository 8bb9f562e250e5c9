#include "pipeline/Circbuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace melvane {

namespace {

// A size that cannot be had goes the way of every failed allocation: the new handler (a run's
// ends the run as the memory's running out), else std::bad_alloc.
[[noreturn]] void SizeCannotBeHad() {
    if (const std::new_handler handler = std::get_new_handler()) handler();
    throw std::bad_alloc();
}

}  // namespace

void CircularBuffer::Reserve(std::size_t n) {
    if (Capacity >= n) return;
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[n]);
    Peek(grown.get(), Count);
    Storage = std::move(grown);
    Capacity = n;
    ReadPosition = 0;
    WritePosition = Count;  // Count < n, so the position lies inside the new storage
}

std::size_t CircularBuffer::Write(const std::uint8_t *data, std::size_t n) {
    if (n == 0 || data == nullptr) return 0;
    if (Capacity - Count < n) {
        constexpr std::size_t slack = 512;
        if (n > std::numeric_limits<std::size_t>::max() - Count - slack) SizeCannotBeHad();
        Reserve(Count + n + slack);
    }
    const std::size_t first = std::min(n, Capacity - WritePosition);
    std::memcpy(Storage.get() + WritePosition, data, first);
    if (n > first) std::memcpy(Storage.get(), data + first, n - first);
    Count += n;
    WritePosition = (WritePosition + n) % Capacity;
    return n;
}

void CircularBuffer::ThrowOutOfRange() { throw std::out_of_range("CircularBuffer: Attempt to index out of bounds"); }

CircularBuffer::Pieces CircularBuffer::Contiguous(std::size_t i, std::size_t n) const {
    if (i > Count || n > Count - i) ThrowOutOfRange();
    if (n == 0) return {};
    const std::size_t tail = Capacity - ReadPosition;
    if (i >= tail) return {{Storage.get() + (i - tail), n}, {}};
    const std::size_t first = std::min(n, tail - i);
    return {{Storage.get() + ReadPosition + i, first}, {Storage.get(), n - first}};
}

void CircularBuffer::Peek(std::uint8_t *dest, std::size_t n) const {
    n = std::min(n, Count);
    if (n == 0 || dest == nullptr) return;
    const std::size_t first = std::min(n, Capacity - ReadPosition);
    std::memcpy(dest, Storage.get() + ReadPosition, first);
    if (n > first) std::memcpy(dest + first, Storage.get(), n - first);
}

void CircularBuffer::Consume(std::size_t n) {
    n = std::min(n, Count);
    if (n == 0) return;
    // n <= Count <= Capacity, so one subtraction wraps it; this runs once per unknown byte.
    ReadPosition += n;
    if (ReadPosition >= Capacity) ReadPosition -= Capacity;
    Count -= n;
}

}  // namespace melvane
