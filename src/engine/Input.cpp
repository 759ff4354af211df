/*
 * Brings the bytes of files, streams and texts in memory to their readers, either in sequence
 * through a ByteSource or at an offset through a RandomInput. A read returns the bytes it got, 0
 * at the end and -1 on failure, with an error number where there is one. Opening a path looks at
 * its first bytes to tell the codec; an input that is not a regular file gives them only once, so
 * they are kept and replayed ahead of the rest. LoadedText gathers whole sources in one growing
 * buffer, and lineStartFrom moves an offset to a line's start.
 */
#include "engine/Input.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ios>
#include <istream>
#include <system_error>

#include "TestingKnobs.h"
#include "engine/ByteSearch.h"
#include "engine/ReadErrors.h"
#include "platform/Platform.h"

namespace csvio::detail {

namespace {

// How far lineStartFrom looks per read.
constexpr std::size_t lineSearchBlock = 4096;

// One total for all threads. Only the sum matters and no other data hangs on it, so relaxed
// additions are enough.
std::atomic<std::uint64_t> lineFeedSearchBytes{0};

/// A random input read from `offset` on.
class RangeSource final : public ByteSource {
public:
    // Keeps a reference, so the input must outlive the source. The offset is the source's own:
    // several can read one input, each at its own place.
    RangeSource(RandomInput& input, std::uint64_t offset) : input_(input), offset_(offset) {}
    std::ptrdiff_t read(char* into, std::size_t size, int& error) override {
        const std::ptrdiff_t got = input_.readAt(offset_, into, size, error);
        // Only a positive count moves the offset; a -1 converted to unsigned would step it back by
        // one.
        offset_ += got > 0 ? static_cast<std::uint64_t>(got) : 0;
        return got;
    }

private:
    RandomInput& input_;
    std::uint64_t offset_;
};

}  // namespace

// Reads what the stream's buffer holds, one refill at a time: a refill that
// fails then loses none of the bytes that came before it (a large read() of
// the stream would drop the whole request).
std::ptrdiff_t StreamSource::read(char* into, std::size_t size, int& error) {
    std::streambuf* const buffer = in_.rdbuf();
    if (buffer == nullptr || atEnd_) {
        return 0;
    }
    try {
        // sgetc() refills an empty buffer without taking the byte. The end is remembered, so the
        // stream is not asked again after it.
        if (std::char_traits<char>::eq_int_type(buffer->sgetc(), std::char_traits<char>::eof())) {
            atEnd_ = true;
            return 0;
        }
        // in_avail() may be 0 or -1 for a stream without a buffer, yet sgetc() has just shown one
        // byte. With 10 bytes held and room for 4096, 10 are read and no refill is needed.
        const std::streamsize held = std::max<std::streamsize>(buffer->in_avail(), 1);
        const auto want = static_cast<std::streamsize>(
            std::min<std::size_t>(size, static_cast<std::size_t>(held)));
        return static_cast<std::ptrdiff_t>(buffer->sgetn(into, want));
    } catch (const std::ios_base::failure& failure) {
        // A code of the iostream category is no system error number, so it is passed on as 0,
        // meaning unknown.
        error = failure.code().category() == std::iostream_category() ? 0 : failure.code().value();
    } catch (const std::exception&) {
        error = 0;
    }
    return -1;
}

// Repeats short reads, so a count under size means the end: 3000 bytes, then 0, gives 3000 of
// 4096. A failure gives -1 even when bytes came before it.
std::ptrdiff_t RandomInput::readFully(std::uint64_t offset, char* into, std::size_t size,
                                      int& error) {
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

std::unique_ptr<ByteSource> RandomInput::sourceAt(std::uint64_t offset) {
    return std::make_unique<RangeSource>(*this, offset);
}

const std::string& TextInput::name() const {
    static const std::string textName = "<text>";
    return name_ != nullptr ? *name_ : textName;
}

// The order matters: kept bytes, then the error that cut them short, then the rest. Six kept bytes
// asked for four at a time come as 4 and 2. A kept error is returned again on each later call, and
// rest_ is not read.
std::ptrdiff_t ReplaySource::read(char* into, std::size_t size, int& error) {
    if (taken_ < first_.size()) {
        const std::size_t count = std::min(size, first_.size() - taken_);
        std::memcpy(into, first_.data() + taken_, count);
        taken_ += count;
        return static_cast<std::ptrdiff_t>(count);
    }
    if (firstError_ != 0) {
        error = firstError_;
        return -1;
    }
    return rest_->read(into, size, error);
}

std::unique_ptr<ByteSource> sourceFromStart(InputFile& file, Codec& codec) {
    char start[codecMagicBytes] = {};
    std::size_t got = 0;
    int error = 0;
    // A pipe may hand over fewer bytes than asked for, so one read could be too short to tell the
    // codec.
    while (got < codecMagicBytes) {
        const std::ptrdiff_t now = file.isRegularFile()
                                       ? file.readAt(got, start + got, codecMagicBytes - got, error)
                                       : file.read(start + got, codecMagicBytes - got, error);
        if (now <= 0) {
            // A failure without a number becomes EIO, because ReplaySource takes a firstError_ of
            // 0 for no failure.
            error = now < 0 ? (error != 0 ? error : EIO) : 0;
            break;
        }
        got += static_cast<std::size_t>(now);
    }
    codec = codecOfStart(start, got);
    auto rest = std::make_unique<FileSource>(file);
    if (file.isRegularFile()) {
        return rest;  // read in place: the file is still at its start
    }
    return std::make_unique<ReplaySource>(std::string(start, got), error, std::move(rest));
}

// file_ and sized_ are built from the member path_, not from the argument, so path_ must be
// declared before them.
OpenedInput::OpenedInput(const std::string& path, Accepts accepts)
    : path_(path), file_(path_), sized_(file_, path_) {
    if (!file_.isOpen()) {
        throw openFailure(path_, file_.openError());
    }
    // Tested before sourceFromStart(), which would take bytes from a pipe that is about to be
    // refused.
    if (accepts == Accepts::RegularFile && !file_.isRegularFile()) {
        throw readFailure(path_, 0, ESPIPE);
    }
    source_ = sourceFromStart(file_, codec_);
}

// To be called once: without a trusted size the source is moved out, and a second call returns
// null.
std::unique_ptr<ByteSource> OpenedInput::takeSource() {
    if (hasTrustedSize()) {
        source_.reset();
        return sized_.sourceAt(0);
    }
    return std::move(source_);
}

std::ptrdiff_t TextInput::readAt(std::uint64_t offset, char* into, std::size_t size, int&) {
    // An offset past the end is cut to the end and reads 0 bytes; in a text of 10 bytes, 4 asked
    // for at offset 8 give 2.
    const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, text_.size()));
    const std::size_t got = std::min(size, text_.size() - from);
    if (got != 0) {  // an empty view may have no storage at all
        std::memcpy(into, text_.data() + from, got);
    }
    return static_cast<std::ptrdiff_t>(got);
}

// An input shorter than the mark and a failed read both count as having no mark; the error is not
// reported.
bool startsWithByteOrderMark(RandomInput& input) {
    char first[byteOrderMark.size()] = {};
    int error = 0;
    return input.readFully(0, first, sizeof first, error) ==
               static_cast<std::ptrdiff_t>(sizeof first) &&
           std::string_view(first, sizeof first) == byteOrderMark;
}

std::int64_t lineStartFrom(RandomInput& input, std::uint64_t offset, std::uint64_t limit) {
    if (offset == 0) {
        return 0;
    }
    char block[lineSearchBlock];
    // Starts one byte early, so that an offset already at a line's start stays. In "ab\ncd\n" with
    // limit 6, offset 3 finds the line feed at 2 and gives 3; offset 4 finds the one at 5 and
    // gives 6.
    for (std::uint64_t at = offset - 1; at < limit;) {
        int error = 0;
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, limit - at));
        const std::ptrdiff_t got = input.readFully(at, block, want, error);
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        countLineFeedSearch(static_cast<std::uint64_t>(got));
        if (const void* lineFeed = std::memchr(block, '\n', static_cast<std::size_t>(got))) {
            const auto found =
                static_cast<std::uint64_t>(static_cast<const char*>(lineFeed) - block);
            return static_cast<std::int64_t>(std::min(limit, at + found + 1));
        }
        at += static_cast<std::uint64_t>(got);
    }
    // No line feed from offset - 1 up to the limit or the input's end: the limit itself is the
    // answer.
    return static_cast<std::int64_t>(limit);
}

void LoadedText::appendFrom(ByteSource& source, const std::string& name) {
    constexpr std::size_t firstBlock = std::size_t{1} << 16;
    for (;;) {
        // Grows before a read could be asked for 0 bytes, whose result of 0 would pass for the
        // end. Capacities run 65536, 131072 and so on, doubling.
        if (size_ == capacity_) {
            resize(std::max(capacity_ * 2, firstBlock));
        }
        int error = 0;
        const std::ptrdiff_t got = source.read(bytes_.get() + size_, capacity_ - size_, error);
        if (got < 0) {
            const auto lines = countLineFeeds(bytes_.get(), bytes_.get() + size_);
            throw readFailure(name, 1 + static_cast<std::int64_t>(lines), error);
        }
        if (got == 0) {
            return;
        }
        size_ += static_cast<std::size_t>(got);
    }
}

// The capacity must be at least size_. The old buffer is freed, so pointers into it end here; if
// the allocation throws, the old text is still whole.
void LoadedText::resize(std::size_t capacity) {
    std::unique_ptr<char[]> bigger(new char[capacity]);
    adviseLargePages(bigger.get(), capacity);
    // Before the first block bytes_ may be null, which memcpy does not allow even for 0 bytes.
    if (size_ != 0) {
        std::memcpy(bigger.get(), bytes_.get(), size_);
    }
    bytes_ = std::move(bigger);
    capacity_ = capacity;
}

void countLineFeedSearch(std::uint64_t bytes) noexcept {
    lineFeedSearchBytes.fetch_add(bytes, std::memory_order_relaxed);
}

// Reads and clears in one atomic step, so an addition made meanwhile lands in this total or the
// next.
std::uint64_t takeLineFeedSearchBytesForTesting() { return lineFeedSearchBytes.exchange(0); }

}  // namespace csvio::detail
