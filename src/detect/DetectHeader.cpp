// The header and the preamble of the head chunk: which of its first records
// name the columns, and which come before the table.

#include "detect/DetectHeader.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "csvio/ReadError.h"
#include "detect/CellKind.h"
#include "engine/ReadContext.h"
#include "engine/RowSink.h"
#include "readers/Drivers.h"

namespace csvio::detail {

namespace {

constexpr std::size_t preambleRecords = 10;  // the most records a preamble holds

/// The head's records as texts, with which cells were quoted.
class HeadSink final : public TextSink {
public:
    HeadSink(std::vector<HeadRecord>& records, std::size_t limit)
        : records_(records), limit_(limit) {}
    bool placedTextRecord(std::int64_t line, const std::vector<std::string_view>& cells,
                          const std::vector<TextCellPlace>& places) override {
        HeadRecord record;
        record.line = line;
        record.cells.assign(cells.begin(), cells.end());
        for (const TextCellPlace& place : places) {
            record.quoted.push_back(place.quoted);
        }
        records_.push_back(std::move(record));
        return records_.size() < limit_;
    }

private:
    std::vector<HeadRecord>& records_;
    std::size_t limit_;
};

bool isTyped(CellShape shape) { return shape != CellShape::Missing && shape != CellShape::Text; }

/// The cells of a record that are not missing.
std::size_t presentCells(const HeadRecord& record) {
    return static_cast<std::size_t>(std::count_if(
        record.cells.begin(), record.cells.end(),
        [](const std::string& cell) { return cellShape(cell) != CellShape::Missing; }));
}

/// What a column holds below its first record.
struct ColumnBelow {
    bool text = false;
    bool integers = false;
    bool decimals = false;
    bool others = false;  ///< dates, timestamps, booleans
    bool missing = false;
    bool repeated = false;       ///< a value comes twice
    bool quotedNumbers = false;  ///< a number in quotes
    bool typed() const { return (integers || decimals || others) && !text; }
    bool unquotedNumbers() const { return (integers || decimals) && !others && !quotedNumbers; }
};

std::vector<ColumnBelow> describeColumns(const std::vector<HeadRecord>& records, std::size_t first,
                                         bool decimalComma) {
    const std::size_t width = records[first].cells.size();
    std::vector<ColumnBelow> below(width);
    // Views of the records' cells, which outlive the sets: no cell is copied.
    std::vector<std::unordered_set<std::string_view>> seen(width);
    for (std::size_t record = first + 1; record < records.size(); ++record) {
        const std::vector<std::string>& cells = records[record].cells;
        for (std::size_t column = 0; column < width; ++column) {
            ColumnBelow& b = below[column];
            if (column >= cells.size()) {
                b.missing = true;
                continue;
            }
            const CellShape shape = cellShape(cells[column], decimalComma);
            b.text = b.text || shape == CellShape::Text;
            b.integers = b.integers || shape == CellShape::Integer;
            b.decimals = b.decimals || shape == CellShape::Decimal;
            b.others = b.others || (isTyped(shape) && !isNumber(shape));
            b.missing = b.missing || shape == CellShape::Missing;
            b.repeated = b.repeated || !seen[column].insert(cells[column]).second;
            b.quotedNumbers =
                b.quotedNumbers || (isNumber(shape) && records[record].quoted[column]);
        }
    }
    return below;
}

}  // namespace

std::vector<HeadRecord> firstRecords(const std::string& head, std::size_t recordLimit,
                                     const ReadOptions& options) {
    std::vector<HeadRecord> records;
    ReadContext context = contextOf(options);
    context.threads = 1;
    context.dialect.rule = CellRule::Text;
    HeadSink sink(records, recordLimit);
    try {
        readText(head, context, sink);
    } catch (const ReadError& error) {
        if (error.kind() != ReadError::Kind::UnterminatedQuote) {
            throw;
        }
    }
    return records;
}

/// Whether the record at `first` names the columns of the records below it:
/// a text over a column of numbers, dates or booleans, or a quoted cell over
/// unquoted numbers; integers over columns
/// of decimals (years over figures) more often than numbers over numbers;
/// and where every column is text, names that do not come back below, or
/// names all present and distinct over rows with missing or repeated cells.
bool detectHeader(const std::vector<HeadRecord>& records, std::size_t first, bool decimalComma) {
    if (records.size() <= first) {
        return false;
    }
    const std::vector<std::string>& names = records[first].cells;
    const std::vector<ColumnBelow> below = describeColumns(records, first, decimalComma);
    std::size_t integersOverDecimals = 0;
    std::size_t numbersOverNumbers = 0;
    bool anyTypedColumn = false;
    for (std::size_t column = 0; column < names.size(); ++column) {
        const ColumnBelow& b = below[column];
        const CellShape top = cellShape(names[column], decimalComma);
        if (!b.typed()) {
            continue;
        }
        if (top == CellShape::Text) {
            return true;  // a name above numbers, dates or booleans
        }
        if (top != CellShape::Missing && records[first].quoted[column] && b.unquotedNumbers()) {
            return true;  // "1960" above 4.82
        }
        anyTypedColumn = true;
        if (top == CellShape::Integer && b.decimals && !b.integers && !b.others) {
            ++integersOverDecimals;
        } else if (top != CellShape::Missing) {
            ++numbersOverNumbers;
        }
    }
    if (anyTypedColumn) {
        return integersOverDecimals > numbersOverNumbers;
    }
    // Every column is text.
    std::unordered_set<std::string> distinct;
    bool complete = true;
    bool typedName = false;
    bool comesBack = false;
    bool sparseOrRepeated = false;
    for (std::size_t column = 0; column < names.size(); ++column) {
        const CellShape top = cellShape(names[column], decimalComma);
        complete = complete && top != CellShape::Missing && distinct.insert(names[column]).second;
        typedName = typedName || isTyped(top);
        sparseOrRepeated = sparseOrRepeated || below[column].missing || below[column].repeated;
        for (std::size_t record = first + 1; record < records.size(); ++record) {
            const std::vector<std::string>& cells = records[record].cells;
            comesBack = comesBack || (column < cells.size() && cells[column] == names[column]);
        }
    }
    if (comesBack) {
        return false;
    }
    return !typedName || (complete && sparseOrRepeated);
}

/// A record before the table: fewer cells than its width, none of them a
/// number, a date or a boolean, and one cell or under half the width filled
/// (a title, "Report: sales 2024").
bool isTitle(const HeadRecord& record, std::size_t width) {
    if (record.cells.size() >= width) {
        return false;
    }
    for (const std::string& cell : record.cells) {
        if (isTyped(cellShape(cell))) {
            return false;
        }
    }
    return record.cells.size() == 1 || presentCells(record) * 2 < width;
}

/// The records before the table: titles, then at most one record of
/// metadata under half filled ("506,13,,,,") above a header over fuller
/// rows. The first record of the table's rows is never one of them.
std::size_t countPreamble(const std::vector<HeadRecord>& records, std::size_t width,
                          bool decimalComma) {
    if (width < 2) {
        return 0;
    }
    std::size_t count = 0;
    while (count < preambleRecords && count + 1 < records.size() &&
           isTitle(records[count], width)) {
        ++count;
    }
    if (count + 2 < records.size() && presentCells(records[count]) * 2 < width &&
        presentCells(records[count + 1]) * 2 >= width &&
        presentCells(records[count + 2]) * 2 >= width &&
        !detectHeader(records, count, decimalComma) &&
        detectHeader(records, count + 1, decimalComma)) {
        ++count;
    }
    return count;
}

}  // namespace csvio::detail
