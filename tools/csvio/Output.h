#pragma once
// What the commands print: records as CSV on standard output, error lines.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "csvio/ReadError.h"
#include "csvio/TableWriter.h"

namespace csvio::cli {

/// Records as CSV on standard output: comma, the writers' minimal quoting.
class CsvOutput {
public:
    CsvOutput();
    ~CsvOutput();
    CsvOutput(const CsvOutput&) = delete;
    CsvOutput& operator=(const CsvOutput&) = delete;

    void write(const std::vector<std::string_view>& cells);
    /// Writes what is buffered; throws WriteError when standard output fails.
    void flush();

private:
    detail::FieldRules rules_;
    detail::Bytes buffer_;
};

/// Whether the writers' minimal quoting would quote the cell (`first`: it
/// starts its record; `alone`: it is its record's only cell) under
/// `delimiter`.
bool needsQuotes(std::string_view cell, bool first, bool alone, const std::string& delimiter);

/// "csvio: PATH:LINE:COLUMN: reason" (COLUMN from 1; LINE and COLUMN where known).
std::string errorLine(const ReadError& error);
std::string errorLine(const std::string& path, long long line, std::size_t column,
                      const std::string& reason);

/// The text between quotes, with quotes, backslashes and control bytes escaped.
std::string quotedForDisplay(std::string_view text);

}  // namespace csvio::cli
