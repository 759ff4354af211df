#pragma once
// The rules of one read, compiled from the options: what the record layer and
// the cell rule read, and nothing else.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csvio/ReadOptions.h"

namespace csvio::detail {

enum class CellRule : unsigned char {
    Double,    ///< the whole cell as strtod reads it
    Single,    ///< the whole cell as strtof reads it
    LikeStof,  ///< the number at the start of the cell, as std::stof reads it
    Text,      ///< no conversion: the cells' texts go to RowSink::textRecord()
};

/// Every rule of a read, compiled once from the options; the hot loop reads
/// nothing else.
struct Dialect {
    char delimiter = ',';
    char comment = '#';  ///< '\0': no comment lines
    char quote = '"';    ///< '\0': no quoting
    bool header = false;
    bool skipByteOrderMark = true;
    bool carriageReturnEndsLine = true;
    bool emptyLineIsRow = false;      ///< a line with nothing on it yields an empty row
    bool lastEmptyCellCounts = true;  ///< "1,2," has three cells, not two
    CellRule rule = CellRule::Double;
    BadCell badCell = BadCell::NaN;
    OutOfRange outOfRange = OutOfRange::Fail;
    bool whitespaceSeparated = false;  ///< runs of spaces and tabs separate cells
    char decimalPoint = '.';
    std::uint64_t skipLines = 0;  ///< physical lines skipped at the input's start
    bool padShortRecords = false;
    /// Unquoted cells equal to one of these are missing (NaN, reported as
    /// CellReport::Reason::Missing) instead of converted; empty: none.
    std::vector<std::string> missing;
    /// The columns selected, as given (indices and names); empty: every column.
    std::vector<ColumnRef> columns;
    /// The file's positions of `columns`, in the order given, once known: at
    /// once for indices, from the header for names (resolveColumns()).
    std::vector<std::size_t> selected;
};

/// The rules of the configurable reader. Throws std::invalid_argument for
/// options that contradict each other.
Dialect dialectOf(const ReadOptions& options);

/// Whether a selection is given but its names are not yet found in a header.
inline bool namesPending(const Dialect& dialect) {
    return !dialect.columns.empty() && dialect.selected.empty();
}

/// The file's positions of `columns`, names found in the header `names` of
/// `inputName`. Throws ReadError for a name the header lacks and for a
/// column selected twice (neither has a line: a range's numbering would not
/// reach the header).
std::vector<std::size_t> resolveColumns(const std::vector<ColumnRef>& columns,
                                        const std::vector<std::string>& names,
                                        const std::string& inputName);

}  // namespace csvio::detail
