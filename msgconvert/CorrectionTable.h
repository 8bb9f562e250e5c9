// Lookups shared by the layout tables of the correction frames: constant arrays of entries,
// one of them selected at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>

namespace melvane {

// Selects, in current, the first entry that matches and answers true; else entry 0, false.
template <typename Entries, typename Match>
bool SelectFirst(const Entries &entries, std::size_t &current, Match match) {
    for (std::size_t i = 0; i < std::size(entries); ++i)
        if (match(entries[i])) {
            current = i;
            return true;
        }
    current = 0;
    return false;
}

// The bits a part of a layout takes.
template <typename Field>
std::uint32_t SumOfWidths(std::span<const Field> fields) {
    std::uint32_t bits = 0;
    for (const Field &f : fields) bits += f.Width;
    return bits;
}

// Descriptor index (from 1) numbered across the parts in their order; null past them.
template <typename Field>
const Field *DescriptorAt(std::uint32_t index, std::initializer_list<std::span<const Field>> parts) {
    if (index < 1) return nullptr;
    std::size_t i = index - 1;
    for (std::span<const Field> part : parts) {
        if (i < part.size()) return &part[i];
        i -= part.size();
    }
    return nullptr;
}

// The id of the first other entry of the current one's kind (same type and variant), else the
// current entry's own.
template <typename Entries, typename SameKind>
std::uint32_t EquivalentMessageID(const Entries &entries, std::size_t current, SameKind sameKind) {
    const auto &entry = entries[current];
    for (const auto &e : entries)
        if (sameKind(e, entry) && e.MessageID != entry.MessageID) return static_cast<std::uint32_t>(e.MessageID);
    return static_cast<std::uint32_t>(entry.MessageID);
}

}  // namespace melvane
