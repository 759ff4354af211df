#pragma once
// The validity bits of one range of a frame's column, kept from the range's
// read until the join: a word a range lends it (the bits of its first 64
// rows) or a heap block of its own once they outgrow it. 16 bytes, where a
// GrowingBlock takes 24: a wide input has bits of every column in every
// range. A heap block's first word holds its room, in words after it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace csvio::detail {

class RowBits {
public:
    RowBits() : size_(0), owned_(0) {}
    ~RowBits() { release(); }
    RowBits(RowBits&& other) noexcept : size_(0), owned_(0) { take(other); }
    RowBits& operator=(RowBits&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    RowBits(const RowBits&) = delete;
    RowBits& operator=(const RowBits&) = delete;

    std::size_t size() const { return size_; }
    const std::uint64_t* data() const { return end_ - size_; }
    std::uint64_t operator[](std::size_t i) const { return data()[i]; }
    // The last word, by the end alone: the frame pass sets a bit in it for
    // each cell.
    std::uint64_t& back() { return end_[-1]; }
    std::size_t capacity() const {
        if (owned_ != 0) {
            return static_cast<std::size_t>(data()[-1]);
        }
        return end_ != nullptr ? 1 : 0;
    }

    // Out of line: the frame pass adds a word each 64 rows, and its per-cell
    // path stays as small as with a GrowingBlock's bits.
    [[gnu::noinline]] void pushBack(std::uint64_t word) {
        if (size_ == capacity()) {
            reserve(size_ < 4 ? 4 : 2 * size_);
        }
        *end_++ = word;
        ++size_;
    }
    // Room for `count` words in all (never less than now), on the heap.
    void reserve(std::size_t count) {
        if (count <= capacity()) {
            return;
        }
        std::uint64_t* const old = owned_ != 0 ? const_cast<std::uint64_t*>(data()) - 1 : nullptr;
        auto* const block = static_cast<std::uint64_t*>(
            owned_ != 0 ? std::realloc(old, (count + 1) * sizeof(std::uint64_t))
                        : std::malloc((count + 1) * sizeof(std::uint64_t)));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        if (owned_ == 0 && size_ != 0) {
            std::memcpy(block + 1, data(), size_ * sizeof(std::uint64_t));
        }
        block[0] = count;
        end_ = block + 1 + size_;
        owned_ = 1;
    }
    // The words so far (at most one) moved into the one word at `room`,
    // which the bits then use without owning it.
    void lendWord(std::uint64_t* room) {
        if (size_ != 0) {
            *room = data()[0];
        }
        releaseOwned();
        end_ = room + size_;
    }
    // Empty; a word lent stays its lender's.
    void release() noexcept {
        releaseOwned();
        end_ = nullptr;
        size_ = 0;
    }

private:
    void releaseOwned() noexcept {
        if (owned_ != 0) {
            std::free(const_cast<std::uint64_t*>(data()) - 1);
        }
        owned_ = 0;
    }

    void take(RowBits& other) noexcept {
        end_ = other.end_;
        size_ = other.size_;
        owned_ = other.owned_;
        other.end_ = nullptr;
        other.size_ = 0;
        other.owned_ = 0;
    }

    std::uint64_t* end_ = nullptr;  // past the last word
    std::size_t size_ : 63;
    std::size_t owned_ : 1;
};

}  // namespace csvio::detail
