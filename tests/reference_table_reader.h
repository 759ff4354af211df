#pragma once
// The configurable reader written the obvious way, straight from its rules:
// the whole input in one string, one character loop with a quote state that
// cuts it into records and cells, std::strtod / std::strtof on each trimmed
// cell. Slow and simple on purpose: tests and fuzzers compare csvio::readTable
// & co. with it. It takes the same options and has the same shapes (a path, a
// stream, a text; a table or a row callback; a byte range; a matrix, as a
// table of equal rows); it ignores `threads` and `onProgress`.

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "csvio/TableReader.h"

namespace csvio_test::reference {

struct Cell {
    std::string text;  // quotes removed, nothing trimmed
    std::uint64_t offset = 0;
    std::int64_t line = 0;
};

struct Record {
    std::uint64_t offset = 0;  // of its line's first byte
    std::int64_t line = 0;
    std::vector<Cell> cells;
    bool unterminated = false;  // the input ends inside the last cell's quotes
    std::uint64_t end = 0;      // where its last line's cells end (before a CR that ends it)
};

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Whether the byte separates cells.
inline bool separates(const csvio::ReadOptions& options, char c) {
    return options.whitespaceSeparated ? isBlank(c) : c == options.delimiter;
}

inline void checkOptions(const csvio::ReadOptions& options) {
    if (options.delimiter == '\n' || options.quote == '\n' || options.comment == '\n') {
        throw std::invalid_argument("a line feed cannot be a delimiter, quote or comment");
    }
    if (options.quote != '\0' && separates(options, options.quote)) {
        throw std::invalid_argument("the delimiter and the quote must differ");
    }
    if (options.comment != '\0' &&
        (separates(options, options.comment) || options.comment == options.quote)) {
        throw std::invalid_argument("the comment must differ from the delimiter and the quote");
    }
    if (options.decimalPoint != '.' && options.decimalPoint != ',') {
        throw std::invalid_argument("the decimal point is '.' or ','");
    }
    if (options.decimalPoint == ',' &&
        (separates(options, ',') || options.quote == ',' || options.comment == ',')) {
        throw std::invalid_argument("the decimal comma is taken");
    }
    std::vector<std::size_t> indices;
    for (const csvio::ColumnRef& column : options.columns) {
        if (column.byName() && !options.header) {
            throw std::invalid_argument("a name without a header");
        }
        if (!column.byName()) {
            indices.push_back(column.index());
        }
    }
    std::sort(indices.begin(), indices.end());
    if (indices.size() == options.columns.size() &&
        std::adjacent_find(indices.begin(), indices.end()) != indices.end()) {
        throw std::invalid_argument("a column selected twice");
    }
}

// lines[k] = the physical line of byte k = 1 + the line feeds before it.
inline std::vector<std::int64_t> lineNumbers(std::string_view in) {
    std::vector<std::int64_t> lines(in.size() + 1);
    lines[0] = 1;
    for (std::size_t k = 0; k < in.size(); ++k) {
        lines[k + 1] = lines[k] + (in[k] == '\n' ? 1 : 0);
    }
    return lines;
}

// Calls onRecord(record) for each record in file order until it returns
// false. `complete` is false when a read failed right after these bytes: a
// record that no line feed ends may then go on, so it is not passed.
template <typename OnRecord>
void splitRecords(std::string_view in, const csvio::ReadOptions& options, bool complete,
                  OnRecord onRecord) {
    const std::vector<std::int64_t> lines = lineNumbers(in);
    const std::size_t n = in.size();
    const bool quoting = options.quote != '\0';
    const bool crEndsLine = options.carriageReturnEndsLine;
    std::size_t i = 0;
    if (options.skipLines != 0) {
        for (std::uint64_t skipped = 0; skipped < options.skipLines && i < n; ++skipped) {
            const std::size_t lineFeed = in.find('\n', i);
            i = lineFeed == std::string_view::npos ? n : lineFeed + 1;
        }
    } else if (options.skipByteOrderMark && in.substr(0, 3) == "\xEF\xBB\xBF") {
        i = 3;
    }
    const bool blanks = options.whitespaceSeparated;
    // Whether the line's cells end at k: its line feed, the end, or a CR
    // that ends the line.
    const auto endsLine = [&](std::size_t k) {
        return k == n || in[k] == '\n' ||
               (crEndsLine && in[k] == '\r' && (k + 1 == n || in[k + 1] == '\n'));
    };
    while (i < n) {  // at a record start
        const char first = in[i];
        if (options.comment != '\0' && first == options.comment) {
            while (i < n && in[i] != '\n') {
                ++i;
            }
            ++i;  // past its line feed, or past the end
            continue;
        }
        if (first == '\n') {
            ++i;
            continue;
        }
        if (crEndsLine && first == '\r' && (i + 1 == n || in[i + 1] == '\n')) {
            i += 2;
            continue;
        }
        std::size_t firstCell = i;
        if (blanks) {
            while (firstCell < n && isBlank(in[firstCell])) {
                ++firstCell;
            }
            if (endsLine(firstCell)) {  // only spaces and tabs
                const std::size_t lineFeed = in.find('\n', firstCell);
                i = lineFeed == std::string_view::npos ? n : lineFeed + 1;
                continue;
            }
        }

        Record record;
        record.offset = i;
        record.line = lines[i];
        i = firstCell;
        for (;;) {  // at a cell start
            Cell cell;
            cell.offset = i;
            cell.line = lines[i];
            if (quoting && i < n && in[i] == options.quote) {
                ++i;
                bool closed = false;
                while (i < n) {
                    if (in[i] != options.quote) {
                        cell.text += in[i++];
                    } else if (i + 1 < n && in[i + 1] == options.quote) {
                        cell.text += options.quote;
                        i += 2;
                    } else {
                        ++i;
                        closed = true;
                        break;
                    }
                }
                if (!closed) {
                    record.cells.push_back(cell);
                    record.unterminated = true;
                    if (complete) {
                        onRecord(record);
                    }
                    return;
                }
            }
            // Unquoted, or what follows a closing quote: bytes as they are.
            const std::size_t plain = i;
            while (i < n && !separates(options, in[i]) && in[i] != '\n') {
                cell.text += in[i++];
            }
            if (blanks && i < n && isBlank(in[i])) {
                record.cells.push_back(cell);
                while (i < n && isBlank(in[i])) {
                    ++i;
                }
                if (!endsLine(i)) {
                    continue;
                }
                record.end = i;  // the run ends the line: no cell follows it
                i = i < n && in[i] == '\r' ? i + 1 : i;
                break;
            }
            if (!blanks && i < n && in[i] == options.delimiter) {
                record.cells.push_back(cell);
                ++i;
                continue;
            }
            // The record ends here, at a line feed or at the end of the input.
            record.end = i;
            if (crEndsLine && i > plain && in[i - 1] == '\r') {
                cell.text.pop_back();
                --record.end;
            }
            record.cells.push_back(cell);
            break;
        }
        if (i == n && !complete) {
            return;
        }
        ++i;  // past the line feed
        if (!onRecord(record)) {
            return;
        }
    }
}

// Numbers as strtod / strtof read them in the "C" locale, rounded to nearest,
// whatever the program's locale and rounding mode.
class CNumbers {
public:
    CNumbers()
        : locale_(newlocale(LC_ALL_MASK, "C", nullptr)),
          saved_(uselocale(locale_)),
          rounding_(std::fegetround()) {
        std::fesetround(FE_TONEAREST);
    }
    ~CNumbers() {
        std::fesetround(rounding_);
        uselocale(saved_);
        freelocale(locale_);
    }
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

private:
    locale_t locale_;
    locale_t saved_;
    int rounding_;
};

// The cell's value, or the reason it has none; `value` is set for an
// out-of-range cell too (the infinity or signed zero).
inline std::optional<csvio::CellReport::Reason> convert(std::string text,
                                                        csvio::Precision precision, double& value,
                                                        char decimalPoint = '.') {
    if (decimalPoint != '.') {
        if (text.find('.') != std::string::npos) {
            return csvio::CellReport::Reason::NotANumber;
        }
        std::replace(text.begin(), text.end(), decimalPoint, '.');
    }
    const char* space = " \t\r\n\v\f";
    const std::size_t begin = text.find_first_not_of(space);
    if (begin == std::string::npos) {
        return csvio::CellReport::Reason::NotANumber;
    }
    const std::size_t end = text.find_last_not_of(space);
    const std::string trimmed = text.substr(begin, end - begin + 1);
    CNumbers inTheCLocale;
    char* stop = nullptr;
    errno = 0;
    if (precision == csvio::Precision::Double) {
        value = std::strtod(trimmed.c_str(), &stop);
    } else {
        value = static_cast<double>(std::strtof(trimmed.c_str(), &stop));
    }
    const bool range = errno == ERANGE;
    if (stop != trimmed.c_str() + trimmed.size()) {
        return csvio::CellReport::Reason::NotANumber;
    }
    if (range && (std::isinf(value) || value == 0)) {
        return csvio::CellReport::Reason::OutOfRange;
    }
    return std::nullopt;
}

// Turns records into a table or row calls, as one read of a whole input or of
// the records that start in [begin, end).
class Reader {
public:
    using Kind = csvio::ReadError::Kind;

    Reader(const csvio::ReadOptions& options, std::string path, const csvio::RowCallback* onRow,
           bool matrix = false)
        : options_(options), path_(std::move(path)), onRow_(onRow), matrix_(matrix) {}

    void range(std::uint64_t begin, std::uint64_t end, std::int64_t lineOfBegin) {
        begin_ = begin;
        end_ = end;
        lineShift_ = lineOfBegin - 1;
    }

    // Reads the bytes; `failedErrno` != 0: a read failed right after them.
    csvio::Table read(std::string_view in, int failedErrno = 0) {
        in_ = in;
        lines_ = lineNumbers(in);
        splitRecords(in, options_, failedErrno == 0,
                     [this](const Record& record) { return take(record); });
        if (failedErrno != 0 && !stopped_) {
            const std::int64_t line = lineNumbers(in).back() - lineShift_;
            throw csvio::ReadError(Kind::Read, path_, line, std::nullopt,
                                   std::strerror(failedErrno), failedErrno);
        }
        return std::move(table_);
    }

private:
    // ReadError's what() adds the path, the line and the column to the detail.
    [[noreturn]] void fail(Kind kind, const Cell& cell, std::size_t column,
                           const std::string& what) const {
        throw csvio::ReadError(kind, path_, cell.line - lineShift_, column,
                               what + " \"" + cell.text + "\"");
    }

    void report(const Cell& cell, std::size_t column, csvio::CellReport::Reason reason,
                double value) const {
        if (options_.onBadCell) {
            csvio::CellReport report;
            report.line = cell.line - lineShift_;
            report.column = column;
            report.offset = cell.offset;
            report.text = cell.text;
            report.reason = reason;
            report.value = value;
            options_.onBadCell(report);
        }
    }

    // The cell's value under the policies, reported; false when it yields
    // none (a bad cell under Skip).
    bool value(const Cell& cell, std::size_t column, double& result) {
        using Reason = csvio::CellReport::Reason;
        if (isMissingMarker(cell)) {
            result = std::numeric_limits<double>::quiet_NaN();
            ++table_.badCells.missing;
            report(cell, column, Reason::Missing, result);
            return true;
        }
        const auto reason = convert(cell.text, options_.precision, result, options_.decimalPoint);
        if (!reason) {
            return true;
        }
        if (*reason == Reason::NotANumber) {
            result = std::numeric_limits<double>::quiet_NaN();
            ++table_.badCells.notANumber;
            report(cell, column, *reason, result);
            if (options_.badCell == csvio::BadCell::Fail) {
                fail(Kind::BadCell, cell, column, "no number in");
            }
            return options_.badCell == csvio::BadCell::NaN || matrix_;
        }
        ++table_.badCells.outOfRange;
        report(cell, column, *reason, result);
        if (options_.outOfRange == csvio::OutOfRange::Fail) {
            fail(Kind::OutOfRange, cell, column, "number out of range");
        }
        return true;
    }

    // An unquoted cell equal to one of the missing markers.
    bool isMissingMarker(const Cell& cell) const {
        const bool quoted = options_.quote != '\0' && cell.offset < in_.size() &&
                            in_[cell.offset] == options_.quote;
        return !quoted && std::find(options_.missing.begin(), options_.missing.end(), cell.text) !=
                              options_.missing.end();
    }

    double missing(const Record& record, std::size_t column) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        ++table_.badCells.missing;
        Cell at;
        at.offset = record.end;
        at.line = lines_[record.end];
        report(at, column, csvio::CellReport::Reason::Missing, nan);
        return nan;
    }

    [[noreturn]] void failWidth(const Record& record, std::size_t cells,
                                std::optional<std::size_t> column) const {
        throw csvio::ReadError(Kind::Width, path_, record.line - lineShift_, column,
                               std::to_string(cells) + " cells, expected " +
                                   std::to_string(width_) + " (from line " +
                                   std::to_string(widthLine_ - lineShift_) + ")");
    }

    // The selection's positions, names found in the header's cells.
    void resolve(const Record& header) {
        for (const csvio::ColumnRef& column : options_.columns) {
            std::size_t position = column.index();
            if (column.byName()) {
                position = header.cells.size();
                for (std::size_t k = 0; k < header.cells.size(); ++k) {
                    if (header.cells[k].text == column.name()) {
                        position = k;
                        break;
                    }
                }
                if (position == header.cells.size()) {
                    throw csvio::ReadError(Kind::Column, path_, 0, std::nullopt,
                                           "no column " + column.name());
                }
            }
            selected_.push_back(position);
        }
        std::vector<std::size_t> sorted = selected_;
        std::sort(sorted.begin(), sorted.end());
        const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
        if (twice != sorted.end()) {
            throw csvio::ReadError(Kind::Column, path_, 0, *twice, "selected twice");
        }
        resolved_ = true;
    }

    bool take(const Record& record) {
        const bool isHeader = options_.header && !sawRecord_;
        sawRecord_ = true;
        const bool selecting = !options_.columns.empty();
        if (isHeader && record.unterminated) {
            if (record.offset < begin_) {
                return true;
            }
            if (record.offset >= end_) {
                stopped_ = true;
                return false;
            }
            const std::size_t column = record.cells.size() - 1;
            fail(Kind::UnterminatedQuote, record.cells[column], column,
                 "the input ends inside the quote");
        }
        if (isHeader) {
            if (selecting && !resolved_) {
                resolve(record);
            }
        } else if (selecting && !resolved_) {
            for (const csvio::ColumnRef& column : options_.columns) {
                selected_.push_back(column.index());
            }
            resolved_ = true;
        }
        if (matrix_ && width_ == 0) {  // the header, or else the first record, sets the width
            width_ = selecting ? selected_.size() : record.cells.size();
            widthLine_ = record.line;
        }
        if (record.offset < begin_) {
            return true;
        }
        if (record.offset >= end_) {
            stopped_ = true;
            return false;
        }
        if (isHeader) {
            for (std::size_t k = 0; k < (selecting ? selected_.size() : record.cells.size()); ++k) {
                const std::size_t column = selecting ? selected_[k] : k;
                table_.header.push_back(column < record.cells.size() ? record.cells[column].text
                                                                     : std::string());
            }
            return true;
        }
        // Each cell in file order: the selected ones (and, in a matrix, those
        // within its width) converted into their slots.
        const std::size_t slots = selecting ? selected_.size()
                                  : matrix_ ? width_
                                            : record.cells.size();
        std::vector<double> values(slots, 0);
        std::vector<int> state(slots, 0);  // 0 missing, 1 no value, 2 value
        for (std::size_t column = 0; column < record.cells.size(); ++column) {
            const Cell& cell = record.cells[column];
            if (record.unterminated && column + 1 == record.cells.size()) {
                fail(Kind::UnterminatedQuote, cell, column, "the input ends inside the quote");
            }
            std::size_t slot = column;
            if (selecting) {
                slot = std::find(selected_.begin(), selected_.end(), column) - selected_.begin();
            }
            if (slot >= slots) {
                continue;
            }
            state[slot] = value(cell, column, values[slot]) ? 2 : 1;
        }
        if (matrix_ && !selecting && record.cells.size() != width_) {
            if (record.cells.size() > width_ || !options_.padShortRecords) {
                failWidth(record, record.cells.size(), std::nullopt);
            }
        }
        std::vector<std::size_t> missingSlots;
        for (std::size_t slot = 0; slot < slots; ++slot) {
            if (state[slot] == 0) {
                missingSlots.push_back(slot);
            }
        }
        const auto columnOf = [&](std::size_t slot) { return selecting ? selected_[slot] : slot; };
        std::sort(missingSlots.begin(), missingSlots.end(),
                  [&](std::size_t a, std::size_t b) { return columnOf(a) < columnOf(b); });
        for (const std::size_t slot : missingSlots) {
            if (matrix_ && selecting && !options_.padShortRecords) {
                throw csvio::ReadError(Kind::Width, path_, record.line - lineShift_, columnOf(slot),
                                       "past the end");
            }
            values[slot] = missing(record, columnOf(slot));
            state[slot] = 2;
        }
        std::vector<double> row;
        for (std::size_t slot = 0; slot < slots; ++slot) {
            if (state[slot] == 2) {
                row.push_back(values[slot]);
            }
        }
        if (onRow_ == nullptr) {
            table_.rows.push_back(std::move(row));
            return true;
        }
        if (!(*onRow_)(record.line - lineShift_, row)) {
            stopped_ = true;
            return false;
        }
        return true;
    }

    const csvio::ReadOptions& options_;
    std::string path_;
    const csvio::RowCallback* onRow_;
    std::uint64_t begin_ = 0;
    std::uint64_t end_ = std::numeric_limits<std::uint64_t>::max();
    std::int64_t lineShift_ = 0;
    bool sawRecord_ = false;
    bool stopped_ = false;
    csvio::Table table_;
    std::vector<std::int64_t> lines_;
    std::string_view in_;  // the bytes being read
    bool matrix_ = false;
    std::size_t width_ = 0;
    std::int64_t widthLine_ = 0;
    bool resolved_ = false;
    std::vector<std::size_t> selected_;
};

// The file's bytes, up to the first failing read; its errno in `failedErrno`.
inline std::string fileBytes(const std::string& path, int& failedErrno) {
    failedErrno = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(fd);
        errno = EISDIR;
    } else if (fd >= 0) {
        std::string bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                failedErrno = errno;
            }
            if (got <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fd);
        return bytes;
    }
    const int error = errno;
    throw csvio::ReadError(csvio::ReadError::Kind::Open, path, 0, std::nullopt,
                           std::strerror(error), error);
}

inline std::string streamBytes(std::istream& in) {
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline csvio::Table parseTable(std::string_view text, const csvio::ReadOptions& options = {}) {
    checkOptions(options);
    return Reader(options, "", nullptr).read(text);
}

inline csvio::Table readTable(std::istream& in, const csvio::ReadOptions& options = {}) {
    checkOptions(options);
    return Reader(options, "", nullptr).read(streamBytes(in));
}

inline csvio::Table readTable(const std::string& path, const csvio::ReadOptions& options = {}) {
    checkOptions(options);
    int failedErrno = 0;
    const std::string bytes = fileBytes(path, failedErrno);
    return Reader(options, path, nullptr).read(bytes, failedErrno);
}

inline void forEachRow(const std::string& path, const csvio::ReadOptions& options,
                       const csvio::RowCallback& onRow) {
    checkOptions(options);
    int failedErrno = 0;
    const std::string bytes = fileBytes(path, failedErrno);
    Reader(options, path, &onRow).read(bytes, failedErrno);
}

inline void forEachRow(std::istream& in, const csvio::ReadOptions& options,
                       const csvio::RowCallback& onRow) {
    checkOptions(options);
    Reader(options, "", &onRow).read(streamBytes(in));
}

// A matrix as a table of equal rows: the width rules on top of the table's.
inline csvio::Table parseMatrix(std::string_view text, const csvio::ReadOptions& options = {}) {
    checkOptions(options);
    return Reader(options, "", nullptr, true).read(text);
}

inline csvio::Table readMatrix(const std::string& path, const csvio::ReadOptions& options = {}) {
    checkOptions(options);
    int failedErrno = 0;
    const std::string bytes = fileBytes(path, failedErrno);
    return Reader(options, path, nullptr, true).read(bytes, failedErrno);
}

inline csvio::Table readRange(const std::string& path, std::uint64_t begin, std::uint64_t end,
                              const csvio::ReadOptions& options = {}) {
    checkOptions(options);
    int failedErrno = 0;
    const std::string bytes = fileBytes(path, failedErrno);
    Reader reader(options, path, nullptr);
    reader.range(begin, end, lineNumbers(bytes)[std::min<std::uint64_t>(begin, bytes.size())]);
    return reader.read(bytes, failedErrno);
}

}  // namespace csvio_test::reference
