// stats: per column its type, count, missing cells, min, max, mean and
// standard deviation, as an aligned table or as JSON.
//
// The input is read as readFrame reads it (on every core), so that each
// column's type, count and missing cells are the frame's.

#include <algorithm>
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

/// What the statistics of one column say, each value as printed.
struct ColumnSummary {
    std::string name;
    std::string type;
    std::uint64_t count = 0;
    std::uint64_t missing = 0;
    // Printed numbers or quoted texts; empty: does not apply.
    std::string min, max, mean, std;
    bool textual = false;  ///< min and max are texts (dates, timestamps)
};

std::string printed(double value) {
    if (!std::isfinite(value)) {
        return value != value ? "nan" : value > 0 ? "inf" : "-inf";
    }
    return shortest(value);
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
    if (integers) {
        // An int64's extremes exactly, past the 2^53 that a double holds.
        const std::int64_t* values = column.int64Data();
        std::int64_t least = std::numeric_limits<std::int64_t>::max();
        std::int64_t most = std::numeric_limits<std::int64_t>::min();
        for (std::size_t row = 0; row < column.size(); ++row) {
            if (isSet(column.validity(), row)) {
                least = std::min(least, values[row]);
                most = std::max(most, values[row]);
            }
        }
        s.min = std::to_string(least);
        s.max = std::to_string(most);
    } else {
        s.min = printed(moments.min);
        s.max = printed(moments.max);
    }
    s.mean = printed(moments.mean);
    if (moments.count > 1) {
        s.std = printed(moments.deviation);
    }
}

/// The first and last date or timestamp, as ISO texts.
void summarizeTimes(const Column& column, ColumnSummary& s) {
    const std::int64_t* values = column.int64Data();
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    std::int64_t most = std::numeric_limits<std::int64_t>::min();
    for (std::size_t row = 0; row < column.size(); ++row) {
        if (isSet(column.validity(), row)) {
            least = std::min(least, values[row]);
            most = std::max(most, values[row]);
        }
    }
    if (s.count == 0) {
        return;
    }
    const bool dates = column.type() == ColumnType::Date;
    s.min = dates ? isoDate(least) : isoTimestamp(least);
    s.max = dates ? isoDate(most) : isoTimestamp(most);
    s.textual = true;
}

ColumnSummary summarize(const std::string& name, const Column& column) {
    ColumnSummary s;
    s.name = name;
    s.type = typeName(column.type());
    s.missing = column.missingCount();
    s.count = column.size() - s.missing;
    switch (column.type()) {
        case ColumnType::Int64:
        case ColumnType::Double: summarizeNumbers(column, s); break;
        case ColumnType::Date:
        case ColumnType::Timestamp: summarizeTimes(column, s); break;
        case ColumnType::Bool:
        case ColumnType::Text: break;
    }
    return s;
}

/// Each column's summary, the columns shared among `threads` threads (0:
/// every core).
std::vector<ColumnSummary> summaries(const NamedFrame& named, unsigned threads) {
    std::vector<ColumnSummary> all(named.frame.cols());
    std::atomic<std::size_t> next{0};
    const auto work = [&]() {
        for (std::size_t i = next++; i < all.size(); i = next++) {
            all[i] = summarize(named.names[i], named.frame.column(i));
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

/// A statistic as JSON: a number, a string for a date, null where it does
/// not apply or is not finite.
std::string jsonValue(const std::string& value, bool textual) {
    if (value.empty() || value == "nan" || value == "inf" || value == "-inf") {
        return "null";
    }
    return textual ? jsonString(value) : value;
}

void printJson(const std::vector<ColumnSummary>& columns) {
    std::string out = "[";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const ColumnSummary& c = columns[i];
        out += i == 0 ? "\n" : ",\n";
        out += "  {\"name\": " + jsonString(c.name) + ", \"type\": \"" + c.type +
               "\", \"count\": " + std::to_string(c.count) +
               ", \"missing\": " + std::to_string(c.missing) +
               ", \"min\": " + jsonValue(c.min, c.textual) +
               ", \"max\": " + jsonValue(c.max, c.textual) +
               ", \"mean\": " + jsonValue(c.mean, false) + ", \"std\": " + jsonValue(c.std, false) +
               "}";
    }
    out += columns.empty() ? "]\n" : "\n]\n";
    std::fputs(out.c_str(), stdout);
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

void printTable(const std::vector<ColumnSummary>& columns) {
    std::vector<std::vector<std::string>> lines = {
        {"name", "type", "count", "missing", "min", "max", "mean", "std"}};
    for (const ColumnSummary& c : columns) {
        lines.push_back({c.name, c.type, std::to_string(c.count), std::to_string(c.missing),
                         c.min.empty() ? "-" : c.min, c.max.empty() ? "-" : c.max, rounded(c.mean),
                         rounded(c.std)});
    }
    constexpr std::size_t leftAligned = 2;  // name and type; the numbers to the right
    std::vector<std::size_t> widths(lines.front().size(), 0);
    for (const auto& line : lines) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            widths[i] = std::max(widths[i], line[i].size());
        }
    }
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const std::string pad(widths[i] - line[i].size(), ' ');
            text += i == 0 ? "" : "  ";
            text += i < leftAligned ? line[i] + (i + 1 < line.size() ? pad : "") : pad + line[i];
        }
        std::puts(text.c_str());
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
        printJson(columns);
    } else {
        printTable(columns);
    }
    return exitClean;
}

}  // namespace csvio::cli
