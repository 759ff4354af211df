#pragma once
// The compressed formats: recognised by their first bytes when read, chosen
// by the target's name (or the options) when written. Each one needs its
// library at build time; without it the format is known but refused.

#include <cstddef>
#include <string>

namespace csvio::detail {

enum class Codec {
    None,  ///< plain bytes
    Gzip,  ///< RFC 1952, one member or several end to end; zlib
    Zstd,  ///< zstd frames, one or several end to end; libzstd
};

/// Bytes enough to tell a codec from the start of an input.
inline constexpr std::size_t codecMagicBytes = 4;

/// The codec whose magic number `start` begins with (gzip 1F 8B, zstd
/// 28 B5 2F FD or a skippable frame's 5x 2A 4D 18); None for anything else,
/// a short input included.
Codec codecOfStart(const char* start, std::size_t size) noexcept;

/// The codec a file name asks for: `.gz` gzip, `.zst` zstd, else None.
Codec codecOfName(const std::string& path) noexcept;

/// "gzip", "zstd" (or "plain").
const char* codecName(Codec codec) noexcept;

/// The library a codec needs: "zlib", "libzstd".
const char* codecLibrary(Codec codec) noexcept;

/// Whether this build was made with the codec's library.
bool codecBuiltIn(Codec codec) noexcept;

}  // namespace csvio::detail
