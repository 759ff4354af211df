#pragma once
// Rows out: where the engine hands each record's values, the header and the
// reports of bad cells.
//
// RowSink stays one interface of many calls rather than a small one with a
// view for numbers (say a NumberSink that the engine asks for once): its
// calls do not part cleanly by the kind of sink. They come in three groups,
// rows of numbers (startRow ... addBadCells), rows in one block of a fixed
// width (keepsBlock ... resizePlacedBlock) and records as texts
// (textRecord, placedTextRecord and the runs of plain numbers), but the
// frame reader's header sink takes texts and learns the header's line
// through fixWidth, a block call, and the parallel driver's range sink takes
// both kinds of rows. Every sink of texts derives from TextSink, which
// answers the few calls that every sink must (rows, header, reports) once,
// so none of them stubs the calls for numbers. A view would only move the
// record parser's and the parallel driver's calls to a second reference: the
// engine is compiled once for every sink, so they are virtual per row
// whichever interface they go through, and none would become cheaper.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "csvio/Matrix.h"
#include "csvio/Table.h"
#include "platform/Platform.h"

namespace csvio::detail {

/// Where a cell stood in the input, under CellRule::Text.
struct TextCellPlace {
    std::uint64_t offset = 0;  ///< of its first byte (the opening quote, if quoted)
    std::int64_t line = 0;     ///< physical line of its first byte
    bool quoted = false;
};

/// Where the record layer itself writes a run of records of plain numbers
/// (scanPlainNumber), under CellRule::Text: each cell's value goes to its
/// column's slot of the run's next row, as an int64 or a double.
struct PlainNumberRun {
    struct Column {
        char* values = nullptr;       ///< the run's first row's slot
        std::uint64_t textBytes = 0;  ///< of the cells written in the run
        bool integer = false;         ///< Int64: a decimal does not fit; else Double
    };
    std::vector<Column> columns;  ///< a record must have this many cells
    std::size_t rows = 0;         ///< records written so far
    std::size_t room = 0;         ///< records the run may hold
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
    /// The cells of a finished record that were reported (or would have been,
    /// had anyone listened), by reason.
    virtual void addBadCells(const CellCounts& /*counts*/) {}

    // Rows of one width in one block, for a matrix: the engine writes each
    // row's values in place through startFixedRow() instead of startRow().

    /// Whether the sink keeps its rows in one block of a fixed width.
    virtual bool keepsBlock() const { return false; }
    /// The block's width; 0 while it is not known yet (the first row then
    /// comes through startRow() and fixes it).
    virtual std::size_t rowWidth() const { return 0; }
    /// The line the width comes from (the header's or the first record's).
    virtual std::int64_t widthLine() const { return 0; }
    /// The width is the header's `width` names, at `line`.
    virtual void fixWidth(std::size_t /*width*/, std::int64_t /*line*/) {}
    /// Where the next row's rowWidth() values go; finishRow() or abandonRow()
    /// follows.
    virtual double* startFixedRow() { return nullptr; }
    /// Room for `count` rows of rowWidth() values that others will fill in
    /// place, in file order, after the rows so far; nullptr when the sink keeps
    /// no block.
    virtual double* placeBlock(std::size_t /*count*/) { return nullptr; }
    /// The rows of the last placeBlock() become `count` rows, the values
    /// written kept; the block may move. Returns where the first of them
    /// lies now.
    virtual double* resizePlacedBlock(std::size_t /*count*/) { return nullptr; }

    // Records of plain numbers in one pass, under CellRule::Text.

    /// Whether plainNumberRun() may ever give a run: asked once per parse.
    virtual bool mayTakePlainNumbers() const { return false; }
    /// Asked before a record under CellRule::Text, where the dialect lets a
    /// number's bytes end no cell (see ReadEngine.cpp): the run that the
    /// records from here may be written into, or nullptr for the general
    /// walk. Records whose cells are all plain numbers that fit their
    /// columns, none quoted, each ending where a delimiter or the line's end
    /// follows it, are then written into it (its rows counted) until one does
    /// not fit or the run is full, and plainNumberRunPaused() follows.
    virtual PlainNumberRun* plainNumberRun() { return nullptr; }
    /// The record layer stops writing the run: `gaveUp` when the next record
    /// does not fit it (that record, with nothing of it kept, comes to
    /// placedTextRecord() next), else at the end of the bytes at hand or of
    /// the range, or when the run is full. A sink that takes runs never stops
    /// the read.
    virtual void plainNumberRunPaused(bool /*gaveUp*/) {}
};

/// Whether a finished row keeps much more room than its values take (cells
/// that yielded nothing): such a row gives the rest back.
inline bool holdsTooMuchRoom(const std::vector<double>& row) {
    constexpr std::size_t slack = 16;
    return row.capacity() > 2 * row.size() + slack;
}

inline bool isSet(const std::function<void(const CellReport&)>* onBadCell) {
    return onBadCell != nullptr && *onBadCell;
}

inline void addTo(CellCounts& total, const CellCounts& more) {
    total.notANumber += more.notANumber;
    total.outOfRange += more.outOfRange;
    total.missing += more.missing;
}

/// Collects the rows of a table, each built in its place; reports go to a
/// callback, if any.
class TableSink final : public RowSink {
public:
    explicit TableSink(Table& table, const std::function<void(const CellReport&)>* onBadCell)
        : rows_(table.rows),
          header_(table.header),
          badCells_(table.badCells),
          onBadCell_(onBadCell) {}

    std::vector<double>& startRow(std::size_t expectedSize) override {
        rows_.emplace_back().reserve(expectedSize);
        return rows_.back();
    }
    bool finishRow(std::int64_t) override {
        std::vector<double>& row = rows_.back();
        if (holdsTooMuchRoom(row)) {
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
    void addBadCells(const CellCounts& counts) override { addTo(badCells_, counts); }

private:
    std::vector<std::vector<double>>& rows_;
    std::vector<std::string>& header_;
    CellCounts& badCells_;
    const std::function<void(const CellReport&)>* onBadCell_;
};

/// The base of the sinks that take records as texts only (CellRule::Text):
/// the calls for rows of numbers, the header and reports do nothing.
class TextSink : public RowSink {
public:
    std::vector<double>& startRow(std::size_t) override { return unused_; }
    bool finishRow(std::int64_t) override { return true; }
    bool acceptRow(const double*, std::size_t, std::int64_t) override { return true; }
    void header(std::vector<std::string>&&) override {}
    void report(const CellReport&) override {}
    bool wantsReports() const override { return false; }

private:
    std::vector<double> unused_;
};

/// Hands each record's cell texts to a callback.
class TextRecordSink final : public TextSink {
public:
    explicit TextRecordSink(const RecordCallback& onRecord) : onRecord_(onRecord) {}

    bool textRecord(std::int64_t line, const std::vector<std::string_view>& cells) override {
        return onRecord_(line, cells);
    }

private:
    const RecordCallback& onRecord_;
};

/// Hands each row to a callback, reusing one row's storage.
class CallbackSink final : public RowSink {
public:
    CallbackSink(const RowCallback& onRow, const std::function<void(const CellReport&)>* onBadCell,
                 const HeaderCallback* onHeader = nullptr)
        : onRow_(onRow), onBadCell_(onBadCell), onHeader_(onHeader) {}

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
    void header(std::vector<std::string>&& names) override {
        if (onHeader_ != nullptr && *onHeader_) {
            (*onHeader_)(names);
        }
    }
    void report(const CellReport& report) override {
        if (isSet(onBadCell_)) {
            (*onBadCell_)(report);
        }
    }
    bool wantsReports() const override { return isSet(onBadCell_); }

private:
    const RowCallback& onRow_;
    const std::function<void(const CellReport&)>* onBadCell_;
    const HeaderCallback* onHeader_;
    std::vector<double> row_;
};

/// Collects rows of one width in one block of exactly their size: placed at
/// once by the parallel driver, or grown as rows come on one thread (in
/// place where the allocator can, a large block being remapped rather than
/// copied) and trimmed at the end.
class MatrixSink final : public RowSink {
public:
    /// `width` 0: the header or the first row fixes it.
    MatrixSink(const std::function<void(const CellReport&)>* onBadCell, std::size_t width,
               std::int64_t widthLine)
        : onBadCell_(onBadCell), width_(width), widthLine_(widthLine) {}

    /// The matrix read; the sink is empty afterwards.
    Matrix take() {
        resize(rows_);
        capacity_ = 0;
        const std::size_t rows = rows_;
        rows_ = 0;
        return Matrix(rows, width_, std::move(values_), std::move(header_), badCells_);
    }

    // The first row, while the width is not known.
    std::vector<double>& startRow(std::size_t expectedSize) override {
        firstRow_.clear();
        firstRow_.reserve(expectedSize);
        return firstRow_;
    }
    double* startFixedRow() override {
        if (rows_ == capacity_) {
            resize(std::max(firstRows(), 2 * capacity_));
        }
        if (rows_ >= residentRows_) {
            makeRowsResident();
        }
        return values_.get() + rows_ * width_;
    }
    bool finishRow(std::int64_t line) override {
        if (width_ == 0) {
            fixWidth(firstRow_.size(), line);
            std::copy(firstRow_.begin(), firstRow_.end(), startFixedRow());
        }
        ++rows_;
        return true;
    }
    bool acceptRow(const double* values, std::size_t count, std::int64_t line) override {
        if (width_ == 0) {
            fixWidth(count, line);
        }
        std::copy(values, values + std::min(count, width_), startFixedRow());
        ++rows_;
        return true;
    }
    void expectRows(std::size_t more) override {
        if (width_ != 0 && rows_ + more > capacity_) {
            resize(rows_ + more);
        }
    }
    std::size_t rowCount() const override { return rows_; }
    bool keepsTable() const override { return true; }
    bool keepsBlock() const override { return true; }
    std::size_t rowWidth() const override { return width_; }
    std::int64_t widthLine() const override { return widthLine_; }
    void fixWidth(std::size_t width, std::int64_t line) override {
        width_ = width;
        widthLine_ = line;
    }
    double* placeBlock(std::size_t count) override {
        placedFrom_ = rows_;
        return resizePlacedBlock(count);
    }
    double* resizePlacedBlock(std::size_t count) override {
        rows_ = placedFrom_ + count;
        if (rows_ > capacity_) {
            resize(rows_);
            adviseLargePages(values_.get(), capacity_ * width_ * sizeof(double));
        }
        return values_.get() + placedFrom_ * width_;
    }
    void header(std::vector<std::string>&& names) override { header_ = std::move(names); }
    void report(const CellReport& report) override {
        if (isSet(onBadCell_)) {
            (*onBadCell_)(report);
        }
    }
    bool wantsReports() const override { return isSet(onBadCell_); }
    void addBadCells(const CellCounts& counts) override { addTo(badCells_, counts); }

private:
    static constexpr std::size_t minimumRows = 64;
    static constexpr std::size_t firstRoomBytes = std::size_t{1} << 20;

    // The first room: a few rows, but no more than a MiB of them, so that a
    // wide row does not reserve 64 times its size before a second one comes.
    std::size_t firstRows() const {
        const std::size_t rowBytes = std::max<std::size_t>(width_, 1) * sizeof(double);
        return std::clamp<std::size_t>(firstRoomBytes / rowBytes, 1, minimumRows);
    }

    // The pages of the next rows made at once, a MiB of them, instead of
    // by a fault for each page as the rows come; never past the room.
    void makeRowsResident() {
        constexpr std::size_t aheadBytes = std::size_t{1} << 20;
        const std::size_t rowBytes = std::max<std::size_t>(width_, 1) * sizeof(double);
        const std::size_t until =
            std::min(capacity_, rows_ + std::max<std::size_t>(aheadBytes / rowBytes, 1));
        if (until > rows_ && capacity_ * rowBytes >= residentFrom) {
            populatePages(values_.get() + rows_ * width_, (until - rows_) * rowBytes);
        }
        residentRows_ = until;
    }
    static constexpr std::size_t residentFrom = std::size_t{8} << 20;

    // Room for exactly `rows` rows, the values so far kept. Nothing is
    // cleared: every value is written before the matrix is handed out.
    void resize(std::size_t rows) {
        const std::size_t bytes = rows * width_ * sizeof(double);
        if (bytes == 0) {
            values_.reset();
        } else {
            void* const grown = std::realloc(values_.get(), bytes);
            if (grown == nullptr) {
                throw std::bad_alloc();
            }
            static_cast<void>(values_.release());
            values_.reset(static_cast<double*>(grown));
        }
        capacity_ = rows;
    }

    const std::function<void(const CellReport&)>* onBadCell_;
    std::size_t width_;
    std::int64_t widthLine_;
    Matrix::Values values_;
    std::size_t rows_ = 0;
    std::size_t capacity_ = 0;      // rows
    std::size_t placedFrom_ = 0;    // the first row of the last placeBlock()
    std::size_t residentRows_ = 0;  // the rows whose pages were made (one thread)
    std::vector<double> firstRow_;
    std::vector<std::string> header_;
    CellCounts badCells_;
};

}  // namespace csvio::detail
