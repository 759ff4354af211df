#pragma once
// The drivers: each input taken to the engine, on the calling thread or,
// for a large file or text, on the parallel driver (ParallelReader.h).

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "read/Input.h"
#include "read/ReadContext.h"
#include "read/ReadEngine.h"

namespace csvio::detail {

/// Reads the file at `path`. Throws ReadError.
void readFile(const std::string& path, const ReadContext& context, RowSink& sink);

/// Reads the file at `path` with the first layer's rules: `threads` as
/// ReadOptions::threads, `options` only for progress (may be null).
void readFile(const std::string& path, const Dialect& dialect, unsigned threads,
              const ReadOptions* options, RowSink& sink);

/// Reads a text in memory.
void readText(std::string_view text, const ReadContext& context, RowSink& sink);

/// Reads a stream to its end, on the calling thread.
void readStream(std::istream& in, const ReadContext& context, RowSink& sink);

/// Reads the records that start in [begin, end) of the file at `path`.
void readFileRange(const std::string& path, std::uint64_t begin, std::uint64_t end,
                   const ReadContext& context, RowSink& sink);

/// Reads `range` of `input`, on several threads when it is large enough and
/// more are asked for, else on the calling thread.
ParseEnd readRandomInput(RandomInput& input, const ReadContext& context, ParseRange range,
                         RowSink& sink);

/// Reads the whole of `input` (a text in memory), as readText() does.
void readInMemory(RandomInput& input, const ReadContext& context, RowSink& sink);

/// The header of a whole input starts at its first record.
ParseRange wholeInput(const Dialect& dialect, std::uint64_t size);

}  // namespace csvio::detail
