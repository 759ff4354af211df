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
#include <deque>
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
#include "readers/RowBits.h"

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
        return isMarker(text);
    }
    // Out of the per-cell path, which few cells reach.
    [[gnu::noinline]] bool isMarker(std::string_view text) const {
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

// The first room of a range's columns (a row's value, a Bool's or a Text's
// first bytes), cut from a few blocks for all of them: a wide input's range would else
// have blocks of the heap for each of its many columns, each with the
// heap's own cost, for a row or two. A column that outgrows it moves to the
// heap (GrowingBlock).
class FirstRoom {
public:
    FirstRoom() = default;
    FirstRoom(const FirstRoom&) = delete;
    FirstRoom& operator=(const FirstRoom&) = delete;

    // Room for `count` values of T, in whole words.
    template <typename T>
    T* take(std::size_t count) {
        static_assert(alignof(T) <= sizeof(std::uint64_t));
        const std::size_t words = (count * sizeof(T) + 7) / 8;
        if (left_ < words) {
            addBlock(words);
        }
        T* const room = reinterpret_cast<T*>(next_);
        next_ += words;
        left_ -= words;
        return room;
    }
    void release() noexcept {
        blocks_.clear();
        next_ = nullptr;
        left_ = 0;
    }

private:
    // Blocks twice as large each time, from a few columns' room (a narrow
    // table's range needs no more) up to a MiB.
    void addBlock(std::size_t words) {
        constexpr std::size_t largest = (std::size_t{1} << 20) / sizeof(std::uint64_t);
        blockWords_ = std::max(words, std::min(largest, blockWords_ * 2));
        blocks_.push_back(allocateWords<std::uint64_t>(blockWords_));
        next_ = blocks_.back().get();
        left_ = blockWords_;
    }

    std::vector<std::unique_ptr<std::uint64_t[], FreeBlock>> blocks_;
    std::uint64_t* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t blockWords_ = 32;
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

    // Pages that the read set aside for the range before its pass: take()
    // uses them when they are enough, instead of a mapping of its own,
    // which waited for the other threads' page faults (each mapping changes
    // the process's map under the lock that they take).
    void setAside(char* begin, std::size_t bytes) {
        aside_ = begin;
        asideBytes_ = begin != nullptr ? bytes : 0;
    }

    // False when no pages were to be had (the columns then grow on the heap).
    bool take(std::size_t bytes) {
        release();
        if (bytes <= asideBytes_) {
            begin_ = aside_;
            bytes_ = bytes;
            return true;
        }
        begin_ = static_cast<char*>(mapPages(bytes));
        bytes_ = begin_ != nullptr ? bytes : 0;
        return begin_ != nullptr;
    }
    char* begin() const { return begin_; }
    // The pages go back to the system now (threads that do so at once share
    // a lock), a mapping of its own, left empty, by `returner` (its unmap
    // takes the lock of the process's map alone); none are left here.
    void releaseBy(PageReturner& returner) {
        if (begin_ != nullptr) {
            discardPages(begin_, bytes_);
        }
        if (begin_ != aside_) {
            returner.give(begin_, bytes_);
        }
        begin_ = nullptr;
        bytes_ = 0;
    }
    void release() noexcept {
        if (begin_ == aside_ && begin_ != nullptr) {
            discardPages(begin_, bytes_);
        } else if (begin_ != nullptr) {
            unmapPages(begin_, bytes_);
        }
        begin_ = nullptr;
        bytes_ = 0;
    }

private:
    char* begin_ = nullptr;
    std::size_t bytes_ = 0;
    char* aside_ = nullptr;  // the pages set aside, which the read unmaps
    std::size_t asideBytes_ = 0;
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
//
// A wide input has one for each of its many columns in a range of a row or
// two: every field counts (the join counts the missing values by the bits,
// the slots' rows are the range's). 40 bytes: its rows are the range's
// (RangeSink's `rows`, which its columns' rows lag only while a run of plain
// numbers is open), and so are the count of its 8-byte values (one a row)
// and of its bits; the room of its values shares a word with its type and
// flags; a Bool's or a Text's bytes lie in a block of the range's, so that
// a column of another type keeps no room for them.
struct RangeColumn {
    RangeColumn()
        : wordRoom(0),
          type(ColumnType::Text),
          possible(anyType),
          typed(false),
          redo(false),
          fixed(false),
          bitsOnHeap(false),
          wordsOwned(false),
          wordsMarked(false) {}
    ~RangeColumn() {
        releaseWords();
        validity.release(bitsOnHeap);
    }
    RangeColumn(RangeColumn&& other) noexcept
        : textBytes(other.textBytes),
          words(other.words),
          bytes(other.bytes),
          validity(other.validity),
          wordRoom(other.wordRoom),
          type(other.type),
          possible(other.possible),
          typed(other.typed),
          redo(other.redo),
          fixed(other.fixed),
          bitsOnHeap(other.bitsOnHeap),
          wordsOwned(other.wordsOwned),
          wordsMarked(other.wordsMarked) {
        other.words = nullptr;
        other.wordRoom = 0;
        other.wordsOwned = false;
        other.bitsOnHeap = false;
    }
    RangeColumn& operator=(RangeColumn&&) = delete;
    RangeColumn(const RangeColumn&) = delete;
    RangeColumn& operator=(const RangeColumn&) = delete;

    std::uint64_t textBytes = 0;  // of the cells that are not missing
    // The values at `type`, in one block or two: the 8-byte ones (an
    // Int64's, a Date's or a Timestamp's, a Double's bits, the end of a Text
    // row's bytes), one a row, in `words`, in room lent by the range (its
    // slots, with a mark, or its room) or in a heap block of their own; a
    // Bool's 0 or 1 and a Text's bytes in `bytes` (none before the column is
    // either).
    std::uint64_t* words = nullptr;
    GrowingBlock<char>* bytes = nullptr;
    RowBits validity;  // from bit 0
    // One word: the room, then the type and the possible types in whole
    // bytes (the pass reads them for every cell), then the flags.
    std::uint64_t wordRoom : 40;  // of `words`, in values
    ColumnType type : 8;
    std::uint64_t possible : 8;
    bool typed : 1;  // `type` holds: a cell not missing came, or columnTypes fixed it
    bool redo : 1;   // no values kept: the column becomes Text, converted again from the input
    bool fixed : 1;
    bool bitsOnHeap : 1;   // the validity bits lie in a heap block (past 64 rows)
    bool wordsOwned : 1;   // `words` is a heap block of std::malloc
    bool wordsMarked : 1;  // `words` lies in the range's slots

    // The validity words, from the first row's.
    const std::uint64_t* bits() const { return validity.data(bitsOnHeap); }

    // Whether the values are all in the range's slots, at `type`: `words`
    // was lent them, with a mark, and never moved its values since.
    bool keptInSlots() const {
        if (!typed || redo || !holdsWords(type)) {
            return false;
        }
        return wordsMarked;
    }
    // The range's first slot, while keptInSlots().
    char* slot() { return reinterpret_cast<char*>(words); }

    // Whether the values are all in heap blocks of their own, at `type`,
    // which the frame's column may take.
    bool ownsValues() const {
        if (!typed || redo) {
            return false;
        }
        switch (type) {
            case ColumnType::Bool: return bytes->owned();
            case ColumnType::Text: return wordsOwned && bytes->owned();
            case ColumnType::Double:
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp: break;
        }
        return wordsOwned;
    }

    void releaseValues() {
        releaseWords();
        if (bytes != nullptr) {
            bytes->release();
        }
    }

    // Row `row`'s 8-byte value, after those of the rows before it.
    void putWord(std::size_t row, std::uint64_t value) {
        if (row == wordRoom) {
            growWords(row);
        }
        words[row] = value;
    }
    void putInteger(std::size_t row, std::int64_t value) {
        putWord(row, static_cast<std::uint64_t>(value));
    }
    void putDouble(std::size_t row, double value) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        putWord(row, bits);
    }
    void putBool(bool value) { bytes->pushBack(value ? 1 : 0); }
    std::int64_t integerAt(std::size_t row) const { return static_cast<std::int64_t>(words[row]); }

    // Room for `count` 8-byte values in all (never less than now), on the
    // heap; the first `filled` are the column's.
    void reserveWords(std::size_t count, std::size_t filled) {
        if (count <= wordRoom) {
            return;
        }
        if (count > mostWordRoom) {
            throw std::bad_alloc();  // past what wordRoom tells, and any memory
        }
        auto* const block = static_cast<std::uint64_t*>(
            wordsOwned ? std::realloc(words, count * sizeof(std::uint64_t))
                       : std::malloc(count * sizeof(std::uint64_t)));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        if (!wordsOwned && filled != 0) {
            std::memcpy(block, words, filled * sizeof(std::uint64_t));
        }
        words = block;
        wordRoom = count;
        wordsOwned = true;
        wordsMarked = false;
    }
    // The first `filled` values moved into `room` of `count` values (more
    // than them), used without owning it. `marked`: the lender's mark of the
    // room (the range's slots), which goes once the values move elsewhere.
    void lendWords(std::uint64_t* room, std::size_t count, std::size_t filled,
                   bool marked = false) {
        if (filled != 0) {
            std::memcpy(room, words, filled * sizeof(std::uint64_t));
        }
        releaseWords();
        words = room;
        wordRoom = std::min<std::size_t>(count, mostWordRoom);  // the rest stays unused
        wordsMarked = marked;
    }
    // The heap block of the values (of std::malloc), which the caller then
    // frees; the column keeps none.
    std::uint64_t* handOverWords() noexcept {
        std::uint64_t* const block = words;
        words = nullptr;
        wordRoom = 0;
        wordsOwned = false;
        wordsMarked = false;
        return block;
    }
    // No values; room lent stays its lender's.
    void releaseWords() noexcept {
        if (wordsOwned) {
            std::free(words);
        }
        words = nullptr;
        wordRoom = 0;
        wordsOwned = false;
        wordsMarked = false;
    }

private:
    static constexpr std::size_t mostWordRoom = (std::uint64_t{1} << 40) - 1;

    // Out of line, so that putWord stays small enough to be inlined: twice
    // the room, from a few values (a wide input's columns hold a row or two;
    // a range of many rows makes room for them after its first 32).
    [[gnu::noinline]] void growWords(std::size_t filled) {
        reserveWords(std::max<std::size_t>(4, 2 * static_cast<std::size_t>(wordRoom)), filled);
    }
};
static_assert(sizeof(RangeColumn) <= 40, "a wide input has one for each column of each range");

// `count` Int64 values at `words` become doubles where they lie (exact for
// the values a cell holds); a missing one NaN. Through memcpy: the same
// bytes are read as one type and written as another.
void integersToDoubles(char* words, std::size_t count, const std::uint64_t* validity) {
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
          slotRows_(slotRows),
          bitsRoom_(slots != nullptr ? validityWords(slotRows) : 0) {}

    bool placedTextRecord(std::int64_t line, const std::vector<std::string_view>& cells,
                          const std::vector<TextCellPlace>& places) override {
        closeRun();
        if (rows == reserveAt_) {
            reserveAt_ = std::numeric_limits<std::size_t>::max();  // once
            reserveForRange(placedOffset(cells, places));
        }
        if (rows >= residentRows_ && whole_) {
            makeRowsResident(rows);
        }
        ++rows;
        if (widenings.empty() || cells.size() > widenings.back().cells) {
            widenings.push_back({line, cells.size()});
            if (firstOffset_ == noOffset) {
                firstOffset_ = placedOffset(cells, places);
            }
            addColumns(cells.size());
        }
        // The vectors' starts once: a cell's bytes written into a column may
        // alias anything, so that the compiler would load them again per cell.
        const std::size_t count = cells.size();
        const std::string_view* const texts = cells.data();
        const TextCellPlace* const at = places.data();
        RangeColumn* const first = columns.data();
        const std::size_t row = rows - 1;
        for (std::size_t c = 0; c < count; ++c) {
            take(first[c], c, row, texts[c], at[c]);
        }
        for (std::size_t c = cells.size(); c < columns.size(); ++c) {
            RangeColumn& column = columns[c];
            rowStarts(column, row);
            putMissing(column, row);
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
        // `rows` took the run's rows as the run paused; the columns take them now.
        const std::size_t runRows = run_.rows;
        for (std::size_t c = 0; c < run_.columns.size(); ++c) {
            RangeColumn& column = columns[c];
            column.textBytes += run_.columns[c].textBytes;
            putPresentRows(column, rows - runRows, runRows);
        }
        run_.columns.clear();
        run_.rows = run_.room = runRowsCounted_ = 0;
    }

    void releaseRoom() { room_.release(); }
    void releaseRoomBy(PageReturner& returner) { room_.releaseBy(returner); }
    // Pages for the range's room, set aside by the read (RangeRoom::setAside).
    void setRoomAside(char* begin, std::size_t bytes) { room_.setAside(begin, bytes); }
    // The columns' state, once the join has their values and bits.
    void releaseColumns() {
        std::vector<RangeColumn>().swap(columns);
        std::deque<GrowingBlock<char>>().swap(byteBlocks_);
        firstRoom_.release();
    }
    // The state of the columns from `count` on goes, its whole pages back to
    // the system now and then (they lie past the vector's end, where no
    // column is): a read in one range joins its columns from the last one,
    // so that a wide input's state of the range shrinks as its frame's
    // columns grow, instead of both being held at once.
    void keepColumns(std::size_t count) {
        while (columns.size() > count) {
            columns.pop_back();
        }
        constexpr std::size_t givenBackFrom = std::size_t{1} << 20;
        char* const end = reinterpret_cast<char*>(columns.data() + columns.size());
        if (columns.capacity() != 0 && kept_ == nullptr) {
            kept_ = reinterpret_cast<char*>(columns.data() + columns.capacity());
        }
        if (kept_ != nullptr && static_cast<std::size_t>(kept_ - end) >= givenBackFrom) {
            discardPages(end, static_cast<std::size_t>(kept_ - end));
            kept_ = end;
        }
    }

    std::size_t rows = 0;
    std::vector<RangeColumn> columns;
    std::vector<Widening> widenings;
    std::vector<CellReport> reports;

private:
    static constexpr std::size_t reserveAfter = 32;  // rows that tell a row's length
    // A record of this many cells tells alone: the rows of a wide input's
    // range would else grow by doubling, up to twice their values.
    static constexpr std::size_t manyColumns = 4096;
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
            rows < reserveAt_ ? reserveAt_ - rows : std::numeric_limits<std::size_t>::max();
        run_.columns.resize(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            RangeColumn& column = columns[c];
            PlainNumberRun::Column& run = run_.columns[c];
            run.integer = column.type == ColumnType::Int64;
            run.textBytes = 0;
            run.values = reinterpret_cast<char*>(column.words + rows);
            room = std::min<std::size_t>(room, column.wordRoom - rows);
        }
        run_.room = room;
    }

    // `count` rows with a value each, from row `row` on (the column's rows
    // so far).
    void putPresentRows(RangeColumn& column, std::size_t row, std::size_t count) const {
        constexpr std::size_t wordBits = RowBits::wordBits;
        while (count != 0) {
            const std::size_t bit = row % wordBits;
            if (bit == 0) {
                rowStarts(column, row);
            }
            const std::size_t taken = std::min(wordBits - bit, count);
            const std::uint64_t ones =
                taken == wordBits ? ~std::uint64_t{0} : (std::uint64_t{1} << taken) - 1;
            column.validity.wordOf(row) |= ones << bit;
            row += taken;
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
        if (count >= manyColumns && reserveAt_ != std::numeric_limits<std::size_t>::max()) {
            reserveAt_ = std::min(reserveAt_, rows);  // after this record
        }
        // At once: a wide record's columns would otherwise be moved at
        // every doubling, both copies held meanwhile.
        columns.reserve(count);
        while (columns.size() < count) {
            RangeColumn& column = columns.emplace_back();
            const std::optional<ColumnType> fixed = rules_.fixedType(columns.size() - 1);
            if (fixed) {
                column.fixed = true;
                column.typed = true;
                column.type = *fixed;
                lendSlots(column, columns.size() - 1);
            }
            for (std::size_t r = 0; r + 1 < rows; ++r) {  // the rows before this record
                rowStarts(column, r);
                putMissing(column, r);
            }
        }
    }

    // Where a record's first cell lies, of those it has: a selected column
    // past the record's end has no place. noOffset when it has none.
    static std::uint64_t placedOffset(const std::vector<std::string_view>& cells,
                                      const std::vector<TextCellPlace>& places) {
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (cells[c].data() != nullptr) {
                return places[c].offset;
            }
        }
        return noOffset;
    }

    // Room for the rows that the range's bytes will hold at the rate of the
    // first ones, so that the columns do not grow by copies; never less than
    // the rows read so far, which move into it.
    void reserveForRange(std::uint64_t offsetNow) {
        if (firstOffset_ == noOffset || offsetNow == noOffset || offsetNow <= firstOffset_) {
            return;
        }
        const double perRow =
            static_cast<double>(offsetNow - firstOffset_) / static_cast<double>(rows);
        // A margin for rows a little shorter than the first ones; a wide
        // record's rows are as many as their bytes tell. Never less than the
        // rows read so far, which move into the room.
        const auto expected = std::max<std::size_t>(
            static_cast<std::size_t>(static_cast<double>(rangeBytes_) / perRow * 1.1) +
                (rows < reserveAfter ? 1 : 8),
            rows + 1);
        // Each column's room is worked out twice rather than kept: a wide
        // input's range has many columns.
        bitsRoom_ = validityWords(slots_ != nullptr ? std::min(expected, slotRows_) : expected);
        std::size_t total = 0;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (whole_) {
                if (roomFor(columns[c], expected) != 0) {
                    lendOwnRoom(columns[c], expected);
                }
            } else {
                total += roundedToPages(roomFor(columns[c], expected));
            }
        }
        if (whole_ || total == 0 || !room_.take(total)) {
            return;
        }
        char* at = room_.begin();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::size_t bytes = roundedToPages(roomFor(columns[c], expected));
            if (bytes != 0) {
                lendRoom(columns[c], at, expected);
                at += bytes;
            }
        }
    }

    // The pages of the next rows of the 8-byte columns that keep their
    // values in heap blocks of their own, made at once (one call per column
    // for residentAhead rows) instead of by a fault for each page as the rows
    // come; ahead of the rows read by no more than that, so that a range
    // whose rows turn out longer than its first ones (the room's estimate)
    // never makes pages that no row takes.
    void makeRowsResident(std::size_t rowsNow) {
        if (reserveAt_ != std::numeric_limits<std::size_t>::max()) {
            return;  // no room made yet
        }
        const std::size_t from = std::max(residentRows_, rowsNow);
        const std::size_t until = rowsNow + residentAhead;
        for (RangeColumn& column : columns) {
            if (!holdsWords(column.type) || !column.ownsValues()) {
                continue;
            }
            // The column's rows past those read and those already resident,
            // within its room.
            const std::size_t last = std::min<std::size_t>(until, column.wordRoom);
            if (last > from) {
                populatePages(column.words + from, (last - from) * sizeof(std::uint64_t));
            }
        }
        residentRows_ = until;
    }

    // Room of the heap's, which the frame's column takes as it is (in small
    // pages: see ColumnBuilder.h).
    void lendOwnRoom(RangeColumn& column, std::size_t rows) const {
        switch (column.type) {
            case ColumnType::Bool: column.bytes->reserve(rows); break;
            case ColumnType::Text:
                column.reserveWords(rows + 1, this->rows);  // and the frame's first offset, 0
                column.bytes->reserve(
                    static_cast<std::size_t>(column.textBytes * rows / this->rows) + 1);
                break;
            case ColumnType::Double:
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp: column.reserveWords(rows, this->rows); break;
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
                       static_cast<std::size_t>(column.textBytes * rows / this->rows);
            case ColumnType::Double:
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp: break;
        }
        return rows * sizeof(std::int64_t);
    }

    void lendRoom(RangeColumn& column, char* room, std::size_t rows) const {
        switch (column.type) {
            case ColumnType::Bool: column.bytes->lend(room, rows); break;
            case ColumnType::Text:
                column.lendWords(reinterpret_cast<std::uint64_t*>(room), rows, this->rows);
                column.bytes->lend(room + rows * sizeof(std::uint64_t),
                                   static_cast<std::size_t>(column.textBytes * rows / this->rows));
                break;
            case ColumnType::Double:
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp:
                column.lendWords(reinterpret_cast<std::uint64_t*>(room), rows, this->rows);
                break;
        }
    }

    // An 8-byte column's values from now on in its slots (column c's).
    // Else its first room, for a row's value, from the range's first room.
    // Out of line: once a column and range, and kept out of the per-cell path.
    [[gnu::noinline]] void lendSlots(RangeColumn& column, std::size_t c) {
        if (slots_ == nullptr || !holdsWords(column.type)) {
            lendFirstRoom(column);
            return;
        }
        char* const slot = slots_->at(c) + slotFirst_ * sizeof(std::int64_t);
        column.lendWords(reinterpret_cast<std::uint64_t*>(slot), slotRows_, 0, true);
    }

    void lendFirstRoom(RangeColumn& column) {
        if (column.type == ColumnType::Bool || column.type == ColumnType::Text) {
            if (column.bytes == nullptr) {
                column.bytes = &byteBlocks_.emplace_back();
            }
            column.bytes->lend(firstRoom_.take<char>(sizeof(std::uint64_t)), sizeof(std::uint64_t));
        }
        if (column.type != ColumnType::Bool) {
            column.lendWords(firstRoom_.take<std::uint64_t>(1), 1, 0);
        }
    }

    // Row `row` starts in the column: a word of bits for it each 64 rows
    // (the first is the bits' own).
    void rowStarts(RangeColumn& column, std::size_t row) const {
        if (row % RowBits::wordBits == 0 && row != 0) {
            column.validity.addWord(row, bitsRoom_);
            column.bitsOnHeap = true;
        }
    }

    CSVIO_HOT_INLINE void take(RangeColumn& column, std::size_t c, std::size_t row,
                               std::string_view text, const TextCellPlace& place) {
        rowStarts(column, row);
        if (rules_.isMissing(text, place)) {
            putMissing(column, row);
            return;
        }
        column.textBytes += text.size();
        // The row's bit before its value: a value stored may alias the
        // bits' place, which would be loaded again after it.
        const std::uint64_t bit = std::uint64_t{1} << (row % RowBits::wordBits);
        column.validity.wordOf(row) |= bit;
        const bool present = column.fixed ? convert(column, c, row, text, place)
                                          : takeInferred(column, c, row, text, place);
        if (!present) {
            column.validity.wordOf(row) &= ~bit;
            putMissing(column, row);
        }
    }

    // A cell not missing of a column whose type the cells tell; it always
    // fits the type that they give.
    CSVIO_HOT_INLINE bool takeInferred(RangeColumn& column, std::size_t c, std::size_t row,
                                       std::string_view text, const TextCellPlace& place) {
        if (column.redo) {
            return true;  // a Text column: every cell fits
        }
        if (column.typed && takeAtSameType(column, c, row, text, place)) {
            return true;
        }
        return narrowType(column, c, row, text, place);
    }

    // A cell that the column's type so far does not take as it is: the
    // types it fits narrow the column's, which may widen it. Out of the
    // per-cell path, so that the cells that fit keep a small loop.
    [[gnu::noinline]] bool narrowType(RangeColumn& column, std::size_t c, std::size_t row,
                                      std::string_view text, const TextCellPlace& place) {
        column.possible = static_cast<std::uint8_t>(
            column.possible &
            typesOf(text, column.possible, rules_.numbers, scratch_, rules_.decimalComma));
        const ColumnType now = typeOf(column.possible);
        if (!column.typed) {
            startType(column, c, now, row);
            typesChanged_ = true;
        } else if (now != column.type) {
            widen(column, now, row);
            typesChanged_ = true;
        }
        if (!column.redo) {
            convert(column, c, row, text, place);
        }
        return true;
    }

    // The common case: a cell that fits the column's type without changing
    // the types it may have (each type's set of possible types is one that
    // a cell of that type keeps).
    CSVIO_HOT_INLINE bool takeAtSameType(RangeColumn& column, std::size_t c, std::size_t row,
                                         std::string_view text, const TextCellPlace& place) {
        std::int64_t integer = 0;
        switch (column.type) {
            case ColumnType::Text: putText(column, row, text); return true;
            case ColumnType::Int64:
                if (plainInt64(text, integer)) {
                    column.putInteger(row, integer);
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
                    column.putDouble(row, value);
                    return true;
                }
                return takeOtherDouble(column, c, row, text, place);
            }
            case ColumnType::Bool: {
                bool value = false;
                if (parseBool(text, value)) {
                    column.putBool(value);
                    return true;
                }
                return false;
            }
            case ColumnType::Date:
                if (parseDate(text, integer)) {
                    column.putInteger(row, integer);
                    return true;
                }
                return false;
            case ColumnType::Timestamp:
                if (parseTimestamp(text, integer)) {
                    column.putInteger(row, integer);
                    return true;
                }
                return false;
        }
        return false;
    }

    // A Double column's cell that shortPlainDouble leaves, by plainDouble;
    // false when it is not plain. Out of the per-cell path.
    [[gnu::noinline]] bool takeOtherDouble(RangeColumn& column, std::size_t c, std::size_t row,
                                           std::string_view text, const TextCellPlace& place) {
        double value = 0;
        switch (plainDouble(text, value)) {
            case PlainNumber::Converted: column.putDouble(row, value); return true;
            case PlainNumber::Plain: return convertDouble(column, c, row, text, place);
            case PlainNumber::NotPlain: break;
        }
        return false;
    }

    // The first cell not missing, of row `row`: the rows before it were
    // missing.
    void startType(RangeColumn& column, std::size_t c, ColumnType type, std::size_t row) {
        column.typed = true;
        column.type = type;
        lendSlots(column, c);
        for (std::size_t r = 0; r < row; ++r) {
            putPlaceholder(column, r);
        }
    }

    // The column's cells so far fit `type` too: an Int64 column's values
    // convert exactly; any other column becomes Text, from the input again.
    // `row`: the row of the cell that widens it, after the values so far.
    void widen(RangeColumn& column, ColumnType type, std::size_t row) const {
        if (column.type == ColumnType::Int64 && type == ColumnType::Double) {
            integersToDoubles(column.slot(), row, column.bits());
        } else {
            column.redo = true;
            column.releaseValues();
        }
        column.type = type;
    }

    // Converts one cell at the column's type; false when it does not fit (a
    // fixed type only), after its report.
    [[gnu::noinline]] bool convert(RangeColumn& column, std::size_t c, std::size_t row,
                                   std::string_view text, const TextCellPlace& place) {
        std::int64_t integer = 0;
        bool fits = false;
        switch (column.type) {
            case ColumnType::Bool: {
                bool value = false;
                fits = parseBool(text, value);
                if (fits) {
                    column.putBool(value);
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
                    column.putInteger(row, integer);
                }
                break;
            case ColumnType::Double: fits = convertDouble(column, c, row, text, place); break;
            case ColumnType::Text: putText(column, row, text); return true;
        }
        if (!fits) {
            reports.push_back(reportOf(c, text, place));
        }
        return fits;
    }

    // False, without a report, when the text is not a number.
    bool convertDouble(RangeColumn& column, std::size_t c, std::size_t row, std::string_view text,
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
        column.putDouble(row, value);  // out of range: the rounded value, +-inf or +-0
        return true;
    }

    static void putText(RangeColumn& column, std::size_t row, std::string_view text) {
        column.bytes->append(text.data(), text.size());
        column.putWord(row, column.bytes->size());
    }

    static void putMissing(RangeColumn& column, std::size_t row) { putPlaceholder(column, row); }

    // What a missing cell holds (it is also the value the join copies).
    static void putPlaceholder(RangeColumn& column, std::size_t row) {
        if (!column.typed || column.redo) {
            return;
        }
        switch (column.type) {
            case ColumnType::Bool: column.putBool(false); break;
            case ColumnType::Double:
                column.putDouble(row, std::numeric_limits<double>::quiet_NaN());
                break;
            case ColumnType::Text: column.putWord(row, column.bytes->size()); break;
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp: column.putInteger(row, 0); break;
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
    FirstRoom firstRoom_;
    std::deque<GrowingBlock<char>> byteBlocks_;  // the Bool and Text columns' bytes
    // The words of a column's bits once they outgrow their first: the rows
    // the range may hold, once it tells them.
    std::size_t bitsRoom_ = 0;
    char* kept_ = nullptr;  // keepColumns(): the columns' pages from there on were given back
    // The rows after which the columns make room for the rows that the
    // range's bytes tell; none once they did.
    std::size_t reserveAt_ = reserveAfter;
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
