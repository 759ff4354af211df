// The csvio readers' entry points: the options to a read context, the input
// to a driver, rows to a sink.
#include "csvio/TableReader.h"

#include <istream>

#include "read/Drivers.h"
#include "read/ReadEngine.h"
#include "read/ReadPlan.h"

namespace csvio {

using namespace detail;

namespace {

// The drivers find the selected names in the header first, once the file
// is open, so that every range of a parallel read knows its columns.
void readPlannedFile(const std::string& path, const ReadOptions& options, RowSink& sink) {
    readFile(path, contextOf(options), sink);
}

}  // namespace

Table readTable(const std::string& path, const ReadOptions& options) {
    Table table;
    TableSink sink(table, &options.onBadCell);
    readPlannedFile(path, options, sink);
    return table;
}

Table readTable(std::istream& in, const ReadOptions& options) {
    Table table;
    TableSink sink(table, &options.onBadCell);
    readStream(in, contextOf(options), sink);
    return table;
}

Table parseTable(std::string_view text, const ReadOptions& options) {
    Table table;
    TableSink sink(table, &options.onBadCell);
    readText(text, planTextRead(text, contextOf(options), false).context, sink);
    return table;
}

void forEachRow(const std::string& path, const ReadOptions& options, const RowCallback& onRow) {
    CallbackSink sink(onRow, &options.onBadCell);
    readPlannedFile(path, options, sink);
}

void forEachRow(std::istream& in, const ReadOptions& options, const RowCallback& onRow) {
    CallbackSink sink(onRow, &options.onBadCell);
    readStream(in, contextOf(options), sink);
}

void forEachRow(const std::string& path, const ReadOptions& options, const HeaderCallback& onHeader,
                const RowCallback& onRow) {
    CallbackSink sink(onRow, &options.onBadCell, &onHeader);
    readPlannedFile(path, options, sink);
}

void forEachRow(std::istream& in, const ReadOptions& options, const HeaderCallback& onHeader,
                const RowCallback& onRow) {
    CallbackSink sink(onRow, &options.onBadCell, &onHeader);
    readStream(in, contextOf(options), sink);
}

namespace {

// The record layer's rules of `options`, with the cells left as texts, on the
// calling thread.
ReadContext textContextOf(const ReadOptions& options) {
    ReadContext context = contextOf(options);
    context.dialect.header = false;  // the names are a record like the others
    context.dialect.rule = CellRule::Text;
    context.threads = 1;
    return context;
}

}  // namespace

void forEachRecord(const std::string& path, const ReadOptions& options,
                   const RecordCallback& onRecord) {
    TextRecordSink sink(onRecord);
    readFile(path, textContextOf(options), sink);
}

void forEachRecord(std::istream& in, const ReadOptions& options, const RecordCallback& onRecord) {
    TextRecordSink sink(onRecord);
    readStream(in, textContextOf(options), sink);
}

Table readRange(const std::string& path, std::uint64_t begin, std::uint64_t end,
                const ReadOptions& options) {
    Table table;
    TableSink sink(table, &options.onBadCell);
    readFileRange(path, begin, end, contextOf(options), sink);
    return table;
}

}  // namespace csvio
