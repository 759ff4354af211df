/*
 * Turns the bytes of a table into gzip or zstd data and writes that data to an open output file as
 * it is produced. makeCompressor() picks the codec's class, codecToWrite() having settled which
 * codec a path gets. In both classes, write() and finish() go through a private run() that fills
 * an output block of 256 KiB and hands whatever came out to the file. Both codecs hold bytes back
 * between calls, so finish() has to follow the last write(); the destructors only free the codec's
 * state and write nothing.
 */
#include "compress/Compressor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <stdexcept>

#if defined(CSVIO_HAVE_ZLIB)
#include <zlib.h>
#endif
#if defined(CSVIO_HAVE_ZSTD)
#include <zstd.h>
#include <zstd_errors.h>
#endif

namespace csvio::detail {

namespace {

// What comes out of the codec is written in blocks of this size.
constexpr std::size_t outputBlock = std::size_t{1} << 18;

#if defined(CSVIO_HAVE_ZLIB)
class GzipCompressor final : public Compressor {
public:
    // When deflateInit2() fails the destructor does not run, but out_ is a member already built
    // and frees itself.
    explicit GzipCompressor(OutputFile& file) : file_(file), out_(new char[outputBlock]) {
        constexpr int gzipHeader = 16;  // added to the window bits: a gzip member, not zlib
        constexpr int memoryLevel = 8;  // zlib's default
        if (deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + gzipHeader,
                         memoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~GzipCompressor() override { deflateEnd(&stream_); }
    GzipCompressor(const GzipCompressor&) = delete;
    GzipCompressor& operator=(const GzipCompressor&) = delete;
    GzipCompressor(GzipCompressor&&) = delete;
    GzipCompressor& operator=(GzipCompressor&&) = delete;

    int write(const char* data, std::size_t size) override {
        while (size != 0) {
            // zlib counts input in a uInt, so larger buffers go in pieces: with a 32-bit uInt,
            // 5368709120 bytes are passed as 4294967295 and then 1073741825.
            const std::size_t now = std::min<std::size_t>(size, UINT_MAX);
            // NOLINTNEXTLINE: zlib's interface takes a non-const pointer it never writes through
            stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            stream_.avail_in = static_cast<uInt>(now);
            if (const int error = run(Z_NO_FLUSH)) {
                return error;
            }
            // run() returns 0 only once the whole piece is consumed, so stepping over all of it
            // skips nothing.
            data += now;
            size -= now;
        }
        return 0;
    }
    int finish() override {
        // No input is left to give, but the call is needed even after no write() at all: it still
        // makes a complete, empty member.
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        return run(Z_FINISH);
    }

private:
    // Deflates until the input is used up (or, finishing, the member ends).
    int run(int flush) {
        for (;;) {
            stream_.next_out = reinterpret_cast<Bytef*>(out_.get());
            stream_.avail_out = static_cast<uInt>(outputBlock);
            const int result = deflate(&stream_, flush);
            if (result == Z_STREAM_ERROR) {
                return EINVAL;
            }
            const std::size_t produced = outputBlock - stream_.avail_out;
            if (const int error = produced != 0 ? file_.writeAll(out_.get(), produced) : 0) {
                return error;
            }
            // Without a flush, a full block may mean more output is waiting, so only a block with
            // room left ends the loop. If the last output filled exactly 262144 bytes, the next
            // deflate() makes nothing and returns Z_BUF_ERROR, which is harmless here: avail_out
            // is still 262144 and the loop ends. When finishing, only Z_STREAM_END tells that the
            // trailer is out.
            const bool done = flush == Z_FINISH ? result == Z_STREAM_END
                                                : stream_.avail_in == 0 && stream_.avail_out != 0;
            if (done) {
                return 0;
            }
        }
    }

    OutputFile& file_;
    std::unique_ptr<char[]> out_;
    // Zeroed because deflateInit2() reads the allocator fields, where null selects zlib's own.
    z_stream stream_{};
};
#endif

#if defined(CSVIO_HAVE_ZSTD)
class ZstdCompressor final : public Compressor {
public:
    explicit ZstdCompressor(OutputFile& file)
        : file_(file), out_(new char[outputBlock]), context_(ZSTD_createCCtx()) {
        if (context_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~ZstdCompressor() override { ZSTD_freeCCtx(context_); }
    ZstdCompressor(const ZstdCompressor&) = delete;
    ZstdCompressor& operator=(const ZstdCompressor&) = delete;
    ZstdCompressor(ZstdCompressor&&) = delete;
    ZstdCompressor& operator=(ZstdCompressor&&) = delete;

    int write(const char* data, std::size_t size) override {
        ZSTD_inBuffer input{data, size, 0};
        // One call may stop early when the output block fills; input.pos remembers how far it got,
        // and the next call goes on from there.
        while (input.pos < input.size) {
            if (const int error = run(input, ZSTD_e_continue, nullptr)) {
                return error;
            }
        }
        return 0;
    }
    int finish() override {
        ZSTD_inBuffer input{nullptr, 0, 0};
        bool ended = false;
        // ZSTD_e_end may need several blocks to flush what the context holds; repeating it with
        // the same empty input carries on with the same frame.
        while (!ended) {
            if (const int error = run(input, ZSTD_e_end, &ended)) {
                return error;
            }
        }
        return 0;
    }

private:
    // Makes a single call to the codec and writes its output, leaving the looping to the callers.
    // `ended` is null while writing, where the return value is only a hint; under ZSTD_e_end, 0
    // means the frame is complete and fully flushed.
    int run(ZSTD_inBuffer& input, ZSTD_EndDirective directive, bool* ended) {
        ZSTD_outBuffer output{out_.get(), outputBlock, 0};
        const std::size_t left = ZSTD_compressStream2(context_, &output, &input, directive);
        if (ZSTD_isError(left) != 0) {
            return ZSTD_getErrorCode(left) == ZSTD_error_memory_allocation ? ENOMEM : EINVAL;
        }
        if (ended != nullptr) {
            *ended = left == 0;
        }
        // The last call of a frame usually yields bytes too, so they are written even when `ended`
        // was just set.
        return output.pos != 0 ? file_.writeAll(out_.get(), output.pos) : 0;
    }

    OutputFile& file_;
    std::unique_ptr<char[]> out_;
    ZSTD_CCtx* context_;
};
#endif

}  // namespace

Codec codecToWrite(const std::string& path, Compression compression) noexcept {
    switch (compression) {
        case Compression::ByName: return codecOfName(path);
        case Compression::Gzip: return Codec::Gzip;
        case Compression::Zstd: return Codec::Zstd;
        case Compression::None: break;
    }
    return Codec::None;
}

std::unique_ptr<Compressor> makeCompressor(Codec codec, OutputFile& file) {
    switch (codec) {
        case Codec::None: return nullptr;
        case Codec::Gzip:
#if defined(CSVIO_HAVE_ZLIB)
            return std::make_unique<GzipCompressor>(file);
#else
            break;
#endif
        case Codec::Zstd:
#if defined(CSVIO_HAVE_ZSTD)
            return std::make_unique<ZstdCompressor>(file);
#else
            break;
#endif
    }
    (void)file;
    // Reached only for a codec whose library was not compiled in, since Codec::None has returned
    // nullptr above.
    throw std::invalid_argument(std::string("csvio: this build of csvio has no ") +
                                codecLibrary(codec) + ", so it cannot write " + codecName(codec));
}

}  // namespace csvio::detail
