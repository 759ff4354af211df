#pragma once
// The first pass of a parallel read: an input cut into byte ranges at line
// starts, the record layer's quote scan (RecordScanner.h) run over every range
// twice, once as if the range started outside quotes and once as if inside,
// and the results chained from the start to tell every range its true state,
// its first line and the records it holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/Input.h"
#include "engine/ReadEngine.h"

namespace csvio::detail {

/// One range of the plan and the records its scan counted (the header not
/// among them).
struct PlannedRange {
    ParseRange parse;
    std::uint64_t rows = 0;
};

struct RangePlan {
    std::vector<PlannedRange> ranges;
    /// Where a read of what follows the planned bytes starts.
    ParseRange after;
};

/// What the quote scan of one byte range found, for both states the range can
/// start in: outside quotes at a line start, or inside a quoted cell.
struct RangeScan {
    std::uint64_t begin = 0;
    std::uint64_t scanFrom = 0;  ///< past a byte-order mark that the parse skips
    std::uint64_t end = 0;
    std::uint64_t lineFeeds = 0;
    ScanState endState[2] = {ScanState::LineStart, ScanState::InQuotes};
    std::uint64_t records[2] = {0, 0};
    bool readFailed = false;
    bool endedEarly = false;
    std::size_t scanBlock = 0;  ///< bytes the scan reads at once; 0: its own choice
};

/// How long the ranges of a plan are.
struct RangeLengths {
    std::uint64_t chunk = 0;  ///< about this many bytes a range
    /// When not 0: once fewer bytes are left than two ranges per thread of
    /// these, the ranges shrink with what is left, down to `smallest`, so
    /// that the threads finish about together.
    unsigned tailThreads = 0;
    std::uint64_t smallest = 0;
    /// Bytes a range's scan reads at once; 0: the planner's own choice. A
    /// reader that fills fresh pages with its values keeps it small, so that
    /// each thread touches fewer fresh pages for its buffers.
    std::size_t scanBlock = 0;
};

/// The length of the range that starts `left` bytes before the stop.
std::uint64_t rangeLengthAt(const RangeLengths& lengths, std::uint64_t left);

/// Plans [from.startOffset, stop) of `input` in ranges as `lengths` says,
/// scanned on up to `threads` threads. Empty when a read failed, and
/// `failedLine` the line where it did as far as the ranges before it tell;
/// throws ReadError when the file ends before the size it had when it was
/// opened.
std::optional<RangePlan> planRanges(RandomInput& input, const Dialect& dialect,
                                    const ParseRange& from, std::uint64_t stop,
                                    const RangeLengths& lengths, unsigned threads,
                                    std::int64_t& failedLine);

/// The line where the first of `scans` (in file order) whose read failed met
/// the failure, the first starting at `firstLine`; the line of the first that
/// is not yet `scanned` when one comes before it (`scanned` empty: all are).
std::int64_t lineOfFailedScan(const std::vector<RangeScan>& scans, const std::vector<char>& scanned,
                              std::int64_t firstLine);

/// The same for ranges already cut (cutRanges()): scanned and chained.
std::optional<RangePlan> planCutRanges(RandomInput& input, const Dialect& dialect,
                                       std::vector<RangeScan> scans, const ParseRange& from,
                                       std::uint64_t stop, unsigned threads,
                                       std::int64_t& failedLine);

/// The plan's phases one at a time, for a read that scans the ranges beside
/// their parse.

/// [from.startOffset, stop) cut at line starts as `lengths` says, not yet
/// scanned. Empty when a read failed.
std::vector<RangeScan> cutRanges(RandomInput& input, const Dialect& dialect, const ParseRange& from,
                                 std::uint64_t stop, const RangeLengths& lengths);

/// Scans `range` under both hypotheses, reading its bytes from `input` a
/// block at a time; sets readFailed or endedEarly when they do not come.
void scanRange(RandomInput& input, const Dialect& dialect, std::uint64_t inputEnd,
               RangeScan& range);

/// For the last range of a plan that stops inside the input: counts the
/// record that a line start right before the stop begins, from the bytes
/// after it. False when they cannot be read.
bool countRecordAtTheStop(RandomInput& input, const Dialect& dialect, RangeScan& range);

/// The scans chained in file order, each range starting in the state the
/// one before ends in.
class ScanChain {
public:
    ScanChain(const ParseRange& from, std::uint64_t stop);
    /// The next range, from its scan; `last` for the plan's last range.
    PlannedRange next(const RangeScan& scan, bool last);
    /// Where a read of what follows the chained ranges starts.
    ParseRange after() const;

private:
    ScanState state_;
    std::int64_t line_;
    bool headerPending_;
    std::uint64_t stop_;
};

/// `range`, which starts at the input's first byte, moved past the lines the
/// dialect skips (they belong to no range). Empty when a read failed.
std::optional<ParseRange> afterSkippedLines(RandomInput& input, const Dialect& dialect,
                                            ParseRange range);

/// Where a read of the records that start in [begin, end) of `input` starts,
/// for `begin` past 0: its first byte (past a byte-order mark that is
/// skipped), the record layer's state there and whether its first record
/// gives the column names. Empty when the input ends before `begin`; throws
/// ReadError when a read fails. Reads forward only, as a compressed text must
/// be read.
std::optional<ParseRange> startOfRecordsFrom(RandomInput& input, const Dialect& dialect,
                                             std::uint64_t begin, std::uint64_t end);

}  // namespace csvio::detail
