// stats: per column its type, count, missing cells, min, max, mean and
// standard deviation, as an aligned table or as JSON.
//
// The input is read as readFrame reads it (on every core), so that each
// column's type, count and missing cells are the frame's.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Commands.h"
#include "Frames.h"
#include "Input.h"
#include "Progress.h"
#include "csvio/Frame.h"

namespace csvio::cli {

namespace {

/// A sum compensated (Neumaier), so that a mean is exact to the last bits
/// where plain summation drifts.
class Sum {
public:
    void add(double value) {
        const double total = sum_ + value;
        compensation_ +=
            std::fabs(sum_) >= std::fabs(value) ? (sum_ - total) + value : (value - total) + sum_;
        sum_ = total;
    }
    double value() const { return sum_ + compensation_; }

private:
    double sum_ = 0;
    double compensation_ = 0;
};

bool isSet(const std::uint64_t* validity, std::size_t row) {
    return ((validity[row >> 6] >> (row & 63)) & 1) != 0;
}

/// Count, extremes, mean and sample deviation (n - 1) of a column's values
/// that are there and not NaN; two passes over the storage: the mean, then
/// the squared deviations from it.
struct Moments {
    std::uint64_t count = 0;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double mean = 0;
    double deviation = 0;

    template <typename Value>
    Moments(const Value* values, const std::uint64_t* validity, std::size_t rows) {
        Sum sum;
        for (std::size_t row = 0; row < rows; ++row) {
            const auto value = static_cast<double>(values[row]);
            if (isSet(validity, row) && !std::isnan(value)) {
                ++count;
                sum.add(value);
                min = std::min(min, value);
                max = std::max(max, value);
            }
        }
        if (count == 0) {
            return;
        }
        const auto n = static_cast<double>(count);
        mean = sum.value() / n;
        if (!std::isfinite(mean) && std::isfinite(min) && std::isfinite(max)) {
            Sum scaled;  // the sum is past the range of doubles, the mean is not
            forEachValue(values, validity, rows, [&](double value) { scaled.add(value / n); });
            mean = scaled.value();
        }
        Sum squares;
        forEachValue(values, validity, rows, [&](double value) {
            const double delta = value - mean;
            squares.add(delta * delta);
        });
        deviation = count > 1 ? std::sqrt(squares.value() / (n - 1)) : 0;
    }

    template <typename Value, typename Use>
    static void forEachValue(const Value* values, const std::uint64_t* validity, std::size_t rows,
                             Use use) {
        for (std::size_t row = 0; row < rows; ++row) {
            const auto value = static_cast<double>(values[row]);
            if (isSet(validity, row) && !std::isnan(value)) {
                use(value);
            }
        }
    }
};

/// What the statistics of one column found, kept as numbers until they are
/// printed: a wide file's summaries are as many as its columns, and their
/// texts are made one column at a time.
struct ColumnSummary {
    ColumnType type = ColumnType::Text;
    bool extremes = false;      ///< min and max apply (and the mean, for numbers)
    bool deviation = false;     ///< std applies
    std::uint64_t missing = 0;  ///< the count of values is the frame's rows less these
    /// A bound: a Double column's `real`, an Int64's, a Date's or a
    /// Timestamp's `integer` (one field for both: a wide file has a summary
    /// for each of its many columns).
    union Bound {
        double real;
        std::int64_t integer;
    };
    Bound min{}, max{};
    double mean = 0, std = 0;  ///< of a Double or an Int64 column
};

/// A summary's statistics as printed; empty: does not apply.
struct PrintedSummary {
    std::string min, max, mean, std;
    bool textual = false;  ///< min and max are texts (dates, timestamps)
};

std::string printed(double value) {
    if (!std::isfinite(value)) {
        return value != value ? "nan" : value > 0 ? "inf" : "-inf";
    }
    return shortest(value);
}

/// The least and most of a column's int64 values that are there.
void extremesOf(const Column& column, ColumnSummary& s) {
    const std::int64_t* values = column.int64Data();
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    std::int64_t most = std::numeric_limits<std::int64_t>::min();
    for (std::size_t row = 0; row < column.size(); ++row) {
        if (isSet(column.validity(), row)) {
            least = std::min(least, values[row]);
            most = std::max(most, values[row]);
        }
    }
    s.min.integer = least;
    s.max.integer = most;
}

/// Min, max, mean and deviation of a column of numbers; NaN left out.
void summarizeNumbers(const Column& column, ColumnSummary& s) {
    const bool integers = column.type() == ColumnType::Int64;
    const Moments moments = integers
                                ? Moments(column.int64Data(), column.validity(), column.size())
                                : Moments(column.doubleData(), column.validity(), column.size());
    if (moments.count == 0) {
        return;
    }
    s.extremes = true;
    if (integers) {
        extremesOf(column, s);  // exactly, past the 2^53 that a double holds
    } else {
        s.min.real = moments.min;
        s.max.real = moments.max;
    }
    s.mean = moments.mean;
    s.deviation = moments.count > 1;
    s.std = moments.deviation;
}

ColumnSummary summarize(const Column& column) {
    ColumnSummary s;
    s.type = column.type();
    s.missing = column.missingCount();
    switch (column.type()) {
        case ColumnType::Int64:
        case ColumnType::Double: summarizeNumbers(column, s); break;
        case ColumnType::Date:
        case ColumnType::Timestamp:
            extremesOf(column, s);
            s.extremes = s.missing != column.size();
            break;
        case ColumnType::Bool:
        case ColumnType::Text: break;
    }
    return s;
}

PrintedSummary printedOf(const ColumnSummary& s) {
    PrintedSummary p;
    if (!s.extremes) {
        return p;
    }
    switch (s.type) {
        case ColumnType::Int64:
            p.min = std::to_string(s.min.integer);
            p.max = std::to_string(s.max.integer);
            break;
        case ColumnType::Double:
            p.min = printed(s.min.real);
            p.max = printed(s.max.real);
            break;
        case ColumnType::Date:
        case ColumnType::Timestamp: {
            const bool dates = s.type == ColumnType::Date;
            p.min = dates ? isoDate(s.min.integer) : isoTimestamp(s.min.integer);
            p.max = dates ? isoDate(s.max.integer) : isoTimestamp(s.max.integer);
            p.textual = true;
            return p;
        }
        case ColumnType::Bool:
        case ColumnType::Text: return p;
    }
    p.mean = printed(s.mean);
    if (s.deviation) {
        p.std = printed(s.std);
    }
    return p;
}

/// Each column's summary, the columns shared among `threads` threads (0:
/// every core).
std::vector<ColumnSummary> summaries(const NamedFrame& named, unsigned threads) {
    std::vector<ColumnSummary> all(named.frame.cols());
    std::atomic<std::size_t> next{0};
    const auto work = [&]() {
        for (std::size_t i = next++; i < all.size(); i = next++) {
            all[i] = summarize(named.frame.column(i));
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers =
        std::min<std::size_t>(threads == 0 ? cores : threads, all.size()) - (all.empty() ? 0 : 1);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < helpers; ++i) {
        workers.emplace_back(work);
    }
    work();  // the calling thread too
    for (std::thread& worker : workers) {
        worker.join();
    }
    return all;
}

/// Text for standard output, written whenever a good deal of it is there.
class Output {
public:
    ~Output() { flush(); }
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    std::string& text() { return text_; }
    void flushIfLarge() {
        if (text_.size() >= (std::size_t{1} << 16)) {
            flush();
        }
    }
    void flush() {
        std::fwrite(text_.data(), 1, text_.size(), stdout);
        text_.clear();
    }

private:
    std::string text_;
};

/// A statistic as JSON: a number, a string for a date, null where it does
/// not apply or is not finite.
std::string jsonValue(const std::string& value, bool textual) {
    if (value.empty() || value == "nan" || value == "inf" || value == "-inf") {
        return "null";
    }
    return textual ? jsonString(value) : value;
}

void printJson(const NamedFrame& named, const std::vector<ColumnSummary>& columns) {
    Output output;
    std::string& out = output.text();
    out += "[";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const ColumnSummary& c = columns[i];
        const PrintedSummary p = printedOf(c);
        out += i == 0 ? "\n" : ",\n";
        out += "  {\"name\": " + jsonString(named.name(i)) + ", \"type\": \"" + typeName(c.type) +
               "\", \"count\": " + std::to_string(named.frame.rows() - c.missing) +
               ", \"missing\": " + std::to_string(c.missing) +
               ", \"min\": " + jsonValue(p.min, p.textual) +
               ", \"max\": " + jsonValue(p.max, p.textual) +
               ", \"mean\": " + jsonValue(p.mean, false) + ", \"std\": " + jsonValue(p.std, false) +
               "}";
        output.flushIfLarge();
    }
    out += columns.empty() ? "]\n" : "\n]\n";
}

/// The mean and deviation rounded for reading; min and max exactly.
std::string rounded(const std::string& value) {
    if (value.empty()) {
        return "-";
    }
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", number);
    return text;
}

constexpr std::size_t tableFields = 8;
using TableLine = std::array<std::string, tableFields>;

/// Column i's line of the table.
TableLine tableLine(const NamedFrame& named, const std::vector<ColumnSummary>& columns,
                    std::size_t i) {
    const ColumnSummary& c = columns[i];
    const PrintedSummary p = printedOf(c);
    return {named.name(i),
            typeName(c.type),
            std::to_string(named.frame.rows() - c.missing),
            std::to_string(c.missing),
            p.min.empty() ? "-" : p.min,
            p.max.empty() ? "-" : p.max,
            rounded(p.mean),
            rounded(p.std)};
}

/// Twice over the columns, each line made when it is needed: for the
/// widths, then for the text.
void printTable(const NamedFrame& named, const std::vector<ColumnSummary>& columns) {
    const TableLine head = {"name", "type", "count", "missing", "min", "max", "mean", "std"};
    std::array<std::size_t, tableFields> widths{};
    const auto widen = [&](const TableLine& line) {
        for (std::size_t i = 0; i < tableFields; ++i) {
            widths[i] = std::max(widths[i], line[i].size());
        }
    };
    widen(head);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        widen(tableLine(named, columns, i));
    }
    constexpr std::size_t leftAligned = 2;  // name and type; the numbers to the right
    Output output;
    const auto print = [&](const TableLine& line) {
        std::string& text = output.text();
        for (std::size_t i = 0; i < tableFields; ++i) {
            const std::string pad(widths[i] - line[i].size(), ' ');
            text += i == 0 ? "" : "  ";
            text += i < leftAligned ? line[i] + (i + 1 < tableFields ? pad : "") : pad + line[i];
        }
        text += '\n';
        output.flushIfLarge();
    };
    print(head);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        print(tableLine(named, columns, i));
    }
}

}  // namespace

int stats(const Arguments& arguments) {
    expectOperands(arguments, 1, 1);
    const Input input(arguments.operands[0]);
    ReadOptions options = readerOptions(arguments, input);
    options.outOfRange = OutOfRange::Saturate;  // an infinity among the numbers, not a failure
    options.badCell = BadCell::NaN;             // a cell that misses its --type: missing
    ProgressBar progress(arguments.progress);
    options.onProgress = progress.callback();
    const NamedFrame named = readNamedFrame(arguments, input, options);
    progress.finishWhole();
    const std::vector<ColumnSummary> columns = summaries(named, arguments.threads);
    if (arguments.json) {
        printJson(named, columns);
    } else {
        printTable(named, columns);
    }
    return exitClean;
}

}  // namespace csvio::cli
