#include "parallel/ParallelReader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "TestingKnobs.h"
#include "read/ReadErrors.h"

namespace csvio::detail {

namespace {

std::size_t chunkBytesForTesting = 0;

// Below this size a file is read on the calling thread: threads would cost
// more than they save.
constexpr std::uint64_t parallelFrom = std::uint64_t{4} << 20;
constexpr std::uint64_t smallestChunk = std::uint64_t{1} << 20;
// A stream's ranges, and how many of them per thread are planned at a time.
constexpr std::uint64_t streamChunk = std::uint64_t{1} << 19;
constexpr std::uint64_t streamBatchRanges = 32;
constexpr std::uint64_t largestChunk = std::uint64_t{8} << 20;
constexpr std::size_t scanBlock = std::size_t{1} << 18;

const char* const byteOrderMark = "\xEF\xBB\xBF";

unsigned threadsFor(unsigned asked) {
    if (asked != 0) {
        return asked;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores != 0 ? cores : 1;
}

// An input that several threads can read at any offset: a regular file or a
// text in memory.
class RandomInput {
public:
    virtual ~RandomInput() = default;
    virtual std::uint64_t size() const = 0;
    virtual const std::string& name() const = 0;
    /// Reads up to `size` bytes at `offset`, as ByteSource::read.
    virtual std::ptrdiff_t readAt(std::uint64_t offset, char* into, std::size_t size,
                                  int& error) = 0;
    virtual std::unique_ptr<ByteSource> sourceAt(std::uint64_t offset) = 0;

    /// Reads exactly `size` bytes at `offset`, short only at the end.
    std::ptrdiff_t readFully(std::uint64_t offset, char* into, std::size_t size, int& error) {
        std::size_t got = 0;
        while (got < size) {
            const std::ptrdiff_t now = readAt(offset + got, into + got, size - got, error);
            if (now < 0) {
                return -1;
            }
            if (now == 0) {
                break;
            }
            got += static_cast<std::size_t>(now);
        }
        return static_cast<std::ptrdiff_t>(got);
    }
};

class FileInput final : public RandomInput {
public:
    FileInput(InputFile& file, const std::string& path) : file_(file), path_(path) {}
    std::uint64_t size() const override { return file_.regularFileSize(); }
    const std::string& name() const override { return path_; }
    std::ptrdiff_t readAt(std::uint64_t offset, char* into, std::size_t size, int& error) override {
        return file_.readAt(offset, into, size, error);
    }
    std::unique_ptr<ByteSource> sourceAt(std::uint64_t offset) override {
        return std::make_unique<FileRangeSource>(file_, offset);
    }

private:
    InputFile& file_;
    const std::string& path_;
};

class TextInput final : public RandomInput {
public:
    explicit TextInput(std::string_view text) : text_(text) {}
    std::uint64_t size() const override { return text_.size(); }
    const std::string& name() const override {
        static const std::string textName = "<text>";
        return textName;
    }
    std::ptrdiff_t readAt(std::uint64_t offset, char* into, std::size_t size, int&) override {
        const std::size_t from =
            static_cast<std::size_t>(std::min<std::uint64_t>(offset, text_.size()));
        const std::size_t got = std::min(size, text_.size() - from);
        if (got != 0) {  // an empty view may have no storage at all
            std::memcpy(into, text_.data() + from, got);
        }
        return static_cast<std::ptrdiff_t>(got);
    }
    std::unique_ptr<ByteSource> sourceAt(std::uint64_t offset) override {
        return std::make_unique<TextSource>(text_, static_cast<std::size_t>(offset));
    }

private:
    std::string_view text_;
};

bool startsWithByteOrderMark(RandomInput& input) {
    char first[3] = {};
    int error = 0;
    return input.readFully(0, first, 3, error) == 3 && std::memcmp(first, byteOrderMark, 3) == 0;
}

// The first line start at or after `offset`: 0, or right after a LF.
// Returns `limit` when none comes before it; -1 when a read fails.
std::int64_t lineStartFrom(RandomInput& input, std::uint64_t offset, std::uint64_t limit) {
    if (offset == 0) {
        return 0;
    }
    char block[4096];
    for (std::uint64_t at = offset - 1; at < limit;) {
        int error = 0;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, limit - at));
        const std::ptrdiff_t got = input.readFully(at, block, want, error);
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        if (const void* lineFeed = std::memchr(block, '\n', static_cast<std::size_t>(got))) {
            const auto found =
                static_cast<std::uint64_t>(static_cast<const char*>(lineFeed) - block);
            return static_cast<std::int64_t>(std::min(limit, at + found + 1));
        }
        at += static_cast<std::uint64_t>(got);
    }
    return static_cast<std::int64_t>(limit);
}

// What the quote scan of one byte range found, for both states the range can
// start in: outside quotes at a line start, or inside a quoted cell.
struct RangeScan {
    std::uint64_t begin = 0;
    std::uint64_t scanFrom = 0;  // past a byte-order mark that the parse skips
    std::uint64_t end = 0;
    std::uint64_t lineFeeds = 0;
    ScanState endState[2] = {ScanState::LineStart, ScanState::InQuotes};
    std::uint64_t records[2] = {0, 0};
    bool readFailed = false;
};

constexpr int outsideQuotes = 0;
constexpr int insideQuotes = 1;

int hypothesisOf(ScanState state) {
    return state == ScanState::InQuotes ? insideQuotes : outsideQuotes;
}

void scanRange(RandomInput& input, const Dialect& dialect, std::uint64_t inputEnd,
               RangeScan& range) {
    std::unique_ptr<char[]> block(new char[scanBlock]);
    ScanState state[2] = {ScanState::LineStart, ScanState::InQuotes};
    // With quoting off a line start is never inside quotes; once both
    // hypotheses reach the same state at the same byte they stay together.
    bool merged = dialect.quote == '\0';
    for (std::uint64_t at = range.scanFrom; at < range.end;) {
        int error = 0;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(scanBlock, range.end - at));
        const std::ptrdiff_t got = input.readFully(at, block.get(), want, error);
        if (got <= 0) {
            range.readFailed = true;  // an input shorter than its size fails too
            return;
        }
        at += static_cast<std::uint64_t>(got);
        const bool endsInput = at == inputEnd;
        const char* const bytes = block.get();
        for (int h = 0; h < (merged ? 1 : 2); ++h) {
            // The line feeds are the same whatever the state: one count is enough.
            const ScanResult result =
                scanRecords(dialect, state[h], bytes, bytes + got, false, endsInput, h == 0);
            state[h] = result.state;
            range.records[h] += result.records;
            if (merged) {
                range.records[1] += result.records;
            }
            if (h == 0) {
                range.lineFeeds += result.lineFeeds;
            }
        }
        merged = merged || state[0] == state[1];
        state[1] = merged ? state[0] : state[1];
    }
    range.endState[0] = state[0];
    range.endState[1] = state[1];
}

// A read that stops inside the input on a CR that starts a line: the record
// (or, where empty lines are rows, the empty line) that the CR starts begins
// before the stop, so it is this range's; the byte after the stop says which.
// Returns false when that byte cannot be read.
bool countRecordAtTheStop(RandomInput& input, const Dialect& dialect, std::uint64_t inputEnd,
                          RangeScan& range) {
    if (range.end >= inputEnd) {
        return true;
    }
    char next = 0;
    bool known = false;
    for (int h = 0; h < 2; ++h) {
        if (range.endState[h] != ScanState::CarriageReturnAtLineStart) {
            continue;
        }
        if (!known) {
            int error = 0;
            if (input.readFully(range.end, &next, 1, error) != 1) {
                return false;
            }
            known = true;
        }
        range.records[h] += next != '\n' || dialect.emptyLineIsRow ? 1 : 0;
    }
    return true;
}

// Thrown by a range that holds more reports than its budget: the range is
// parsed again on the calling thread, its reports going out at once.
struct TooManyReports {};

// Room for the reports a range may hold while it waits for its turn.
constexpr std::size_t defaultReportBytes = std::size_t{4} << 20;
std::size_t reportBytesPerRange = defaultReportBytes;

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
    RangeSink(bool keepLines, bool keepReports)
        : keepLines_(keepLines), keepReports_(keepReports) {}

    /// The rows go to slots[0, count) instead of `values`.
    void placeInto(std::vector<double>* slots, std::size_t count) {
        slots_ = slots;
        slotCount_ = count;
    }
    /// From now on reports go to `sink` as they come, and so do rows that
    /// have no place in a table.
    void forwardTo(RowSink& sink) { forward_ = &sink; }

    std::vector<double>& startRow(std::size_t expectedSize) override {
        if (slots_ == nullptr && forward_ != nullptr) {
            return forward_->startRow(expectedSize);
        }
        std::vector<double>* row = &current_;
        if (slots_ != nullptr) {
            if (used_ == slotCount_) {
                throw std::logic_error("csvio: a range gave more rows than its scan counted");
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
        if (slots_ == nullptr && forward_ != nullptr) {
            stoppedBySink_ = !forward_->finishRow(line);
            return !stoppedBySink_;
        }
        inRow_ = false;
        if (slots_ != nullptr) {
            std::vector<double>& row = slots_[used_ - 1];
            if (row.capacity() > 2 * row.size() + 16) {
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
        if (slots_ != nullptr) {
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
        for (std::size_t i = 0; i < used_; ++i) {
            slots_[i] = std::vector<double>();
        }
        used_ = 0;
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
        reportBytes_ += sizeof(reports.front()) + report.text.size();
        if (reportBytes_ > reportBytesPerRange) {
            throw TooManyReports{};
        }
        reports.emplace_back(rowsFinished(), report);
    }
    bool wantsReports() const override { return keepReports_; }

    std::size_t rowsFinished() const {
        return slots_ != nullptr ? used_ - (inRow_ ? 1 : 0) : rowEnds.size();
    }
    /// Whether the sink a row was forwarded to stopped the read.
    bool stoppedBySink() const { return stoppedBySink_; }
    /// Whether the rows go to places in a table.
    bool hasPlaces() const { return slots_ != nullptr; }
    /// Whether every slot was filled.
    bool filledItsPlaces() const { return slots_ == nullptr || used_ == slotCount_; }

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
    std::vector<std::pair<std::size_t, CellReport>> reports;  // rows finished before each
    std::vector<std::string> headerNames;
    bool hasHeader = false;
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

    bool keepLines_;
    bool keepReports_;
    bool inRow_ = false;
    std::vector<double>* slots_ = nullptr;
    std::size_t slotCount_ = 0;
    std::size_t used_ = 0;
    std::vector<double> current_;  // a callback's row being parsed
    std::size_t reportBytes_ = 0;
    RowSink* forward_ = nullptr;
    bool stoppedBySink_ = false;
};

struct Range {
    ParseRange parse;
    std::uint64_t rows = 0;  // as the scan counted them
    RangeSink sink;
    bool done = false;
    Range(bool keepLines, bool keepReports) : sink(keepLines, keepReports) {}
};

// The calling thread hands each range's results to the sink in file order;
// workers parse ranges at most `window` ahead of it, so that memory stays a
// few ranges per thread whatever the input's size.
class ParallelParse {
public:
    ParallelParse(RandomInput& input, const Dialect& dialect, const NumberContext& numbers,
                  std::vector<std::unique_ptr<Range>>& ranges, unsigned threads, StorePool& pool)
        : input_(input),
          dialect_(dialect),
          numbers_(numbers),
          ranges_(ranges),
          pool_(pool),
          threads_(threads),
          window_(static_cast<std::size_t>(threads) + 2) {}

    ParseEnd run(RowSink& sink, ProgressReporter* progress) {
        std::vector<std::thread> workers;
        struct Joiner {
            ParallelParse& parse;
            std::vector<std::thread>& workers;
            ~Joiner() {
                parse.cancel();
                for (std::thread& worker : workers) {
                    worker.join();
                }
            }
        } joiner{*this, workers};
        for (unsigned i = 0; i < threads_; ++i) {
            workers.emplace_back([this] { work(); });
        }
        for (std::size_t i = 0; i < ranges_.size(); ++i) {
            Range& range = waitFor(i);
            const bool goOn = range.sink.parseAgain ? parseHere(range, sink) : deliver(range, sink);
            if (progress != nullptr) {
                progress->update(range.parse.stopOffset, input_.size());
            }
            release(i);
            if (!goOn) {
                return ParseEnd::Stopped;
            }
        }
        return ParseEnd::Finished;
    }

private:
    void work() {
        const RoundingToNearest rounding;  // each thread has its own mode
        for (;;) {
            std::size_t index = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                workerWake_.wait(lock, [this] {
                    return cancelled_ || next_ >= ranges_.size() || next_ < delivered_ + window_;
                });
                if (cancelled_ || next_ >= ranges_.size()) {
                    return;
                }
                index = next_++;
            }
            Range& range = *ranges_[index];
            if (!range.sink.hasPlaces()) {
                range.sink.adopt(pool_.take(), static_cast<std::size_t>(range.rows));
            }
            try {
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
            {
                std::lock_guard<std::mutex> lock(mutex_);
                range.done = true;
            }
            consumerWake_.notify_one();
        }
    }

    Range& waitFor(std::size_t index) {
        std::unique_lock<std::mutex> lock(mutex_);
        consumerWake_.wait(lock, [&] { return ranges_[index]->done; });
        return *ranges_[index];
    }

    void release(std::size_t index) {
        if (!ranges_[index]->sink.hasPlaces()) {
            pool_.give(ranges_[index]->sink.storage());
        }
        ranges_[index].reset();  // its rows have moved on
        {
            std::lock_guard<std::mutex> lock(mutex_);
            delivered_ = index + 1;
        }
        workerWake_.notify_one();  // one more range may start: one worker is enough
    }

    void cancel() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancelled_ = true;
        }
        workerWake_.notify_all();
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
        if (!range.sink.filledItsPlaces()) {
            throw std::logic_error("csvio: a range gave fewer rows than its scan counted");
        }
        return true;
    }

    // Reports, rows and the error of one range, in the order one thread
    // would have produced them.
    static bool deliver(Range& range, RowSink& sink) {
        RangeSink& from = range.sink;
        if (from.hasHeader) {
            sink.header(std::move(from.headerNames));
        }
        std::size_t report = 0;
        std::size_t begin = 0;
        for (std::size_t row = 0; row < from.rowEnds.size(); ++row) {
            for (; report < from.reports.size() && from.reports[report].first == row; ++report) {
                sink.report(from.reports[report].second);
            }
            const std::int64_t line = row < from.lines.size() ? from.lines[row] : 0;
            const std::size_t end = from.rowEnds[row];
            if (!sink.acceptRow(from.values.data() + begin, end - begin, line)) {
                return false;
            }
            begin = end;
        }
        for (; report < from.reports.size(); ++report) {
            sink.report(from.reports[report].second);
        }
        if (from.error) {
            std::rethrow_exception(from.error);
        }
        if (!from.filledItsPlaces()) {
            throw std::logic_error("csvio: a range gave fewer rows than its scan counted");
        }
        return true;
    }

    RandomInput& input_;
    const Dialect& dialect_;
    const NumberContext& numbers_;
    std::vector<std::unique_ptr<Range>>& ranges_;
    StorePool& pool_;
    unsigned threads_;
    std::size_t window_;
    std::mutex mutex_;
    std::condition_variable workerWake_;
    std::condition_variable consumerWake_;
    std::size_t next_ = 0;
    std::size_t delivered_ = 0;
    bool cancelled_ = false;
};

// Where a read of [begin, stop) starts: its first byte, the record layer's
// state there, its line and whether its first record is the header.
struct Start {
    std::uint64_t offset = 0;
    ScanState state = ScanState::LineStart;
    std::int64_t line = 1;
    bool headerFirst = false;
};

// The length of the ranges. A table holds every row anyway: large ranges, a
// few per thread. Rows that wait for a callback are what a stream keeps:
// small ranges.
std::uint64_t chunkFor(const RowSink& sink, std::uint64_t length, unsigned threads) {
    if (chunkBytesForTesting != 0) {
        return chunkBytesForTesting;
    }
    if (!sink.keepsTable()) {
        return streamChunk;
    }
    return std::clamp<std::uint64_t>(length / (4 * std::uint64_t{threads}), smallestChunk,
                                     largestChunk);
}

// Cuts [start.offset, stop) into ranges at line starts, runs the quote scan
// over them on `threads` threads and chains the results into each range's
// ParseRange; `after` is where a read of what follows `stop` starts. Returns
// false when a read failed during the scan.
bool planRanges(RandomInput& input, const Dialect& dialect, const Start& start, std::uint64_t stop,
                unsigned threads, std::vector<std::unique_ptr<Range>>& ranges, const RowSink& sink,
                Start& after) {
    const std::uint64_t chunk = chunkFor(sink, stop - start.offset, threads);
    std::vector<std::uint64_t> cuts{start.offset};
    for (std::uint64_t nominal = start.offset + chunk; nominal < stop; nominal += chunk) {
        const std::int64_t cut = lineStartFrom(input, nominal, stop);
        if (cut < 0) {
            return false;
        }
        if (static_cast<std::uint64_t>(cut) > cuts.back() &&
            static_cast<std::uint64_t>(cut) < stop) {
            cuts.push_back(static_cast<std::uint64_t>(cut));
        }
    }
    cuts.push_back(stop);

    std::vector<RangeScan> scans(cuts.size() - 1);
    for (std::size_t i = 0; i < scans.size(); ++i) {
        scans[i].begin = scans[i].scanFrom = cuts[i];
        scans[i].end = cuts[i + 1];
    }
    if (start.offset == 0 && dialect.skipByteOrderMark && startsWithByteOrderMark(input)) {
        scans[0].scanFrom = std::min<std::uint64_t>(3, scans[0].end);
    }
    std::atomic<std::size_t> next{0};
    const std::uint64_t inputEnd = input.size();
    auto scanAll = [&] {
        for (std::size_t i = next++; i < scans.size(); i = next++) {
            scanRange(input, dialect, inputEnd, scans[i]);
        }
    };
    {
        std::vector<std::thread> scanners;
        const unsigned helpers =
            static_cast<unsigned>(std::min<std::size_t>(threads, scans.size())) - 1;
        for (unsigned i = 0; i < helpers; ++i) {
            scanners.emplace_back(scanAll);
        }
        scanAll();
        for (std::thread& scanner : scanners) {
            scanner.join();
        }
    }

    // Cuts fall after line feeds: only the last range can end on a CR that
    // starts a line.
    if (!scans.back().readFailed && !countRecordAtTheStop(input, dialect, inputEnd, scans.back())) {
        return false;
    }
    ScanState state = start.state;
    std::int64_t line = start.line;
    bool headerPending = start.headerFirst;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        const RangeScan& scan = scans[i];
        if (scan.readFailed) {
            return false;
        }
        const int h = hypothesisOf(state);
        auto range = std::make_unique<Range>(sink.wantsLines(), sink.wantsReports());
        range->parse.startOffset = scan.begin;
        range->parse.stopOffset = i + 1 < scans.size() ? scan.end : stop;
        range->parse.start = state;
        range->parse.firstLine = line;
        range->parse.headerFirst = headerPending && scan.records[h] != 0;
        range->parse.sizeHint = scan.end - scan.begin;
        range->rows = scan.records[h] - (range->parse.headerFirst ? 1 : 0);
        if (range->parse.headerFirst) {
            headerPending = false;
        }
        ranges.push_back(std::move(range));
        state = scan.endState[h];
        line += static_cast<std::int64_t>(scan.lineFeeds);
    }
    after.offset = stop;
    after.state = state;
    after.line = line;
    after.headerFirst = headerPending;
    return true;
}

// The record layer's state at `at`, from a scan of [from, at); whether no
// record starts before it. With quoting off, the byte before `at` is enough
// for the state, and the scan stops at the first record.
ScanState stateAt(RandomInput& input, const Dialect& dialect, std::uint64_t from, std::uint64_t at,
                  bool& noRecordBefore) {
    noRecordBefore = true;
    ScanState state = ScanState::LineStart;
    const bool quoting = dialect.quote != '\0';
    std::unique_ptr<char[]> block(new char[scanBlock]);
    for (std::uint64_t p = from; p < at && (quoting || (dialect.header && noRecordBefore));) {
        int error = 0;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(scanBlock, at - p));
        const std::ptrdiff_t got = input.readFully(p, block.get(), want, error);
        if (got <= 0) {
            throw readFailure(input.name(), 0, got < 0 ? error : EIO);
        }
        p += static_cast<std::uint64_t>(got);
        const ScanResult result =
            scanRecords(dialect, state, block.get(), block.get() + got, false, false);
        state = result.state;
        noRecordBefore = noRecordBefore && result.records == 0;
    }
    if (state == ScanState::CarriageReturnAtLineStart && noRecordBefore) {
        // A line that starts with a CR right before `at`: a record unless a
        // line feed follows.
        char next = 0;
        int error = 0;
        noRecordBefore = input.readFully(at, &next, 1, error) == 1 && next == '\n';
    }
    if (!quoting && at > from) {
        char before = 0;
        int error = 0;
        if (input.readFully(at - 1, &before, 1, error) != 1) {
            throw readFailure(input.name(), 0, error != 0 ? error : EIO);
        }
        // Mid-line, the rest of the line belongs to the range before.
        state = before == '\n' ? ScanState::LineStart : ScanState::InComment;
    }
    return state;
}

// Gives every range the places of its rows in the sink's table, when the
// sink keeps a table.
void placeRows(std::vector<std::unique_ptr<Range>>& ranges, RowSink& sink) {
    std::uint64_t total = 0;
    for (const auto& range : ranges) {
        total += range->rows;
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

// Reads [start.offset, stop) of `input` on one thread.
void parseOnOneThread(RandomInput& input, const Dialect& dialect, const NumberContext& numbers,
                      const Start& start, std::uint64_t stop, const ReadOptions* options,
                      RowSink& sink) {
    std::unique_ptr<ByteSource> source = input.sourceAt(start.offset);
    ParseRange range;
    range.startOffset = start.offset;
    range.stopOffset = stop;
    range.start = start.state;
    range.firstLine = start.line;
    range.headerFirst = start.headerFirst;
    range.sizeHint = stop > start.offset ? stop - start.offset : 0;
    range.bytesTotal = input.size();
    ProgressReporter progress(options);
    parseRecords(*source, dialect, numbers, range, sink, input.name(), &progress);
    progress.finish();
}

// Reads [start.offset, stop) of `input`, on several threads when it is large
// enough (or the test knob asks for it), else on the calling thread.
void parseInput(RandomInput& input, const Dialect& dialect, const Start& start, std::uint64_t stop,
                unsigned askedThreads, const ReadOptions* options, RowSink& sink) {
    const RoundingToNearest rounding;
    const NumberContext numbers = NumberContext::ofGlobalLocale();
    const unsigned threads = threadsFor(askedThreads);
    const std::uint64_t length = stop > start.offset ? stop - start.offset : 0;
    const bool large = chunkBytesForTesting != 0 || length >= parallelFrom;
    if (threads <= 1 || !large || start.state != ScanState::LineStart) {
        parseOnOneThread(input, dialect, numbers, start, stop, options, sink);
        return;
    }
    // A table plans all its ranges at once. A stream plans them a batch at a
    // time: what it keeps stays a few ranges per thread, and each batch is
    // still in the page cache when its second pass reads it.
    const std::uint64_t batch =
        sink.keepsTable() ? length : streamBatchRanges * threads * chunkFor(sink, length, threads);
    ProgressReporter progress(options);
    StorePool pool;
    Start at = start;
    while (at.offset < stop) {
        std::uint64_t batchStop = stop;
        if (stop - at.offset > batch) {
            const std::int64_t cut = lineStartFrom(input, at.offset + batch, stop);
            batchStop = cut < 0 ? stop : static_cast<std::uint64_t>(cut);
        }
        std::vector<std::unique_ptr<Range>> ranges;
        Start next;
        if (!planRanges(input, dialect, at, batchStop, threads, ranges, sink, next)) {
            // A read failed while planning: one thread meets it where it lies.
            parseOnOneThread(input, dialect, numbers, at, stop, options, sink);
            return;
        }
        placeRows(ranges, sink);
        if (ParallelParse(input, dialect, numbers, ranges, threads, pool).run(sink, &progress) ==
            ParseEnd::Stopped) {
            break;
        }
        at = next;
    }
    progress.finish();
}

}  // namespace

ParseRange wholeInput(const Dialect& dialect, std::uint64_t size) {
    ParseRange range;
    range.headerFirst = dialect.header;
    range.sizeHint = size;
    range.bytesTotal = size;
    return range;
}

void setChunkBytesForTesting(std::size_t bytes) { chunkBytesForTesting = bytes; }

void setReportBytesForTesting(std::size_t bytes) {
    reportBytesPerRange = bytes == 0 ? defaultReportBytes : bytes;
}

void readFile(const std::string& path, const Dialect& dialect, unsigned threads,
              const ReadOptions* options, RowSink& sink) {
    InputFile file(path);
    if (!file.isOpen()) {
        throw openFailure(path, file.openError());
    }
    if (!file.isRegularFile() || threadsFor(threads) == 1) {
        // Pipes and devices are read as they come, from the start.
        const RoundingToNearest rounding;
        const NumberContext numbers = NumberContext::ofGlobalLocale();
        FileSource source(file);
        ProgressReporter progress(options);
        parseRecords(source, dialect, numbers, wholeInput(dialect, file.regularFileSize()), sink,
                     path, &progress);
        progress.finish();
        return;
    }
    FileInput input(file, path);
    Start start;
    start.headerFirst = dialect.header;
    parseInput(input, dialect, start, input.size(), threads, options, sink);
}

void readText(std::string_view text, const Dialect& dialect, unsigned threads,
              const ReadOptions* options, RowSink& sink) {
    TextInput input(text);
    Start start;
    start.headerFirst = dialect.header;
    parseInput(input, dialect, start, input.size(), threads, options, sink);
}

void readFileRange(const std::string& path, std::uint64_t begin, std::uint64_t end,
                   const Dialect& dialect, unsigned threads, const ReadOptions* options,
                   RowSink& sink) {
    InputFile file(path);
    if (!file.isOpen()) {
        throw openFailure(path, file.openError());
    }
    if (!file.isRegularFile()) {
        throw readFailure(path, 0, ESPIPE);  // a range needs a file it can seek in
    }
    FileInput input(file, path);
    const std::uint64_t size = input.size();
    end = std::min(end, size);
    if (begin >= end) {
        return;
    }
    Start start;
    if (begin == 0) {
        start.headerFirst = dialect.header;
        parseInput(input, dialect, start, end, threads, options, sink);
        return;
    }
    // A record can only start after a byte-order mark that is skipped.
    const std::uint64_t firstByte =
        dialect.skipByteOrderMark && startsWithByteOrderMark(input) ? 3 : 0;
    start.offset = std::max(begin, firstByte);
    bool noRecordBefore = true;
    start.state = stateAt(input, dialect, firstByte, start.offset, noRecordBefore);
    start.headerFirst = noRecordBefore && dialect.header;
    start.line = 1;
    if (start.offset >= end) {
        return;
    }
    parseInput(input, dialect, start, end, threads, options, sink);
}

}  // namespace csvio::detail
