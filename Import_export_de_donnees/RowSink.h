#pragma once
// Rows out: where the engine hands each record's values, the header and the
// reports of bad cells.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TableReader.h"

namespace csvio::detail {

class RowSink {
public:
    virtual ~RowSink() = default;
    /// Empty storage for the next row, with room for about `expectedSize`.
    virtual std::vector<double>& startRow(std::size_t expectedSize) = 0;
    /// The row from startRow() is complete. Returns false to stop the read.
    virtual bool finishRow(std::int64_t line) = 0;
    /// The row from startRow() will not be finished (its record was cut off).
    virtual void abandonRow() {}
    virtual void header(std::vector<std::string>&& names) = 0;
    virtual void report(const CellReport& report) = 0;
};

/// Collects the rows of a table; reports go to a callback, if any.
class TableSink final : public RowSink {
public:
    explicit TableSink(Table& table, const std::function<void(const CellReport&)>* onBadCell)
        : table_(table), onBadCell_(onBadCell) {}

    std::vector<double>& startRow(std::size_t expectedSize) override {
        row_.clear();
        row_.reserve(expectedSize);
        return row_;
    }
    bool finishRow(std::int64_t) override {
        if (row_.capacity() > 2 * row_.size() + 16) {
            row_.shrink_to_fit();  // cells that yielded nothing keep no room
        }
        table_.rows.push_back(std::move(row_));
        row_ = std::vector<double>();
        return true;
    }
    void header(std::vector<std::string>&& names) override { table_.header = std::move(names); }
    void report(const CellReport& report) override {
        if (onBadCell_ != nullptr && *onBadCell_) {
            (*onBadCell_)(report);
        }
    }

private:
    Table& table_;
    const std::function<void(const CellReport&)>* onBadCell_;
    std::vector<double> row_;
};

/// Hands each row to a callback, reusing one row's storage.
class CallbackSink final : public RowSink {
public:
    CallbackSink(const RowCallback& onRow, const std::function<void(const CellReport&)>* onBadCell)
        : onRow_(onRow), onBadCell_(onBadCell) {}

    std::vector<double>& startRow(std::size_t expectedSize) override {
        row_.clear();
        if (row_.capacity() < expectedSize) {
            row_.reserve(expectedSize);
        }
        return row_;
    }
    bool finishRow(std::int64_t line) override {
        const bool goOn = onRow_(line, row_);
        if (row_.capacity() > (std::size_t{1} << 16) && row_.capacity() > 2 * row_.size()) {
            row_ = std::vector<double>();  // a long record's storage is not kept
        }
        return goOn;
    }
    void header(std::vector<std::string>&&) override {}
    void report(const CellReport& report) override {
        if (onBadCell_ != nullptr && *onBadCell_) {
            (*onBadCell_)(report);
        }
    }

private:
    const RowCallback& onRow_;
    const std::function<void(const CellReport&)>* onBadCell_;
    std::vector<double> row_;
};

}  // namespace csvio::detail
