// Dialect detection on any text: it never fails, its winner reads the text it
// was chosen on, and classifyCell gives a cell the kind that readFrame's
// inference gives it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "csvio/DetectDialect.h"
#include "csvio/Frame.h"
#include "csvio/TableReader.h"

namespace {

constexpr std::size_t headRecords = 1000;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "detect_fuzz: %s\n", what);
    std::abort();
}

// The winner's dialect splits the whole text without an open quote when the
// sample was all of it.
void checkWinnerReads(std::string_view text, const csvio::DetectedDialect& found) {
    if (found.winner.unterminatedQuote || found.winner.records >= headRecords) {
        return;
    }
    csvio::ReadOptions options = found.options;
    options.header = false;
    const std::string copy(text);
    try {
        csvio::parseTable(copy, [&] {
            csvio::ReadOptions texts = options;
            texts.badCell = csvio::BadCell::NaN;
            texts.outOfRange = csvio::OutOfRange::Saturate;
            return texts;
        }());
    } catch (const csvio::ReadError&) {
        fail("the winner's dialect does not read the text it was chosen on");
    }
}

// The kind readFrame's inference gives the cell alone in a column.
csvio::CellKind frameKind(std::string_view cell) {
    csvio::ReadOptions options;
    options.delimiter = '|';
    options.quote = '\0';
    options.comment = '\0';
    options.skipByteOrderMark = false;  // a cell's bytes, not the start of a file
    options.outOfRange = csvio::OutOfRange::Saturate;
    const csvio::Frame frame = csvio::parseFrame(std::string(cell) + "\n", options);
    if (frame.cols() == 0 || frame.column(0).missingCount() == 1) {
        return csvio::CellKind::Empty;
    }
    switch (frame.column(0).type()) {
        case csvio::ColumnType::Bool: return csvio::CellKind::Boolean;
        case csvio::ColumnType::Int64:
        case csvio::ColumnType::Double: return csvio::CellKind::Number;
        case csvio::ColumnType::Date:
        case csvio::ColumnType::Timestamp: return csvio::CellKind::Date;
        case csvio::ColumnType::Text: break;
    }
    return csvio::CellKind::Text;
}

void checkCellKind(std::string_view cell) {
    if (cell.find_first_of("|\n\r") != std::string_view::npos) {
        return;
    }
    if (csvio::classifyCell(cell) != frameKind(cell)) {
        fail("classifyCell and readFrame's inference disagree on a cell");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkCellKind(text);
    const csvio::DetectedDialect found = csvio::parseDialect(text);
    checkWinnerReads(text, found);
    if (found.tie != (found.lost == csvio::LossReason::CandidateOrder)) {
        fail("a tie that the loss reason does not say");
    }
    csvio::DialectHints hints;
    hints.delimiter =
        size > 0 && data[0] != '"' && data[0] != '\n' ? static_cast<char>(data[0]) : ';';
    if (csvio::parseDialect(text, hints).options.delimiter != *hints.delimiter) {
        fail("a given delimiter was not kept");
    }
    return 0;
}
