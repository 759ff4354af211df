#include "compress/CompressedRead.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "compress/Decompressor.h"
#include "compress/WholeGzip.h"
#include "parallel/ParallelReader.h"
#include "read/ReadErrors.h"

namespace csvio::detail {

namespace {

const char* const byteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t byteOrderMarkSize = 3;
constexpr std::size_t skipBlock = std::size_t{1} << 18;

// Bytes already read from a source that cannot give them again, then the
// rest of that source.
class ReplaySource final : public ByteSource {
public:
    ReplaySource(std::string first, ByteSource& rest) : first_(std::move(first)), rest_(rest) {}
    std::ptrdiff_t read(char* into, std::size_t size, int& error) override {
        if (taken_ == first_.size()) {
            return rest_.read(into, size, error);
        }
        const std::size_t count = std::min(size, first_.size() - taken_);
        std::memcpy(into, first_.data() + taken_, count);
        taken_ += count;
        return static_cast<std::ptrdiff_t>(count);
    }

private:
    std::string first_;
    std::size_t taken_ = 0;
    ByteSource& rest_;
};

// Reads up to `size` bytes, short only at the end of the source or when a
// read fails (`error` then set; the bytes before it are kept).
std::string readUpTo(ByteSource& source, std::size_t size, int& error) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const std::ptrdiff_t now = source.read(&bytes[got], size - got, error);
        if (now <= 0) {
            break;
        }
        got += static_cast<std::size_t>(now);
    }
    bytes.resize(got);
    return bytes;
}

void parseOnCallingThread(ByteSource& source, const Dialect& dialect, const ParseRange& range,
                          const std::string& path, const ReadOptions* options, RowSink& sink) {
    const RoundingToNearest rounding;
    const NumberContext numbers = NumberContext::ofGlobalLocale();
    ProgressReporter progress(options);
    parseRecords(source, dialect, numbers, range, sink, path, &progress);
    progress.finish();
}

// Runs `read` over the text of `compressed`, a failure of the codec told as
// such at the line of the text where it lies.
template <typename Read>
void readDecompressed(std::unique_ptr<ByteSource> compressed, Codec codec, const std::string& path,
                      std::size_t blocksAhead, Read&& read) {
    if (!codecBuiltIn(codec)) {
        throw codecMissing(path, codecName(codec), codecLibrary(codec));
    }
    DecompressingSource text(std::move(compressed), codec, blocksAhead);
    try {
        read(text);
    } catch (const ReadError& error) {
        if (error.kind() != ReadError::Kind::Read || text.codecFailure().empty()) {
            throw;
        }
        throw corruptData(path, error.line(), codecName(codec), text.codecFailure());
    }
}

// On several threads, the text goes to the parallel driver in batches of
// this many blocks, decompressed while the batch before is parsed. A batch
// holds enough ranges to keep every thread busy (the driver's ranges are at
// least 1 MiB): smaller ones left threads idle at each batch's end. The
// decompressing thread has room for a whole batch ahead, so that it never
// waits for a parse.
constexpr std::size_t blocksPerBatch = 32;
constexpr std::size_t batchBlocksAhead = blocksPerBatch + defaultBlocksAhead;

unsigned threadsFor(unsigned asked) {
    if (asked != 0) {
        return asked;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores != 0 ? cores : 1;
}

// Passes everything on to `to`, the lines and byte offsets of one batch
// moved to where the batch lies in the whole text.
class ShiftedSink final : public RowSink {
public:
    ShiftedSink(RowSink& to, std::int64_t linesBefore, std::uint64_t bytesBefore)
        : to_(to), linesBefore_(linesBefore), bytesBefore_(bytesBefore) {}

    /// Whether `to` stopped the read.
    bool stopped() const noexcept { return stopped_; }

    std::vector<double>& startRow(std::size_t expectedSize) override {
        return to_.startRow(expectedSize);
    }
    bool finishRow(std::int64_t line) override {
        return keepGoing(to_.finishRow(line + linesBefore_));
    }
    void abandonRow() override { to_.abandonRow(); }
    void expectRows(std::size_t more) override { to_.expectRows(more); }
    std::size_t rowCount() const override { return to_.rowCount(); }
    bool acceptRow(const double* values, std::size_t count, std::int64_t line) override {
        return keepGoing(to_.acceptRow(values, count, line + linesBefore_));
    }
    bool wantsLines() const override { return to_.wantsLines(); }
    std::vector<double>* placeRows(std::size_t count) override {
        // Room for twice the rows so far, so that the table grows geometrically
        // over the batches rather than by one batch at a time.
        to_.expectRows(std::max(count, to_.rowCount()));
        return to_.placeRows(count);
    }
    bool keepsTable() const override { return to_.keepsTable(); }
    void header(std::vector<std::string>&& names) override { to_.header(std::move(names)); }
    void report(const CellReport& report) override {
        CellReport moved = report;
        moved.line += linesBefore_;
        moved.offset += bytesBefore_;
        to_.report(moved);
    }
    bool wantsReports() const override { return to_.wantsReports(); }

private:
    bool keepGoing(bool more) {
        stopped_ = stopped_ || !more;
        return more;
    }

    RowSink& to_;
    std::int64_t linesBefore_;
    std::uint64_t bytesBefore_;
    bool stopped_ = false;
};

// Bytes in memory, then a failure: the last bytes of a text whose
// decompression failed, so that the engine meets the failure where it lies.
class BytesThenFailure final : public ByteSource {
public:
    BytesThenFailure(std::string_view bytes, int error) : bytes_(bytes), error_(error) {}
    std::ptrdiff_t read(char* into, std::size_t size, int& error) override {
        if (bytes_.empty()) {
            error = error_;
            return -1;
        }
        const std::size_t count = std::min(size, bytes_.size());
        std::memcpy(into, bytes_.data(), count);
        bytes_.remove_prefix(count);
        return static_cast<std::ptrdiff_t>(count);
    }

private:
    std::string_view bytes_;
    int error_;
};

// The text of a compressed file read in batches, each cut right after a
// line feed where the record layer is at a line start, so that it parses as
// a text of its own; the batches' lines, offsets and errors are moved to
// where they lie in the whole text.
class BatchedRead {
public:
    BatchedRead(DecompressingSource& text, const Dialect& dialect, unsigned threads,
                const std::string& path, RowSink& sink)
        : text_(text),
          dialect_(dialect),
          threads_(threads),
          path_(path),
          sink_(sink),
          batchBytes_(blocksPerBatch * decompressionBlockBytes()) {}

    void run(const ReadOptions* options) {
        ProgressReporter progress(options);
        bool headerPending = dialect_.header;
        for (;;) {
            const std::size_t cut = nextCut();
            if (failed_) {
                parseUpToTheFailure(headerPending);
                return;
            }
            Dialect piece = dialect_;
            piece.header = headerPending;
            piece.skipByteOrderMark = dialect_.skipByteOrderMark && bytesBefore_ == 0;
            ShiftedSink shifted(sink_, linesBefore_, bytesBefore_);
            try {
                readText(std::string_view(buffer_.data(), cut), piece, threads_, nullptr, shifted);
            } catch (const ReadError& error) {
                throw inWholeInput(error, path_, linesBefore_);
            }
            progress.update(bytesBefore_ + cut, 0);
            if (shifted.stopped() || (atEnd_ && cut == filled_)) {
                break;
            }
            headerPending = headerPending && cutRecords_ == 0;
            linesBefore_ += static_cast<std::int64_t>(cutLineFeeds_);
            bytesBefore_ += cut;
            dropFront(cut);
        }
        progress.finish();
    }

private:
    // Reads and scans until a batch can be cut; returns its length. At the
    // end of the text, the batch is the rest of it.
    std::size_t nextCut() {
        std::size_t target = std::max(batchBytes_, filled_ + 1);
        for (;;) {
            fillTo(target);
            if (failed_) {
                return 0;
            }
            if (atEnd_) {
                return filled_;
            }
            if (const std::size_t cut = scanToLastLineFeed(); cut != 0) {
                return cut;
            }
            target += batchBytes_;  // a record longer than the batch: take more
        }
    }

    // Grows the buffer with the bytes it takes, so that a small text costs
    // no batch of memory.
    void fillTo(std::size_t target) {
        while (filled_ < target && !atEnd_ && !failed_) {
            if (filled_ == buffer_.size()) {
                buffer_.resize(std::min(target, std::max(2 * filled_, decompressionBlockBytes())));
            }
            int error = 0;
            const std::ptrdiff_t got =
                text_.read(buffer_.data() + filled_, buffer_.size() - filled_, error);
            if (got < 0) {
                failed_ = true;
                error_ = error;
            } else if (got == 0) {
                atEnd_ = true;
            } else {
                filled_ += static_cast<std::size_t>(got);
            }
        }
    }

    // Scans from where the last scan stopped to just after the last line
    // feed read. Returns that place when it is a line start, else 0.
    std::size_t scanToLastLineFeed() {
        const char* const begin = buffer_.data();
        const char* end = begin + filled_;
        while (end != begin + scanned_ && end[-1] != '\n') {
            --end;
        }
        if (end == begin + scanned_) {
            return 0;
        }
        if (scanned_ == 0 && bytesBefore_ == 0 && dialect_.skipByteOrderMark &&
            filled_ >= byteOrderMarkSize &&
            std::memcmp(begin, byteOrderMark, byteOrderMarkSize) == 0) {
            scanned_ = byteOrderMarkSize;  // the parse skips it: so does the scan
        }
        const ScanResult result =
            scanRecords(dialect_, state_, begin + scanned_, end, false, false);
        state_ = result.state;
        cutLineFeeds_ += result.lineFeeds;
        cutRecords_ += result.records;
        scanned_ = static_cast<std::size_t>(end - begin);
        return state_ == ScanState::LineStart ? scanned_ : 0;
    }

    void dropFront(std::size_t bytes) {
        std::memmove(buffer_.data(), buffer_.data() + bytes, filled_ - bytes);
        filled_ -= bytes;
        scanned_ = 0;
        state_ = ScanState::LineStart;
        cutLineFeeds_ = 0;
        cutRecords_ = 0;
    }

    // The bytes before a failure go through the engine on this thread, which
    // parses every record that ended before it and then meets it.
    void parseUpToTheFailure(bool headerPending) {
        BytesThenFailure source(std::string_view(buffer_.data(), filled_),
                                error_ != 0 ? error_ : EIO);
        ParseRange range;
        range.headerFirst = headerPending;
        Dialect piece = dialect_;
        piece.skipByteOrderMark = dialect_.skipByteOrderMark && bytesBefore_ == 0;
        ShiftedSink shifted(sink_, linesBefore_, bytesBefore_);
        const RoundingToNearest rounding;
        const NumberContext numbers = NumberContext::ofGlobalLocale();
        try {
            parseRecords(source, piece, numbers, range, shifted, path_, nullptr);
        } catch (const ReadError& error) {
            throw inWholeInput(error, path_, linesBefore_);
        }
    }

    DecompressingSource& text_;
    const Dialect& dialect_;
    unsigned threads_;
    const std::string& path_;
    RowSink& sink_;
    std::size_t batchBytes_;
    std::vector<char> buffer_;
    std::size_t filled_ = 0;
    std::size_t scanned_ = 0;  // bytes of the buffer scanned, ending in state_
    ScanState state_ = ScanState::LineStart;
    std::uint64_t cutLineFeeds_ = 0;  // in the bytes scanned
    std::uint64_t cutRecords_ = 0;
    std::int64_t linesBefore_ = 0;  // of the text, before the buffer's first byte
    std::uint64_t bytesBefore_ = 0;
    bool atEnd_ = false;
    bool failed_ = false;
    int error_ = 0;
};

// The parse of [begin, end) of a text read from its start: the quote scan
// runs over the bytes before `begin` to learn the state there, as the range
// driver does on a file.
void readRangeOfText(ByteSource& text, std::uint64_t begin, std::uint64_t end,
                     const Dialect& dialect, const std::string& path, const ReadOptions* options,
                     RowSink& sink) {
    ParseRange range;
    range.stopOffset = end;
    range.headerFirst = dialect.header;
    int error = 0;
    std::string pending = readUpTo(text, byteOrderMarkSize, error);  // the bytes from `at` on
    std::uint64_t at = 0;
    if (begin != 0) {
        // A record can only start after a byte-order mark that is skipped.
        if (dialect.skipByteOrderMark && pending == byteOrderMark) {
            pending.clear();
            at = byteOrderMarkSize;
        }
        ScanState state = ScanState::LineStart;
        bool noRecordBefore = true;
        char before = '\n';
        bool scanned = false;
        while (at < begin) {
            if (pending.empty() && error == 0) {
                pending = readUpTo(
                    text, static_cast<std::size_t>(std::min<std::uint64_t>(skipBlock, begin - at)),
                    error);
            }
            if (pending.empty()) {
                if (error != 0) {
                    throw readFailure(path, 0, error);
                }
                return;  // the text ends before the range
            }
            const std::size_t used =
                static_cast<std::size_t>(std::min<std::uint64_t>(pending.size(), begin - at));
            const ScanResult result =
                scanRecords(dialect, state, pending.data(), pending.data() + used, false, false);
            state = result.state;
            noRecordBefore = noRecordBefore && result.records == 0;
            before = pending[used - 1];
            scanned = true;
            at += used;
            pending.erase(0, used);
        }
        if (pending.empty() && error == 0) {
            pending = readUpTo(text, 1, error);  // the byte at `begin`
        }
        if (state == ScanState::CarriageReturnAtLineStart && noRecordBefore) {
            // A line that starts with a CR right before `begin`: a record
            // unless a line feed follows.
            noRecordBefore = !pending.empty() && pending[0] == '\n';
        }
        if (dialect.quote == '\0' && scanned) {
            // Mid-line, the rest of the line belongs to the range before.
            state = before == '\n' ? ScanState::LineStart : ScanState::InComment;
        }
        range.start = state;
        range.headerFirst = noRecordBefore && dialect.header;
    }
    range.startOffset = at;
    if (at >= end) {
        return;
    }
    ReplaySource rest(std::move(pending), text);
    parseOnCallingThread(rest, dialect, range, path, options, sink);
}

// The whole text of a compressed input: on the calling thread, or in
// batches on several.
void readWhole(std::unique_ptr<ByteSource> compressed, Codec codec, const Dialect& dialect,
               unsigned threads, const std::string& path, const ReadOptions* options,
               RowSink& sink) {
    if (threadsFor(threads) == 1) {
        readDecompressed(
            std::move(compressed), codec, path, defaultBlocksAhead, [&](DecompressingSource& text) {
                parseOnCallingThread(text, dialect, wholeInput(dialect, 0), path, options, sink);
            });
        return;
    }
    readDecompressed(std::move(compressed), codec, path, batchBlocksAhead,
                     [&](DecompressingSource& text) {
                         BatchedRead(text, dialect, threads, path, sink).run(options);
                     });
}

// A text decompressed whole, read as a text in memory is; its errors name
// the file.
void readWholeText(std::string_view text, const Dialect& dialect, unsigned threads,
                   const std::string& path, const ReadOptions* options, RowSink& sink) {
    try {
        readText(text, dialect, threads, options, sink);
    } catch (const ReadError& error) {
        throw inWholeInput(error, path, 0);
    }
}

}  // namespace

void readFileDecompressed(const std::string& path, const Dialect& dialect, unsigned threads,
                          const ReadOptions* options, RowSink& sink) {
    InputFile file(path);
    if (!file.isOpen()) {
        throw openFailure(path, file.openError());
    }
    if (file.isRegularFile()) {
        const Codec codec = codecOfFile(file);
        if (codec == Codec::None) {
            readFile(path, dialect, threads, options, sink);
            return;
        }
        if (codec == Codec::Gzip && sink.keepsTable()) {
            if (const std::optional<WholeText> text = decompressGzipWhole(file)) {
                readWholeText(text->view(), dialect, threads, path, options, sink);
                return;
            }
        }
        readWhole(std::make_unique<FileSource>(file), codec, dialect, threads, path, options, sink);
        return;
    }
    // A pipe gives its first bytes once: they go to whichever reader follows.
    FileSource pipe(file);
    int error = 0;
    std::string start = readUpTo(pipe, codecMagicBytes, error);
    const Codec codec = codecOfStart(start.data(), start.size());
    auto source = std::make_unique<ReplaySource>(std::move(start), pipe);
    if (codec == Codec::None) {
        parseOnCallingThread(*source, dialect, wholeInput(dialect, 0), path, options, sink);
        return;
    }
    readWhole(std::move(source), codec, dialect, threads, path, options, sink);
}

void readFileRangeDecompressed(const std::string& path, std::uint64_t begin, std::uint64_t end,
                               const Dialect& dialect, unsigned threads, const ReadOptions* options,
                               RowSink& sink) {
    Codec codec = Codec::None;
    {
        InputFile file(path);
        codec = file.isOpen() ? codecOfFile(file) : Codec::None;
    }
    if (codec == Codec::None || begin >= end) {
        readFileRange(path, begin, end, dialect, threads, options, sink);
        return;
    }
    InputFile file(path);
    if (!file.isOpen()) {
        throw openFailure(path, file.openError());
    }
    readDecompressed(std::make_unique<FileSource>(file), codec, path, defaultBlocksAhead,
                     [&](DecompressingSource& text) {
                         readRangeOfText(text, begin, end, dialect, path, options, sink);
                     });
}

}  // namespace csvio::detail
