#pragma once
// What the commands print: records as CSV on standard output, error lines.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "csvio/ReadError.h"
#include "csvio/TableWriter.h"

namespace csvio::cli {

/// Output is written in blocks of about this size.
inline constexpr std::size_t flushBytes = std::size_t{1} << 20;

/// Writes `bytes` to standard output; throws WriteError when it fails.
void writeStandardOutput(std::string_view bytes);

/// Flushes standard output; throws WriteError when anything written to it,
/// now or before, was lost. The command's one check, once at its end.
void finishStandardOutput();

/// Records on standard output under the writers' minimal quoting: CSV
/// (comma) by default, TSV with a tab.
class CsvOutput {
public:
    explicit CsvOutput(char delimiter = ',');
    ~CsvOutput();
    CsvOutput(const CsvOutput&) = delete;
    CsvOutput& operator=(const CsvOutput&) = delete;

    void write(const std::vector<std::string_view>& cells);
    /// Writes what is buffered; throws WriteError when standard output fails.
    void flush();

private:
    detail::FieldRules rules_;
    char delimiter_;
    detail::Bytes buffer_;
    bool firstRecord_ = true;
};

inline constexpr std::size_t noCell = static_cast<std::size_t>(-1);

/// The first cell of the record that the writers' minimal quoting would put
/// between quotes under `delimiter` (`startsFile`: the record is the file's
/// first), or noCell.
std::size_t firstCellNeedingQuotes(const std::vector<std::string_view>& cells, bool startsFile,
                                   const std::string& delimiter);

/// What a ReadError says after its path, line and column.
std::string readErrorReason(const ReadError& error);

/// "csvio: PATH:LINE:COLUMN: reason" (COLUMN from 1; LINE and COLUMN where known).
std::string errorLine(const ReadError& error);
std::string errorLine(const std::string& path, long long line, std::size_t column,
                      const std::string& reason);

/// The text between quotes, with quotes, backslashes and control bytes escaped.
std::string quotedForDisplay(std::string_view text);

}  // namespace csvio::cli
