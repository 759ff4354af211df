#pragma once
// Rows of doubles: a whole table, or one row at a time for a callback.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ReadOptions.h"

namespace csvio {

struct Table {
    std::vector<std::string> header;        ///< empty unless ReadOptions::header
    std::vector<std::vector<double>> rows;  ///< one row per record, in file order
    /// The cells reported, by reason, whether `onBadCell` is set or not.
    CellCounts badCells;
};

/// Called once with the header's names, as selected, before the first row;
/// not called without ReadOptions::header.
using HeaderCallback = std::function<void(const std::vector<std::string>& names)>;

/// Called with the physical line where a record starts and its values;
/// returns false to stop the read early.
using RowCallback = std::function<bool(std::int64_t line, const std::vector<double>& values)>;

/// Called with the physical line where a record starts and its cells as
/// texts, quotes removed, nothing converted or trimmed; the views live until
/// the call returns. Returns false to stop the read early.
using RecordCallback =
    std::function<bool(std::int64_t line, const std::vector<std::string_view>& cells)>;

}  // namespace csvio
