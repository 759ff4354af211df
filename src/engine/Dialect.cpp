// A read's dialect from its options (dialectOf), checked for bytes that
// contradict each other, and the selected columns' positions in a header
// (resolveColumns).

#include "engine/Dialect.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ReadErrors.h"

namespace csvio::detail {

namespace {

// Runs before any option is copied, so dialectOf() returns no dialect whose bytes clash. A quote
// or comment of '\0' is switched off and skips the comparisons below.
void checkBytes(const ReadOptions& options) {
    if (options.delimiter == '\n' || options.quote == '\n' || options.comment == '\n') {
        throw std::invalid_argument("csvio: a line feed cannot be the delimiter, quote or comment");
    }
    // Under whitespaceSeparated the delimiter option plays no part: a tab as quote is refused, and
    // a decimal comma passes even with the delimiter left at ','.
    const auto separates = [&options](char c) {
        return options.whitespaceSeparated ? c == ' ' || c == '\t' : c == options.delimiter;
    };
    if (options.quote != '\0' && separates(options.quote)) {
        throw std::invalid_argument("csvio: the delimiter and the quote must differ");
    }
    // With quoting and comments both off the two bytes are equal, '\0' and '\0'; without the first
    // test that pair would be refused.
    if (options.comment != '\0' &&
        (separates(options.comment) || options.comment == options.quote)) {
        throw std::invalid_argument(
            "csvio: the comment byte must differ from the delimiter and "
            "the quote");
    }
    if (options.decimalPoint != '.' && options.decimalPoint != ',') {
        throw std::invalid_argument("csvio: the decimal point is '.' or ','");
    }
    // A '.' delimiter keeps the '.' rule (cells end first, then convert).
    if (options.decimalPoint == ',' &&
        (separates(',') || options.quote == ',' || options.comment == ',')) {
        throw std::invalid_argument(
            "csvio: the decimal comma must differ from the delimiter, the quote and the comment");
    }
}

// The selection's indices at once; names wait for the header.
std::vector<std::size_t> indicesOf(const ReadOptions& options) {
    std::vector<std::size_t> indices;
    for (const ColumnRef& column : options.columns) {
        // One name anywhere defers the whole selection: {2, "price"} returns an empty list and
        // drops the 2, and namesPending() then holds until resolveColumns() places every entry.
        if (column.byName()) {
            if (!options.header) {
                throw std::invalid_argument("csvio: column \"" + column.name() +
                                            "\" is selected by name, but there is no header");
            }
            return {};
        }
        indices.push_back(column.index());
    }
    // Sorting a copy brings equal indices side by side while the result keeps the order given: {3,
    // 1, 3} sorts to {1, 3, 3}, and column 3 is reported.
    std::vector<std::size_t> sorted = indices;
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end()) {
        throw std::invalid_argument("csvio: column " + std::to_string(*twice) +
                                    " is selected twice");
    }
    return indices;
}

}  // namespace

// The fields emptyLineIsRow and lastEmptyCellCounts are not set here and keep the defaults of
// Dialect.
Dialect dialectOf(const ReadOptions& options) {
    checkBytes(options);
    Dialect dialect;
    dialect.delimiter = options.whitespaceSeparated ? ' ' : options.delimiter;
    dialect.comment = options.comment;
    dialect.quote = options.quote;
    dialect.header = options.header;
    dialect.skipByteOrderMark = options.skipByteOrderMark;
    dialect.carriageReturnEndsLine = options.carriageReturnEndsLine;
    dialect.rule = options.precision == Precision::Double ? CellRule::Double : CellRule::Single;
    dialect.badCell = options.badCell;
    dialect.outOfRange = options.outOfRange;
    dialect.whitespaceSeparated = options.whitespaceSeparated;
    dialect.decimalPoint = options.decimalPoint;
    dialect.skipLines = options.skipLines;
    dialect.padShortRecords = options.padShortRecords;
    // noMissing wins over a list given in missing: the dialect's list then stays empty.
    if (!options.noMissing) {
        dialect.missing = options.missing;
    }
    dialect.columns = options.columns;
    dialect.selected = indicesOf(options);
    return dialect;
}

std::vector<std::size_t> resolveColumns(const std::vector<ColumnRef>& columns,
                                        const std::vector<std::string>& names,
                                        const std::string& inputName) {
    std::vector<std::size_t> positions;
    positions.reserve(columns.size());
    for (const ColumnRef& column : columns) {
        if (!column.byName()) {
            positions.push_back(column.index());
            continue;
        }
        // The first header cell of that name wins: in {a, b, a} the name a stands for position 0.
        const auto found = std::find(names.begin(), names.end(), column.name());
        if (found == names.end()) {
            throw unknownColumn(inputName, column.name());
        }
        positions.push_back(static_cast<std::size_t>(found - names.begin()));
    }
    // Some repeats show only now, since an index and a name may mean one column: under the header
    // {id, price}, the selection {1, "price"} becomes {1, 1}.
    std::vector<std::size_t> sorted = positions;
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end()) {
        throw columnSelectedTwice(inputName, *twice);
    }
    return positions;
}

}  // namespace csvio::detail
