#pragma once
// Values of one range of a frame's column, kept from the range's read until
// the join: in room that the range lends it (a part of one block for all its
// columns, or its slots of the frame's column itself), or on the heap once
// they outgrow that room or before it is lent.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "engine/NumberParser.h"

namespace csvio::detail {

template <typename T>
class GrowingBlock {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    GrowingBlock() : capacity_(0), owned_(0), marked_(0) {}
    ~GrowingBlock() { release(); }
    GrowingBlock(GrowingBlock&& other) noexcept : capacity_(0), owned_(0), marked_(0) {
        take(other);
    }
    GrowingBlock& operator=(GrowingBlock&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    GrowingBlock(const GrowingBlock&) = delete;
    GrowingBlock& operator=(const GrowingBlock&) = delete;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const T* data() const { return data_; }
    T* data() { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T& back() { return data_[size_ - 1]; }
    std::size_t capacity() const { return capacity_; }
    // Where the next value goes: values written from there, within the
    // capacity, become the block's by grownBy().
    T* end() { return data_ + size_; }
    void grownBy(std::size_t count) { size_ += count; }

    // Inlined always: the frame pass pushes a value for each cell, and the
    // compiler's own choice changes with the size of the code around it.
    CSVIO_HOT_INLINE void pushBack(T value) {
        if (size_ == capacity_) {
            grow();
        }
        data_[size_++] = value;
    }
    void append(const T* values, std::size_t count) {
        if (size_ + count > capacity_) {
            reserve(std::max<std::size_t>(size_ + count, 2 * capacity()));
        }
        if (count != 0) {
            std::memcpy(data_ + size_, values, count * sizeof(T));
        }
        size_ += count;
    }
    // Room for `count` values in all (never less than now), on the heap.
    void reserve(std::size_t count) {
        if (count <= capacity_) {
            return;
        }
        T* const block = owned_ ? static_cast<T*>(std::realloc(data_, count * sizeof(T)))
                                : static_cast<T*>(std::malloc(count * sizeof(T)));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        if (!owned_ && size_ != 0) {
            std::memcpy(block, data_, size_ * sizeof(T));
        }
        data_ = block;
        capacity_ = count;
        owned_ = 1;
        marked_ = 0;
    }
    // The values so far moved into `room` of `count` values (more than now),
    // which the block then uses without owning it. `marked`: the lender's
    // mark of the room, which goes once the values move elsewhere.
    void lend(T* room, std::size_t count, bool marked = false) {
        if (size_ != 0) {
            std::memcpy(room, data_, size_ * sizeof(T));
        }
        releaseOwned();
        data_ = room;
        capacity_ = count;
        marked_ = marked ? 1 : 0;
    }
    // Whether the values lie in room lent with a mark.
    bool marked() const { return marked_ != 0; }
    // `room` of `count` values whose first `filled` already are this block's
    // values, used without owning it.
    void adopt(T* room, std::size_t count, std::size_t filled) {
        releaseOwned();
        data_ = room;
        capacity_ = count;
        size_ = filled;
        marked_ = 0;
    }
    // Whether the values lie in a heap block of the block's own.
    bool owned() const { return owned_ != 0; }
    // That heap block (of std::malloc), which the caller then frees; the
    // block is empty.
    T* handOver() noexcept {
        T* const block = data_;
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
        owned_ = 0;
        marked_ = 0;
        return block;
    }
    // Empty; the room lent stays its lender's.
    void release() noexcept {
        releaseOwned();
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
        marked_ = 0;
    }

private:
    // A block's first room: a few values. A wide input has a block per
    // column in every range, most of which hold a row or two; a range that
    // holds many rows reserves room for them after its first 32.
    static constexpr std::size_t minimumCapacity = std::max<std::size_t>(1, 32 / sizeof(T));

    // Out of line, so that pushBack stays small enough to be inlined.
    [[gnu::noinline]] void grow() {
        reserve(std::max<std::size_t>(minimumCapacity, 2 * capacity()));
    }

    void releaseOwned() noexcept {
        if (owned_) {
            std::free(data_);
        }
        owned_ = 0;
    }

    void take(GrowingBlock& other) noexcept {
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        owned_ = other.owned_;
        marked_ = other.marked_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
        other.owned_ = 0;
        other.marked_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    // 24 bytes in all: a wide input has blocks of every column in every range.
    std::size_t capacity_ : 62;
    std::size_t owned_ : 1;
    std::size_t marked_ : 1;
};

}  // namespace csvio::detail
