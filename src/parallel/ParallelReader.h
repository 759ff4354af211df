#pragma once
// The drivers: a whole file, a text or a byte range of a file, read on the
// calling thread or cut into byte ranges at line starts, parsed on several
// threads and joined in file order.
//
// A parallel read makes two passes. The first runs the record layer's quote
// scan (RecordScanner.h) over every range twice, once as if the range started
// outside quotes and once as if inside, and keeps the state each hypothesis
// ends in; chaining them from the start of the input tells every range its
// true state. The second parses the ranges, each from its state, into rows
// and reports of its own, and the calling thread joins them in order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "read/ReadEngine.h"

namespace csvio::detail {

/// Reads the file at `path`. `threads` as ReadOptions::threads; `options`
/// only for progress (may be null). Throws ReadError.
void readFile(const std::string& path, const Dialect& dialect, unsigned threads,
              const ReadOptions* options, RowSink& sink);

/// Reads a text in memory.
void readText(std::string_view text, const Dialect& dialect, unsigned threads,
              const ReadOptions* options, RowSink& sink);

/// Reads the records that start in [begin, end) of the file at `path`.
void readFileRange(const std::string& path, std::uint64_t begin, std::uint64_t end,
                   const Dialect& dialect, unsigned threads, const ReadOptions* options,
                   RowSink& sink);

/// The header of a whole input starts at its first record.
ParseRange wholeInput(const Dialect& dialect, std::uint64_t size);

}  // namespace csvio::detail
