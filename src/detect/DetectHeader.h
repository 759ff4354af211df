#pragma once
// The header and the preamble of the head chunk, for dialect detection.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csvio/ReadOptions.h"
#include "detect/CellKind.h"

namespace csvio::detail {

/// A record of the head chunk under the winner's dialect.
struct HeadRecord {
    std::int64_t line = 0;  ///< the physical line where it starts, from 1
    std::vector<std::string> cells;
    std::vector<bool> quoted;  ///< by cell
};

/// Whether a shape is a number (an integer or a decimal).
inline bool isNumber(CellShape shape) {
    return shape == CellShape::Integer || shape == CellShape::Decimal;
}

/// The first records of `head` (at most `recordLimit`) under `options`, as
/// texts; a quote left open ends them.
std::vector<HeadRecord> firstRecords(const std::string& head, std::size_t recordLimit,
                                     const ReadOptions& options);

/// Whether the record at `first` names the columns of the records below it.
bool detectHeader(const std::vector<HeadRecord>& records, std::size_t first, bool decimalComma);

/// The records before the table, of a table `width` cells wide.
std::size_t countPreamble(const std::vector<HeadRecord>& records, std::size_t width,
                          bool decimalComma);

}  // namespace csvio::detail
