// head, select and convert: the cells' texts copied as they are read, so
// that numbers stay as written and text columns survive.

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "Commands.h"
#include "Frames.h"
#include "Input.h"
#include "Output.h"
#include "Progress.h"
#include "Transcode.h"
#include "csvio/TableReader.h"
#include "csvio/TableWriter.h"

namespace csvio::cli {

namespace {

/// The position from 1 that `text` names, or 0.
std::size_t positionOf(const std::string& text) {
    std::size_t position = 0;
    const char* end = text.data() + text.size();
    // The whole text has to be a number: "12" gives 12, while "2x" stops early, "+2" does not
    // parse and a value too large for size_t sets `error`, all ending in 0. A plain "0" gives 0 as
    // well, so the caller reads 0 as no position.
    const auto [stop, error] = std::from_chars(text.data(), end, position);
    return !text.empty() && error == std::errc() && stop == end ? position : 0;
}

/// Each requested column's index in the record: a header name first, else a
/// position from 1.
std::vector<std::size_t> columnIndexes(const std::vector<std::string>& requested,
                                       const std::vector<std::string_view>& first, bool header) {
    std::vector<std::size_t> indexes;
    for (const std::string& name : requested) {
        // A name beats a position: under a header, a column called "2" is found here before the
        // second column is considered. Of several columns with the same name the first is taken.
        // Without a header nothing matches, which leaves only positions.
        const auto named = header ? std::find(first.begin(), first.end(), name) : first.end();
        if (named != first.end()) {
            indexes.push_back(static_cast<std::size_t>(named - first.begin()));
            continue;
        }
        const std::size_t position = positionOf(name);
        if (position == 0 || position > first.size()) {
            throw UsageError("no column \"" + name + "\": the file has " +
                             std::to_string(first.size()) + " columns" +
                             (header ? ", named in its header" : ", counted from 1"));
        }
        // From counting from 1 to an index from 0: "3" becomes 2. The result keeps the order and
        // the repeats of `requested`, and so does the output.
        indexes.push_back(position - 1);
    }
    return indexes;
}

/// The delimiter of CSV or TSV output on standard output.
char outputDelimiter(const Arguments& arguments) {
    return arguments.format == OutputFormat::Tsv ? '\t' : ',';
}

bool ndjson(const Arguments& arguments) { return arguments.format == OutputFormat::Ndjson; }

/// The names --names gives, checked against the first record's cells.
void checkNames(const Arguments& arguments, const std::vector<std::string_view>& first) {
    if (arguments.names && arguments.names->size() != first.size()) {
        throw UsageError("--names gives " + std::to_string(arguments.names->size()) +
                         " names: the file has " + std::to_string(first.size()) + " columns");
    }
}

// The views point into `texts` and own nothing, so the strings must outlive them; pass a list that
// stays alive, not a temporary.
std::vector<std::string_view> viewsOf(const std::vector<std::string>& texts) {
    return std::vector<std::string_view>(texts.begin(), texts.end());
}

/// Rows [0, rows) of a frame's chosen columns as NDJSON on standard output.
void printNdjson(const NamedFrame& named, std::vector<std::size_t> columns, std::size_t rows) {
    NdjsonRows lines(named, std::move(columns));
    std::string out;
    for (std::size_t row = 0; row < rows; ++row) {
        lines.append(row, out);
        // Tested after each whole row, so a block can pass flushBytes by part of a row but never
        // splits one between two writes. What is left after the last row goes out below the loop.
        if (out.size() >= flushBytes) {
            writeStandardOutput(out);
            out.clear();
        }
    }
    writeStandardOutput(out);
    lines.reportLosses();
}

std::vector<std::size_t> everyColumn(const NamedFrame& named) {
    std::vector<std::size_t> columns(named.frame.cols());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        columns[i] = i;
    }
    return columns;
}

/// The frame of the input for NDJSON: values typed, NaN and infinities kept.
NamedFrame frameForJson(const Arguments& arguments, const Input& input, ReadOptions options) {
    options.outOfRange = OutOfRange::Saturate;
    return readNamedFrame(arguments, input, options);
}

}  // namespace

/// The converter of the records' cells into UTF-8 from the encoding
/// `options` names, which then reads the bytes as they are, so that the
/// cells are converted once, by the converter.
Transcoder rawBytes(ReadOptions& options) {
    const Encoding encoding = options.encoding;
    // Has to happen before the options reach forEachRecord. If the reader converted too, a Latin-1
    // "é" (E9) would become C3 A9 in the reader and C3 83 C2 A9 in the converter.
    options.encoding = Encoding::Utf8;
    return Transcoder(encoding);
}

/// What head, select and convert need of a stream: NDJSON types the whole
/// input; the records are copied as they come.
Input::Use useOf(const Arguments& arguments) {
    return ndjson(arguments) ? Input::Use::Whole : Input::Use::Stream;
}

int head(const Arguments& arguments) {
    expectOperands(arguments, 1, 1);
    const Input input(arguments.operands[0], useOf(arguments));
    ReadOptions options = readerOptions(arguments, input);
    ProgressBar progress(arguments.progress);
    options.onProgress = progress.callback();
    if (ndjson(arguments)) {
        const NamedFrame named = frameForJson(arguments, input, options);
        progress.finishWhole();
        printNdjson(named, everyColumn(named), std::min(arguments.rows, named.frame.rows()));
        return exitClean;
    }
    CsvOutput out(outputDelimiter(arguments));
    // The header is a record like the others here: 10 rows take 11 records with a header and 10
    // without.
    const std::size_t wanted = arguments.rows + (options.header ? 1 : 0);
    std::size_t written = 0;
    bool first = true;
    // With no record wanted and no --names, nothing needs reading. With --names the first record
    // is still read, because its width checks the names; the callback then writes them and stops
    // at `written == wanted` before it copies a record.
    if (wanted != 0 || arguments.names) {
        Transcoder utf8 = rawBytes(options);
        input.forEachRecord(options, [&](std::int64_t, const std::vector<std::string_view>& raw) {
            const std::vector<std::string_view>& cells = utf8.cells(raw);
            if (first && arguments.names) {
                checkNames(arguments, cells);
                out.write(viewsOf(*arguments.names));
            }
            first = false;
            if (written == wanted) {
                return false;
            }
            out.write(cells);
            // False once the last wanted record is out, so that a long file is not read to its end
            // for a few rows. That is also why the bar gets finish below and not finishWhole.
            return ++written < wanted;
        });
    }
    progress.finish();
    out.flush();
    return exitClean;
}

int select(const Arguments& arguments) {
    // Called only when there are too few operands, to fail with the usual message; the number of
    // columns after the path has no upper limit.
    if (arguments.operands.size() < 2) {
        expectOperands(arguments, 2, 2);
    }
    const Input input(arguments.operands[0], useOf(arguments));
    const std::vector<std::string> requested(arguments.operands.begin() + 1,
                                             arguments.operands.end());
    ReadOptions options = readerOptions(arguments, input);
    ProgressBar progress(arguments.progress);
    options.onProgress = progress.callback();
    const bool named = options.header || arguments.names;
    if (ndjson(arguments)) {
        const NamedFrame frame = frameForJson(arguments, input, options);
        progress.finishWhole();
        std::vector<std::string> names;
        for (std::size_t i = 0; i < frame.frame.cols(); ++i) {
            names.push_back(frame.name(i));
        }
        // The views of `names` are needed only until columnIndexes returns, since what is kept are
        // indexes. Without a header or --names, `named` is false and columns go by position alone.
        printNdjson(frame, columnIndexes(requested, viewsOf(names), named), frame.frame.rows());
        return exitClean;
    }
    CsvOutput out(outputDelimiter(arguments));
    std::vector<std::size_t> indexes;
    std::vector<std::string_view> picked;
    bool first = true;
    // Writes one record's chosen cells in the order asked for: columns 3 and 1 of "a,b,c" give
    // "c,a". `indexes` must have been filled from the first record before the first call.
    const auto pick = [&](const std::vector<std::string_view>& cells) {
        picked.clear();
        for (const std::size_t index : indexes) {
            // A short record gives empty cells, as a missing value.
            picked.push_back(index < cells.size() ? cells[index] : std::string_view());
        }
        out.write(picked);
    };
    Transcoder utf8 = rawBytes(options);
    input.forEachRecord(options, [&](std::int64_t, const std::vector<std::string_view>& raw) {
        const std::vector<std::string_view>& cells = utf8.cells(raw);
        if (first) {
            first = false;
            // The columns are looked up once, against the first record, and then hold for the
            // whole input. With --names the lookup uses the given names, which are written as a
            // line of their own; the first record then follows through the same pick as every
            // other. Without them a header is simply the first record copied. Both checks come
            // before the first write, so a wrong name leaves no partial output.
            if (arguments.names) {
                checkNames(arguments, cells);
                const std::vector<std::string_view> header = viewsOf(*arguments.names);
                indexes = columnIndexes(requested, header, true);
                pick(header);
            } else {
                indexes = columnIndexes(requested, cells, options.header);
            }
        }
        pick(cells);
        return true;
    });
    progress.finish();
    out.flush();
    return exitClean;
}

namespace {

/// convert --format ndjson: the records as JSON lines in OUT.
void convertToNdjson(const Arguments& arguments, const Input& input, const ReadOptions& options,
                     TableWriter& writer) {
    const NamedFrame named = frameForJson(arguments, input, options);
    NdjsonRows lines(named, everyColumn(named));
    std::string out;
    for (std::size_t row = 0; row < named.frame.rows(); ++row) {
        lines.append(row, out);
        if (out.size() >= flushBytes) {
            writer.writeRecords(out);
            out.clear();
        }
    }
    writer.writeRecords(out);
    lines.reportLosses();
}

}  // namespace

int convert(const Arguments& arguments) {
    expectOperands(arguments, 2, 2);
    const Input input(arguments.operands[0], useOf(arguments));
    const std::string& outPath = arguments.operands[1];
    ReadOptions options = readerOptions(arguments, input);
    ProgressBar progress(arguments.progress);
    options.onProgress = progress.callback();
    WriteOptions writeOptions;
    writeOptions.delimiter = std::string(
        1, arguments.outputDelimiter.value_or(arguments.format == OutputFormat::Tsv ? '\t' : ','));
    writeOptions.quoting = arguments.quoting;
    // Made after the input is opened and its options are settled, so that an exception from either
    // comes before there is a writer for the output path.
    TableWriter writer(outPath, writeOptions);
    if (ndjson(arguments)) {
        convertToNdjson(arguments, input, options, writer);
        writer.close();
        progress.finishWhole();
        return exitClean;
    }
    const bool unquoted = arguments.quoting == Quoting::None;
    bool startsFile = true;
    const auto write = [&](std::int64_t line, const std::vector<std::string_view>& cells) {
        // Without quotes, a cell such as "a,b" would read back as two, so the record is checked
        // before any of it is written and the command stops at the first such cell. `startsFile`
        // is true for one call only: with --names that is the names' line, not the first record.
        if (unquoted) {
            const std::size_t cell =
                firstCellNeedingQuotes(cells, startsFile, writeOptions.delimiter);
            if (cell != noCell) {
                throw ReadError(ReadError::Kind::BadCell, input.name(), line, cell,
                                "this cell needs quotes (it holds the delimiter, a quote, a line "
                                "break, or a comment's or byte-order mark's start), which "
                                "--quoting none cannot write: " +
                                    quotedForDisplay(cells[cell]));
            }
        }
        startsFile = false;
        writer.writeRow(cells);
    };
    bool first = true;
    Transcoder utf8 = rawBytes(options);
    input.forEachRecord(options, [&](std::int64_t line, const std::vector<std::string_view>& raw) {
        const std::vector<std::string_view>& cells = utf8.cells(raw);
        if (first && arguments.names) {
            checkNames(arguments, cells);
            write(0, viewsOf(*arguments.names));
        }
        first = false;
        write(line, cells);
        return true;
    });
    // Closed before the command returns exitClean, so that an exception from closing cannot pass
    // for a clean end; the bar's destructor then ends its line.
    writer.close();
    progress.finish();
    return exitClean;
}

}  // namespace csvio::cli
