#pragma once
// Rows out: where the engine hands each record's values, the header and the
// reports of bad cells.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csvio/TableReader.h"
#include "platform/Platform.h"

namespace csvio::detail {

/// Where a cell stood in the input, under CellRule::Text.
struct TextCellPlace {
    std::uint64_t offset = 0;  ///< of its first byte (the opening quote, if quoted)
    std::int64_t line = 0;     ///< physical line of its first byte
    bool quoted = false;
};

class RowSink {
public:
    virtual ~RowSink() = default;
    /// Empty storage for the next row, with room for about `expectedSize`.
    virtual std::vector<double>& startRow(std::size_t expectedSize) = 0;
    /// The row from startRow() is complete. Returns false to stop the read.
    virtual bool finishRow(std::int64_t line) = 0;
    /// The row from startRow() will not be finished (its record was cut off).
    virtual void abandonRow() {}
    /// About `more` rows will follow: room for them may be made at once.
    virtual void expectRows(std::size_t /*more*/) {}
    /// Rows finished so far, where the sink keeps them; 0 otherwise.
    virtual std::size_t rowCount() const { return 0; }
    /// A whole row parsed elsewhere (by another thread), values[0, count),
    /// which starts at `line`. Returns false to stop the read.
    virtual bool acceptRow(const double* values, std::size_t count, std::int64_t line) = 0;
    /// Whether acceptRow() needs the line numbers.
    virtual bool wantsLines() const { return false; }
    /// Room for `count` rows that others will fill in place, in file order,
    /// after the rows so far; nullptr when the sink keeps no table.
    virtual std::vector<double>* placeRows(std::size_t /*count*/) { return nullptr; }
    /// Whether the sink keeps every row (in a table), rather than passing
    /// them on.
    virtual bool keepsTable() const { return false; }
    virtual void header(std::vector<std::string>&& names) = 0;
    /// A record's cells as texts, quotes removed, under CellRule::Text; the
    /// views live until the call returns. Returns false to stop the read.
    virtual bool textRecord(std::int64_t /*line*/, const std::vector<std::string_view>& /*cells*/) {
        return true;
    }
    /// The same, with where each cell stood; by default textRecord().
    virtual bool placedTextRecord(std::int64_t line, const std::vector<std::string_view>& cells,
                                  const std::vector<TextCellPlace>& /*places*/) {
        return textRecord(line, cells);
    }
    virtual void report(const CellReport& report) = 0;
    /// Whether report() does anything: when not, the engine builds reports
    /// only for the errors they become.
    virtual bool wantsReports() const { return true; }
};

inline bool isSet(const std::function<void(const CellReport&)>* onBadCell) {
    return onBadCell != nullptr && *onBadCell;
}

/// Collects the rows of a table, each built in its place; reports go to a
/// callback, if any.
class TableSink final : public RowSink {
public:
    explicit TableSink(Table& table, const std::function<void(const CellReport&)>* onBadCell)
        : rows_(table.rows), header_(table.header), onBadCell_(onBadCell) {}

    std::vector<double>& startRow(std::size_t expectedSize) override {
        rows_.emplace_back().reserve(expectedSize);
        return rows_.back();
    }
    bool finishRow(std::int64_t) override {
        std::vector<double>& row = rows_.back();
        if (row.capacity() > 2 * row.size() + 16) {
            row.shrink_to_fit();  // cells that yielded nothing keep no room
        }
        return true;
    }
    void abandonRow() override { rows_.pop_back(); }
    void expectRows(std::size_t more) override { rows_.reserve(rows_.size() + more); }
    bool acceptRow(const double* values, std::size_t count, std::int64_t) override {
        rows_.emplace_back(values, values + count);
        return true;
    }
    std::vector<double>* placeRows(std::size_t count) override {
        const std::size_t first = rows_.size();
        if (rows_.capacity() < first + count) {
            rows_.reserve(first + count);
            adviseLargePages(rows_.data(), rows_.capacity() * sizeof(std::vector<double>));
        }
        rows_.resize(first + count);
        return rows_.data() + first;
    }
    bool keepsTable() const override { return true; }
    std::size_t rowCount() const override { return rows_.size(); }
    void header(std::vector<std::string>&& names) override { header_ = std::move(names); }
    void report(const CellReport& report) override {
        if (isSet(onBadCell_)) {
            (*onBadCell_)(report);
        }
    }
    bool wantsReports() const override { return isSet(onBadCell_); }

private:
    std::vector<std::vector<double>>& rows_;
    std::vector<std::string>& header_;
    const std::function<void(const CellReport&)>* onBadCell_;
};

/// Hands each record's cell texts to a callback.
class TextRecordSink final : public RowSink {
public:
    explicit TextRecordSink(const RecordCallback& onRecord) : onRecord_(onRecord) {}

    std::vector<double>& startRow(std::size_t) override { return unused_; }
    bool finishRow(std::int64_t) override { return true; }
    bool acceptRow(const double*, std::size_t, std::int64_t) override { return true; }
    void header(std::vector<std::string>&&) override {}
    void report(const CellReport&) override {}
    bool wantsReports() const override { return false; }
    bool textRecord(std::int64_t line, const std::vector<std::string_view>& cells) override {
        return onRecord_(line, cells);
    }

private:
    const RecordCallback& onRecord_;
    std::vector<double> unused_;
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
    bool acceptRow(const double* values, std::size_t count, std::int64_t line) override {
        startRow(count).assign(values, values + count);
        return finishRow(line);
    }
    bool wantsLines() const override { return true; }
    void header(std::vector<std::string>&&) override {}
    void report(const CellReport& report) override {
        if (isSet(onBadCell_)) {
            (*onBadCell_)(report);
        }
    }
    bool wantsReports() const override { return isSet(onBadCell_); }

private:
    const RowCallback& onRow_;
    const std::function<void(const CellReport&)>* onBadCell_;
    std::vector<double> row_;
};

}  // namespace csvio::detail
