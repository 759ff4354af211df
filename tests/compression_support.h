#pragma once
// Compressed bytes for the tests, made with zlib and libzstd directly, so
// that the reader's decompression is checked against the libraries' own
// compressors. CSVIO_TEST_ZLIB and CSVIO_TEST_ZSTD say which ones the build
// has; without one, its codec's helpers are absent.

#include <stdexcept>
#include <string>
#include <string_view>

#if defined(CSVIO_TEST_ZLIB)
#include <zlib.h>
#endif
#if defined(CSVIO_TEST_ZSTD)
#include <zstd.h>
#endif

namespace csvio_test {

enum class TestCodec { Gzip, Zstd };

inline const char* nameOf(TestCodec codec) { return codec == TestCodec::Gzip ? "gzip" : "zstd"; }

inline bool testCodecBuilt(TestCodec codec) {
#if defined(CSVIO_TEST_ZLIB)
    if (codec == TestCodec::Gzip) {
        return true;
    }
#endif
#if defined(CSVIO_TEST_ZSTD)
    if (codec == TestCodec::Zstd) {
        return true;
    }
#endif
    (void)codec;
    return false;
}

#if defined(CSVIO_TEST_ZLIB)
/// One gzip member holding `text`.
inline std::string gzipMember(std::string_view text, int level = Z_DEFAULT_COMPRESSION) {
    z_stream stream{};
    constexpr int gzipHeader = 16;
    if (deflateInit2(&stream, level, Z_DEFLATED, MAX_WBITS + gzipHeader, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}
#endif

#if defined(CSVIO_TEST_ZSTD)
/// One zstd frame holding `text`.
inline std::string zstdFrame(std::string_view text, int level = 3) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size = ZSTD_compress(&out[0], out.size(), text.data(), text.size(), level);
    if (ZSTD_isError(size) != 0) {
        throw std::runtime_error(ZSTD_getErrorName(size));
    }
    out.resize(size);
    return out;
}
#endif

/// `text` compressed as one member or frame; the codec must be built.
inline std::string compressed(TestCodec codec, std::string_view text) {
#if defined(CSVIO_TEST_ZLIB)
    if (codec == TestCodec::Gzip) {
        return gzipMember(text);
    }
#endif
#if defined(CSVIO_TEST_ZSTD)
    if (codec == TestCodec::Zstd) {
        return zstdFrame(text);
    }
#endif
    (void)text;
    throw std::logic_error(std::string("this build has no ") + nameOf(codec));
}

/// `text` cut at `cuts` (ascending offsets), each piece a member or frame
/// of its own, end to end: what `cat a.gz b.gz` makes.
template <typename Offsets>
std::string compressedInPieces(TestCodec codec, std::string_view text, const Offsets& cuts) {
    std::string out;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        out += compressed(codec, text.substr(from, cut - from));
        from = cut;
    }
    return out + compressed(codec, text.substr(from));
}

}  // namespace csvio_test
