#include "compress/CompressedRead.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "compress/Decompressor.h"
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
void readText(std::unique_ptr<ByteSource> compressed, Codec codec, const std::string& path,
              Read&& read) {
    if (!codecBuiltIn(codec)) {
        throw codecMissing(path, codecName(codec), codecLibrary(codec));
    }
    DecompressingSource text(std::move(compressed), codec);
    try {
        read(text);
    } catch (const ReadError& error) {
        if (error.kind() != ReadError::Kind::Read || text.codecFailure().empty()) {
            throw;
        }
        throw corruptData(path, error.line(), codecName(codec), text.codecFailure());
    }
}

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
        readText(std::make_unique<FileSource>(file), codec, path, [&](ByteSource& text) {
            parseOnCallingThread(text, dialect, wholeInput(dialect, 0), path, options, sink);
        });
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
    readText(std::move(source), codec, path, [&](ByteSource& text) {
        parseOnCallingThread(text, dialect, wholeInput(dialect, 0), path, options, sink);
    });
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
    readText(std::make_unique<FileSource>(file), codec, path, [&](ByteSource& text) {
        readRangeOfText(text, begin, end, dialect, path, options, sink);
    });
}

}  // namespace csvio::detail
