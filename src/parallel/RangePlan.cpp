#include "parallel/RangePlan.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "engine/ReadErrors.h"
#include "parallel/Threads.h"

namespace csvio::detail {

namespace {

constexpr std::size_t scanBlock = std::size_t{1} << 18;

// The state a range read gives the parser for a start in the middle of a
// line, with quoting off: it passes over the rest of that line, which is the
// range before's, as over a comment line.
constexpr ScanState restOfPreviousLine = ScanState::InComment;

constexpr int outsideQuotes = 0;
constexpr int insideQuotes = 1;

int hypothesisOf(ScanState state) {
    return state == ScanState::InQuotes ? insideQuotes : outsideQuotes;
}

// The first phase: [begin, stop) cut at the first line start after every
// range's length. Empty when a read failed.
std::vector<RangeScan> cutAtLineStarts(RandomInput& input, std::uint64_t begin, std::uint64_t stop,
                                       const RangeLengths& lengths) {
    std::vector<std::uint64_t> cuts{begin};
    for (std::uint64_t nominal = begin + rangeLengthAt(lengths, stop - begin); nominal < stop;) {
        const std::int64_t cut = lineStartFrom(input, nominal, stop);
        if (cut < 0) {
            return {};
        }
        if (static_cast<std::uint64_t>(cut) > cuts.back() &&
            static_cast<std::uint64_t>(cut) < stop) {
            cuts.push_back(static_cast<std::uint64_t>(cut));
        }
        // Every nominal start up to the cut would find the same cut: a record
        // longer than a range is looked through once, not once per range it
        // spans (which was quadratic in its length).
        do {
            nominal += rangeLengthAt(lengths, stop - nominal);
        } while (nominal <= static_cast<std::uint64_t>(cut) && nominal < stop);
    }
    cuts.push_back(stop);
    std::vector<RangeScan> scans(cuts.size() - 1);
    for (std::size_t i = 0; i < scans.size(); ++i) {
        scans[i].begin = scans[i].scanFrom = cuts[i];
        scans[i].end = cuts[i + 1];
    }
    return scans;
}

// Scans [at, at + size) of `range` at `bytes`, both hypotheses carried on
// from `state`; once both reach the same state at the same byte they stay
// together (`merged`).
void scanBytes(const Dialect& dialect, const char* bytes, std::size_t size, bool endsInput,
               ScanState (&state)[2], bool& merged, RangeScan& range) {
    for (int h = 0; h < (merged ? 1 : 2); ++h) {
        // The line feeds are the same whatever the state: one count is enough.
        const ScanResult result =
            scanRecords(dialect, state[h], bytes, bytes + size, false, endsInput, h == 0);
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

// With quoting off a line start is never inside quotes: one hypothesis.
bool startsMerged(const Dialect& dialect) { return dialect.quote == '\0'; }

}  // namespace

std::uint64_t rangeLengthAt(const RangeLengths& lengths, std::uint64_t left) {
    if (lengths.tailThreads == 0) {
        return lengths.chunk;
    }
    // Guided: a range takes half of what each thread has left, so that the
    // last ranges are short and a slow thread holds the others up briefly.
    const std::uint64_t share = left / (std::uint64_t{2} * lengths.tailThreads);
    return std::clamp(share, std::min(lengths.smallest, lengths.chunk), lengths.chunk);
}

void scanRange(RandomInput& input, const Dialect& dialect, std::uint64_t inputEnd,
               RangeScan& range) {
    const std::size_t blockBytes = range.scanBlock != 0 ? range.scanBlock : scanBlock;
    std::unique_ptr<char[]> block(new char[blockBytes]);
    ScanState state[2] = {ScanState::LineStart, ScanState::InQuotes};
    bool merged = startsMerged(dialect);
    for (std::uint64_t at = range.scanFrom; at < range.end;) {
        int error = 0;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, range.end - at));
        const std::ptrdiff_t got = input.readFully(at, block.get(), want, error);
        if (got <= 0) {
            range.readFailed = got < 0;
            range.endedEarly = got == 0;  // the file is shorter than its size
            return;
        }
        at += static_cast<std::uint64_t>(got);
        scanBytes(dialect, block.get(), static_cast<std::size_t>(got), at == inputEnd, state,
                  merged, range);
    }
    range.endState[0] = state[0];
    range.endState[1] = state[1];
}

namespace {

// The second phase: every range scanned under both hypotheses, on up to
// `threads` threads, the calling thread among them.
void scanAll(RandomInput& input, const Dialect& dialect, std::vector<RangeScan>& scans,
             unsigned threads) {
    const std::uint64_t inputEnd = input.size();
    runEach(scans.size(), threads,
            [&](std::size_t i) { scanRange(input, dialect, inputEnd, scans[i]); });
}

// Whether the line whose leading spaces and tabs reach `offset` holds only
// them (and its line ending), when runs of them separate cells. Returns
// false when a read fails.
bool onlyBlanksFrom(RandomInput& input, const Dialect& dialect, std::uint64_t offset, bool& blank) {
    char block[4096];
    for (std::uint64_t at = offset;;) {
        int error = 0;
        const std::ptrdiff_t got = input.readFully(at, block, sizeof block, error);
        if (got < 0) {
            return false;
        }
        for (std::ptrdiff_t k = 0; k < got; ++k) {
            const char c = block[k];
            if (c == ' ' || c == '\t') {
                continue;
            }
            if (c == '\r' && dialect.carriageReturnEndsLine) {  // as at a line's start
                char next = 0;
                const std::ptrdiff_t more = input.readFully(at + k + 1, &next, 1, error);
                if (more < 0) {
                    return false;
                }
                blank = more == 0 || next == '\n';
                return true;
            }
            blank = c == '\n';
            return true;
        }
        if (got < static_cast<std::ptrdiff_t>(sizeof block)) {
            blank = true;  // the input ends
            return true;
        }
        at += static_cast<std::uint64_t>(got);
    }
}

// A read that stops inside the input on a CR that starts a line: the record
// (or, where empty lines are rows, the empty line) that the CR starts begins
// before the stop, so it is this range's; the byte after the stop says which.
// Returns false when that byte cannot be read.
bool countRecordAtStop(RandomInput& input, const Dialect& dialect, RangeScan& range) {
    if (range.end >= input.size()) {
        return true;
    }
    char next = 0;
    bool known = false;
    for (int h = 0; h < 2; ++h) {
        if (range.endState[h] == ScanState::LeadingBlanks) {
            // The line starts before the stop: its record, if any, is this range's.
            bool blank = false;
            if (!onlyBlanksFrom(input, dialect, range.end, blank)) {
                return false;
            }
            range.records[h] += blank && !dialect.emptyLineIsRow ? 0 : 1;
            continue;
        }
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

// The third phase: the scans chained from `from`, each range starting in the
// state the one before ends in.
RangePlan chainScans(const std::vector<RangeScan>& scans, const ParseRange& from,
                     std::uint64_t stop) {
    RangePlan plan;
    ScanChain chain(from, stop);
    for (std::size_t i = 0; i < scans.size(); ++i) {
        plan.ranges.push_back(chain.next(scans[i], i + 1 == scans.size()));
    }
    plan.after = chain.after();
    return plan;
}

// The record layer's state at `at`, from a scan of [from, at); whether no
// record starts before it. With quoting off, the byte before `at` is enough
// for the state, and the scan stops at the first record. Empty when the
// input ends before `at`.
std::optional<ScanState> stateAt(RandomInput& input, const Dialect& dialect, std::uint64_t from,
                                 std::uint64_t at, bool& noRecordBefore) {
    noRecordBefore = true;
    ScanState state = ScanState::LineStart;
    const bool quoting = dialect.quote != '\0';
    std::unique_ptr<char[]> block(new char[scanBlock]);
    for (std::uint64_t p = from; p < at && (quoting || (dialect.header && noRecordBefore));) {
        int error = 0;
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(scanBlock, at - p));
        const std::ptrdiff_t got = input.readFully(p, block.get(), want, error);
        if (got < 0) {
            throw readFailure(input.name(), 0, error);
        }
        if (got == 0) {
            return std::nullopt;
        }
        p += static_cast<std::uint64_t>(got);
        const ScanResult result =
            scanRecords(dialect, state, block.get(), block.get() + got, false, false);
        state = result.state;
        noRecordBefore = noRecordBefore && result.records == 0;
    }
    if (state == ScanState::LeadingBlanks && noRecordBefore) {
        bool blank = false;
        if (!onlyBlanksFrom(input, dialect, at, blank)) {
            throw readFailure(input.name(), 0, EIO);
        }
        noRecordBefore = blank;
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
        const std::ptrdiff_t got = input.readFully(at - 1, &before, 1, error);
        if (got < 0) {
            throw readFailure(input.name(), 0, error);
        }
        if (got == 0) {
            return std::nullopt;
        }
        state = before == '\n' ? ScanState::LineStart : restOfPreviousLine;
    }
    return state;
}

// Where the first lines of an input end, and what they hold.
struct SkippedLines {
    std::uint64_t end = 0;            // right after their last line feed, or the input's end
    std::uint64_t passed = 0;         // lines passed, a last one without a line feed too
    std::int64_t lineFeedsAfter = 0;  // of their line feeds, those at or past a given offset
};

// The input's first `lines` physical lines, counting the line feeds that lie
// at or past `from`. Reads forward only, so that a compressed text, which
// keeps little behind its farthest read, gives the same. Empty when a read
// fails.
std::optional<SkippedLines> readFirstLines(RandomInput& input, std::uint64_t lines,
                                           std::uint64_t from) {
    SkippedLines skipped;
    std::unique_ptr<char[]> block(new char[scanBlock]);
    std::uint64_t at = 0;
    while (skipped.passed < lines) {
        int error = 0;
        const std::ptrdiff_t got = input.readFully(at, block.get(), scanBlock, error);
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            skipped.passed += at > skipped.end ? 1 : 0;
            skipped.end = at;
            break;
        }
        const char* p = block.get();
        const char* const stop = p + got;
        while (skipped.passed < lines) {
            const void* lineFeed = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
            if (lineFeed == nullptr) {
                break;
            }
            p = static_cast<const char*>(lineFeed) + 1;
            const std::uint64_t lineFeedAt = at + static_cast<std::uint64_t>(p - block.get()) - 1;
            skipped.end = lineFeedAt + 1;
            skipped.lineFeedsAfter += lineFeedAt >= from ? 1 : 0;
            ++skipped.passed;
        }
        at += static_cast<std::uint64_t>(got);
    }
    return skipped;
}

}  // namespace

std::optional<ParseRange> afterSkippedLines(RandomInput& input, const Dialect& dialect,
                                            ParseRange range) {
    if (range.startOffset != 0 || dialect.skipLines == 0) {
        return range;
    }
    const std::optional<SkippedLines> skipped = readFirstLines(input, dialect.skipLines, 0);
    if (!skipped) {
        return std::nullopt;
    }
    range.startOffset = std::min(skipped->end, range.stopOffset);
    range.firstLine += static_cast<std::int64_t>(skipped->passed);
    return range;
}

ScanChain::ScanChain(const ParseRange& from, std::uint64_t stop)
    : state_(from.start), line_(from.firstLine), headerPending_(from.headerFirst), stop_(stop) {}

PlannedRange ScanChain::next(const RangeScan& scan, bool last) {
    const int h = hypothesisOf(state_);
    PlannedRange range;
    range.parse.startOffset = scan.begin;
    range.parse.stopOffset = last ? stop_ : scan.end;
    range.parse.start = state_;
    range.parse.firstLine = line_;
    range.parse.headerFirst = headerPending_ && scan.records[h] != 0;
    range.parse.sizeHint = scan.end - scan.begin;
    range.rows = scan.records[h] - (range.parse.headerFirst ? 1 : 0);
    if (range.parse.headerFirst) {
        headerPending_ = false;
    }
    state_ = scan.endState[h];
    line_ += static_cast<std::int64_t>(scan.lineFeeds);
    return range;
}

ParseRange ScanChain::after() const {
    ParseRange after;
    after.startOffset = stop_;
    after.start = state_;
    after.firstLine = line_;
    after.headerFirst = headerPending_;
    return after;
}

std::vector<RangeScan> cutRanges(RandomInput& input, const Dialect& dialect, const ParseRange& from,
                                 std::uint64_t stop, const RangeLengths& lengths) {
    std::vector<RangeScan> scans = cutAtLineStarts(input, from.startOffset, stop, lengths);
    for (RangeScan& scan : scans) {
        scan.scanBlock = lengths.scanBlock;
    }
    if (!scans.empty() && from.startOffset == 0 && dialect.skipByteOrderMark &&
        startsWithByteOrderMark(input)) {
        scans[0].scanFrom = std::min<std::uint64_t>(byteOrderMark.size(), scans[0].end);
    }
    return scans;
}

bool countRecordAtTheStop(RandomInput& input, const Dialect& dialect, RangeScan& range) {
    return countRecordAtStop(input, dialect, range);
}

std::int64_t lineOfFailedScan(const std::vector<RangeScan>& scans, const std::vector<char>& scanned,
                              std::int64_t firstLine) {
    std::int64_t line = firstLine;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        if (!scanned.empty() && scanned[i] == 0) {
            return line;
        }
        // The line feeds of the blocks read before the failure are counted.
        line += static_cast<std::int64_t>(scans[i].lineFeeds);
        if (scans[i].readFailed) {
            return line;
        }
    }
    return line;
}

std::optional<RangePlan> planRanges(RandomInput& input, const Dialect& dialect,
                                    const ParseRange& from, std::uint64_t stop,
                                    const RangeLengths& lengths, unsigned threads,
                                    std::int64_t& failedLine) {
    return planCutRanges(input, dialect, cutRanges(input, dialect, from, stop, lengths), from, stop,
                         threads, failedLine);
}

std::optional<RangePlan> planCutRanges(RandomInput& input, const Dialect& dialect,
                                       std::vector<RangeScan> scans, const ParseRange& from,
                                       std::uint64_t stop, unsigned threads,
                                       std::int64_t& failedLine) {
    failedLine = from.firstLine;
    if (scans.empty()) {
        return std::nullopt;
    }
    scanAll(input, dialect, scans, threads);
    const bool anyFailed = std::any_of(scans.begin(), scans.end(),
                                       [](const RangeScan& scan) { return scan.readFailed; });
    if (anyFailed) {
        failedLine = lineOfFailedScan(scans, {}, from.firstLine);
        return std::nullopt;
    }
    if (std::any_of(scans.begin(), scans.end(),
                    [](const RangeScan& scan) { return scan.endedEarly; })) {
        throw inputChanged(input.name());
    }
    // Cuts fall after line feeds: only the last range can end on a CR that
    // starts a line.
    if (!countRecordAtStop(input, dialect, scans.back())) {
        failedLine = lineOfFailedScan(scans, {}, from.firstLine);
        return std::nullopt;
    }
    return chainScans(scans, from, stop);
}

}  // namespace csvio::detail

namespace csvio::detail {

std::optional<ParseRange> startOfRecordsFrom(RandomInput& input, const Dialect& dialect,
                                             std::uint64_t begin, std::uint64_t end) {
    // A record can only start after the lines skipped, or else after a
    // byte-order mark that is skipped.
    std::uint64_t firstByte =
        dialect.skipByteOrderMark && startsWithByteOrderMark(input) ? byteOrderMark.size() : 0;
    std::int64_t linesBefore = 0;  // skipped lines from the one `begin` lies in
    if (dialect.skipLines != 0) {
        const std::optional<SkippedLines> skipped = readFirstLines(input, dialect.skipLines, begin);
        if (!skipped) {
            throw readFailure(input.name(), 0, EIO);
        }
        firstByte = skipped->end;
        linesBefore = begin < firstByte ? skipped->lineFeedsAfter : 0;
    }
    ParseRange range;
    range.firstLine = 1 + linesBefore;
    range.startOffset = std::max(begin, firstByte);
    range.stopOffset = end;
    bool noRecordBefore = true;
    const std::optional<ScanState> state =
        stateAt(input, dialect, firstByte, range.startOffset, noRecordBefore);
    if (!state) {
        return std::nullopt;
    }
    range.start = *state;
    range.headerFirst = noRecordBefore && dialect.header;
    return range;
}

}  // namespace csvio::detail
