#pragma once
// The parallel driver: cuts a file or text into byte ranges at line starts,
// parses them on several threads and joins them in file order.

#include <cstddef>

namespace csvio::detail {

/// Test-only: cut every input into ranges of about `bytes` bytes, however
/// small, whenever more than one thread is asked for. 0 restores the default.
/// Not thread-safe: set it before a read starts.
void setChunkBytesForTesting(std::size_t bytes);

}  // namespace csvio::detail
