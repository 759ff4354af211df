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
#include "parallel/ParallelRangeSink-inl.h"
#include "parallel/RangePlan.h"
#include "parallel/Threads.h"

namespace csvio::detail {

namespace {

struct Range {
    ParseRange parse;
    std::uint64_t rows = 0;  // as the scan counted them
    RangeSink sink;
    Range(const PlannedRange& planned, const std::string& inputName, bool keepLines,
          bool keepReports)
        : parse(planned.parse),
          rows(planned.rows),
          sink(inputName, planned.rows, keepLines, keepReports) {}
};

// Reports, rows and the error of one range, in the order one thread
// would have produced them.
bool deliver(Range& range, RowSink& sink) {
    RangeSink& from = range.sink;
    if (from.hasHeader) {
        sink.header(std::move(from.headerNames));
    }
    std::size_t report = 0;
    std::size_t begin = 0;
    for (std::size_t row = 0; row < from.rowEnds.size(); ++row) {
        for (; report < from.reports.size() && from.reports.rowsBefore(report) == row; ++report) {
            sink.report(from.reports.at(report));
        }
        const std::int64_t line = row < from.lines.size() ? from.lines[row] : 0;
        const std::size_t end = from.rowEnds[row];
        if (!sink.acceptRow(from.values.data() + begin, end - begin, line)) {
            return false;
        }
        begin = end;
    }
    for (; report < from.reports.size(); ++report) {
        sink.report(from.reports.at(report));
    }
    sink.addBadCells(from.badCells);
    if (from.error) {
        std::rethrow_exception(from.error);
    }
    from.checkRowsAgainstTheScan();
    return true;
}

// A read into a block of rows of one width whose quote scan runs beside the
// parse instead of before it: the threads scan the ranges in file order and
// parse each as soon as the ranges before it are counted, a parse taken
// before a scan. The scan's reads, which the memory's speed bounds, are spread
// over the whole read among parses, which the cores' speed bounds, instead of
// stalling every core at once before the first parse. The ranges are not all
// counted before the first is parsed, so the block is made for the rows per
// byte of the ranges counted by then, with a margin; it grows (once no parse
// writes to it) when a range's rows go past it, and is trimmed to the rows
// counted at the end.
class BlockPipeline {
public:
    BlockPipeline(RandomInput& input, const Dialect& dialect, const NumberContext& numbers,
                  RowSink& sink, const ParseRange& whole, std::vector<RangeScan>&& scans)
        : input_(input),
          dialect_(dialect),
          numbers_(numbers),
          sink_(sink),
          cuts_(std::move(scans)),
          scans_(cuts_),
          chain_(whole, whole.stopOffset),
          ranges_(cuts_.size()),
          firstRow_(cuts_.size(), 0),
          scanned_(cuts_.size(), 0),
          width_(sink.rowWidth()),
          widthLine_(sink.widthLine()),
          bytesTotal_(whole.stopOffset - whole.startOffset),
          firstLine_(whole.firstLine) {}

    /// Reads every range on `threads` threads, the calling thread among them,
    /// and hands the header, the counts of bad cells and the first error in
    /// file order to the sink. False when a read of the input failed: the
    /// sink then holds no row of the ranges.
    bool run(unsigned threads) {
        lookahead_ = std::size_t{2} * threads;
        sink_.placeBlock(0);
        std::vector<std::thread> workers = startThreads(threads - 1, [this] { work(); });
        work();
        joinAll(workers);
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        if (readFailed_) {
            sink_.resizePlacedBlock(0);
            failedLine_ = lineOfFailure();
            return false;
        }
        if (endedEarly_) {
            throw inputChanged(input_.name());  // the file is shorter than its size
        }
        sink_.resizePlacedBlock(static_cast<std::size_t>(rowsChained_));
        for (const std::unique_ptr<Range>& range : ranges_) {
            deliver(*range, sink_);
        }
        return true;
    }

    /// After a run that returned false: the line where its reads failed, as
    /// far as the ranges before the failure tell.
    std::int64_t failedLine() const { return failedLine_; }

private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // The lowest line where a scan's or a parse's read failed.
    std::int64_t lineOfFailure() const {
        std::int64_t line = lineOfFailedScan(scans_, scanned_, firstLine_);
        for (const std::unique_ptr<Range>& range : ranges_) {
            if (range == nullptr || !range->sink.error) {
                continue;
            }
            try {
                std::rethrow_exception(range->sink.error);
            } catch (const ReadError& error) {
                if (error.kind() == ReadError::Kind::Read && error.systemError() != 0) {
                    line = std::min(line, error.line());
                }
            } catch (...) {
            }
        }
        return line;
    }

    void work() {
        const RoundingToNearest rounding;  // each thread has its own mode
        try {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                if (stopped_ || parsed_ == cuts_.size()) {
                    return;
                }
                // The scans keep a few ranges per thread ahead of the parses,
                // so that a scan whose thread lost its core holds no parse up.
                const bool scanAhead =
                    scanNext_ < cuts_.size() && scanNext_ < parseNext_ + lookahead_;
                if (parseNext_ < chained_ && !scanAhead) {
                    const std::size_t i = parseNext_++;
                    if (firstFailed_ != none && i > firstFailed_) {
                        ++parsed_;  // an earlier range's error comes first
                        continue;
                    }
                    if (!placeRows(lock, i)) {
                        return;
                    }
                    lock.unlock();
                    const bool failed = parse(*ranges_[i]);
                    lock.lock();
                    finishParse(i, failed);
                } else if (scanNext_ < cuts_.size()) {
                    const std::size_t i = scanNext_++;
                    RangeScan scan = cuts_[i];
                    lock.unlock();
                    scanOne(scan, i + 1 == cuts_.size());
                    lock.lock();
                    publish(i, scan);
                } else {
                    turnTaken_.wait(lock);  // for a range to parse, or the end
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
            stopped_ = true;
            growing_ = false;
            turnTaken_.notify_all();
        }
    }

    void scanOne(RangeScan& scan, bool last) {
        scanRange(input_, dialect_, input_.size(), scan);
        if (last && !scan.readFailed && !scan.endedEarly &&
            !countRecordAtTheStop(input_, dialect_, scan)) {
            scan.readFailed = true;
        }
    }

    // Publishes the scan of range `i` and chains the ranges scanned in file
    // order from the first not chained.
    void publish(std::size_t i, const RangeScan& scan) {
        scans_[i] = scan;
        scanned_[i] = 1;
        if (scan.readFailed || scan.endedEarly) {
            readFailed_ = readFailed_ || scan.readFailed;
            endedEarly_ = endedEarly_ || scan.endedEarly;
            stopped_ = true;
        }
        const std::size_t before = chained_;
        while (chained_ < cuts_.size() && scanned_[chained_] != 0 && !stopped_) {
            const RangeScan& next = scans_[chained_];
            const PlannedRange planned = chain_.next(next, chained_ + 1 == cuts_.size());
            ranges_[chained_] = std::make_unique<Range>(planned, input_.name(), false, false);
            firstRow_[chained_] = rowsChained_;
            rowsChained_ += planned.rows;
            bytesChained_ += next.end - next.begin;
            ++chained_;
        }
        if (chained_ != before || stopped_) {
            turnTaken_.notify_all();
        }
    }

    // Gives range `i`'s rows their places, the block grown first if they go
    // past it. False when the read stopped meanwhile.
    bool placeRows(std::unique_lock<std::mutex>& lock, std::size_t i) {
        Range& range = *ranges_[i];
        const std::uint64_t need = firstRow_[i] + range.rows;
        turnTaken_.wait(lock, [&] { return !growing_ || stopped_; });
        if (stopped_) {
            return false;
        }
        if (block_ == nullptr || need > capacity_) {
            growing_ = true;
            turnTaken_.wait(lock, [&] { return inFlight_ == 0; });
            const std::uint64_t capacity = std::max(need, expectedRows());
            block_ = sink_.resizePlacedBlock(static_cast<std::size_t>(capacity));
            capacity_ = capacity;
            growing_ = false;
            turnTaken_.notify_all();
        }
        ++inFlight_;
        range.sink.placeInto(block_ + firstRow_[i] * width_, width_, widthLine_,
                             static_cast<std::size_t>(range.rows));
        return true;
    }

    // The rows the whole input is expected to hold, at the density of the
    // ranges counted so far, with a margin.
    std::uint64_t expectedRows() const {
        if (bytesChained_ == 0 || bytesChained_ >= bytesTotal_) {
            return rowsChained_ + extraRows();
        }
        const double perByte =
            static_cast<double>(rowsChained_) / static_cast<double>(bytesChained_);
        const double rest = static_cast<double>(bytesTotal_ - bytesChained_) * perByte;
        return rowsChained_ + static_cast<std::uint64_t>(rest * expectedRowsMargin) + extraRows();
    }

    // A few rows beyond the expected ones, but no more than a MiB of them: a
    // wide row would else reserve 64 times its size.
    std::uint64_t extraRows() const {
        const std::uint64_t rowBytes = std::max<std::uint64_t>(width_, 1) * sizeof(double);
        return std::clamp<std::uint64_t>(extraRoomBytes / rowBytes, 1, expectedRowsExtra);
    }

    // Parses one range into its places; true when it failed.
    bool parse(Range& range) {
        try {
            std::unique_ptr<ByteSource> source = input_.sourceAt(range.parse.startOffset);
            parseRecords(*source, dialect_, numbers_, range.parse, range.sink, input_.name(),
                         nullptr);
            return false;
        } catch (...) {
            range.sink.error = std::current_exception();
            range.sink.dropUnfinishedRow();
            return true;
        }
    }

    void finishParse(std::size_t i, bool failed) {
        --inFlight_;
        ++parsed_;
        if (failed && (firstFailed_ == none || i < firstFailed_)) {
            firstFailed_ = i;
        }
        turnTaken_.notify_all();
    }

    static constexpr double expectedRowsMargin = 1.1;
    static constexpr std::uint64_t expectedRowsExtra = 64;
    static constexpr std::uint64_t extraRoomBytes = std::uint64_t{1} << 20;

    RandomInput& input_;
    const Dialect& dialect_;
    const NumberContext& numbers_;
    RowSink& sink_;
    const std::vector<RangeScan> cuts_;  // the ranges, not scanned

    std::mutex mutex_;  // guards everything below
    std::condition_variable turnTaken_;
    std::vector<RangeScan> scans_;  // as published
    ScanChain chain_;
    std::vector<std::unique_ptr<Range>> ranges_;  // made as they are chained
    std::vector<std::uint64_t> firstRow_;
    std::vector<char> scanned_;
    std::size_t lookahead_ = 0;  // ranges scanned ahead of the next parse
    std::size_t scanNext_ = 0;   // the next range to scan
    std::size_t chained_ = 0;    // ranges counted, in file order
    std::size_t parseNext_ = 0;  // the next range to parse
    std::size_t parsed_ = 0;
    std::uint64_t rowsChained_ = 0;
    std::uint64_t bytesChained_ = 0;
    const std::size_t width_;
    const std::int64_t widthLine_;
    const std::uint64_t bytesTotal_;
    const std::int64_t firstLine_;
    std::int64_t failedLine_ = 0;
    double* block_ = nullptr;
    std::uint64_t capacity_ = 0;  // rows
    std::size_t inFlight_ = 0;    // parses writing to the block
    bool growing_ = false;
    bool stopped_ = false;
    bool readFailed_ = false;
    bool endedEarly_ = false;
    std::size_t firstFailed_ = none;
    std::exception_ptr failure_;
};

// The calling thread hands each range's results to the sink in file order;
// workers parse ranges at most a window ahead of it, so that memory stays a
// few ranges per thread whatever the input's size.
class ParallelParse {
public:
    ParallelParse(RandomInput& input, const Dialect& dialect, const NumberContext& numbers,
                  std::vector<std::unique_ptr<Range>>& ranges, StorePool& pool)
        : input_(input), dialect_(dialect), numbers_(numbers), ranges_(ranges), pool_(pool) {}

    ParseEnd run(unsigned threads, RowSink& sink, ProgressReporter& progress) {
        // Ranges whose rows go straight to their places, with no reports to
        // keep, hold next to nothing while they wait for their turn: then a
        // thread takes the next range whatever the ranges before it, rather
        // than wait for a slow one (on 15 busy cores, 10% to 30% off a read
        // into a matrix).
        const bool nothingKept =
            !ranges_.empty() && ranges_.front()->sink.hasPlaces() && !sink.wantsReports();
        const std::size_t window =
            nothingKept ? ranges_.size() : std::size_t{threads} + rangesWaiting;
        const bool finished = runInOrder(
            ranges_.size(), window, threads, [this](std::size_t index) { return work(index); },
            [&](std::size_t index) {
                Range& range = *ranges_[index];
                const bool goOn =
                    range.sink.parseAgain ? parseHere(range, sink) : deliver(range, sink);
                progress.update(range.parse.stopOffset, input_.size());
                release(index);
                return goOn;
            },
            true);
        return finished ? ParseEnd::Finished : ParseEnd::Stopped;
    }

private:
    // Parses one range on a worker, into its own sink.
    bool work(std::size_t index) {
        const RoundingToNearest rounding;  // each thread has its own mode
        Range& range = *ranges_[index];
        try {
            if (!range.sink.hasPlaces()) {
                range.sink.adopt(pool_.take(), static_cast<std::size_t>(range.rows));
            }
            std::unique_ptr<ByteSource> source = input_.sourceAt(range.parse.startOffset);
            parseRecords(*source, dialect_, numbers_, range.parse, range.sink, input_.name(),
                         nullptr);
        } catch (const TooManyReports&) {
            range.sink.clear();
            range.sink.parseAgain = true;
        } catch (...) {
            range.sink.error = std::current_exception();
            range.sink.dropUnfinishedRow();
        }
        return true;
    }

    void release(std::size_t index) {
        if (!ranges_[index]->sink.hasPlaces()) {
            pool_.give(ranges_[index]->sink.storage());
        }
        ranges_[index].reset();  // its rows have moved on
    }

    // Parses a range on the calling thread, its reports (and a callback's
    // rows) handed on at once. Returns false when the sink stopped the read.
    bool parseHere(Range& range, RowSink& sink) {
        range.sink.forwardTo(sink);
        std::unique_ptr<ByteSource> source = input_.sourceAt(range.parse.startOffset);
        // Stopped also means that the range's end was reached.
        parseRecords(*source, dialect_, numbers_, range.parse, range.sink, input_.name(), nullptr);
        if (range.sink.stoppedBySink()) {
            return false;
        }
        range.sink.checkRowsAgainstTheScan();
        return true;
    }

    RandomInput& input_;
    const Dialect& dialect_;
    const NumberContext& numbers_;
    std::vector<std::unique_ptr<Range>>& ranges_;
    StorePool& pool_;
};

// The length of the ranges. A table holds every row anyway: large ranges, a
// few per thread, shorter towards the end so that the threads finish about
// together. Rows that wait for a callback are what a stream keeps: small
// ranges.
RangeLengths lengthsFor(const RowSink& sink, std::uint64_t length, unsigned threads) {
    RangeLengths lengths;
    if (!sink.keepsTable()) {
        lengths.chunk = chunkBytesForTesting != 0 ? chunkBytesForTesting : streamChunk;
        return lengths;
    }
    lengths.tailThreads = threads;
    if (chunkBytesForTesting != 0) {
        // The tests' tiny ranges, the last of them shrinking to single bytes.
        lengths.chunk = chunkBytesForTesting;
        lengths.smallest = 1;
        return lengths;
    }
    lengths.chunk = std::clamp<std::uint64_t>(
        length / (tableRangesPerThread * std::uint64_t{threads}), smallestChunk, largestChunk);
    lengths.smallest = smallestTailChunk;
    return lengths;
}

// Whether a read into `sink` scans the ranges beside their parse
// (BlockPipeline): rows of one width into one block, with nothing that must
// go out while the read goes on (reports, progress).
bool scansBesideTheParse(const RowSink& sink, const ReadContext& context) {
    const bool wantsProgress = context.onProgress != nullptr && *context.onProgress;
    return sink.keepsBlock() && sink.keepsTable() && sink.rowWidth() != 0 && !sink.wantsReports() &&
           !wantsProgress;
}

// The ranges of a plan, ready to be parsed into `sink`.
std::vector<std::unique_ptr<Range>> rangesOf(const RangePlan& plan, const std::string& inputName,
                                             const RowSink& sink) {
    std::vector<std::unique_ptr<Range>> ranges;
    ranges.reserve(plan.ranges.size());
    for (const PlannedRange& planned : plan.ranges) {
        ranges.push_back(
            std::make_unique<Range>(planned, inputName, sink.wantsLines(), sink.wantsReports()));
    }
    return ranges;
}

// Gives every range the places of its rows in the sink's table, when the
// sink keeps a table.
void assignRowPlaces(std::vector<std::unique_ptr<Range>>& ranges, RowSink& sink) {
    std::uint64_t total = 0;
    for (const auto& range : ranges) {
        total += range->rows;
    }
    if (sink.keepsBlock() && sink.rowWidth() != 0) {
        double* block = sink.placeBlock(static_cast<std::size_t>(total));
        const std::size_t width = sink.rowWidth();
        for (const auto& range : ranges) {
            range->sink.placeInto(block, width, sink.widthLine(),
                                  static_cast<std::size_t>(range->rows));
            block += range->rows * width;
        }
        return;
    }
    std::vector<double>* slots = sink.placeRows(static_cast<std::size_t>(total));
    if (slots == nullptr) {
        return;
    }
    for (const auto& range : ranges) {
        range->sink.placeInto(slots, static_cast<std::size_t>(range->rows));
        slots += range->rows;
    }
}

// A parallel read whose reads failed at `failedLine`, read again on the
// calling thread from `from`: the failure is met where it lies (the same as
// on one thread), and where the reads fail before `failedLine` now (a device
// that went away fails every read), it is reported where the first pass met
// it, not at the line the read starts again from.
ParseEnd readAgainOnCallingThread(RandomInput& input, const ReadContext& context,
                                  const ParseRange& from, RowSink& sink, std::int64_t failedLine) {
    try {
        return readOnCallingThread(*input.sourceAt(from.startOffset), input.name(), context, from,
                                   sink);
    } catch (const ReadError& error) {
        throw readFailureFrom(error, failedLine);
    }
}

// Where the batch that starts at `from` ends: a line start about `batch`
// bytes on, or `stop`.
std::uint64_t batchStop(RandomInput& input, std::uint64_t from, std::uint64_t batch,
                        std::uint64_t stop) {
    if (stop - from <= batch) {
        return stop;
    }
    const std::int64_t cut = lineStartFrom(input, from + batch, stop);
    return cut < 0 ? stop : static_cast<std::uint64_t>(cut);
}

}  // namespace

bool worthThreads(std::uint64_t length) {
    return chunkBytesForTesting != 0 || length >= parallelFrom;
}

ParseEnd readInParallel(RandomInput& input, const ReadContext& context, const ParseRange& whole,
                        RowSink& sink) {
    const RoundingToNearest rounding;
    const NumberContext numbers = NumberContext::ofGlobalLocale();
    const unsigned threads = context.threads;
    const std::uint64_t stop = whole.stopOffset;
    const std::uint64_t length = stop - whole.startOffset;
    const RangeLengths lengths = lengthsFor(sink, length, threads);
    // A table plans all its ranges at once. A stream plans them a batch at a
    // time: what it keeps stays a few ranges per thread, and each batch is
    // still in the page cache when its second pass reads it.
    const std::uint64_t batch =
        sink.keepsTable() ? length : streamBatchRanges * threads * lengths.chunk;
    ProgressReporter progress(context.onProgress);
    if (scansBesideTheParse(sink, context)) {
        std::vector<RangeScan> scans = cutRanges(input, context.dialect, whole, stop, lengths);
        std::int64_t failedLine = whole.firstLine;
        if (!scans.empty()) {
            BlockPipeline pipeline(input, context.dialect, numbers, sink, whole, std::move(scans));
            if (pipeline.run(threads)) {
                progress.finish();
                return ParseEnd::Finished;
            }
            failedLine = pipeline.failedLine();
        }
        // A read failed: one thread meets it where it lies.
        ParseRange from = whole;
        from.sizeHint = length;
        return readAgainOnCallingThread(input, context, from, sink, failedLine);
    }
    StorePool pool;
    ParseRange at = whole;
    while (at.startOffset < stop) {
        std::int64_t failedLine = at.firstLine;
        const std::optional<RangePlan> plan =
            planRanges(input, context.dialect, at, batchStop(input, at.startOffset, batch, stop),
                       lengths, threads, failedLine);
        if (!plan) {
            // A read failed while planning: one thread meets it where it lies.
            at.sizeHint = stop - at.startOffset;
            return readAgainOnCallingThread(input, context, at, sink, failedLine);
        }
        std::vector<std::unique_ptr<Range>> ranges = rangesOf(*plan, input.name(), sink);
        assignRowPlaces(ranges, sink);
        if (ParallelParse(input, context.dialect, numbers, ranges, pool)
                .run(threads, sink, progress) == ParseEnd::Stopped) {
            progress.finish();
            return ParseEnd::Stopped;
        }
        at = plan->after;
        at.stopOffset = stop;
        at.bytesTotal = whole.bytesTotal;
    }
    progress.finish();
    return ParseEnd::Finished;
}

void setChunkBytesForTesting(std::size_t bytes) { chunkBytesForTesting = bytes; }

void setReportBytesForTesting(std::size_t bytes) {
    reportBytesPerRange = bytes == 0 ? defaultReportBytes : bytes;
}

}  // namespace csvio::detail
