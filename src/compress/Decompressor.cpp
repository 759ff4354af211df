#include "compress/Decompressor.h"

#include "TestingKnobs.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#if defined(CSVIO_HAVE_ZLIB)
#include <zlib.h>
#endif
#if defined(CSVIO_HAVE_ZSTD)
#include <zstd.h>
#endif

namespace csvio::detail {

namespace {

// Compressed bytes are read in blocks of this size; plain bytes go to the
// parser in blocks of the other.
constexpr std::size_t defaultCompressedBlock = std::size_t{1} << 18;
constexpr std::size_t defaultPlainBlock = std::size_t{1} << 20;
std::size_t compressedBlock = defaultCompressedBlock;
std::size_t plainBlock = defaultPlainBlock;

// The compressed bytes, read from their source a block at a time.
class CompressedBytes {
public:
    explicit CompressedBytes(ByteSource& source)
        : source_(source), capacity_(compressedBlock), block_(new char[capacity_]) {}

    const char* data() const noexcept { return block_.get() + begin_; }
    std::size_t size() const noexcept { return end_ - begin_; }
    bool atEnd() const noexcept { return atEnd_; }
    void consume(std::size_t bytes) noexcept { begin_ += bytes; }

    /// Reads the next block once every byte of the last one was consumed.
    /// Returns false with `failure` set when the read fails.
    bool refill(DecodeFailure& failure) {
        begin_ = end_ = 0;
        int error = 0;
        const std::ptrdiff_t got = source_.read(block_.get(), capacity_, error);
        if (got < 0) {
            failure.systemError = error != 0 ? error : EIO;
            return false;
        }
        end_ = static_cast<std::size_t>(got);
        atEnd_ = got == 0;
        return true;
    }

private:
    ByteSource& source_;
    std::size_t capacity_;
    std::unique_ptr<char[]> block_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
};

// What one step of a codec did.
struct Step {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    bool failed = false;
};

// The loop every codec shares: steps over the compressed bytes until `out`
// is full, the input ends or the data turns out bad. A failure that follows
// plain bytes is kept for the next call, so that those bytes go out first.
template <typename Codec>
class StreamDecoder final : public Decoder {
public:
    explicit StreamDecoder(ByteSource& compressed) : input_(compressed) {}

    std::ptrdiff_t decode(char* out, std::size_t size, DecodeFailure& failure) override {
        if (pending_) {
            failure = std::move(pendingFailure_);
            return -1;
        }
        std::size_t produced = 0;
        DecodeFailure now;
        bool failed = false;
        while (produced < size && !failed) {
            const Step step =
                codec_.step(input_.data(), input_.size(), out + produced, size - produced, now);
            input_.consume(step.consumed);
            produced += step.produced;
            failed = step.failed;
            if (failed || step.consumed != 0 || step.produced != 0) {
                continue;
            }
            // No progress: the codec needs more input.
            if (input_.atEnd()) {
                if (codec_.insideStream()) {
                    now.reason = Codec::truncated;
                    failed = true;
                }
                break;
            }
            failed = !input_.refill(now);
        }
        if (!failed) {
            return static_cast<std::ptrdiff_t>(produced);
        }
        if (produced == 0) {
            failure = std::move(now);
            return -1;
        }
        pending_ = true;
        pendingFailure_ = std::move(now);
        return static_cast<std::ptrdiff_t>(produced);
    }

private:
    CompressedBytes input_;
    Codec codec_;
    bool pending_ = false;
    DecodeFailure pendingFailure_;
};

#if defined(CSVIO_HAVE_ZLIB)
// gzip members end to end, as `cat a.gz b.gz` makes them; bytes after the
// last member that are not another one are an error, not ignored.
class Gzip {
public:
    static constexpr const char* truncated = "unexpected end of file";

    Gzip() {
        constexpr int gzipOnly = 16;  // added to the window bits: gzip headers, not zlib ones
        if (inflateInit2(&stream_, MAX_WBITS + gzipOnly) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~Gzip() { inflateEnd(&stream_); }
    Gzip(const Gzip&) = delete;
    Gzip& operator=(const Gzip&) = delete;
    Gzip(Gzip&&) = delete;
    Gzip& operator=(Gzip&&) = delete;

    bool insideStream() const noexcept { return inMember_; }

    Step step(const char* in, std::size_t inSize, char* out, std::size_t outSize,
              DecodeFailure& failure) {
        // NOLINTNEXTLINE: zlib's interface takes a non-const pointer it never writes through
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(inSize, UINT_MAX));
        stream_.next_out = reinterpret_cast<Bytef*>(out);
        stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(outSize, UINT_MAX));
        const uInt inBefore = stream_.avail_in;
        const uInt outBefore = stream_.avail_out;
        const int result = inflate(&stream_, Z_NO_FLUSH);
        Step step;
        step.consumed = inBefore - stream_.avail_in;
        step.produced = outBefore - stream_.avail_out;
        inMember_ = inMember_ || step.consumed != 0;
        if (result == Z_STREAM_END) {
            inflateReset(&stream_);
            inMember_ = false;
            ++members_;
        } else if (result == Z_DATA_ERROR || result == Z_NEED_DICT) {
            // Bad magic after a complete member: something else follows.
            const bool trailing = members_ != 0 && stream_.total_in <= 2;
            failure.reason = trailing                 ? "bytes after the last member are not gzip"
                             : stream_.msg != nullptr ? stream_.msg
                                                      : "corrupt data";
            step.failed = true;
        } else if (result == Z_MEM_ERROR) {
            failure.reason = "out of memory";
            step.failed = true;
        }
        return step;
    }

private:
    z_stream stream_{};
    bool inMember_ = false;
    std::uint64_t members_ = 0;
};
#endif

#if defined(CSVIO_HAVE_ZSTD)
// zstd frames end to end (skippable frames included), as `cat a.zst b.zst`
// makes them.
class Zstd {
public:
    static constexpr const char* truncated = "the input ends inside a frame";

    Zstd() : context_(ZSTD_createDCtx()) {
        if (context_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~Zstd() { ZSTD_freeDCtx(context_); }
    Zstd(const Zstd&) = delete;
    Zstd& operator=(const Zstd&) = delete;
    Zstd(Zstd&&) = delete;
    Zstd& operator=(Zstd&&) = delete;

    bool insideStream() const noexcept { return inFrame_; }

    Step step(const char* in, std::size_t inSize, char* out, std::size_t outSize,
              DecodeFailure& failure) {
        ZSTD_inBuffer input{in, inSize, 0};
        ZSTD_outBuffer output{out, outSize, 0};
        const std::size_t result = ZSTD_decompressStream(context_, &output, &input);
        Step step;
        step.consumed = input.pos;
        step.produced = output.pos;
        if (ZSTD_isError(result) != 0) {
            failure.reason = ZSTD_getErrorName(result);
            step.failed = true;
            return step;
        }
        // 0: a frame ended and all of it was handed out. A call that moved
        // nothing (at a frame's start, say) tells nothing.
        if (step.consumed != 0 || step.produced != 0) {
            inFrame_ = result != 0;
        }
        return step;
    }

private:
    ZSTD_DCtx* context_;
    bool inFrame_ = false;
};
#endif

}  // namespace

void setDecompressionBlockBytesForTesting(std::size_t bytes) {
    compressedBlock = bytes != 0 ? bytes : defaultCompressedBlock;
    plainBlock = bytes != 0 ? bytes : defaultPlainBlock;
}

std::unique_ptr<Decoder> makeDecoder(Codec codec, ByteSource& compressed) {
    switch (codec) {
        case Codec::Gzip:
#if defined(CSVIO_HAVE_ZLIB)
            return std::make_unique<StreamDecoder<Gzip>>(compressed);
#else
            break;
#endif
        case Codec::Zstd:
#if defined(CSVIO_HAVE_ZSTD)
            return std::make_unique<StreamDecoder<Zstd>>(compressed);
#else
            break;
#endif
        case Codec::None: break;
    }
    (void)compressed;
    throw std::logic_error(std::string("csvio: this build cannot decompress ") + codecName(codec));
}

std::size_t decompressionBlockBytes() noexcept { return plainBlock; }

std::uint64_t textSizeHint(InputFile& file, Codec codec) {
    if (!file.isRegularFile()) {
        return 0;
    }
    constexpr std::size_t headerBytes = 18;  // a zstd frame header at most
    char bytes[headerBytes] = {};
    int error = 0;
    if (codec == Codec::Gzip && file.regularFileSize() >= headerBytes) {
        constexpr std::size_t trailerSize = 4;
        FileInput input(file, std::string());
        if (input.readFully(file.regularFileSize() - trailerSize, bytes, trailerSize, error) !=
            static_cast<std::ptrdiff_t>(trailerSize)) {
            return 0;
        }
        std::uint64_t size = 0;
        for (std::size_t i = trailerSize; i-- > 0;) {
            size = (size << 8) | static_cast<unsigned char>(bytes[i]);
        }
        return size;
    }
#if defined(CSVIO_HAVE_ZSTD)
    if (codec == Codec::Zstd) {
        FileInput input(file, std::string());
        const std::ptrdiff_t got = input.readFully(0, bytes, headerBytes, error);
        if (got <= 0) {
            return 0;
        }
        const unsigned long long size =
            ZSTD_getFrameContentSize(bytes, static_cast<std::size_t>(got));
        return size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR ? 0 : size;
    }
#endif
    return 0;
}

DecompressingSource::DecompressingSource(std::unique_ptr<ByteSource> compressed, Codec codec,
                                         std::size_t blocksAhead)
    : compressed_(std::move(compressed)),
      decoder_(makeDecoder(codec, compressed_)),
      codec_(codec),
      blockSize_(plainBlock),
      blocksAhead_(std::max<std::size_t>(blocksAhead, 1)) {
    try {
        thread_ = std::thread([this] { decompressAhead(); });
        threaded_ = true;
    } catch (const std::system_error&) {
        threaded_ = false;  // no thread to be had: read() decompresses as it goes
    }
}

DecompressingSource::~DecompressingSource() {
    if (threaded_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        emptied_.notify_all();
        thread_.join();
    }
}

std::ptrdiff_t DecompressingSource::CountedSource::read(char* into, std::size_t size, int& error) {
    const std::ptrdiff_t got = source_->read(into, size, error);
    count_ += got > 0 ? static_cast<std::uint64_t>(got) : 0;
    return got;
}

// Fills the block to its end or to the end of the input. Returns false at
// the end (the block may still hold bytes) or on a failure, which it keeps.
bool DecompressingSource::fill(Block& block) {
    const bool more = fillPlainBytes(block);
    block.compressedEnd = compressed_.count();
    return more;
}

bool DecompressingSource::fillPlainBytes(Block& block) {
    if (!block.bytes) {
        block.bytes.reset(new char[blockSize_]);
    }
    block.size = 0;
    while (block.size < blockSize_) {
        DecodeFailure failure;
        const std::ptrdiff_t got =
            decoder_->decode(block.bytes.get() + block.size, blockSize_ - block.size, failure);
        if (got < 0) {
            failure_ = std::move(failure);
            failed_ = true;
            return false;
        }
        if (got == 0) {
            return false;
        }
        block.size += static_cast<std::size_t>(got);
    }
    return true;
}

void DecompressingSource::decompressAhead() noexcept {
    for (;;) {
        Block block;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            emptied_.wait(lock, [this] { return stopping_ || ready_.size() < blocksAhead_; });
            if (stopping_) {
                return;
            }
            if (!spare_.empty()) {
                block = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        bool more = false;
        DecodeFailure failure;
        bool failed = false;
        try {
            more = fill(block);
        } catch (const std::bad_alloc&) {
            failure.reason = "out of memory";
            failed = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failed) {
                failure_ = std::move(failure);
                failed_ = true;
            }
            ready_.push_back(std::move(block));
            ended_ = !more;
        }
        filled_.notify_one();
        if (!more) {
            return;
        }
    }
}

// Makes the next block current; exhausted_ tells whether it is the last.
void DecompressingSource::nextBlock() {
    taken_ = 0;
    if (!threaded_) {
        exhausted_ = !fill(current_);
        compressedRead_ = current_.compressedEnd;
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_.bytes) {
        spare_.push_back(std::move(current_));
    }
    emptied_.notify_one();
    filled_.wait(lock, [this] { return !ready_.empty(); });
    current_ = std::move(ready_.front());
    ready_.pop_front();
    compressedRead_ = current_.compressedEnd;
    exhausted_ = ended_ && ready_.empty();
}

std::ptrdiff_t DecompressingSource::read(char* into, std::size_t size, int& error) {
    while (taken_ == current_.size) {
        if (exhausted_) {
            if (failed_) {
                error = failure_.systemError != 0 ? failure_.systemError : EIO;
                return -1;
            }
            return 0;
        }
        nextBlock();
    }
    const std::size_t count = std::min(size, current_.size - taken_);
    std::memcpy(into, current_.bytes.get() + taken_, count);
    taken_ += count;
    return static_cast<std::ptrdiff_t>(count);
}

}  // namespace csvio::detail
