/*
 * Feeds a whole file or a whole text to a single parseRecords call, which passes what it finds to
 * the caller's RowSink. Both entry points first fix the rounding mode and take the locale's
 * decimal point, then build the source, so every number in the read is converted under the same
 * settings. The rounding mode is restored on return and also when an exception leaves.
 */
#include "ParallelReader.h"

#include "ReadErrors.h"

namespace csvio::detail {

namespace {

std::size_t chunkBytesForTesting = 0;

}  // namespace

// Describes the input as one range from its first byte, where a header may stand. A size of 0 can
// also mean unknown, as for a pipe.
ParseRange wholeInput(const Dialect& dialect, std::uint64_t size) {
    ParseRange range;
    range.headerFirst = dialect.header;
    range.sizeHint = size;
    range.bytesTotal = size;
    return range;
}

void setChunkBytesForTesting(std::size_t bytes) { chunkBytesForTesting = bytes; }

void readFile(const std::string& path, const Dialect& dialect, unsigned /*threads*/,
              const ReadOptions* options, RowSink& sink) {
    const RoundingToNearest rounding;
    const NumberContext numbers = NumberContext::ofGlobalLocale();
    InputFile file(path);
    if (!file.isOpen()) {
        throw openFailure(path, file.openError());
    }
    FileSource source(file);
    ProgressReporter progress(options);
    parseRecords(source, dialect, numbers, wholeInput(dialect, file.regularFileSize()), sink, path,
                 &progress);
    // Reached only when parseRecords returns; an exception skips it.
    progress.finish();
}

void readText(std::string_view text, const Dialect& dialect, unsigned /*threads*/,
              const ReadOptions* options, RowSink& sink) {
    static const std::string textName = "<text>";
    const RoundingToNearest rounding;
    const NumberContext numbers = NumberContext::ofGlobalLocale();
    TextSource source(text);
    ProgressReporter progress(options);
    parseRecords(source, dialect, numbers, wholeInput(dialect, text.size()), sink, textName,
                 &progress);
    progress.finish();
}

void readFileRange(const std::string& path, std::uint64_t begin, std::uint64_t end,
                   const Dialect& dialect, unsigned /*threads*/, const ReadOptions* options,
                   RowSink& sink) {
    (void)path, (void)begin, (void)end, (void)dialect, (void)options, (void)sink;
    throw std::logic_error("not yet");
}

}  // namespace csvio::detail
