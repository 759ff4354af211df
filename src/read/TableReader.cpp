// The csvio readers' entry points: options to a dialect, an input to a
// source, rows to a sink; one thread or the parallel driver.
#include "csvio/TableReader.h"

#include <istream>

#include "parallel/ParallelReader.h"
#include "read/ReadEngine.h"
#include "read/ReadErrors.h"

namespace csvio {

namespace {

using namespace detail;

const std::string streamName = "<stream>";

void readStream(std::istream& in, const Dialect& dialect, const ReadOptions& options,
                RowSink& sink) {
    if (in.fail()) {
        throw readFailure(streamName, 1, 0);  // a stream that failed before the read
    }
    const RoundingToNearest rounding;
    const NumberContext numbers = NumberContext::ofGlobalLocale();
    StreamSource source(in);
    ProgressReporter progress(&options);
    parseRecords(source, dialect, numbers, wholeInput(dialect, 0), sink, streamName, &progress);
    progress.finish();
}

}  // namespace

Table readTable(const std::string& path, const ReadOptions& options) {
    Table table;
    TableSink sink(table, &options.onBadCell);
    readFile(path, dialectOf(options), options.threads, &options, sink);
    return table;
}

Table readTable(std::istream& in, const ReadOptions& options) {
    Table table;
    TableSink sink(table, &options.onBadCell);
    readStream(in, dialectOf(options), options, sink);
    return table;
}

Table parseTable(std::string_view text, const ReadOptions& options) {
    Table table;
    TableSink sink(table, &options.onBadCell);
    readText(text, dialectOf(options), options.threads, &options, sink);
    return table;
}

void forEachRow(const std::string& path, const ReadOptions& options, const RowCallback& onRow) {
    CallbackSink sink(onRow, &options.onBadCell);
    readFile(path, dialectOf(options), options.threads, &options, sink);
}

void forEachRow(std::istream& in, const ReadOptions& options, const RowCallback& onRow) {
    CallbackSink sink(onRow, &options.onBadCell);
    readStream(in, dialectOf(options), options, sink);
}

namespace {

// The record layer's rules of `options`, with the cells left as texts.
Dialect textDialectOf(const ReadOptions& options) {
    Dialect dialect = dialectOf(options);
    dialect.header = false;  // the names are a record like the others
    dialect.rule = CellRule::Text;
    return dialect;
}

}  // namespace

void forEachRecord(const std::string& path, const ReadOptions& options,
                   const RecordCallback& onRecord) {
    TextRecordSink sink(onRecord);
    readFile(path, textDialectOf(options), 1, &options, sink);
}

void forEachRecord(std::istream& in, const ReadOptions& options, const RecordCallback& onRecord) {
    TextRecordSink sink(onRecord);
    readStream(in, textDialectOf(options), options, sink);
}

Table readRange(const std::string& path, std::uint64_t begin, std::uint64_t end,
                const ReadOptions& options) {
    Table table;
    TableSink sink(table, &options.onBadCell);
    readFileRange(path, begin, end, dialectOf(options), options.threads, &options, sink);
    return table;
}

}  // namespace csvio
