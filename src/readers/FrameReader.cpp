// The frame reader. The input is cut into ranges at line starts (the record
// layer's quote scan tells each range whether it starts inside a quoted
// cell), and each range is read where it lies: a regular file is never held
// whole, only a stream, a file of unknown size, or a text. One pass runs the
// record layer over every range and converts each cell at the type its
// column has so far in that range, keeping per column the set of types that
// every cell so far fits. A cell that does not fit widens its column in the
// range: Int64 values become doubles in place, any other widening makes the
// column Text. The 8-byte values (Int64, Double, Date, Timestamp) are written
// straight into the frame's columns, allocated before the pass with a slot
// for every record that the quote scan counted (ColumnSlots); Bool and Text
// values stay in the range's room. The join intersects the ranges' sets,
// which gives the types of the whole file whatever the cut: a range whose
// Int64 values are a Double column's converts them where they lie, a Bool
// or Text column is copied into a column allocated at its final size, and a
// range whose column became Text after it converted cells at another type is
// read again for that column's texts (rare in real files). Reports and
// errors are kept per range and handed on in file order by the calling
// thread.
//
// It stays one file with its pass (FramePass-inl.h): the plan of the ranges,
// their slots, the join and the hand-over in file order are the steps of one
// read (FrameRead) that share its ranges and columns, and a part moved out
// would take most of that state with it.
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
#include "readers/FramePass-inl.h"
#include "readers/GrowingBlock.h"

namespace csvio {

namespace detail {

namespace {

// Where a column's values go.
using ColumnTarget = ColumnBuilder::Storage;

// A range read again for its columns that became Text in the join (or in the
// range) after their first cells were converted at another type: their
// texts copied into place.
class TextAgainSink final : public TextSink {
public:
    // `textAt` and `textEnd`: where each of `columns`' texts go in its column.
    TextAgainSink(const FrameRules& rules, std::vector<Column>& frame,
                  std::vector<std::size_t> columns, std::size_t firstRow, std::size_t rowCount,
                  std::vector<std::uint64_t> textAt, std::vector<std::uint64_t> textEnd)
        : rules_(rules),
          columns_(std::move(columns)),
          firstRow_(firstRow),
          rowCount_(rowCount),
          textAt_(std::move(textAt)),
          textEnd_(std::move(textEnd)) {
        for (const std::size_t c : columns_) {
            targets_.push_back(ColumnBuilder::storageOf(frame[c]));
        }
    }

    bool placedTextRecord(std::int64_t line, const std::vector<std::string_view>& cells,
                          const std::vector<TextCellPlace>& places) override {
        if (done_ == rowCount_) {
            throw inputChanged(rules_.inputName, line);
        }
        const std::size_t row = firstRow_ + done_;
        ++done_;
        for (std::size_t k = 0; k < columns_.size(); ++k) {
            const std::size_t c = columns_[k];
            const bool present = c < cells.size() && !rules_.isMissing(cells[c], places[c]);
            const std::string_view text = present ? cells[c] : std::string_view();
            if (text.size() > textEnd_[k] - textAt_[k]) {
                throw inputChanged(rules_.inputName, 0);
            }
            if (!text.empty()) {
                std::memcpy(targets_[k].textBytes + textAt_[k], text.data(), text.size());
            }
            textAt_[k] += text.size();
            targets_[k].textOffsets[row + 1] = textAt_[k];
        }
        return true;
    }

    bool complete() const { return done_ == rowCount_; }

private:
    const FrameRules& rules_;
    std::vector<std::size_t> columns_;
    std::vector<ColumnTarget> targets_;  // of each of columns_, as the texts below
    std::size_t firstRow_;
    std::size_t rowCount_;
    std::size_t done_ = 0;
    std::vector<std::uint64_t> textAt_;
    std::vector<std::uint64_t> textEnd_;
};

// One byte range of the input and what its pass found.
struct Range {
    ParseRange parse;
    std::uint64_t end = 0;
    std::unique_ptr<RangeSink> read;
    std::vector<bool> readAgain;  // by column: its values come from TextAgainSink
    std::exception_ptr error;
    std::size_t firstRow = 0;
    bool scanned = false;       // the quote scan counted its records
    std::size_t scanRows = 0;   // the records the quote scan found
    std::size_t rowRoom = 0;    // its rows' slots in ColumnSlots: the records the quote scan found
    std::size_t firstSlot = 0;  // the sum of rowRoom before it
    // By column: where the range's texts start in a Text column of the
    // frame's; none past its end (0: a wide numeric input's ranges keep none).
    std::vector<std::uint64_t> textAt;

    std::uint64_t textAtOf(std::size_t c) const { return c < textAt.size() ? textAt[c] : 0; }
};

// Where the records to read start: the input's start, or the first record
// after the header.
struct RecordsStart {
    std::uint64_t offset = 0;
    std::int64_t line = 1;
};

// The ranges of `size` bytes: a few per thread, shorter towards the end so
// that the threads finish about together (a range takes half of what each
// thread has left, down to smallestRange).
constexpr std::uint64_t recordsPerRangeAtLeast = 64;

RangeLengths rangeLengthsFor(std::uint64_t size, unsigned threads) {
    RangeLengths lengths;
    lengths.scanBlock = scanBlock;
    if (rangeBytesForTesting != 0) {
        // The tests' tiny ranges, the last of them shrinking to single bytes.
        lengths.chunk = rangeBytesForTesting;
        lengths.tailThreads = std::max(threads, 1U);
        lengths.smallest = 1;
        return lengths;
    }
    if (threads <= 1 || size < parallelFrom) {
        lengths.chunk = std::max<std::uint64_t>(size, 1);
        return lengths;
    }
    lengths.chunk = std::max(smallestRange, size / (std::uint64_t{threads} * rangesPerThread) + 1);
    lengths.tailThreads = threads;
    lengths.smallest = smallestRange;
    return lengths;
}

// One range over [from, stop), the input's end; the reads of a plan that
// failed are met there by its parse, in order.
std::vector<Range> oneRange(const ParseRange& from, std::uint64_t stop) {
    std::vector<Range> ranges(1);
    ranges[0].parse = from;
    ranges[0].parse.stopOffset = std::numeric_limits<std::uint64_t>::max();
    ranges[0].parse.sizeHint = stop - std::min(stop, from.startOffset);
    ranges[0].parse.bufferBytes = rangeReadBytes;
    ranges[0].end = std::max(stop, from.startOffset);
    return ranges;
}

// The ranges of the records from `start` on, planned by the shared planner
// (RangePlan.h): cut at line starts, the lines that the dialect skips
// belonging to none, each told its state and its records by the quote scan.
// One range when a read failed, and `failedLine` the line where it did (else
// 0).
std::vector<Range> planRanges(RandomInput& input, const FrameRules& rules, RecordsStart start,
                              unsigned threads, std::int64_t& failedLine) {
    failedLine = 0;
    const std::uint64_t size = std::max(input.size(), start.offset);
    ParseRange from;
    from.startOffset = start.offset;
    from.firstLine = start.line;
    from.stopOffset = size;
    const std::optional<ParseRange> records = afterSkippedLines(input, rules.dialect, from);
    if (!records) {
        failedLine = from.firstLine;
        return oneRange(from, size);
    }
    from = *records;
    RangeLengths lengths = rangeLengthsFor(size - from.startOffset, threads);
    if (lengths.tailThreads != 0 && rangeBytesForTesting == 0) {
        // Every range keeps some state for each of its columns: a range
        // holds a good many records, however long they are (the first
        // line tells their length), so that a wide input's state is
        // small beside its values.
        const std::int64_t lineEnd = lineStartFrom(input, from.startOffset + 1, size);
        if (lineEnd < 0) {
            failedLine = from.firstLine;
            return oneRange(from, size);
        }
        const std::uint64_t least =
            (static_cast<std::uint64_t>(lineEnd) - from.startOffset) * recordsPerRangeAtLeast;
        lengths.chunk = std::max(lengths.chunk, least);
        lengths.smallest = std::max(lengths.smallest, least);
    }
    std::vector<RangeScan> scans = cutRanges(input, rules.dialect, from, size, lengths);
    if (scans.size() <= 1) {
        failedLine = scans.empty() ? from.firstLine : 0;  // empty: a read failed
        return oneRange(from, size);                      // one range needs no scan
    }
    std::int64_t planFailedAt = 0;
    const std::optional<RangePlan> plan =
        planCutRanges(input, rules.dialect, std::move(scans), from, size, threads, planFailedAt);
    if (!plan) {
        failedLine = planFailedAt;
        return oneRange(from, size);
    }
    std::vector<Range> ranges(plan->ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const PlannedRange& planned = plan->ranges[i];
        ranges[i].parse = planned.parse;
        ranges[i].parse.bufferBytes = rangeReadBytes;
        ranges[i].end = i + 1 < ranges.size() ? plan->ranges[i + 1].parse.startOffset : size;
        ranges[i].scanned = true;
        ranges[i].scanRows = static_cast<std::size_t>(planned.rows);
        ranges[i].rowRoom = rowRoomFor(planned.rows);
    }
    ranges.back().parse.stopOffset = std::numeric_limits<std::uint64_t>::max();
    return ranges;
}

void parseRangeAs(RandomInput& input, const Dialect& dialect, const FrameRules& rules,
                  const ParseRange& range, RowSink& sink) {
    const std::unique_ptr<ByteSource> source = input.sourceAt(range.startOffset);
    parseRecords(*source, dialect, rules.numbers, range, sink, rules.inputName, nullptr);
}

// `progress`, when given, is told as the range is parsed: a read in one range has no ranges
// done to report until its end.
void parseRange(RandomInput& input, const FrameRules& rules, Range& range, RowSink& sink,
                ProgressReporter* progress = nullptr) {
    const std::unique_ptr<ByteSource> source = input.sourceAt(range.parse.startOffset);
    ParseRange parse = range.parse;
    parse.bytesTotal = input.size();
    parseRecords(*source, rules.dialect, rules.numbers, parse, sink, rules.inputName, progress);
}

// Every name of the header, the columns not selected too, its line, and
// where the records after it start.
std::vector<std::string> headerNames(RandomInput& input, const FrameRules& rules,
                                     RecordsStart& records, std::int64_t& headerLine) {
    Dialect everyColumn = rules.dialect;
    everyColumn.columns.clear();
    everyColumn.selected.clear();
    HeaderSink sink;
    ParseRange range;
    range.headerFirst = true;
    parseRangeAs(input, everyColumn, rules, range, sink);
    records.offset = sink.found ? sink.firstOffset : input.size();
    records.line = sink.firstLine;
    headerLine = sink.headerLine;
    return std::move(sink.names_);
}

// The file's position of a column of columnTypes: a name looked up in the
// header `names`, as the selection's names are.
std::size_t filePositionOf(const ColumnKey& key, const std::vector<std::string>& names,
                           const FrameRules& rules) {
    if (!key.byName()) {
        return key.index();
    }
    if (!rules.header) {
        throw std::invalid_argument("csvio::readFrame: columnTypes names \"" + key.name() +
                                    "\", but the input has no header");
    }
    const auto found = std::find(names.begin(), names.end(), key.name());
    if (found == names.end()) {
        throw unknownColumn(rules.inputName, key.name());
    }
    return static_cast<std::size_t>(found - names.begin());
}

// columnTypes by the frame's columns, from the file's names (`fileNames`,
// the header's) or positions. Under a selection, a column of the file that
// is not selected has no frame column: its type is not needed.
void resolveFixedTypes(const ReadOptions& options, const std::vector<std::string>& fileNames,
                       FrameRules& rules) {
    for (const auto& [key, type] : options.columnTypes) {
        std::size_t index = filePositionOf(key, fileNames, rules);
        if (rules.selecting) {
            const auto kept = std::find(rules.fileColumns.begin(), rules.fileColumns.end(), index);
            if (kept == rules.fileColumns.end()) {
                continue;
            }
            index = static_cast<std::size_t>(kept - rules.fileColumns.begin());
        }
        if (rules.fixed.size() <= index) {
            rules.fixed.resize(index + 1);
        }
        rules.fixed[index] = type;
    }
}

// The first failure of the ranges' reads, in file order: a record with more
// cells than the frame has columns, what stopped a range, or a range whose
// parse found other records than the quote scan counted (the file changed
// between them). `widthLine`: where the width comes from, the header's line
// with `header`.
void checkRecords(const std::vector<Range>& ranges, std::size_t width, std::int64_t widthLine,
                  bool header, const std::string& inputName) {
    // Without a header, the frame may take the widest record's width.
    const char* const hint = header ? nullptr : "ReadOptions::growColumns widens the frame to it";
    for (const Range& range : ranges) {
        for (const Widening& widening : range.read->widenings) {
            if (widening.cells > width) {
                throw widthMismatch(inputName, widening.line, widening.cells, width, widthLine,
                                    hint);
            }
        }
        if (range.error) {
            std::rethrow_exception(range.error);
        }
        if (range.scanned && range.read->rows != range.scanRows) {
            throw inputChanged(inputName);
        }
    }
}

class FrameRead {
public:
    // `slice`: the records from a given one on, with the columns given
    // (readFrameSlice); none: the whole input.
    FrameRead(RandomInput& input, const ReadOptions& options, const std::string& inputName,
              const FrameSlice* slice = nullptr)
        : input_(input),
          options_(options),
          rules_(rulesOf(options, inputName)),
          progress_(&options.onProgress),
          slice_(slice) {}

    Frame run() {
        const RoundingToNearest rounding;
        std::vector<std::string> fileNames;
        RecordsStart records;
        if (slice_ != nullptr) {
            fileNames = slice_->names;
            records = {slice_->offset, slice_->line};
        } else if (rules_.header) {
            fileNames = headerNames(input_, rules_, records, headerLine_);
            for (std::string& name : fileNames) {
                name = asUtf8(name, options_.encoding);
            }
        }
        std::vector<std::string> names = selectColumns(fileNames);
        resolveFixedTypes(options_, fileNames, rules_);
        threads_ = threadsFor(options_.threads);
        ranges_ = planRanges(input_, rules_, records, threads_, planFailedLine_);
        readRanges(names, records);
        const std::size_t width = frameWidth(names);
        checkFixedPositions(width);
        if (ranges_.size() == 1) {
            joinOneRange(names, width);
        } else {
            allocate(names, width);
            placeValues();
        }
        deliverReports();
        Frame frame = finish();
        progress_.finish();
        return frame;
    }

private:
    // The cells of the first record without a header, counted by its
    // delimiters (quotes unread): what the column slots expect.
    std::size_t firstRecordWidth(const RecordsStart& records) {
        if (rules_.dialect.whitespaceSeparated) {
            return 0;
        }
        char bytes[4096];
        int error = 0;
        const std::ptrdiff_t got = input_.readAt(records.offset, bytes, sizeof bytes, error);
        std::size_t cells = 1;
        for (std::ptrdiff_t i = 0; i < got && bytes[i] != '\n'; ++i) {
            cells += bytes[i] == rules_.dialect.delimiter ? 1 : 0;
        }
        return got > 0 ? cells : 0;
    }

    // The 8-byte slots of a read in several ranges are laid out for the
    // header's columns, or the first record's.
    void readRanges(const std::vector<std::string>& names, const RecordsStart& records) {
        if (ranges_.size() > 1) {
            std::size_t slots = 0;
            for (Range& range : ranges_) {
                range.firstSlot = slots;
                slots += range.rowRoom;
            }
            const std::size_t expected = rules_.header ? names.size() : firstRecordWidth(records);
            slots_ = std::make_unique<ColumnSlots>(slots, expected);
        }
        for (Range& range : ranges_) {
            range.read = std::make_unique<RangeSink>(rules_, range.end - range.parse.startOffset,
                                                     ranges_.size() == 1, slots_.get(),
                                                     range.firstSlot, range.rowRoom);
        }
        runEach(
            ranges_.size(), threads_,
            [this](std::size_t i) {
                const RoundingToNearest rounding;  // each thread has its own mode
                Range& range = ranges_[i];
                try {
                    // One range runs on the calling thread (runAll), which alone
                    // tells progress.
                    parseRange(input_, rules_, range, *range.read,
                               ranges_.size() == 1 ? &progress_ : nullptr);
                } catch (const ReadError& error) {
                    // Read again after the plan's reads failed: met no earlier
                    // than the plan met it.
                    range.error = std::make_exception_ptr(
                        planFailedLine_ != 0 ? detail::readFailureFrom(error, planFailedLine_)
                                             : error);
                } catch (...) {
                    range.error = std::current_exception();
                }
                range.read->closeRun();
            },
            [this](std::size_t done) { reportProgress(done); });
    }

    // The frame's columns as the file's header names them, those selected
    // in the order given; the selection's names found in the header.
    std::vector<std::string> selectColumns(const std::vector<std::string>& fileNames) {
        if (!rules_.selecting) {
            return fileNames;
        }
        if (rules_.fileColumns.empty()) {
            rules_.fileColumns = resolveColumns(options_.columns, fileNames, rules_.inputName);
            rules_.dialect.selected = rules_.fileColumns;
        }
        std::vector<std::string> names;
        if (rules_.header) {
            for (const std::size_t column : rules_.fileColumns) {
                names.push_back(column < fileNames.size() ? fileNames[column] : std::string());
            }
        }
        return names;
    }

    std::size_t frameWidth(std::vector<std::string>& names) {
        std::size_t width = names.size();
        std::int64_t widthLine = slice_ != nullptr ? slice_->widthLine : headerLine_;
        if (!rules_.header && slice_ != nullptr) {
            // The slice's plan knew the width: its names, those selected.
            width = rules_.selecting ? rules_.fileColumns.size() : slice_->names.size();
        } else if (!rules_.header) {
            width = rules_.selecting ? rules_.fileColumns.size() : 0;
            for (const Range& range : ranges_) {
                if (!rules_.selecting && !range.read->widenings.empty()) {
                    width = range.read->widenings.front().cells;
                    widthLine = range.read->widenings.front().line;
                    break;
                }
            }
            if (options_.growColumns) {
                width = widestRecord(width);
            }
        }
        if (!rules_.header) {
            names.clear();  // every column's name is empty
        }
        checkRecords(ranges_, width, widthLine, rules_.header, rules_.inputName);
        return width;
    }

    // The most cells of any record: each range knows the widths it saw.
    std::size_t widestRecord(std::size_t width) const {
        for (const Range& range : ranges_) {
            for (const Widening& widening : range.read->widenings) {
                width = std::max(width, widening.cells);
            }
        }
        return width;
    }

    void checkFixedPositions(std::size_t width) const {
        if (rules_.fixed.size() > width) {
            throw std::invalid_argument("csvio::readFrame: columnTypes names column " +
                                        std::to_string(rules_.fixed.size() - 1) +
                                        ", but the input has " + std::to_string(width));
        }
    }

    static RangeColumn* columnOf(const Range& range, std::size_t c) {
        std::vector<RangeColumn>& columns = range.read->columns;
        return c < columns.size() ? &columns[c] : nullptr;
    }

    // The frame's columns at their final types, each range's column told
    // where its texts start in the frame's. `names`: none without a header.
    void allocate(const std::vector<std::string>& names, std::size_t width) {
        rows_ = 0;
        bool slotsHold = slots_ != nullptr;
        for (Range& range : ranges_) {
            range.firstRow = rows_;
            rows_ += range.read->rows;
            // More rows than the quote scan found (a file that changed
            // between them): the values are copied into columns of their own.
            slotsHold = slotsHold && range.read->rows <= range.rowRoom;
        }
        columns_.reserve(width);
        taken_.reserve(width);
        inSlots_.reserve(width);
        for (std::size_t c = 0; c < width; ++c) {
            unsigned possible = anyType;
            for (const Range& range : ranges_) {
                if (const RangeColumn* const column = columnOf(range, c)) {
                    possible &= column->possible;
                }
            }
            const std::optional<ColumnType> fixed = rules_.fixedType(c);
            const ColumnType type = fixed ? *fixed : typeOf(possible);
            const std::uint64_t textBytes = type == ColumnType::Text ? placeTexts(c, width) : 0;
            std::string name = c < names.size() ? names[c] : std::string();
            RangeColumn* const only = ranges_.size() == 1 ? columnOf(ranges_[0], c) : nullptr;
            taken_.push_back(only != nullptr && only->type == type && only->ownsValues());
            inSlots_.push_back(slotsHold && holdsWords(type));
            if (taken_.back()) {
                columns_.push_back(
                    ColumnBuilder::ofValues(std::move(name), type, rows_, valuesOf(*only, rows_)));
            } else if (inSlots_.back()) {
                columns_.push_back(
                    ColumnBuilder::ofValues(std::move(name), type, rows_, slotValues(c, type)));
            } else {
                columns_.push_back(ColumnBuilder::allocated(
                    std::move(name), type, rows_, type == ColumnType::Text ? textBytes : 0));
            }
        }
    }

    // Where each range's texts of Text column c (of `width`) start in the
    // frame's column; their sum.
    std::uint64_t placeTexts(std::size_t c, std::size_t width) {
        std::uint64_t textBytes = 0;
        for (Range& range : ranges_) {
            if (const RangeColumn* const column = columnOf(range, c)) {
                if (textBytes != 0) {
                    range.textAt.resize(width);
                    range.textAt[c] = textBytes;
                }
                textBytes += column->textBytes;
            }
        }
        return textBytes;
    }

    // The join of a read in one range, column after column from the last:
    // each frame's column made, its values taken or copied (or its texts
    // read again below) and its bits set, then the range's state of it
    // given back (RangeSink::keepColumns), so that a wide input's frame's
    // columns and the range's state of them are never held whole at once.
    void joinOneRange(const std::vector<std::string>& names, std::size_t width) {
        Range& range = ranges_[0];
        RangeSink& read = *range.read;
        rows_ = read.rows;
        range.firstRow = 0;
        range.readAgain.assign(width, false);
        std::vector<std::size_t> again;
        std::vector<std::uint64_t> againAt;
        std::vector<std::uint64_t> againEnd;
        columns_.reserve(width);
        for (std::size_t c = width; c-- > 0;) {
            RangeColumn* const column = columnOf(range, c);
            const std::optional<ColumnType> fixed = rules_.fixedType(c);
            const ColumnType type =
                fixed ? *fixed : typeOf(column != nullptr ? column->possible : anyType);
            std::string name = c < names.size() ? names[c] : std::string();
            if (column != nullptr && column->type == type && column->ownsValues()) {
                columns_.push_back(ColumnBuilder::ofValues(std::move(name), type, rows_,
                                                           valuesOf(*column, rows_)));
            } else {
                const std::uint64_t textBytes =
                    column != nullptr && type == ColumnType::Text ? column->textBytes : 0;
                columns_.push_back(
                    ColumnBuilder::allocated(std::move(name), type, rows_, textBytes));
                const ColumnTarget target = ColumnBuilder::storageOf(columns_.back());
                if (column == nullptr || !column->typed) {
                    putMissingRows(target, 0, rows_, 0);
                } else if (column->redo || !copiesAs(column->type, type)) {
                    again.push_back(c);
                    againAt.push_back(0);
                    againEnd.push_back(column->textBytes);
                    range.readAgain[c] = true;
                } else {
                    copyValues(*column, rows_, target, 0, 0);
                }
            }
            if (column != nullptr) {
                orBitsAt(ColumnBuilder::storageOf(columns_.back()).validity, 0, column->bits(),
                         validityWords(rows_));
                read.keepColumns(c);
            }
        }
        std::reverse(columns_.begin(), columns_.end());
        read.releaseRoom();
        if (again.empty()) {
            return;
        }
        try {
            TextAgainSink sink(rules_, columns_, std::move(again), 0, rows_, std::move(againAt),
                               std::move(againEnd));
            parseRange(input_, rules_, range, sink);
            if (!sink.complete()) {
                throw inputChanged(rules_.inputName, 0);
            }
        } catch (...) {
            range.error = std::current_exception();
        }
    }

    // The values of the one range's column of `rows` rows, handed over as
    // the frame's column keeps them: a Text column's ends after the offset 0.
    static ColumnValues valuesOf(RangeColumn& column, std::size_t rows) {
        ColumnValues values;
        switch (column.type) {
            case ColumnType::Bool:
                values.bools.reset(reinterpret_cast<std::uint8_t*>(column.bytes->handOver()));
                break;
            case ColumnType::Text: {
                const std::size_t room = column.wordRoom;
                std::unique_ptr<std::uint64_t[], FreeBlock> offsets(column.handOverWords());
                values.textBytes.reset(column.bytes->handOver());
                if (room < rows + 1) {
                    void* const grown =
                        std::realloc(offsets.get(), (rows + 1) * sizeof(std::uint64_t));
                    if (grown == nullptr) {
                        throw std::bad_alloc();
                    }
                    offsets.release();
                    offsets.reset(static_cast<std::uint64_t*>(grown));
                }
                std::memmove(offsets.get() + 1, offsets.get(), rows * sizeof(std::uint64_t));
                offsets[0] = 0;
                values.textOffsets = std::move(offsets);
                break;
            }
            case ColumnType::Double:
                values.doubles.reset(reinterpret_cast<double*>(column.handOverWords()));
                break;
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp:
                values.integers.reset(reinterpret_cast<std::int64_t*>(column.handOverWords()));
                break;
        }
        return values;
    }

    // Column c's slots as the column keeps values of `type`.
    ColumnValues slotValues(std::size_t c, ColumnType type) {
        ColumnValues values;
        std::unique_ptr<std::int64_t[], FreeBlock> block = slots_->take(c);
        if (type == ColumnType::Double) {
            const FreeBlock free = block.get_deleter();
            values.doubles = std::unique_ptr<double[], FreeBlock>(
                reinterpret_cast<double*>(block.release()), free);
        } else {
            values.integers = std::move(block);
        }
        return values;
    }

    // Every range's values into the frame's columns: copied where the range
    // kept them at the column's type, read again from the input where the
    // column became Text after the range converted its cells at another.
    void placeValues() {
        runEach(
            ranges_.size(), threads_,
            [this](std::size_t i) {
                try {
                    placeRange(i);
                } catch (...) {
                    ranges_[i].error = std::current_exception();
                }
            },
            [](std::size_t) {});
        textsOfRangesWithout();
        slots_.reset();  // the blocks of the columns that are not 8-byte
        moveRowsDown();
    }

    // The rows of a range that has no state for a Text column (its records
    // end before it): each an empty text where the rows before it end, in
    // file order.
    void textsOfRangesWithout() {
        for (const Range& range : ranges_) {
            for (std::size_t c = range.read->columns.size(); c < columns_.size(); ++c) {
                if (columns_[c].type() == ColumnType::Text) {
                    std::uint64_t* const offsets =
                        ColumnBuilder::storageOf(columns_[c]).textOffsets;
                    std::fill_n(offsets + range.firstRow + 1, range.read->rows,
                                offsets[range.firstRow]);
                }
            }
        }
    }

    // Each range's rows of the columns in slots from its first slot to its
    // first row, in file order: a range's rows never move past the next's.
    void moveRowsDown() {
        const bool moves = std::any_of(ranges_.begin(), ranges_.end(), [](const Range& range) {
            return range.firstSlot != range.firstRow;
        });
        if (!moves) {
            return;
        }
        runEach(
            columns_.size(), threads_,
            [this](std::size_t c) {
                if (!inSlots_[c]) {
                    return;
                }
                const ColumnTarget target = ColumnBuilder::storageOf(columns_[c]);
                char* const words = target.type == ColumnType::Double
                                        ? reinterpret_cast<char*>(target.doubles)
                                        : reinterpret_cast<char*>(target.integers);
                for (const Range& range : ranges_) {
                    if (range.firstSlot != range.firstRow && range.read->rows != 0) {
                        std::memmove(words + range.firstRow * sizeof(std::int64_t),
                                     words + range.firstSlot * sizeof(std::int64_t),
                                     range.read->rows * sizeof(std::int64_t));
                    }
                }
                // The slots past the last row: the pages the moves left.
                const Range& last = ranges_.back();
                discardPages(words + rows_ * sizeof(std::int64_t),
                             (last.firstSlot + last.rowRoom - rows_) * sizeof(std::int64_t));
            },
            [](std::size_t) {});
    }

    void placeRange(std::size_t i) {
        Range& range = ranges_[i];
        RangeSink& read = *range.read;
        const std::size_t width = columns_.size();
        range.readAgain.assign(width, false);
        std::vector<std::size_t> again;
        std::vector<std::uint64_t> againAt;
        std::vector<std::uint64_t> againEnd;
        for (std::size_t c = 0; c < width; ++c) {
            RangeColumn* const column = c < read.columns.size() ? &read.columns[c] : nullptr;
            const ColumnTarget target = ColumnBuilder::storageOf(columns_[c]);
            const std::size_t first = inSlots_[c] ? range.firstSlot : range.firstRow;
            if (taken_[c]) {
                // the column took the values where they lie
            } else if (column == nullptr) {
                // A Text column's rows here end where the range before ends:
                // textsOfRangesWithout() puts them once every range is placed.
                if (target.type != ColumnType::Text) {
                    putMissingRows(target, first, read.rows, 0);
                }
            } else if (!column->typed) {
                putMissingRows(target, first, read.rows, range.textAtOf(c));
            } else if (column->redo || !copiesAs(column->type, target.type)) {
                again.push_back(c);
                againAt.push_back(range.textAtOf(c));
                againEnd.push_back(range.textAtOf(c) + column->textBytes);
                range.readAgain[c] = true;
            } else if (inSlots_[c] && column->keptInSlots()) {
                if (column->type != target.type) {  // Int64 values in a Double column
                    integersToDoubles(column->slot(), read.rows, column->bits());
                }
            } else {
                copyValues(*column, read.rows, target, first, range.textAtOf(c));
            }
            if (column != nullptr) {
                // Its pages in the range's room go back with the whole room
                // below: a call per column made every thread stop for each
                // (the system flushes the pages from all their caches).
                column->releaseValues();
            }
        }
        read.releaseRoom();
        if (again.empty()) {
            return;
        }
        TextAgainSink sink(rules_, columns_, std::move(again), range.firstRow, read.rows,
                           std::move(againAt), std::move(againEnd));
        parseRange(input_, rules_, range, sink);
        if (!sink.complete()) {
            throw inputChanged(rules_.inputName, 0);
        }
    }

    // Whether values kept at `kept` are the values at `type`.
    static bool copiesAs(ColumnType kept, ColumnType type) {
        return kept == type || (kept == ColumnType::Int64 && type == ColumnType::Double);
    }

    static void putMissingRows(const ColumnTarget& target, std::size_t first, std::size_t rows,
                               std::uint64_t textAt) {
        switch (target.type) {
            case ColumnType::Bool: std::fill_n(target.bools + first, rows, 0); break;
            case ColumnType::Double:
                std::fill_n(target.doubles + first, rows, std::numeric_limits<double>::quiet_NaN());
                break;
            case ColumnType::Text: std::fill_n(target.textOffsets + first + 1, rows, textAt); break;
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp: std::fill_n(target.integers + first, rows, 0); break;
        }
    }

    // The `rows` values of a range's column (the range's rows).
    static void copyValues(const RangeColumn& column, std::size_t rows, const ColumnTarget& target,
                           std::size_t first, std::uint64_t textAt) {
        switch (target.type) {
            case ColumnType::Bool:
                if (rows != 0) {
                    std::memcpy(target.bools + first, column.bytes->data(), rows);
                }
                break;
            case ColumnType::Double:
                if (column.type == ColumnType::Double) {
                    copyWords(column, rows, target.doubles + first);
                    break;
                }
                for (std::size_t r = 0; r < rows; ++r) {  // Int64 values: exact as doubles
                    const bool present = ((column.bits()[r / 64] >> (r % 64)) & 1U) != 0;
                    target.doubles[first + r] = present ? static_cast<double>(column.integerAt(r))
                                                        : std::numeric_limits<double>::quiet_NaN();
                }
                break;
            case ColumnType::Text:
                for (std::size_t r = 0; r < rows; ++r) {
                    target.textOffsets[first + r + 1] = textAt + column.words[r];
                }
                std::copy_n(column.bytes->data(), column.bytes->size(), target.textBytes + textAt);
                break;
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp: copyWords(column, rows, target.integers + first); break;
        }
    }

    // The column's `rows` 8-byte values, as the bytes they are.
    static void copyWords(const RangeColumn& column, std::size_t rows, void* into) {
        if (rows != 0) {
            std::memcpy(into, column.words, rows * sizeof(std::uint64_t));
        }
    }

    // The reports in file order, each range's from the columns whose values
    // it kept; the first that the options make a failure throws, after it
    // was reported.
    void deliverReports() {
        const bool listening = rules_.onBadCell != nullptr && *rules_.onBadCell;
        for (const Range& range : ranges_) {
            for (const CellReport& report : range.read->reports) {
                // The ranges keep the frame's column; a report gives the file's.
                const std::size_t c = report.column;
                if (range.readAgain[c]) {
                    continue;
                }
                CellReport inFile = report;
                inFile.column = rules_.fileColumn(c);
                if (listening) {
                    (*rules_.onBadCell)(inFile);
                }
                throwIfFailure(inFile, columns_[c].type());
            }
            if (range.error) {
                std::rethrow_exception(range.error);
            }
        }
    }

    void throwIfFailure(const CellReport& report, ColumnType type) const {
        if (report.reason == CellReport::Reason::OutOfRange) {
            if (rules_.outOfRange == OutOfRange::Fail) {
                throw cellFailure(rules_.inputName, report, "double");
            }
            return;
        }
        if (rules_.badCell == BadCell::Fail) {
            constexpr std::size_t longest = 40;
            const std::string& text = report.text;
            const std::string excerpt =
                text.size() <= longest ? text : text.substr(0, longest) + "...";
            throw ReadError(ReadError::Kind::BadCell, rules_.inputName, report.line, report.column,
                            '"' + excerpt + "\" is not a " + typeName(type));
        }
    }

    // The ranges' bits into the columns; then the ranges' state of each
    // column goes before the texts are recoded (a wide input's columns would
    // otherwise be held twice over at the end).
    Frame finish() {
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            std::uint64_t* const validity = ColumnBuilder::storageOf(columns_[c]).validity;
            for (Range& range : ranges_) {
                if (const RangeColumn* const column = columnOf(range, c)) {
                    orBitsAt(validity, range.firstRow, column->bits(),
                             validityWords(range.read->rows));
                }
            }
            ColumnBuilder::countMissing(columns_[c]);
        }
        for (Range& range : ranges_) {
            range.read->releaseColumns();
        }
        for (Column& column : columns_) {
            ColumnBuilder::recodeText(column, options_.encoding);
        }
        return Frame(std::move(columns_), rows_, rules_.header);
    }

    // A range's `words` words of bits, from bit 0, into the frame's bitmap
    // from row `first`.
    static void orBitsAt(std::uint64_t* into, std::size_t first, const std::uint64_t* bits,
                         std::size_t words) {
        const std::size_t word = first / 64;
        const unsigned shift = first % 64;
        for (std::size_t k = 0; k < words; ++k) {
            if (bits[k] == 0) {
                continue;
            }
            into[word + k] |= bits[k] << shift;
            if (shift != 0 && (bits[k] >> (64 - shift)) != 0) {
                into[word + k + 1] |= bits[k] >> (64 - shift);
            }
        }
    }

    void reportProgress(std::size_t rangesDone) {
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < rangesDone && i < ranges_.size(); ++i) {
            bytes += ranges_[i].end - ranges_[i].parse.startOffset;
        }
        progress_.update(bytes, input_.size());
    }

    RandomInput& input_;
    const ReadOptions& options_;
    FrameRules rules_;
    std::int64_t headerLine_ = 0;
    ProgressReporter progress_;
    unsigned threads_ = 1;
    std::int64_t planFailedLine_ = 0;  // where the plan's reads failed, 0: they did not
    std::vector<Range> ranges_;
    std::vector<Column> columns_;  // the frame's, made by allocate()
    std::vector<bool> taken_;      // by column: it took its values from the range that is the input
    std::vector<bool> inSlots_;    // by column: its values are in the blocks of slots_
    std::unique_ptr<ColumnSlots> slots_;  // of a read in several ranges
    std::size_t rows_ = 0;
    const FrameSlice* slice_;
};

}  // namespace

std::vector<std::string> frameMissingMarkers(const ReadOptions& options) {
    return rulesOf(options, std::string()).missing;
}

Frame readFrameSlice(RandomInput& input, const ReadOptions& options, const std::string& inputName,
                     const FrameSlice& slice) {
    return FrameRead(input, options, inputName, &slice).run();
}

void setFrameRangeBytesForTesting(std::size_t bytes) { rangeBytesForTesting = bytes; }
void setFrameRowRoomForTesting(int skew) { rowRoomForTesting = skew; }

}  // namespace detail

namespace {

const std::string streamName = "<stream>";
const std::string textName = "<text>";

// A compressed file's frame. A frame holds the whole text anyway: a gzip
// file's may come at once (WholeGzip.h), else it is loaded as it is
// decompressed.
Frame readCompressedFrame(detail::InputFile& file, std::unique_ptr<detail::ByteSource> source,
                          detail::Codec codec, const ReadOptions& options,
                          const std::string& path) {
    if (codec == detail::Codec::Gzip) {
        if (const std::optional<detail::WholeText> whole = detail::decompressGzipWhole(file)) {
            detail::TextInput text(whole->view(), &path);
            return detail::FrameRead(text, options, path).run();
        }
    }
    detail::LoadedText input;
    detail::readCompressedText(std::move(source), codec, path,
                               [&](detail::ByteSource& text) { input.appendFrom(text, path); });
    detail::TextInput text(input.text(), &path);
    return detail::FrameRead(text, options, path).run();
}

}  // namespace

Frame detail::parseFrameNamed(std::string_view text, const ReadOptions& options,
                              const std::string& name) {
    detail::TextInput input(text, &name);
    return detail::FrameRead(input, options, name).run();
}

Frame parseFrame(std::string_view text, const ReadOptions& options) {
    detail::TextInput input(text);
    return detail::FrameRead(input, options, textName).run();
}

Frame readFrame(std::istream& in, const ReadOptions& options) {
    detail::dialectOf(options);  // contradicting options throw before anything is read
    if (in.fail()) {
        throw detail::readFailure(streamName, 1, 0);
    }
    detail::LoadedText input;
    detail::StreamSource source(in);
    input.appendFrom(source, streamName);
    detail::TextInput text(input.text());
    return detail::FrameRead(text, options, streamName).run();
}

Frame readFrame(const std::string& path, const ReadOptions& options) {
    detail::dialectOf(options);
    detail::OpenedInput opened(path);
    if (opened.codec() != detail::Codec::None) {
        return readCompressedFrame(opened.file(), opened.takeSource(), opened.codec(), options,
                                   path);
    }
    if (opened.hasTrustedSize()) {
        // Read where it lies, range by range (a range again for the texts of
        // a column that became Text): the input is never held whole.
        return detail::FrameRead(opened.sized(), options, path).run();
    }
    // A pipe, a device, or a file that tells no size (as many under /proc do).
    detail::LoadedText input;
    input.appendFrom(*opened.takeSource(), path);
    detail::TextInput text(input.text());
    return detail::FrameRead(text, options, path).run();
}

}  // namespace csvio
