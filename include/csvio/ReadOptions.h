#pragma once
// What a read is told: the dialect, the number rule, what becomes of bad and
// out-of-range cells, threads and callbacks; and what it reports of a cell.
// The rules these options select are described in TableReader.h.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ColumnType.h"

namespace csvio {

/// How a cell's number is rounded.
enum class Precision {
    Double,  ///< to the nearest double, as std::strtod does in the "C" locale
    Single,  ///< to the nearest float, widened to double
};

/// What becomes of a cell that holds no number.
enum class BadCell {
    NaN,   ///< it holds a quiet NaN, so that the columns stay aligned
    Skip,  ///< it yields no value; the later cells of its row move left
    Fail,  ///< the read stops with a ReadError
};

/// What becomes of a number beyond the chosen precision's range.
enum class OutOfRange {
    Fail,      ///< the read stops with a ReadError
    Saturate,  ///< the cell holds the rounded value (+-inf or a signed zero)
};

/// One cell that did not convert, or converted out of range.
struct CellReport {
    enum class Reason {
        NotANumber,  ///< the cell holds no number (an empty cell included)
        OutOfRange,  ///< the number rounds to an infinity or to zero
    };
    std::int64_t line = 0;     ///< physical line where the cell starts, from 1
    std::size_t column = 0;    ///< position of the cell in its record, from 0
    std::uint64_t offset = 0;  ///< byte offset of the cell's first byte in the input
    std::string text;          ///< the cell as read, quotes removed
    Reason reason = Reason::NotANumber;
    double value = 0;  ///< what the row holds for it (NaN, +-inf, +-0); none under Skip
};

struct ReadOptions {
    char delimiter = ',';  ///< any byte but `quote` and the line feed
    char comment = '#';    ///< a line starting with it is skipped; '\0': none
    char quote = '"';      ///< RFC 4180 quoting; '\0' turns quoting off
    bool header = false;   ///< the first record gives the column names
    Precision precision = Precision::Double;
    BadCell badCell = BadCell::NaN;
    OutOfRange outOfRange = OutOfRange::Fail;
    bool skipByteOrderMark = true;
    bool carriageReturnEndsLine = true;
    /// Threads that parse: 1 reads on the calling thread, 0 takes as many as
    /// std::thread::hardware_concurrency(). Results never depend on it.
    unsigned threads = 0;
    /// Called for every bad or out-of-range cell, in file order. Unset: none.
    std::function<void(const CellReport&)> onBadCell;
    /// Called a few times per second at most; bytesTotal is 0 when unknown.
    std::function<void(std::uint64_t bytesRead, std::uint64_t bytesTotal)> onProgress;
    /// readFrame: unquoted cells equal to one of these are missing values.
    /// Empty: "" NA N/A n/a #N/A NULL null None (see Frame.h).
    std::vector<std::string> missing;
    /// readFrame: columns whose type is fixed instead of inferred.
    std::vector<std::pair<ColumnKey, ColumnType>> columnTypes;
};

}  // namespace csvio
