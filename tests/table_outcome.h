#pragma once
// What one read by the configurable reader does, captured whole: the header,
// the rows bit for bit (NaN payloads and zero signs kept), the reports in the
// order they came, and the error that ended the read. Two outcomes compare
// with a readable account of where they part.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "csvio/MatrixReader.h"
#include "csvio/TableReader.h"
#include "outcome.h"
#include "test_support.h"

namespace csvio_test {

// memcpy copies the object's bytes, which the language allows where a cast of the pointer would
// break aliasing rules. For example 1.0 gives 0x3ff0000000000000 and -0.0 gives
// 0x8000000000000000, although -0.0 == 0.0.
inline std::uint64_t bitsOf(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// One CellReport in a form that owns its text and so outlasts the callback that delivered it.
struct ReportBits {
    std::int64_t line = 0;
    std::size_t column = 0;
    std::uint64_t offset = 0;
    std::string text;
    csvio::CellReport::Reason reason = csvio::CellReport::Reason::NotANumber;
    // The double's bits, from bitsOf; kept as a double, a report of a NaN would never equal its
    // twin.
    std::uint64_t value = 0;

    // Written out by hand, so a field added to ReportBits has to be added here too, or a
    // difference in it goes unnoticed.
    bool operator==(const ReportBits& o) const {
        return line == o.line && column == o.column && offset == o.offset && text == o.text &&
               reason == o.reason && value == o.value;
    }
    bool operator!=(const ReportBits& o) const { return !(*this == o); }
};

// The braces fill the fields in their order of declaration, so this list has to follow ReportBits
// if its fields move.
inline ReportBits reportBits(const csvio::CellReport& report) {
    return {report.line, report.column, report.offset,
            report.text, report.reason, bitsOf(report.value)};
}

// An empty type means the read ended without an error. The position fields carry information only
// when type is "ReadError"; for other errors they keep these defaults, so a kind of Open there
// says nothing.
struct ErrorBits {
    std::string type;  // "" (no error), "ReadError", "invalid_argument" or another type's name
    csvio::ReadError::Kind kind = csvio::ReadError::Kind::Open;
    std::int64_t line = 0;
    // Empty when the error names no column; describeError then prints "-".
    std::optional<std::size_t> column;
    int systemError = 0;
    std::string path;
    std::string what;
};

// How much of an error two outcomes must share: two runs of the engine agree
// on every byte of it; the engine and the reference word their messages each
// in their own way (and the path of a text or a stream is the engine's to name).
enum class Match { Exact, IgnoreMessage };

// After an error captureTable leaves header, rows and badCells empty, since it fills them only
// once the read has returned, while captureRows keeps the rows that came before the error. Reports
// delivered before the error stay in both.
struct TableOutcome {
    std::vector<std::string> header;
    std::vector<std::vector<std::uint64_t>> rows;
    std::vector<std::int64_t> rowLines;         // forEachRow: the line passed with each row
    // Runs parallel to rows and rowLines. The values 0, 2, 2 say that two reports came between the
    // first row and the second, and none between the second and the third.
    std::vector<std::size_t> reportsBeforeRow;  // forEachRow: reports delivered before each row
    std::vector<ReportBits> reports;
    ErrorBits error;
    // Three counts in countsOf's order after a read that returned a table; empty after an error
    // and in the outcomes of captureRows.
    std::vector<std::uint64_t>
        badCells;  // the result's counts: not a number, out of range, missing
};

// The order is relied on by index: callers look up position 0 for cells that are not numbers and
// position 2 for missing ones.
inline std::vector<std::uint64_t> countsOf(const csvio::CellCounts& counts) {
    return {counts.notANumber, counts.outOfRange, counts.missing};
}

// A matrix as the table of its rows, to compare with tables.
inline csvio::Table asTable(const csvio::Matrix& matrix) {
    csvio::Table table;
    table.header = matrix.header();
    for (std::size_t r = 0; r < matrix.rows(); ++r) {
        // row(r) is called once for each end, so its result has to be a view of the matrix's
        // storage: iterators from two separate copies would not form a range.
        table.rows.emplace_back(matrix.row(r).begin(), matrix.row(r).end());
    }
    table.badCells = matrix.badCells();
    return table;
}

// Copies the row in one go, which works because a double and a std::uint64_t have the same size,
// the same assumption that bitsOf makes.
inline std::vector<std::uint64_t> rowBits(const std::vector<double>& row) {
    std::vector<std::uint64_t> bits(row.size());
    // memcpy must not be given a null pointer, even for a length of zero.
    if (!row.empty()) {  // an empty row's data() may be null
        std::memcpy(bits.data(), row.data(), row.size() * sizeof(double));
    }
    return bits;
}

// The values of rows as text, bit for bit, and a table's as its header then
// its rows: what a read gave, in a form two reads compare by.
inline std::string rowsText(const std::vector<std::vector<double>>& rows) {
    std::string text;
    for (const auto& row : rows) {
        for (const std::uint64_t bits : rowBits(row)) {
            text += std::to_string(bits) + ' ';
        }
        text += '\n';
    }
    return text;
}

inline std::string tableText(const csvio::Table& table) {
    std::string text;
    for (const std::string& name : table.header) {
        text += name + '|';
    }
    return text + '\n' + rowsText(table.rows);
}

// Writes bytes as a quoted literal in printable ASCII, so that control characters and byte order
// marks show in a failure message. The letter a, a tab and the byte 0xEF come out as "a\t\xef". A
// string_view carries its length, so NUL bytes inside are shown too.
inline std::string escaped(std::string_view bytes) {
    std::string text = "\"";
    for (const char c : bytes) {
        // Where char is signed, the byte 0xEF is -17 and would be formatted as ffffffef; the cast
        // keeps it at two hex digits.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\n': text += "\\n"; break;
            case '\r': text += "\\r"; break;
            case '\t': text += "\\t"; break;
            case '"': text += "\\\""; break;
            case '\\': text += "\\\\"; break;
            default:
                if (u < 0x20 || u >= 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", u);
                    text += hex;
                } else {
                    text += c;
                }
        }
    }
    return text + "\"";
}

// Seventeen significant digits tell any two finite doubles apart, and the bits beside them tell
// NaN payloads apart. The value 1 prints as 1(0x3ff0000000000000). The longest result has 44
// characters, so the buffer does not cut it.
inline std::string describeValue(std::uint64_t bits) {
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g(0x%016llx)", value,
                  static_cast<unsigned long long>(bits));
    return text;
}

// An empty row prints as "[ ]", which keeps it distinct from the "none" that difference prints for
// a row that does not exist.
inline std::string describeRow(const std::vector<std::uint64_t>& row) {
    std::string text = "[";
    for (const std::uint64_t value : row) {
        text += " " + describeValue(value);
    }
    return text + " ]";
}

inline std::string describeReport(const ReportBits& r) {
    std::ostringstream text;
    text << "{line " << r.line << " column " << r.column << " offset " << r.offset << " text "
         << escaped(r.text) << ' '
         << (r.reason == csvio::CellReport::Reason::NotANumber   ? "NotANumber"
             : r.reason == csvio::CellReport::Reason::OutOfRange ? "OutOfRange"
                                                                 : "Missing")
         << " value " << describeValue(r.value) << '}';
    return text.str();
}

// The switch has no default, so a compiler that checks enum switches can warn when a Kind is added
// without a name here.
inline const char* kindName(csvio::ReadError::Kind kind) {
    switch (kind) {
        case csvio::ReadError::Kind::Open: return "Open";
        case csvio::ReadError::Kind::Read: return "Read";
        case csvio::ReadError::Kind::UnterminatedQuote: return "UnterminatedQuote";
        case csvio::ReadError::Kind::BadCell: return "BadCell";
        case csvio::ReadError::Kind::OutOfRange: return "OutOfRange";
        case csvio::ReadError::Kind::Width: return "Width";
        case csvio::ReadError::Kind::Column: return "Column";
    }
    return "?";
}

// Only a ReadError has a position, an errno and a path to show; another type prints its name and
// message alone.
inline std::string describeError(const ErrorBits& e) {
    if (e.type.empty()) {
        return "none";
    }
    if (e.type != "ReadError") {
        return e.type + ": " + e.what;
    }
    std::ostringstream text;
    text << "ReadError " << kindName(e.kind) << " line " << e.line << " column "
         << (e.column ? std::to_string(*e.column) : "-") << " errno " << e.systemError << " path "
         << escaped(e.path) << " what " << escaped(e.what);
    return text.str();
}

inline std::string describe(const TableOutcome& o) {
    std::ostringstream text;
    text << "header:";
    for (const auto& name : o.header) {
        text << ' ' << escaped(name);
    }
    text << "\nrows (" << o.rows.size() << "):\n";
    for (std::size_t r = 0; r < o.rows.size(); ++r) {
        text << "  ";
        // Only captureRows fills rowLines, and it appends to reportsBeforeRow in the same step, so
        // one index serves both. Outcomes of captureTable skip this part.
        if (r < o.rowLines.size()) {
            text << "line " << o.rowLines[r] << ", after " << o.reportsBeforeRow[r] << " reports: ";
        }
        text << describeRow(o.rows[r]) << '\n';
    }
    text << "reports (" << o.reports.size() << "):\n";
    for (const auto& report : o.reports) {
        text << "  " << describeReport(report) << '\n';
    }
    text << "error: " << describeError(o.error) << '\n';
    return text.str();
}

// "" when the outcomes agree; otherwise where they first part, then both whole.
inline std::string difference(const TableOutcome& expected, const TableOutcome& actual,
                              Match match) {
    std::ostringstream text;
    const ErrorBits& a = expected.error;
    const ErrorBits& b = actual.error;
    // Types must agree in either mode. Kind, line, column and errno are compared for a ReadError
    // even under IgnoreMessage, which waives only the path and the wording.
    const bool sameError =
        a.type == b.type &&
        (a.type != "ReadError" || (a.kind == b.kind && a.line == b.line && a.column == b.column &&
                                   a.systemError == b.systemError)) &&
        (match == Match::IgnoreMessage || (a.path == b.path && a.what == b.what));
    if (!sameError) {
        text << "error: expected " << describeError(a) << "\n          got " << describeError(b)
             << '\n';
    }
    if (expected.header != actual.header) {
        text << "headers differ\n";
    }
    if (expected.badCells != actual.badCells) {
        text << "bad-cell counts differ\n";
    }
    // Gives the index of the first unequal element, or the shorter length when one list begins the
    // other: for [1, 2] and [1, 2, 3] it gives 2. That index lies past the end of the shorter
    // list, hence the bounds checks before the elements are described.
    const auto firstDifference = [](const auto& x, const auto& y) {
        std::size_t i = 0;
        while (i < x.size() && i < y.size() && x[i] == y[i]) {
            ++i;
        }
        return i;
    };
    if (expected.rows != actual.rows) {
        const std::size_t r = firstDifference(expected.rows, actual.rows);
        text << "rows: " << expected.rows.size() << " expected, " << actual.rows.size()
             << " got; first difference at row " << r << ":\n  expected "
             << (r < expected.rows.size() ? describeRow(expected.rows[r]) : "none")
             << "\n  got      " << (r < actual.rows.size() ? describeRow(actual.rows[r]) : "none")
             << '\n';
    }
    if (expected.rowLines != actual.rowLines) {
        const std::size_t r = firstDifference(expected.rowLines, actual.rowLines);
        text << "row lines differ first at row " << r << '\n';
    }
    if (expected.reportsBeforeRow != actual.reportsBeforeRow) {
        const std::size_t r = firstDifference(expected.reportsBeforeRow, actual.reportsBeforeRow);
        text << "reports and rows interleave differently, first at row " << r << '\n';
    }
    if (expected.reports != actual.reports) {
        const std::size_t r = firstDifference(expected.reports, actual.reports);
        text << "reports: " << expected.reports.size() << " expected, " << actual.reports.size()
             << " got; first difference at report " << r << ":\n  expected "
             << (r < expected.reports.size() ? describeReport(expected.reports[r]) : "none")
             << "\n  got      "
             << (r < actual.reports.size() ? describeReport(actual.reports[r]) : "none") << '\n';
    }
    // Nothing written means nothing differed, so a comparison added above has to write some text
    // when it fails, or the difference is lost.
    if (text.tellp() == 0) {
        return "";
    }
    text << "-- expected:\n" << describe(expected) << "-- got:\n" << describe(actual);
    return text.str();
}

// The dynamic_cast comes first and also accepts classes derived from ReadError. The typeid test
// matches std::invalid_argument exactly, so a class derived from it goes under its own name.
// typeid names are the compiler's own spelling, fit for comparison within one build and not for
// fixed expectations.
inline ErrorBits errorBits(const std::exception& e) {
    ErrorBits error;
    error.what = e.what();
    if (const auto* read = dynamic_cast<const csvio::ReadError*>(&e)) {
        error.type = "ReadError";
        error.kind = read->kind();
        error.line = read->line();
        error.column = read->column();
        error.systemError = read->systemError();
        error.path = read->path();
    } else if (typeid(e) == typeid(std::invalid_argument)) {
        error.type = "invalid_argument";
    } else {
        error.type = typeid(e).name();
    }
    return error;
}

// Whether a capture listens to the reports: a reader that nobody listens to
// may build none, and must read the same table.
enum class Listen { ToReports, Not };

// An outcome as a capture that does not listen sees it.
inline TableOutcome withoutReports(TableOutcome outcome) {
    // Takes the outcome by value, so the caller's stays whole. badCells is kept on purpose: the
    // counts must be the same whether or not anybody listens.
    outcome.reports.clear();
    outcome.reportsBeforeRow.clear();
    return outcome;
}

// Runs read(options) -> csvio::Table with a report collector in the options.
template <typename Read>
TableOutcome captureTable(const Read& read, csvio::ReadOptions options,
                          Listen listen = Listen::ToReports) {
    TableOutcome outcome;
    if (listen == Listen::ToReports) {
        // Replaces a callback already in the options. The options are a copy, so the caller's
        // callback is untouched.
        options.onBadCell = [&outcome](const csvio::CellReport& r) {
            outcome.reports.push_back(reportBits(r));
        };
    }
    try {
        // The table goes into a local first, so a read that throws leaves header, rows and
        // badCells empty.
        csvio::Table table = read(options);
        outcome.header = std::move(table.header);
        outcome.rows = tableBits(table.rows);
        outcome.badCells = countsOf(table.badCells);
    } catch (const std::exception& e) {
        outcome.error = errorBits(e);
    }
    return outcome;
}

// Runs forEach(options, onRow) and keeps every row passed, until `stopAfter`
// rows have come (onRow then returns false).
template <typename ForEach>
TableOutcome captureRows(const ForEach& forEach, csvio::ReadOptions options,
                         std::size_t stopAfter = std::numeric_limits<std::size_t>::max()) {
    // header and badCells stay empty here, because the callable hands over rows and returns no
    // table.
    TableOutcome outcome;
    options.onBadCell = [&outcome](const csvio::CellReport& r) {
        outcome.reports.push_back(reportBits(r));
    };
    const csvio::RowCallback onRow = [&](std::int64_t line, const std::vector<double>& values) {
        outcome.rows.push_back(rowBits(values));
        outcome.rowLines.push_back(line);
        // Counts the reports so far, which ties the order of the two callbacks into the outcome: a
        // reader that delivered its reports late would show smaller numbers.
        outcome.reportsBeforeRow.push_back(outcome.reports.size());
        // The row is stored before the test, so the row that reaches the limit is kept: with
        // stopAfter 1 the first row is stored and 1 < 1 stops the read. A limit of 0 therefore
        // also keeps one row.
        return outcome.rows.size() < stopAfter;
    };
    try {
        forEach(options, onRow);
    } catch (const std::exception& e) {
        outcome.error = errorBits(e);
    }
    return outcome;
}

// The three name tables are indexed by the enums' numeric values, so their order has to follow the
// enumerators in ReadOptions.
inline std::string describe(const csvio::ReadOptions& o) {
    static const char* precision[] = {"Double", "Single"};
    static const char* badCell[] = {"NaN", "Skip", "Fail"};
    static const char* outOfRange[] = {"Fail", "Saturate"};
    std::ostringstream text;
    // std::string(1, c) keeps a NUL character as one byte, so a quote or comment of '\0' shows as
    // "\x00".
    text << "delimiter " << escaped(std::string(1, o.delimiter)) << " quote "
         << escaped(std::string(1, o.quote)) << " comment " << escaped(std::string(1, o.comment))
         << " header " << o.header << " precision " << precision[static_cast<int>(o.precision)]
         << " badCell " << badCell[static_cast<int>(o.badCell)] << " outOfRange "
         << outOfRange[static_cast<int>(o.outOfRange)] << " skipByteOrderMark "
         << o.skipByteOrderMark << " carriageReturnEndsLine " << o.carriageReturnEndsLine
         << " threads " << o.threads << " whitespaceSeparated " << o.whitespaceSeparated
         << " decimalPoint " << escaped(std::string(1, o.decimalPoint)) << " skipLines "
         << o.skipLines << " padShortRecords " << o.padShortRecords << " columns";
    for (const csvio::ColumnRef& column : o.columns) {
        // Names are quoted and indices are not, so the column named "1" can be told from the
        // column with index 1.
        text << ' ' << (column.byName() ? escaped(column.name()) : std::to_string(column.index()));
    }
    text << " missing";
    for (const std::string& marker : o.missing) {
        text << ' ' << escaped(marker);
    }
    return text.str();
}

// Keeps a failing input for later: writes it to a new file in a fresh folder
// under the temporary folder (never removed) and returns the file's path.
inline std::string keepFailingInput(std::string_view bytes) {
    TempDir folder;
    folder.keep();
    const std::string path = folder.file("input.csv");
    writeFile(path, std::string(bytes));
    return path;
}

}  // namespace csvio_test
