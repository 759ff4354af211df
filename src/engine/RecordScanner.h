#pragma once
// The record layer's structure without its cells: where records start, which
// bytes lie inside quotes, how many lines pass. The parallel driver runs it
// over each byte range to learn the state at the next one; a range that starts
// inside a record runs it to that record's end before parsing.

#include <cstdint>

#include "engine/ByteSearch.h"

namespace csvio::detail {

struct Dialect;

/// The record layer's state between two bytes.
enum class ScanState : unsigned char {
    LineStart,      ///< outside quotes, at the start of a line
    CellStart,      ///< outside quotes, at the start of a cell that is not a line's first
    InCell,         ///< outside quotes, inside a cell
    InQuotes,       ///< inside a quoted cell
    QuoteInQuotes,  ///< right after a quote inside a quoted cell: closing or doubled
    InComment,      ///< inside a comment line
    /// At the start of a line, after spaces and tabs, when runs of them
    /// separate cells: an empty line if only its line ending follows.
    LeadingBlanks,
    /// After a CR that starts a line, when a CR ends lines: an empty line if
    /// a LF follows, else the first byte of a record.
    CarriageReturnAtLineStart,
};

struct ScanResult {
    const char* end;          ///< where the scan stopped
    ScanState state;          ///< the state there
    std::uint64_t lineFeeds;  ///< line feeds passed
    std::uint64_t records;    ///< records that started in the bytes scanned
};

/// Runs the state machine over [p, end) from `state`. With stopAtLineStart it
/// stops as soon as it reaches LineStart (at once if it starts there).
/// `endsInput` says that `end` is the end of the input, where a line holding
/// only a CR is empty. An empty line counts as a record where it is a row.
/// Without `countLines`, line feeds inside quotes are not counted.
ScanResult scanRecords(const Dialect& dialect, ScanState state, const char* p, const char* end,
                       bool stopAtLineStart, bool endsInput, bool countLines = true);

}  // namespace csvio::detail
