#include "readers/CompressedRead.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "compress/Decompressor.h"
#include "compress/WholeGzip.h"
#include "engine/ReadErrors.h"
#include "parallel/RangePlan.h"
#include "readers/Drivers.h"
#include "readers/ReadPlan.h"

namespace csvio::detail {

namespace {

// On several threads, the text goes to the parallel driver in batches of
// this many blocks, decompressed while the batch before is parsed. The
// driver's ranges are at least 1 MiB: a batch of 8 left threads idle at its
// end, one of 32 left a long last parse after the decompression's end (on
// 15 cores, 16 read a 100 MB zstd file of small integers into a table in
// 0.30 to 0.34 s, 8 in 0.39 to 0.45 s, 32 in 0.33 to 0.35 s). The
// decompressing thread has room for a whole batch ahead, so that it never
// waits for a parse.
constexpr std::size_t blocksPerBatch = 16;
constexpr std::size_t batchBlocksAhead = blocksPerBatch + defaultBlocksAhead;

// A range's read keeps this much of the text below the farthest byte asked
// for: the range planner looks back a little, never far.
constexpr std::uint64_t rangeLookBack = std::uint64_t{4} << 20;

constexpr std::uint64_t unknownSize = std::numeric_limits<std::uint64_t>::max();

// The text of a compressed input, decompressed forward into memory and read
// at its own offsets; the bytes before floor() are gone. In a batch, readers
// see the text as ending at the batch's end and never decompress more (the
// parallel driver reads from several threads); in a range's read, a read
// decompresses as far as it asks, and the bytes far behind it are dropped.
class TextWindow final : public RandomInput {
public:
    TextWindow(ByteSource& text, const std::string& path) : text_(text), path_(path) {}

    std::uint64_t size() const override { return visibleEnd_ != unknownSize ? visibleEnd_ : end(); }
    const std::string& name() const override { return path_; }
    std::ptrdiff_t readAt(std::uint64_t offset, char* into, std::size_t size, int& error) override {
        const std::uint64_t want = std::min(offset + size, visibleEnd_);
        if (readsDecompress_) {
            advance(offset, want);
        }
        if (offset < floor_) {
            error = EIO;  // only a look back farther than the window keeps
            return -1;
        }
        // A batch's text is all there, and its readers must not look past it:
        // the next batch may be filling in behind it.
        const std::uint64_t available = readsDecompress_ ? std::min(want, filled_) : want;
        if (offset >= available) {
            if (readsDecompress_ && failed_ && offset < visibleEnd_) {
                error = error_;
                return -1;
            }
            return 0;
        }
        const auto count = static_cast<std::size_t>(available - offset);
        std::memcpy(into, at(offset), count);
        return static_cast<std::ptrdiff_t>(count);
    }

    /// Decompresses until the text reaches `offset`, its end or a failure.
    void fillTo(std::uint64_t offset) {
        while (filled_ < offset && !atEnd_ && !failed_) {
            const std::size_t used = static_cast<std::size_t>(filled_ - floor_);
            if (used == buffer_.size()) {
                // At least a block more, doubling for a record longer than a batch.
                const auto wanted = static_cast<std::size_t>(offset - floor_);
                buffer_.resize(std::max({wanted, used + decompressionBlockBytes(), 2 * used}));
            }
            fillRoom();
        }
    }

    /// Decompresses until the text reaches `offset`, its end, a failure or
    /// the end of the buffer's room, never moving the buffer. Returns whether
    /// it stopped for want of room.
    bool fillInPlaceTo(std::uint64_t offset) {
        while (filled_ < offset && !atEnd_ && !failed_) {
            if (filled_ - floor_ == buffer_.size()) {
                return true;
            }
            fillRoom();
        }
        return false;
    }

    /// Room in the buffer for `bytes` more than it holds.
    void makeRoomFor(std::uint64_t bytes) {
        const auto wanted = static_cast<std::size_t>(filled_ - floor_ + bytes);
        if (buffer_.size() < wanted) {
            buffer_.resize(wanted);
        }
    }

    /// Decompresses up to `to`, keeping rangeLookBack bytes below `from` and
    /// forgetting those before.
    void advance(std::uint64_t from, std::uint64_t to) {
        for (;;) {
            const std::uint64_t low = std::min(from, filled_);
            if (low > rangeLookBack) {
                dropBefore(low - rangeLookBack, rangeLookBack);
            }
            if (filled_ >= to || atEnd_ || failed_) {
                return;
            }
            fillTo(std::min(to, filled_ + rangeLookBack));
        }
    }

    /// Forgets the text before `offset`, once that frees at least `atLeast`.
    void dropBefore(std::uint64_t offset, std::uint64_t atLeast = 0) {
        offset = std::min(offset, filled_);
        if (offset <= floor_ || offset - floor_ < atLeast) {
            return;
        }
        const auto kept = static_cast<std::size_t>(filled_ - offset);
        std::memmove(buffer_.data(), at(offset), kept);
        floor_ = offset;
    }

    /// Readers see the text as ending at `offset` and never decompress.
    void showUpTo(std::uint64_t offset) {
        visibleEnd_ = offset;
        readsDecompress_ = false;
    }
    /// Readers see the whole text and decompress as they read.
    void showAll() {
        visibleEnd_ = unknownSize;
        readsDecompress_ = true;
    }

    const char* at(std::uint64_t offset) const {
        return buffer_.data() + static_cast<std::size_t>(offset - floor_);
    }
    std::uint64_t floor() const noexcept { return floor_; }
    std::uint64_t filled() const noexcept { return filled_; }
    bool atEnd() const noexcept { return atEnd_; }
    bool failed() const noexcept { return failed_; }
    int error() const noexcept { return error_; }

private:
    std::uint64_t end() const { return atEnd_ ? filled_ : unknownSize; }

    // One read of the text into the buffer's room after filled_.
    void fillRoom() {
        const auto used = static_cast<std::size_t>(filled_ - floor_);
        int error = 0;
        const std::ptrdiff_t got = text_.read(buffer_.data() + used, buffer_.size() - used, error);
        if (got < 0) {
            failed_ = true;
            error_ = error != 0 ? error : EIO;
        } else if (got == 0) {
            atEnd_ = true;
        } else {
            filled_ += static_cast<std::uint64_t>(got);
        }
    }

    ByteSource& text_;
    const std::string& path_;
    std::vector<char> buffer_;  // the text from floor_ to filled_
    std::uint64_t floor_ = 0;   // offset of buffer_[0] in the text
    std::uint64_t filled_ = 0;  // offset of the end of what was decompressed
    std::uint64_t visibleEnd_ = unknownSize;
    bool readsDecompress_ = true;
    bool atEnd_ = false;
    bool failed_ = false;
    int error_ = 0;
};

// The window's bytes from `offset` on, then its failure: the last bytes of a
// text whose decompression failed, so that the engine meets the failure
// where it lies.
class BytesThenFailure final : public ByteSource {
public:
    BytesThenFailure(const TextWindow& window, std::uint64_t offset)
        : bytes_(window.at(offset), static_cast<std::size_t>(window.filled() - offset)),
          error_(window.error()) {}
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

// A thread that runs one task beside the calling thread, joined before it is
// destroyed; the task's exception is thrown again by join(). When no thread
// can be had, the task is not run (its caller does the work itself).
class Lookahead {
public:
    Lookahead() = default;
    Lookahead(const Lookahead&) = delete;
    Lookahead& operator=(const Lookahead&) = delete;
    ~Lookahead() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void start(std::function<void()> task) {
        try {
            thread_ = std::thread([this, task = std::move(task)] {
                try {
                    task();
                } catch (...) {
                    failure_ = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
        }
    }
    void join() {
        if (thread_.joinable()) {
            thread_.join();
        }
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    std::thread thread_;
    std::exception_ptr failure_;
};

// The text of a compressed input read in batches on several threads, each
// cut right after a line feed where the record layer is at a line start, so
// that the parallel driver parses it as a range of its own: at the batch's
// offset and line in the whole text, its header first while no record came
// before.
class BatchedRead {
    // Where a batch ends, and what the scan counted before that.
    struct Cut {
        std::uint64_t offset = 0;
        std::uint64_t lineFeeds = 0;
        std::uint64_t records = 0;
    };

public:
    BatchedRead(ByteSource& text, const std::string& path, const ReadContext& context,
                std::uint64_t textSizeHint, RowSink& sink)
        : window_(text, path),
          path_(path),
          context_(context),
          sink_(sink),
          batchBytes_(blocksPerBatch * decompressionBlockBytes()),
          textSizeHint_(textSizeHint) {
        batchContext_ = context;
        batchContext_.onProgress = nullptr;  // told here, for the whole text
    }

    void run() {
        ProgressReporter progress(context_.onProgress);
        startScan();
        ParseRange range = wholeInput(context_.dialect, 0);
        Cut cut = *nextCut(window_.floor(), false);
        for (;;) {
            if (window_.failed()) {
                parseUpToTheFailure(range);
                return;
            }
            window_.showUpTo(cut.offset);
            range.stopOffset = cut.offset;
            range.sizeHint = cut.offset - range.startOffset;
            makeRoom(cut);
            const bool last = window_.atEnd() && cut.offset == window_.filled();
            std::optional<Cut> next;
            bool stopped = false;
            {
                // The next batch is decompressed and cut while this one is
                // parsed, so that the parsing threads wait on neither.
                Lookahead ahead;
                if (!last) {
                    window_.makeRoomFor(batchBytes_ + decompressionBlockBytes());
                    ahead.start(
                        [this, &next, from = cut.offset - 1] { next = nextCut(from, true); });
                }
                if (range.startOffset == 0) {
                    // The first batch holds the first record whole: it ends
                    // at a line start.
                    batchContext_ = settledFromFirstRecord(window_, batchContext_, sink_);
                }
                stopped =
                    readRandomInput(window_, batchContext_, range, sink_) == ParseEnd::Stopped;
                ahead.join();
            }
            if (stopped) {
                break;
            }
            progress.update(cut.offset, 0);
            if (last) {
                break;
            }
            range = nextRange(range, cut);
            window_.dropBefore(cut.offset -
                               1);  // the line feed before the cut stays for the planner
            cut = next ? *next : *nextCut(window_.floor(), false);
        }
        progress.finish();
    }

private:
    // Where the scan for cuts starts: past the lines the dialect skips (which
    // belong to no record), or a byte-order mark that is skipped.
    void startScan() {
        const Dialect& dialect = context_.dialect;
        std::uint64_t lines = 0;
        while (lines < dialect.skipLines) {
            window_.fillTo(scanned_ + 1);
            if (window_.filled() <= scanned_) {
                return;  // the text ends, or fails, within the skipped lines
            }
            const char* begin = window_.at(scanned_);
            const auto size = static_cast<std::size_t>(window_.filled() - scanned_);
            const void* lineFeed = std::memchr(begin, '\n', size);
            if (lineFeed == nullptr) {
                scanned_ = window_.filled();
                continue;
            }
            scanned_ += static_cast<std::uint64_t>(static_cast<const char*>(lineFeed) - begin) + 1;
            ++lines;
            ++lineFeeds_;
        }
        if (dialect.skipLines == 0 && dialect.skipByteOrderMark) {
            window_.fillTo(byteOrderMark.size());
            if (window_.filled() >= byteOrderMark.size() &&
                std::string_view(window_.at(0), byteOrderMark.size()) == byteOrderMark) {
                scanned_ = byteOrderMark.size();
            }
        }
    }

    // Decompresses and scans until a batch of about batchBytes_ from `from`
    // can be cut; returns where. At the end of the text, the batch is the
    // rest of it; after a failure, the cut is at 0. In place, while the batch
    // before is parsed from the window, the buffer never moves and nothing is
    // shown: empty when its room ran out first (a call not in place goes on
    // from there).
    std::optional<Cut> nextCut(std::uint64_t from, bool inPlace) {
        if (!inPlace) {
            window_.showAll();
        }
        std::uint64_t target = std::max(from + batchBytes_, window_.filled() + 1);
        for (;;) {
            if (!inPlace) {
                window_.fillTo(target);
            } else if (window_.fillInPlaceTo(target)) {
                return std::nullopt;
            }
            if (const std::optional<Cut> cut = cutAfterFill()) {
                return cut;
            }
            target += batchBytes_;  // a record longer than the batch: take more
        }
    }

    // The cut once the window was filled: at its end, at its failure (0), or
    // after its last line feed if that is a line start. Empty when none is.
    std::optional<Cut> cutAfterFill() {
        if (window_.failed()) {
            return Cut{};
        }
        if (window_.atEnd()) {
            return Cut{window_.filled(), lineFeeds_, records_};
        }
        if (scanToLastLineFeed()) {
            return Cut{scanned_, lineFeeds_, records_};
        }
        return std::nullopt;
    }

    // Scans from where the last scan stopped to just after the last line
    // feed decompressed. Returns whether that is a line start.
    bool scanToLastLineFeed() {
        const char* const from = window_.at(scanned_);
        // The bytes before noLineFeedBefore_ were looked through already: a
        // record longer than a batch is looked through once, not once per
        // fill (which was quadratic in its length).
        const char* const unseen = window_.at(std::max(scanned_, noLineFeedBefore_));
        const char* const filled = window_.at(window_.filled());
        const char* end = filled;
        while (end != unseen && end[-1] != '\n') {
            --end;
        }
        countLineFeedSearch(static_cast<std::uint64_t>(filled - end));
        if (end == unseen) {
            noLineFeedBefore_ = window_.filled();
            return false;
        }
        const ScanResult result = scanRecords(context_.dialect, state_, from, end, false, false);
        state_ = result.state;
        lineFeeds_ += result.lineFeeds;
        records_ += result.records;
        scanned_ += static_cast<std::uint64_t>(end - from);
        return state_ == ScanState::LineStart;
    }

    // Room in a table for the rows of the batch that ends at `cut`: for the
    // whole text's at the rate of those so far when its size is hinted (a
    // table that grows over the batches spends its time moving rows and
    // faulting in fresh pages), else for twice as many as so far.
    void makeRoom(const Cut& batchEnd) {
        const std::uint64_t cut = batchEnd.offset;
        const std::uint64_t records = batchEnd.records;
        const auto batchRecords = static_cast<std::size_t>(records - recordsBefore_);
        recordsBefore_ = records;
        const std::size_t rows = sink_.rowCount();
        if (!sink_.keepsTable() || rows + batchRecords <= reservedRows_) {
            return;
        }
        std::size_t more = std::max(batchRecords, rows);
        if (textSizeHint_ > cut) {
            // A hint is the file's word, which a corrupt one can break: the
            // room grows by 16 times the rows so far at most.
            constexpr double margin = 1.05;
            constexpr std::size_t mostGrowth = 16;
            const double perByte = static_cast<double>(records) / static_cast<double>(cut);
            const double expected = perByte * static_cast<double>(textSizeHint_) * margin;
            const double most = static_cast<double>(mostGrowth * more);
            const auto wanted = static_cast<std::size_t>(std::min(expected, most));
            more = std::max(more, wanted > rows ? wanted - rows : 0);
        }
        sink_.expectRows(more);
        reservedRows_ = rows + more;
    }

    // The range of the batch after the one that ended at `cut`.
    ParseRange nextRange(const ParseRange& batch, const Cut& cut) {
        ParseRange next = batch;
        next.startOffset = cut.offset;
        next.firstLine = 1 + static_cast<std::int64_t>(cut.lineFeeds);
        next.headerFirst = batch.headerFirst && cut.records == 0;
        return next;
    }

    // The bytes before a failure go through the engine on this thread, which
    // parses every record that ended before it and then meets it.
    void parseUpToTheFailure(const ParseRange& range) {
        BytesThenFailure source(window_, range.startOffset);
        ParseRange rest = range;
        rest.stopOffset = unknownSize;
        readOnCallingThread(source, path_, batchContext_, rest, sink_);
    }

    TextWindow window_;
    const std::string& path_;
    const ReadContext& context_;
    ReadContext batchContext_;
    RowSink& sink_;
    std::uint64_t batchBytes_;
    std::uint64_t scanned_ = 0;           // offset the scan reached, in state_
    std::uint64_t noLineFeedBefore_ = 0;  // from scanned_ to here, the text holds no line feed
    ScanState state_ = ScanState::LineStart;
    std::uint64_t lineFeeds_ = 0;      // in the bytes scanned
    std::uint64_t records_ = 0;        // that started in the bytes scanned
    std::uint64_t recordsBefore_ = 0;  // of those, in the batches before
    std::uint64_t textSizeHint_;       // 0 when unknown
    std::size_t reservedRows_ = 0;     // room made in the sink
};

// A compressed read's progress counts the compressed file's bytes, whose
// total is known, instead of the text's, whose total is not.
class CompressedProgress {
public:
    CompressedProgress(const ReadContext& context, const DecompressingSource& text,
                       std::uint64_t fileSize)
        : context_(context) {
        if (context.onProgress != nullptr && *context.onProgress) {
            const ProgressCallback& told = *context.onProgress;
            counted_ = [&told, &text, fileSize](std::uint64_t, std::uint64_t) {
                const std::uint64_t read = text.compressedBytesRead();
                told(fileSize != 0 ? std::min(read, fileSize) : read, fileSize);
            };
            context_.onProgress = &counted_;
        }
    }
    CompressedProgress(const CompressedProgress&) = delete;
    CompressedProgress& operator=(const CompressedProgress&) = delete;

    const ReadContext& context() const noexcept { return context_; }

private:
    ReadContext context_;
    ProgressCallback counted_;
};

// Runs `read` over the text of `compressed`, a failure of the codec told as
// such at the line of the text where it lies.
template <typename Read>
void withText(std::unique_ptr<ByteSource> compressed, Codec codec, const std::string& path,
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

}  // namespace

void readCompressed(InputFile& file, std::unique_ptr<ByteSource> compressed, Codec codec,
                    const std::string& path, const ReadContext& context, RowSink& sink) {
    if (codec == Codec::Gzip && sink.keepsTable()) {
        if (const std::optional<WholeText> text = decompressGzipWhole(file)) {
            TextInput input(text->view(), &path);
            readInMemory(input, settledFromFirstRecord(input, context, sink), sink);
            return;
        }
    }
    const std::uint64_t fileSize = file.regularFileSize();
    if (context.threads == 1) {
        withText(std::move(compressed), codec, path, defaultBlocksAhead,
                 [&](DecompressingSource& text) {
                     const CompressedProgress progress(context, text, fileSize);
                     readOnCallingThread(text, path, progress.context(),
                                         wholeInput(context.dialect, 0), sink);
                 });
        return;
    }
    const std::uint64_t sizeHint = textSizeHint(file, codec);
    withText(std::move(compressed), codec, path, batchBlocksAhead, [&](DecompressingSource& text) {
        const CompressedProgress progress(context, text, fileSize);
        BatchedRead(text, path, progress.context(), sizeHint, sink).run();
    });
}

void readCompressedRange(InputFile& file, std::unique_ptr<ByteSource> compressed, Codec codec,
                         const std::string& path, std::uint64_t begin, std::uint64_t end,
                         const ReadContext& context, RowSink& sink) {
    const std::uint64_t fileSize = file.regularFileSize();
    withText(
        std::move(compressed), codec, path, defaultBlocksAhead, [&](DecompressingSource& text) {
            const CompressedProgress progress(context, text, fileSize);
            // Every read here goes forward: the window keeps little behind.
            TextWindow window(text, path);
            // The header's names are settled even for an empty range, so that a
            // name the header lacks fails it as it fails every other range.
            ReadContext oneThread = settledFromFirstRecord(window, progress.context(), sink);
            if (begin >= end) {
                return;
            }
            oneThread.threads = 1;  // the text comes in order: a range's read follows it
            ParseRange range;
            if (begin == 0) {
                range = wholeInput(context.dialect, 0);
                range.stopOffset = end;
                const std::optional<ParseRange> after =
                    afterSkippedLines(window, context.dialect, range);
                if (!after) {
                    throw readFailure(path, 0, window.failed() ? window.error() : EIO);
                }
                range = *after;
            } else {
                const std::optional<ParseRange> from =
                    startOfRecordsFrom(window, context.dialect, begin, end);
                if (!from) {
                    return;  // the text ends before the range
                }
                range = *from;
            }
            if (range.startOffset >= end) {
                return;
            }
            readOnCallingThread(*window.sourceAt(range.startOffset), path, oneThread, range, sink);
        });
}

void readCompressedText(std::unique_ptr<ByteSource> compressed, Codec codec,
                        const std::string& path, const std::function<void(ByteSource&)>& read) {
    withText(std::move(compressed), codec, path, defaultBlocksAhead, read);
}

}  // namespace csvio::detail
