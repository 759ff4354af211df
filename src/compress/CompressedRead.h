#pragma once
// The csvio readers' way into a file that may be compressed: a gzip or zstd
// file, recognised by its first bytes whatever its name, is read as the text
// it holds; any other file goes to the drivers as it is. parse2DCsvFile does
// not come this way: the first layer reads bytes as they are.
//
// The text of a compressed file is decompressed on a thread of its own, a few
// blocks ahead of the parse on the calling thread. Line numbers and byte
// offsets, in reports and errors, are those of the text.

#include <cstdint>
#include <string>

#include "read/ReadEngine.h"

namespace csvio::detail {

/// Reads the file at `path` as readFile() does, decompressed when it is
/// compressed. Throws ReadError: Kind::Open when the build lacks the codec's
/// library, Kind::Read for corrupt or truncated data.
void readFileDecompressed(const std::string& path, const Dialect& dialect, unsigned threads,
                          const ReadOptions* options, RowSink& sink);

/// Reads the records that start in [begin, end) as readFileRange() does;
/// for a compressed file, offsets of the text, which is decompressed from its
/// start up to the end of the range's last record.
void readFileRangeDecompressed(const std::string& path, std::uint64_t begin, std::uint64_t end,
                               const Dialect& dialect, unsigned threads, const ReadOptions* options,
                               RowSink& sink);

}  // namespace csvio::detail
