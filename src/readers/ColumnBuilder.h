#pragma once
// A column's storage, allocated once at its final size and filled in place
// by the reading threads (each its own rows), then handed to a Column.
//
// The columns stay in small pages, with no large-page advice: a large page
// costs less to fault only when the system has one at hand, and on a
// machine where it must first gather (or its host first back) 2 MiB of
// fresh memory, a fresh process's first read of 200 MiB of values took
// 0.41 s in large pages against 0.25 s in small ones (0.21 s against 0.25 s
// warm, when the pages a read gave back are at hand).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "csvio/Frame.h"
#include "platform/Platform.h"

namespace csvio::detail {

// Gives back a block of a column's storage, which the reading threads may
// have written at one type and the column keeps at another: pages mapped
// for it alone, or a block of std::malloc.
struct FreeBlock {
    std::size_t mappedBytes = 0;  // 0: from std::malloc
    void operator()(void* block) const noexcept;
};

/// Words of a validity bitmap for `rows` rows.
inline std::size_t validityWords(std::size_t rows) { return (rows + 63) / 64; }

/// `count` uninitialised values from std::malloc, freed by FreeBlock.
template <typename T>
std::unique_ptr<T[], FreeBlock> allocateBlock(std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    void* const block = std::malloc(count != 0 ? count * sizeof(T) : sizeof(T));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return std::unique_ptr<T[], FreeBlock>(static_cast<T*>(block));
}

/// `count` uninitialised values of 8 bytes, freed by FreeBlock.
template <typename T>
std::unique_ptr<T[], FreeBlock> allocateWords(std::size_t count) {
    static_assert(sizeof(T) == 8);
    return allocateBlock<T>(count);
}

/// `count` values of 8 bytes in pages of their own, which go back to the
/// system when freed (a freed heap block may stay with the process, and with
/// the thread that asked for it); from std::malloc where pages are refused.
/// Pages never written take no memory.
template <typename T>
std::unique_ptr<T[], FreeBlock> mapWords(std::size_t count) {
    static_assert(sizeof(T) == 8);
    const std::size_t bytes = (count != 0 ? count : 1) * sizeof(T);
    if (void* const pages = mapPages(bytes)) {
        return std::unique_ptr<T[], FreeBlock>(static_cast<T*>(pages), FreeBlock{bytes});
    }
    return allocateWords<T>(count);
}

/// A column's values allocated as a Column keeps them, for one type: blocks
/// of std::malloc, or pages (FreeBlock).
struct ColumnValues {
    std::unique_ptr<std::uint8_t[], FreeBlock> bools;
    std::unique_ptr<std::int64_t[], FreeBlock> integers;
    std::unique_ptr<double[], FreeBlock> doubles;
    std::unique_ptr<std::uint64_t[], FreeBlock> textOffsets;  // rows + 1, from 0
    std::unique_ptr<char[], FreeBlock> textBytes;
};

class ColumnBuilder {
public:
    /// Storage for `rows` values of `type`, and `textBytes` bytes of text for
    /// a Text column. The values are not cleared; the bitmap is.
    ColumnBuilder(std::string name, ColumnType type, std::size_t rows, std::uint64_t textBytes)
        : column_(allocated(std::move(name), type, rows, textBytes)) {}
    /// The column of `rows` values of `type` already in `values`, which it
    /// takes (they may have room for more); the bitmap is cleared.
    ColumnBuilder(std::string name, ColumnType type, std::size_t rows, ColumnValues&& values)
        : column_(ofValues(std::move(name), type, rows, std::move(values))) {}

    /// A column as the builders above make it, for a caller that keeps it in
    /// place (a frame's columns) and fills it through storageOf().
    static Column allocated(std::string name, ColumnType type, std::size_t rows,
                            std::uint64_t textBytes);
    static Column ofValues(std::string name, ColumnType type, std::size_t rows,
                           ColumnValues&& values);

    /// Where a column's values go.
    struct Storage {
        ColumnType type = ColumnType::Text;
        std::uint8_t* bools = nullptr;
        std::int64_t* integers = nullptr;
        double* doubles = nullptr;
        std::uint64_t* textOffsets = nullptr;
        char* textBytes = nullptr;
        std::uint64_t* validity = nullptr;
    };
    static Storage storageOf(Column& column) noexcept;
    /// `column`'s count of missing values: its rows whose bit is clear.
    static void countMissing(Column& column) noexcept;
    /// A Text column's bytes, read in `from`, turned into UTF-8.
    static void recodeText(Column& column, Encoding from);

    std::uint8_t* bools() { return storageOf(column_).bools; }
    std::int64_t* integers() { return storageOf(column_).integers; }
    double* doubles() { return storageOf(column_).doubles; }
    std::uint64_t* textOffsets() { return storageOf(column_).textOffsets; }
    char* textBytes() { return storageOf(column_).textBytes; }
    std::uint64_t* validity() { return storageOf(column_).validity; }
    ColumnType type() const { return column_.type(); }

    /// A Text column's bytes, read in `from`, turned into UTF-8.
    void recodeText(Encoding from) { recodeText(column_, from); }

    /// The column, with `missing` missing values. The builder is then empty.
    Column finish(std::size_t missing);

    /// The bytes of the pages that `column`'s 8-byte values own (mapWords), 0 when they are
    /// a heap block or the column keeps none.
    static std::size_t mappedBytes(const Column& column) noexcept;
    /// Hands `column`'s 8-byte values over, for a caller that moves their pages (pycsvio lays
    /// the columns of one type side by side so): the column then holds none and must not be
    /// read for them; the caller frees them as mappedBytes() said. None for values that the
    /// column keeps in itself.
    static void* releaseWords(Column& column) noexcept;

private:
    Column column_;
};

}  // namespace csvio::detail
