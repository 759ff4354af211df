#include "compress/WholeGzip.h"

#include "TestingKnobs.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#if defined(CSVIO_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

namespace csvio::detail {

namespace {

constexpr std::uint64_t defaultLimit = std::uint64_t{1} << 30;
std::uint64_t limit = defaultLimit;

#if defined(CSVIO_HAVE_LIBDEFLATE)
// A member's header and trailer at least: a file shorter is no gzip file.
constexpr std::uint64_t smallestMember = 18;
// Deflate makes at most this many bytes of each compressed one: a bound on
// the room that a cut or corrupt trailer can ask for.
constexpr std::uint64_t largestRatio = 1032;

class Decompressor {
public:
    Decompressor() : decompressor_(libdeflate_alloc_decompressor()) {
        if (decompressor_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~Decompressor() { libdeflate_free_decompressor(decompressor_); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    Decompressor(Decompressor&&) = delete;
    Decompressor& operator=(Decompressor&&) = delete;

    libdeflate_decompressor* get() const noexcept { return decompressor_; }

private:
    libdeflate_decompressor* decompressor_;
};

// The whole file in memory, or none when a read fails (the streaming
// decoder then meets the failure).
std::unique_ptr<char[]> readWhole(InputFile& file, std::size_t size) {
    std::unique_ptr<char[]> bytes(new char[size]);
    std::size_t got = 0;
    while (got < size) {
        int error = 0;
        const std::ptrdiff_t now = file.readAt(got, bytes.get() + got, size - got, error);
        if (now <= 0) {
            return nullptr;
        }
        got += static_cast<std::size_t>(now);
    }
    return bytes;
}

// The last member's text size modulo 2^32, from the file's last four bytes:
// the whole text's for a file of one member.
std::uint64_t lastMemberSize(const char* end) {
    std::uint64_t size = 0;
    for (int i = 1; i <= 4; ++i) {
        size = (size << 8) | static_cast<unsigned char>(end[-i]);
    }
    return size;
}

// Room for `capacity` bytes, the first `used` of `text` kept.
std::unique_ptr<char[]> grown(std::unique_ptr<char[]> text, std::size_t used,
                              std::size_t capacity) {
    std::unique_ptr<char[]> larger(new char[capacity]);
    if (used != 0) {
        std::memcpy(larger.get(), text.get(), used);
    }
    return larger;
}
#endif

}  // namespace

void setWholeGzipLimitForTesting(std::uint64_t bytes) { limit = bytes != 0 ? bytes : defaultLimit; }

std::uint64_t wholeGzipLimit() noexcept { return limit; }

#if defined(CSVIO_HAVE_LIBDEFLATE)
std::optional<WholeText> decompressGzipWhole(InputFile& file) {
    const std::uint64_t fileSize = file.regularFileSize();
    if (!file.isRegularFile() || fileSize < smallestMember || fileSize > limit) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(fileSize);
    const std::unique_ptr<char[]> compressed = readWhole(file, size);
    if (!compressed) {
        return std::nullopt;
    }
    // One member: its size is exact. Several: the room doubles as needed.
    std::size_t capacity = static_cast<std::size_t>(
        std::min({lastMemberSize(compressed.get() + size), limit, largestRatio * fileSize}));
    std::unique_ptr<char[]> text(new char[std::max<std::size_t>(capacity, 1)]);
    std::size_t in = 0;
    std::size_t out = 0;
    const Decompressor decompressor;
    while (in < size) {
        std::size_t consumed = 0;
        std::size_t produced = 0;
        const libdeflate_result result =
            libdeflate_gzip_decompress_ex(decompressor.get(), compressed.get() + in, size - in,
                                          text.get() + out, capacity - out, &consumed, &produced);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE && capacity < limit) {
            capacity = static_cast<std::size_t>(
                std::min<std::uint64_t>(std::max<std::uint64_t>(2 * capacity, 1 << 16), limit));
            text = grown(std::move(text), out, capacity);
            continue;
        }
        if (result != LIBDEFLATE_SUCCESS) {
            return std::nullopt;  // corrupt, cut short, too large, or not gzip after a member
        }
        in += consumed;
        out += produced;
    }
    return WholeText(std::move(text), out);
}
#else
std::optional<WholeText> decompressGzipWhole(InputFile&) { return std::nullopt; }
#endif

}  // namespace csvio::detail
