/*
 * Picks how an input is read, on the calling thread or split over several, and hands its records
 * to the caller's RowSink. Files, text in memory and byte ranges that are not compressed mostly
 * meet in readRandomInput(), which makes that choice; compressed files branch off to their own
 * drivers as soon as the codec is known. Streams, and files whose size cannot be relied on, are
 * read in order on one thread. The ParseRange carries where to start and stop, and the ReadContext
 * carries dialect, thread count and progress callback.
 */
#include "readers/Drivers.h"

#include <algorithm>
#include <istream>
#include <thread>

#include "engine/ReadErrors.h"
#include "parallel/ParallelReader.h"
#include "parallel/RangePlan.h"
#include "readers/CompressedRead.h"
#include "readers/ReadPlan.h"

namespace csvio::detail {

namespace {

const std::string streamName = "<stream>";

// What a read from the start of an input reads.
ParseRange fromTheStart(const Dialect& dialect, std::uint64_t stop, std::uint64_t size) {
    ParseRange range = wholeInput(dialect, size);
    range.stopOffset = stop;
    return range;
}

}  // namespace

ParseEnd readRandomInput(RandomInput& input, const ReadContext& context, ParseRange range,
                         RowSink& sink) {
    // On failure `range` is still the caller's, so the fallback parses from offset 0 and skips the
    // lines itself.
    if (const std::optional<ParseRange> after = afterSkippedLines(input, context.dialect, range)) {
        range = *after;
    } else {  // a read failed: one thread meets the failure where it lies
        return readOnCallingThread(*input.sourceAt(0), input.name(), context, range, sink);
    }
    const std::uint64_t stop = range.stopOffset;
    // Skipped lines can put the start at or past the stop, where the unsigned difference would
    // wrap: start 120 and stop 100 give 0.
    range.sizeHint = stop > range.startOffset ? stop - range.startOffset : 0;
    range.bytesTotal = input.size();
    // Threads need a range that begins at a line start; any other start state goes to the calling
    // thread, whatever the size.
    if (context.threads > 1 && worthThreads(range.sizeHint) &&
        range.start == ScanState::LineStart) {
        return readInParallel(input, context, range, sink);
    }
    return readOnCallingThread(*input.sourceAt(range.startOffset), input.name(), context, range,
                               sink);
}

void readInMemory(RandomInput& input, const ReadContext& context, RowSink& sink) {
    readRandomInput(input, context, fromTheStart(context.dialect, input.size(), input.size()),
                    sink);
}

// A thread count far past the cores only costs: it is capped.
constexpr unsigned threadsPerCoreAtMost = 4;

// Never returns 0. With 8 cores reported, 0 asked gives 8, 6 gives 6 and 100 gives 32; when the
// core count is unknown it counts as 1, so at most 4.
unsigned threadsFor(unsigned asked) {
    const unsigned reported = std::thread::hardware_concurrency();
    const unsigned cores = reported != 0 ? reported : 1;
    if (asked != 0) {
        return std::min(asked, cores * threadsPerCoreAtMost);
    }
    return cores;
}

ReadContext contextOf(const ReadOptions& options) {
    ReadContext context;
    context.dialect = dialectOf(options);
    context.threads = threadsFor(options.threads);
    // Only the address is kept, so `options` must outlive the context.
    context.onProgress = &options.onProgress;
    return context;
}

// A `size` of 0 stands for a length not known, as readStream() passes it.
ParseRange wholeInput(const Dialect& dialect, std::uint64_t size) {
    ParseRange range;
    range.headerFirst = dialect.header;
    range.sizeHint = size;
    range.bytesTotal = size;
    return range;
}

void readFile(const std::string& path, const ReadContext& context, RowSink& sink) {
    OpenedInput opened(path);
    if (opened.codec() != Codec::None) {
        readCompressed(opened.file(), opened.takeSource(), opened.codec(), path, context, sink);
        return;
    }
    if (!opened.hasTrustedSize() || context.threads == 1) {
        // Read in order from the start: a regular file up to its size at the
        // open, any other input to its end.
        readOnCallingThread(*opened.takeSource(), path, context,
                            wholeInput(context.dialect, opened.file().regularFileSize()), sink);
        return;
    }
    RandomInput& input = opened.sized();
    readRandomInput(input, settledFromFirstRecord(input, context, sink),
                    fromTheStart(context.dialect, input.size(), input.size()), sink);
}

void readFile(const std::string& path, const Dialect& dialect, unsigned threads,
              const ReadOptions* options, RowSink& sink) {
    ReadContext context;
    context.dialect = dialect;
    context.threads = threadsFor(threads);
    context.onProgress = options != nullptr ? &options->onProgress : nullptr;
    readFile(path, context, sink);
}

void readText(std::string_view text, const ReadContext& context, RowSink& sink) {
    TextInput input(text);
    readRandomInput(input, context, fromTheStart(context.dialect, input.size(), input.size()),
                    sink);
}

void readStream(std::istream& in, const ReadContext& context, RowSink& sink) {
    // fail() ignores a lone end-of-file bit, so a stream already at its end is read as empty
    // input.
    if (in.fail()) {
        throw readFailure(streamName, 1, 0);  // a stream that failed before the read
    }
    StreamSource source(in);
    readOnCallingThread(source, streamName, context, wholeInput(context.dialect, 0), sink);
}

void readFileRange(const std::string& path, std::uint64_t begin, std::uint64_t end,
                   const ReadContext& context, RowSink& sink) {
    OpenedInput opened(path, OpenedInput::Accepts::RegularFile);
    if (opened.codec() != Codec::None) {
        readCompressedRange(opened.file(), opened.takeSource(), opened.codec(), path, begin, end,
                            context, sink);
        return;
    }
    RandomInput& input = opened.sized();
    const ReadContext planned = settledFromFirstRecord(input, context, sink);
    const Dialect& dialect = planned.dialect;
    // In a file of 500 bytes, 400 to 900 becomes 400 to 500, and a begin of 500 or more reads no
    // records.
    end = std::min(end, input.size());
    if (begin >= end) {
        return;
    }
    // Only a range from offset 0 can hold the header and the skipped lines, so it takes the path
    // of a whole read, stopped at `end`.
    if (begin == 0) {
        readRandomInput(input, planned, fromTheStart(dialect, end, input.size()), sink);
        return;
    }
    const std::optional<ParseRange> range = startOfRecordsFrom(input, dialect, begin, end);
    if (!range) {
        throw inputChanged(path);  // the file is shorter than it was when opened
    }
    // One record may span the whole range: for 100 to 200 with the next record at 240, nothing
    // starts here.
    if (range->startOffset >= end) {
        return;
    }
    readRandomInput(input, planned, *range, sink);
}

}  // namespace csvio::detail
