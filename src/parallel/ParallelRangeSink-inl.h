#pragma once
// The sizes of a parallel read's ranges and the sink each range is parsed
// into (RangeSink: its rows, reports and error kept until the range's turn),
// for ParallelReader.cpp alone, which includes it once: its functions keep
// internal linkage and stay inlined where the reader calls them.

#include "parallel/ParallelReader.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "TestingKnobs.h"
#include "engine/ReadErrors.h"
#include "parallel/OrderedWindow.h"
#include "parallel/RangePlan.h"
#include "parallel/Threads.h"

namespace csvio::detail {

namespace {

std::size_t chunkBytesForTesting = 0;

// Below this size an input is read on the calling thread: threads would cost
// more than they save.
constexpr std::uint64_t parallelFrom = std::uint64_t{4} << 20;
constexpr std::uint64_t smallestChunk = std::uint64_t{1} << 20;
constexpr std::uint64_t largestChunk = std::uint64_t{8} << 20;
// The shortest of a table's last ranges.
constexpr std::uint64_t smallestTailChunk = std::uint64_t{1} << 18;
// A table's ranges: this many per thread, within the bounds above.
constexpr std::uint64_t tableRangesPerThread = 4;
// A stream's ranges, and how many of them per thread are planned at a time.
constexpr std::uint64_t streamChunk = std::uint64_t{1} << 19;
constexpr std::uint64_t streamBatchRanges = 32;
// How many ranges beyond one per thread may wait, parsed, for their turn.
constexpr std::size_t rangesWaiting = 2;

// Thrown by a range that holds more reports than its budget: the range is
// parsed again on the calling thread, its reports going out at once.
struct TooManyReports {};

// Room for the reports a range may hold while it waits for its turn: with a
// window of ranges per thread, a read that reports millions of cells holds
// at most this much per range beyond its rows. A range that needs more is
// parsed again on the calling thread, which then does the work alone.
constexpr std::size_t defaultReportBytes = std::size_t{16} << 20;
std::size_t reportBytesPerRange = defaultReportBytes;

// A range's reports while it waits for its turn: the fixed fields side by
// side and the texts end to end, without a string (and, for a long text, an
// allocation) per report; the calling thread rebuilds each into one reused
// CellReport as it hands them on.
class KeptReports {
public:
    /// Keeps `report`, made after `rowsBefore` of the range's rows.
    void add(std::size_t rowsBefore, const CellReport& report) {
        entries_.push_back({report.offset, report.line, report.value, rowsBefore, report.column,
                            texts_.size(), report.text.size(), report.reason});
        texts_ += report.text;
    }
    std::size_t size() const { return entries_.size(); }
    /// Rows of the range finished before report `i`.
    std::size_t rowsBefore(std::size_t i) const { return entries_[i].rowsBefore; }
    /// Report `i`, valid until the next call.
    const CellReport& at(std::size_t i) {
        const Entry& entry = entries_[i];
        scratch_.line = entry.line;
        scratch_.column = entry.column;
        scratch_.offset = entry.offset;
        scratch_.text.assign(texts_, entry.textBegin, entry.textSize);
        scratch_.reason = entry.reason;
        scratch_.value = entry.value;
        return scratch_;
    }
    /// What keeping `report` costs.
    static std::size_t bytesOf(const CellReport& report) {
        return sizeof(Entry) + report.text.size();
    }

private:
    struct Entry {
        std::uint64_t offset;
        std::int64_t line;
        double value;
        std::size_t rowsBefore;
        std::size_t column;
        std::size_t textBegin;
        std::size_t textSize;
        CellReport::Reason reason;
    };
    std::vector<Entry> entries_;
    std::string texts_;
    CellReport scratch_;
};

// The storage of a callback's rows in a range. Ranges hand theirs on once
// delivered, so that later ones grow into memory already in use rather than
// fault in fresh pages for every range.
struct RowStore {
    std::vector<double> values;        // the rows, end to end
    std::vector<std::size_t> rowEnds;  // where each of them ends in `values`
    std::vector<std::int64_t> lines;   // where each starts

    void clear() {
        values.clear();
        rowEnds.clear();
        lines.clear();
    }
};

class StorePool {
public:
    RowStore take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty()) {
            return {};
        }
        RowStore store = std::move(spare_.back());
        spare_.pop_back();
        return store;
    }
    void give(RowStore&& store) {
        // The storage of a record of millions of values is not kept.
        if (store.values.capacity() > largestKept) {
            return;
        }
        store.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(store));
    }

private:
    static constexpr std::size_t largestKept = std::size_t{1} << 21;  // values
    std::mutex mutex_;
    std::vector<RowStore> spare_;
};

// One range's rows, reports and error, kept until the calling thread joins
// them in order. A table's rows go straight to their places in it (the scan
// counted them); a callback's rows wait here, their values end to end, until
// their turn. Parsed again on the calling thread, the range forwards its
// reports (and a callback's rows) to the sink at once.
class RangeSink final : public RowSink {
public:
    RangeSink(const std::string& inputName, std::uint64_t rowsCounted, bool keepLines,
              bool keepReports)
        : inputName_(inputName),
          rowsCounted_(rowsCounted),
          keepLines_(keepLines),
          keepReports_(keepReports) {}

    /// The rows go to slots[0, count) instead of `values`.
    void placeInto(std::vector<double>* slots, std::size_t count) {
        slots_ = slots;
        slotCount_ = count;
    }
    /// The rows go to `count` rows of `width` values from `block` on; the
    /// width comes from `widthLine`, for errors.
    void placeInto(double* block, std::size_t width, std::int64_t widthLine, std::size_t count) {
        block_ = block;
        width_ = width;
        widthLine_ = widthLine;
        slotCount_ = count;
    }
    /// From now on reports go to `sink` as they come, and so do rows that
    /// have no place in a table.
    void forwardTo(RowSink& sink) { forward_ = &sink; }

    bool keepsBlock() const override { return block_ != nullptr; }
    std::size_t rowWidth() const override { return width_; }
    std::int64_t widthLine() const override { return widthLine_; }
    double* startFixedRow() override {
        if (used_ == slotCount_) {
            throw inputChanged(inputName_);  // more rows than the scan counted
        }
        inRow_ = true;
        return block_ + width_ * used_++;
    }
    void addBadCells(const CellCounts& counts) override {
        if (forward_ != nullptr) {
            forward_->addBadCells(counts);
        } else {
            addTo(badCells, counts);
        }
    }

    std::vector<double>& startRow(std::size_t expectedSize) override {
        if (slots_ == nullptr && forward_ != nullptr) {
            return forward_->startRow(expectedSize);
        }
        std::vector<double>* row = &current_;
        if (slots_ != nullptr) {
            if (used_ == slotCount_) {
                throw inputChanged(inputName_);  // more rows than the scan counted
            }
            row = &slots_[used_++];
        } else {
            current_.clear();
        }
        row->reserve(expectedSize);
        inRow_ = true;
        return *row;
    }
    bool finishRow(std::int64_t line) override {
        if (block_ != nullptr) {
            inRow_ = false;
            return true;
        }
        if (slots_ == nullptr && forward_ != nullptr) {
            ++rowsForwarded_;
            stoppedBySink_ = !forward_->finishRow(line);
            return !stoppedBySink_;
        }
        inRow_ = false;
        if (slots_ != nullptr) {
            std::vector<double>& row = slots_[used_ - 1];
            if (holdsTooMuchRoom(row)) {
                row.shrink_to_fit();
            }
        } else {
            keepCurrentRow();
        }
        if (keepLines_) {
            lines.push_back(line);
        }
        return true;
    }
    void abandonRow() override {
        if (block_ != nullptr) {
            --used_;
        } else if (slots_ != nullptr) {
            slots_[--used_] = std::vector<double>();
        } else if (forward_ != nullptr) {
            forward_->abandonRow();
        }
        inRow_ = false;
    }
    bool acceptRow(const double* values, std::size_t count, std::int64_t line) override {
        startRow(count).assign(values, values + count);
        return finishRow(line);
    }
    /// After a failure: the row of the record that failed is not a row.
    void dropUnfinishedRow() {
        if (inRow_) {
            abandonRow();
        }
    }
    /// Forgets every row and report, ready to parse the range again.
    void clear() {
        for (std::size_t i = 0; slots_ != nullptr && i < used_; ++i) {
            slots_[i] = std::vector<double>();
        }
        used_ = 0;
        rowsForwarded_ = 0;
        badCells = {};
        inRow_ = false;
        values = {};
        rowEnds = {};
        lines = {};
        reports = {};
        reportBytes_ = 0;
        headerNames = {};
        hasHeader = false;
        error = nullptr;
    }
    void header(std::vector<std::string>&& names) override {
        if (forward_ != nullptr) {
            forward_->header(std::move(names));
            return;
        }
        headerNames = std::move(names);
        hasHeader = true;
    }
    void report(const CellReport& report) override {
        if (forward_ != nullptr) {
            forward_->report(report);
            return;
        }
        if (!keepReports_) {
            return;  // nobody listens: the sink would drop it
        }
        reportBytes_ += KeptReports::bytesOf(report);
        if (reportBytes_ > reportBytesPerRange) {
            throw TooManyReports{};
        }
        reports.add(rowsFinished(), report);
    }
    bool wantsReports() const override { return keepReports_; }

    std::size_t rowsFinished() const {
        return hasPlaces() ? used_ - (inRow_ ? 1 : 0) : rowEnds.size();
    }
    /// Whether the sink a row was forwarded to stopped the read.
    bool stoppedBySink() const { return stoppedBySink_; }
    /// Whether the rows go to places in a table.
    bool hasPlaces() const { return slots_ != nullptr || block_ != nullptr; }
    /// The scan counted the rows of the range before it was parsed: a parse
    /// that gives another count read bytes that were not there at the scan.
    void checkRowsAgainstTheScan() const {
        const std::size_t made = hasPlaces()           ? used_
                                 : forward_ != nullptr ? rowsForwarded_
                                                       : rowEnds.size();
        if (made != rowsCounted_) {
            throw inputChanged(inputName_);
        }
    }

    /// Takes over the storage of rows delivered before, with room for `rows`.
    void adopt(RowStore&& store, std::size_t rows) {
        values = std::move(store.values);
        rowEnds = std::move(store.rowEnds);
        lines = std::move(store.lines);
        rowEnds.reserve(rows);
        if (keepLines_) {
            lines.reserve(rows);
        }
    }
    /// Hands the storage of the rows on, once they were delivered.
    RowStore storage() { return {std::move(values), std::move(rowEnds), std::move(lines)}; }

    std::vector<double> values;        // a callback's rows, end to end
    std::vector<std::size_t> rowEnds;  // where each of them ends in `values`
    std::vector<std::int64_t> lines;
    KeptReports reports;
    std::vector<std::string> headerNames;
    bool hasHeader = false;
    CellCounts badCells;
    std::exception_ptr error;
    bool parseAgain = false;  // its reports overflowed: the calling thread parses it

private:
    // A first record too long for the room at hand is moved rather than
    // copied.
    void keepCurrentRow() {
        if (values.empty() && current_.size() > values.capacity()) {
            values.swap(current_);
        } else {
            values.insert(values.end(), current_.begin(), current_.end());
        }
        rowEnds.push_back(values.size());
    }

    const std::string& inputName_;
    std::uint64_t rowsCounted_;
    bool keepLines_;
    bool keepReports_;
    bool inRow_ = false;
    std::size_t rowsForwarded_ = 0;
    std::vector<double>* slots_ = nullptr;
    double* block_ = nullptr;  // or a block's rows of width_ values
    std::size_t width_ = 0;
    std::int64_t widthLine_ = 0;
    std::size_t slotCount_ = 0;
    std::size_t used_ = 0;
    std::vector<double> current_;  // a callback's row being parsed
    std::size_t reportBytes_ = 0;
    RowSink* forward_ = nullptr;
    bool stoppedBySink_ = false;
};

}  // namespace

}  // namespace csvio::detail
