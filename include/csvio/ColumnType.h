#pragma once
// The types of a Frame's columns, and how options name a column: by its
// 0-based position or by its header name.

#include <cstddef>
#include <string>
#include <utility>

namespace csvio {

/// What a column holds; inference tries them in this order (see Frame.h).
enum class ColumnType {
    Bool,       ///< true/false, True/False, TRUE/FALSE
    Int64,      ///< a signed 64-bit integer
    Double,     ///< a double, as readTable reads it
    Date,       ///< days since 1970-01-01 (YYYY-MM-DD)
    Timestamp,  ///< nanoseconds since 1970-01-01T00:00:00Z
    Text,       ///< the cell's bytes, quotes removed
};

/// A column by position (from 0, as in the file) or by header name:
/// `{2, ColumnType::Double}` and `{"zip", ColumnType::Text}` both work.
struct ColumnKey {
    ColumnKey(std::size_t position) : index(position) {}  // NOLINT: implicit on purpose
    ColumnKey(int position) : index(static_cast<std::size_t>(position)) {}    // NOLINT
    ColumnKey(std::string header) : name(std::move(header)), byName(true) {}  // NOLINT
    ColumnKey(const char* header) : name(header), byName(true) {}             // NOLINT

    std::size_t index = 0;
    std::string name;
    bool byName = false;
};

}  // namespace csvio
