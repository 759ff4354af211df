#pragma once
// The configurable reader written the obvious way, straight from its rules:
// the whole input in one string, one character loop with a quote state that
// cuts it into records and cells, std::strtod / std::strtof on each trimmed
// cell. Slow and simple on purpose: tests and fuzzers compare csvio::readTable
// & co. with it. It takes the same options and has the same shapes (a path, a
// stream, a text; a table or a row callback; a byte range); it ignores
// `threads` and `onProgress`.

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
    std::uint64_t offset = 0;  // of its first byte
    std::int64_t line = 0;
    std::vector<Cell> cells;
    bool unterminated = false;  // the input ends inside the last cell's quotes
};

inline void checkOptions(const csvio::ReadOptions& options) {
    if (options.delimiter == '\n' || options.quote == '\n' || options.comment == '\n') {
        throw std::invalid_argument("a line feed cannot be a delimiter, quote or comment");
    }
    if (options.quote != '\0' && options.delimiter == options.quote) {
        throw std::invalid_argument("the delimiter and the quote must differ");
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
    if (options.skipByteOrderMark && in.substr(0, 3) == "\xEF\xBB\xBF") {
        i = 3;
    }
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

        Record record;
        record.offset = i;
        record.line = lines[i];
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
            while (i < n && in[i] != options.delimiter && in[i] != '\n') {
                cell.text += in[i++];
            }
            if (i < n && in[i] == options.delimiter) {
                record.cells.push_back(cell);
                ++i;
                continue;
            }
            // The record ends here, at a line feed or at the end of the input.
            if (crEndsLine && i > plain && in[i - 1] == '\r') {
                cell.text.pop_back();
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
inline std::optional<csvio::CellReport::Reason> convert(const std::string& text,
                                                        csvio::Precision precision, double& value) {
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

    Reader(const csvio::ReadOptions& options, std::string path, const csvio::RowCallback* onRow)
        : options_(options), path_(std::move(path)), onRow_(onRow) {}

    void range(std::uint64_t begin, std::uint64_t end, std::int64_t lineOfBegin) {
        begin_ = begin;
        end_ = end;
        lineShift_ = lineOfBegin - 1;
    }

    // Reads the bytes; `failedErrno` != 0: a read failed right after them.
    csvio::Table read(std::string_view in, int failedErrno = 0) {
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

    bool take(const Record& record) {
        const bool isHeader = options_.header && !sawRecord_;
        sawRecord_ = true;
        if (record.offset < begin_) {
            return true;
        }
        if (record.offset >= end_) {
            stopped_ = true;
            return false;
        }
        std::vector<double> values;
        for (std::size_t column = 0; column < record.cells.size(); ++column) {
            const Cell& cell = record.cells[column];
            if (record.unterminated && column + 1 == record.cells.size()) {
                fail(Kind::UnterminatedQuote, cell, column, "the input ends inside the quote");
            }
            if (isHeader) {
                continue;
            }
            double value = 0;
            const auto reason = convert(cell.text, options_.precision, value);
            if (!reason) {
                values.push_back(value);
            } else if (*reason == csvio::CellReport::Reason::NotANumber) {
                const double nan = std::numeric_limits<double>::quiet_NaN();
                report(cell, column, *reason, nan);
                if (options_.badCell == csvio::BadCell::Fail) {
                    fail(Kind::BadCell, cell, column, "no number in");
                }
                if (options_.badCell == csvio::BadCell::NaN) {
                    values.push_back(nan);
                }
            } else {
                report(cell, column, *reason, value);
                if (options_.outOfRange == csvio::OutOfRange::Fail) {
                    fail(Kind::OutOfRange, cell, column, "number out of range");
                }
                values.push_back(value);
            }
        }
        if (isHeader) {
            for (const Cell& cell : record.cells) {
                table_.header.push_back(cell.text);
            }
            return true;
        }
        if (onRow_ == nullptr) {
            table_.rows.push_back(std::move(values));
            return true;
        }
        if (!(*onRow_)(record.line - lineShift_, values)) {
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
