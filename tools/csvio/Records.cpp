// head, select and convert: the cells' texts copied as they are read, so
// that numbers stay as written and text columns survive.

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "Commands.h"
#include "Output.h"
#include "Progress.h"
#include "csvio/TableReader.h"
#include "csvio/TableWriter.h"

namespace csvio::cli {

namespace {

/// The position from 1 that `text` names, or 0.
std::size_t positionOf(const std::string& text) {
    // The whole text has to be digits: "3x" stops early, "-1" does not parse and a number too
    // large sets an error, so each gives 0. "0" gives 0 as well, which is no position either.
    std::size_t position = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, position);
    return !text.empty() && error == std::errc() && stop == end ? position : 0;
}

/// Each requested column's index in the record: a header name first, else a
/// position from 1.
std::vector<std::size_t> columnIndexes(const std::vector<std::string>& requested,
                                       const std::vector<std::string_view>& first, bool header) {
    // Keeps the order and the repeats of the request, so columns can be rearranged or doubled.
    std::vector<std::size_t> indexes;
    for (const std::string& name : requested) {
        // Names win over positions: in a file whose header reads 2,1 the request "2" picks the
        // first column. Of equal names the first is taken.
        const auto named = header ? std::find(first.begin(), first.end(), name) : first.end();
        if (named != first.end()) {
            indexes.push_back(static_cast<std::size_t>(named - first.begin()));
            continue;
        }
        const std::size_t position = positionOf(name);
        // The width of the first record decides, even if later records are longer.
        if (position == 0 || position > first.size()) {
            throw UsageError("no column \"" + name + "\": the file has " +
                             std::to_string(first.size()) + " columns" +
                             (header ? ", named in its header" : ", counted from 1"));
        }
        indexes.push_back(position - 1);
    }
    return indexes;
}

}  // namespace

int head(const Arguments& arguments) {
    expectOperands(arguments, 1, 1);
    const std::string& path = arguments.operands[0];
    ReadOptions options = readerOptions(arguments, path);
    ProgressBar progress(arguments.progress);
    options.onProgress = progress.callback();
    CsvOutput out;
    // The header is written on top of the rows asked for: 10 rows take 11 records with a header
    // and 10 without.
    const std::size_t wanted = arguments.rows + (options.header ? 1 : 0);
    std::size_t written = 0;
    // The callback writes before it counts, so without this test a request for 0 rows without a
    // header would still print one record.
    if (wanted != 0) {
        forEachRecord(path, options, [&](std::int64_t, const std::vector<std::string_view>& cells) {
            out.write(cells);
            // False ends the read. With 3 wanted, the third record is written and then 3 < 3 stops
            // it, so the rest of a large file is not delivered.
            return ++written < wanted;
        });
    }
    progress.finish();
    // Called here rather than left to the destructor, which would swallow a write error and let
    // the command report success.
    out.flush();
    return exitClean;
}

int select(const Arguments& arguments) {
    // There may be one column or many, so the count is checked only when the path or the first
    // column is lacking.
    if (arguments.operands.size() < 2) {
        expectOperands(arguments, 2, 2);
    }
    const std::string& path = arguments.operands[0];
    const std::vector<std::string> requested(arguments.operands.begin() + 1,
                                             arguments.operands.end());
    ReadOptions options = readerOptions(arguments, path);
    ProgressBar progress(arguments.progress);
    options.onProgress = progress.callback();
    CsvOutput out;
    std::vector<std::size_t> indexes;
    std::vector<std::string_view> picked;
    bool first = true;
    forEachRecord(path, options, [&](std::int64_t, const std::vector<std::string_view>& cells) {
        // Columns can be resolved only once the first record is known. A file without records
        // therefore prints nothing, whatever names were requested. A header then passes through
        // the same picking as the data and ends up over the right columns.
        if (first) {
            indexes = columnIndexes(requested, cells, options.header);
            first = false;
        }
        // One vector serves all records. It holds views of the current cells, which out.write()
        // copies into its buffer before the callback returns.
        picked.clear();
        for (const std::size_t index : indexes) {
            // A short record gives empty cells, as a missing value.
            picked.push_back(index < cells.size() ? cells[index] : std::string_view());
        }
        out.write(picked);
        return true;
    });
    progress.finish();
    out.flush();
    return exitClean;
}

int convert(const Arguments& arguments) {
    expectOperands(arguments, 2, 2);
    const std::string& in = arguments.operands[0];
    const std::string& outPath = arguments.operands[1];
    ReadOptions options = readerOptions(arguments, in);
    ProgressBar progress(arguments.progress);
    options.onProgress = progress.callback();
    WriteOptions writeOptions;
    writeOptions.delimiter = std::string(1, arguments.outputDelimiter);
    writeOptions.quoting = arguments.quoting;
    TableWriter writer(outPath, writeOptions);
    const bool unquoted = arguments.quoting == Quoting::None;
    bool startsFile = true;
    forEachRecord(in, options, [&](std::int64_t line, const std::vector<std::string_view>& cells) {
        if (unquoted) {
            // Asked before the row is written, so the error can name the input line and the cell.
            // The records before it have already gone to the writer.
            const std::size_t cell =
                firstCellNeedingQuotes(cells, startsFile, writeOptions.delimiter);
            if (cell != noCell) {
                throw ReadError(ReadError::Kind::BadCell, in, line, cell,
                                "this cell needs quotes (it holds the delimiter, a quote, a line "
                                "break, or a comment's or byte-order mark's start), which "
                                "--quoting none cannot write: " +
                                    quotedForDisplay(cells[cell]));
            }
        }
        // Only the first record is tested against the rule for the start of a file, so this has to
        // follow the check above.
        startsFile = false;
        writer.writeRow(cells);
        return true;
    });
    // Closed before the bar is finished: if this throws, the bar's destructor still ends its line
    // ahead of the error message.
    writer.close();
    progress.finish();
    return exitClean;
}

}  // namespace csvio::cli
