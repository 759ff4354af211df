#pragma once
// A column's storage, allocated once at its final size and filled in place
// by the reading threads (each its own rows), then handed to a Column.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "csvio/Frame.h"

namespace csvio::detail {

/// Words of a validity bitmap for `rows` rows.
inline std::size_t validityWords(std::size_t rows) { return (rows + 63) / 64; }

/// A column's values allocated as a Column keeps them, for one type.
struct ColumnValues {
    std::unique_ptr<std::uint8_t[]> bools;
    std::unique_ptr<std::int64_t[]> integers;
    std::unique_ptr<double[]> doubles;
    std::unique_ptr<std::uint64_t[]> textOffsets;  // rows + 1, from 0
    std::unique_ptr<char[]> textBytes;
};

class ColumnBuilder {
public:
    /// Storage for `rows` values of `type`, and `textBytes` bytes of text for
    /// a Text column. The values are not cleared; the bitmap is.
    ColumnBuilder(std::string name, ColumnType type, std::size_t rows, std::uint64_t textBytes);
    /// The column of `rows` values of `type` already in `values`, which it
    /// takes (they may have room for more); the bitmap is cleared.
    ColumnBuilder(std::string name, ColumnType type, std::size_t rows, ColumnValues&& values);

    std::uint8_t* bools() { return column_.bools_.get(); }
    std::int64_t* integers() { return column_.integers_.get(); }
    double* doubles() { return column_.doubles_.get(); }
    std::uint64_t* textOffsets() { return column_.textOffsets_.get(); }
    char* textBytes() { return column_.textBytes_.get(); }
    std::uint64_t* validity() { return column_.validity_.get(); }
    ColumnType type() const { return column_.type_; }

    /// The column, with `missing` missing values. The builder is then empty.
    Column finish(std::size_t missing);

private:
    Column column_;
};

}  // namespace csvio::detail
