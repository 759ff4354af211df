// The frame reader. The input is cut into ranges at line starts (the record
// layer's quote scan tells each range whether it starts inside a quoted
// cell), and each pass reads every range anew where it lies: a regular file
// is never held whole, only a stream, a file of unknown size, or a text. A
// first pass runs the record layer over every range and keeps, per column,
// the set of types that every cell so far fits; the join intersects the
// ranges' sets, which gives the types of the whole file whatever the cut. A
// second pass converts every cell straight into its column's storage,
// allocated once at its final size. Reports and errors are kept per range
// and handed on in file order by the calling thread.
#include "frame/FrameReader.h"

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

#include "compress/CompressedRead.h"
#include "compress/WholeGzip.h"
#include "csvio/Frame.h"
#include "frame/CellRules.h"
#include "frame/ColumnBuilder.h"
#include "parallel/Threads.h"
#include "platform/Platform.h"
#include "read/ReadContext.h"
#include "read/ReadEngine.h"
#include "read/ReadErrors.h"

namespace csvio {

namespace detail {

namespace {

std::size_t rangeBytesForTesting = 0;

// Below this size an input is read on the calling thread.
constexpr std::uint64_t parallelFrom = std::uint64_t{4} << 20;
constexpr std::uint64_t smallestRange = std::uint64_t{1} << 20;
// More ranges than threads, so that a slow range does not hold the others up.
constexpr std::uint64_t rangesPerThread = 4;
constexpr std::size_t scanBlock = std::size_t{1} << 18;
constexpr auto progressInterval = std::chrono::milliseconds(250);

constexpr ColumnType inferenceOrder[] = {ColumnType::Bool,      ColumnType::Int64,
                                         ColumnType::Double,    ColumnType::Date,
                                         ColumnType::Timestamp, ColumnType::Text};

const std::vector<std::string>& defaultMissing() {
    static const std::vector<std::string> markers = {"",     "NA",   "N/A",  "n/a",
                                                     "#N/A", "NULL", "null", "None"};
    return markers;
}

// The options as every range reads them.
struct FrameRules {
    Dialect dialect;
    std::vector<std::string> missing;
    std::size_t longestMarker = 0;
    bool emptyIsMissing = false;
    bool markerStart[256] = {};  // the first bytes of the markers
    bool header = false;
    BadCell badCell = BadCell::NaN;
    OutOfRange outOfRange = OutOfRange::Fail;
    const std::function<void(const CellReport&)>* onBadCell = nullptr;
    NumberContext numbers;
    std::string inputName;
    std::vector<std::optional<ColumnType>> fixed;  // by position, from columnTypes

    bool isMissing(std::string_view text, const TextCellPlace& place) const {
        if (place.quoted) {
            return false;
        }
        if (text.empty()) {
            return emptyIsMissing;
        }
        // Most cells start with a byte that no marker starts with.
        if (!markerStart[static_cast<unsigned char>(text[0])] || text.size() > longestMarker) {
            return false;
        }
        return std::find(missing.begin(), missing.end(), text) != missing.end();
    }
    std::optional<ColumnType> fixedType(std::size_t column) const {
        return column < fixed.size() ? fixed[column] : std::nullopt;
    }
};

FrameRules rulesOf(const ReadOptions& options, const std::string& inputName) {
    FrameRules rules;
    rules.dialect = dialectOf(options);
    rules.dialect.header = false;  // the engine's header is asked for per range
    rules.dialect.rule = CellRule::Text;
    rules.missing = options.missing.empty() ? defaultMissing() : options.missing;
    for (const std::string& marker : rules.missing) {
        rules.longestMarker = std::max(rules.longestMarker, marker.size());
        if (marker.empty()) {
            rules.emptyIsMissing = true;
        } else {
            rules.markerStart[static_cast<unsigned char>(marker[0])] = true;
        }
    }
    rules.header = options.header;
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

// The second pass found other records than the first: the file changed
// between them. `line` 0: unknown.
ReadError changedInput(const std::string& inputName, std::int64_t line) {
    return ReadError(ReadError::Kind::Read, inputName, line, std::nullopt,
                     "the file changed while it was read");
}

// The sinks see records as texts only; the numeric side of RowSink is unused.
class TextOnlySink : public RowSink {
public:
    std::vector<double>& startRow(std::size_t) override { return unused_; }
    bool finishRow(std::int64_t) override { return true; }
    bool acceptRow(const double*, std::size_t, std::int64_t) override { return true; }
    void report(const CellReport&) override {}
    bool wantsReports() const override { return false; }

private:
    std::vector<double> unused_;
};

// The header's names, and nothing after them.
class HeaderSink final : public TextOnlySink {
public:
    void header(std::vector<std::string>&& names) override { names_ = std::move(names); }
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
};

struct ColumnGuess {
    unsigned possible = anyType;  // the types that every cell so far fits
    std::uint64_t textBytes = 0;  // of the cells that are not missing
};

// A record with more cells than every record before it in its range.
struct Widening {
    std::int64_t line = 0;
    std::size_t cells = 0;
};

// Whether a cell leaves the types of an Int64 or a Double column as they are,
// by tests that convert nothing: most cells of a numeric column are plain
// integers or decimals. False leaves the cell to typesOf.
bool keepsNumericTypes(std::string_view text, unsigned possible) {
    constexpr unsigned doubles = typeBit(ColumnType::Double) | textOnly;
    constexpr unsigned integers = typeBit(ColumnType::Int64) | doubles;
    std::int64_t integer = 0;
    if (possible == integers) {
        return plainInt64(text, integer);
    }
    return possible == doubles && (plainDecimal(text) || plainInt64(text, integer));
}

// The first pass over a range: records counted, each column's types narrowed.
class InferSink final : public TextOnlySink {
public:
    explicit InferSink(const FrameRules& rules) : rules_(rules) {}

    void header(std::vector<std::string>&&) override {}
    bool placedTextRecord(std::int64_t line, const std::vector<std::string_view>& cells,
                          const std::vector<TextCellPlace>& places) override {
        ++rows;
        if (widenings.empty() || cells.size() > widenings.back().cells) {
            widenings.push_back({line, cells.size()});
        }
        if (columns.size() < cells.size()) {
            columns.resize(cells.size());
        }
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (rules_.isMissing(cells[c], places[c])) {
                continue;
            }
            ColumnGuess& guess = columns[c];
            guess.textBytes += cells[c].size();
            if (guess.possible != textOnly && !rules_.fixedType(c) &&
                !keepsNumericTypes(cells[c], guess.possible)) {
                guess.possible &= typesOf(cells[c], guess.possible, rules_.numbers, scratch_);
            }
        }
        return true;
    }

    std::size_t rows = 0;
    std::vector<ColumnGuess> columns;
    std::vector<Widening> widenings;

private:
    const FrameRules& rules_;
    std::string scratch_;
};

// Where a column's values go.
struct ColumnTarget {
    ColumnType type = ColumnType::Text;
    bool fixed = false;
    std::uint8_t* bools = nullptr;
    std::int64_t* integers = nullptr;
    double* doubles = nullptr;
    std::uint64_t* textOffsets = nullptr;
    char* textBytes = nullptr;
};

// The second pass over a range: every cell converted into its place, the
// range's validity bits and reports kept apart until the join.
class FillSink final : public TextOnlySink {
public:
    FillSink(const FrameRules& rules, const std::vector<ColumnTarget>& targets,
             std::size_t firstRow, std::size_t rowCount, std::vector<std::uint64_t> textAt,
             std::vector<std::uint64_t> textEnd)
        : rules_(rules),
          targets_(targets),
          firstRow_(firstRow),
          rowCount_(rowCount),
          textAt_(std::move(textAt)),
          textEnd_(std::move(textEnd)) {
        missing.assign(targets.size(), 0);
        validity.assign(targets.size(),
                        std::vector<std::uint64_t>(validityWords(firstRow % 64 + rowCount)));
    }

    void header(std::vector<std::string>&&) override {}
    bool placedTextRecord(std::int64_t line, const std::vector<std::string_view>& cells,
                          const std::vector<TextCellPlace>& places) override {
        if (done_ == rowCount_) {
            throw changedInput(rules_.inputName, line);
        }
        const std::size_t row = firstRow_ + done_;
        const std::size_t bit = firstRow_ % 64 + done_;
        ++done_;
        for (std::size_t c = 0; c < targets_.size(); ++c) {
            const bool present = c < cells.size() && !rules_.isMissing(cells[c], places[c]) &&
                                 fill(c, row, cells[c], places[c]);
            if (present) {
                validity[c][bit / 64] |= std::uint64_t{1} << (bit % 64);
            } else {
                fillMissing(c, row);
                ++missing[c];
            }
        }
        return true;
    }

    bool complete() const { return done_ == rowCount_; }

    std::vector<std::size_t> missing;
    std::vector<std::vector<std::uint64_t>> validity;  // from bit firstRow % 64 of a word
    std::vector<CellReport> reports;

private:
    // Converts one cell; false when it does not fit its column's type.
    bool fill(std::size_t c, std::size_t row, std::string_view text, const TextCellPlace& place) {
        const ColumnTarget& target = targets_[c];
        bool fits = false;
        switch (target.type) {
            case ColumnType::Bool: {
                bool value = false;
                fits = parseBool(text, value);
                target.bools[row] = value ? 1 : 0;
                break;
            }
            case ColumnType::Int64:
                fits = plainInt64(text, target.integers[row]) ||
                       parseInt64(text, true, target.integers[row]);
                break;
            case ColumnType::Date: fits = parseDate(text, target.integers[row]); break;
            case ColumnType::Timestamp: fits = parseTimestamp(text, target.integers[row]); break;
            case ColumnType::Double: return fillDouble(c, row, text, place);
            case ColumnType::Text: putText(c, row, text); return true;
        }
        if (!fits) {
            badCell(c, text, place);
        }
        return fits;
    }

    bool fillDouble(std::size_t c, std::size_t row, std::string_view text,
                    const TextCellPlace& place) {
        double& value = targets_[c].doubles[row];
        const DoubleFit fit = parseDouble(text, rules_.numbers, scratch_, value);
        if (fit == DoubleFit::Number) {
            return true;
        }
        if (fit == DoubleFit::NotANumber) {
            badCell(c, text, place);
            return false;
        }
        CellReport report = reportOf(c, text, place);
        report.reason = CellReport::Reason::OutOfRange;
        report.value = value;
        reports.push_back(report);
        if (rules_.outOfRange == OutOfRange::Fail) {
            throw cellFailure(rules_.inputName, report, "double");
        }
        return true;  // the rounded value: +-inf or +-0
    }

    void putText(std::size_t c, std::size_t row, std::string_view text) {
        const ColumnTarget& target = targets_[c];
        if (text.size() > textEnd_[c] - textAt_[c]) {
            throw changedInput(rules_.inputName, 0);
        }
        if (!text.empty()) {
            std::memcpy(target.textBytes + textAt_[c], text.data(), text.size());
        }
        textAt_[c] += text.size();
        target.textOffsets[row + 1] = textAt_[c];
    }

    void fillMissing(std::size_t c, std::size_t row) {
        const ColumnTarget& target = targets_[c];
        switch (target.type) {
            case ColumnType::Bool: target.bools[row] = 0; break;
            case ColumnType::Double:
                target.doubles[row] = std::numeric_limits<double>::quiet_NaN();
                break;
            case ColumnType::Text: target.textOffsets[row + 1] = textAt_[c]; break;
            case ColumnType::Int64:
            case ColumnType::Date:
            case ColumnType::Timestamp: target.integers[row] = 0; break;
        }
    }

    CellReport reportOf(std::size_t c, std::string_view text, const TextCellPlace& place) const {
        CellReport report;
        report.line = place.line;
        report.column = c;
        report.offset = place.offset;
        report.text.assign(text);
        report.reason = CellReport::Reason::NotANumber;
        report.value = std::numeric_limits<double>::quiet_NaN();
        return report;
    }

    // A cell that its column's fixed type does not take.
    void badCell(std::size_t c, std::string_view text, const TextCellPlace& place) {
        reports.push_back(reportOf(c, text, place));
        if (rules_.badCell == BadCell::Fail) {
            constexpr std::size_t longest = 40;
            const std::string excerpt = text.size() <= longest
                                            ? std::string(text)
                                            : std::string(text.substr(0, longest)) + "...";
            throw ReadError(ReadError::Kind::BadCell, rules_.inputName, place.line, c,
                            '"' + excerpt + "\" is not a " + typeName(targets_[c].type));
        }
    }

    const FrameRules& rules_;
    const std::vector<ColumnTarget>& targets_;
    std::size_t firstRow_;
    std::size_t rowCount_;
    std::size_t done_ = 0;
    std::vector<std::uint64_t> textAt_;
    std::vector<std::uint64_t> textEnd_;
    std::string scratch_;
};

// One byte range of the input and what its passes found.
struct Range {
    ParseRange parse;
    std::uint64_t end = 0;
    std::unique_ptr<InferSink> infer;
    std::unique_ptr<FillSink> fill;
    std::exception_ptr error;
    std::size_t firstRow = 0;
};

// Thrown by the plan when a read of the input fails: the reads are then
// left to a single range, whose parse reports the failure at its line.
struct PlanReadFailed {};

// The first line start at or after `offset`: right after a LF, or the end.
std::uint64_t lineStartIn(RandomInput& input, std::uint64_t offset) {
    const std::uint64_t size = input.size();
    if (offset == 0 || offset >= size) {
        return std::min<std::uint64_t>(offset, size);
    }
    const std::int64_t found = lineStartFrom(input, offset, size);
    if (found < 0) {
        throw PlanReadFailed{};
    }
    return static_cast<std::uint64_t>(found);
}

// Cut points at line starts from `begin` on, about `length` apart.
std::vector<std::uint64_t> cutPoints(RandomInput& input, std::uint64_t begin,
                                     std::uint64_t length) {
    std::vector<std::uint64_t> cuts{begin};
    while (cuts.back() < input.size()) {
        const std::uint64_t next = lineStartIn(input, cuts.back() + length);
        cuts.push_back(next);
    }
    if (cuts.size() == 1) {
        cuts.push_back(begin);  // nothing left: one empty range
    }
    return cuts;
}

// Where the records to read start: the input's start, or the first record
// after the header.
struct RecordsStart {
    std::uint64_t offset = 0;
    std::int64_t line = 1;
};

std::uint64_t rangeLength(std::uint64_t size, unsigned threads) {
    if (rangeBytesForTesting != 0) {
        return rangeBytesForTesting;
    }
    if (threads <= 1 || size < parallelFrom) {
        return std::max<std::uint64_t>(size, 1);
    }
    return std::max(smallestRange, size / (std::uint64_t{threads} * rangesPerThread) + 1);
}

// Runs task(i) for every range, on `threads` threads; the calling thread
// waits and reports progress.
void runAll(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& task,
            const std::function<void(std::size_t)>& rangesDone) {
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            task(i);
            rangesDone(i + 1);
        }
        return;
    }
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable wake;
    std::size_t finished = 0;
    const std::function<void()> work = [&] {
        const RoundingToNearest rounding;  // each thread has its own mode
        for (std::size_t i = next++; i < count; i = next++) {
            task(i);
            const std::lock_guard<std::mutex> lock(mutex);
            ++finished;
            wake.notify_one();
        }
    };
    std::vector<std::thread> workers =
        startThreads(static_cast<unsigned>(std::min<std::size_t>(threads, count)), work);
    // Joined however this ends, a progress callback that throws included.
    struct Joiner {
        std::vector<std::thread>& threads;
        ~Joiner() { joinAll(threads); }
    } joiner{workers};
    if (workers.empty()) {
        work();  // no thread could start: the calling thread does it all
    }
    std::unique_lock<std::mutex> lock(mutex);
    while (finished < count) {
        wake.wait_for(lock, progressInterval);
        const std::size_t now = finished;
        lock.unlock();
        rangesDone(now);
        lock.lock();
    }
}

// The record layer's state at each cut: outside quotes at a line start, or
// inside a quoted cell; found by scanning every range from both states at
// once and chaining the results from the start of the input.
void findStarts(RandomInput& input, const Dialect& dialect, std::int64_t firstLine,
                std::vector<Range>& ranges, unsigned threads) {
    struct Scan {
        ScanState end[2] = {ScanState::LineStart, ScanState::InQuotes};
        std::uint64_t lineFeeds = 0;
        bool readFailed = false;
    };
    std::vector<Scan> scans(ranges.size());
    const bool markFirst = dialect.skipByteOrderMark && startsWithByteOrderMark(input);
    const std::uint64_t size = input.size();
    runAll(
        ranges.size(), threads,
        [&](std::size_t i) {
            const Range& range = ranges[i];
            std::uint64_t at = range.parse.startOffset;
            if (at == 0 && markFirst) {
                at = byteOrderMark.size();  // a mark holds no line feed
            }
            Scan& scan = scans[i];
            ScanState state[2] = {ScanState::LineStart, ScanState::InQuotes};
            bool merged = dialect.quote == '\0';
            const std::unique_ptr<char[]> block(new char[scanBlock]);
            while (at < range.end) {
                const std::uint64_t stop = std::min<std::uint64_t>(range.end, at + scanBlock);
                const auto want = static_cast<std::size_t>(stop - at);
                int error = 0;
                if (input.readFully(at, block.get(), want, error) !=
                    static_cast<std::ptrdiff_t>(want)) {
                    scan.readFailed = true;
                    return;
                }
                const bool endsInput = stop == size;
                for (int h = 0; h < (merged ? 1 : 2); ++h) {
                    const ScanResult result =
                        scanRecords(dialect, state[h], block.get(), block.get() + want, false,
                                    endsInput, h == 0);
                    state[h] = result.state;
                    if (h == 0) {
                        scan.lineFeeds += result.lineFeeds;
                    }
                }
                merged = merged || state[0] == state[1];
                state[1] = merged ? state[0] : state[1];
                at = stop;
            }
            scan.end[0] = state[0];
            scan.end[1] = state[1];
        },
        [](std::size_t) {});
    for (const Scan& scan : scans) {
        if (scan.readFailed) {
            throw PlanReadFailed{};
        }
    }
    ScanState state = ScanState::LineStart;
    std::int64_t line = firstLine;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        ranges[i].parse.start = state;
        ranges[i].parse.firstLine = line;
        state = scans[i].end[state == ScanState::InQuotes ? 1 : 0];
        line += static_cast<std::int64_t>(scans[i].lineFeeds);
    }
}

std::vector<Range> rangesBetween(const std::vector<std::uint64_t>& cuts, RecordsStart start) {
    std::vector<Range> ranges(cuts.size() - 1);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        ranges[i].parse.startOffset = cuts[i];
        ranges[i].parse.stopOffset =
            i + 1 < ranges.size() ? cuts[i + 1] : std::numeric_limits<std::uint64_t>::max();
        ranges[i].end = cuts[i + 1];
        ranges[i].parse.sizeHint = cuts[i + 1] - cuts[i];
        ranges[i].parse.firstLine = start.line;
    }
    return ranges;
}

std::vector<Range> planRanges(RandomInput& input, const FrameRules& rules, RecordsStart start,
                              unsigned threads) {
    const std::uint64_t size = std::max(input.size(), start.offset);
    try {
        std::vector<Range> ranges = rangesBetween(
            cutPoints(input, start.offset, rangeLength(size - start.offset, threads)), start);
        if (ranges.size() > 1) {
            findStarts(input, rules.dialect, start.line, ranges, threads);
        }
        return ranges;
    } catch (const PlanReadFailed&) {
        return rangesBetween({start.offset, size}, start);
    }
}

void parseRange(RandomInput& input, const FrameRules& rules, Range& range, RowSink& sink) {
    const std::unique_ptr<ByteSource> source = input.sourceAt(range.parse.startOffset);
    parseRecords(*source, rules.dialect, rules.numbers, range.parse, sink, rules.inputName,
                 nullptr);
}

// The header's names, and where the records after it start.
std::vector<std::string> headerNames(RandomInput& input, const FrameRules& rules,
                                     RecordsStart& records) {
    HeaderSink sink;
    Range range;
    range.parse.headerFirst = true;
    parseRange(input, rules, range, sink);
    records.offset = sink.found ? sink.firstOffset : input.size();
    records.line = sink.firstLine;
    return std::move(sink.names_);
}

// columnTypes by position, names looked up in the header.
void resolveFixedTypes(const ReadOptions& options, const std::vector<std::string>& names,
                       FrameRules& rules) {
    for (const auto& [key, type] : options.columnTypes) {
        std::size_t index = key.index;
        if (key.byName) {
            if (!rules.header) {
                throw std::invalid_argument("csvio::readFrame: columnTypes names \"" + key.name +
                                            "\", but the input has no header");
            }
            const auto found = std::find(names.begin(), names.end(), key.name);
            if (found == names.end()) {
                throw std::invalid_argument("csvio::readFrame: columnTypes names \"" + key.name +
                                            "\", which the header does not have");
            }
            index = static_cast<std::size_t>(found - names.begin());
        }
        if (rules.fixed.size() <= index) {
            rules.fixed.resize(index + 1);
        }
        rules.fixed[index] = type;
    }
}

std::string cellCount(std::size_t cells) {
    return std::to_string(cells) + (cells == 1 ? " cell" : " cells");
}

// The first failure of the first pass, in file order: a record with more
// cells than the frame has columns, or what stopped a range.
// `widthLine` 0: the width is the header's.
void checkRecords(const std::vector<Range>& ranges, std::size_t width, std::int64_t widthLine,
                  const std::string& inputName) {
    const std::string from =
        widthLine == 0 ? "the header's" : "from line " + std::to_string(widthLine);
    for (const Range& range : ranges) {
        for (const Widening& widening : range.infer->widenings) {
            if (widening.cells > width) {
                throw ReadError(ReadError::Kind::BadCell, inputName, widening.line, std::nullopt,
                                cellCount(widening.cells) + ", expected " + std::to_string(width) +
                                    " (" + from + ")");
            }
        }
        if (range.error) {
            std::rethrow_exception(range.error);
        }
    }
}

class FrameRead {
public:
    FrameRead(RandomInput& input, const ReadOptions& options, const std::string& inputName)
        : input_(input),
          options_(options),
          rules_(rulesOf(options, inputName)),
          progress_(&options.onProgress) {}

    Frame run() {
        const RoundingToNearest rounding;
        std::vector<std::string> names;
        RecordsStart records;
        if (rules_.header) {
            names = headerNames(input_, rules_, records);
        }
        resolveFixedTypes(options_, names, rules_);
        threads_ = threadsFor(options_.threads);
        ranges_ = planRanges(input_, rules_, records, threads_);
        inferTypes();
        const std::size_t width = frameWidth(names);
        checkFixedPositions(width);
        std::vector<ColumnBuilder> builders = allocate(names, width);
        fillColumns();
        deliverReports();
        Frame frame = finish(builders);
        progress_.finish();
        return frame;
    }

private:
    void inferTypes() {
        for (Range& range : ranges_) {
            range.infer = std::make_unique<InferSink>(rules_);
        }
        runAll(
            ranges_.size(), threads_,
            [this](std::size_t i) {
                Range& range = ranges_[i];
                try {
                    parseRange(input_, rules_, range, *range.infer);
                } catch (...) {
                    range.error = std::current_exception();
                }
            },
            [this](std::size_t done) { reportProgress(0, done); });
    }

    std::size_t frameWidth(std::vector<std::string>& names) {
        std::size_t width = names.size();
        std::int64_t widthLine = 0;
        if (!rules_.header) {
            for (const Range& range : ranges_) {
                if (!range.infer->widenings.empty()) {
                    width = range.infer->widenings.front().cells;
                    widthLine = range.infer->widenings.front().line;
                    break;
                }
            }
            names.assign(width, std::string());
        }
        checkRecords(ranges_, width, widthLine, rules_.inputName);
        return width;
    }

    void checkFixedPositions(std::size_t width) const {
        if (rules_.fixed.size() > width) {
            throw std::invalid_argument("csvio::readFrame: columnTypes names column " +
                                        std::to_string(rules_.fixed.size() - 1) +
                                        ", but the input has " + std::to_string(width));
        }
    }

    std::vector<ColumnBuilder> allocate(const std::vector<std::string>& names, std::size_t width) {
        rows_ = 0;
        for (Range& range : ranges_) {
            range.firstRow = rows_;
            rows_ += range.infer->rows;
        }
        std::vector<ColumnBuilder> builders;
        builders.reserve(width);
        for (std::size_t c = 0; c < width; ++c) {
            unsigned possible = anyType;
            std::uint64_t textBytes = 0;
            for (const Range& range : ranges_) {
                if (c < range.infer->columns.size()) {
                    possible &= range.infer->columns[c].possible;
                    textBytes += range.infer->columns[c].textBytes;
                }
            }
            const std::optional<ColumnType> fixed = rules_.fixedType(c);
            const ColumnType type = fixed ? *fixed : typeOf(possible);
            builders.emplace_back(names[c], type, rows_, type == ColumnType::Text ? textBytes : 0);
            ColumnBuilder& builder = builders.back();
            ColumnTarget target;
            target.type = type;
            target.fixed = fixed.has_value();
            target.bools = builder.bools();
            target.integers = builder.integers();
            target.doubles = builder.doubles();
            target.textOffsets = builder.textOffsets();
            target.textBytes = builder.textBytes();
            targets_.push_back(target);
        }
        return builders;
    }

    // Where each range's text starts and ends in each Text column.
    void placeRangeSinks() {
        const std::size_t width = targets_.size();
        std::vector<std::uint64_t> at(width, 0);
        for (Range& range : ranges_) {
            std::vector<std::uint64_t> begin = at;
            for (std::size_t c = 0; c < width; ++c) {
                if (targets_[c].type == ColumnType::Text && c < range.infer->columns.size()) {
                    at[c] += range.infer->columns[c].textBytes;
                }
            }
            range.fill = std::make_unique<FillSink>(rules_, targets_, range.firstRow,
                                                    range.infer->rows, std::move(begin), at);
            range.infer.reset();
        }
    }

    void fillColumns() {
        placeRangeSinks();
        runAll(
            ranges_.size(), threads_,
            [this](std::size_t i) {
                Range& range = ranges_[i];
                try {
                    parseRange(input_, rules_, range, *range.fill);
                    if (!range.fill->complete()) {
                        throw changedInput(rules_.inputName, 0);
                    }
                } catch (...) {
                    range.error = std::current_exception();
                }
            },
            [this](std::size_t done) { reportProgress(1, done); });
    }

    void deliverReports() {
        const bool listening = rules_.onBadCell != nullptr && *rules_.onBadCell;
        for (const Range& range : ranges_) {
            if (listening) {
                for (const CellReport& report : range.fill->reports) {
                    (*rules_.onBadCell)(report);
                }
            }
            if (range.error) {
                std::rethrow_exception(range.error);
            }
        }
    }

    Frame finish(std::vector<ColumnBuilder>& builders) {
        std::vector<Column> columns;
        columns.reserve(builders.size());
        for (std::size_t c = 0; c < builders.size(); ++c) {
            std::uint64_t* const validity = builders[c].validity();
            std::size_t missing = 0;
            for (Range& range : ranges_) {
                const std::vector<std::uint64_t>& bits = range.fill->validity[c];
                for (std::size_t k = 0; k < bits.size(); ++k) {
                    validity[range.firstRow / 64 + k] |= bits[k];
                }
                missing += range.fill->missing[c];
            }
            columns.push_back(builders[c].finish(missing));
        }
        return Frame(std::move(columns), rows_);
    }

    // Half the input's bytes for each pass.
    void reportProgress(int pass, std::size_t rangesDone) {
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < rangesDone && i < ranges_.size(); ++i) {
            bytes += ranges_[i].end - ranges_[i].parse.startOffset;
        }
        const std::uint64_t total = input_.size();
        progress_.update(static_cast<std::uint64_t>(pass) * (total / 2) + bytes / 2, total);
    }

    RandomInput& input_;
    const ReadOptions& options_;
    FrameRules rules_;
    ProgressReporter progress_;
    unsigned threads_ = 1;
    std::vector<Range> ranges_;
    std::vector<ColumnTarget> targets_;
    std::size_t rows_ = 0;
};

}  // namespace

void setFrameRangeBytesForTesting(std::size_t bytes) { rangeBytesForTesting = bytes; }

}  // namespace detail

namespace {

constexpr std::size_t firstLoadBlock = std::size_t{1} << 16;
const std::string streamName = "<stream>";
const std::string textName = "<text>";

// A regular file read where it lies, range by range and once per pass, as
// large as it was when opened: both passes then read the same bytes, and the
// input is never held whole.
class OpenedFile final : public detail::RandomInput {
public:
    OpenedFile(detail::InputFile& file, const std::string& path)
        : file_(file), path_(path), size_(file.regularFileSize()) {}
    std::uint64_t size() const override { return size_; }
    const std::string& name() const override { return path_; }
    std::ptrdiff_t readAt(std::uint64_t offset, char* into, std::size_t size, int& error) override {
        if (offset >= size_) {
            return 0;
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
        return file_.readAt(offset, into, want, error);
    }

private:
    detail::InputFile& file_;
    const std::string& path_;
    std::uint64_t size_;
};

// The bytes of a stream or of a file of unknown size, read whole.
class LoadedInput {
public:
    void appendFrom(detail::ByteSource& source, const std::string& name) {
        for (;;) {
            if (size_ == capacity_) {
                grow();
            }
            int error = 0;
            const std::ptrdiff_t got = source.read(bytes_.get() + size_, capacity_ - size_, error);
            if (got < 0) {
                const auto lines = detail::countLineFeeds(bytes_.get(), bytes_.get() + size_);
                throw detail::readFailure(name, 1 + static_cast<std::int64_t>(lines), error);
            }
            if (got == 0) {
                return;
            }
            size_ += static_cast<std::size_t>(got);
        }
    }
    void reserve(std::size_t bytes) {
        if (bytes > capacity_) {
            resize(bytes);
        }
    }
    std::string_view text() const { return {bytes_.get(), size_}; }

private:
    void grow() { resize(std::max(capacity_ * 2, firstLoadBlock)); }
    void resize(std::size_t capacity) {
        std::unique_ptr<char[]> bigger(new char[capacity]);
        detail::adviseLargePages(bigger.get(), capacity);
        if (size_ != 0) {
            std::memcpy(bigger.get(), bytes_.get(), size_);
        }
        bytes_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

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
    LoadedInput input;
    detail::readCompressedText(std::move(source), codec, path,
                               [&](detail::ByteSource& text) { input.appendFrom(text, path); });
    detail::TextInput text(input.text(), &path);
    return detail::FrameRead(text, options, path).run();
}

}  // namespace

Frame parseFrame(std::string_view text, const ReadOptions& options) {
    detail::TextInput input(text);
    return detail::FrameRead(input, options, textName).run();
}

Frame readFrame(std::istream& in, const ReadOptions& options) {
    detail::dialectOf(options);  // contradicting options throw before anything is read
    if (in.fail()) {
        throw detail::readFailure(streamName, 1, 0);
    }
    LoadedInput input;
    detail::StreamSource source(in);
    input.appendFrom(source, streamName);
    detail::TextInput text(input.text());
    return detail::FrameRead(text, options, streamName).run();
}

Frame readFrame(const std::string& path, const ReadOptions& options) {
    detail::dialectOf(options);
    detail::InputFile file(path);
    if (!file.isOpen()) {
        throw detail::openFailure(path, file.openError());
    }
    detail::Codec codec = detail::Codec::None;
    std::unique_ptr<detail::ByteSource> source = detail::sourceFromStart(file, codec);
    if (codec != detail::Codec::None) {
        return readCompressedFrame(file, std::move(source), codec, options, path);
    }
    if (file.regularFileSize() != 0) {
        OpenedFile input(file, path);
        return detail::FrameRead(input, options, path).run();
    }
    // A pipe, a device, or a file that tells no size (as many under /proc do).
    LoadedInput input;
    input.appendFrom(*source, path);
    detail::TextInput text(input.text());
    return detail::FrameRead(text, options, path).run();
}

}  // namespace csvio
