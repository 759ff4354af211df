#pragma once
// The validity bits of one range of a frame's column, kept from the range's
// read until the join: the bits of its first 64 rows in the object itself,
// a heap block of its own from the 65th row on (its room, in words, in the
// block's first word). 8 bytes, where a pointer and a count take 16: a wide
// input has bits of every column in every range, most of which hold a row
// or two. The range counts the rows for all its columns, so that a row
// tells where its bit goes; whether the bits lie in a heap block, their
// owner keeps beside its other flags (RangeColumn) and tells release().

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace csvio::detail {

class RowBits {
public:
    static constexpr std::size_t wordBits = 64;

    RowBits() noexcept { bits_.word = 0; }

    // The word of row `row`'s bit, the bits holding every row up to it.
    std::uint64_t& wordOf(std::size_t row) {
        return row < wordBits ? bits_.word : bits_.block[row / wordBits];
    }
    // The words, from the first row's; `onHeap` as the owner keeps it.
    const std::uint64_t* data(bool onHeap) const { return onHeap ? bits_.block : &bits_.word; }

    // A cleared word for the rows from `row` (a multiple of 64, past the
    // first word's) on: the bits are then in a heap block, made with room for
    // `room` words (at least four) when the second word comes. Out of line:
    // the frame pass adds a word each 64 rows.
    [[gnu::noinline]] void addWord(std::size_t row, std::size_t room) {
        const std::size_t word = row / wordBits;
        if (word == 1) {
            const std::uint64_t first = bits_.word;
            bits_.block = allocated(room < 4 ? 4 : room);
            bits_.block[0] = first;
        } else if (word == static_cast<std::size_t>(bits_.block[-1])) {
            grow(2 * word);
        }
        bits_.block[word] = 0;
    }

    // Frees a heap block (`onHeap`); the bits are then empty.
    void release(bool onHeap) noexcept {
        if (onHeap) {
            std::free(bits_.block - 1);
        }
        bits_.word = 0;
    }

private:
    // Room for `room` words after the one that tells it.
    static std::uint64_t* allocated(std::size_t room) {
        auto* const block =
            static_cast<std::uint64_t*>(std::malloc((room + 1) * sizeof(std::uint64_t)));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        block[0] = room;
        return block + 1;
    }

    void grow(std::size_t room) {
        auto* const block = static_cast<std::uint64_t*>(
            std::realloc(bits_.block - 1, (room + 1) * sizeof(std::uint64_t)));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        block[0] = room;
        bits_.block = block + 1;
    }

    union Bits {
        std::uint64_t word;    // rows 0 to 63
        std::uint64_t* block;  // past the word that tells its room
    } bits_;
};

}  // namespace csvio::detail
