#pragma once
// The rules of a frame read and its one pass over a range (RangeSink: each
// cell converted at its column's type so far), for FrameReader.cpp alone,
// which includes it once: its functions keep internal linkage and stay
// inlined where the reader calls them. It stays whole: the pass is one hot
// path, each cell going from the record layer through the column's rules
// into its slot, whose members inline into one another; cut in two, its
// halves would still be included by FrameReader.cpp alone, one after the
// other.

#include "readers/FrameReader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <istream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>
#include "cells/CellRules.h"
#include "compress/WholeGzip.h"
#include "csvio/Frame.h"
#include "engine/ReadContext.h"
#include "engine/ReadEngine.h"
#include "engine/ReadErrors.h"
#include "parallel/RangePlan.h"
#include "parallel/Threads.h"
#include "platform/Platform.h"
#include "readers/ColumnBuilder.h"
#include "readers/CompressedRead.h"
#include "readers/GrowingBlock.h"

namespace csvio::detail {

namespace {

std::size_t rangeBytesForTesting = 0;
int rowRoomForTesting = 0;

// The rows that a range of `records` records is given room for.
std::size_t rowRoomFor(std::uint64_t records) {
    const auto counted = static_cast<std::size_t>(records);
    if (rowRoomForTesting > 0) {
        return 2 * counted + 1;
    }
    return rowRoomForTesting < 0 ? counted / 2 : counted;
}

// Below this size an input is read on the calling thread.
constexpr std::uint64_t parallelFrom = std::uint64_t{4} << 20;
// Also the shortest of the last ranges: each range costs a little for each
// column (a wide file's ranges hold few rows), so that shorter ones made a
// file of 1000 columns slower and larger in memory.
constexpr std::uint64_t smallestRange = std::uint64_t{1} << 20;
// More ranges than threads, so that a slow range does not hold the others up.
constexpr std::uint64_t rangesPerThread = 4;
// A range's scan and its parse read this much at a time: each thread then
// touches fewer fresh pages for its buffers, which a first read in a fresh
// process pays for (the values go into the columns, not into the buffer).
constexpr std::size_t scanBlock = std::size_t{1} << 16;
constexpr std::size_t rangeReadBytes = std::size_t{1} << 16;

constexpr ColumnType inferenceOrder[] = {ColumnType::Bool,      ColumnType::Int64,
                                         ColumnType::Double,    ColumnType::Date,
                                         ColumnType::Timestamp, ColumnType::Text};

// The options as every range reads them.
struct FrameRules {
    Dialect dialect;
    std::vector<std::string> missing;
    std::size_t longestMarker = 0;
    bool emptyIsMissing = false;
    bool markerStart[256] = {};     // the first bytes of the markers
    std::uint64_t markerSizes = 0;  // bit n: a marker of n bytes (n < 64)
    bool header = false;
    BadCell badCell = BadCell::NaN;
    OutOfRange outOfRange = OutOfRange::Fail;
    const std::function<void(const CellReport&)>* onBadCell = nullptr;
    NumberContext numbers;
    std::string inputName;
    std::vector<std::optional<ColumnType>> fixed;  // by position, from columnTypes
    // No marker is a plain number, so that a record of them has no missing cell.
    bool plainNumbersNeverMissing = true;
    bool decimalComma = false;  // numbers are written 1,5
    // ReadOptions::columns: the frame's columns are the selected ones, in the
    // order given; fileColumns[c] is frame column c's position in the file.
    bool selecting = false;
    std::vector<std::size_t> fileColumns;

    bool isMissing(std::string_view text, const TextCellPlace& place) const {
        if (place.quoted) {
            return false;
        }
        if (text.empty()) {
            // A selected column past its record's end has no bytes at all.
            return emptyIsMissing || text.data() == nullptr;
        }
        // Most cells start with a byte that no marker starts with, or have
        // a size that none has.
        if (!markerStart[static_cast<unsigned char>(text[0])] || text.size() > longestMarker) {
            return false;
        }
        if (text.size() < 64 && ((markerSizes >> text.size()) & 1U) == 0) {
            return false;
        }
        return std::find(missing.begin(), missing.end(), text) != missing.end();
    }
    std::optional<ColumnType> fixedType(std::size_t column) const {
        return column < fixed.size() ? fixed[column] : std::nullopt;
    }
    // The file's position of frame column c, as reports and errors give it.
    std::size_t fileColumn(std::size_t c) const {
        return selecting && c < fileColumns.size() ? fileColumns[c] : c;
    }
};

FrameRules rulesOf(const ReadOptions& options, const std::string& inputName) {
    FrameRules rules;
    rules.dialect = dialectOf(options);
    rules.dialect.header = false;  // the engine's header is asked for per range
    rules.dialect.rule = CellRule::Text;
    rules.dialect.missing.clear();  // the frame tells missing cells itself
    if (!options.noMissing) {
        rules.missing = options.missing.empty() ? defaultMissingMarkers() : options.missing;
    }
    for (const std::string& marker : rules.missing) {
        rules.longestMarker = std::max(rules.longestMarker, marker.size());
        if (marker.empty()) {
            rules.emptyIsMissing = true;
        } else {
            rules.markerStart[static_cast<unsigned char>(marker[0])] = true;
            if (marker.size() < 64) {
                rules.markerSizes |= std::uint64_t{1} << marker.size();
            }
            const char* const end = marker.data() + marker.size();
            if (scanPlainNumber(marker.data(), end, end).end == end) {
                rules.plainNumbersNeverMissing = false;
            }
        }
    }
    rules.header = options.header;
    rules.selecting = !options.columns.empty();
    rules.fileColumns = rules.dialect.selected;  // by index: known at once
    rules.decimalComma = options.decimalPoint == ',';
    rules.badCell = options.badCell;
    rules.outOfRange = options.outOfRange;
    rules.onBadCell = &options.onBadCell;
    rules.numbers = NumberContext::ofGlobalLocale();
    rules.inputName = inputName;
    return rules;
}

// The first type in inference order that every cell fits; Text when no cell
// was there to tell.
ColumnType typeOf(unsigned possible) {
    if (possible == anyType) {
        return ColumnType::Text;
    }
    for (const ColumnType type : inferenceOrder) {
        if ((possible & typeBit(type)) != 0) {
            return type;
        }
    }
    return ColumnType::Text;
}

// The header's names and its line, and nothing after them.
class HeaderSink final : public TextSink {
public:
    void header(std::vector<std::string>&& names) override { names_ = std::move(names); }
    // As a block of rows of the header's width, the engine tells the
    // header's line (fixWidth()); no row follows.
    bool keepsBlock() const override { return true; }
    void fixWidth(std::size_t, std::int64_t line) override { headerLine = line; }
    bool placedTextRecord(std::int64_t line, const std::vector<std::string_view>&,
                          const std::vector<TextCellPlace>& places) override {
        found = true;
        firstOffset = places.front().offset;  // a record's first cell starts it
        firstLine = line;
        return false;
    }
    std::vector<std::string> names_;
    bool found = false;
    std::uint64_t firstOffset = 0;
    std::int64_t firstLine = 1;
    std::int64_t headerLine = 0;
};

// A record with more cells than every record before it in its range.
struct Widening {
    std::int64_t line = 0;
    std::size_t cells = 0;
};

// One block of pages for the values of all the columns of a range, mapped
// at once so that the threads do not queue for the system's map, and given
// back whole once the join has copied the range's values.
class RangeRoom {
public:
    RangeRoom() = default;
    ~RangeRoom() { release(); }
    RangeRoom(const RangeRoom&) = delete;
    RangeRoom& operator=(const RangeRoom&) = delete;

    // False when no pages were to be had (the columns then grow on the heap).
    bool take(std::size_t bytes) {
        release();
        begin_ = static_cast<char*>(mapPages(bytes));
        bytes_ = begin_ != nullptr ? bytes : 0;
        return begin_ != nullptr;
    }
    char* begin() const { return begin_; }
    void release() noexcept {
        if (begin_ != nullptr) {
            unmapPages(begin_, bytes_);
        }
        begin_ = nullptr;
        bytes_ = 0;
    }

private:
    char* begin_ = nullptr;
    std::size_t bytes_ = 0;
};

// The 8-byte values (Int64, Double, Date, Timestamp) of every column of an
// input read in several ranges: one block per column with a slot for each
// record that the quote scan found, each range writing from the slot after
// the records of the ranges before it, so that the blocks become the
// frame's columns as they are. A range that holds fewer rows than its slots
// (it stopped at an error) has the rows after it moved down at the join;
// one that holds more (the file changed after the scan) keeps its values in
// its own room, and the join copies every range's into columns of their own.
// The pages of slots that nothing writes (a Text column's) take no memory.
// The blocks of the first `expected` columns lie in one mapping at equal
// distances (whole pages each), so that the columns of one type are one 2-D
// array as they are: pycsvio hands them to pandas as one block, which pandas
// then never copies to consolidate them. Each block is still unmapped alone.
class ColumnSlots {
public:
    ColumnSlots(std::size_t rows, std::size_t expected) : rows_(rows), expected_(expected) {}
    ~ColumnSlots() {
        // The shared pages of the columns that never asked for theirs.
        for (std::size_t c = 0; shared_ != nullptr && c < expected_; ++c) {
            if (c >= claimed_.size() || !claimed_[c]) {
                unmapPages(shared_ + c * stride_, stride_);
            }
        }
    }
    ColumnSlots(const ColumnSlots&) = delete;
    ColumnSlots& operator=(const ColumnSlots&) = delete;

    // Column c's block, made when first asked for (by any thread).
    char* at(std::size_t c) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (blocks_.size() <= c) {
            blocks_.resize(c + 1);
            claimed_.resize(c + 1, false);
        }
        if (!blocks_[c]) {
            // Pages of its own for a large block, which go back to the
            // system alone (small pages: see ColumnBuilder.h), in the shared
            // mapping for the expected columns; a small one (of a wide
            // input's few rows) from the heap, instead of a page and a
            // mapping for each column.
            constexpr std::size_t pagesFrom = std::size_t{64} << 10;
            if (rows_ * sizeof(std::int64_t) < pagesFrom) {
                blocks_[c] = allocateWords<std::int64_t>(rows_);
            } else {
                blocks_[c] =
                    c < expected_ && !claimed_[c] ? sharedBlock(c) : mapWords<std::int64_t>(rows_);
            }
            claimed_[c] = true;
        }
        return reinterpret_cast<char*>(blocks_[c].get());
    }

    // Column c's block, which the frame's column keeps.
    std::unique_ptr<std::int64_t[], FreeBlock> take(std::size_t c) {
        at(c);
        return std::move(blocks_[c]);
    }

private:
    // Column c's pages of the shared mapping, made at the first column's
    // call; a block of its own where the mapping is refused.
    std::unique_ptr<std::int64_t[], FreeBlock> sharedBlock(std::size_t c) {
        if (shared_ == nullptr && !sharedRefused_) {
            constexpr std::size_t page = 4096;
            stride_ =
                (std::max<std::size_t>(rows_, 1) * sizeof(std::int64_t) + page - 1) / page * page;
            shared_ = static_cast<char*>(mapPages(stride_ * expected_));
            sharedRefused_ = shared_ == nullptr;
        }
        if (shared_ == nullptr) {
            return mapWords<std::int64_t>(rows_);
        }
        return std::unique_ptr<std::int64_t[], FreeBlock>(
            reinterpret_cast<std::int64_t*>(shared_ + c * stride_), FreeBlock{stride_});
    }

    std::size_t rows_;
    std::size_t expected_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::int64_t[], FreeBlock>> blocks_;
    std::vector<bool> claimed_;  // by column: its block was made (and maybe taken since)
    char* shared_ = nullptr;
    std::size_t stride_ = 0;
    bool sharedRefused_ = false;
};

// Whether a column of `type` keeps 8-byte values.
bool holdsWords(ColumnType type) {
    return type == ColumnType::Int64 || type == ColumnType::Double || type == ColumnType::Date ||
           type == ColumnType::Timestamp;
}

// One column of one range: the types that every cell so far fits, and the
// values converted at the type they give, kept until the join.
struct RangeColumn {
    unsigned possible = anyType;
    ColumnType type = ColumnType::Text;
    bool typed = false;  // `type` holds: a cell not missing came, or columnTypes fixed it
    bool fixed = false;
    bool redo = false;  // no values kept: the column becomes Text, converted again from the input
    std::size_t rows = 0;
    std::size_t missing = 0;
    std::uint64_t textBytes = 0;           // of the cells that are not missing
    GrowingBlock<std::uint64_t> validity;  // from bit 0
    GrowingBlock<std::uint8_t> bools;
    GrowingBlock<std::int64_t> integers;  // Int64, Date, Timestamp
    GrowingBlock<double> doubles;
    GrowingBlock<std::uint64_t> textEnds;  // of each row's text in `text`
    GrowingBlock<char> text;
    char* slot = nullptr;  // the range's first slot of the column's ColumnSlots block
    std::size_t slotRows = 0;
    // The room of a range that is the whole input, which the column may
    // take; made only then, so that a wide input's many columns do not each
    // carry it.
    std::unique_ptr<ColumnValues> own;

    // Whether the values are all in the range's slots, at `type`.
    bool keptInSlots() const {
        if (slot == nullptr || !typed || redo || !holdsWords(type)) {
            return false;
        }
        return type == ColumnType::Double
                   ? doubles.data() == reinterpret_cast<const double*>(slot)
                   : integers.data() == reinterpret_cast<const std::int64_t*>(slot);
    }

    // Whether the values are all in `own`, at `type`.
    bool keptInOwnRoom() const {
        if (!typed || redo || !own) {
            return false;
        }
        const ColumnValues& own = *this->own;
        switch (type) {
            case ColumnType::Bool: return own.bools && bools.data() == own.bools.get();
            case ColumnType::Double: return own.doubles && doubles.data() == own.doubles.get();
            case ColumnType::Text:
                return own.textOffsets && textEnds.data() == own.textOffsets.get() + 1 &&
                       own.textBytes && text.data() == own.textBytes.get();
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp:
                return own.integers && integers.data() == own.integers.get();
        }
        return false;
    }

    void releaseValues() {
        bools.release();
        integers.release();
        doubles.release();
        textEnds.release();
        text.release();
    }
};

// `count` Int64 values at `words` become doubles where they lie (exact for
// the values a cell holds); a missing one NaN. Through memcpy: the same
// bytes are read as one type and written as another.
void integersToDoubles(char* words, std::size_t count,
                       const GrowingBlock<std::uint64_t>& validity) {
    for (std::size_t r = 0; r < count; ++r) {
        char* const at = words + r * sizeof(std::int64_t);
        double value = std::numeric_limits<double>::quiet_NaN();
        if (((validity[r / 64] >> (r % 64)) & 1U) != 0) {
            std::int64_t integer = 0;
            std::memcpy(&integer, at, sizeof integer);
            value = static_cast<double>(integer);
        }
        std::memcpy(at, &value, sizeof value);
    }
}

CellReport reportOf(std::size_t c, std::string_view text, const TextCellPlace& place) {
    CellReport report;
    report.line = place.line;
    report.column = c;
    report.offset = place.offset;
    report.text.assign(text);
    report.reason = CellReport::Reason::NotANumber;
    report.value = std::numeric_limits<double>::quiet_NaN();
    return report;
}

// The one pass over a range: records counted, each column's types narrowed
// and its cells converted at the type the column has so far in the range. A
// cell that does not fit widens the column: an Int64 column's values become
// doubles in place; any other widening makes the column Text, whose texts
// the join takes from the input again. Reports are kept for the join, which
// hands on those of the columns it keeps. Each sink has cache lines of its
// own: the ranges' sinks, made one after the other, would otherwise share a
// line where one ends and the next starts, which two threads write for every
// record.
class alignas(64) RangeSink final : public TextSink {
public:
    // `whole`: the range is the whole input, whose columns may take the
    // values where they lie.
    // `slots`: where the 8-byte values go from slot `slotFirst`, room for
    // `slotRows` rows (none: they grow in the range's room).
    RangeSink(const FrameRules& rules, std::uint64_t rangeBytes, bool whole, ColumnSlots* slots,
              std::size_t slotFirst, std::size_t slotRows)
        : rules_(rules),
          rangeBytes_(rangeBytes),
          whole_(whole),
          slots_(slots),
          slotFirst_(slotFirst),
          slotRows_(slotRows) {}

    bool placedTextRecord(std::int64_t line, const std::vector<std::string_view>& cells,
                          const std::vector<TextCellPlace>& places) override {
        closeRun();
        if (rows == reserveAfter) {
            reserveForRange(places.empty() ? 0 : places.front().offset);
        }
        if (rows >= residentRows_ && whole_) {
            makeRowsResident(rows);
        }
        ++rows;
        if (widenings.empty() || cells.size() > widenings.back().cells) {
            widenings.push_back({line, cells.size()});
            if (firstOffset_ == noOffset && !places.empty()) {
                firstOffset_ = places.front().offset;
            }
            addColumns(cells.size());
        }
        // The vectors' starts once: a cell's bytes written into a column may
        // alias anything, so that the compiler would load them again per cell.
        const std::size_t count = cells.size();
        const std::string_view* const texts = cells.data();
        const TextCellPlace* const at = places.data();
        RangeColumn* const first = columns.data();
        for (std::size_t c = 0; c < count; ++c) {
            take(first[c], c, texts[c], at[c]);
        }
        for (std::size_t c = cells.size(); c < columns.size(); ++c) {
            RangeColumn& column = columns[c];
            startRow(column);
            putMissing(column);
        }
        return true;
    }

    // Records of plain numbers while every column is Int64 or Double: the
    // record layer writes their values straight into the columns, as the
    // general walk would convert them, each where its column's next one
    // goes; it gives a record up, with nothing kept, when its cell count is
    // not the columns' or an Int64 column meets a decimal (which widens it).
    // The columns' counts, bits and text bytes are brought up to date when
    // the run ends (closeRun).
    bool mayTakePlainNumbers() const override {
        return rules_.plainNumbersNeverMissing && !rules_.decimalComma;
    }
    PlainNumberRun* plainNumberRun() override {
        if (typesChanged_) {
            typesChanged_ = false;
            numbersOnly_ = onlyNumberColumns();
        }
        if (!numbersOnly_) {
            return nullptr;
        }
        if (pause_ != 0) {
            --pause_;
            return nullptr;
        }
        if (!runOpen_) {
            openRun();
        }
        if (run_.rows == run_.room) {
            return nullptr;  // a column is full: the general walk grows it
        }
        const std::size_t rowsNow = rows + run_.rows - runRowsCounted_;
        if (rowsNow >= residentRows_ && whole_) {
            makeRowsResident(rowsNow);
        }
        return &run_;
    }
    void plainNumberRunPaused(bool gaveUp) override {
        const std::size_t taken = run_.rows - runRowsCounted_;
        runRowsCounted_ = run_.rows;
        rows += taken;
        credit_ = static_cast<int>(std::min<std::size_t>(credit_ + taken, maxCredit));
        if (gaveUp) {
            givenUp();
        }
    }

    // The run of plain numbers ends: the columns take its rows.
    void closeRun() {
        if (!runOpen_) {
            return;
        }
        runOpen_ = false;
        const std::size_t runRows = run_.rows;
        for (std::size_t c = 0; c < run_.columns.size(); ++c) {
            RangeColumn& column = columns[c];
            if (run_.columns[c].integer) {
                column.integers.grownBy(runRows);
            } else {
                column.doubles.grownBy(runRows);
            }
            column.textBytes += run_.columns[c].textBytes;
            putPresentRows(column, runRows);
        }
        run_.columns.clear();
        run_.rows = run_.room = runRowsCounted_ = 0;
    }

    void releaseRoom() { room_.release(); }

    std::size_t rows = 0;
    std::vector<RangeColumn> columns;
    std::vector<Widening> widenings;
    std::vector<CellReport> reports;

private:
    static constexpr std::size_t reserveAfter = 32;  // rows that tell a row's length
    static constexpr std::uint64_t noOffset = std::numeric_limits<std::uint64_t>::max();

    // Whether every column is Int64 or Double, its values kept: a record of
    // plain numbers then fits the columns as they are (but for a decimal in
    // an Int64 column).
    bool onlyNumberColumns() const {
        for (const RangeColumn& column : columns) {
            if (!column.typed || column.redo ||
                (column.type != ColumnType::Int64 && column.type != ColumnType::Double)) {
                return false;
            }
        }
        return !columns.empty();
    }

    // A run of plain numbers starts: room for as many rows as every column
    // has room for, and no more than the rows left before the range makes
    // room for its rows (reserveForRange).
    void openRun() {
        runOpen_ = true;
        run_.rows = runRowsCounted_ = 0;
        std::size_t room =
            rows < reserveAfter ? reserveAfter - rows : std::numeric_limits<std::size_t>::max();
        run_.columns.resize(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            RangeColumn& column = columns[c];
            PlainNumberRun::Column& run = run_.columns[c];
            run.integer = column.type == ColumnType::Int64;
            run.textBytes = 0;
            if (run.integer) {
                run.values = reinterpret_cast<char*>(column.integers.end());
                room = std::min(room, column.integers.capacity() - column.integers.size());
            } else {
                run.values = reinterpret_cast<char*>(column.doubles.end());
                room = std::min(room, column.doubles.capacity() - column.doubles.size());
            }
        }
        run_.room = room;
    }

    // `count` rows with a value each, after the column's rows so far.
    static void putPresentRows(RangeColumn& column, std::size_t count) {
        constexpr std::size_t wordBits = 64;
        while (count != 0) {
            const std::size_t bit = column.rows % wordBits;
            if (bit == 0) {
                column.validity.pushBack(0);
            }
            const std::size_t taken = std::min(wordBits - bit, count);
            const std::uint64_t ones =
                taken == wordBits ? ~std::uint64_t{0} : (std::uint64_t{1} << taken) - 1;
            column.validity.back() |= ones << bit;
            column.rows += taken;
            count -= taken;
        }
    }

    // A record that the one pass of plain numbers gave up: when that happens
    // often (missing cells, texts now and then), the pass rests a while, so
    // that most records are not scanned twice.
    void givenUp() {
        credit_ -= creditPerGiveUp;
        if (credit_ < 0) {
            credit_ = 0;
            pause_ = pauseRecords;
        }
    }

    void addColumns(std::size_t count) {
        typesChanged_ = true;
        // At once: a wide record's columns would otherwise be moved at
        // every doubling, both copies held meanwhile.
        columns.reserve(count);
        while (columns.size() < count) {
            RangeColumn& column = columns.emplace_back();
            const std::optional<ColumnType> fixed = rules_.fixedType(columns.size() - 1);
            if (slots_ != nullptr) {
                column.slot = slots_->at(columns.size() - 1) + slotFirst_ * sizeof(std::int64_t);
                column.slotRows = slotRows_;
                // The bits of the rows the range may hold: a wide file's
                // ranges hold few rows each, and many columns.
                column.validity.reserve(validityWords(slotRows_));
            }
            if (fixed) {
                column.fixed = true;
                column.typed = true;
                column.type = *fixed;
                lendSlots(column);
            }
            for (std::size_t r = 0; r + 1 < rows; ++r) {  // the rows before this record
                startRow(column);
                putMissing(column);
            }
        }
    }

    // Room for the rows that the range's bytes will hold at the rate of the
    // first ones, so that the columns do not grow by copies.
    void reserveForRange(std::uint64_t offsetNow) {
        if (firstOffset_ == noOffset || offsetNow <= firstOffset_) {
            return;
        }
        const double perRow = static_cast<double>(offsetNow - firstOffset_) / reserveAfter;
        const auto expected =
            static_cast<std::size_t>(static_cast<double>(rangeBytes_) / perRow * 1.1) + 8;
        std::vector<std::size_t> bytes(columns.size(), 0);
        std::size_t total = 0;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            columns[c].validity.reserve(
                validityWords(slots_ != nullptr ? std::min(expected, slotRows_) : expected));
            bytes[c] = roundedToPages(roomFor(columns[c], expected));
            total += bytes[c];
        }
        if (whole_) {
            for (std::size_t c = 0; c < columns.size(); ++c) {
                if (bytes[c] != 0) {
                    lendOwnRoom(columns[c], expected);
                }
            }
            return;
        }
        if (total == 0 || !room_.take(total)) {
            return;
        }
        char* at = room_.begin();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (bytes[c] != 0) {
                lendRoom(columns[c], at, expected);
                at += bytes[c];
            }
        }
    }

    // The pages of the next rows of the 8-byte columns that keep their
    // values in their own room, made at once (one call per column for
    // residentAhead rows) instead of by a fault for each page as the rows
    // come; ahead of the rows read by no more than that, so that a range
    // whose rows turn out longer than its first ones (the room's estimate)
    // never makes pages that no row takes.
    void makeRowsResident(std::size_t rowsNow) {
        if (rowsNow < reserveAfter) {
            return;  // no room made yet
        }
        const std::size_t from = std::max(residentRows_, rowsNow);
        const std::size_t until = rowsNow + residentAhead;
        for (RangeColumn& column : columns) {
            if (!holdsWords(column.type) || !column.keptInOwnRoom()) {
                continue;
            }
            const bool isDouble = column.type == ColumnType::Double;
            const std::size_t room =
                isDouble ? column.doubles.capacity() : column.integers.capacity();
            char* const values = isDouble ? reinterpret_cast<char*>(column.doubles.end())
                                          : reinterpret_cast<char*>(column.integers.end());
            const std::size_t size = isDouble ? column.doubles.size() : column.integers.size();
            // The column's own rows: past those already resident, within its room.
            const std::size_t first = std::max(from, size);
            const std::size_t last = std::min(until, room);
            if (last > first) {
                populatePages(values + (first - size) * sizeof(std::int64_t),
                              (last - first) * sizeof(std::int64_t));
            }
        }
        residentRows_ = until;
    }

    // Room as the column keeps its values (in small pages: see ColumnBuilder.h).
    void lendOwnRoom(RangeColumn& column, std::size_t rows) const {
        if (!column.own) {
            column.own = std::make_unique<ColumnValues>();
        }
        ColumnValues& own = *column.own;
        switch (column.type) {
            case ColumnType::Bool:
                own.bools.reset(new std::uint8_t[rows]);
                column.bools.lend(own.bools.get(), rows);
                break;
            case ColumnType::Double:
                own.doubles = allocateWords<double>(rows);
                column.doubles.lend(own.doubles.get(), rows);
                break;
            case ColumnType::Text: {
                own.textOffsets.reset(new std::uint64_t[rows + 1]);
                own.textOffsets[0] = 0;
                column.textEnds.lend(own.textOffsets.get() + 1, rows);
                const auto bytes =
                    static_cast<std::size_t>(column.textBytes * rows / reserveAfter) + 1;
                own.textBytes.reset(new char[bytes]);
                column.text.lend(own.textBytes.get(), bytes);
                break;
            }
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp:
                own.integers = allocateWords<std::int64_t>(rows);
                column.integers.lend(own.integers.get(), rows);
                break;
        }
    }

    // A column's room in whole pages, which it can give back alone; a small
    // one in cache lines, so that many narrow columns do not take a page
    // each (their pages go back with the range's).
    static std::size_t roundedToPages(std::size_t bytes) {
        constexpr std::size_t page = 4096;
        constexpr std::size_t line = 64;
        constexpr std::size_t wholePagesFrom = 16 * page;
        const std::size_t unit = bytes >= wholePagesFrom ? page : line;
        return (bytes + unit - 1) / unit * unit;
    }

    std::size_t roomFor(const RangeColumn& column, std::size_t rows) const {
        if (!column.typed || column.redo || column.keptInSlots()) {
            return 0;
        }
        switch (column.type) {
            case ColumnType::Bool: return rows;
            case ColumnType::Text:
                return rows * sizeof(std::uint64_t) +
                       static_cast<std::size_t>(column.textBytes * rows / reserveAfter);
            case ColumnType::Double:
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp: break;
        }
        return rows * sizeof(std::int64_t);
    }

    static void lendRoom(RangeColumn& column, char* room, std::size_t rows) {
        switch (column.type) {
            case ColumnType::Bool:
                column.bools.lend(reinterpret_cast<std::uint8_t*>(room), rows);
                break;
            case ColumnType::Double:
                column.doubles.lend(reinterpret_cast<double*>(room), rows);
                break;
            case ColumnType::Text:
                column.textEnds.lend(reinterpret_cast<std::uint64_t*>(room), rows);
                column.text.lend(room + rows * sizeof(std::uint64_t),
                                 static_cast<std::size_t>(column.textBytes * rows / reserveAfter));
                break;
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp:
                column.integers.lend(reinterpret_cast<std::int64_t*>(room), rows);
                break;
        }
    }

    // An 8-byte column's values from now on in its slots.
    static void lendSlots(RangeColumn& column) {
        if (column.slot == nullptr || !holdsWords(column.type)) {
            return;
        }
        if (column.type == ColumnType::Double) {
            column.doubles.lend(reinterpret_cast<double*>(column.slot), column.slotRows);
        } else {
            column.integers.lend(reinterpret_cast<std::int64_t*>(column.slot), column.slotRows);
        }
    }

    static void startRow(RangeColumn& column) {
        if (column.rows % 64 == 0) {
            column.validity.pushBack(0);
        }
        ++column.rows;
    }

    void take(RangeColumn& column, std::size_t c, std::string_view text,
              const TextCellPlace& place) {
        startRow(column);
        if (rules_.isMissing(text, place)) {
            putMissing(column);
            return;
        }
        column.textBytes += text.size();
        const bool present =
            column.fixed ? convert(column, c, text, place) : takeInferred(column, c, text, place);
        if (present) {
            column.validity.back() |= std::uint64_t{1} << ((column.rows - 1) % 64);
        } else {
            putMissing(column);
        }
    }

    // A cell not missing of a column whose type the cells tell; it always
    // fits the type that they give.
    bool takeInferred(RangeColumn& column, std::size_t c, std::string_view text,
                      const TextCellPlace& place) {
        if (column.redo) {
            return true;  // a Text column: every cell fits
        }
        if (column.typed && takeAtSameType(column, c, text, place)) {
            return true;
        }
        column.possible &=
            typesOf(text, column.possible, rules_.numbers, scratch_, rules_.decimalComma);
        const ColumnType now = typeOf(column.possible);
        if (!column.typed) {
            startType(column, now);
            typesChanged_ = true;
        } else if (now != column.type) {
            widen(column, now);
            typesChanged_ = true;
        }
        if (!column.redo) {
            convert(column, c, text, place);
        }
        return true;
    }

    // The common case: a cell that fits the column's type without changing
    // the types it may have (each type's set of possible types is one that
    // a cell of that type keeps).
    bool takeAtSameType(RangeColumn& column, std::size_t c, std::string_view text,
                        const TextCellPlace& place) {
        std::int64_t integer = 0;
        switch (column.type) {
            case ColumnType::Text: putText(column, text); return true;
            case ColumnType::Int64:
                if (plainInt64(text, integer)) {
                    column.integers.pushBack(integer);
                    return true;
                }
                return false;
            case ColumnType::Double: {
                if (rules_.decimalComma) {
                    return false;  // the whole rule, by the cell's types
                }
                double value = 0;
                // plainDouble's common cells here, without a call.
                if (shortPlainDouble(text, value)) {
                    column.doubles.pushBack(value);
                    return true;
                }
                switch (plainDouble(text, value)) {
                    case PlainNumber::Converted: column.doubles.pushBack(value); return true;
                    case PlainNumber::Plain: return convertDouble(column, c, text, place);
                    case PlainNumber::NotPlain: break;
                }
                return false;
            }
            case ColumnType::Bool: {
                bool value = false;
                if (parseBool(text, value)) {
                    column.bools.pushBack(value ? 1 : 0);
                    return true;
                }
                return false;
            }
            case ColumnType::Date:
                if (parseDate(text, integer)) {
                    column.integers.pushBack(integer);
                    return true;
                }
                return false;
            case ColumnType::Timestamp:
                if (parseTimestamp(text, integer)) {
                    column.integers.pushBack(integer);
                    return true;
                }
                return false;
        }
        return false;
    }

    // The first cell not missing: the rows before it were missing.
    static void startType(RangeColumn& column, ColumnType type) {
        column.typed = true;
        column.type = type;
        lendSlots(column);
        for (std::size_t r = 0; r + 1 < column.rows; ++r) {
            putPlaceholder(column);
        }
    }

    // The column's cells so far fit `type` too: an Int64 column's values
    // convert exactly; any other column becomes Text, from the input again.
    static void widen(RangeColumn& column, ColumnType type) {
        if (column.type == ColumnType::Int64 && type == ColumnType::Double &&
            column.keptInSlots()) {
            const std::size_t count = column.integers.size();
            integersToDoubles(column.slot, count, column.validity);
            column.integers.release();
            column.doubles.adopt(reinterpret_cast<double*>(column.slot), column.slotRows, count);
        } else if (column.type == ColumnType::Int64 && type == ColumnType::Double) {
            column.doubles.reserve(column.integers.size());
            for (std::size_t r = 0; r < column.integers.size(); ++r) {
                const bool present = ((column.validity[r / 64] >> (r % 64)) & 1U) != 0;
                column.doubles.pushBack(present ? static_cast<double>(column.integers[r])
                                                : std::numeric_limits<double>::quiet_NaN());
            }
            column.integers.release();
        } else {
            column.redo = true;
            column.releaseValues();
        }
        column.type = type;
    }

    // Converts one cell at the column's type; false when it does not fit (a
    // fixed type only), after its report.
    bool convert(RangeColumn& column, std::size_t c, std::string_view text,
                 const TextCellPlace& place) {
        std::int64_t integer = 0;
        bool fits = false;
        switch (column.type) {
            case ColumnType::Bool: {
                bool value = false;
                fits = parseBool(text, value);
                if (fits) {
                    column.bools.pushBack(value ? 1 : 0);
                }
                break;
            }
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp:
                fits = column.type == ColumnType::Int64
                           ? plainInt64(text, integer) || parseInt64(text, true, integer)
                       : column.type == ColumnType::Date ? parseDate(text, integer)
                                                         : parseTimestamp(text, integer);
                if (fits) {
                    column.integers.pushBack(integer);
                }
                break;
            case ColumnType::Double: fits = convertDouble(column, c, text, place); break;
            case ColumnType::Text: putText(column, text); return true;
        }
        if (!fits) {
            reports.push_back(reportOf(c, text, place));
        }
        return fits;
    }

    // False, without a report, when the text is not a number.
    bool convertDouble(RangeColumn& column, std::size_t c, std::string_view text,
                       const TextCellPlace& place) {
        std::string_view number = text;
        if (rules_.decimalComma) {
            if (!toDecimalPoint(text, pointed_)) {
                return false;
            }
            number = pointed_;
        }
        double value = 0;
        const DoubleFit fit = parseDouble(number, rules_.numbers, scratch_, value);
        if (fit == DoubleFit::NotANumber) {
            return false;
        }
        if (fit == DoubleFit::OutOfRange) {
            CellReport report = reportOf(c, text, place);
            report.reason = CellReport::Reason::OutOfRange;
            report.value = value;
            reports.push_back(report);
        }
        column.doubles.pushBack(value);  // out of range: the rounded value, +-inf or +-0
        return true;
    }

    static void putText(RangeColumn& column, std::string_view text) {
        column.text.append(text.data(), text.size());
        column.textEnds.pushBack(column.text.size());
    }

    static void putMissing(RangeColumn& column) {
        ++column.missing;
        putPlaceholder(column);
    }

    // What a missing cell holds (it is also the value the join copies).
    static void putPlaceholder(RangeColumn& column) {
        if (!column.typed || column.redo) {
            return;
        }
        switch (column.type) {
            case ColumnType::Bool: column.bools.pushBack(0); break;
            case ColumnType::Double:
                column.doubles.pushBack(std::numeric_limits<double>::quiet_NaN());
                break;
            case ColumnType::Text: column.textEnds.pushBack(column.text.size()); break;
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp: column.integers.pushBack(0); break;
        }
    }

    const FrameRules& rules_;
    std::uint64_t rangeBytes_;
    bool whole_;
    ColumnSlots* slots_;
    std::size_t slotFirst_;
    std::size_t slotRows_;
    std::uint64_t firstOffset_ = noOffset;
    RangeRoom room_;
    std::string scratch_;
    std::string pointed_;  // a cell's number with a decimal comma, as a point
    // The one pass of plain numbers: whether the columns allow it, which of
    // them are Int64, and how often it gives records up.
    static constexpr int maxCredit = 64;
    static constexpr int creditPerGiveUp = 8;
    static constexpr std::size_t pauseRecords = 256;
    // Rows ahead of the read ones whose pages are made at once (256 KiB of
    // each 8-byte column), and the rows made so far.
    static constexpr std::size_t residentAhead = std::size_t{1} << 15;
    std::size_t residentRows_ = 0;
    bool typesChanged_ = true;
    bool numbersOnly_ = false;
    bool runOpen_ = false;
    PlainNumberRun run_;              // its columns while a run is open
    std::size_t runRowsCounted_ = 0;  // of run_.rows, in `rows`
    int credit_ = maxCredit;
    std::size_t pause_ = 0;
};

}  // namespace

}  // namespace csvio::detail
