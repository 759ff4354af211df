#pragma once
// How a file is written: what separates its cells, quotes and comments, where
// its table starts and how its numbers are written. Detection finds one
// (DetectDialect.h); ReadOptions holds one, so every reader takes it.

#include <cstdint>

namespace csvio {

struct Dialect {
    char delimiter = ',';  ///< any byte but `quote` and the line feed
    /// A line starting with it is skipped; '\0': none. Neither the delimiter
    /// nor the quote.
    char comment = '#';
    char quote = '"';     ///< RFC 4180 quoting; '\0' turns quoting off
    bool header = false;  ///< the first record gives the column names
    /// Physical lines skipped before anything else, quotes and comments
    /// unread (a preamble, a metadata line); a byte-order mark is then part of
    /// the first line skipped. Line numbers still count them.
    std::uint64_t skipLines = 0;
    /// The byte between a number's integer part and its fraction: '.' or ','
    /// (spreadsheet exports and R's write.csv2, with ';' as delimiter). With
    /// ',', "1,5" is 1.5 and "1.5" is a bad cell. Exact either way.
    char decimalPoint = '.';
    /// Runs of spaces and tabs separate cells, and runs at a line's start or
    /// end are no cells (aligned .dat and .tab files); `delimiter` is unused.
    bool whitespaceSeparated = false;
};

}  // namespace csvio
