// check: the cells that readFrame reports (a cell that misses its column's
// fixed type, a number out of range), the text columns, and a read that
// cannot end (a quoted cell left open, a record wider than the table).

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Commands.h"
#include "Frames.h"
#include "Input.h"
#include "Output.h"
#include "Progress.h"
#include "csvio/Frame.h"

namespace csvio::cli {

namespace {

// Caps three lists: the cells kept per column, the ragged records kept and the lines printed. With
// records arriving in file order, the 20 earliest findings are bound to be among those kept, so
// memory stays small without changing what is printed.
constexpr std::size_t findingsShown = 20;

/// A failure of the file's own bytes, which check reports as a finding; the
/// others (a file that cannot be opened or read) are errors.
bool isFinding(const ReadError& error) {
    using Kind = ReadError::Kind;
    const Kind kind = error.kind();
    return kind == Kind::UnterminatedQuote || kind == Kind::BadCell || kind == Kind::OutOfRange ||
           kind == Kind::Width;
}

/// `column`: the cell's column, when the read gave a frame.
std::string reasonOf(const CellReport& report, const Column* column) {
    if (report.reason == CellReport::Reason::OutOfRange) {
        return "out of the range of doubles";
    }
    if (report.reason == CellReport::Reason::Missing) {
        return "missing";
    }
    if (column == nullptr) {
        return "not of its column's type";
    }
    const std::string type = typeName(column->type());
    return (type == "int64" ? "not an " : "not a ") + type;
}

class Checker {
public:
    /// `named`: the columns have names (a header or --names).
    Checker(std::string name, bool named) : name_(std::move(name)), hasNames_(named) {}

    void add(const CellReport& report) {
        ++reported_;
        if (shown_.size() < findingsShown) {
            shown_.push_back(report);
        }
    }

    void failed(const ReadError& error) { failure_ = errorLine(error); }

    /// Prints the findings; true when there are any.
    bool report(const std::optional<NamedFrame>& named) const {
        for (const CellReport& cell : shown_) {
            const Column* column = named ? &named->frame.column(cell.column) : nullptr;
            const std::string line = name_ + ":" + std::to_string(cell.line) + ":" +
                                     std::to_string(cell.column + 1) + nameOf(named, cell.column) +
                                     ": " + reasonOf(cell, column) + ": " +
                                     quotedForDisplay(cell.text);
            std::printf("%s\n", line.c_str());
        }
        std::uint64_t total = reported_;
        if (total > findingsShown) {
            std::printf("%s: %llu more findings\n", name_.c_str(),
                        static_cast<unsigned long long>(total - findingsShown));
        }
        if (named) {
            printTextColumns(named);
        }
        if (!failure_.empty()) {
            std::printf("%s\n", failure_.substr(std::string("csvio: ").size()).c_str());
            ++total;
        }
        std::printf(
            "%s: %s\n", name_.c_str(),
            total == 0 ? "clean"
                       : (std::to_string(total) + (total == 1 ? " finding" : " findings")).c_str());
        return total != 0;
    }

private:
    void printTextColumns(const std::optional<NamedFrame>& named) const {
        std::string list;
        for (std::size_t i = 0; i < named->frame.cols(); ++i) {
            if (named->frame.column(i).type() == ColumnType::Text) {
                list += (list.empty() ? "" : ", ") + std::to_string(i + 1) + nameOf(named, i);
            }
        }
        if (!list.empty()) {
            std::printf("%s: text columns: %s\n", name_.c_str(), list.c_str());
        }
    }

    /// " (name)" when the header or --names names the column.
    std::string nameOf(const std::optional<NamedFrame>& named, std::size_t index) const {
        return hasNames_ && named && index < named->names.size() ? " (" + named->names[index] + ")"
                                                                 : "";
    }

    std::string name_;
    bool hasNames_;
    std::vector<CellReport> shown_;
    std::uint64_t reported_ = 0;
    std::string failure_;
};

}  // namespace

int check(const Arguments& arguments) {
    expectOperands(arguments, 1, 1);
    const Input input(arguments.operands[0]);
    ReadOptions options = readerOptions(arguments, input);
    ProgressBar progress(arguments.progress);
    options.onProgress = progress.callback();
    // Every bad cell reported and the read going on: findings, not a stop.
    options.badCell = BadCell::NaN;
    options.outOfRange = OutOfRange::Saturate;
    Checker checker(input.name(), options.header || arguments.names.has_value());
    options.onBadCell = [&checker](const CellReport& report) { checker.add(report); };
    std::optional<NamedFrame> named;
    try {
        named = readNamedFrame(arguments, input, options);
    } catch (const ReadError& error) {
        if (!isFinding(error)) {
            throw;
        }
        checker.failed(error);
    }
    if (named) {
        progress.finishWhole();
    } else {
        progress.finish();
    }
    return checker.report(named) ? exitFindings : exitClean;
}

}  // namespace csvio::cli
