#pragma once
// The configurable reader: any delimiter, RFC 4180 quotes, a header, exact
// doubles, bad cells as data, rows streamed from files of any size, all cores.
//
// Records
// - A record is one line, or several when a quoted cell holds line breaks.
//   Every delimiter separates two cells, so "1,2," has three cells, the last
//   one empty. A line with nothing on it (only its line ending) yields no row.
// - A line whose first byte is `comment` is skipped; a comment can only start a
//   line that does not continue a quoted cell.
// - A cell whose first byte is `quote` runs to the closing quote; "" inside
//   stands for one quote, and delimiters and line breaks inside are data. Bytes
//   between the closing quote and the next delimiter or line end are appended
//   as they are ("ab"c reads as abc). A quote anywhere else is an ordinary byte.
// - With `carriageReturnEndsLine`, a CR right before the LF that ends a record
//   (or before the end of the input) belongs to the line ending, not to the
//   last cell. A CR inside a quoted cell is data.
// - With `skipByteOrderMark`, a UTF-8 byte-order mark at the very start of the
//   input is skipped, so a comment or a quote right after it still counts.
//
// Cells
// - A cell converts when its text, once its quotes are removed and the white
//   space around it (space, tab, CR, LF, VT, FF) is trimmed, is one whole
//   number as std::strtod reads it in the "C" locale: decimal, hexadecimal
//   (0x1.8p3), inf, infinity, nan and nan(chars), with an optional sign.
//   Anything else, the empty cell included, is a bad cell: "3.5abc", "NA",
//   "1,5" (decimal comma) and "" are all bad cells.
// - `Double` stores the correctly rounded double; `Single` the correctly
//   rounded float, widened to double. Subnormal results are ordinary values.
//   A nonzero number that rounds to zero, or a finite one that rounds past the
//   largest finite value, is out of range.
// - The read is the same whatever the global C locale and floating-point
//   rounding mode of the program.
//
// Reports and errors
// - `onBadCell` is called in file order, on the calling thread, for every bad
//   cell and every out-of-range cell, also for the one that then stops the
//   read under `BadCell::Fail` or `OutOfRange::Fail`.
// - Every failure throws ReadError; no partial table is returned. Before a
//   failure, every report that precedes it in the file has been delivered and
//   none that follows it. The functions never print anything.
//
// Threads
// - With threads other than 1, a file or text is cut into byte ranges at line
//   starts, parsed on several threads and joined in file order. The table, the
//   reports and their order, and the error are exactly those of one thread.
//   Small inputs and streams are read on the calling thread.
//
// Compressed files
// - Every reader that takes a path reads a gzip or zstd file (told by its
//   first bytes, whatever its name; members or frames end to end as one text)
//   as the text it holds. Line numbers and byte offsets, readRange's included,
//   are those of that text. A corrupt or truncated file is a ReadError of kind
//   Read naming the codec's reason; a codec this build lacks, one of kind Open
//   naming its library.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "ReadError.h"
#include "ReadOptions.h"
#include "Table.h"

namespace csvio {

/// Reads the whole file. Throws ReadError; std::invalid_argument for options
/// that contradict each other (delimiter equal to quote, a line feed as
/// delimiter, quote or comment).
Table readTable(const std::string& path, const ReadOptions& options = {});

/// Reads the stream to its end, on the calling thread.
Table readTable(std::istream& in, const ReadOptions& options = {});

/// Reads a text held in memory.
Table parseTable(std::string_view text, const ReadOptions& options = {});

/// Streams the file's records to `onRow` in file order, on the calling thread.
/// Memory stays within the read buffers plus the longest record, whatever the
/// file's size. With `header`, the names are not passed as a row.
void forEachRow(const std::string& path, const ReadOptions& options, const RowCallback& onRow);

/// The same over a stream, on the calling thread.
void forEachRow(std::istream& in, const ReadOptions& options, const RowCallback& onRow);

/// The same, with the header's names (as selected) passed to `onHeader` once,
/// before the first row, when `header` is set.
void forEachRow(const std::string& path, const ReadOptions& options, const HeaderCallback& onHeader,
                const RowCallback& onRow);

/// The same over a stream.
void forEachRow(std::istream& in, const ReadOptions& options, const HeaderCallback& onHeader,
                const RowCallback& onRow);

/// Streams the file's records to `onRecord` as texts, on the calling thread:
/// the record layer's rules (delimiter, quotes, comments, line ends, the
/// byte-order mark), no conversion, no reports. Every record is passed, the
/// first one too when `header` is set: the caller knows it is the names.
/// With `columns`, the selected cells in the order given; a selected column
/// past a record's end is an empty view whose data() is nullptr.
/// `precision`, `badCell`, `outOfRange`, `decimalPoint`, `padShortRecords`,
/// `threads` and `onBadCell` do not apply.
void forEachRecord(const std::string& path, const ReadOptions& options,
                   const RecordCallback& onRecord);

/// The same over a stream.
void forEachRecord(std::istream& in, const ReadOptions& options, const RecordCallback& onRecord);

/// Reads the records that start in the byte range [begin, end) of the file: a
/// record that straddles `end` belongs to this range, one that straddles
/// `begin` to the range before. The ranges of any partition of the file give
/// together exactly the table of the whole file, and the header goes to the
/// range in which it starts. Line numbers in reports and errors count from
/// the line in which `begin` lies (line 1); byte offsets are the file's.
/// With quoting on, whether `begin` falls inside a quoted cell depends on
/// everything before it, so the bytes before `begin` are scanned (without
/// being parsed); with `quote = '\0'` only the range itself and the end of its
/// last record are read.
Table readRange(const std::string& path, std::uint64_t begin, std::uint64_t end,
                const ReadOptions& options = {});

}  // namespace csvio
