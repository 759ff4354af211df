#pragma once
// A gzip file decompressed at once with libdeflate, about twice as fast as
// zlib's inflate in blocks, for the reads that keep the whole table anyway.
// libdeflate has no streaming interface: the text is held in memory, so only
// a regular file whose text fits under a bound is read this way. Any fault is
// left to the streaming decoder, which meets it where it lies.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/Platform.h"

namespace csvio::detail {

/// A text held in memory.
class WholeText {
public:
    WholeText(std::unique_ptr<char[]> bytes, std::size_t size)
        : bytes_(std::move(bytes)), size_(size) {}
    std::string_view view() const noexcept { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

/// The largest text decompressed at once (1 GiB).
std::uint64_t wholeGzipLimit() noexcept;

/// The text of the gzip file `file` (a regular file), decompressed at once:
/// when this build has libdeflate, the text is at most wholeGzipLimit() bytes
/// and every member decodes, and nothing else follows them. Otherwise none,
/// for the streaming decoder to read the file.
std::optional<WholeText> decompressGzipWhole(InputFile& file);

}  // namespace csvio::detail
