#pragma once
// What a read is told: the dialect, the number rule, what becomes of bad and
// out-of-range cells, threads and callbacks; and what it reports of a cell.
// The rules these options select are described in TableReader.h.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ColumnType.h"
#include "Dialect.h"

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

/// One cell that did not convert, converted out of range, or is missing.
///
/// `column` is always the cell's position in the file's record, from 0,
/// whatever `ReadOptions::columns` selects: with `columns = {"qty"}` and qty
/// the file's fourth column, a bad qty is reported at column 3, although it
/// is the first value of its row. ReadError::column() counts the same way.
struct CellReport {
    enum class Reason {
        NotANumber,  ///< the cell holds no number (an empty cell included)
        OutOfRange,  ///< the number rounds to an infinity or to zero
        /// The record ends before the cell (a selected column past its last
        /// cell, or a short record of a matrix under `padShortRecords`), or
        /// the cell is one of ReadOptions::missing.
        Missing,
    };
    /// Physical line where the cell starts, from 1; for a cell past its
    /// record's end, the line where the record ends.
    std::int64_t line = 0;
    std::size_t column = 0;  ///< the cell's position in the file's record, from 0
    /// Byte offset of the cell's first byte in the input; for a cell past its
    /// record's end, of the end of the record's last cell.
    std::uint64_t offset = 0;
    /// The cell as read, quotes removed; empty for a cell past its record's end.
    std::string text;
    Reason reason = Reason::NotANumber;
    double value = 0;  ///< what the row holds for it (NaN, +-inf, +-0); none under Skip
};

/// How many cells of a read were reported, by reason: on every result, so
/// that a read that went wrong (a wrong delimiter makes every cell bad) shows
/// without a callback.
struct CellCounts {
    std::uint64_t notANumber = 0;
    std::uint64_t outOfRange = 0;
    std::uint64_t missing = 0;
    std::uint64_t total() const { return notANumber + outOfRange + missing; }
};

/// How a file's bytes are text: cells are kept as UTF-8.
enum class Encoding {
    Utf8,         ///< the bytes as they are (valid UTF-8 or not)
    Latin1,       ///< ISO-8859-1: each byte is the code point of its value
    Windows1252,  ///< Latin-1 with the printable characters of 0x80-0x9F
};

/// Everything a read is told. The dialect's fields (delimiter, quote,
/// comment, header, skipLines, decimalPoint, whitespaceSeparated) are those
/// of Dialect, so that `options.delimiter = ';'` and a detected Dialect both
/// set them.
struct ReadOptions : Dialect {
    Precision precision = Precision::Double;
    BadCell badCell = BadCell::NaN;
    OutOfRange outOfRange = OutOfRange::Fail;
    bool skipByteOrderMark = true;
    bool carriageReturnEndsLine = true;
    /// The columns to keep, in the order given; empty keeps every column.
    /// Rows and the header hold the selected columns in that order; cells of
    /// other columns are neither converted nor reported. A name needs
    /// `header`; a name the header lacks is a ReadError. A selected column past
    /// a record's last cell is a missing cell (NaN, reported as
    /// CellReport::Reason::Missing) in a table, a short record in a matrix.
    std::vector<ColumnRef> columns;
    /// A matrix's records with fewer cells than its width are padded with NaN,
    /// each missing cell reported as CellReport::Reason::Missing, instead of
    /// failing the read. Tables keep short records short.
    bool padShortRecords = false;
    /// Threads that parse: 1 reads on the calling thread, 0 takes as many as
    /// std::thread::hardware_concurrency(). A count past four threads per core
    /// is capped there. Results never depend on it.
    unsigned threads = 0;
    /// Called for every bad or out-of-range cell, in file order. Unset: none.
    std::function<void(const CellReport&)> onBadCell;
    /// Called a few times per second at most; bytesTotal is 0 when unknown.
    /// A compressed file read as it is decompressed counts its compressed
    /// bytes, whose total is known, not the text's.
    std::function<void(std::uint64_t bytesRead, std::uint64_t bytesTotal)> onProgress;
    /// Unquoted cells equal to one of these are missing values. readFrame:
    /// empty means "" NA N/A n/a #N/A NULL null None (see Frame.h). The
    /// numeric readers: empty means none; a marker's cell is NaN, reported
    /// as CellReport::Reason::Missing and counted as missing, whatever
    /// `badCell` says (it keeps its place in a row under BadCell::Skip too).
    std::vector<std::string> missing;
    /// No cell is a missing marker, for every reader: readFrame's default
    /// list is off too, and `missing` is ignored.
    bool noMissing = false;
    /// readFrame without a header: a record wider than the ones before it
    /// widens the frame to the widest record, the earlier records' extra
    /// cells missing, instead of failing the read.
    bool growColumns = false;
    /// How text cells' bytes are taken; Latin-1 and Windows-1252 text is
    /// converted to UTF-8. Numbers and markers are ASCII in all of them.
    Encoding encoding = Encoding::Utf8;
    /// readFrame: columns whose type is fixed instead of inferred.
    std::vector<std::pair<ColumnKey, ColumnType>> columnTypes;
};

}  // namespace csvio
