// stats: per column its type, count, missing cells, min, max, mean and
// standard deviation, as an aligned table or as JSON.
//
// The numbers come from the reader (forEachRow, parsing on every core); the
// cells that are not numbers come as its bad cell reports, which tell empty
// cells, dates, booleans and text apart.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Output.h"
#include "Progress.h"
#include "csvio/DetectDialect.h"
#include "csvio/NumberFormat.h"
#include "csvio/TableReader.h"

namespace csvio::cli {

namespace {

/// Whole numbers below this magnitude make an int64 column.
constexpr double int64Limit = 9223372036854775808.0;  // 2^63

/// Mean and variance by Welford's update, the sum compensated (Neumaier) so
/// that the mean is exact to the last bits where plain summation drifts.
class Moments {
public:
    void add(double value) {
        ++count_;
        const double delta = value - mean_;
        mean_ += delta / static_cast<double>(count_);
        m2_ += delta * (value - mean_);
        const double total = sum_ + value;
        compensation_ +=
            std::fabs(sum_) >= std::fabs(value) ? (sum_ - total) + value : (value - total) + sum_;
        sum_ = total;
    }
    std::uint64_t count() const { return count_; }
    double mean() const {
        const double exact = (sum_ + compensation_) / static_cast<double>(count_);
        return std::isfinite(exact) ? exact : mean_;  // a sum past the range of doubles
    }
    /// The sample standard deviation (n - 1).
    double deviation() const { return std::sqrt(m2_ / static_cast<double>(count_ - 1)); }

private:
    std::uint64_t count_ = 0;
    double mean_ = 0;
    double m2_ = 0;
    double sum_ = 0;
    double compensation_ = 0;
};

struct ColumnStats {
    Moments numbers;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    bool whole = true;
    std::uint64_t texts = 0;
    std::uint64_t dates = 0;
    std::uint64_t booleans = 0;
    std::string firstDate;
    std::string lastDate;

    void addNumber(double value) {
        if (std::isnan(value)) {
            return;  // an empty or text cell (reported apart), or a nan
        }
        numbers.add(value);
        min = std::min(min, value);
        max = std::max(max, value);
        whole = whole && std::fabs(value) < int64Limit && value == std::floor(value);
    }

    void addOther(const std::string& text) {
        switch (classifyCell(text)) {
            case CellKind::Date:
                ++dates;
                if (firstDate.empty() || text < firstDate) {
                    firstDate = text;
                }
                lastDate = std::max(lastDate, text);
                break;
            case CellKind::Boolean: ++booleans; break;
            case CellKind::Text: ++texts; break;
            case CellKind::Empty:
            case CellKind::Number: break;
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
    bool textual = false;  ///< min and max are texts (dates)
};

std::string shortest(double value) {
    if (!std::isfinite(value)) {
        return value != value ? "nan" : value > 0 ? "inf" : "-inf";
    }
    char text[detail::maxShortestChars];
    return std::string(text, detail::formatShortest(text, value));
}

ColumnSummary summarize(const std::string& name, const ColumnStats& c, std::uint64_t rows) {
    ColumnSummary s;
    s.name = name;
    const std::uint64_t numbers = c.numbers.count();
    const std::uint64_t others = c.texts + c.dates + c.booleans;
    if (numbers > 0 && numbers >= others) {
        s.type = c.whole ? "int64" : "double";
        s.count = numbers;
        s.min = shortest(c.min);
        s.max = shortest(c.max);
        s.mean = shortest(c.numbers.mean());
        if (numbers > 1) {
            s.std = shortest(c.numbers.deviation());
        }
    } else if (c.dates > 0 && c.dates == others) {
        s.type = "date";
        s.count = c.dates;
        s.min = c.firstDate;
        s.max = c.lastDate;
        s.textual = true;
    } else if (c.booleans > 0 && c.booleans == others) {
        s.type = "bool";
        s.count = c.booleans;
    } else if (others + numbers > 0) {
        s.type = "text";
        s.count = others + numbers;
    } else {
        s.type = "empty";
    }
    s.missing = rows - std::min(rows, s.count);
    return s;
}

/// The statistics of a whole read.
class Collector {
public:
    void setNames(const std::vector<std::string>& names) { names_ = names; }

    void row(const std::vector<double>& values) {
        ++rows_;
        grow(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            columns_[i].addNumber(values[i]);
        }
    }

    void badCell(const CellReport& report) {
        if (report.reason == CellReport::Reason::NotANumber) {
            grow(report.column + 1);
            columns_[report.column].addOther(report.text);
        }
    }

    std::vector<ColumnSummary> summaries() const {
        std::vector<ColumnSummary> all;
        const std::size_t columns = std::max(columns_.size(), names_.size());
        for (std::size_t i = 0; i < columns; ++i) {
            const std::string name = i < names_.size() ? names_[i] : std::to_string(i + 1);
            all.push_back(
                summarize(name, i < columns_.size() ? columns_[i] : ColumnStats{}, rows_));
        }
        return all;
    }

private:
    void grow(std::size_t columns) {
        if (columns_.size() < columns) {
            columns_.resize(columns);
        }
    }

    std::vector<std::string> names_;
    std::vector<ColumnStats> columns_;
    std::uint64_t rows_ = 0;
};

void collect(const std::string& path, ReadOptions options, Collector& collector) {
    options.outOfRange = OutOfRange::Saturate;
    options.badCell = BadCell::NaN;
    options.onBadCell = [&collector](const CellReport& report) { collector.badCell(report); };
    if (options.header) {
        ReadOptions names = options;
        names.onProgress = nullptr;  // a glance at the first record
        forEachRecord(path, names, [&collector](std::int64_t, const auto& cells) {
            collector.setNames(std::vector<std::string>(cells.begin(), cells.end()));
            return false;
        });
    }
    // Parsed on every core, delivered in file order, never held whole.
    forEachRow(path, options, [&collector](std::int64_t, const std::vector<double>& values) {
        collector.row(values);
        return true;
    });
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < ' ') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + '"';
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
    const std::string& path = arguments.operands[0];
    ReadOptions options = readerOptions(arguments, path);
    ProgressBar progress(arguments.progress);
    options.onProgress = progress.callback();
    Collector collector;
    collect(path, options, collector);
    progress.finish();
    const std::vector<ColumnSummary> columns = collector.summaries();
    if (arguments.json) {
        printJson(columns);
    } else {
        printTable(columns);
    }
    std::fflush(stdout);
    return exitClean;
}

}  // namespace csvio::cli
