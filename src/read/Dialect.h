#pragma once
// The rules of one read, compiled from the options: what the record layer and
// the cell rule read, and nothing else.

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
};

/// The rules of the configurable reader. Throws std::invalid_argument for
/// options that contradict each other.
Dialect dialectOf(const ReadOptions& options);

}  // namespace csvio::detail
