// check: cells that are not numbers in columns of numbers, text columns,
// ragged records and a quoted cell left open.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "Commands.h"
#include "Output.h"
#include "Progress.h"
#include "csvio/DetectDialect.h"
#include "csvio/TableReader.h"

namespace csvio::cli {

namespace {

constexpr std::size_t findingsShown = 20;

struct Finding {
    std::int64_t line = 0;
    std::size_t column = 0;  ///< from 1; 0 for a whole record
    std::string message;
    bool operator<(const Finding& other) const {
        return std::tie(line, column) < std::tie(other.line, other.column);
    }
};

/// One column's numbers and the first cells that are not numbers.
struct ColumnTally {
    std::size_t numbers = 0;
    std::size_t others = 0;
    std::vector<Finding> firstOthers;
};

class Checker {
public:
    Checker(std::string path, bool header) : path_(std::move(path)), header_(header) {}

    void record(std::int64_t line, const std::vector<std::string_view>& cells) {
        if (firstRecord_) {
            firstRecord_ = false;
            expectedCells_ = cells.size();
            if (header_) {
                names_.assign(cells.begin(), cells.end());
                return;
            }
        }
        if (cells.size() != expectedCells_) {
            ++raggedRecords_;
            if (ragged_.size() < findingsShown) {
                ragged_.push_back({line, 0,
                                   "ragged record: " + std::to_string(cells.size()) +
                                       (cells.size() == 1 ? " cell" : " cells") +
                                       " where the first record has " +
                                       std::to_string(expectedCells_)});
            }
        }
        if (columns_.size() < cells.size()) {
            columns_.resize(cells.size());
        }
        for (std::size_t i = 0; i < cells.size(); ++i) {
            tally(line, i, cells[i]);
        }
    }

    void unterminatedQuote(const ReadError& error) { openQuote_ = errorLine(error); }

    /// Prints the findings; true when there are any.
    bool report() const {
        std::vector<Finding> findings = ragged_;
        std::size_t total = raggedRecords_;
        std::vector<std::size_t> textColumns;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const ColumnTally& column = columns_[i];
            if (column.numbers == 0) {
                textColumns.push_back(i);
                continue;
            }
            findings.insert(findings.end(), column.firstOthers.begin(), column.firstOthers.end());
            total += column.others;
        }
        std::sort(findings.begin(), findings.end());
        for (std::size_t i = 0; i < findings.size() && i < findingsShown; ++i) {
            const Finding& f = findings[i];
            std::string where = path_ + ":" + std::to_string(f.line);
            if (f.column != 0) {
                where += ":" + std::to_string(f.column) + nameOf(f.column - 1);
            }
            std::printf("%s: %s\n", where.c_str(), f.message.c_str());
        }
        if (total > findingsShown) {
            std::printf("%s: %zu more findings\n", path_.c_str(), total - findingsShown);
        }
        if (!textColumns.empty()) {
            std::string list;
            for (const std::size_t i : textColumns) {
                list += (list.empty() ? "" : ", ") + std::to_string(i + 1) + nameOf(i);
            }
            std::printf("%s: text columns (no numbers): %s\n", path_.c_str(), list.c_str());
        }
        if (!openQuote_.empty()) {
            std::printf("%s\n", openQuote_.substr(std::string("csvio: ").size()).c_str());
            ++total;
        }
        std::printf(
            "%s: %s\n", path_.c_str(),
            total == 0 ? "clean"
                       : (std::to_string(total) + (total == 1 ? " finding" : " findings")).c_str());
        std::fflush(stdout);
        return total != 0;
    }

private:
    void tally(std::int64_t line, std::size_t index, std::string_view cell) {
        ColumnTally& column = columns_[index];
        const CellKind kind = classifyCell(cell);
        if (kind == CellKind::Number) {
            ++column.numbers;
            return;
        }
        ++column.others;
        if (column.firstOthers.size() < findingsShown) {
            const char* reason = kind != CellKind::Empty ? "not a number"
                                 : cell.empty()          ? "empty cell"
                                                         : "missing value";
            column.firstOthers.push_back(
                {line, index + 1, std::string(reason) + ": " + quotedForDisplay(cell)});
        }
    }

    /// " (name)" when the header names the column.
    std::string nameOf(std::size_t index) const {
        return index < names_.size() ? " (" + names_[index] + ")" : "";
    }

    std::string path_;
    bool header_;
    bool firstRecord_ = true;
    std::size_t expectedCells_ = 0;
    std::vector<std::string> names_;
    std::vector<ColumnTally> columns_;
    std::vector<Finding> ragged_;
    std::size_t raggedRecords_ = 0;
    std::string openQuote_;
};

}  // namespace

int check(const Arguments& arguments) {
    expectOperands(arguments, 1, 1);
    const std::string& path = arguments.operands[0];
    ReadOptions options = readerOptions(arguments, path);
    ProgressBar progress(arguments.progress);
    options.onProgress = progress.callback();
    Checker checker(path, options.header);
    try {
        forEachRecord(path, options,
                      [&checker](std::int64_t line, const std::vector<std::string_view>& cells) {
                          checker.record(line, cells);
                          return true;
                      });
    } catch (const ReadError& error) {
        if (error.kind() != ReadError::Kind::UnterminatedQuote) {
            throw;
        }
        checker.unterminatedQuote(error);
    }
    progress.finish();
    return checker.report() ? exitFindings : exitClean;
}

}  // namespace csvio::cli
