/*
 * Tells codecs apart by leading bytes or by name suffix, and gives the texts and the build check
 * that go with each. readDecompressed asks codecBuiltIn before it sets up a decoder, and puts both
 * texts into the error when the answer is no. No state is kept, and unmatched input gives
 * Codec::None, not an error.
 */
#include "compress/Codec.h"

#include <cstring>

namespace csvio::detail {

namespace {

constexpr unsigned char gzipMagic[] = {0x1F, 0x8B};
constexpr unsigned char zstdMagic[] = {0x28, 0xB5, 0x2F, 0xFD};
// A skippable frame's magic, 0x184D2A50 to 0x184D2A5F little endian: its
// first byte holds the low nibble, the other three are fixed. Parallel zstd
// writers start their files with one.
constexpr unsigned char skippableMagicTail[] = {0x2A, 0x4D, 0x18};

template <std::size_t n>
bool startsWith(const char* start, std::size_t size, const unsigned char (&magic)[n]) noexcept {
    // The size test comes first, so memcmp never reads past a short input: a lone 1F is no match.
    return size >= n && std::memcmp(start, magic, n) == 0;
}

bool startsAsSkippableFrame(const char* start, std::size_t size) noexcept {
    // Masking drops the varying low nibble: 5A & F0 is 50, a match.
    return size >= 4 && (static_cast<unsigned char>(start[0]) & 0xF0U) == 0x50U &&
           std::memcmp(start + 1, skippableMagicTail, sizeof skippableMagicTail) == 0;
}

bool endsWith(const std::string& text, const char* suffix) noexcept {
    const std::size_t length = std::strlen(suffix);
    // Without the length test the subtraction would wrap for names shorter than the suffix. Case
    // counts: "a.GZ" does not end with ".gz".
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

}  // namespace

Codec codecOfStart(const char* start, std::size_t size) noexcept {
    if (startsWith(start, size, gzipMagic)) {
        return Codec::Gzip;
    }
    if (startsWith(start, size, zstdMagic) || startsAsSkippableFrame(start, size)) {
        return Codec::Zstd;
    }
    return Codec::None;
}

Codec codecOfName(const std::string& path) noexcept {
    if (endsWith(path, ".gz")) {
        return Codec::Gzip;
    }
    if (endsWith(path, ".zst")) {
        return Codec::Zstd;
    }
    return Codec::None;
}

const char* codecName(Codec codec) noexcept {
    switch (codec) {
        case Codec::Gzip: return "gzip";
        case Codec::Zstd: return "zstd";
        case Codec::None: break;
    }
    return "plain";
}

const char* codecLibrary(Codec codec) noexcept {
    switch (codec) {
        case Codec::Gzip: return "zlib";
        case Codec::Zstd: return "libzstd";
        case Codec::None: break;
    }
    return "";
}

bool codecBuiltIn(Codec codec) noexcept {
#if defined(CSVIO_HAVE_ZLIB)
    constexpr bool gzip = true;
#else
    constexpr bool gzip = false;
#endif
#if defined(CSVIO_HAVE_ZSTD)
    constexpr bool zstd = true;
#else
    constexpr bool zstd = false;
#endif
    // None needs no library, so it is true in every build.
    return codec == Codec::Gzip ? gzip : codec == Codec::Zstd ? zstd : true;
}

}  // namespace csvio::detail
