// Rows of a definition store, indexed by id and sized for every id the tables hold, but
// allocated a page at a time when first written: a run pays for the definitions it loads,
// not for all of them. Rows never move once allocated, so pointers into them stay valid.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace melvane {

template <class Row>
class LazyRows {
public:
    // Rows per allocation: about one memory page.
    static constexpr std::size_t ChunkRows = sizeof(Row) >= 4096 ? 1 : 4096 / sizeof(Row);

    // count rows, all zero; allocates nothing but the chunk table.
    void Reset(std::size_t count) {
        Count = count;
        Chunks.clear();
        Chunks.resize((count + ChunkRows - 1) / ChunkRows);
    }
    std::size_t Size() const { return Count; }

    // The row as it stands; a row never written reads as all zero. index < Size().
    const Row &Read(std::size_t index) const {
        const std::unique_ptr<Row[]> &chunk = Chunks[index / ChunkRows];
        return chunk ? chunk[index % ChunkRows] : Zero;
    }
    // Whether the page of the row has been made; a row of a page not made reads as zero.
    bool Made(std::size_t index) const { return Chunks[index / ChunkRows] != nullptr; }
    // The first row of the page after the row's.
    static std::size_t NextPage(std::size_t index) { return (index / ChunkRows + 1) * ChunkRows; }
    // The row for writing, its page allocated (all zero) on first use. index < Size().
    Row &Write(std::size_t index) {
        std::unique_ptr<Row[]> &chunk = Chunks[index / ChunkRows];
        if (!chunk) chunk = std::make_unique<Row[]>(ChunkRows);
        return chunk[index % ChunkRows];
    }

private:
    static inline const Row Zero{};
    std::size_t Count = 0;
    std::vector<std::unique_ptr<Row[]>> Chunks;
};

}  // namespace melvane
